"""What one pulsor.analyze call costs in Python around the analysis: a kept result answered
from the cache folder (5 s, 30 s and 4-minute files; for the 4-minute one also with its
beats, downbeats and tempo read), and a fresh analysis of a 1 s file, for each method;
milliseconds per call, the median of several rounds.

    python bench/call_cost.py [--python PYTHON ...] [--rounds 5] [--calls 200]

Each --python is an interpreter with a pulsor package (a virtual environment's python); they
run in turn, round after round, on the same files, so that their figures are measured side
by side. Without --python, the interpreter running this script.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests"))

KEPT_SECONDS = (5.0, 30.0, 240.0)
FRESH_SECONDS = 1.0
METHODS = ("classic", "precise")


def measure(folder: Path, cache: Path, calls: int) -> dict:
    """One round in this interpreter: {case: ms per call}."""
    import pulsor
    figures = {}
    for shown in METHODS:
        method = shown
        try:
            pulsor.analyze(str(folder / "fresh.wav"), method=method)
        except ValueError:  # a package from before the classic method had its name
            method = "default"
        for seconds in KEPT_SECONDS:
            path = str(folder / f"kept-{seconds:g}.wav")
            pulsor.analyze(path, method=method, cache_dir=cache)  # kept, if it was not yet
            assert pulsor.analyze(path, method=method, cache_dir=cache).source == "beat-cache"
            start = time.perf_counter()
            for _ in range(calls):
                pulsor.analyze(path, method=method, cache_dir=cache)
            figures[f"{shown}, kept, {seconds:g} s"] = (time.perf_counter() - start) / calls * 1e3
        # A kept result whose beats are read: what a caller of mir_eval pays.
        start = time.perf_counter()
        for _ in range(calls):
            a = pulsor.analyze(path, method=method, cache_dir=cache)
            a.beats, a.downbeats, a.tempo
        figures[f"{shown}, kept, {seconds:g} s, beats read"] = (time.perf_counter() - start) / calls * 1e3
        path = str(folder / "fresh.wav")
        pulsor.analyze(path, method=method)
        start = time.perf_counter()
        for _ in range(calls // 4):
            pulsor.analyze(path, method=method)
        figures[f"{shown}, fresh, {FRESH_SECONDS:g} s"] = (time.perf_counter() - start) / (calls // 4) * 1e3
    return figures


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--python", action="append", help="an interpreter with the package (repeatable)")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--calls", type=int, default=200)
    parser.add_argument("--child", nargs=2, metavar=("FOLDER", "CACHE"), help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        print(json.dumps(measure(Path(args.child[0]), Path(args.child[1]), args.calls)))
        return

    import audio
    pythons = args.python or [sys.executable]
    with tempfile.TemporaryDirectory() as scratch:
        folder = Path(scratch)
        for seconds in KEPT_SECONDS:
            audio.write_wav(folder / f"kept-{seconds:g}.wav", audio.drums(124.0, seconds, seed=3), 44100)
        audio.write_wav(folder / "fresh.wav", audio.drums(124.0, FRESH_SECONDS, seed=4), 44100)
        caches = [folder / f"cache-{i}" for i in range(len(pythons))]
        runs = [[] for _ in pythons]
        for _ in range(args.rounds):
            for i, python in enumerate(pythons):
                done = subprocess.run([python, __file__, "--calls", str(args.calls), "--child", str(folder),
                                       str(caches[i])], capture_output=True, text=True,
                                      cwd=os.path.dirname(os.path.abspath(__file__)))
                if done.returncode != 0:
                    sys.exit(f"{python}: {done.stderr.strip()}")
                runs[i].append(json.loads(done.stdout))
    cases = list(runs[0][0])
    width = max(len(c) for c in cases)
    print(f"ms per call, median of {args.rounds} rounds of {args.calls} calls (kept) or {args.calls // 4} (fresh)")
    print(f"{'':{width}}  " + "  ".join(f"{'[' + str(i + 1) + ']':>10}" for i in range(len(pythons))))
    for case in cases:
        values = [statistics.median(r[case] for r in run) for run in runs]
        print(f"{case:{width}}  " + "  ".join(f"{v:10.4f}" for v in values))
    for i, python in enumerate(pythons):
        print(f"[{i + 1}] {python}")


if __name__ == "__main__":
    main()
