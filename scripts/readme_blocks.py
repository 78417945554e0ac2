#!/usr/bin/python3
"""The README's shell blocks in order, as one bash script: what a new user types, block after
block, in one shell at the top of the checkout.

Usage: readme_blocks.py README PREFIX > script.sh

A fenced block runs when its language is sh. An HTML comment on the line before a fence says
otherwise:
  <!-- readme-test: skip REASON -->   the block only illustrates (a cluster, a batch
                                      scheduler, the test command itself); it is not run
  <!-- readme-test: file PATH -->     the block is a file the reader saves: it is written to
                                      PATH (relative to the checkout) when the blocks before
                                      it have run, whatever its language
Blocks of other languages (console output, fragments of C++ or Python) are never run. The
prefix /opt/pulsor, which the README installs to, becomes PREFIX in every block.
"""
import re
import shlex
import sys

MARK = re.compile(r"^<!--\s*readme-test:\s*(skip|file)\s+(.+?)\s*-->\s*$")
FENCE = re.compile(r"^```([A-Za-z0-9_+-]*)\s*$")
SAFE_PATH = re.compile(r"^[A-Za-z0-9/._-]+$")


def blocks(lines):
    """(first line number, language, mark, argument, text) for each fenced block."""
    mark, argument, previous = None, None, ""
    i = 0
    while i < len(lines):
        line = lines[i]
        fence = FENCE.match(line)
        if fence and fence.group(1):
            found = MARK.match(previous)
            mark, argument = (found.group(1), found.group(2)) if found else (None, None)
            start = i + 1
            i += 1
            body = []
            while i < len(lines) and not lines[i].startswith("```"):
                body.append(lines[i])
                i += 1
            if i == len(lines):
                sys.exit(f"README line {start}: a block that never ends")
            yield start, fence.group(1), mark, argument, "\n".join(body) + "\n"
        if line.strip():
            previous = line
        i += 1


def main():
    readme, prefix = sys.argv[1], sys.argv[2]
    if not SAFE_PATH.match(prefix):
        sys.exit(f"the prefix {prefix!r} holds characters a shell command would read: "
                 "give one of letters, digits and / . _ -")
    with open(readme, encoding="utf-8") as f:
        lines = f.read().splitlines()
    out = ["# The README's shell blocks in order (scripts/readme_blocks.py)."]
    ran = 0
    for start, language, mark, argument, text in blocks(lines):
        text = text.replace("/opt/pulsor", prefix)
        if mark == "skip":
            out.append(f"echo {shlex.quote(f'=== README line {start}: skipped ({argument})')}")
            continue
        if mark == "file":
            if not SAFE_PATH.match(argument) or argument.startswith("/") or ".." in argument.split("/"):
                sys.exit(f"README line {start}: a file block names {argument!r}, not a path inside the checkout")
            out.append(f"echo {shlex.quote(f'=== README line {start}: writes {argument}')}")
            out.append(f"mkdir -p -- \"$(dirname -- {shlex.quote(argument)})\"")
            out.append(f"printf '%s' {shlex.quote(text)} > {shlex.quote(argument)}")
            continue
        if language != "sh":
            continue
        ran += 1
        out.append(f"echo {shlex.quote(f'=== README line {start}')}")
        out.append(text.rstrip("\n"))
    if ran == 0:
        sys.exit("no shell block in the README")
    print("\n".join(out))


if __name__ == "__main__":
    main()
