"""Analyse a music library on a Dask distributed cluster.

    >>> from distributed import Client
    >>> import pulsor.dask
    >>> client = Client("tcp://scheduler:8786")         # or Client(LocalCluster(...))
    >>> results = pulsor.dask.analyze_files(paths, client, cache_dir="/shared/pulsor-cache")

analyze_files() gathers every file's JSON object on the client: right for thousands of files.
For a whole library, analyze_library() streams: the workers write the objects as JSON-lines
parts into an output folder, a bounded number of tasks is in flight, only a small Record per
file comes back, and a run started again skips the parts already written:

    >>> for record in pulsor.dask.analyze_library(paths, "/shared/results", client,
    ...                                           cache_dir="/shared/pulsor-cache"):
    ...     if record.status != "ok": print(record.path, record.status, record.message)

Every worker needs the pulsor package and must see the files under the same paths (a shared
or copied file system). Each task analyses a small batch of files with one engine per worker
thread. When a worker dies, the scheduler runs its tasks again on another worker: each file
is still answered exactly once, and the answer is the same, since an analysis is a pure
function of the file and the options.
"""
import array
import bisect
import builtins
import hashlib
import itertools
import json
import os
import uuid
from collections.abc import Iterable, Iterator
from typing import Any, NamedTuple

import pulsor

__all__ = ["Record", "analyze_files", "analyze_library"]

def _analyses(paths: list[str], options: tuple[Any, ...]) -> Iterator[pulsor.Analysis | pulsor.AnalysisError]:
    """Runs on a worker: each file's Analysis, or its AnalysisError, with this worker
    thread's engine (kept between tasks)."""
    engine = pulsor._thread_engine(options)
    for path in paths:
        raw, display = pulsor._display(path)
        try:
            answer: pulsor.Analysis | pulsor.AnalysisError = pulsor._finish(engine.analyze_file(raw, None, False), display)
        except pulsor.AnalysisError as error:
            answer = error
        yield answer


def _analyze_batch(paths: list[str], options: tuple[Any, ...]) -> list[dict[str, Any] | tuple[int, str, str]]:
    """Runs on a worker: each file's JSON object, or (status, message, path) for a failure."""
    return [a.to_dict() if isinstance(a, pulsor.Analysis) else (int(a.status), a.message, a.path)
            for a in _analyses(paths, options)]


def _checked_options(method: str, fold: bool, range: tuple[float | None, float | None] | None,
                     cache_dir: str | os.PathLike | None, throttle: bool) -> tuple[Any, ...]:
    """The engine's options, checked here rather than on every worker. A relative cache
    folder is taken from the client's working folder: a worker's may be another."""
    if cache_dir is not None:
        cache_dir = os.path.abspath(os.fspath(cache_dir))
    options = pulsor._options(method, fold, range, cache_dir, throttle)
    pulsor._engine(options)
    return options


def _client(client: Any) -> Any:
    """client, else the current default client."""
    if client is not None:
        return client
    from distributed import get_client
    try:
        return get_client()
    except ValueError:
        raise ValueError("no Dask client: pass client=, or create a distributed.Client first") from None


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
                a folder all workers share (a relative one is taken from the client's working
                folder): results there are written whole and renamed into place, so any
                number of workers may use it at once.

    Each dict is the object `pulsor analyze --format json` prints for the file (the same as
    pulsor.analyze(path, ...).to_dict()).
    """
    options = _checked_options(method, fold, range, cache_dir, throttle)
    pulsor._check_paths(paths)
    names = [os.fsdecode(os.fspath(p)) for p in paths]
    if not names:
        return []
    if batch_size is not None:
        batch_size = pulsor._whole(batch_size, "batch_size", 1)
    client = _client(client)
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



# ----------------------------------------------------------------------------------------
# The streaming form


class Record(NamedTuple):
    """What comes back to the client for one file of analyze_library().

    status    "ok"; the engine's name of a failure ("cannot-open", "not-audio", ...); or
              "skipped" when its part was written by an earlier run (nothing else is known)
    message   why it failed; "" otherwise
    tempo     BPM, None when there is none (or it failed, or was skipped)
    beats, bars, sections   counts (0 when it failed or was skipped)
    part      the name of the part file in the output folder that holds the file's line
              (None without an output folder)
    """

    path: str
    status: str
    message: str
    tempo: float | None
    beats: int
    bars: int
    sections: int
    part: str | None


_PART_PREFIX = "part-"
_PART_SUFFIX = ".jsonl"


def _part_name(index: int, paths: list[str], options: tuple[Any, ...]) -> str:
    """The part of batch index: its number and a digest of its paths and of the options that
    shape a result (method, fold, range), so that a run over other paths, other batches or
    with other options never takes it for its own."""
    method, fold, start, end = options[:4]
    shape = f"{method} {int(fold)} {start!r} {end!r}"
    text = "\0".join([shape, *paths]).encode("utf-8", "surrogateescape")
    digest = hashlib.blake2b(text, digest_size=6).hexdigest()
    return f"{_PART_PREFIX}{index:09d}-{digest}{_PART_SUFFIX}"


def _file_system(output: str | os.PathLike) -> tuple[Any, str]:
    """(fsspec file system, path in it) for a URL ("s3://...", "file://..."), as Dask's file
    layer opens it; (None, the absolute path) for a local path."""
    path = os.fspath(output)
    if isinstance(path, bytes):
        path = os.fsdecode(path)
    if "://" not in path:
        return None, os.path.abspath(path)  # from the client's working folder, for every worker
    try:
        from fsspec.core import url_to_fs
    except ImportError:
        raise ValueError(f"the output {path!r} is a URL, which needs fsspec (Debian: python3-fsspec)") from None
    return url_to_fs(path)


def _write_part(output: tuple[Any, str], name: str, lines: list[str]) -> None:
    """Writes the part whole or not at all: a temporary beside it, then renamed over it."""
    fs, root = output
    text = "".join(line + "\n" for line in lines).encode("utf-8", "surrogateescape")
    temporary = f".{name}.{uuid.uuid4().hex}.tmp"
    if fs is None:
        final, staged = os.path.join(root, name), os.path.join(root, temporary)
        with open(staged, "wb") as f:
            f.write(text)
            f.flush()
            os.fsync(f.fileno())
        os.replace(staged, final)
        return
    final, staged = f"{root.rstrip('/')}/{name}", f"{root.rstrip('/')}/{temporary}"
    with fs.open(staged, "wb") as f:
        f.write(text)
    fs.mv(staged, final)


def _analyze_part(index: int, paths: list[str], options: tuple[Any, ...],
                  output: tuple[Any, str] | None) -> list[tuple[Any, ...]]:
    """Runs on a worker: analyses a batch, writes its part (each file's JSON object on a line;
    a failure as {"file", "error", "message"}) and answers one small record per file."""
    name = _part_name(index, paths, options) if output is not None else None
    lines: list[str] = []
    records: list[tuple[Any, ...]] = []
    for a in _analyses(paths, options):
        if isinstance(a, pulsor.AnalysisError):
            label = a.status.label
            lines.append(json.dumps({"file": a.path, "error": label, "message": a.message}))
            records.append((a.path, label, a.message, None, 0, 0, 0, name))
            continue
        lines.append(a.to_json())
        records.append((a.path, "ok", "", a.tempo, len(a.beats), len(a.bars), len(a.sections), name))
    if output is not None:
        _write_part(output, name, lines)
    return records


class _WrittenParts:
    """The parts already in the output folder, read once at the start: batch numbers and
    digests in two arrays (16 bytes a part, whatever the number of files)."""

    def __init__(self, output: tuple[Any, str] | None, resume: bool) -> None:
        self._numbers, self._digests = array.array("Q"), array.array("Q")
        if output is None:
            return
        fs, root = output
        if fs is None:
            os.makedirs(root, exist_ok=True)
        else:
            fs.makedirs(root, exist_ok=True)
        if not resume:
            return
        found = []
        for name in self._names(fs, root):
            if not (name.startswith(_PART_PREFIX) and name.endswith(_PART_SUFFIX)):
                continue
            number, _, digest = name[len(_PART_PREFIX):-len(_PART_SUFFIX)].partition("-")
            if number.isdigit() and len(digest) == 12:
                try:
                    found.append((int(number), int(digest, 16)))
                except ValueError:
                    continue
        found.sort()
        for number, digest in found:
            self._numbers.append(number)
            self._digests.append(digest)

    @staticmethod
    def _names(fs: Any, root: str) -> Iterator[str]:
        if fs is None:
            with os.scandir(root) as entries:
                for entry in entries:
                    yield entry.name
        else:
            for entry in fs.ls(root, detail=False):
                yield entry.rstrip("/").rsplit("/", 1)[-1]

    def get(self, index: int, paths: list[str], options: tuple[Any, ...]) -> str | None:
        """The name of batch index's part when it is written for these paths and options,
        else None."""
        at = bisect.bisect_left(self._numbers, index)
        if at == len(self._numbers) or self._numbers[at] != index:
            return None
        name = _part_name(index, paths, options)
        digest = int(name[-len(_PART_SUFFIX) - 12:-len(_PART_SUFFIX)], 16)
        # Other runs (other paths, other options) may have left parts of the same number.
        while at < len(self._numbers) and self._numbers[at] == index:
            if self._digests[at] == digest:
                return name
            at += 1
        return None


def analyze_library(paths: Iterable[str | os.PathLike], output: str | os.PathLike | None,
                    client: Any = None, *, batch_size: int = 16, in_flight: int | None = None,
                    resume: bool = True, method: str = "precise", fold: bool = False,
                    range: tuple[float | None, float | None] | None = None,
                    cache_dir: str | os.PathLike | None = None,
                    throttle: bool = False) -> Iterator[Record]:
    """Analyse any number of files on a Dask cluster, streaming: yields a small Record per
    file as its task finishes, while the workers write the results into output.

    paths       an iterable of files as every worker sees them, read as the run goes (a
                generator of ten million paths is never a list); a single path raises
                TypeError.
    output      a folder every worker can write: a local path (a relative one is taken
                from the client's working folder), or a URL that Dask's file layer (fsspec)
                opens ("s3://bucket/results", "file:///shared/results"); made when missing. Batch n of the files becomes the part "part-<n>-<digest>.jsonl"
                there, written whole (a temporary renamed): a line per file, the object
                `pulsor analyze --format jsonl` prints, or for a file that failed
                {"file": ..., "error": "cannot-open", "message": ...}. `cat part-*.jsonl`
                gives the library. None: nothing is written, only the records come back.
    client      a distributed.Client; None: the current default client.
    batch_size  files per task (16).
    in_flight   the most tasks submitted and not yet answered; None: four per worker
                thread. The client holds that many batches of paths and records, whatever
                the number of files.
    resume      True (default): a batch whose part is already in output (from an earlier
                run over the same paths in the same batches with the same method, fold and
                range, interrupted or not) is not analysed again; its files come back as Records with status "skipped".
    method, fold, range, cache_dir, throttle   as for pulsor.analyze() (a relative
                cache_dir, too, is taken from the client's working folder).

    Records come in the order the tasks finish; each file's exactly once. A failed file
    costs only itself (its status says why). Closing the iterator, or Ctrl-C while
    iterating, cancels the tasks in flight; the parts written stay, and a later run with
    resume=True goes on from there.
    """
    options = _checked_options(method, fold, range, cache_dir, throttle)
    pulsor._check_paths(paths)
    batch_size = pulsor._whole(batch_size, "batch_size", 1)
    if in_flight is not None:
        in_flight = pulsor._whole(in_flight, "in_flight", 1)
    client = _client(client)
    if in_flight is None:
        in_flight = max(2, 4 * sum(client.nthreads().values()))
    where = _file_system(output) if output is not None else None
    written = _WrittenParts(where, bool(resume))
    return _stream(paths, batch_size, in_flight, options, where, written, client)


def _stream(paths: Iterable[str | os.PathLike], batch_size: int, in_flight: int, options: tuple[Any, ...],
            where: tuple[Any, str] | None, written: _WrittenParts, client: Any) -> Iterator[Record]:
    from distributed import as_completed

    token = uuid.uuid4().hex
    names = (os.fsdecode(os.fspath(p)) for p in paths)
    batches = iter(lambda: list(itertools.islice(names, batch_size)), [])
    running = as_completed()
    pending = 0
    try:
        for index, batch in enumerate(itertools.chain(batches, [None])):
            if batch is not None:
                done = written.get(index, batch, options)
                if done is not None:
                    for path in batch:
                        yield Record(path, "skipped", "", None, 0, 0, 0, done)
                    continue
                running.add(client.submit(_analyze_part, index, batch, options, where,
                                          key=f"pulsor-part-{token}-{index}", pure=False))
                pending += 1
            # Answer what has finished; wait for a place when the bound is reached, and for
            # everything once the paths have run out.
            while pending and (pending >= in_flight or batch is None or running.has_ready()):
                future = next(running)
                pending -= 1
                records = future.result()
                future.release()
                for record in records:
                    yield Record(*record)
    finally:
        if pending:
            client.cancel(list(running.futures))
