"""Threads from Python analyse in parallel: the wall time of N analyses on N threads against
one analysis alone (with the GIL held, it would be about N times as long), and against N
processes analysing at once (what the machine itself allows).

    python bench/threads.py [--threads 4] [--seconds 120]
"""
import argparse
import subprocess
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
    parser.add_argument("--seconds", type=float, default=120.0, help="length of each generated file")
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
        processes = at_once_in_processes(files)
    print(f"one analysis alone:            {one * 1000:8.1f} ms")
    print(f"{args.threads} analyses on {args.threads} threads:     {together * 1000:8.1f} ms")
    print(f"{args.threads} analyses in {args.threads} processes:   {processes * 1000:8.1f} ms")
    print(f"ratio (1.0 = fully parallel, {args.threads}.0 = serial): threads {together / one:.2f}, "
          f"processes {processes / one:.2f}")


CHILD = """
import sys, time, pulsor
pulsor.analyze(sys.argv[1])
print("ready", flush=True)
sys.stdin.readline()
start = time.perf_counter()
pulsor.analyze(sys.argv[1])
print(time.perf_counter() - start, flush=True)
"""


def at_once_in_processes(files):
    """The longest of one analysis each in one process per file, all started together."""
    children = [subprocess.Popen([sys.executable, "-c", CHILD, str(f)], stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, text=True) for f in files]
    for child in children:
        assert child.stdout.readline().strip() == "ready"
    for child in children:
        child.stdin.write("go\n")
        child.stdin.flush()
    seconds = [float(child.stdout.readline()) for child in children]
    for child in children:
        child.wait()
    return max(seconds)


if __name__ == "__main__":
    main()
