#!/usr/bin/python3
"""General MIDI game music from Debian packages, rendered with three soundfonts, for the beats and tempo.

  build_gm.py OUTDIR [--jobs N] [--only SUBSTRING]

Writes OUTDIR/manifest.json, OUTDIR/gt/NAME.beats (seconds TAB position in the bar, 1 =
downbeat) and the audio in the layout of the development kit's corpus (part "midi2", so that
the kit's score tables split it by half and feature), from the General MIDI files of two
packages the kit does not use:

- planetblupi-music-midi: /usr/share/planetblupi/music/*.mid;
- freedoom: the music lumps (D_*, standard MIDI files) of /usr/share/games/doom/freedoom1.wad
  and freedoom2.wad, read from the WAD directory (no game engine is run); a lump in both WADs
  is taken once;
- openttd-openmsx and simutrans-data: the pieces of these two packages that the kit's MIDI
  parts do not render (the kit's own are listed in KIT_OPENMSX and KIT_SIMUTRANS and skipped).

Each file is rendered whole by fluidsynth with one of three soundfonts, chosen from the
piece's name (FluidR3, TimGM6mb, MuseScore General); 60 s from the first note are kept (less
when the music is shorter, at least 30 s), with a 1 s fade-out, peak at -1 dBFS, 16-bit with
dither. Truth: the tempo map's beats (the time signature's unit, the dotted quarter in 6/8,
9/8 and 12/8), bars restarting at every time signature. A piece stays out when its notes are
not on the tempo map's grid (under 60 % of the note-ons within 1/48 beat of a sixteenth or
triplet-eighth grid at the offset that fits best, where chance gives a quarter: Freedoom's
lumps converted from another format at a fixed rate of ticks, whose tempo map says nothing of
the music, give 0.26-0.30), when more than a fifth of the excerpt is 40 dB under its loudest
second, or when its tempo is outside 40-260 BPM.
The manifest lists what was left out and why under "excluded".

Halves: within each package the pieces kept are sorted by tempo and alternate between "tune"
and "check", so that both halves span the same tempi. Tune on the first, confirm on the second.
"""
import argparse
import bisect
import hashlib
import io
import json
import struct
import subprocess
import sys
import tempfile
import wave
from concurrent.futures import ProcessPoolExecutor
from pathlib import Path

import mido
import numpy as np

SR = 44100
SECONDS, MIN_SECONDS = 60.0, 30.0
SOUNDFONTS = [("fluid-soundfont-gm", "/usr/share/sounds/sf2/FluidR3_GM.sf2"),
              ("timgm6mb-soundfont", "/usr/share/sounds/sf2/TimGM6mb.sf2"),
              ("musescore-general-soundfont", "/usr/share/sounds/sf3/MuseScore_General.sf3")]
BLUPI = Path("/usr/share/planetblupi/music")
WADS = [Path("/usr/share/games/doom/freedoom1.wad"), Path("/usr/share/games/doom/freedoom2.wad")]
# The other pieces of two packages whose music the development kit's MIDI parts render: these
# are the files the kit uses (or left out for its bar checks), which are skipped here.
OPENMSX = Path("/usr/share/games/openttd/baseset/openmsx")
KIT_OPENMSX = {
    "busy_schedule", "city_blues_redfarn", "coconut_run2", "harp_harmony", "keep_on_rolling", "linns_basket",
    "mighty_giant_run", "modern_motion", "moo_redfarn", "no_work_song_redfarn", "relax_song", "run_for_your_life",
    "say_what_redfarn", "slow_neasy_redfarn", "the_hobo_redfarn", "ttsong_iii_imuh3", "tttheme2", "ultimate_run",
    "wood_whistles"}
SIMUTRANS = Path("/usr/share/games/simutrans/music")
KIT_SIMUTRANS = {"01", "02", "03", "06", "07", "08", "09", "11", "13", "15", "16", "19", "20", "24", "25", "27", "29",
                 "31", "32", "33", "35", "39", "43", "44", "50", "52", "53"}
DRUM_CHANNEL = 9


# ---------------------------------------------------------------- sources
def wad_midis(path):
    """(lump name, bytes) of every music lump of a WAD that is a standard MIDI file."""
    data = path.read_bytes()
    ident, count, offset = struct.unpack("<4sii", data[:12])
    if ident not in (b"IWAD", b"PWAD"):
        raise ValueError(f"{path}: not a WAD file")
    out = []
    for i in range(count):
        pos, size, name = struct.unpack("<ii8s", data[offset + 16 * i:offset + 16 * i + 16])
        name = name.rstrip(b"\0").decode("ascii", "replace")
        if name.startswith("D_") and data[pos:pos + 4] == b"MThd":
            out.append((name, data[pos:pos + size]))
    return out


def sources():
    """(name, package, description, MIDI bytes), each distinct file once, in a fixed order."""
    found, seen = [], set()
    for f in sorted(BLUPI.glob("*.mid")):
        found.append((f"blupi_{f.stem}", "planetblupi-music-midi", f.name, f.read_bytes()))
    for wad in WADS:
        if not wad.exists():
            continue
        for lump, data in wad_midis(wad):
            found.append((f"{wad.stem}_{lump[2:].lower()}", "freedoom", f"{wad.name}: {lump}", data))
    for f in sorted(OPENMSX.glob("*.mid")):
        if f.stem not in KIT_OPENMSX:
            found.append((f"openmsx_{f.stem}", "openttd-openmsx", f.name, f.read_bytes()))
    for f in sorted(SIMUTRANS.glob("*.mid")):
        if f.name.split("-")[0] not in KIT_SIMUTRANS:
            stem = "_".join(f.stem.lower().replace("-", "_").split("_")[:3])
            found.append((f"simutrans_{stem}", "simutrans-data", f.name, f.read_bytes()))
    out = []
    for entry in found:
        digest = hashlib.md5(entry[3]).hexdigest()
        if digest not in seen:
            seen.add(digest)
            out.append(entry)
    return out


# ---------------------------------------------------------------- truth
class Clock:
    """Ticks to seconds through the tempo map."""

    def __init__(self, mid):
        self.tpb = mid.ticks_per_beat
        tempos = {}
        for track in mid.tracks:
            tick = 0
            for msg in track:
                tick += msg.time
                if msg.type == "set_tempo":
                    tempos[tick] = msg.tempo
        tempos.setdefault(0, 500000)
        self.points = sorted(tempos.items())
        self.ticks = [t for t, _ in self.points]
        self.secs = [0.0]
        for (t0, us), (t1, _) in zip(self.points, self.points[1:]):
            self.secs.append(self.secs[-1] + (t1 - t0) * us / 1e6 / self.tpb)

    def seconds(self, tick):
        i = bisect.bisect_right(self.ticks, tick) - 1
        t0, us = self.points[i]
        return self.secs[i] + (tick - t0) * us / 1e6 / self.tpb


def time_signatures(mid):
    sigs = {}
    for track in mid.tracks:
        tick = 0
        for msg in track:
            tick += msg.time
            if msg.type == "time_signature":
                sigs[tick] = (msg.numerator, msg.denominator)
    sigs.setdefault(0, (4, 4))
    return sorted(sigs.items())


def note_ons(mid):
    """(tick, channel) of every note-on, in tick order."""
    out = []
    for track in mid.tracks:
        tick = 0
        for msg in track:
            tick += msg.time
            if msg.type == "note_on" and msg.velocity > 0:
                out.append((tick, msg.channel))
    return sorted(out)


def truth(mid, clock, start, end):
    """Beats in [start - 0.05, end) from the excerpt's start, their bar positions and the meters."""
    sigs = time_signatures(mid)
    last_tick = max(sum(m.time for m in tr) for tr in mid.tracks)
    beats, positions, meters = [], [], []
    for i, (tick0, (num, den)) in enumerate(sigs):
        tick1 = sigs[i + 1][0] if i + 1 < len(sigs) else last_tick + 1
        if den == 8 and num % 3 == 0 and num > 3:
            step, per_bar = clock.tpb * 3 // 2, num // 3
        else:
            step, per_bar = clock.tpb * 4 // den, num
        k = 0
        while tick0 + k * step < tick1:
            s = clock.seconds(tick0 + k * step)
            if start - 0.05 <= s < end:
                beats.append(max(0.0, s - start))
                positions.append(k % per_bar + 1)
                meters.append(per_bar)
            k += 1
    return beats, positions, meters


def on_grid(mid, clock, start, end):
    """Share of the excerpt's note-ons within 1/48 beat of a sixteenth or triplet-eighth grid,
    at the offset from the beat that fits best (notes written a few ticks late all alike still
    follow the tempo map). Notes placed without regard to the tempo map give about a quarter."""
    tpb = mid.ticks_per_beat
    frac = np.array([(t % tpb) / tpb for t, _ in note_ons(mid) if start <= clock.seconds(t) < end])
    if len(frac) == 0:
        return 0.0
    best = 0.0
    for offset in np.arange(0.0, 0.25, 1.0 / 384):
        f = (frac - offset) % 1.0
        d = np.minimum(np.abs(f * 3 - np.round(f * 3)) / 3, np.abs(f * 4 - np.round(f * 4)) / 4)
        best = max(best, float(np.mean(d <= 1.0 / 48)))
    return best


def features(mid, clock, beats, meters, start, end, tempo):
    feats = []
    if any(m == 3 for m in meters):
        feats.append("meter3")
    if any(m in (5, 7) for m in meters):
        feats.append("meter5")
    b = np.asarray(beats)
    if len(b) >= 5:
        bpm = 60.0 / np.diff(b)
        if bpm.max() / bpm.min() > 1.04:
            feats.append("tempo_change")
    if not any(c == DRUM_CHANNEL and start <= clock.seconds(t) < end for t, c in note_ons(mid)):
        feats.append("no_drums")
    if tempo < 80:
        feats.append("slow")
    if tempo > 160:
        feats.append("fast")
    return feats


# ---------------------------------------------------------------- audio
def read_wav(path):
    with wave.open(str(path), "rb") as w:
        ch, width, frames = w.getnchannels(), w.getsampwidth(), w.getnframes()
        raw = w.readframes(frames)
    if width == 2:
        y = np.frombuffer(raw, dtype="<i2").astype(np.float64) / 32768.0
    elif width == 4:
        y = np.frombuffer(raw, dtype="<i4").astype(np.float64) / 2147483648.0
    else:
        raise ValueError(f"{path}: {8 * width}-bit samples")
    return y.reshape(-1, ch)


def write_wav16(path, x, seed):
    rng = np.random.default_rng(seed)  # TPDF dither of one step
    y = np.clip(np.round(x * 32767.0 + rng.uniform(-0.5, 0.5, x.shape) + rng.uniform(-0.5, 0.5, x.shape)),
                -32768, 32767).astype("<i2")
    with wave.open(str(path), "wb") as w:
        w.setnchannels(x.shape[1])
        w.setsampwidth(2)
        w.setframerate(SR)
        w.writeframes(y.tobytes())


def silent_share(x):
    """Share of whole 1 s frames more than 40 dB under the loudest one."""
    mono = x.mean(axis=1)
    n = len(mono) // SR
    if n == 0:
        return 1.0
    rms = np.sqrt(np.mean(mono[:n * SR].reshape(n, SR) ** 2, axis=1)) + 1e-12
    return float(np.mean(rms < rms.max() * 0.01))


def seed_of(name):
    return int(hashlib.md5(name.encode()).hexdigest()[:8], 16)


def build_one(args):
    name, package, desc, data, out = args
    try:
        mid = mido.MidiFile(file=io.BytesIO(data))
    except (OSError, ValueError, KeyError, EOFError, mido.midifiles.meta.KeySignatureError) as e:
        return name, None, f"mido cannot read it ({e})"
    clock = Clock(mid)
    ons = note_ons(mid)
    if not ons:
        return name, None, "no notes"
    first = clock.seconds(ons[0][0])
    last = max(clock.seconds(t) for t, _ in ons)
    start = max(0.0, np.floor(first * 10) / 10)
    dur = min(SECONDS, last - start + 1.5)
    if dur < MIN_SECONDS:
        return name, None, f"{dur:.0f} s of music"
    sf_pkg, sf = SOUNDFONTS[seed_of(name) % len(SOUNDFONTS)]
    src = out / "gm" / "mid" / f"{name}.mid"
    src.write_bytes(data)
    with tempfile.TemporaryDirectory() as td:
        full = Path(td) / "full.wav"
        subprocess.run(["fluidsynth", "-ni", "-q", "-g", "0.5", "-r", str(SR), "-F", str(full), sf, str(src)],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        x = read_wav(full)
    a = int(round(start * SR))
    x = x[a:a + int(round(dur * SR))].copy()
    if len(x) < MIN_SECONDS * SR:
        return name, None, "rendered too short"
    end = start + len(x) / SR
    grid = on_grid(mid, clock, start, end)
    silent = silent_share(x)
    beats, positions, meters = truth(mid, clock, start, end - 0.5)
    ibis = sorted(np.diff(beats)) if len(beats) > 1 else []
    tempo = 60.0 / ibis[len(ibis) // 2] if ibis else 0.0
    if grid < 0.6:
        return name, None, f"notes not on the tempo map's grid (on_grid {grid:.2f})"
    if silent > 0.2:
        return name, None, f"{silent:.0%} of the excerpt is silent"
    if not 40.0 <= tempo <= 260.0:
        return name, None, f"tempo {tempo:.1f} BPM"
    fade = SR
    x[-fade:] *= np.linspace(1.0, 0.0, fade)[:, None]
    peak = np.max(np.abs(x))
    if peak > 0:
        x *= 10 ** (-1.0 / 20) / peak
    path = out / "gm" / f"{name}.wav"
    write_wav16(path, x, seed_of(name))
    (out / "gt" / f"gm_{name}.beats").write_text("".join(f"{b:.6f}\t{p}\n" for b, p in zip(beats, positions)))
    meter = meters[0] if len(set(meters)) == 1 else None
    entry = dict(id=f"gm/{name}", path=str(path.relative_to(out)), part="midi2", kind="audio",
                 duration=round(len(x) / SR, 4), midi=str(src.relative_to(out)),
                 source=f"{package}: {desc} (from {start:.1f} s), {sf_pkg}",
                 gt=dict(beats=f"gt/gm_{name}.beats", sections=None, tempo=round(tempo, 4), meter=meter,
                         downbeats=True, quality="midi", check=dict(on_grid=round(grid, 3), silent=round(silent, 3))),
                 expect=dict(decodes=True, tempo_bpm=round(tempo, 4), meter=meter,
                             features=features(mid, clock, beats, meters, start, end, tempo)))
    return name, entry, None


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("outdir")
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--only", default="")
    a = ap.parse_args()
    out = Path(a.outdir)
    (out / "gm" / "mid").mkdir(parents=True, exist_ok=True)
    (out / "gt").mkdir(parents=True, exist_ok=True)
    if not BLUPI.exists() and not any(w.exists() for w in WADS):
        sys.exit("build_gm.py: neither planetblupi-music-midi nor freedoom is installed (setup-debian.sh --eval)")
    jobs = [(n, p, d, data, out) for n, p, d, data in sources() if a.only in n]
    kept, excluded = [], []
    with ProcessPoolExecutor(a.jobs) as ex:
        for name, entry, why in ex.map(build_one, jobs):
            if entry is None:
                excluded.append(dict(name=name, reason=why))
            else:
                kept.append(entry)
    # Halves: per package, by tempo, alternating.
    for package in sorted({e["source"].split(":")[0] for e in kept}):
        group = sorted((e for e in kept if e["source"].startswith(package + ":")),
                       key=lambda e: (e["gt"]["tempo"], e["id"]))
        for i, e in enumerate(group):
            e["split"] = "tune" if i % 2 == 0 else "check"
    for e in kept:
        e["md5"] = hashlib.md5((out / e["path"]).read_bytes()).hexdigest()
    kept.sort(key=lambda e: e["id"])
    (out / "manifest.json").write_text(json.dumps(dict(version=1, files=kept, excluded=excluded), indent=1) + "\n")
    print(f"{len(kept)} pieces ({sum(e['split'] == 'tune' for e in kept)} tune), {len(excluded)} left out")
    for e in excluded:
        print(f"  {e['name']}: {e['reason']}")


if __name__ == "__main__":
    main()
