#!/usr/bin/python3
"""One table of several scored kit runs: per part, the mean F, CMLt, AMLt, downbeat F, Acc1, Acc2.

  table.py NAME=RUNDIR [NAME=RUNDIR ...]

RUNDIR is a folder that the kit's run.sh wrote (it reads RUNDIR/scores.json); several runs of
one system (e.g. the kit's corpus and the recorded part) can share a NAME: their parts are merged.
A system without downbeats shows "–" for DbF.
"""
import json
import sys
from pathlib import Path

METRICS = [("F", "F"), ("CMLt", "CMLt"), ("AMLt", "AMLt"), ("DbF", "DbF"), ("Acc1", "acc1"), ("Acc2", "acc2")]
ORDER = ["synth", "midi", "variants", "real"]


def main():
    if len(sys.argv) < 2 or any("=" not in a for a in sys.argv[1:]):
        sys.exit(__doc__.strip())
    systems = {}
    for arg in sys.argv[1:]:
        name, run = arg.split("=", 1)
        rows = json.loads((Path(run) / "scores.json").read_text())
        systems.setdefault(name, []).extend(rows)
    parts = [p for p in ORDER if any(r["part"] == p for rows in systems.values() for r in rows)]
    print("| part | metric | " + " | ".join(systems) + " |")
    print("|---|---|" + "---|" * len(systems))
    for part in parts:
        for label, key in METRICS:
            cells = []
            for rows in systems.values():
                pr = [r for r in rows if r["part"] == part and "gt_tempo" in r]
                have = [r for r in pr if key in r]
                cells.append(f"{sum(r.get(key, 0.0) for r in pr) / len(pr):.3f}" if have else "–")
            print(f"| {part} | {label} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
