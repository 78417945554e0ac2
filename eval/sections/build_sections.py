#!/usr/bin/python3
"""A corpus part of pieces with known section changes, for the section step of either method.

  build_sections.py KIT OUTDIR [--jobs N]

KIT: the development kit's folder (its corpus/synth.py renders the pieces). Writes
OUTDIR/manifest.json, OUTDIR/gt/NAME.beats and OUTDIR/gt/NAME.sections (seconds TAB section
name) and the audio, in the layout of the kit's corpus, so that the kit's run.sh and score.py
score SecHR@0.5, SecHR@3 and SecP@3 on it. Sixteen pieces made from numbers (fixed seeds, other
tempi, styles and section plans than the kit's): a section changes what plays (drums in or
out, a break of pads, a drop), how loud it plays, or both, after 4 to 8 bars. The pieces
alternate between the splits "tune" and "check": tune on the first, confirm on the second.
"""
import argparse
import hashlib
import json
import sys
from concurrent.futures import ProcessPoolExecutor
from pathlib import Path

D = {"kick", "snare", "hat"}
FULL = D | {"bass", "chords"}


def plans(Section):
    S = Section
    return [
        ("sec01_rock_96_quiet_verse", 96, "rock", [S("verse", 6, FULL, gain_db=-12), S("chorus", 6, FULL | {"ohat"}, crash=True),
                                                   S("verse2", 6, FULL, gain_db=-12)], 401),
        ("sec02_house_124_break", 124, "house", [S("main", 8, {"kick", "clap", "hat", "ohat", "bass", "chords"}),
                                                 S("break", 4, {"pad", "chords"}, gain_db=-8),
                                                 S("main2", 8, {"kick", "clap", "hat", "ohat", "bass", "chords"}, crash=True)], 402),
        ("sec03_pop_110_drums_in", 110, "pop", [S("intro", 4, {"chords", "bass"}), S("main", 8, FULL, crash=True)], 403),
        ("sec04_techno_132_drop", 132, "techno", [S("build", 6, {"hat", "ohat"}, gain_db=-10),
                                                  S("drop", 8, {"kick", "ohat", "hat", "clap", "bass"}, crash=True)], 404),
        ("sec05_funk_100_bridge", 100, "funk", [S("groove", 6, FULL), S("bridge", 4, {"bass", "chords", "hat"}, gain_db=-6),
                                                S("groove2", 6, FULL, crash=True)], 405),
        ("sec06_punk_180_loud", 180, "punk", [S("verse", 8, {"kick", "snare", "hat", "bass"}, gain_db=-10),
                                              S("chorus", 8, FULL | {"ohat"}, crash=True)], 406),
        ("sec07_ballad_72_full", 72, "ballad", [S("intro", 4, {"chords"}, gain_db=-12), S("verse", 6, FULL)], 407),
        ("sec08_hiphop_90_hook", 90, "hiphop", [S("verse", 6, {"kick", "snare", "hat", "bass"}),
                                                S("hook", 6, FULL | {"ohat"}, gain_db=3, crash=True),
                                                S("outro", 4, {"chords"}, gain_db=-12)], 408),
        ("sec09_dnb_174_intro", 174, "dnb", [S("intro", 8, {"hat", "chords"}, gain_db=-14),
                                             S("drop", 12, FULL, crash=True)], 409),
        ("sec10_disco_118_strip", 118, "disco", [S("main", 8, {"kick", "snare", "hat", "ohat", "bass", "chords"}),
                                                 S("strip", 4, {"kick", "hat"}, gain_db=-6),
                                                 S("main2", 8, {"kick", "snare", "hat", "ohat", "bass", "chords"}, crash=True)], 410),
        ("sec11_rock34_100_waltz", 100, "rock34", [S("verse", 6, FULL, gain_db=-10), S("chorus", 6, FULL, crash=True)], 411),
        ("sec12_reggae_80_dub", 80, "reggae", [S("main", 6, FULL), S("dub", 4, {"kick", "bass"}, gain_db=-4),
                                               S("main2", 6, FULL, crash=True)], 412),
        ("sec13_metal_150_breakdown", 150, "metal", [S("riff", 8, {"kick", "snare", "ride", "bass", "chords"}),
                                                     S("breakdown", 6, {"chords"}, gain_db=-10),
                                                     S("riff2", 8, {"kick", "snare", "ride", "bass", "chords"}, crash=True)], 413),
        ("sec14_trap_68_drop", 68, "trap", [S("intro", 4, {"hat", "chords"}, gain_db=-10),
                                            S("drop", 6, {"kick", "clap", "hat", "bass", "chords"}, crash=True)], 414),
        ("sec15_shuffle_84_solo", 84, "shuffle", [S("head", 6, FULL), S("solo", 6, {"bass", "hat"}, gain_db=-8),
                                                  S("head2", 6, FULL, crash=True)], 415),
        ("sec16_halftime_140_lift", 140, "halftime", [S("verse", 8, {"kick", "snare", "hat", "bass"}, gain_db=-9),
                                                      S("lift", 8, FULL | {"ohat"}, crash=True)], 416),
    ]


def render_one(args):
    kit, out, index, name, bpm, style, sections, seed = args
    sys.path.insert(0, str(Path(kit) / "corpus"))
    import dev_styles  # noqa: F401  (registers the kit's extra styles)
    from audio_io import write_wav16
    from synth import render
    spec = dict(name=name, bpm=bpm, style=style, sections=sections, seed=seed, meter=3 if "34" in style else 4,
                features=["sections"])
    x, gt = render(spec)
    path = out / "sections" / f"{name}.wav"
    write_wav16(path, x, seed=seed)
    return index, spec, gt, path


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("kit")
    parser.add_argument("out")
    parser.add_argument("--jobs", type=int, default=4)
    args = parser.parse_args()
    kit = Path(args.kit).resolve()
    out = Path(args.out).resolve()
    (out / "sections").mkdir(parents=True, exist_ok=True)
    (out / "gt").mkdir(exist_ok=True)
    sys.path.insert(0, str(kit / "corpus"))
    import dev_styles  # noqa: F401
    from synth import Section
    work = [(str(kit), out, i, name, bpm, style, sections, seed)
            for i, (name, bpm, style, sections, seed) in enumerate(plans(Section))]
    files = []
    with ProcessPoolExecutor(args.jobs) as pool:
        for index, spec, gt, path in sorted(pool.map(render_one, work), key=lambda r: r[0]):
            name = spec["name"]
            beats = out / "gt" / f"{name}.beats"
            beats.write_text("".join(f"{t:.6f}\t{p}\n" for t, p in zip(gt["beats"], gt["positions"])))
            sections = out / "gt" / f"{name}.sections"
            sections.write_text("".join(f"{t:.6f}\t{n}\n" for t, n in gt["sections"]))
            data = path.read_bytes()
            files.append(dict(
                id=f"sections/{name}", path=str(path.relative_to(out)), part="synth", kind="audio",
                split="tune" if index % 2 == 0 else "check", features=["sections"],
                duration=round(gt["duration"], 4),
                gt=dict(beats=str(beats.relative_to(out)), sections=str(sections.relative_to(out)),
                        tempo=round(gt["tempo"], 4), meter=gt["meter"], downbeats=True, quality="exact"),
                expect=dict(decodes=True, tempo_bpm=round(gt["tempo"], 4), meter=gt["meter"],
                            first_beat=round(gt["beats"][0], 4), features=["sections"], drift=None, swing=0.0),
                md5=hashlib.md5(data).hexdigest(), bytes=len(data)))
    (out / "manifest.json").write_text(json.dumps({"version": 1, "generator": "eval/sections/build_sections.py",
                                                   "files": files}, indent=1))
    print(f"wrote {out / 'manifest.json'}: {len(files)} files", file=sys.stderr)


if __name__ == "__main__":
    main()
