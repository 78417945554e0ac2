"""pulsor.dask on a LocalCluster of two worker processes: results identical to serial, a
cache folder shared by every worker, and a worker killed mid-run costing only a retry."""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import textwrap
import threading
import time
from pathlib import Path

import numpy as np
import pytest

import audio
import pulsor

distributed = pytest.importorskip("distributed")
import pulsor.dask  # noqa: E402


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    folder = tmp_path_factory.mktemp("dask-library")
    return [str(audio.write_wav(folder / f"song{i:02d}.wav",
                                audio.drums(80.0 + 6.0 * i, 8.0, 22050, 1 + i % 2, seed=100 + i), 22050))
            for i in range(20)]


@pytest.fixture(scope="module")
def serial(files):
    return [pulsor.analyze(p).to_dict() for p in files]


def local_cluster(threads):
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=threads, processes=True,
                                       dashboard_address=":0", silence_logs=40)
    return cluster, distributed.Client(cluster)


@pytest.fixture(scope="module")
def client():
    cluster, client = local_cluster(threads=2)
    yield client
    client.close()
    cluster.close()


@pytest.mark.parametrize("batch_size", [1, None, 7])
def test_results_equal_serial_in_the_order_of_paths(client, files, serial, batch_size):
    assert pulsor.dask.analyze_files(files, client, batch_size=batch_size) == serial


def test_options_reach_the_workers(client, files):
    options = {"method": "classic", "fold": True, "range": (1.0, 6.0)}
    want = [pulsor.analyze(p, **options).to_dict() for p in files[:6]]
    assert pulsor.dask.analyze_files(files[:6], client, **options) == want
    assert {r["method"] for r in pulsor.dask.analyze_files(files[:2], client)} == {"precise"}


def test_shared_cache_folder_under_concurrent_writers(client, files, serial, tmp_path):
    # Every file four times over in one run: up to four workers' threads write the same
    # cache file at once while others read it.
    paths = files[:5] * 4
    want = serial[:5] * 4
    for _ in range(3):
        assert pulsor.dask.analyze_files(paths, client, batch_size=1, cache_dir=tmp_path) == want
    cached = [pulsor.analyze(p, cache_dir=tmp_path) for p in files[:5]]
    assert [a.source for a in cached] == ["beat-cache"] * 5
    assert [a.to_dict() for a in cached] == serial[:5]


def test_failures_come_back_in_place(client, files, serial, tmp_path):
    bad = str(tmp_path / "missing.wav")
    paths = [files[0], bad, files[1]]
    results = pulsor.dask.analyze_files(paths, client)  # the default keeps failures in place
    assert results[0] == serial[0] and results[2] == serial[1]
    assert isinstance(results[1], pulsor.AnalysisError) and results[1].path == bad
    with pytest.raises(pulsor.AnalysisError) as caught:
        pulsor.dask.analyze_files(paths, client, return_exceptions=False)
    assert caught.value.path == bad and caught.value.status == pulsor.Status.CANNOT_OPEN


def test_wrong_options_fail_before_any_task(client, files):
    with pytest.raises(ValueError):
        pulsor.dask.analyze_files(files, client, method="fastest")
    with pytest.raises(ValueError, match="classic"):
        pulsor.dask.analyze_files(files, client, fold=True)
    with pytest.raises(ValueError):
        pulsor.dask.analyze_files(files, client, batch_size=0)
    with pytest.raises(TypeError):  # one path, not a list of them
        pulsor.dask.analyze_files(files[0], client)


def test_a_killed_worker_costs_only_a_retry(files, serial):
    cluster, client = local_cluster(threads=1)
    try:
        pids = client.run(os.getpid)
        answer = {}

        def run():
            answer["results"] = pulsor.dask.analyze_files(files, client, batch_size=1, throttle=True)

        thread = threading.Thread(target=run)
        thread.start()
        victim = None
        deadline = time.monotonic() + 60
        while victim is None and time.monotonic() < deadline:
            done = client.run_on_scheduler(
                lambda dask_scheduler: sum(t.state == "memory" for t in dask_scheduler.tasks.values()))
            busy = [w for w, keys in client.processing().items() if keys]
            if done >= 3 and busy:
                victim = busy[0]
            else:
                time.sleep(0.02)
        assert victim is not None, "the run ended before a worker could be killed"
        os.kill(pids[victim], signal.SIGKILL)
        thread.join(timeout=120)
        assert not thread.is_alive()
        results = answer["results"]
        assert len(results) == len(files)
        assert [r["file"] for r in results] == files
        assert results == serial
        assert pids[victim] not in client.run(os.getpid).values()
    finally:
        client.close()
        cluster.close()


# ----------------------------------------------------------------------------------------
# The streaming form


def read_parts(folder):
    """Every line of every part in folder, as objects."""
    return [json.loads(line) for part in sorted(Path(folder).glob("part-*.jsonl"))
            for line in part.read_text(encoding="utf-8").splitlines()]


def test_the_library_streams_into_parts_and_resumes_after_an_interruption(client, files, serial, tmp_path):
    bad = str(tmp_path / "missing.wav")
    paths = files[:9] + [bad] + files[9:]
    output = "file://" + str(tmp_path / "results")  # through Dask's file layer
    records = pulsor.dask.analyze_library(paths, output, client, batch_size=3, in_flight=2)
    first = [next(records) for _ in range(7)]
    records.close()  # interrupted: the tasks in flight are cancelled, the parts written stay
    assert all(isinstance(r, pulsor.dask.Record) for r in first)
    done = {p.name for p in (tmp_path / "results").glob("part-*.jsonl")}
    assert done and not list((tmp_path / "results").glob(".*tmp"))

    again = list(pulsor.dask.analyze_library(paths, output, client, batch_size=3, in_flight=2))
    assert sorted(r.path for r in again) == sorted(paths)
    skipped = {r.part for r in again if r.status == "skipped"}
    assert skipped == done  # exactly the parts already written
    failed = [r for r in again if r.status not in ("ok", "skipped")]
    if failed:  # the bad file's batch may have been written before the interruption
        assert [(r.path, r.status) for r in failed] == [(bad, "cannot-open")] and failed[0].message
    by_file = {d["file"]: d for d in serial}
    for r in again:
        if r.status == "ok":
            want = by_file[r.path]
            assert np.float32(r.tempo) == np.float32(want["tempoBpm"])
            assert (r.beats, r.bars, r.sections) == (len(want["beats"]), len(want["bars"]), len(want["sections"]))

    lines = read_parts(tmp_path / "results")
    assert sorted(line["file"] for line in lines) == sorted(paths)  # each file once
    [line] = [line for line in lines if line["file"] == bad]
    assert line["error"] == "cannot-open" and line["message"] and set(line) == {"file", "error", "message"}
    assert sorted((line for line in lines if "error" not in line), key=lambda d: d["file"]) == \
        sorted(serial, key=lambda d: d["file"])


def test_the_part_lines_are_the_tools_json_lines(client, files, cli, tmp_path):
    list(pulsor.dask.analyze_library(files[:4], tmp_path / "out", client, method="classic", batch_size=2))
    lines = sorted(line for part in sorted((tmp_path / "out").glob("part-*.jsonl"))
                   for line in part.read_text(encoding="utf-8").splitlines())
    assert lines == sorted(cli("analyze", "--method", "classic", "--no-cache", "--no-progress", "--format",
                               "jsonl", *files[:4]).splitlines())


def test_a_part_answers_a_rerun_only_with_the_options_it_was_made_with(client, files, tmp_path):
    out = tmp_path / "out"
    runs = [("classic", {"method": "classic"}), ("precise", {}), ("folded", {"method": "classic", "fold": True}),
            ("range", {"method": "classic", "range": (1.0, None)})]
    for name, options in runs:  # each finds the others' parts and analyses afresh
        records = list(pulsor.dask.analyze_library(files[:4], out, client, batch_size=2, **options))
        assert {r.status for r in records} == {"ok"}, name
    for name, options in runs:  # and then finds its own
        records = list(pulsor.dask.analyze_library(files[:4], out, client, batch_size=2, **options))
        assert {r.status for r in records} == {"skipped"}, name
    assert len(list(out.glob("part-*.jsonl"))) == 2 * len(runs)


def test_relative_folders_are_the_clients_not_each_workers(client, files, tmp_path, monkeypatch):
    # The workers work in another folder than the client: the parts and the kept results
    # still go where the client's relative names point.
    elsewhere = tmp_path / "workers"
    elsewhere.mkdir()
    before = client.run(os.getcwd)
    client.run(os.chdir, str(elsewhere))
    try:
        monkeypatch.chdir(tmp_path)
        records = list(pulsor.dask.analyze_library(files[:2], "out", client, cache_dir="kept", method="classic"))
        assert {r.status for r in records} == {"ok"}
        assert len(list((tmp_path / "out").glob("part-*.jsonl"))) == 1
        assert pulsor.dask.analyze_files(files[:2], client, cache_dir="kept", method="classic") == \
            [pulsor.analyze(p, method="classic").to_dict() for p in files[:2]]
        kept = [p for p in (tmp_path / "kept").rglob("r-*") if p.is_file()]
        assert len(kept) == 2
        assert not list(elsewhere.iterdir())
    finally:
        for worker, folder in before.items():
            client.run(os.chdir, folder, workers=[worker])


def test_without_an_output_folder_only_the_records_come_back(client, files, serial):
    records = list(pulsor.dask.analyze_library(files, None, client, batch_size=4))
    assert sorted(r.path for r in records) == files and {r.part for r in records} == {None}
    want = {d["file"]: d["tempoBpm"] for d in serial}
    assert all(r.status == "ok" and np.float32(r.tempo) == np.float32(want[r.path]) for r in records)


CHILD_MEMORY = textwrap.dedent("""
    import json, os, sys, tracemalloc
    from distributed import Client, LocalCluster
    import pulsor.dask

    def links(folder, count):
        for i in range(count):
            yield os.path.join(folder, f"{i // 1000:03d}", f"f{i:06d}.wav")

    if __name__ == "__main__":
        folder, cache, out, count = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
        with LocalCluster(n_workers=2, threads_per_worker=2, processes=True, dashboard_address=":0",
                          silence_logs=40) as cluster, Client(cluster) as client:
            tracemalloc.start()
            runs = []
            for stop in (count // 2, None):  # interrupted half-way, then resumed
                peaks, statuses = [], {}
                records = pulsor.dask.analyze_library(links(folder, count), out, client, batch_size=500,
                                                      method="classic", cache_dir=cache)
                for n, record in enumerate(records, 1):
                    statuses[record.status] = statuses.get(record.status, 0) + 1
                    if n % (count // 10) == 0:
                        peaks.append(tracemalloc.get_traced_memory()[1])
                    if n == stop:
                        records.close()
                        break
                runs.append({"peaks": peaks, "statuses": statuses})
            print(json.dumps(runs))
""")


def test_a_hundred_thousand_kept_results_keep_the_clients_memory_flat(tmp_path):
    # 100 000 names of a small file (hard links, a thousand to each of a hundred copies: one
    # key each, little disk), kept in a cache folder, streamed from it into parts by a
    # client that keeps nothing, interrupted half-way and resumed: the peak of what the
    # client holds stays where it was after the first tenth, and every file is in the parts
    # once.
    count = 100_000
    source = audio.write_wav(tmp_path / "source.wav", audio.drums(120.0, 0.5, 44100, 1, seed=9), 44100)
    folder = tmp_path / "library"
    paths = []
    for i in range(count):
        sub = folder / f"{i // 1000:03d}"
        path = sub / f"f{i:06d}.wav"
        if i % 1000 == 0:
            sub.mkdir(parents=True)
            first = path
            first.write_bytes(source.read_bytes())
        else:
            os.link(first, path)
        paths.append(str(path))
    # The kept results, made here on threads (memory, where there is a RAM disk, spares the
    # disk 100 000 synchronised writes).
    shm = Path("/dev/shm")
    cache = Path(tempfile.mkdtemp(dir=shm)) if shm.is_dir() and os.access(shm, os.W_OK) else tmp_path / "cache"
    try:
        jobs = max(2, min(8, len(os.sched_getaffinity(0))))
        made = list(pulsor.analyze_many(paths, jobs=jobs, method="classic", cache_dir=cache))
        assert len(made) == count and not any(isinstance(a, pulsor.AnalysisError) for a in made)
        del made
        out = tmp_path / "parts"
        done = subprocess.run([sys.executable, "-c", CHILD_MEMORY, str(folder), str(cache), str(out), str(count)],
                              capture_output=True, text=True, timeout=900)
        assert done.returncode == 0, done.stderr[-3000:]
        first, resumed = json.loads(done.stdout.strip().splitlines()[-1])
    finally:
        shutil.rmtree(cache, ignore_errors=True)
    assert first["statuses"] == {"ok": count // 2}
    assert resumed["statuses"]["ok"] + resumed["statuses"]["skipped"] == count
    assert count // 2 <= resumed["statuses"]["skipped"] < count // 2 + 500 * 16  # at most what was in flight
    peaks = first["peaks"] + resumed["peaks"]
    assert len(peaks) == 15
    # Holding the results would take their size (hundreds of megabytes here) in these tenths;
    # streaming, the client's peak moves by little more than what is in flight.
    assert max(peaks) - peaks[0] < 4 * 2**20, [f"{p / 2**20:.1f} MiB" for p in peaks]
    files = [line.split('"file": ', 1)[1].split('", ', 1)[0] for part in sorted(out.glob("part-*.jsonl"))
             for line in part.read_text(encoding="utf-8").splitlines()]
    assert len(files) == count and len(set(files)) == count
