"""Threads from Python analyse in parallel: the wall time of N analyses on N threads against
one analysis alone (with the GIL held, it would be about N times as long).

    python bench/threads.py [--threads 4] [--seconds 60]
"""
import argparse
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests"))
import audio  # noqa: E402
import pulsor  # noqa: E402


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("--seconds", type=float, default=60.0, help="length of each generated file")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        files = [audio.write_wav(Path(folder) / f"t{i}.wav", audio.drums(100 + 7 * i, args.seconds, seed=i), 44100)
                 for i in range(args.threads)]
        pulsor.analyze(files[0])  # warm up
        start = time.perf_counter()
        for f in files:
            pulsor.analyze(f)
        one = (time.perf_counter() - start) / len(files)
        threads = [threading.Thread(target=pulsor.analyze, args=(f,)) for f in files]
        start = time.perf_counter()
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        together = time.perf_counter() - start
    print(f"one analysis alone:            {one * 1000:8.1f} ms")
    print(f"{args.threads} analyses on {args.threads} threads:     {together * 1000:8.1f} ms")
    print(f"ratio (1.0 = fully parallel, {args.threads}.0 = serial): {together / one:.2f}")


if __name__ == "__main__":
    main()
