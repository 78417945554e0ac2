#!/usr/bin/env python3
"""The speed table: each method of one or more builds, and the peers where installed, against
the decode of the same MP3, on one core, whole processes paired in one run.

    bench/speed_table.py BUILD [NAME=BUILD ...] [--runs N] [--long-runs N] [--cpu N]

BUILD: a build folder holding tools/pulsor (the first is called "ours"; more builds, each
NAME=FOLDER, are measured in the same rounds, e.g. before=/path/to/an/older/build).

Makes MP3s of 30 s, 4 minutes and 60 minutes (44.1 kHz stereo, 192 kbit/s: a kick on each
beat at 120 BPM, a chord, pink noise; the 60-minute file is the 4-minute one joined fifteen
times) and times, in rounds, each of
  ffmpeg -i FILE -f f32le -ar 44100 -ac 2 -y /dev/null       (the decode)
  pulsor analyze --method classic|precise --no-cache -j 1 FILE  (each build)
  aubiotrack -i FILE                                           (aubio, when installed)
  ffmpeg ... -ac 1 -f f32le - | QM_HOST                        (QM DSP's bar and beat tracker,
      when PULSOR_QM_BARBEAT names a host that reads mono float samples on standard input)
one after the other, the order turning from round to round. A figure is the median over the
rounds of (cpu seconds of the command) / (cpu seconds of the decode in the same round): user
plus system time of the whole process and what it waited for, every thread counted, as if on
one core. Beside the 4-minute figure: seconds of audio per cpu second. The last column is the
peak resident memory of the 60-minute run (the largest over its rounds).

--cpu N pins the script, and so every command it runs, to processor N (on a shared machine
the two threads of an analysis otherwise lose more to other processes than the one of the
decode). Needs ffmpeg. Prints a Markdown table, then each command's median cpu seconds.
"""
import argparse
import os
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile

LENGTHS = [("30 s", 30), ("4 min", 240), ("60 min", 3600)]


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", *args], check=True)


def make_files(folder):
    """The three MP3s, in folder; returns {seconds: path}."""
    signal = ("0.5*sin(2*PI*55*t)*exp(-12*mod(t,0.5))+0.1*sin(2*PI*220*t)"
              "+0.08*sin(2*PI*277*t)+0.06*sin(2*PI*330*t)")
    four = os.path.join(folder, "four.mp3")
    ffmpeg("-f", "lavfi", "-i", f"aevalsrc='{signal}|{signal}':s=44100:d=240:c=stereo",
           "-f", "lavfi", "-i", "anoisesrc=d=240:c=pink:a=0.05:r=44100",
           "-filter_complex", "[0][1]amix=inputs=2:normalize=0", "-ac", "2", "-c:a", "libmp3lame", "-b:a", "192k",
           four)
    thirty = os.path.join(folder, "thirty.mp3")
    ffmpeg("-i", four, "-t", "30", "-c", "copy", thirty)
    listing = os.path.join(folder, "list.txt")
    with open(listing, "w") as f:
        f.write(f"file '{four}'\n" * 15)
    sixty = os.path.join(folder, "sixty.mp3")
    ffmpeg("-f", "concat", "-safe", "0", "-i", listing, "-c", "copy", sixty)
    return {30: thirty, 240: four, 3600: sixty}


def measure(command):
    """(cpu seconds, peak resident KiB) of one run of command (a list), its output discarded."""
    with open(os.devnull, "wb") as null:
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=null, stderr=null)
        _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        sys.exit(f"speed_table: {shlex.join(command)} failed with status {process.returncode}")
    return usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def method_names(pulsor):
    """The build's names for the two methods (older builds call the classic one default)."""
    text = subprocess.run([pulsor, "analyze", "--help"], capture_output=True, text=True).stdout
    return ("classic" if "classic" in text else "default"), "precise"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("builds", nargs="+", help="BUILD, then NAME=BUILD for each further build")
    parser.add_argument("--runs", type=int, default=5, help="rounds for the 30 s and 4 min files (default 5)")
    parser.add_argument("--long-runs", type=int, default=3, help="rounds for the 60 min file (default 3)")
    parser.add_argument("--cpu", type=int, help="run everything on this processor alone")
    args = parser.parse_args()
    if args.cpu is not None:
        try:
            os.sched_setaffinity(0, {args.cpu})
        except (OSError, ValueError) as error:
            sys.exit(f"speed_table: cannot run on processor {args.cpu}: {error}")
    if not shutil.which("ffmpeg"):
        sys.exit("speed_table: the ffmpeg command is needed")

    builds = []
    for i, item in enumerate(args.builds):
        name, folder = ("ours", item) if i == 0 else item.split("=", 1) if "=" in item else (None, None)
        if name is None:
            sys.exit(f"speed_table: a further build is NAME=FOLDER, not {item}")
        pulsor = os.path.join(folder, "tools", "pulsor")
        if not os.access(pulsor, os.X_OK):
            sys.exit(f"speed_table: no {pulsor}")
        builds.append((name, pulsor))

    with tempfile.TemporaryDirectory() as work:
        print("making the MP3 files ...", file=sys.stderr)
        files = make_files(work)
        decode = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-i", "{file}", "-f", "f32le",
                  "-ar", "44100", "-ac", "2", "-y", "/dev/null"]
        rows = []  # (label, command with {file})
        for name, pulsor in builds:
            classic, precise = method_names(pulsor)
            for label, method in (("classic", classic), ("precise", precise)):
                rows.append((f"{label} method ({name}), MP3",
                             [pulsor, "analyze", "--method", method, "--no-cache", "--no-progress", "-j", "1", "{file}"]))
        if shutil.which("aubiotrack"):
            rows.append(("aubio (`aubiotrack`)", ["aubiotrack", "-i", "{file}"]))
        qm = os.environ.get("PULSOR_QM_BARBEAT")
        if qm and os.access(qm, os.X_OK):
            pipe = (f"ffmpeg -hide_banner -loglevel error -nostdin -i {{file}} -f f32le -ar 44100 -ac 1 - "
                    f"| {shlex.quote(qm)}")
            rows.append(("QM bar-and-beat", ["sh", "-c", pipe]))
        else:
            print("speed_table: PULSOR_QM_BARBEAT names no QM host; its row is left out", file=sys.stderr)

        commands = [("decode", decode)] + rows
        ratios = {label: {} for label, _ in rows}
        cpu = {label: {} for label, _ in commands}
        peak = {}
        for title, seconds in LENGTHS:
            path = files[seconds]
            rounds = args.long_runs if seconds >= 3600 else args.runs
            for r in range(rounds):
                print(f"{title}: round {r + 1} of {rounds}", file=sys.stderr)
                order = commands[r % len(commands):] + commands[:r % len(commands)]
                got = {}
                for label, command in order:
                    shell = label == "QM bar-and-beat"
                    argv = [part.replace("{file}", shlex.quote(path) if shell else path) for part in command]
                    got[label] = measure(argv)
                    cpu[label].setdefault(seconds, []).append(got[label][0])
                    if seconds >= 3600:
                        peak[label] = max(peak.get(label, 0), got[label][1])
                for label, _ in rows:
                    ratios[label].setdefault(seconds, []).append(got[label][0] / got["decode"][0])

    print()
    print("| what | 30 s | 4 min | 60 min | peak RSS, 60 min |")
    print("|---|---|---|---|---|")
    for label, _ in rows:
        cells = []
        for _, seconds in LENGTHS:
            cell = f"{statistics.median(ratios[label][seconds]):.2f}×"
            if seconds == 240:
                cell += f" ({240.0 / statistics.median(cpu[label][seconds]):.0f}× real time)"
            cells.append(cell)
        cells.append(f"{peak[label] / 1024.0:.0f} MiB")
        print(f"| {label} | " + " | ".join(cells) + " |")
    print()
    print("median cpu seconds: " + "; ".join(
        f"{label} " + " / ".join(f"{statistics.median(cpu[label][s]):.3f}" for _, s in LENGTHS) for label, _ in commands))
    print(f"decode peak RSS, 60 min: {peak['decode'] / 1024.0:.0f} MiB")


if __name__ == "__main__":
    main()
