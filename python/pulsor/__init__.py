"""Beats, bars and sections of recorded music.

    >>> import pulsor
    >>> a = pulsor.analyze("song.flac")
    >>> a.tempo, a.beats[:4]              # BPM as played; beat times in seconds
    >>> a.downbeats                       # the first beat of every bar
    >>> mir_eval.beat.evaluate(reference_beats, a.beats)

analyze() takes one file, analyze_samples() audio already in memory, analyze_many() a list
of files on several threads, and pulsor.dask.analyze_files() a list of files on a Dask
cluster. Each runs the precise method unless told otherwise (the best beats, bars and meter
we measure); method="classic" gives the analysis of libpulsor.so, byte for byte. Every analysis runs without the GIL and stops at Ctrl-C; a file that cannot be
analysed raises AnalysisError, which says why and which file.
"""
import builtins
import enum
import json
import math
import numbers
import operator
import os
import queue
import threading
from collections.abc import Callable, Iterable, Iterator
from typing import Any, NamedTuple

import numpy as np

from . import _native

__all__ = [
    "Analysis", "AnalysisError", "Bar", "Section", "Status",
    "analyze", "analyze_samples", "analyze_many", "engine_version", "MAX_JOBS",
]

__version__: str = _native.engine_version
#: The engine's version, "major.minor.patch"; part of every cache key.
engine_version: str = _native.engine_version

PathLike = str | bytes | os.PathLike
Range = tuple[float | None, float | None]
Progress = Callable[[float], Any]

#: The most threads analyze_many runs at once, as for the pulsor tool's --jobs.
MAX_JOBS = 1024

# "default" is the former name of the classic method, kept for code written for it.
_METHODS = {"classic": 0, "default": 0, "precise": 1}
_PRECISE = 1
_KINDS = np.array(["detected", "inserted"])


class Status(enum.IntEnum):
    """Why an analysis failed (the value of AnalysisError.status)."""

    OK = 0
    CANNOT_OPEN = 1       #: missing, unreadable, a folder, a device
    NOT_AUDIO = 2         #: no container this build reads, or no audio stream in it
    NO_AUDIO = 3          #: the audio decodes to nothing the analysis can use
    ABORTED = 4           #: cancelled
    OUT_OF_MEMORY = 5
    INVALID_ARGUMENT = 6
    DECODE_ERROR = 7      #: the file started to decode and then could not go on
    INTERNAL_ERROR = 8    #: a fault of the engine itself

    @property
    def label(self) -> str:
        """The engine's name for it: "cannot-open", "not-audio", ..."""
        return _native.status_name(int(self))


class AnalysisError(Exception):
    """A file (or a buffer of samples) could not be analysed.

    status: a Status saying why; path: the file as it was given (None for samples);
    message: one line for a person.
    """

    def __init__(self, status: Status, message: str, path: str | None = None) -> None:
        self.status = status
        self.message = message
        self.path = path
        super().__init__(f"{_printable(path)}: {message}" if path is not None else message)

    def __reduce__(self):  # picklable, for Dask and multiprocessing
        return (AnalysisError, (self.status, self.message, self.path))


def _printable(path: str) -> str:
    """The path as the pulsor tool prints it (by the same rule, pulsor/text.h): control
    characters as \\n, \\t or \\xNN, and bytes that are no UTF-8 (held as surrogate escapes)
    as \\xNN."""
    try:
        name = os.fsencode(path)
    except UnicodeEncodeError:  # a lone surrogate that stands for no byte
        name = path.encode("utf-8", "surrogatepass")
    return _native.printable_name(name)


class Bar(NamedTuple):
    """A run of consecutive beats. Times in seconds."""

    start: float
    end: float
    first_beat: int
    beat_count: int
    section: int
    mean_volume: float
    onset_sum: int
    onset_per_beat: int


class Section(NamedTuple):
    """A run of consecutive bars where loudness and onset density hold. Times in seconds."""

    start: float
    end: float
    first_bar: int
    bar_count: int
    first_beat: int
    beat_count: int
    mean_volume: float
    onset_sum: int
    onset_per_beat: int


def _beat_field(index: int, doc: str) -> property:
    return property(lambda self: self._beat_columns()[index], doc=doc)


class Analysis:
    """The result of one analysis.

    Beats (all numpy arrays of one entry per beat, in time order, read-only):
      beats        float64 seconds from the start of the file (mir_eval takes them as they are)
      beat_ends    float64 seconds: the next beat's time; for the last beat, its own end
      positions    int32 place in the bar, from 1 (1 = a downbeat)
      kinds        str: "detected" (on an onset) or "inserted" (filling a gap in the grid)
      beat_bars, beat_sections   int32 index of each beat's bar and section
      flags        int32 the beat record flags (bar start 1, section start 2, last 4, ...)
    downbeats      float64 seconds of the beats with position 1
    bars, sections tuples of Bar and Section
    tempo          beats per minute of the grid (float); tempo_rounded as an int
    tempo_before_fold, fold   the tempo before the fast-tempo fold and its factor (1, 2, 4)
    duration       seconds analysed; duration_ms as whole milliseconds
    source         "decoded", "beat-cache" or "feature-cache"
    method         "classic" or "precise"; meter: beats per bar (int)
    loudness       float32 mean loudness per block of loudness_block_seconds, the first at
                   loudness_start seconds
    path           the file as it was given; None for samples

    What an analysis did not find is None, never 0: tempo, tempo_rounded and
    tempo_before_fold when there is no steady beat (silence, noise: no beats), meter when the
    method does not say (the classic method never does). to_dict() gives the object
    `pulsor analyze --format json` prints for the same file, with null in the same places.

    The arrays, bars and sections are made from the engine's result when first read, once.
    """

    __slots__ = (
        "_r", "_columns", "_bars", "_sections", "_loudness", "path", "source", "method",
        "duration", "duration_ms", "tempo", "tempo_rounded", "tempo_before_fold", "fold", "meter",
        "loudness_block_seconds", "loudness_start",
    )

    def __init__(self, result: _native.Result, path: str | None) -> None:
        self._r = result
        self._columns: tuple[np.ndarray, ...] | None = None
        self._bars: tuple[Bar, ...] | None = None
        self._sections: tuple[Section, ...] | None = None
        self._loudness: np.ndarray | None = None
        self.path: str | None = path
        (self.source, self.method, self.duration, self.duration_ms, self.tempo, self.tempo_rounded,
         self.tempo_before_fold, self.fold, self.meter, self.loudness_block_seconds,
         self.loudness_start) = result.scalars()

    def _beat_columns(self) -> tuple[np.ndarray, ...]:
        columns = self._columns
        if columns is None:
            times, ends, positions, kinds, bars, sections, flags = self._r.beat_columns()
            names = _KINDS[kinds]
            downbeats = times[positions == 1]
            names.flags.writeable = downbeats.flags.writeable = False
            columns = self._columns = (times, ends, positions, names, bars, sections, flags, downbeats)
        return columns

    beats = _beat_field(0, "float64 seconds of each beat from the start of the file")
    beat_ends = _beat_field(1, "float64 seconds: the next beat's time; for the last beat, its own end")
    positions = _beat_field(2, "int32 place of each beat in its bar, from 1 (1 = a downbeat)")
    kinds = _beat_field(3, 'str per beat: "detected" (on an onset) or "inserted" (filling a gap)')
    beat_bars = _beat_field(4, "int32 index of each beat's bar in bars")
    beat_sections = _beat_field(5, "int32 index of each beat's section in sections")
    flags = _beat_field(6, "int32 beat record flags (bar start 1, section start 2, last 4, ...)")
    downbeats = _beat_field(7, "float64 seconds of the beats at position 1")

    @property
    def bars(self) -> tuple[Bar, ...]:
        """The bars, as Bar tuples in time order."""
        if self._bars is None:
            self._bars = tuple(Bar(*b) for b in self._r.bars())
        return self._bars

    @property
    def sections(self) -> tuple[Section, ...]:
        """The sections, as Section tuples in time order."""
        if self._sections is None:
            self._sections = tuple(Section(*s) for s in self._r.sections())
        return self._sections

    @property
    def loudness(self) -> np.ndarray:
        """float32 mean loudness per block of loudness_block_seconds."""
        if self._loudness is None:
            self._loudness = self._r.loudness()
        return self._loudness

    def to_dict(self) -> dict[str, Any]:
        """The object `pulsor analyze --format json` prints for this file (a fresh copy)."""
        return json.loads(self._r.json())

    def to_json(self) -> str:
        """That object as one line of text, the line `pulsor analyze --format jsonl` prints."""
        return self._r.json()

    def __repr__(self) -> str:
        name = "samples" if self.path is None else repr(self.path)
        tempo = f"no tempo: {self._r.no_beat_reason}" if self.tempo is None else f"{self.tempo:.2f} BPM"
        return (f"<pulsor.Analysis of {name}: {tempo}, {len(self.beats)} beats, "
                f"{len(self.bars)} bars, {len(self.sections)} sections, {self.duration:.3f} s, "
                f"{self.source}>")

    def __reduce__(self):  # picklable: the engine's result travels whole
        return (Analysis, (self._r, self.path))


# ----------------------------------------------------------------------------------------
# Options and engines


def _options(method: str, fold: bool, range: Range | None, cache_dir: PathLike | None,
             throttle: bool) -> tuple[int, bool, float, float, bool, bytes]:
    """The engine's options as a hashable tuple; raises ValueError or TypeError when wrong."""
    if method not in _METHODS:
        raise ValueError(f"method must be one of {', '.join(map(repr, _METHODS))}, not {method!r}")
    if fold and _METHODS[method] == _PRECISE:
        raise ValueError('fold=True belongs to the classic method (method="classic"); the precise method does not fold')
    start, end = 0.0, 0.0
    if range is not None:
        try:
            low, high = range
        except (TypeError, ValueError):
            raise TypeError("range must be (start, end) in seconds; None for an open end") from None
        start = 0.0 if low is None else float(low)
        end = 0.0 if high is None else float(high)
        if high is not None and end <= 0.0:
            raise ValueError(f"range end must be above 0, not {high!r}")
    folder = b"" if cache_dir is None else os.fsencode(cache_dir)
    return (_METHODS[method], bool(fold), start, end, bool(throttle), folder)


def _engine(options: tuple[int, bool, float, float, bool, bytes]) -> _native.Engine:
    method, fold, start, end, throttle, folder = options
    return _native.Engine(method, fold, start, end, throttle, folder)


_local = threading.local()


def _thread_engine(options: tuple[int, bool, float, float, bool, bytes]) -> _native.Engine:
    """This thread's engine for these options (made once, kept for the next call)."""
    engines = getattr(_local, "engines", None)
    if engines is None:
        engines = _local.engines = {}
    engine = engines.get(options)
    if engine is None:
        if len(engines) >= 8:
            engines.clear()
        engine = engines[options] = _engine(options)
    return engine


def _display(path: PathLike) -> tuple[bytes, str]:
    """The path as the engine takes it (bytes) and as results name it (str)."""
    raw = os.fspath(path)
    if isinstance(raw, bytes):
        return raw, os.fsdecode(raw)
    return os.fsencode(raw), raw


def _finish(result: _native.Result, path: str | None) -> Analysis:
    code = result.status
    if code != 0:
        status = Status(code) if code in Status._value2member_map_ else Status.INTERNAL_ERROR
        raise AnalysisError(status, result.failure_reason, path)
    return Analysis(result, path)


def _on_main_thread() -> bool:
    return threading.current_thread() is threading.main_thread()


def _check_paths(paths: Any) -> None:
    """A list of files is wanted: one path (a str, bytes or os.PathLike) would be taken for
    its characters."""
    if isinstance(paths, (str, bytes, bytearray, os.PathLike)):
        raise TypeError(f"paths must be an iterable of paths, not one path ({paths!r}); "
                        "for one file pass [path]")


def _whole(value: Any, name: str, low: int, high: int | None = None) -> int:
    """value as an int from low to high (None: no bound): any integer type (int, numpy's),
    never a bool; raises TypeError or ValueError."""
    try:
        if isinstance(value, (bool, np.bool_)):
            raise TypeError
        whole = operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an integer, not {value!r}") from None
    if whole < low or (high is not None and whole > high):
        bound = f"from {low} to {high}" if high is not None else f"of at least {low}"
        raise ValueError(f"{name} must be an integer {bound}, not {value!r}")
    return whole


def _check_progress(progress: Progress | None) -> None:
    if progress is not None and not callable(progress):
        raise TypeError("progress must be a callable taking a fraction from 0 to 1, or None")


# ----------------------------------------------------------------------------------------
# The analyses


def analyze(path: PathLike, *, method: str = "precise", fold: bool = False,
            range: Range | None = None, cache_dir: PathLike | None = None,
            throttle: bool = False, progress: Progress | None = None) -> Analysis:
    """Analyse one music file and return its Analysis.

    path       a file name (str, bytes or os.PathLike). WAV always; MP3, M4A/AAC, FLAC,
               Ogg Vorbis, Opus and WMA when the engine was built with FFmpeg.
    method     "precise" (default: pick it for the best beats, bars and meter we measure)
               or "classic" (the analysis of libpulsor.so, byte for byte: pick it to match
               what that library's hosts get, or to fold; "default" is its former name).
    fold       False (default): the tempo and grid as played. True: fold a fast grid (90 BPM
               and above) to half or quarter tempo, the C library's default; only with
               method="classic" (the precise method does not fold: ValueError).
    range      (start, end) in seconds: analyse only that part of the file, as if it had
               been cut there (times stay those of the whole file); None for an open end.
    cache_dir  a folder for results kept between runs; a repeat analysis of an unchanged
               file with the same options answers from it at once. Safe to share between
               processes and machines. None (default): nothing is kept or read.
    throttle   decode at idle priority with short sleeps, for background work.
    progress   called with the fraction done (0 to 1) from the calling thread, at most every
               10 ms; an exception it raises cancels the analysis and goes on to the caller.

    Raises AnalysisError (with .status and .path) when the file cannot be analysed,
    ValueError or TypeError for a wrong argument, and KeyboardInterrupt at Ctrl-C, which
    cancels the analysis within 100 ms. The GIL is released while the analysis runs, so
    several threads analyse in parallel.

        >>> a = pulsor.analyze("song.mp3")
        >>> a.tempo, a.beats, a.downbeats
    """
    _check_progress(progress)
    options = _options(method, fold, range, cache_dir, throttle)
    raw, display = _display(path)
    engine = _thread_engine(options)
    native = engine.analyze_file(raw, progress, _on_main_thread())
    return _finish(native, display)


def _sample_rate(rate: Any, sr: Any) -> int:
    """The rate as whole hertz, from rate= or sr=; raises TypeError or ValueError."""
    if rate is not None and sr is not None:
        raise TypeError("give the sample rate once, as rate or as sr, not both")
    value = sr if rate is None else rate
    name = "sr" if rate is None else "rate"
    if value is None:
        raise TypeError("analyze_samples needs the sample rate: rate=44100 (or sr=44100)")
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, (numbers.Integral, numbers.Real)):
        raise TypeError(f"{name} must be a number of samples per second, not {value!r}")
    if isinstance(value, numbers.Integral):
        whole = int(value)
    else:
        real = float(value)
        if not math.isfinite(real) or real != math.floor(real):
            raise ValueError(f"{name} must be a whole number of samples per second, not {value!r}")
        whole = int(real)
    if not 1000 <= whole <= 768000:
        raise ValueError(f"{name} must be from 1000 to 768000 samples per second, not {value!r}")
    return whole


_SAMPLE_FORMATS = {np.dtype(np.float32): 0, np.dtype(np.float64): 1,
                   np.dtype(np.int16): 2, np.dtype(np.int32): 3}


def analyze_samples(samples: Any, rate: float | None = None, *, sr: float | None = None,
                    method: str = "precise", fold: bool = False, range: Range | None = None,
                    throttle: bool = False, progress: Progress | None = None) -> Analysis:
    """Analyse audio already in memory and return its Analysis.

        >>> y, sr = librosa.load("song.flac", sr=None, mono=False)
        >>> a = pulsor.analyze_samples(y.T, sr=sr)

    samples    a numpy array (or anything numpy.asarray takes): 1-D for mono, or 2-D as
               frames x channels (soundfile's layout; pass librosa's (channels, frames)
               arrays transposed, y.T). float32 or float64 with full scale 1.0, int16 or
               int32 with full scale 32768 or 2^31; other dtypes raise TypeError.
    rate, sr   samples per second per channel (either name, as librosa and madmom call it
               sr), 1 000 to 768 000: an int, or a float that is a whole number (22050.0);
               any rate is converted to 44 100 Hz as a decoded file is, so a decoded file's
               samples give the same result as analyze() on the file.

    method, fold, range, throttle and progress are those of analyze(); nothing is cached.
    Raises AnalysisError when there is nothing to analyse (status NO_AUDIO), ValueError for
    a rate or channel count out of range or a rate with a fraction, TypeError for a rate
    that is no number or given twice, KeyboardInterrupt at Ctrl-C.
    """
    rate = _sample_rate(rate, sr)
    _check_progress(progress)
    options = _options(method, fold, range, None, throttle)
    array = np.asarray(samples)
    if array.dtype not in _SAMPLE_FORMATS:
        raise TypeError(f"samples must be float32, float64, int16 or int32, not {array.dtype}")
    if array.ndim == 1:
        channels = 1
    elif array.ndim == 2:
        channels = array.shape[1]
        if channels > 64 and array.shape[0] <= 64:
            raise ValueError(
                f"samples of shape {array.shape} look like channels x frames; pass frames x "
                "channels (for librosa's arrays, y.T)")
    else:
        raise ValueError(f"samples must be 1-D (mono) or 2-D (frames x channels), not {array.ndim}-D")
    if not 1 <= channels <= 64:
        raise ValueError(f"samples must have 1 to 64 channels, not {channels}")
    array = np.ascontiguousarray(array)
    engine = _thread_engine(options)
    native = engine.analyze_samples(array, rate, channels, _SAMPLE_FORMATS[array.dtype],
                                    progress, _on_main_thread())
    return _finish(native, None)


def analyze_many(paths: Iterable[PathLike], jobs: int | None = None, *,
                 return_exceptions: bool = True, method: str = "precise", fold: bool = False,
                 range: Range | None = None, cache_dir: PathLike | None = None,
                 throttle: bool = False) -> Iterator[Analysis | AnalysisError]:
    """Analyse many files on several threads, yielding each Analysis as it finishes.

    paths      an iterable of file names (a single path raises TypeError).
    jobs       threads, each with an engine of its own, 1 to MAX_JOBS (1024), any integer
               type; None: one per available core.
    return_exceptions   True (default): a file that fails is yielded as its AnalysisError
               (with .path and .status), in its place among the results, and the other
               files go on, so that one bad file never costs the others' results. False: the
               first failure raises its AnalysisError from the iteration and the analyses
               still running are cancelled.

    The other options are those of analyze(). Results come in the order they finish; each
    Analysis has .path, and equals what analyze() gives for the file. Closing the iterator,
    or Ctrl-C while iterating, cancels what is still running.

        >>> for a in pulsor.analyze_many(files, jobs=8, cache_dir="cache"):
        ...     print(a.path, a.tempo)
    """
    options = _options(method, fold, range, cache_dir, throttle)
    _check_paths(paths)
    if jobs is None:
        cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else (os.cpu_count() or 1)
        jobs = min(cores, MAX_JOBS)
    jobs = _whole(jobs, "jobs", 1, MAX_JOBS)
    items = [_display(p) for p in paths]
    engines = [_engine(options) for _ in builtins.range(max(1, min(jobs, len(items))))]
    return _run_many(items, engines, return_exceptions)



def _run_many(items: list[tuple[bytes, str]], engines: list[_native.Engine],
              return_exceptions: bool) -> Iterator[Analysis | AnalysisError]:
    if not items:
        return
    todo: "queue.SimpleQueue[tuple[bytes, str]]" = queue.SimpleQueue()
    for item in items:
        todo.put(item)
    done: "queue.SimpleQueue[Any]" = queue.SimpleQueue()
    stop = threading.Event()

    def work(engine: _native.Engine) -> None:
        while not stop.is_set():
            try:
                raw, display = todo.get_nowait()
            except queue.Empty:
                return
            try:
                done.put(_finish(engine.analyze_file(raw, None, False), display))
            except BaseException as error:  # handed to the consumer
                done.put(error)

    threads = [threading.Thread(target=work, args=(e,), name=f"pulsor-{i}", daemon=True)
               for i, e in enumerate(engines)]
    for thread in threads:
        thread.start()
    try:
        for _ in items:
            result = done.get()
            if isinstance(result, AnalysisError) and return_exceptions:
                yield result
            elif isinstance(result, BaseException):
                raise result
            else:
                yield result
    finally:
        stop.set()
        for engine in engines:
            engine.cancel()
        for thread in threads:
            thread.join()
