"""The package answers what the command-line tool answers, field for field, and its arrays
say the same as its JSON object."""
import numpy as np
import pytest

import audio
import pulsor
from conftest import WAV_CASES, cli_objects

# (name, keyword arguments of analyze, the tool's options for the same). The method is named
# on both sides, so that neither side's default can make them differ.
OPTION_CASES = [
    ("classic", {"method": "classic"}, ["--method", "classic"]),
    ("classic-fold", {"method": "classic", "fold": True}, ["--method", "classic", "--fold"]),
    ("classic-range", {"method": "classic", "range": (2.5, 9.0)}, ["--method", "classic", "--range", "2.5:9"]),
    ("classic-range-open-end", {"method": "classic", "range": (3.0, None)},
     ["--method", "classic", "--range", "3:"]),
    ("precise", {"method": "precise"}, ["--method", "precise"]),
    ("precise-range", {"method": "precise", "range": (2.5, 9.0)}, ["--method", "precise", "--range", "2.5:9"]),
    ("precise-range-open-end", {"method": "precise", "range": (3.0, None)},
     ["--method", "precise", "--range", "3:"]),
]


@pytest.mark.parametrize("name,kwargs,flags", OPTION_CASES, ids=[c[0] for c in OPTION_CASES])
def test_to_dict_equals_the_tools_json(cli, library, name, kwargs, flags):
    paths = [str(p) for p in library.values()]
    expected = cli_objects(cli, "--no-cache", *flags, *paths)
    assert len(expected) == len(paths)
    for path, obj in zip(paths, expected):
        got = pulsor.analyze(path, **kwargs).to_dict()
        assert got == obj, path


@pytest.mark.parametrize("method,fold", [("classic", False), ("classic", True), ("precise", False)])
def test_arrays_agree_with_the_json_object(library, method, fold):
    for path in library.values():
        a = pulsor.analyze(path, method=method, fold=fold)
        d = a.to_dict()
        beats = d["beats"]
        assert len(a.beats) == len(beats) > 0, path
        assert a.beats.dtype == np.float64 and a.downbeats.dtype == np.float64
        assert np.all(np.diff(a.beats) > 0)
        # startMs is the time in milliseconds, fraction discarded (as the records compute it,
        # in float for the classic method: within a rounding of the double time's).
        lag = a.beats * 1000 - np.array([b["startMs"] for b in beats])
        assert np.all(lag >= -1e-6) and np.all(lag < 1 + 1e-6), lag
        np.testing.assert_array_equal(a.beat_bars, [b["bar"] for b in beats])
        np.testing.assert_array_equal(a.beat_sections, [b["section"] for b in beats])
        np.testing.assert_array_equal(a.flags, [b["flags"] for b in beats])
        # A bar starts at position 1, but for the first, which may start part-way through
        # (a pickup); downbeats are exactly the beats at position 1.
        bar_start = np.array([b["barStart"] for b in beats[:-1]] + [a.positions[-1] == 1])
        assert bar_start[0]
        np.testing.assert_array_equal(a.positions[1:] == 1, bar_start[1:])
        np.testing.assert_array_equal(a.downbeats, a.beats[a.positions == 1])
        assert set(np.unique(a.kinds)) <= {"detected", "inserted"}
        assert a.duration_ms == d["durationMs"]
        assert a.fold == d["fold"]
        if not fold:
            assert a.fold == 1 and a.tempo == a.tempo_before_fold
        assert np.float32(a.tempo) == np.float32(d["tempoBpm"])
        assert np.float32(a.tempo_before_fold) == np.float32(d["tempoBeforeFoldBpm"])
        assert a.tempo_rounded == d["tempo"]
        assert len(a.bars) == len(d["bars"]) and len(a.sections) == len(d["sections"])
        for bar in a.bars:
            assert a.beats[bar.first_beat] == bar.start
            assert np.all(a.beat_bars[bar.first_beat:bar.first_beat + bar.beat_count] == a.bars.index(bar))
        assert sum(bar.beat_count for bar in a.bars) == len(a.beats)
        assert sum(s.bar_count for s in a.sections) == len(a.bars)
        assert a.source == "decoded" and a.path == str(path)


def test_the_precise_method_is_the_default_of_every_call(library, good_file):
    want = pulsor.analyze(good_file, method="precise").to_dict()
    assert want["method"] == "precise"
    assert pulsor.analyze(good_file).to_dict() == want
    samples, rate = audio.read_wav(good_file)
    assert pulsor.analyze_samples(samples, rate).method == "precise"
    assert [a.to_dict() for a in pulsor.analyze_many([good_file])] == [want]
    classic = pulsor.analyze(good_file, method="classic")
    assert classic.method == "classic" and pulsor.analyze(good_file, method="default").to_dict() == classic.to_dict()


def test_fold_halves_a_fast_tempo(library):
    played = pulsor.analyze(library["fast-48k"], method="classic")
    folded = pulsor.analyze(library["fast-48k"], method="classic", fold=True)
    assert played.fold == 1 and 165 < played.tempo < 185
    assert folded.fold == 2 and folded.tempo_before_fold == played.tempo
    assert abs(folded.tempo * 2 - played.tempo) < 1e-3 * played.tempo


@pytest.mark.parametrize("method", ["classic", "precise"])
def test_range_holds_only_what_lies_inside(library, method):
    a = pulsor.analyze(library["slow-stereo"], method=method, range=(4.0, 10.0))
    assert len(a.beats) > 0 and a.beats[0] >= 4.0 and a.beats[-1] < 10.0
    if method == "classic":  # the classic grid also ends its last beat inside the range
        assert a.beat_ends[-1] <= 10.0 + 1e-9


# dtype and scale of the same int16 samples, each converting to the same floats, and the
# rates each is compared at. float64 only where nothing is resampled: libswresample resamples
# double input in double precision, so at 48 kHz some block loudness values (and the bar
# volumes made of them) differ in their last bit from those of the int16 file.
ALL_RATES = {rate for _, _, _, rate, _ in WAV_CASES}
SAMPLE_FORMS = [
    ("int16", lambda s: s, ALL_RATES),
    ("int32", lambda s: s.astype(np.int32) << 16, ALL_RATES),
    ("float32", lambda s: s.astype(np.float32) / np.float32(32768), ALL_RATES),
    ("float64", lambda s: s.astype(np.float64) / 32768.0, {44100}),
    ("float32-fortran-order", lambda s: np.asfortranarray(s.astype(np.float32) / np.float32(32768)), ALL_RATES),
]


@pytest.mark.parametrize("form,convert,rates", SAMPLE_FORMS, ids=[f[0] for f in SAMPLE_FORMS])
def test_samples_of_a_wav_file_give_the_files_result(library, form, convert, rates):
    for name, _, _, rate, _ in WAV_CASES:
        if rate not in rates:
            continue
        path = library[name]
        samples, file_rate = audio.read_wav(path)
        assert file_rate == rate
        from_memory = pulsor.analyze_samples(convert(samples), rate)
        assert_same_analysis(from_memory, pulsor.analyze(path), f"{name} as {form}")
        assert from_memory.path is None


# librosa's and madmom's name for the rate, and a float rate that is a whole number, as
# librosa.load returns it.
RATE_FORMS = [("rate", lambda r: {"rate": r}), ("sr", lambda r: {"sr": r}),
              ("float-rate", lambda r: {"rate": float(r)}), ("numpy-float-sr", lambda r: {"sr": np.float64(r)}),
              ("numpy-int-rate", lambda r: {"rate": np.int64(r)})]


@pytest.mark.parametrize("form,keywords", RATE_FORMS, ids=[f[0] for f in RATE_FORMS])
def test_the_rate_in_every_form_gives_the_same_result(library, form, keywords):
    samples, rate = audio.read_wav(library["mid-22k-mono"])
    want = pulsor.analyze_samples(samples, rate).to_dict()
    assert pulsor.analyze_samples(samples, **keywords(rate)).to_dict() == want


def test_samples_of_a_decoded_mp3_give_the_files_result(library):
    if "slow-stereo.mp3" not in library:
        pytest.skip("no ffmpeg command to make an MP3")
    import subprocess
    path = library["slow-stereo.mp3"]
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", str(path), "-f", "f32le", "-"],
                         capture_output=True, check=True).stdout
    samples = np.frombuffer(raw, dtype="<f4").reshape(-1, 2)
    assert_same_analysis(pulsor.analyze_samples(samples, 44100), pulsor.analyze(path), "mp3")


def assert_same_analysis(got, want, name):
    for field in ("beats", "beat_ends", "positions", "kinds", "beat_bars", "beat_sections", "flags",
                  "downbeats", "loudness"):
        np.testing.assert_array_equal(getattr(got, field), getattr(want, field), err_msg=f"{name}: {field}")
    for field in ("bars", "sections", "tempo", "tempo_rounded", "tempo_before_fold", "fold", "duration",
                  "duration_ms", "meter", "method"):
        assert getattr(got, field) == getattr(want, field), f"{name}: {field}"
    g, w = got.to_dict(), want.to_dict()
    g.pop("file"), w.pop("file")
    assert g == w, name


def test_cache_answers_the_same(tmp_path, good_file):
    first = pulsor.analyze(good_file, cache_dir=tmp_path)
    second = pulsor.analyze(good_file, cache_dir=tmp_path)
    assert first.source == "decoded" and second.source == "beat-cache"
    assert second.to_dict() == first.to_dict()
    np.testing.assert_array_equal(second.beats, first.beats)


def test_analysis_pickles(good_file):
    import pickle
    a = pulsor.analyze(good_file)
    b = pickle.loads(pickle.dumps(a))
    assert_same_analysis(b, a, "pickle")
    assert b.path == a.path and b.to_dict() == a.to_dict()


def test_arrays_are_read_only_and_made_once(good_file):
    a = pulsor.analyze(good_file)
    for field in ("beats", "beat_ends", "positions", "kinds", "beat_bars", "beat_sections", "flags",
                  "downbeats", "loudness"):
        array = getattr(a, field)
        assert not array.flags.writeable, field
        assert getattr(a, field) is array, field
    assert a.bars is a.bars and a.sections is a.sections


def test_help_and_stubs_are_there():
    assert "Analyse one music file" in pulsor.analyze.__doc__
    assert "mir_eval" in pulsor.__doc__
    from pathlib import Path
    package = Path(pulsor.__file__).parent
    assert (package / "_native.pyi").is_file() and (package / "py.typed").is_file()
