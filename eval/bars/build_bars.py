#!/usr/bin/python3
"""Pieces with known bars, as a corpus part for the development kit.

  build_bars.py OUTDIR [--jobs N] [--match TEXT] [--list]

Writes OUTDIR/manifest.json (part "bars"), OUTDIR/bars/*.wav, OUTDIR/bars/mid/*.mid and
OUTDIR/gt/*.beats (seconds TAB position in bar, 1 = downbeat) in the kit's corpus format, so
that the kit's run.sh SYSTEM OUTDIR and summarize.py score it.

Every piece is a chord chart written here (a random progression in a random key, its chords a
bar, half a bar or two bars long, some arriving half a beat early), played by mma with one
groove of its standard library or one defined below (5/4 in four grooves, a one-drop, chords
on the off-beats, click tracks with an accented first beat), rendered by fluidsynth with one of three General MIDI soundfonts, and cut to
40 s starting on any beat of the second bar (so that some pieces open with a pickup). Meters:
4/4, 3/4, 5/4, 12/8 felt in four, and 6/8 (truth at the dotted quarter, two beats to the
bar, as for the kit's MIDI parts). The truth is the chart's own: mma lays bar 1 at tick 0 and
keeps the groove's bar length, and each piece is checked against its notes (the chords must
change most often on beat 1).

Every groove belongs to one half: "tune" or "check". Tune on the first, confirm on the
second; no groove plays in both.

Needs Debian's mma, fluidsynth, fluid-soundfont-gm, timgm6mb-soundfont,
musescore-general-soundfont and python3-mido, python3-numpy.
"""
import argparse
import hashlib
import json
import random
import subprocess
import sys
import tempfile
import wave
from concurrent.futures import ProcessPoolExecutor
from pathlib import Path

import mido
import numpy as np

SR = 44100
EXCERPT_S = 40.0
SOUNDFONTS = ["/usr/share/sounds/sf2/FluidR3_GM.sf2", "/usr/share/sounds/sf2/TimGM6mb.sf2",
              "/usr/share/sounds/sf3/MuseScore_General.sf3"]

# Grooves this file defines (mma's own syntax; each sets its meter).
CUSTOM = {
    "Five32": """
SeqClear
Time 5
TimeSig 5 4
SeqSize 1
Begin Drum-Kick
  Tone KickDrum1
  Sequence {1 0 110; 4 0 95}
End
Begin Drum-Snare
  Tone SnareDrum1
  Sequence {3 0 80; 5 0 85}
  Rvolume 10
End
Begin Drum-HH
  Tone ClosedHiHat
  Sequence {1 0 70; 1.5 0 50; 2 0 70; 2.5 0 50; 3 0 70; 3.5 0 50; 4 0 70; 4.5 0 50; 5 0 70; 5.5 0 50}
  Rvolume 15
End
Begin Bass
  Voice FingeredBass
  Octave 3
  Sequence {1 4 1 100; 2.5 8 5 80; 4 4 3 90}
End
Begin Chord
  Voice Piano1
  Octave 5
  Voicing Mode=Key
  Sequence {1 4 90; 2.5 8 70; 4 4 80}
  Rvolume 10
End
DefGroove Five32
""",
    "Five23": """
SeqClear
Time 5
TimeSig 5 4
SeqSize 1
Begin Drum-Kick
  Tone KickDrum1
  Sequence {1 0 110; 3 0 95}
End
Begin Drum-Snare
  Tone SnareDrum1
  Sequence {2 0 80; 4 0 85; 5 0 70}
  Rvolume 10
End
Begin Drum-Ride
  Tone RideCymbal1
  Sequence {1 0 80; 2 0 70; 2.66 0 50; 3 0 80; 4 0 70; 4.66 0 50; 5 0 70}
End
Begin Walk
  Voice AcousticBass
  Octave 3
  Sequence {1 4 100; 2 4 80; 3 4 90; 4 4 80; 5 4 80}
End
Begin Chord
  Voice Piano2
  Octave 5
  Voicing Mode=Optimal
  Sequence {1 8 90; 3 8 80; 4.5 8 70}
  Rvolume 10
End
DefGroove Five23
""",
    "FiveRock": """
SeqClear
Time 5
TimeSig 5 4
SeqSize 1
Begin Drum-Kick
  Tone KickDrum2
  Sequence {1 0 115; 2.5 0 90; 4 0 100}
End
Begin Drum-Snare
  Tone SnareDrum2
  Sequence {2 0 90; 3.5 0 80; 5 0 95}
End
Begin Drum-HH
  Tone PedalHiHat
  Sequence {1 0 70; 2 0 70; 3 0 70; 4 0 70; 5 0 70}
End
Begin Bass
  Voice PickedBass
  Octave 3
  Sequence {1 8 1 100; 1.5 8 1 80; 2.5 8 1 90; 4 8 5 90; 4.5 8 5 80}
End
Begin Chord
  Voice OverDriveGuitar
  Octave 4
  Sequence {1 2 90; 4 4 85}
End
DefGroove FiveRock
""",
    "FiveWaltz": """
SeqClear
Time 5
TimeSig 5 4
SeqSize 1
Begin Drum-Kick
  Tone KickDrum1
  Sequence {1 0 100}
End
Begin Drum-HH
  Tone OpenHiHat
  Sequence {2 0 60; 3 0 60; 4 0 70; 5 0 60}
End
Begin Bass
  Voice AcousticBass
  Octave 3
  Sequence {1 2 1 100; 4 4 5 80}
End
Begin Chord
  Voice Strings
  Octave 5
  Sequence {2 4 70; 3 4 70; 4 4 75; 5 4 70}
End
DefGroove FiveWaltz
""",
    "BellClick4": """
SeqClear
Time 4
TimeSig 4 4
SeqSize 1
Begin Drum-Bell
  Tone MetronomeBell
  Sequence {1 0 100}
End
Begin Drum-Click
  Tone MetronomeClick
  Sequence {2 0 90; 3 0 90; 4 0 90}
End
DefGroove BellClick4
""",
    "BlockClick4": """
SeqClear
Time 4
TimeSig 4 4
SeqSize 1
Begin Drum-High
  Tone HighWoodBlock
  Sequence {1 0 100}
End
Begin Drum-Low
  Tone LowWoodBlock
  Sequence {2 0 90; 3 0 90; 4 0 90}
End
DefGroove BlockClick4
""",
    "BellClick3": """
SeqClear
Time 3
TimeSig 3 4
SeqSize 1
Begin Drum-Bell
  Tone MetronomeBell
  Sequence {1 0 100}
End
Begin Drum-Click
  Tone MetronomeClick
  Sequence {2 0 90; 3 0 90}
End
DefGroove BellClick3
""",
    "OneDrop": """
SeqClear
Time 4
TimeSig 4 4
SeqSize 1
Begin Drum-Kick
  Tone KickDrum1
  Sequence {3 0 110}
End
Begin Drum-Snare
  Tone SideKick
  Sequence {3 0 100}
End
Begin Drum-HH
  Tone ClosedHiHat
  Sequence {1 0 60; 1.5 0 70; 2 0 60; 2.5 0 70; 3 0 60; 3.5 0 70; 4 0 60; 4.5 0 70}
End
Begin Bass
  Voice FingeredBass
  Octave 3
  Sequence {1 4 1 90; 2.5 8 3 80; 3 4 5 100}
End
Begin Chord
  Voice Organ2
  Octave 5
  Sequence {1.5 16 90; 2.5 16 90; 3.5 16 90; 4.5 16 90}
End
DefGroove OneDrop
""",
    "OffbeatPop": """
SeqClear
Time 4
TimeSig 4 4
SeqSize 1
Begin Drum-Kick
  Tone KickDrum1
  Sequence {1 0 110; 2.5 0 80; 3 0 100}
End
Begin Drum-Snare
  Tone HandClap
  Sequence {2 0 100; 4 0 100}
End
Begin Drum-HH
  Tone OpenHiHat
  Sequence {1.5 0 90; 2.5 0 90; 3.5 0 90; 4.5 0 90}
End
Begin Bass
  Voice SynthBass1
  Octave 3
  Sequence {1 8 1 100; 2.5 8 1 80; 3 8 5 90; 4.5 8 1 80}
End
Begin Chord
  Voice Piano1
  Octave 5
  Sequence {1.5 8 90; 2.5 8 80; 3.5 8 90; 4.5 8 80}
End
DefGroove OffbeatPop
""",
}

# (groove, mma file or None when defined above, kind, tempo range, split). kind: "simple"
# (one beat per mma beat, bars of mma's Time), "compound6" (mma's six beats are eighths of a
# 6/8 bar: truth every three, two to the bar), "compound2" (mma's two beats are the dotted
# quarters of a 6/8 bar), "compound4" (mma's four beats are the dotted quarters of a 12/8 bar).
GROOVES = [
    # 4/4
    ("50sRock", "simple", (120, 160), "tune"), ("60sRock", "simple", (120, 160), "check"),
    ("8Beat", "simple", (100, 130), "tune"), ("BasicRock", "simple", (100, 140), "check"),
    ("SoftRock", "simple", (80, 110), "tune"), ("FolkRock", "simple", (100, 130), "check"),
    ("BossaNova", "simple", (110, 140), "tune"), ("ChaCha", "simple", (105, 125), "check"),
    ("R&B", "simple", (80, 105), "tune"), ("Strut", "simple", (95, 120), "check"),
    ("Ska", "simple", (140, 180), "tune"), ("Jive", "simple", (140, 170), "check"),
    ("Dixie", "simple", (160, 200), "tune"), ("Charleston", "simple", (170, 210), "check"),
    ("CountrySwing", "simple", (120, 160), "tune"), ("BlueGrass", "simple", (140, 180), "check"),
    ("Rhumba", "simple", (100, 130), "tune"), ("Mambo", "simple", (170, 200), "check"),
    ("Folk", "simple", (90, 120), "tune"), ("HillCountry", "simple", (90, 120), "check"),
    ("EasySwing", "simple", (100, 140), "tune"), ("JazzCombo", "simple", (130, 170), "check"),
    ("Trance", "simple", (126, 140), "tune"), ("Twist", "simple", (140, 170), "check"),
    ("PopBallad", "simple", (70, 90), "tune"), ("RockBallad", "simple", (70, 90), "check"),
    ("Beguine", "simple", (110, 140), "tune"), ("Bolero", "simple", (90, 110), "check"),
    ("BVFunk", "simple", (90, 110), "tune"), ("Zydeco", "simple", (140, 170), "check"),
    ("Polka", "simple", (110, 140), "tune"), ("PianoBallad", "simple", (66, 86), "check"),
    ("OneDrop", "simple", (70, 90), "tune"), ("OffbeatPop", "simple", (100, 125), "check"),
    ("BlockClick4", "simple", (90, 140), "tune"), ("BellClick4", "simple", (90, 140), "check"),
    # 3/4
    ("FrenchWaltz", "simple", (120, 170), "tune"), ("LatinWaltz", "simple", (120, 170), "check"),
    ("RockWaltz", "simple", (100, 140), "tune"), ("BroadwayWaltz", "simple", (110, 150), "check"),
    ("ModernJazzWaltz", "simple", (110, 160), "tune"), ("FastWaltz", "simple", (160, 200), "check"),
    ("Metronome3", "simple", (100, 160), "tune"), ("BellClick3", "simple", (100, 160), "check"),
    # 5/4
    ("Five32", "simple", (100, 160), "tune"), ("Five23", "simple", (100, 160), "check"),
    ("FiveRock", "simple", (100, 140), "tune"), ("FiveWaltz", "simple", (100, 140), "check"),
    # 6/8 and 12/8
    ("68Swing", "compound6", (150, 210), "tune"), ("Blues68", "compound6", (150, 210), "check"),
    ("Arpeggio68", "compound6", (150, 210), "tune"), ("68March", "compound2", (90, 120), "check"),
    ("Ballad68", "compound4", (60, 80), "check"),
]
PIECES_PER_GROOVE = 4

KEYS = ["C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B"]
# Progressions in scale degrees of a major key (m: minor chord, 7: seventh).
PROGRESSIONS = [
    ["I", "V", "vi", "IV"], ["I", "vi", "IV", "V"], ["ii7", "V7", "Imaj7", "Imaj7"], ["I", "IV", "I", "V"],
    ["vi", "IV", "I", "V"], ["I", "IV", "V", "IV"], ["I", "iii", "IV", "V"], ["I", "bVII", "IV", "I"],
    ["I7", "I7", "I7", "I7", "IV7", "IV7", "I7", "I7", "V7", "IV7", "I7", "V7"], ["vi", "ii", "V", "I"],
    ["I", "V", "IV", "V"], ["ii", "V", "I", "vi"],
]
DEGREE = {"I": 0, "ii": 2, "iii": 4, "IV": 5, "V": 7, "vi": 9, "bVII": 10}


def chord_name(key, degree):
    base = degree.rstrip("7").replace("maj", "")
    seventh = "maj7" if degree.endswith("maj7") else ("7" if degree.endswith("7") else "")
    root = KEYS[(KEYS.index(key) + DEGREE[base]) % 12]
    minor = base.islower()
    if minor:
        return root + "m" + ("7" if seventh else "")
    return root + seventh


def plan(index, groove, kind, tempo_range, split):
    """One piece's chart settings, from a generator seeded by the piece's name."""
    name = f"bars_{groove.lower().replace('&', 'n').replace('-', '')}_{index}"
    rnd = random.Random(int(hashlib.md5(name.encode()).hexdigest()[:8], 16))
    tempo = rnd.randint(*tempo_range)
    beats_per_bar = {"compound6": 6, "compound2": 2, "compound4": 4}.get(kind)
    if beats_per_bar is None:
        beats_per_bar = 5 if groove.startswith("Five") else (3 if "Waltz" in groove or groove.endswith("3") else 4)
    rhythm = rnd.choice(["bar", "bar", "half", "two", "push"] if beats_per_bar == 4 else ["bar", "bar", "two"])
    return dict(name=name, groove=groove, kind=kind, tempo=tempo, split=split, key=rnd.choice(KEYS),
                progression=rnd.choice(PROGRESSIONS), rhythm=rhythm, beats_per_bar=beats_per_bar,
                start_beat=rnd.randrange(beats_per_bar), soundfont=SOUNDFONTS[rnd.randrange(len(SOUNDFONTS))],
                seed=rnd.randrange(1, 10000))


def chart_bars(p):
    bar_s = 60.0 / p["tempo"] * p["beats_per_bar"]
    return int((EXCERPT_S + 4.0) / bar_s) + 3


def chord_at(p, beat):
    """The chart's chord at a time in mma beats from the start (bar 1 at 0)."""
    chords = [chord_name(p["key"], d) for d in p["progression"]]
    n = p["beats_per_bar"]
    bar, x = int(beat // n), beat - n * int(beat // n)
    if p["rhythm"] == "half":
        return chords[(2 * bar + (1 if x >= 2 else 0)) % len(chords)]
    if p["rhythm"] == "two":
        return chords[(bar // 2) % len(chords)]
    if p["rhythm"] == "push" and x >= n - 0.5:
        return chords[(bar + 1) % len(chords)]
    return chords[bar % len(chords)]


def chart_text(p):
    """The mma chart: groove, tempo, then one line a bar, long enough for the excerpt."""
    bars = chart_bars(p)
    lines = [f"RndSeed {p['seed']}", f"Tempo {p['tempo']}"]
    if p["groove"] in CUSTOM:
        lines.append(CUSTOM[p["groove"]])
    lines.append(f"Groove {p['groove']}")
    chords = [chord_name(p["key"], d) for d in p["progression"]]
    n = p["beats_per_bar"]
    i = 0
    for bar in range(1, bars + 1):
        if p["rhythm"] == "half":        # two chords a bar, on beats 1 and 3
            text = f"{chords[i % len(chords)]} / {chords[(i + 1) % len(chords)]} /"
            i += 2
        elif p["rhythm"] == "two":       # one chord over two bars
            text = chords[((bar - 1) // 2) % len(chords)]
        elif p["rhythm"] == "push":      # the next bar's chord half a beat early
            text = f"{chords[(bar - 1) % len(chords)]} / / {chords[bar % len(chords)]}@{n}.5"
        else:
            text = chords[(bar - 1) % len(chords)]
        lines.append(f"{bar} {text}")
    return "\n".join(lines) + "\n"


class Clock:
    """Ticks to seconds through a MIDI file's tempo map."""

    def __init__(self, mid):
        self.tpb = mid.ticks_per_beat
        tempos = {0: 500000}
        for track in mid.tracks:
            tick = 0
            for msg in track:
                tick += msg.time
                if msg.type == "set_tempo":
                    tempos[tick] = msg.tempo
        self.points = sorted(tempos.items())
        self.secs = [0.0]
        for (t0, us), (t1, _) in zip(self.points, self.points[1:]):
            self.secs.append(self.secs[-1] + (t1 - t0) * us / 1e6 / self.tpb)

    def seconds(self, tick):
        i = max(j for j, (t, _) in enumerate(self.points) if t <= tick)
        t0, us = self.points[i]
        return self.secs[i] + (tick - t0) * us / 1e6 / self.tpb


def notes_of(mid, clock=None):
    """(seconds, or ticks without a clock; channel; note; velocity) of every note-on."""
    out = []
    for track in mid.tracks:
        tick = 0
        for msg in track:
            tick += msg.time
            if msg.type == "note_on" and msg.velocity > 0:
                out.append((clock.seconds(tick) if clock else tick, msg.channel, msg.note, msg.velocity))
    return out


def truth(p, mid, clock):
    """Every beat of the chart (seconds from the file's start) with its position in the bar."""
    pulses, per_beat = p["beats_per_bar"], 1
    if p["kind"] == "compound6":
        per_beat = 3
    meter = pulses // per_beat
    last = max(s for s, *_ in notes_of(mid, clock))
    beats, positions = [], []
    k = 0
    while True:
        s = clock.seconds(k * per_beat * clock.tpb)
        if s > last:
            break
        beats.append(s)
        positions.append(k % meter + 1)
        k += 1
    return np.array(beats), np.array(positions), meter


def chord_tones(name):
    """Pitch classes of a chord name as chord_name writes them."""
    root = name[:2] if len(name) > 1 and name[1] == "b" else name[:1]
    rest = name[len(root):]
    r = KEYS.index(root)
    third = 3 if rest.startswith("m") and not rest.startswith("maj") else 4
    tones = {r, (r + third) % 12, (r + 7) % 12}
    if rest.endswith("maj7"):
        tones.add((r + 11) % 12)
    elif rest.endswith("7"):
        tones.add((r + 10) % 12)
    return tones


def chord_fit_by_offset(p, mid, notes_ticks):
    """For each shift of the chart against the notes (in mma beats, -pulses+1 .. pulses-1), the
    share of note weight whose pitch class belongs to the chart's chord there: the notes follow
    the chart best at shift 0 when bar 1 starts at tick 0."""
    n = p["beats_per_bar"]
    out = {}
    total = sum(vel for _, ch, _, vel in notes_ticks if ch != 9)
    for shift in range(-n + 1, n):
        fit = 0.0
        for tick, ch, note, vel in notes_ticks:
            beat = tick / mid.ticks_per_beat + shift
            if ch != 9 and beat >= 0 and note % 12 in chord_tones(chord_at(p, beat)):
                fit += vel
        out[shift] = fit / total if total else 0.0
    return out


def read_wav(path):
    with wave.open(str(path), "rb") as w:
        ch, width, rate, frames = w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes()
        raw = w.readframes(frames)
    if width != 2 or rate != SR:
        raise ValueError(f"{path}: expected 16-bit {SR} Hz, got {8 * width}-bit {rate} Hz")
    return np.frombuffer(raw, dtype="<i2").reshape(-1, ch).astype(np.float64) / 32768.0


def write_wav16(path, x, seed):
    rng = np.random.default_rng(seed)  # TPDF dither of one step
    y = np.clip(np.round(x * 32767.0 + rng.uniform(-0.5, 0.5, x.shape) + rng.uniform(-0.5, 0.5, x.shape)),
                -32768, 32767).astype("<i2")
    with wave.open(str(path), "wb") as w:
        w.setnchannels(x.shape[1])
        w.setsampwidth(2)
        w.setframerate(SR)
        w.writeframes(y.tobytes())


def build_one(args):
    p, out = args
    mid_path = out / "bars" / "mid" / f"{p['name']}.mid"
    with tempfile.TemporaryDirectory() as td:
        chart = Path(td) / f"{p['name']}.mma"
        chart.write_text(chart_text(p))
        r = subprocess.run(["mma", "-f", str(mid_path), str(chart)], cwd=td, capture_output=True, text=True)
        if r.returncode != 0 or not mid_path.exists():
            return p, None, f"mma failed: {(r.stdout + r.stderr).strip().splitlines()[-1:]}"
        full = Path(td) / "full.wav"
        subprocess.run(["fluidsynth", "-ni", "-q", "-g", "0.5", "-r", str(SR), "-F", str(full), p["soundfont"],
                        str(mid_path)], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        x = read_wav(full)
    mid = mido.MidiFile(mid_path)
    clock = Clock(mid)
    beats, positions, meter = truth(p, mid, clock)
    ticks = notes_of(mid)
    has_chords = any(ch != 9 for _, ch, _, _ in ticks)
    fit = chord_fit_by_offset(p, mid, ticks) if has_chords else {0: 0.0}
    best = max(fit, key=lambda k: (fit[k], -abs(k)))
    if has_chords and fit[best] > fit[0] + 0.05:
        return p, None, f"the notes fit the chart best {best} beats off ({fit[best]:.2f} against {fit[0]:.2f} in place)"
    # The excerpt starts on beat start_beat of the second bar.
    first = meter + p["start_beat"] % meter
    if first >= len(beats):
        return p, None, "too short"
    start = beats[first]
    n = min(len(x) - int(start * SR), int(EXCERPT_S * SR))
    if n < int(30 * SR):
        return p, None, f"only {n / SR:.1f} s after the start"
    y = x[int(round(start * SR)):int(round(start * SR)) + n].copy()
    fade = int(1.0 * SR)
    y[-fade:] *= np.linspace(1.0, 0.0, fade)[:, None]
    peak = np.max(np.abs(y))
    if peak <= 0:
        return p, None, "silent"
    y *= 10 ** (-1.0 / 20) / peak
    wav = out / "bars" / f"{p['name']}.wav"
    write_wav16(wav, y, seed=p["seed"])
    keep = (beats >= start - 1e-9) & (beats < start + n / SR - 0.5)
    gt = out / "gt" / f"{p['name']}.beats"
    gt.write_text("".join(f"{b - start:.6f}\t{q}\n" for b, q in zip(beats[keep], positions[keep])))
    ibi = np.median(np.diff(beats[keep]))
    entry = dict(id=f"bars/{p['name']}", path=f"bars/{p['name']}.wav", part="bars", kind="audio",
                 duration=round(n / SR, 4), split=p["split"], midi=f"bars/mid/{p['name']}.mid",
                 source=(f"chart in {p['key']}, {p['rhythm']} chords, groove {p['groove']} at {p['tempo']} BPM, "
                         f"{Path(p['soundfont']).name}"),
                 gt=dict(beats=f"gt/{p['name']}.beats", sections=None, tempo=round(60.0 / ibi, 4), meter=meter,
                         downbeats=True, quality="midi", chord_fit=round(fit[0], 3)),
                 expect=dict(decodes=True, tempo_bpm=round(60.0 / ibi, 4), meter=meter,
                             first_beat=round(float(beats[keep][0] - start), 4),
                             features=[f"meter{meter}", p["kind"], f"chords_{p['rhythm']}"]
                             + (["pickup"] if p["start_beat"] % meter else [])
                             + (["no_chords"] if not has_chords else [])))
    return p, entry, None


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("out")
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--match", default="", help="only pieces whose name holds this text (the manifest keeps the others)")
    ap.add_argument("--list", action="store_true", help="print the pieces and their charts' settings only")
    a = ap.parse_args()
    pieces = [plan(i, g, kind, tr, split) for g, kind, tr, split in GROOVES for i in range(1, PIECES_PER_GROOVE + 1)]
    pieces = [p for p in pieces if a.match in p["name"]]
    if a.list:
        for p in pieces:
            print(p["name"], p["split"], p["tempo"], p["key"], p["rhythm"], p["beats_per_bar"], p["start_beat"],
                  Path(p["soundfont"]).name)
        return 0
    out = Path(a.out)
    for sub in ("bars/mid", "gt"):
        (out / sub).mkdir(parents=True, exist_ok=True)
    entries, excluded = [], {}
    with ProcessPoolExecutor(a.jobs) as ex:
        for p, entry, why in ex.map(build_one, [(p, out) for p in pieces]):
            if entry is None:
                excluded[p["name"]] = why
                print(f"left out {p['name']}: {why}", file=sys.stderr)
            else:
                entries.append(entry)
    manifest = out / "manifest.json"
    if a.match and manifest.exists():  # a partial build replaces its own pieces only
        old = json.loads(manifest.read_text())
        done = {p["name"] for p in pieces}
        entries = [e for e in old["files"] if e["id"].split("/", 1)[1] not in done] + entries
        excluded = {**{k: v for k, v in old["excluded"].items() if k not in done}, **excluded}
    entries.sort(key=lambda e: e["id"])
    manifest.write_text(json.dumps(dict(files=entries, excluded=excluded), indent=1) + "\n")
    print(f"{len(entries)} pieces ({sum(e['split'] == 'tune' for e in entries)} tune), {len(excluded)} left out; "
          f"manifest: {out / 'manifest.json'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
