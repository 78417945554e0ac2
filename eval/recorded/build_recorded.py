#!/usr/bin/python3
"""Recorded songs with chart truth, as a corpus part for the development kit.

  build_recorded.py OUTDIR [--songs DIR ...] [--excerpt SECONDS] [--check-only]

Reads the Frets on Fire song folders that Debian's fretsonfire-songs-* packages
install (default: /usr/share/games/fretsonfire/data/songs), and writes
OUTDIR/manifest.json (part "real"), OUTDIR/real/*.wav and OUTDIR/gt/*.beats
(seconds TAB position in bar, 1 = downbeat) in the kit's corpus format, so
that the kit's run.sh SYSTEM OUTDIR and summarize.py score it.

A song folder holds the backing track song.ogg and the instrument stems
(guitar.ogg, rhythm.ogg, ...; in these packages song.ogg does not contain the
guitar: their correlation is ~0), so the full mix is the sum of every .ogg
except preview.ogg, peak-normalised to -1 dBFS.  notes.mid is the chart: its
tempo map (set_tempo events, ticks per quarter) and time signatures give the
beats (one per quarter; a dotted quarter in 6/8, 9/8, 12/8) and the bar
starts.  song.ini's `delay` (ms) moves the chart against the audio: the game
plays a chart event at chart time c when the audio is at c + delay, so
audio time = chart time + delay / 1000.

Each song is cut into consecutive excerpts of --excerpt seconds (default 60;
the last one is kept if it has at least 30 s; 1 s fade-out at each end, as the
kit's MIDI part).  Beats are kept from the first audible sound to the
excerpt's end less 0.5 s.

Before writing, every song's chart is checked against the audio without
listening (printed as a table): an onset envelope of the mix (log-band
spectral flux, 100 frames/s) is sampled at the chart beats shifted by -200..+200
ms; the best shift must lie within 35 ms of 0, in at least 80 % of the song's
20 s windows too (a section whose strongest pulse lies half a beat away from
the chart's beats shows there), the envelope at the beats must
stand out (salience = mean at the beats / mean overall >= 1.3) and beat on
the chart must be stronger than its half-beat off-beat.  The same shift search
on the guitar stem against the chart's own notes checks the offset once more.
A song that fails is left out of the manifest, and the reason is listed under
"excluded".
"""
import argparse
import bisect
import configparser
import hashlib
import json
import subprocess
import sys
import wave
from pathlib import Path

import mido
import numpy as np

SR = 44100
DEFAULT_SONGS = Path("/usr/share/games/fretsonfire/data/songs")
MIN_EXCERPT = 30.0
MAX_SHIFT_S = 0.035
MIN_SALIENCE = 1.3
WINDOW_S = 20.0
MAX_OFF_WINDOWS = 0.2


def slug(s):
    return "".join(c.lower() if c.isalnum() else "_" for c in s).strip("_")


def decode(path):
    cmd = ["ffmpeg", "-nostdin", "-v", "error", "-i", str(path), "-f", "f32le", "-ac", "2", "-ar", str(SR), "-"]
    raw = subprocess.run(cmd, check=True, stdout=subprocess.PIPE).stdout
    return np.frombuffer(raw, dtype="<f4").reshape(-1, 2).astype(np.float64)


def write_wav16(path, x, seed):
    rng = np.random.default_rng(seed)
    d = rng.uniform(-0.5, 0.5, x.shape) + rng.uniform(-0.5, 0.5, x.shape)
    y = np.clip(np.round(x * 32767.0 + d), -32768, 32767).astype("<i2")
    with wave.open(str(path), "wb") as w:
        w.setnchannels(x.shape[1])
        w.setsampwidth(2)
        w.setframerate(SR)
        w.writeframes(y.tobytes())


# ---------------------------------------------------------------- the chart

class Chart:
    """Tempo map, time signatures and note-on times of a notes.mid."""

    def __init__(self, path):
        mid = mido.MidiFile(str(path))
        self.tpb = mid.ticks_per_beat
        tempos, sigs, notes, end = {}, {}, [], 0
        for track in mid.tracks:
            tick = 0
            for msg in track:
                tick += msg.time
                if msg.type == "set_tempo":
                    tempos[tick] = msg.tempo
                elif msg.type == "time_signature":
                    sigs[tick] = (msg.numerator, msg.denominator)
                elif msg.type == "note_on" and msg.velocity > 0:
                    notes.append(tick)
            end = max(end, tick)
        tempos.setdefault(0, 500000)
        sigs.setdefault(0, (4, 4))
        self.tempos = sorted(tempos.items())
        self.sigs = sorted(sigs.items())
        self.end_tick = end
        self._ticks = [t for t, _ in self.tempos]
        self._secs = [0.0]
        for (t0, us), (t1, _) in zip(self.tempos, self.tempos[1:]):
            self._secs.append(self._secs[-1] + (t1 - t0) * us / 1e6 / self.tpb)
        self.note_times = sorted(set(self.seconds(t) for t in notes))

    def seconds(self, tick):
        i = bisect.bisect_right(self._ticks, tick) - 1
        t0, us = self.tempos[i]
        return self._secs[i] + (tick - t0) * us / 1e6 / self.tpb

    def beats(self, until_s):
        """[(seconds, position in bar)] from tick 0 on, bars restarting at each time signature."""
        out = []
        for i, (tick0, (num, den)) in enumerate(self.sigs):
            tick1 = self.sigs[i + 1][0] if i + 1 < len(self.sigs) else None
            if den == 8 and num % 3 == 0 and num > 3:
                step, per_bar = self.tpb * 3 // 2, num // 3
            else:
                step, per_bar = self.tpb * 4 // den, num
            k = 0
            while True:
                tick = tick0 + k * step
                if tick1 is not None and tick >= tick1:
                    break
                s = self.seconds(tick)
                if tick1 is None and s > until_s:
                    break
                out.append((s, k % per_bar + 1))
                k += 1
        return out

    def meters(self):
        return sorted(set(n // 3 if d == 8 and n % 3 == 0 and n > 3 else n for _, (n, d) in self.sigs))


def song_delay_ms(folder):
    ini = folder / "song.ini"
    if not ini.exists():
        return 0.0
    cp = configparser.ConfigParser(strict=False, interpolation=None)
    try:
        cp.read_string(ini.read_text(errors="replace"))
        return float(cp.get("song", "delay", fallback="0") or 0)
    except (configparser.Error, ValueError):
        return 0.0


# ------------------------------------------------------------ the check

def magnitude_frames(mono, n=2048, hop=441):
    """Magnitude spectra of Hann-windowed frames, 100 frames/s (frame t centred on sample
    441 t), and the frequency of each bin."""
    w = np.hanning(n)
    pad = np.concatenate([np.zeros(n // 2), mono, np.zeros(n // 2)])
    frames = 1 + (len(pad) - n) // hop
    idx = np.arange(n)[None, :] + hop * np.arange(frames)[:, None]
    return np.abs(np.fft.rfft(pad[idx] * w, axis=1)), np.fft.rfftfreq(n, 1.0 / SR)


def onset_envelope(mono):
    """Log-band spectral flux, 100 frames/s (frame t centred on sample 441 t)."""
    mags, freqs = magnitude_frames(mono)
    edges = 30.0 * 2.0 ** (np.arange(0, 50) / 6.0)
    bands = [(edges[i] <= freqs) & (freqs < edges[i + 1]) for i in range(len(edges) - 1)]
    bands = [b for b in bands if b.any()]
    e = np.log1p(1000.0 * np.stack([mags[:, b].mean(axis=1) for b in bands], axis=1))
    flux = np.maximum(0.0, np.diff(e, axis=0, prepend=e[:1])).sum(axis=1)
    return flux


def salience(env, times, shift):
    """Mean of the envelope's local max (+-1 frame) at times + shift, over the envelope's mean."""
    fr = np.round((np.asarray(times) + shift) * 100.0).astype(int)
    fr = fr[(fr >= 1) & (fr < len(env) - 1)]
    if len(fr) == 0 or env.mean() <= 0:
        return 0.0
    local = np.maximum(np.maximum(env[fr - 1], env[fr]), env[fr + 1])
    return float(local.mean() / env.mean())


def best_shift(env, times):
    shifts = np.arange(-200, 201, 5) / 1000.0
    sal = [salience(env, times, s) for s in shifts]
    i = int(np.argmax(sal))
    return float(shifts[i]), float(sal[i])


def check_song(mix_mono, guitar_mono, beats, notes, sound_start, sound_end):
    env = onset_envelope(mix_mono)
    times = [t for t, _ in beats if sound_start <= t <= sound_end]
    ibi = float(np.median(np.diff(times)))
    shift, sal_best = best_shift(env, times)
    sal0 = salience(env, times, 0.0)
    sal_off = salience(env, times, ibi / 2)
    res = dict(shift_ms=round(shift * 1000), salience=round(sal0, 2), offbeat_salience=round(sal_off, 2))
    if guitar_mono is not None and len(notes) >= 16:
        genv = onset_envelope(guitar_mono)
        gshift, _ = best_shift(genv, notes)
        res["guitar_shift_ms"] = round(gshift * 1000)
        res["guitar_salience"] = round(salience(genv, notes, 0.0), 2)
    # per 20 s window: a drifting map, or sections whose strongest pulse is half a beat away
    # from the chart's beats, show as a moving best shift
    tt = np.asarray(times)
    wins = [tt[(tt >= w) & (tt < w + WINDOW_S)] for w in np.arange(tt[0], tt[-1], WINDOW_S)]
    res["shift_by_window_ms"] = [round(best_shift(env, w)[0] * 1000) for w in wins if len(w) >= 8]
    # mean envelope by position in bar (bar starts should not be the weakest)
    pos = np.array([p for t, p in beats if sound_start <= t <= sound_end])
    low = onset_envelope_low(mix_mono)
    res["low_by_position"] = [round(salience(low, np.asarray(times)[pos == p], 0.0), 2) for p in sorted(set(pos))]
    problems = []
    if abs(shift) > MAX_SHIFT_S:
        problems.append(f"best shift {shift * 1000:.0f} ms")
    off = [w for w in res["shift_by_window_ms"] if abs(w) > MAX_SHIFT_S * 1000]
    if len(off) > MAX_OFF_WINDOWS * len(res["shift_by_window_ms"]):
        problems.append(f"{len(off)} of {len(res['shift_by_window_ms'])} windows of {WINDOW_S:.0f} s fit best "
                        f"at another shift ({', '.join(map(str, off))} ms)")
    if sal0 < MIN_SALIENCE:
        problems.append(f"beats do not stand out (salience {sal0:.2f})")
    if sal_off >= sal0:
        problems.append(f"off-beat stronger ({sal_off:.2f} >= {sal0:.2f})")
    res["problems"] = problems
    return res


def onset_envelope_low(mono):
    """Flux of the band below 200 Hz (kick drum, bass)."""
    mags, freqs = magnitude_frames(mono)
    e = np.log1p(1000.0 * mags[:, (freqs >= 30) & (freqs < 200)].mean(axis=1))
    return np.maximum(0.0, np.diff(e, prepend=e[:1]))


# ------------------------------------------------------------ the corpus

def sound_span(x, thresh_db=-50.0):
    """(first, last) second where the 10 ms RMS exceeds thresh_db."""
    m = x.mean(axis=1)
    n = len(m) // 441
    rms = np.sqrt((m[: n * 441].reshape(n, 441) ** 2).mean(axis=1) + 1e-20)
    loud = np.nonzero(20 * np.log10(rms) > thresh_db)[0]
    if len(loud) == 0:
        return None
    return loud[0] / 100.0, (loud[-1] + 1) / 100.0


def song_folders(roots):
    out = []
    for root in roots:
        for ini in sorted(Path(root).rglob("notes.mid")):
            f = ini.parent
            if (f / "song.ogg").exists():
                out.append(f)
    return out


def build_song(folder, root, excerpt, outdir, write, keep_flagged=False):
    name = slug(f"{folder.parent.name}_{folder.name}")
    stems = sorted(p for p in folder.glob("*.ogg") if p.name != "preview.ogg")
    tracks = [decode(p) for p in stems]
    n = min(len(t) for t in tracks)
    mix = sum(t[:n] for t in tracks)
    peak = np.max(np.abs(mix))
    mix *= 10 ** (-1.0 / 20) / peak
    guitar = None
    if (folder / "guitar.ogg").exists():
        guitar = tracks[stems.index(folder / "guitar.ogg")][:n].mean(axis=1)
    chart = Chart(folder / "notes.mid")
    delay = song_delay_ms(folder) / 1000.0
    dur = n / SR
    beats = [(t + delay, p) for t, p in chart.beats(dur - delay) if 0 <= t + delay < dur]
    notes = [t + delay for t in chart.note_times]
    span = sound_span(mix)
    info = dict(song=name, folder=str(folder.relative_to(root)),
                stems=[p.name for p in stems], duration=round(dur, 2), delay_ms=delay * 1000,
                tempi=sorted(set(round(60e6 / us, 3) for _, us in chart.tempos)),
                meters=chart.meters())
    info.update(check_song(mix.mean(axis=1), guitar, beats, notes, span[0], span[1]))
    entries = []
    if (info["problems"] and not keep_flagged) or not write:
        return info, entries
    k = 0
    while True:
        start = k * excerpt
        length = min(excerpt, dur - start)
        if length < MIN_EXCERPT:
            break
        a, b = int(round(start * SR)), int(round((start + length) * SR))
        x = mix[a:b].copy()
        fade = SR
        x[:fade] *= np.linspace(0.0, 1.0, fade)[:, None] if start > 0 else 1.0
        x[-fade:] *= np.linspace(1.0, 0.0, fade)[:, None]
        xname = f"{name}_{k:02d}"
        path = outdir / "real" / f"{xname}.wav"
        write_wav16(path, x, seed=int(hashlib.md5(xname.encode()).hexdigest()[:8], 16))
        lo = max(start, span[0] - 0.05)
        hi = min(start + length - 0.5, span[1])
        sel = [(t - start, p) for t, p in beats if lo <= t < hi]
        gdir = outdir / "gt"
        (gdir / f"{xname}.beats").write_text("".join(f"{t:.6f}\t{p}\n" for t, p in sel))
        ibis = sorted(b2[0] - b1[0] for b1, b2 in zip(sel, sel[1:]))
        tempo = 60.0 / ibis[len(ibis) // 2]
        meters = chart.meters()
        entries.append(dict(
            id=f"real/{xname}", path=f"real/{xname}.wav", part="real", kind="audio",
            duration=round(length, 4),
            gt=dict(beats=f"gt/{xname}.beats", sections=None, tempo=round(tempo, 4),
                    meter=meters[0] if len(meters) == 1 else None, downbeats=True, quality="chart"),
            source=f"{info['folder']} (from {start:.0f} s; stems {'+'.join(info['stems'])})",
            expect=dict(decodes=True, tempo_bpm=round(tempo, 4), meter=meters[0] if len(meters) == 1 else None,
                        first_beat=round(sel[0][0], 4) if sel else None, features=["recorded"])))
        k += 1
    return info, entries


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("outdir")
    ap.add_argument("--songs", action="append", help="a folder of song folders (repeatable)")
    ap.add_argument("--excerpt", type=float, default=60.0)
    ap.add_argument("--check-only", action="store_true", help="print the chart check, write nothing")
    ap.add_argument("--keep-flagged", action="store_true",
                    help="write the songs that fail the check too (they stay listed under \"excluded\")")
    a = ap.parse_args()
    roots = [Path(s) for s in (a.songs or [DEFAULT_SONGS])]
    folders = song_folders(roots)
    if not folders:
        sys.exit(f"build_recorded: no song folders under {', '.join(map(str, roots))} "
                 "(apt-get install fretsonfire-songs-muldjord fretsonfire-songs-sectoid)")
    out = Path(a.outdir).resolve()
    if not a.check_only:
        (out / "real").mkdir(parents=True, exist_ok=True)
        (out / "gt").mkdir(parents=True, exist_ok=True)
    entries, checks = [], []
    print("| song | tempo | delay ms | shift ms (by 20 s) | salience | off-beat | guitar shift ms | low flux by position | verdict |")
    print("|---|---|---|---|---|---|---|---|---|")
    for f in folders:
        root = next(r for r in roots if r in f.parents)
        info, es = build_song(f, root, a.excerpt, out, not a.check_only, a.keep_flagged)
        checks.append(info)
        entries += es
        print(f"| {info['song']} | {'/'.join(map(str, info['tempi']))} | {info['delay_ms']:.0f} | "
              f"{info['shift_ms']} ({', '.join(map(str, info['shift_by_window_ms']))}) | {info['salience']} | "
              f"{info['offbeat_salience']} | {info.get('guitar_shift_ms', '-')} | "
              f"{' '.join(map(str, info['low_by_position']))} | "
              f"{'; '.join(info['problems']) or f'kept ({len(es)} excerpts)' if not a.check_only else '; '.join(info['problems']) or 'ok'} |",
              flush=True)
    if a.check_only:
        return
    for e in entries:
        p = out / e["path"]
        e["md5"] = hashlib.md5(p.read_bytes()).hexdigest()
        e["bytes"] = p.stat().st_size
    manifest = {"version": 1, "generator": "eval/recorded/build_recorded.py",
                "gt_format": {"beats": "one line per beat: time in seconds, TAB, position in bar (1 = downbeat)"},
                "files": entries,
                "excluded": [dict(song=c["song"], problems=c["problems"]) for c in checks if c["problems"]],
                "checks": checks}
    (out / "manifest.json").write_text(json.dumps(manifest, indent=1, ensure_ascii=False) + "\n")
    print(f"wrote {out / 'manifest.json'}: {len(entries)} excerpts of "
          f"{len([c for c in checks if not c['problems']])} songs", file=sys.stderr)


if __name__ == "__main__":
    main()
