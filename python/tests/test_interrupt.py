"""Ctrl-C and progress: an interrupted analysis ends promptly with KeyboardInterrupt, a
raising progress callback cancels it, and the next analysis is whole."""
import signal
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest

import audio
import pulsor


@pytest.fixture(scope="module")
def long_file(tmp_path_factory):
    # Ten minutes, mono at 8 kHz (9.6 MB): throttled, its analysis sleeps about 13 s.
    path = tmp_path_factory.mktemp("long") / "long.wav"
    return audio.write_wav(path, audio.drums(120.0, 600.0, 8000, 1, seed=7), 8000)


CHILD = textwrap.dedent("""
    import signal, sys, time
    import pulsor
    received = []
    def on_int(number, frame):
        received.append(time.monotonic())
        signal.default_int_handler(number, frame)
    signal.signal(signal.SIGINT, on_int)
    def progress(fraction):
        if fraction > 0 and not started:
            started.append(1)
            print("started", flush=True)
    started = []
    try:
        if sys.argv[3] == "one":
            pulsor.analyze(sys.argv[1], throttle=True, progress=progress)
        else:
            results = pulsor.analyze_many([sys.argv[1]] * 4, jobs=2, throttle=True)
            progress(1.0)
            list(results)
        print("finished", flush=True)
    except KeyboardInterrupt:
        print("interrupted %.1f" % ((time.monotonic() - received[0]) * 1000), flush=True)
    a = pulsor.analyze(sys.argv[2])
    print("next", len(a.beats), flush=True)
""")


@pytest.mark.parametrize("mode", ["one", "many"])
def test_ctrl_c_cancels_a_long_analysis(long_file, good_file, mode):
    expected_beats = len(pulsor.analyze(good_file).beats)
    child = subprocess.Popen([sys.executable, "-c", CHILD, str(long_file), str(good_file), mode],
                             stdout=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline().strip() == "started"
        time.sleep(0.3)
        child.send_signal(signal.SIGINT)
        out, _ = child.communicate(timeout=60)
    finally:
        child.kill()
    lines = out.split("\n")
    # Uninterrupted, the throttled analysis would take about 13 s more.
    assert lines[0].startswith("interrupted"), out
    latency_ms = float(lines[0].split()[1])
    print(f"\nCtrl-C to KeyboardInterrupt ({mode}): {latency_ms:.1f} ms")
    assert latency_ms < 5000, out
    assert lines[1] == f"next {expected_beats}"
    assert child.returncode == 0


def test_raising_progress_cancels_and_the_next_call_works(long_file, good_file):
    fresh = pulsor.analyze(good_file).to_dict()
    seen = []

    def progress(fraction):
        seen.append(fraction)
        if fraction > 0.01:
            raise RuntimeError("enough")

    with pytest.raises(RuntimeError, match="enough"):
        pulsor.analyze(long_file, throttle=True, progress=progress)
    assert seen[-1] < 0.5
    assert pulsor.analyze(good_file).to_dict() == fresh


def test_progress_rises_to_the_end(library):
    seen = []
    pulsor.analyze(library["slow-stereo"], throttle=True, progress=seen.append)
    assert seen and all(0.0 <= f <= 1.0 for f in seen)
    assert seen == sorted(seen) and seen[-1] > 0.9


def test_progress_of_samples(good_file):
    samples, rate = audio.read_wav(good_file)
    seen = []
    pulsor.analyze_samples(np.tile(samples, 4), rate, progress=seen.append)
    assert seen == sorted(seen) and seen[-1] == 1.0


def stop(fraction):
    raise RuntimeError("stop")


def test_cancelled_engine_leaves_the_thread_usable(long_file, good_file):
    fresh = pulsor.analyze(good_file).to_dict()
    for _ in range(3):
        with pytest.raises(RuntimeError, match="stop"):
            pulsor.analyze(long_file, throttle=True, progress=stop)
        assert pulsor.analyze(good_file).to_dict() == fresh


def _analyze_dict(path):
    return pulsor.analyze(path).to_dict()


def test_a_forked_child_analyses_with_the_engines_it_inherited(good_file):
    # The parent's engine for these options, and the thread its watched analyses run on, are
    # copied into a forked child, where that thread does not exist: the child makes its own.
    want = pulsor.analyze(good_file, progress=lambda fraction: None).to_dict()
    import multiprocessing
    with multiprocessing.get_context("fork").Pool(1) as pool:
        assert pool.apply_async(_analyze_dict, (str(good_file),)).get(timeout=120) == want
