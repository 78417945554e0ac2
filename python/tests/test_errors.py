"""Bad input raises AnalysisError with the right status and file, bad arguments raise
ValueError or TypeError, and the next call gives what a fresh call gives."""
import os
import pathlib
import pickle
import struct
import subprocess

import numpy as np
import pytest

import pulsor


def wav_header_without_samples(path):
    fmt = struct.pack("<HHIIHH", 1, 2, 44100, 44100 * 4, 4, 16)
    path.write_bytes(b"RIFF" + struct.pack("<I", 36) + b"WAVEfmt " + struct.pack("<I", 16) + fmt +
                     b"data" + struct.pack("<I", 0))


# (name, how to make it in a folder, expected status)
BAD_FILES = [
    ("missing", lambda d: d / "missing.wav", pulsor.Status.CANNOT_OPEN),
    ("folder", lambda d: (d / "folder.wav").mkdir() or d / "folder.wav", pulsor.Status.CANNOT_OPEN),
    ("text", lambda d: (d / "text.wav").write_text("not music\n") and d / "text.wav", pulsor.Status.NOT_AUDIO),
    ("empty", lambda d: (d / "empty.wav").write_bytes(b"") or d / "empty.wav", pulsor.Status.NOT_AUDIO),
    ("random-mp3", lambda d: (d / "noise.mp3").write_bytes(np.random.default_rng(1).bytes(4096)) and d / "noise.mp3",
     pulsor.Status.NOT_AUDIO),
    ("header-only", lambda d: wav_header_without_samples(d / "header.wav") or d / "header.wav",
     pulsor.Status.NO_AUDIO),
]


@pytest.mark.parametrize("name,make,status", BAD_FILES, ids=[c[0] for c in BAD_FILES])
def test_bad_file_raises_its_status_and_the_next_call_works(tmp_path, good_file, name, make, status):
    fresh = pulsor.analyze(good_file).to_dict()
    path = make(tmp_path)
    with pytest.raises(pulsor.AnalysisError) as caught:
        pulsor.analyze(path)
    assert caught.value.status == status, caught.value.message
    assert caught.value.path == str(path)
    assert str(path) in str(caught.value) and caught.value.message
    assert pulsor.analyze(good_file).to_dict() == fresh


def test_error_pickles_with_its_fields():
    error = pickle.loads(pickle.dumps(pulsor.AnalysisError(pulsor.Status.NOT_AUDIO, "no audio stream", "a.wav")))
    assert (error.status, error.message, error.path) == (pulsor.Status.NOT_AUDIO, "no audio stream", "a.wav")
    assert error.status.label == "not-audio"


def test_the_failure_line_is_the_message_else_the_status_name(good_file):
    """The rule of the tool's failure lines (pulsor/failure.h), through the binding."""
    head, *rest = pulsor.analyze(good_file)._r.__getstate__()
    for status, message, line in [(2, "", "not-audio"), (7, "", "decode-error"),
                                  (2, "the file has 65 channels", "the file has 65 channels")]:
        failed = pulsor._native.Result.__new__(pulsor._native.Result)
        failed.__setstate__(((status, message) + tuple(head[2:]), *rest))
        assert failed.failure_reason == line
        with pytest.raises(pulsor.AnalysisError) as caught:
            pulsor._finish(failed, "a.wav")
        assert (caught.value.status, caught.value.message) == (pulsor.Status(status), line)


# (name, call, expected exception)
BAD_ARGUMENTS = [
    ("method", lambda f: pulsor.analyze(f, method="fastest"), ValueError),
    # The precise method does not fold: asking it to is refused rather than ignored.
    ("fold-with-the-default-method", lambda f: pulsor.analyze(f, fold=True), ValueError),
    ("fold-with-precise-samples", lambda f: pulsor.analyze_samples(np.zeros(1000, np.float32), 44100,
                                                                   method="precise", fold=True), ValueError),
    ("range-negative", lambda f: pulsor.analyze(f, range=(-1.0, 5.0)), ValueError),
    ("range-reversed", lambda f: pulsor.analyze(f, range=(6.0, 5.0)), ValueError),
    ("range-not-a-pair", lambda f: pulsor.analyze(f, range=5.0), TypeError),
    ("progress-not-callable", lambda f: pulsor.analyze(f, progress=3), TypeError),
    ("path-not-a-path", lambda f: pulsor.analyze(3.5), TypeError),
    ("samples-uint8", lambda f: pulsor.analyze_samples(np.zeros(1000, np.uint8), 44100), TypeError),
    ("samples-3d", lambda f: pulsor.analyze_samples(np.zeros((10, 2, 2), np.float32), 44100), ValueError),
    ("samples-channels-first", lambda f: pulsor.analyze_samples(np.zeros((2, 44100), np.float32), 44100),
     ValueError),
    ("rate-zero", lambda f: pulsor.analyze_samples(np.zeros(1000, np.float32), 0), ValueError),
    ("rate-with-a-fraction", lambda f: pulsor.analyze_samples(np.zeros(1000, np.float32), 44100.5), ValueError),
    ("rate-nan", lambda f: pulsor.analyze_samples(np.zeros(1000, np.float32), float("nan")), ValueError),
    ("rate-text", lambda f: pulsor.analyze_samples(np.zeros(1000, np.float32), "44100"), TypeError),
    ("rate-bool", lambda f: pulsor.analyze_samples(np.zeros(1000, np.float32), True), TypeError),
    ("rate-missing", lambda f: pulsor.analyze_samples(np.zeros(1000, np.float32)), TypeError),
    ("rate-and-sr", lambda f: pulsor.analyze_samples(np.zeros(1000, np.float32), 44100, sr=44100), TypeError),
    ("sr-out-of-range", lambda f: pulsor.analyze_samples(np.zeros(1000, np.float32), sr=999.0), ValueError),
    ("jobs-zero", lambda f: pulsor.analyze_many([f], jobs=0), ValueError),
    ("jobs-float", lambda f: pulsor.analyze_many([f], jobs=2.0), TypeError),
    ("jobs-bool", lambda f: pulsor.analyze_many([f], jobs=True), TypeError),
    ("jobs-beyond-the-most", lambda f: pulsor.analyze_many([f], jobs=pulsor.MAX_JOBS + 1), ValueError),
    # One path where a list of them belongs would be taken for its characters.
    ("many-one-str", lambda f: pulsor.analyze_many(str(f)), TypeError),
    ("many-one-bytes", lambda f: pulsor.analyze_many(os.fsencode(f)), TypeError),
    ("many-one-pathlike", lambda f: pulsor.analyze_many(pathlib.Path(f)), TypeError),
]


@pytest.mark.parametrize("name,call,exception", BAD_ARGUMENTS, ids=[c[0] for c in BAD_ARGUMENTS])
def test_bad_argument_raises_and_the_next_call_works(good_file, name, call, exception):
    fresh = pulsor.analyze(good_file).to_dict()
    with pytest.raises(exception):
        call(good_file)
    assert pulsor.analyze(good_file).to_dict() == fresh


@pytest.mark.parametrize("samples", [np.zeros(0, np.float32), np.zeros((0, 2), np.int16), np.zeros(100, np.float32)],
                         ids=["empty-mono", "empty-stereo", "shorter-than-a-block"])
def test_too_little_audio_in_memory_is_no_audio(good_file, samples):
    with pytest.raises(pulsor.AnalysisError) as caught:
        pulsor.analyze_samples(samples, 44100)
    assert caught.value.status == pulsor.Status.NO_AUDIO and caught.value.path is None
    assert pulsor.analyze(good_file).source == "decoded"


@pytest.mark.parametrize("method", ["classic", "precise"])
def test_no_tempo_is_none_everywhere(method):
    # Silence and a steady tone: no beat, and so no tempo, in the attributes as in to_dict(),
    # and the repr says why in the tool's words.
    t = np.arange(44100 * 6) / 44100
    cases = [("silence", np.zeros((44100 * 5, 2), np.float32), "silence"),
             ("tone", (0.3 * np.sin(2 * np.pi * 440 * t)).astype(np.float32), "no steady beat")]
    for name, samples, reason in cases:
        a = pulsor.analyze_samples(samples, 44100, method=method)
        d = a.to_dict()
        assert len(a.beats) == 0 and d["beats"] == [], name
        assert (a.tempo, a.tempo_rounded, a.tempo_before_fold) == (None, None, None), name
        assert (d["tempoBpm"], d["tempo"], d["tempoBeforeFoldBpm"]) == (None, None, None), name
        assert a.meter is None and d["meter"] is None, name
        assert f"no tempo: {reason}," in repr(a), name


def test_meter_is_none_where_the_method_does_not_say(good_file):
    classic = pulsor.analyze(good_file, method="classic")
    precise = pulsor.analyze(good_file, method="precise")
    assert classic.meter is None and classic.to_dict()["meter"] is None
    assert precise.meter == precise.to_dict()["meter"] and isinstance(precise.meter, int)


def test_analyze_inside_its_own_progress_callback_says_so(good_file):
    said = []

    def progress(fraction):
        if not said:
            try:
                pulsor.analyze(good_file)
            except RuntimeError as error:
                said.append(str(error))
            else:
                said.append("no error")

    pulsor.analyze(good_file, progress=progress)
    assert said and "from inside its own callback" in said[0], said


# The name as the tool prints it: control characters and bytes that are no UTF-8 escaped,
# so that the message is one printable line.
NAMES = [
    ("zero-byte", "a\x00b.wav", None),  # the tool cannot even be given such a name
    ("newline-and-tab", "two\nlines\t.wav", "two\\nlines\\t.wav"),
    ("control", "bell\x07.wav", "bell\\x07.wav"),
    ("latin-1", os.fsdecode(b"caf\xe9.wav"), "caf\\xE9.wav"),
    ("utf-8", "caf\u00e9 \u65e5.wav", "caf\u00e9 \u65e5.wav"),
]


@pytest.mark.parametrize("name,path,shown", NAMES, ids=[c[0] for c in NAMES])
def test_the_message_shows_the_name_escaped_as_the_tool_does(tmp_path, name, path, shown):
    with pytest.raises(pulsor.AnalysisError) as caught:
        pulsor.analyze(path)
    assert caught.value.path == path
    text = str(caught.value)
    assert text.isprintable() and text.endswith(": " + caught.value.message)
    if shown is None:
        assert text.startswith("a\\x00b.wav: ")
        return
    assert text.startswith(shown + ": ")
    # The tool says the same of the same missing file, but for its "pulsor: " before it.
    tool = os.environ.get("PULSOR_CLI")
    if not tool:
        pytest.skip("PULSOR_CLI is not set: no pulsor tool to compare with")
    done = subprocess.run([tool, "analyze", "--no-cache", os.fsencode(path)], capture_output=True, cwd=tmp_path)
    assert done.returncode == 1
    assert os.fsdecode(done.stderr) == f"pulsor: {text}\n"
