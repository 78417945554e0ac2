"""Files per second of `pulsor analyze --jobs N`, pulsor.analyze_many(jobs=N) and
pulsor.dask.analyze_files on a LocalCluster of N single-threaded worker processes, on the
same generated files (cache off); and the per-file cost of one Python call against the tool.

    python bench/throughput.py --cli build/release/tools/pulsor [--files 64] [--seconds 30] [--workers 4 8]
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests"))
import audio  # noqa: E402
import pulsor  # noqa: E402


def timed(work):
    start = time.perf_counter()
    value = work()
    return time.perf_counter() - start, value


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cli", required=True, help="the pulsor tool")
    parser.add_argument("--files", type=int, default=64)
    parser.add_argument("--seconds", type=float, default=30.0)
    parser.add_argument("--workers", type=int, nargs="+", default=[4, 8])
    parser.add_argument("--mp3", action="store_true", help="encode the files as MP3 with ffmpeg")
    args = parser.parse_args()
    env = dict(os.environ, XDG_CACHE_HOME=tempfile.mkdtemp())

    with tempfile.TemporaryDirectory() as folder:
        files = []
        for i in range(args.files):
            wav = audio.write_wav(Path(folder) / f"f{i:03d}.wav",
                                  audio.drums(80 + (i * 37) % 100, args.seconds, seed=i), 44100)
            if args.mp3:
                mp3 = wav.with_suffix(".mp3")
                subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", str(wav), "-b:a", "192k", str(mp3)], check=True)
                wav.unlink()
                wav = mp3
            files.append(str(wav))
        kind = "MP3" if args.mp3 else "WAV"
        # The cost of a call around the analysis: a short file from the cache, so that
        # what is left is the front end's own work.
        cache = tempfile.mkdtemp()
        short = audio.write_wav(Path(folder) / "short.wav", audio.drums(120, 5.0, seed=1), 44100)
        copies = []
        for i in range(200):
            link = Path(folder) / f"short{i:03d}.wav"
            link.write_bytes(short.read_bytes())
            copies.append(str(link))
        for p in copies:
            pulsor.analyze(p, cache_dir=cache)
        py_hit, _ = timed(lambda: [pulsor.analyze(p, cache_dir=cache) for p in copies])
        py_fresh, _ = timed(lambda: [pulsor.analyze(p) for p in copies[:50]])
        cli_args = [args.cli, "analyze", "--no-progress", "--jobs", "1", "--format", "jsonl", "--cache-dir", cache]
        subprocess.run(cli_args + copies, check=True, stdout=subprocess.DEVNULL, env=env)
        cli_hit, _ = timed(lambda: subprocess.run(cli_args + copies, check=True, stdout=subprocess.DEVNULL, env=env))
        cli_one, _ = timed(lambda: [subprocess.run(cli_args + [p], check=True, stdout=subprocess.DEVNULL, env=env)
                                    for p in copies[:50]])
        cli_fresh, _ = timed(lambda: subprocess.run(
            [args.cli, "analyze", "--no-cache", "--no-progress", "--jobs", "1", "--format", "jsonl", *copies[:50]],
            check=True, stdout=subprocess.DEVNULL, env=env))
        print()
        print("per file, a 5 s WAV file:          Python call   pulsor (one run, all files)   pulsor (a run per file)")
        print(f"  answered from the cache        {py_hit / 200 * 1e3:9.3f} ms   {cli_hit / 200 * 1e3:9.3f} ms"
              f"                   {cli_one / 50 * 1e3:9.3f} ms")
        print(f"  analysed                       {py_fresh / 50 * 1e3:9.3f} ms   {cli_fresh / 50 * 1e3:9.3f} ms")
        print()

        print(f"{len(files)} files, {args.seconds:g} s each ({kind} 44.1 kHz stereo), cache off; files per second:")
        print(f"{'workers':>8} {'pulsor --jobs':>14} {'analyze_many':>13} {'dask':>8}")
        serial = {p: pulsor.analyze(p).to_dict() for p in files[:4]}
        for n in args.workers:
            cli_time, _ = timed(lambda: subprocess.run(
                [args.cli, "analyze", "--no-cache", "--no-progress", "--jobs", str(n), "--format", "jsonl", *files],
                check=True, stdout=subprocess.DEVNULL, env=env))
            many_time, results = timed(lambda: list(pulsor.analyze_many(files, jobs=n)))
            assert all(r.to_dict() == serial[r.path] for r in results if r.path in serial)
            dask_time = dask_run(files, n, serial)
            print(f"{n:>8} {len(files) / cli_time:>14.1f} {len(files) / many_time:>13.1f} {len(files) / dask_time:>8.1f}")


def dask_run(files, workers, serial):
    from distributed import Client, LocalCluster
    import pulsor.dask
    with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=":0",
                      silence_logs=40) as cluster, Client(cluster) as client:
        pulsor.dask.analyze_files(files[:workers], client)  # workers import the package
        elapsed, results = timed(lambda: pulsor.dask.analyze_files(files, client))
    assert all(r == serial[r["file"]] for r in results if r["file"] in serial)
    return elapsed


if __name__ == "__main__":
    main()
