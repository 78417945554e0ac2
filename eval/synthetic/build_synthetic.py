#!/usr/bin/python3
"""A synthetic corpus part with exact truth, for the precise method's beats and tempo.

  build_synthetic.py OUTDIR [--jobs N] [--only SUBSTRING]

Writes OUTDIR/manifest.json, OUTDIR/gt/NAME.beats (seconds TAB position in the bar, 1 =
downbeat) and the audio, in the layout of the development kit's corpus, so that the kit's
run.sh and score.py read it as they read their own parts. Every piece is made here from
numbers (fixed seeds): nothing of any package's songs is used. Groups:

- metronome: identical clicks at 30 to 300 BPM, 20 s (and one of 60 s at 30 BPM);
- loop: steady drum loops at exact tempi (120, 124, 126, 128, 174 BPM), quantised to the sample;
- groove: drum grooves with bass and chords at 95 to 130 BPM, straight and swung, a little
  played (timing within 4 ms, velocities);
- offbeat: loud hi-hats and chord stabs on the off-beats over soft kick and snare;
- render: grooves written as General MIDI (mido) and played by fluidsynth with a GM
  soundfont, so that the drums are sampled ones;
- stretch: a loop time-stretched by sox (WSOLA) to a known factor;
- nobeat: silence, a DC offset, steady tones, white and pink noise (no truth: no tempo is right);
- variants: re-encodings (MP3, AAC, Vorbis, WMA through ffmpeg) of some pieces, for the
  agreement between a piece and its re-encodings (the kit's SelfF).

Every piece with truth is in the part "synth" (re-encodings in "variants") and carries
`split`: "tune" or "check", alternating within each group, so that each group has pieces on
both sides. Tune on the tune half; a change counts when the check half improves too.
"""
import argparse
import hashlib
import json
import subprocess
import sys
import tempfile
import wave
from concurrent.futures import ProcessPoolExecutor
from pathlib import Path

import numpy as np
from scipy import signal

SR = 44100
SOUNDFONTS = ["/usr/share/sounds/sf2/FluidR3_GM.sf2", "/usr/share/sounds/sf2/TimGM6mb.sf2"]


# ---------------------------------------------------------------- instruments
def _t(seconds):
    return np.arange(int(round(seconds * SR))) / SR


def _filt(x, kind, freq, order=2):
    return signal.sosfilt(signal.butter(order, freq, btype=kind, fs=SR, output="sos"), x)


def kick(rng):
    t = _t(0.4)
    f = 50.0 + 110.0 * np.exp(-t / 0.03)
    return np.sin(2 * np.pi * np.cumsum(f) / SR) * np.exp(-t / 0.16) + \
        0.3 * _filt(rng.uniform(-1, 1, len(t)), "highpass", 3000) * np.exp(-t / 0.002)


def snare(rng):
    t = _t(0.25)
    tone = np.sin(2 * np.pi * 190 * t) * np.exp(-t / 0.04)
    noise = _filt(rng.uniform(-1, 1, len(t)), "bandpass", [1500, 8000]) * np.exp(-t / 0.07)
    return 0.5 * tone + noise


def hat(rng, open_=False):
    t = _t(0.25 if open_ else 0.06)
    return _filt(rng.uniform(-1, 1, len(t)), "highpass", 7500, order=4) * np.exp(-t / (0.07 if open_ else 0.012))


def click():
    """The same click every time: a 1.6 kHz burst of 15 ms."""
    t = _t(0.015)
    return np.sin(2 * np.pi * 1600 * t) * np.exp(-t / 0.003)


def tone(hz, seconds, decay, saw=False):
    t = _t(seconds)
    if saw:
        x = sum(np.sin(2 * np.pi * hz * k * t) / k for k in range(1, 9))
    else:
        x = np.sin(2 * np.pi * hz * t)
    env = np.minimum(1.0, t / 0.004) * np.exp(-t / decay)
    return x * env


def add(buf, at, x, gain):
    i = int(round(at * SR))
    if i >= len(buf) or i + len(x) <= 0:
        return
    x = x[max(0, -i):]
    i = max(0, i)
    n = min(len(x), len(buf) - i)
    buf[i:i + n] += gain * x[:n]


# ---------------------------------------------------------------- patterns
# A pattern gives, for one bar of `meter` beats, (instrument, position in beats, gain) events;
# positions in sixteenths are k / 4; a swung eighth sits at 2/3 of the beat.
PROGRESSION = [(55.0, (220.0, 261.63, 329.63)), (43.65, (174.61, 220.0, 261.63)),
               (65.41, (261.63, 329.63, 392.0)), (49.0, (196.0, 246.94, 293.66))]


def pattern_events(style, meter, swing):
    late = 2.0 / 3.0 if swing else 0.5
    ev = []
    for b in range(meter):
        if style == "metronome":
            ev.append(("click", b, 0.5))
            continue
        if style == "rock" or style == "swing":
            if b % 2 == 0:
                ev.append(("kick", b, 0.6))
            else:
                ev.append(("snare", b, 0.45))
            ev.append(("hat", b, 0.16))
            ev.append(("hat", b + late, 0.10))
            if b == meter - 1:
                ev.append(("kick", b + late, 0.35))
        elif style == "funk":
            if b == 0 or b == 2:
                ev.append(("kick", b, 0.6))
            if b == 1:
                ev.append(("kick", b + 0.75, 0.4))
            if b % 2 == 1:
                ev.append(("snare", b, 0.45))
            ev.append(("snare", b + 0.25 * (3 if b % 2 == 0 else 1), 0.06))   # ghost notes
            for q in range(4):
                ev.append(("hat", b + q / 4.0, 0.12 if q == 0 else 0.07))
        elif style == "halftime":
            if b == 0:
                ev.append(("kick", b, 0.6))
                ev.append(("kick", b + 0.75, 0.35))
            if b == 2:
                ev.append(("snare", b, 0.5))
            for q in range(4):
                ev.append(("hat", b + q / 4.0, 0.10 if q else 0.14))
        elif style == "dnb":
            if b == 0:
                ev.append(("kick", b, 0.6))
            if b == 1:
                ev.append(("kick", b + 0.5, 0.45))
            if b % 2 == 1:
                ev.append(("snare", b, 0.5))
            for q in range(2):
                ev.append(("hat", b + q / 2.0, 0.10))
        elif style == "house":
            ev.append(("kick", b, 0.6))
            if b % 2 == 1:
                ev.append(("snare", b, 0.3))
            ev.append(("openhat", b + 0.5, 0.18))
        elif style == "offbeat":
            if b % 2 == 0:
                ev.append(("kick", b, 0.3))
            else:
                ev.append(("snare", b, 0.08))
            ev.append(("openhat", b + late, 0.35))
            ev.append(("stab", b + late, 0.12))
    return ev


def synth_piece(style, bpm, meter, seconds, swing, seed, first=0.5, jitter=0.0, stretch_exact=False):
    """Audio (n, 2) and the beat times and positions of a piece in one style."""
    rng = np.random.default_rng(seed)
    n = int(round(seconds * SR))
    left = np.zeros(n)
    right = np.zeros(n)
    beat = 60.0 / bpm
    samples = {"click": click()}
    beats, positions = [], []
    bar = 0
    events = pattern_events(style, meter, swing)
    while True:
        start = first + bar * meter * beat
        if start >= seconds - 0.1:
            break
        for b in range(meter):
            t = start + b * beat
            if t < seconds - 0.1:
                beats.append(t)
                positions.append(b + 1)
        bass, chord = PROGRESSION[bar % 4]
        for name, pos, gain in events:
            t = start + pos * beat
            if jitter > 0.0 and name != "click":
                t += rng.uniform(-jitter, jitter)
            if stretch_exact:
                t = round(t * SR) / SR
            g = gain * (rng.uniform(0.85, 1.0) if jitter > 0.0 else 1.0)
            if name == "click":
                x = samples["click"]
            elif name == "kick":
                x = kick(rng)
            elif name == "snare":
                x = snare(rng)
            elif name == "hat":
                x = hat(rng)
            elif name == "openhat":
                x = hat(rng, True)
            else:  # stab: the bar's chord, an octave up, short
                x = sum(tone(2 * hz, beat / 3, beat / 6) for hz in chord) / 3.0
            pan = 0.5 if name in ("kick", "snare", "click") else (0.35 if name != "stab" else 0.65)
            add(left, t, x, g * 2 * (1 - pan))
            add(right, t, x, g * 2 * pan)
        if style != "metronome":
            # Bass on beats 1 and 3 (1 only in 3), a chord held over the bar.
            for b in range(0, meter, 2):
                add(left, start + b * beat, tone(bass, beat * 1.8, beat * 0.8, saw=True), 0.10)
                add(right, start + b * beat, tone(bass, beat * 1.8, beat * 0.8, saw=True), 0.10)
            if style != "offbeat":
                for hz in chord:
                    x = tone(hz, beat * meter, beat * meter)
                    add(left, start, x, 0.03)
                    add(right, start, x, 0.03)
        bar += 1
    x = np.stack([left, right], axis=1)
    return x, beats, positions


# ---------------------------------------------------------------- General MIDI renders
def midi_piece(path, style, bpm, meter, seconds, swing, seed, first=0.5):
    import mido
    rng = np.random.default_rng(seed)
    tpq = 480
    mid = mido.MidiFile(ticks_per_beat=tpq)
    track = mido.MidiTrack()
    mid.tracks.append(track)
    track.append(mido.MetaMessage("set_tempo", tempo=int(round(60e6 / bpm)), time=0))
    track.append(mido.MetaMessage("time_signature", numerator=meter, denominator=4, time=0))
    track.append(mido.Message("program_change", channel=0, program=4, time=0))    # electric piano
    track.append(mido.Message("program_change", channel=1, program=33, time=0))   # fingered bass
    notes = []  # (tick, channel, note, velocity, length)
    drum = {"kick": 36, "snare": 38, "hat": 42, "openhat": 46, "click": 76}
    beat = 60.0 / bpm
    first_tick = int(round(first / beat * tpq))
    bars = int((seconds - first - 0.1) / (meter * beat)) + 1
    beats, positions = [], []
    roots = [45, 41, 48, 43]
    for bar in range(bars):
        bar_tick = first_tick + bar * meter * tpq
        for b in range(meter):
            t = first + (bar * meter + b) * beat
            if t < seconds - 0.1:
                beats.append(t)
                positions.append(b + 1)
        for name, pos, gain in pattern_events(style, meter, swing):
            if name == "stab":
                for k in (12, 16, 19):
                    notes.append((bar_tick + int(round(pos * tpq)), 0, 60 + (roots[bar % 4] - 45) + k, 70, tpq // 4))
                continue
            vel = int(min(127, max(20, gain * 180 + rng.integers(-8, 8))))
            notes.append((bar_tick + int(round(pos * tpq)), 9, drum[name], vel, tpq // 8))
        root = roots[bar % 4]
        for b in range(0, meter, 2):
            notes.append((bar_tick + b * tpq, 1, root - 12, 90, int(tpq * 1.5)))
        if style != "offbeat":
            for k in (0, 4, 7):
                notes.append((bar_tick, 0, root + 12 + k, 50, meter * tpq - 10))
    msgs = []
    for tick, ch, note, vel, length in notes:
        msgs.append((tick, 1, mido.Message("note_on", channel=ch, note=note, velocity=vel)))
        msgs.append((tick + length, 0, mido.Message("note_off", channel=ch, note=note, velocity=0)))
    msgs.sort(key=lambda m: (m[0], m[1]))
    now = 0
    for tick, _, m in msgs:
        track.append(m.copy(time=tick - now))
        now = tick
    mid.save(str(path))
    return beats, positions


# ---------------------------------------------------------------- files
def write_wav16(path, x, seed):
    x = np.asarray(x, dtype=np.float64)
    if x.ndim == 1:
        x = x[:, None]
    rng = np.random.default_rng(seed)
    d = rng.uniform(-0.5, 0.5, x.shape) + rng.uniform(-0.5, 0.5, x.shape)
    y = np.clip(np.round(x * 32767.0 + d), -32768, 32767).astype("<i2")
    with wave.open(str(path), "wb") as w:
        w.setnchannels(x.shape[1])
        w.setsampwidth(2)
        w.setframerate(SR)
        w.writeframes(y.tobytes())


def read_wav(path):
    with wave.open(str(path), "rb") as w:
        ch = w.getnchannels()
        y = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64) / 32768.0
    return y.reshape(-1, ch)


def normalise(x, peak_db=-3.0):
    m = np.max(np.abs(x))
    return x if m == 0 else x * (10 ** (peak_db / 20.0) / m)


def run(*cmd):
    subprocess.run(list(cmd), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


# ---------------------------------------------------------------- the pieces
def pieces():
    """Every piece: name, group, how it is made, its truth's tempo and its split."""
    out = []

    def piece(name, group, features, **kw):
        out.append(dict(name=name, group=group, features=features, **kw))

    for bpm in (30, 40, 60, 90, 120, 150, 180, 220, 260, 300):
        piece(f"metronome_{bpm}", "metronome", ["metronome"], style="metronome", bpm=bpm, meter=4, seconds=20.0)
    piece("metronome_30_long", "metronome", ["metronome"], style="metronome", bpm=30, meter=4, seconds=60.0)
    for bpm, style in ((120, "house"), (124, "house"), (126, "funk"), (128, "house"), (174, "dnb"),
                       (120, "rock"), (124, "funk"), (126, "house"), (128, "rock"), (174, "halftime")):
        piece(f"loop_{style}_{bpm}", "loop", ["loop", "exact"], style=style, bpm=bpm, meter=4, seconds=30.0,
              exact=True)
    grooves = [(95, "rock", False), (100, "funk", False), (104, "rock", True), (108, "halftime", False),
               (112, "swing", True), (116, "funk", False), (120, "rock", False), (120, "swing", True),
               (122, "funk", False), (125, "rock", False), (125, "swing", True), (130, "halftime", False),
               (98, "swing", True), (118, "rock", True)]
    for bpm, style, swing in grooves:
        piece(f"groove_{style}{'_swung' if swing else ''}_{bpm}", "groove", ["groove"] + (["swing"] if swing else []),
              style=style, bpm=bpm, meter=4, seconds=30.0, swing=swing, jitter=0.004)
    for bpm in (100, 108, 116, 124, 132, 140):
        piece(f"offbeat_{bpm}", "offbeat", ["offbeat"], style="offbeat", bpm=bpm, meter=4, seconds=30.0,
              swing=False, jitter=0.002)
    piece("offbeat_swung_112", "offbeat", ["offbeat", "swing"], style="offbeat", bpm=112, meter=4, seconds=30.0,
          swing=True, jitter=0.002)
    piece("offbeat_swung_96", "offbeat", ["offbeat", "swing"], style="offbeat", bpm=96, meter=4, seconds=30.0,
          swing=True, jitter=0.002)
    renders = [(96, "rock", False), (102, "funk", False), (110, "swing", True), (114, "rock", False),
               (120, "funk", False), (124, "swing", True), (128, "house", False), (136, "rock", False),
               (106, "offbeat", False), (118, "offbeat", False), (92, "swing", True), (140, "funk", False),
               (98, "offbeat", False), (112, "offbeat", False), (132, "offbeat", False), (100, "offbeat", True),
               (104, "offbeat", False), (126, "offbeat", False), (94, "offbeat", False), (138, "offbeat", False)]
    for i, (bpm, style, swing) in enumerate(renders):
        piece(f"render_{style}{'_swung' if swing else ''}_{bpm}", "render",
              ["render"] + (["swing"] if swing else []) + (["offbeat"] if style == "offbeat" else []),
              style=style, bpm=bpm, meter=4, seconds=40.0, swing=swing, soundfont=SOUNDFONTS[(i // 2) % 2])
    for source, factor in (("loop_rock_120", 0.92), ("loop_house_120", 0.96), ("loop_rock_120", 1.04),
                           ("loop_house_120", 1.07), ("loop_rock_120", 0.97), ("loop_house_120", 1.03)):
        piece(f"stretch_{source[5:]}_x{factor:.2f}", "stretch", ["stretch", "exact"], source=source, factor=factor)
    for name in ("silence", "dc", "tone100", "tone440", "white", "pink"):
        piece(f"nobeat_{name}", "nobeat", ["nobeat"], signal=name, seconds=20.0)
    # Split: alternate within each group.
    seen = {}
    for p in out:
        k = seen.get(p["group"], 0)
        p["split"] = "tune" if k % 2 == 0 else "check"
        seen[p["group"]] = k + 1
    return out


VARIANT_SOURCES = ["groove_rock_95", "groove_swing_swung_112", "groove_funk_116", "groove_swing_swung_125",
                   "offbeat_124", "render_swing_swung_110", "render_funk_120", "render_swing_swung_124",
                   "groove_rock_swung_104", "groove_halftime_130"]
CODECS = [("mp3", ["-c:a", "libmp3lame", "-b:a", "128k"]), ("m4a", ["-c:a", "aac", "-b:a", "128k"]),
          ("ogg", ["-c:a", "libvorbis", "-q:a", "3"]), ("wma", ["-c:a", "wmav2", "-b:a", "128k"])]


def seed_of(name):
    return int(hashlib.md5(name.encode()).hexdigest()[:8], 16)


def no_beat_signal(kind, seconds, seed):
    rng = np.random.default_rng(seed)
    n = int(round(seconds * SR))
    t = np.arange(n) / SR
    if kind == "silence":
        x = np.zeros(n)
    elif kind == "dc":
        x = np.full(n, 0.25)
    elif kind == "tone100":
        x = 0.5 * np.sin(2 * np.pi * 100.0 * t)
    elif kind == "tone440":
        x = 0.3 * np.sin(2 * np.pi * 440.0 * t)
    elif kind == "white":
        x = 0.3 * rng.uniform(-1, 1, n)
    else:  # pink: white noise through a 1/f filter (Kellet's three-pole approximation)
        b = [0.049922035, -0.095993537, 0.050612699, -0.004408786]
        a = [1, -2.494956002, 2.017265875, -0.522189400]
        x = signal.lfilter(b, a, rng.normal(0, 1, n))
        x = 0.5 * x / np.max(np.abs(x))
    return np.stack([x, x], axis=1)


def write_gt(out, name, beats, positions):
    path = out / "gt" / f"{name}.beats"
    path.write_text("".join(f"{t:.6f}\t{p}\n" for t, p in zip(beats, positions)))
    return f"gt/{name}.beats"


def make_one(args):
    out, p = args
    name = p["name"]
    wav = out / "synth" / f"{name}.wav"
    seed = seed_of(name)
    if p["group"] == "nobeat":
        x = no_beat_signal(p["signal"], p["seconds"], seed)
        if p["signal"] == "silence":
            _write_exact_silence(wav, x)  # digital silence: no dither
        else:
            write_wav16(wav, x, seed)
        return name, None, None
    if p["group"] == "stretch":
        src = out / "synth" / f"{p['source']}.wav"
        run("sox", str(src), str(wav), "tempo", f"{p['factor']:.6f}")
        beats, positions = [], []
        for line in (out / "gt" / f"{p['source']}.beats").read_text().splitlines():
            t, pos = line.split("\t")
            beats.append(float(t) / p["factor"])
            positions.append(int(pos))
        return name, beats, positions
    if "soundfont" in p:
        with tempfile.TemporaryDirectory() as tmp:
            mid = Path(tmp) / "piece.mid"
            raw = Path(tmp) / "raw.wav"
            beats, positions = midi_piece(mid, p["style"], p["bpm"], p["meter"], p["seconds"], p["swing"], seed)
            run("fluidsynth", "-ni", "-q", "-g", "0.6", "-r", str(SR), "-F", str(raw), p["soundfont"], str(mid))
            x = read_wav(raw)[: int(p["seconds"] * SR)]
        write_wav16(wav, normalise(x), seed)
        return name, beats, positions
    x, beats, positions = synth_piece(p["style"], p["bpm"], p["meter"], p["seconds"], p.get("swing", False), seed,
                                      jitter=p.get("jitter", 0.0), stretch_exact=p.get("exact", False))
    write_wav16(wav, normalise(x), seed)
    return name, beats, positions


def _write_exact_silence(path, x):
    with wave.open(str(path), "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(SR)
        w.writeframes(np.zeros(x.shape, dtype="<i2").tobytes())


def md5(path):
    return hashlib.md5(Path(path).read_bytes()).hexdigest()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("outdir")
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--only", default="", help="build only the pieces whose name contains this")
    a = ap.parse_args()
    out = Path(a.outdir)
    for d in ("synth", "variants", "gt"):
        (out / d).mkdir(parents=True, exist_ok=True)
    todo = [p for p in pieces() if a.only in p["name"]]
    first = [p for p in todo if p["group"] != "stretch"]
    later = [p for p in todo if p["group"] == "stretch"]
    truth = {}
    with ProcessPoolExecutor(max_workers=a.jobs) as pool:
        for name, beats, positions in pool.map(make_one, [(out, p) for p in first]):
            if beats is not None:
                truth[name] = write_gt(out, name, beats, positions)
        for name, beats, positions in pool.map(make_one, [(out, p) for p in later]):
            truth[name] = write_gt(out, name, beats, positions)
    files = []
    by_name = {p["name"]: p for p in todo}
    for p in todo:
        name = p["name"]
        path = f"synth/{name}.wav"
        with wave.open(str(out / path), "rb") as w:
            duration = w.getnframes() / w.getframerate()
        bpm = p.get("bpm")
        if p["group"] == "stretch":
            bpm = by_name.get(p["source"], {}).get("bpm", 120) * p["factor"]
        entry = {"id": f"synth/{name}", "path": path, "part": "synth", "kind": "audio", "duration": duration,
                 "split": p["split"], "group": p["group"],
                 "expect": {"decodes": True, "tempo_bpm": bpm, "features": p["features"]},
                 "md5": md5(out / path)}
        if name in truth:
            entry["gt"] = {"beats": truth[name], "sections": None, "tempo": bpm, "meter": p.get("meter", 4),
                           "downbeats": True, "quality": "exact"}
        else:
            entry["gt"] = None
        files.append(entry)
    for name in VARIANT_SOURCES:
        if name not in by_name:
            continue
        for ext, flags in CODECS:
            path = f"variants/{name}.{ext}"
            run("ffmpeg", "-nostdin", "-y", "-v", "error", "-i", str(out / "synth" / f"{name}.wav"), *flags,
                "-fflags", "+bitexact", str(out / path))
            p = by_name[name]
            files.append({"id": path, "path": path, "part": "variants", "kind": "audio", "split": p["split"],
                          "group": "variants", "duration": None, "source": f"synth/{name}",
                          "gt": {"beats": truth[name], "sections": None, "tempo": p["bpm"], "meter": 4,
                                 "downbeats": True, "quality": "exact"},
                          "expect": {"decodes": True, "tempo_bpm": p["bpm"], "same_result_as": f"synth/{name}",
                                     "features": ["format", ext]},
                          "md5": md5(out / path)})
    (out / "manifest.json").write_text(json.dumps({"version": 1, "generator": "eval/synthetic/build_synthetic.py",
                                                   "gt_format": "seconds TAB position (1 = downbeat)",
                                                   "files": files}, indent=1))
    print(f"wrote {out / 'manifest.json'}: {len(files)} files", file=sys.stderr)


if __name__ == "__main__":
    main()
