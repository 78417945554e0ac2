"""Analyse a music library on a Dask distributed cluster.

    >>> from distributed import Client
    >>> import pulsor.dask
    >>> client = Client("tcp://scheduler:8786")         # or Client(LocalCluster(...))
    >>> results = pulsor.dask.analyze_files(paths, client, cache_dir="/shared/pulsor-cache")

Every worker needs the pulsor package and must see the files under the same paths (a shared
or copied file system). Each task analyses a small batch of files with one engine per worker
thread. When a worker dies, the scheduler runs its tasks again on another worker: each file
is still answered exactly once, and the answer is the same, since an analysis is a pure
function of the file and the options.
"""
import builtins
import os
import uuid
from collections.abc import Iterable
from typing import Any

import pulsor

__all__ = ["analyze_files"]

def _analyze_batch(paths: list[str], options: tuple[Any, ...]) -> list[dict[str, Any] | tuple[int, str, str]]:
    """Runs on a worker: each file's JSON object, or (status, message, path) for a failure."""
    engine = pulsor._thread_engine(options)  # this worker thread's, kept between tasks
    out: list[dict[str, Any] | tuple[int, str, str]] = []
    for path in paths:
        raw, display = pulsor._display(path)
        try:
            out.append(pulsor._finish(engine.analyze_file(raw, None, False), display).to_dict())
        except pulsor.AnalysisError as error:
            out.append((int(error.status), error.message, display))
    return out


def _default_batch(count: int, threads: int) -> int:
    # About four tasks per worker thread keeps every thread busy to the end while a task's
    # own cost (about a millisecond on the scheduler) stays small beside its analyses.
    return max(1, min(16, count // max(1, 4 * threads)))


def analyze_files(paths: Iterable[str | os.PathLike], client: Any = None, *,
                  batch_size: int | None = None, return_exceptions: bool = True,
                  method: str = "precise", fold: bool = False,
                  range: tuple[float | None, float | None] | None = None,
                  cache_dir: str | os.PathLike | None = None,
                  throttle: bool = False) -> list[dict[str, Any] | pulsor.AnalysisError]:
    """Analyse files on a Dask cluster; returns their JSON objects in the order of paths.

    paths       an iterable of files as every worker sees them (a single path raises
                TypeError).
    client      a distributed.Client; None: the current default client (distributed's
                get_client()).
    batch_size  files per task; None: small batches, about four tasks per worker thread
                (at most 16 files each).
    return_exceptions   True (default): the list holds a failed file's AnalysisError in
                its place, so that one bad file never costs the others' results. False: if
                any file fails, AnalysisError is raised for the first failed one in the
                order of paths, once all are done.
    method, fold, range, cache_dir, throttle   as for pulsor.analyze() ("precise" unless
                told otherwise; "classic" for the analysis of libpulsor.so). cache_dir should be
                a folder all workers share: results there are written whole and renamed into
                place, so any number of workers may use it at once.

    Each dict is the object `pulsor analyze --format json` prints for the file (the same as
    pulsor.analyze(path, ...).to_dict()).
    """
    options = pulsor._options(method, fold, range, cache_dir, throttle)
    pulsor._engine(options)  # wrong options fail here, not on every worker
    pulsor._check_paths(paths)
    names = [os.fsdecode(os.fspath(p)) for p in paths]
    if not names:
        return []
    if batch_size is not None:
        batch_size = pulsor._whole(batch_size, "batch_size", 1)
    if client is None:
        from distributed import get_client
        try:
            client = get_client()
        except ValueError:
            raise ValueError("no Dask client: pass client=, or create a distributed.Client first") from None
    if batch_size is None:
        threads = sum(client.nthreads().values())
        batch_size = _default_batch(len(names), threads)
    batches = [names[i:i + batch_size] for i in builtins.range(0, len(names), batch_size)]
    token = uuid.uuid4().hex
    keys = [f"pulsor-analyze-{token}-{i}" for i in builtins.range(len(batches))]
    futures = client.map(_analyze_batch, batches, options=options, key=keys, pure=False)
    try:
        answers = client.gather(futures)
    except BaseException:
        client.cancel(futures)  # Ctrl-C or a failed task: nothing more to compute
        raise
    results: list[dict[str, Any] | pulsor.AnalysisError] = []
    first_error: pulsor.AnalysisError | None = None
    for batch in answers:
        for answer in batch:
            if isinstance(answer, dict):
                results.append(answer)
                continue
            status, message, path = answer
            error = pulsor.AnalysisError(pulsor.Status(status), message, path)
            first_error = first_error or error
            results.append(error)
    if first_error is not None and not return_exceptions:
        raise first_error
    return results

