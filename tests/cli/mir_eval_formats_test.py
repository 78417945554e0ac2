#!/usr/bin/python3
"""The tool's beat formats as mir_eval reads them, as the README says: `times` through
load_events, `beats` through load_labeled_events (the label is the position in the bar),
`audacity` (.lab) through load_labeled_intervals; each the same beats as the JSON object.

Usage: mir_eval_formats_test.py PULSOR. Exits 77 (skipped) where mir_eval is not installed."""
import json
import subprocess
import sys
import tempfile
from pathlib import Path

try:
    import mir_eval
    import numpy as np
except ImportError as missing:
    print(f"skipped: {missing} (scripts/setup-debian.sh installs python3-mir-eval)")
    sys.exit(77)

pulsor = sys.argv[1]
with tempfile.TemporaryDirectory() as folder:
    work = Path(folder)
    song = work / "song.wav"
    subprocess.run([pulsor, "generate-example", "--seconds", "12", str(song)], check=True)
    for name in ("song.json", "song.times", "song.beats", "song.lab"):
        subprocess.run([pulsor, "analyze", "--no-cache", "--no-progress", "-o", str(work / name), str(song)],
                       check=True)
    beats = json.loads((work / "song.json").read_text())["beats"]
    assert len(beats) > 10, beats
    starts = np.array([b["startMs"] for b in beats]) / 1000.0
    ends = np.array([b["endMs"] for b in beats]) / 1000.0

    times = mir_eval.io.load_events(str(work / "song.times"))
    np.testing.assert_allclose(times, starts, atol=1e-9)
    assert mir_eval.beat.f_measure(times, times) == 1.0

    times, labels = mir_eval.io.load_labeled_events(str(work / "song.beats"))
    np.testing.assert_allclose(times, starts, atol=1e-9)
    assert labels == [str(b["position"]) for b in beats], labels
    downbeats = times[np.array(labels) == "1"]
    np.testing.assert_allclose(downbeats, starts[[b["position"] == 1 for b in beats]], atol=1e-9)

    intervals, labels = mir_eval.io.load_labeled_intervals(str(work / "song.lab"))
    np.testing.assert_allclose(intervals, np.stack([starts, ends], axis=1), atol=1e-9)
    assert all(label.endswith(f"{b['bar'] + 1}.{b['position']}") for label, b in zip(labels, beats)), labels
print(f"mir_eval reads times, beats and audacity: {len(beats)} beats each")
