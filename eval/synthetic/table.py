#!/usr/bin/python3
"""Figures of a kit run over the synthetic part, per group and split, beside other runs.

  table.py CORPUS NAME=RUNDIR [NAME=RUNDIR ...]

RUNDIR is what the kit's run.sh wrote for the corpus that build_synthetic.py made (it reads
RUNDIR/scores.json and the outputs under RUNDIR/out). Per group and split: mean beat F, Acc1,
and where the truth is exact (loops, stretched clips) the largest tempo error in BPM and in
per cent; for the no-beat signals, how many gave a tempo (none should); for the re-encodings,
the mean and the lowest F against the same system's beats on the source (SelfF).
"""
import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))


def tempo_of(run, fid):
    results = json.loads((run / "results.json").read_text())
    r = results["files"].get(fid)
    if r is None:
        return None
    p = run / r["out"]
    if not p.exists():
        return None
    for line in p.read_text(errors="replace").splitlines():
        parts = line.split()
        if len(parts) == 2 and parts[0] == "tempo":
            try:
                return float(parts[1])
            except ValueError:
                return None
    return None


def main():
    if len(sys.argv) < 3 or any("=" not in a for a in sys.argv[2:]):
        sys.exit(__doc__.strip())
    corpus = Path(sys.argv[1])
    entries = {e["id"]: e for e in json.loads((corpus / "manifest.json").read_text())["files"]}
    systems = []
    for arg in sys.argv[2:]:
        name, run = arg.split("=", 1)
        rows = {r["id"]: r for r in json.loads((Path(run) / "scores.json").read_text())}
        systems.append((name, Path(run), rows))
    groups = []
    for e in entries.values():
        key = (e.get("group", e["part"]), e.get("split"))
        if key not in groups:
            groups.append(key)
    print("| group | split | files | " + " | ".join(f"{n}" for n, _, _ in systems) + " |")
    print("|---|---|---|" + "---|" * len(systems))
    for group, split in groups:
        ids = [i for i, e in entries.items() if e.get("group", e["part"]) == group and e.get("split") == split]
        cells = []
        for _, run, rows in systems:
            have = [rows[i] for i in ids if i in rows]
            if group == "nobeat":
                with_tempo = [i for i in ids if tempo_of(run, i) is not None]
                cells.append(f"{len(with_tempo)} of {len(ids)} with a tempo" +
                             (f" ({', '.join(i.split('/')[-1] for i in with_tempo)})" if with_tempo else ""))
                continue
            f = [r.get("F", 0.0) for r in have]
            acc = [r.get("acc1", 0.0) for r in have]
            text = f"F {sum(f) / len(f):.3f}, Acc1 {sum(acc) / len(acc):.2f}" if have else "–"
            if "exact" in entries[ids[0]]["expect"].get("features", []):
                errs = []
                for i in ids:
                    t = tempo_of(run, i)
                    truth = entries[i]["gt"]["tempo"]
                    errs.append(abs(t - truth) if t is not None else float("inf"))
                worst = max(errs)
                rel = max(err / entries[i]["gt"]["tempo"] for err, i in zip(errs, ids))
                text += f", tempo error at most {worst:.3f} BPM ({100 * rel:.3f} %)"
            if group == "variants":
                self_f = [r.get("SelfF", 0.0) for r in have]
                text += f", SelfF {sum(self_f) / len(self_f):.3f} (lowest {min(self_f):.3f})"
            cells.append(text)
        print(f"| {group} | {split} | {len(ids)} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
