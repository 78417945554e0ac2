#!/usr/bin/python3
"""Fits the weights of the precise method's bars (BarParams in src/precise/downbeat_model.h)
to pieces with known bars, and scores weights by the downbeats they decode.

The method prints the measures it weighs: `PRECISE_BARDUMP=DIR bench/precise_run FILE` writes
DIR/NAME.json with the beats the method found (frames, times), its bars (positions, meter) and
every measure of every beat, each on the scale the evidence weighs it. This script reads those
dumps beside the corpus manifests (the development kit's format: `gt/NAME.beats` with seconds
and the position in the bar, 1 = downbeat), so that nothing of the measures is written twice.

  # the dumps of one corpus (a build folder's bench/precise_run; any corpus of the kit's format)
  for f in CORPUS/bars/*.wav; do PRECISE_BARDUMP=DUMPS bench/precise_run "$f" > /dev/null; done
  # fit on the tune halves, score both halves (a corpus and its dumps per --set)
  /usr/bin/python3 eval/bars/fit_bars.py --set CORPUS=DUMPS [--set ...] [--truth-fix DIR] fit
  # score the weights the method has (or others: --weights 'name=value,...')
  /usr/bin/python3 eval/bars/fit_bars.py --set CORPUS=DUMPS score

The fit: windows of 24 beats (a step of 6) whose beats all match a truth beat within 70 ms and
lie in bars of one meter (3, 4, 5 or 6) of one phase; each window's candidates are every
(meter, first downbeat) with the sum of its downbeats' evidence as score; the weights maximise
the mean log-probability of the true candidate under a softmax of the scores, with an L2 term.
Only the beats' measures enter, so the fit is on the method's own beats (a piece whose beats are
at another level or phase gives no window). The jump and change probabilities, the margins'
power, the decisive accent and the floors stay as they are (they are not linear weights).

Scoring decodes each piece as the method does (DecodeMeterEmissions: the same transitions and
tie rule) and gives downbeat F (within 70 ms, beats before 5 s ignored) per part and half.
--truth-fix DIR: truth files in DIR (same names) replace the corpus's (a copy whose bar lines
were corrected); both scores are printed.
"""
import argparse
import json
import math
import os
import sys

import numpy as np

METERS = (3, 4, 5, 6)
# The linear weights and their measures; the accents' measures are scaled by margin ** power.
LINEAR = ['chordChange1', 'chordChange2', 'chordChange4', 'bassChange', 'lowOnset', 'barUnity', 'accent', 'highOnset']
# The method's weights (BarParams defaults).
DEFAULTS = {
    'chordChange1': 0.39, 'chordChange2': 1.48, 'chordChange4': 0.59, 'bassChange': 0.41, 'lowOnset': 0.64,
    'barUnity': 0.99, 'accent': 0.20, 'highOnset': 0.52,  'marginPower': 1.5, 'accentBeyond': 8.0,
    'decisiveMargin': 1.4, 'cost3': 0.05, 'cost4': 0.0, 'cost5': 0.2, 'cost6': 0.2, 'phaseJump': 1e-6,
    'meterChange': 1e-4,
}


def load_set(corpus, dumps, fix):
    """Pieces of one corpus that have a dump with measures and a truth."""
    manifest = json.load(open(os.path.join(corpus, 'manifest.json')))
    pieces = []
    for e in manifest['files']:
        gt = (e.get('gt') or {}).get('beats')
        if e.get('kind') != 'audio' or not gt or not (e.get('gt') or {}).get('downbeats', True):
            continue
        path = os.path.join(dumps, os.path.basename(e['path']) + '.json')
        if not os.path.exists(path):
            continue
        d = json.load(open(path))
        if 'chordChange1' not in d:
            continue
        truth = np.loadtxt(os.path.join(corpus, gt), ndmin=2)
        fixed = os.path.join(fix, os.path.basename(gt)) if fix else None
        pieces.append({
            'id': e['id'], 'group': f"{os.path.basename(os.path.normpath(corpus))}:{e['part']}/{e.get('split') or '-'}",
            'split': e.get('split') or '-', 'dump': d,
            'truth': truth, 'fixed': np.loadtxt(fixed, ndmin=2) if fixed and os.path.exists(fixed) else truth,
        })
    return pieces


def features(d, w):
    """Per meter, the matrix (beats x LINEAR) of the measures as the evidence weighs them."""
    n = len(d['times'])
    power = w['marginPower']
    scale = {
        'accent': d['accentMargin'] ** power if d['accentMargin'] > 0 else 0.0,
        'highOnset': d['highOnsetMargin'] ** power if d['highOnsetMargin'] > 0 else 0.0,
    }
    out = {}
    for m in METERS:
        cols = []
        for name in LINEAR:
            key = f'barUnity{m}' if name == 'barUnity' else name
            cols.append(np.asarray(d[key], float) * scale.get(name, 1.0))
        out[m] = np.stack(cols, axis=1) if n else np.zeros((0, len(LINEAR)))
    return out


def fixed_terms(d, w):
    """Per meter, the evidence that no fitted weight scales: the decisive accent less the cost."""
    beyond = w['accentBeyond'] * max(0.0, d['accentMargin'] - w['decisiveMargin'])
    return {m: beyond * np.asarray(d['accent'], float) - w[f'cost{m}'] * m for m in METERS}


def evidence(d, w):
    """Per meter, the downbeat evidence of every beat (as CombineDownbeatMeasures)."""
    x = features(d, w)
    f = fixed_terms(d, w)
    v = np.array([w[k] for k in LINEAR])
    return {m: x[m] @ v + f[m] for m in METERS}


def decode(ev, jump, change):
    """DecodeMeterEmissions: states (m, p) in METERS order; ties to the lowest state index."""
    states = [(m, p) for m in METERS for p in range(m)]
    s = len(states)
    start = {}
    for i, (m, p) in enumerate(states):
        start.setdefault(m, i)
    trans = np.full((s, s), -np.inf)
    stay = math.log(1.0 - jump - change)
    for m in METERS:
        jl = math.log(jump / (m - 1))
        for p in range(m):
            fr = start[m] + p
            for q in range(m):
                trans[fr, start[m] + q] = stay if q == (p + 1) % m else jl
            if p == m - 1:
                for m2 in METERS:
                    if m2 != m:
                        trans[fr, start[m2]] = math.log(change)
    n = len(ev[METERS[0]])
    if n == 0:
        return np.zeros(0, int), np.zeros(0, int)
    emis = np.zeros((n, s))
    for i, (m, p) in enumerate(states):
        if p == 0:
            emis[:, i] = ev[m]
    delta = emis[0].copy()
    back = np.zeros((n, s), int)
    for k in range(1, n):
        v = delta[:, None] + trans
        arg = np.argmax(v, axis=0)  # the first maximum: the lowest state
        delta = v[arg, np.arange(s)] + emis[k]
        back[k] = arg
    st = int(np.argmax(delta))
    pos = np.zeros(n, int)
    met = np.zeros(n, int)
    for k in range(n - 1, -1, -1):
        met[k], pos[k] = states[st]
        if k > 0:
            st = back[k, st]
    return pos, met


def f_measure(ref, est, window=0.07, skip=5.0):
    """F of estimated against reference times within the window, both without times before skip."""
    ref = np.sort(ref[ref >= skip])
    est = np.sort(est[est >= skip])
    if len(ref) == 0 or len(est) == 0:
        return 0.0
    used = np.zeros(len(ref), bool)
    hits = 0
    for t in est:  # times of one list are far more than two windows apart: a greedy match is exact
        j = int(np.searchsorted(ref, t))
        for c in sorted((c for c in (j - 1, j) if 0 <= c < len(ref)), key=lambda c: abs(ref[c] - t)):
            if not used[c] and abs(ref[c] - t) <= window:
                used[c] = True
                hits += 1
                break
    if hits == 0:
        return 0.0
    p, r = hits / len(est), hits / len(ref)
    return 2 * p * r / (p + r)


def truth_positions(piece, truth):
    """For every beat: the truth position of the truth beat within 70 ms (0: none) and the
    number of beats in its truth bar (0 where unknown)."""
    times = np.asarray(piece['dump']['times'], float)
    t, p = truth[:, 0], truth[:, 1].astype(int)
    bar_len = np.zeros(len(t), int)
    starts = list(np.where(p == 1)[0]) + [len(t)]
    for a, b in zip(starts, starts[1:]):
        bar_len[a:b] = b - a if b < len(t) else 0
    pos = np.zeros(len(times), int)
    met = np.zeros(len(times), int)
    for i, x in enumerate(times):
        j = int(np.argmin(np.abs(t - x)))
        if abs(t[j] - x) <= 0.07:
            pos[i], met[i] = p[j], bar_len[j]
    return pos, met


def windows(piece, truth, size=24, step=6):
    """Training windows: (beat indices, true meter, index of the first true downbeat)."""
    pos, met = truth_positions(piece, truth)
    out = []
    n = len(pos)
    for a in range(0, max(1, n - size + 1), step):
        b = min(n, a + size)
        if b - a < 12:
            continue
        p, m = pos[a:b], met[a:b]
        if (p == 0).any() or len(set(m)) != 1 or m[0] not in METERS:
            continue
        ones = np.where(p == 1)[0]
        if len(ones) == 0 or any((i - ones[0]) % m[0] for i in ones) or len(ones) != len(range(ones[0], b - a, m[0])):
            continue
        out.append((a, b, int(m[0]), int(ones[0] % m[0])))
    return out


def design(pieces, w, truth_key):
    """Per window: the candidates' summed features (with a count of downbeats per meter for the
    costs) and their fixed terms, and the true candidate."""
    rows = []
    for piece in pieces:
        x = features(piece['dump'], w)
        f = fixed_terms(piece['dump'], w)
        for a, b, mt, phase in windows(piece, piece[truth_key]):
            feats, fixed, true = [], [], None
            for m in METERS:
                for phi in range(m):
                    idx = np.arange(a + phi, b, m)
                    feats.append(np.concatenate([x[m][idx].sum(0), [len(idx) * m if mm == m else 0 for mm in METERS]]))
                    fixed.append(f[m][idx].sum() + w[f'cost{m}'] * m * len(idx))  # the costs are fitted
                    if m == mt and phi == phase:
                        true = len(feats) - 1
            rows.append((np.array(feats), np.array(fixed), true))
    return rows


def fit(rows, l2):
    """Weights (LINEAR, then minus the cost per beat of each meter) maximising the softmax
    likelihood of the true candidates."""
    from scipy.optimize import minimize
    nl = len(LINEAR)

    def loss(v):
        total, grad = 0.0, np.zeros_like(v)
        for feats, fixed, true in rows:
            s = feats @ v + fixed
            mx = s.max()
            e = np.exp(s - mx)
            p = e / e.sum()
            total -= s[true] - mx - math.log(e.sum())
            grad += feats.T @ p - feats[true]
        total /= len(rows)
        grad /= len(rows)
        total += l2 * float(v[:nl] @ v[:nl])
        grad[:nl] += 2 * l2 * v[:nl]
        return total, grad

    v0 = np.zeros(nl + len(METERS))
    bounds = [(None, None)] * nl + [(None, 0.0)] * len(METERS)  # costs, not rewards
    r = minimize(loss, v0, jac=True, method='L-BFGS-B', bounds=bounds)
    return r.x


def piece_dbf(piece, w, truth_key):
    d = piece['dump']
    times = np.asarray(d['times'], float)
    if len(times) < 4 or 'chordChange1' not in d:
        return 0.0
    pos, _ = decode(evidence(d, w), w['phaseJump'], w['meterChange'])
    tr = piece[truth_key]
    return f_measure(tr[tr[:, 1] == 1, 0], times[:-1][pos[:-1] == 0])


def objective(pieces, w, truth_key):
    """The mean over the groups of their mean downbeat F."""
    groups = {}
    for piece in pieces:
        groups.setdefault(piece['group'], []).append(piece_dbf(piece, w, truth_key))
    return float(np.mean([np.mean(v) for v in groups.values()]))


def search(pieces, w, names, truth_key, rounds=3):
    """Coordinate search of the named weights on the objective: each weight tried at a few
    steps about its value, the best step kept while it gains more than 0.001."""
    best = objective(pieces, w, truth_key)
    print(f'start {best:.4f}')
    for r in range(rounds):
        moved = False
        for k in names:
            base = w[k]
            steps = [base * f for f in (0.5, 0.75, 1.33, 2.0)] + [base + d for d in (-0.2, -0.1, 0.1, 0.2)]
            for v in steps:
                t = dict(w, **{k: round(v, 3)})
                o = objective(pieces, t, truth_key)
                if o > best + 0.001:
                    best, w = o, t
                    moved = True
            print(f'  round {r + 1} {k}={w[k]} {best:.4f}', flush=True)
        if not moved:
            break
    return w


def score(pieces, w, label):
    groups = {}
    for piece in pieces:
        d = piece['dump']
        times = np.asarray(d['times'], float)
        if len(times) < 4 or 'chordChange1' not in d:
            dbf = dbfix = 0.0
        else:
            pos, _ = decode(evidence(d, w), w['phaseJump'], w['meterChange'])
            est = times[:-1][pos[:-1] == 0]  # the last beat closes the last bar: no bar starts there
            tr, fx = piece['truth'], piece['fixed']
            dbf = f_measure(tr[tr[:, 1] == 1, 0], est)
            dbfix = f_measure(fx[fx[:, 1] == 1, 0], est)
        groups.setdefault(piece['group'], []).append((dbf, dbfix))
        if os.environ.get('FIT_BARS_FILES'):
            print(f"    {piece['id']:44s} {dbf:.3f} {dbfix:.3f}")
    print(f'{label}: downbeat F (against the corrected truth)')
    for g in sorted(groups):
        v = np.array(groups[g])
        print(f'  {g:24s} {len(v):4d}  {v[:, 0].mean():.3f}  ({v[:, 1].mean():.3f})')


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('--set', action='append', required=True, metavar='CORPUS=DUMPS')
    ap.add_argument('--truth-fix', metavar='DIR')
    ap.add_argument('--weights', default='', help="name=value,... over the method's")
    ap.add_argument('--fit-on', default='tune', help='the split fitted on (pieces without one are only scored)')
    ap.add_argument('--l2', type=float, default=0.002)
    ap.add_argument('--names', default=','.join(LINEAR), help='the weights the search moves')
    ap.add_argument('command', choices=['fit', 'search', 'score'])
    a = ap.parse_args()
    w = dict(DEFAULTS)
    for item in filter(None, a.weights.split(',')):
        k, v = item.split('=')
        if k not in w:
            sys.exit(f'fit_bars.py: unknown weight {k}')
        w[k] = float(v)
    pieces = []
    for s in a.set:
        corpus, dumps = s.split('=')
        pieces += load_set(corpus, dumps, a.truth_fix)
    if not pieces:
        sys.exit('fit_bars.py: no piece with a dump and a truth')
    if a.command == 'fit':
        train = [p for p in pieces if p['split'] == a.fit_on]
        rows = design(train, w, 'fixed' if a.truth_fix else 'truth')
        print(f'{len(train)} pieces, {len(rows)} windows')
        v = fit(rows, a.l2)
        for i, k in enumerate(LINEAR):
            w[k] = round(float(v[i]), 2)
        for i, m in enumerate(METERS):
            w[f'cost{m}'] = round(float(-v[len(LINEAR) + i]), 3)
        # the costs relative to 4's (the decoding sees only their differences per beat)
        base = w['cost4']
        for m in METERS:
            w[f'cost{m}'] = round(w[f'cost{m}'] - base, 3)
        print('weights: ' + ','.join(f'{k}={w[k]}' for k in LINEAR + [f'cost{m}' for m in METERS]))
        score(pieces, dict(DEFAULTS), 'the method\'s weights')
    if a.command == 'search':
        train = [p for p in pieces if p['split'] == a.fit_on]
        w = search(train, w, a.names.split(','), 'fixed' if a.truth_fix else 'truth')
        print('weights: ' + ','.join(f'{k}={w[k]}' for k in a.names.split(',')))
    score(pieces, w, 'these weights' if a.command != 'score' or a.weights else 'the method\'s weights')


if __name__ == '__main__':
    main()
