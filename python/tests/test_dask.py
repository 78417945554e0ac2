"""pulsor.dask on a LocalCluster of two worker processes: results identical to serial, a
cache folder shared by every worker, and a worker killed mid-run costing only a retry."""
import os
import signal
import threading
import time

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
