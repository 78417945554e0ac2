"""What a large library costs: the figures the README's section on large libraries is made of.

    python bench/library_cost.py --cli BUILD/tools/pulsor [--workers 1 4 8] [--rounds 3]
                                 [--tracks 10000000] [--cores 1000]

On a generated 4-minute MP3 (44.1 kHz stereo, 192 kbit/s), measures
  - the cpu seconds of one track, each method (`pulsor analyze --no-cache -j 1`, user plus
    system time of the whole process, the median of --rounds), beside ffmpeg's decode of it;
  - the bytes of a kept result (each method) and of its JSON line (a part's share);
  - the cost of one pulsor.dask.analyze_library task around its analyses: kept results on one
    single-threaded worker, batches of one file against batches of 50;
  - the throughput of analyze_library on a LocalCluster of N single-threaded workers, fresh
    analyses (cache off) of copies of the track, and its efficiency against N times one;
then prints what --tracks tracks would cost on --cores cores with each method, and the read
rate per core each needs. Figures are one run of this script; the machine's load average is
printed with them.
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
import audio  # noqa: E402
import pulsor  # noqa: E402
import pulsor.dask  # noqa: E402

METHODS = ("classic", "precise")


def cpu_seconds(command: list[str]) -> float:
    """User plus system seconds of the whole process (what it waited for included)."""
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"failed: {' '.join(command)}")
    return usage.ru_utime + usage.ru_stime


def make_track(folder: Path) -> Path:
    wav = audio.write_wav(folder / "track.wav", audio.drums(124.0, 240.0, 44100, 2, seed=5), 44100)
    mp3 = folder / "track.mp3"
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", str(wav), "-c:a", "libmp3lame", "-b:a", "192k", str(mp3)],
                   check=True)
    wav.unlink()
    return mp3


def copies(track: Path, folder: Path, count: int) -> list[str]:
    folder.mkdir()
    paths = []
    for i in range(count):
        path = folder / f"t{i:05d}.mp3"
        os.link(track, path)
        paths.append(str(path))
    return paths


def library_run(paths: list[str], workers: int, output: Path | None, batch_size: int,
                cache_dir: Path | None, method: str) -> float:
    """Wall seconds of analyze_library over paths on workers single-threaded processes."""
    from distributed import Client, LocalCluster
    with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=":0",
                      silence_logs=40) as cluster, Client(cluster) as client:
        list(pulsor.dask.analyze_library(paths[:workers], None, client, method=method, cache_dir=cache_dir))
        start = time.perf_counter()
        records = list(pulsor.dask.analyze_library(paths, output, client, batch_size=batch_size, method=method,
                                                   cache_dir=cache_dir, resume=False))
        elapsed = time.perf_counter() - start
    assert all(r.status == "ok" for r in records), {r.status for r in records}
    return elapsed


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cli", required=True, help="the pulsor tool of the build measured")
    parser.add_argument("--workers", type=int, nargs="+", default=[1, 4, 8])
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--tracks", type=int, default=10_000_000)
    parser.add_argument("--cores", type=int, default=1000)
    args = parser.parse_args()
    print(f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores at the start")
    with tempfile.TemporaryDirectory() as scratch:
        folder = Path(scratch)
        track = make_track(folder)
        mp3_bytes = track.stat().st_size

        # One track, each method, and the decode alone.
        decode = ["ffmpeg", "-v", "error", "-nostdin", "-i", str(track), "-f", "f32le", "-ar", "44100", "-ac", "2",
                  "-y", "/dev/null"]
        rounds = {"decode": [], **{m: [] for m in METHODS}}
        for _ in range(args.rounds):
            rounds["decode"].append(cpu_seconds(decode))
            for method in METHODS:
                rounds[method].append(cpu_seconds([args.cli, "analyze", "--no-cache", "--no-progress", "-j", "1",
                                                   "--method", method, "--format", "json", str(track)]))
        cpu = {name: statistics.median(values) for name, values in rounds.items()}

        # What a track leaves: its kept result and its line in a part.
        kept, line = {}, {}
        for method in METHODS:
            cache = folder / f"cache-{method}"
            a = pulsor.analyze(track, method=method, cache_dir=cache)
            kept[method] = sum(p.stat().st_size for p in cache.rglob("*") if p.is_file())
            line[method] = len(a.to_json().encode("utf-8")) + 1

        # The cost of a task around its analyses: kept results, one worker thread.
        small = audio.write_wav(folder / "small.wav", audio.drums(120.0, 2.0, 44100, 2, seed=6), 44100)
        small_paths = copies(small, folder / "small", 400)
        cache = folder / "cache-small"
        for _ in pulsor.analyze_many(small_paths, jobs=4, method="classic", cache_dir=cache):
            pass
        one = library_run(small_paths, 1, folder / "parts-1", 1, cache, "classic")
        fifty = library_run(small_paths, 1, folder / "parts-50", 50, cache, "classic")
        per_task = (one - fifty) / (len(small_paths) - len(small_paths) / 50)

        # Throughput and efficiency: fresh analyses of copies of the track.
        efficiency = {}
        for method in METHODS:
            runs = {}
            for workers in args.workers:
                count = 4 * workers
                paths = copies(track, folder / f"lib-{method}-{workers}", count)
                elapsed = library_run(paths, workers, folder / f"parts-{method}-{workers}", 1, None, method)
                runs[workers] = count / elapsed
            base = runs[min(runs)] / min(runs)
            efficiency[method] = {w: (tps, tps / (w * base)) for w, tps in runs.items()}

    print()
    print(f"one 4-minute track (MP3, 192 kbit/s, {mp3_bytes / 1e6:.2f} MB), cpu seconds, median of {args.rounds}:")
    print(f"  decode alone (ffmpeg -f f32le)  {cpu['decode']:.3f}")
    for method in METHODS:
        print(f"  {method:<8} pulsor analyze      {cpu[method]:.3f}  ({cpu[method] / cpu['decode']:.2f}x the decode,"
              f" {240 / cpu[method]:.0f}x real time)  kept result {kept[method] / 1e3:.1f} kB, JSON line"
              f" {line[method] / 1e3:.1f} kB")
    print(f"analyze_library, one worker thread, kept results: {one / len(small_paths) * 1e3:.2f} ms a file in tasks"
          f" of one, {fifty / len(small_paths) * 1e3:.2f} ms in tasks of 50: {per_task * 1e3:.2f} ms a task")
    for method in METHODS:
        row = "  ".join(f"{w} workers {tps:.2f} tracks/s ({eff:.0%})" for w, (tps, eff) in efficiency[method].items())
        print(f"analyze_library, fresh, {method}: {row}")
    print()
    print(f"{args.tracks:,} tracks of 4 minutes on {args.cores} cores:")
    for method in METHODS:
        eff = min(e for _, e in efficiency[method].values())
        core_hours = args.tracks * cpu[method] / 3600
        wall_hours = core_hours / args.cores / eff
        rate = mp3_bytes / cpu[method] / 1e6
        print(f"  {method:<8} {core_hours:,.0f} core-hours; at the lowest efficiency measured ({eff:.0%}) "
              f"{wall_hours:.1f} hours; reads {rate:.1f} MB/s per core, {rate * args.cores / 1e3:.1f} GB/s in all; "
              f"kept results {args.tracks * kept[method] / 1e12:.2f} TB, parts {args.tracks * line[method] / 1e12:.2f} TB")
    print(f"load average {os.getloadavg()[0]:.1f} at the end")


if __name__ == "__main__":
    main()
