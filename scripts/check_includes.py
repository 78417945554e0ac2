#!/usr/bin/env python3
"""Checks that includes under src/ run with the links of the libraries.

Every folder of src/ builds static libraries with pulsor_subsystem(NAME SOURCES ... LINKS
...) in its CMakeLists.txt. A file of library A may include its own headers, the public
headers (include/pulsor/), system headers, and the headers of the libraries A links,
directly or through them; an include of any other library's header runs against the links
(features <- onsets <- grid <- analyzer <- engine; cache and decoding beside) and fails the
check. The edges are read from the CMake files, so a new link is allowed where it is made.

A header belongs to the library of the folder that lists the .cpp of the same name among its
SOURCES, else to the library named after its folder.

The front ends (tools/, vamp/, python/src/, examples/) see the public headers only: a quoted
include there names pulsor/... or a file in the front end's own folder, never src/ or a path
that climbs out of it.

Usage: scripts/check_includes.py [REPOSITORY]   (default: the one holding this script)
Prints each offending include with its file and line; exits 1 when there is any.
       scripts/check_includes.py --self-test
Checks the checker on small trees of its own: it must pass a tree whose includes follow the
links and fail each tree with an include against them.
"""
import os
import re
import sys
import tempfile

SUBSYSTEM = re.compile(r"pulsor_subsystem\s*\(([^)]*)\)", re.S)
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c")


def quoted_includes(path):
    """(line number, header) of each #include "..." of the file at path."""
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            match = INCLUDE.match(line)
            if match:
                yield number, match.group(1)


def read_libraries(src):
    """name -> {"folder", "sources" (basenames without suffix), "links" (names)}."""
    libraries = {}
    for folder in sorted(os.listdir(src)):
        cmake = os.path.join(src, folder, "CMakeLists.txt")
        if not os.path.isfile(cmake):
            continue
        with open(cmake, encoding="utf-8") as f:
            text = "\n".join(line.split("#", 1)[0] for line in f)
        for match in SUBSYSTEM.finditer(text):
            tokens = match.group(1).split()
            name, sources, links, part = tokens[0], set(), set(), None
            for token in tokens[1:]:
                if token in ("SOURCES", "LINKS"):
                    part = token
                elif part == "SOURCES":
                    sources.add(os.path.splitext(os.path.basename(token))[0])
                elif part == "LINKS" and token.startswith("pulsor_"):
                    links.add(token[len("pulsor_"):])
            libraries[name] = {"folder": folder, "sources": sources, "links": links}
    return libraries


def owner(libraries, folder, stem):
    """The library a file of folder named stem belongs to, or None."""
    for name, library in libraries.items():
        if library["folder"] == folder and stem in library["sources"]:
            return name
    return folder if folder in libraries else None


def reachable(libraries, name):
    seen, todo = {name}, [name]
    while todo:
        for link in libraries.get(todo.pop(), {}).get("links", ()):
            if link not in seen:
                seen.add(link)
                todo.append(link)
    return seen


def check(root):
    """The offending includes of the tree at root, as lines to print; None without libraries."""
    src = os.path.join(root, "src")
    libraries = read_libraries(src)
    if not libraries:
        return None
    folders = {library["folder"] for library in libraries.values()}
    problems = []
    for folder in sorted(folders):
        for directory, _, files in os.walk(os.path.join(src, folder)):
            for file_name in sorted(files):
                if not file_name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(directory, file_name)
                shown = os.path.relpath(path, root)
                library = owner(libraries, folder, os.path.splitext(file_name)[0])
                if library is None:
                    problems.append(f"{shown}: belongs to no library of src/{folder}/CMakeLists.txt")
                    continue
                allowed = reachable(libraries, library)
                for number, header in quoted_includes(path):
                    first, _, rest = header.partition("/")
                    if not rest:
                        if os.path.exists(os.path.join(directory, header)):
                            continue  # a file beside it
                        problems.append(f"{shown}:{number}: \"{header}\" is no header of this repository")
                        continue
                    if first == "pulsor":
                        continue  # the public headers
                    if first not in folders:
                        if os.path.exists(os.path.join(directory, header)):
                            continue
                        problems.append(f"{shown}:{number}: \"{header}\" is in no folder of src/")
                        continue
                    target = owner(libraries, first, os.path.splitext(os.path.basename(rest))[0])
                    if target is None or target not in allowed:
                        links = ", ".join(sorted(allowed - {library})) or "nothing"
                        problems.append(f"{shown}:{number}: includes \"{header}\" of pulsor_{target or first}, "
                                        f"which pulsor_{library} does not link (it links {links})")
    return problems, len(libraries)


FRONT_ENDS = ("tools", "vamp", os.path.join("python", "src"), "examples")


def check_front_ends(root):
    """The includes of the front ends that reach past the public headers, as lines to print."""
    problems = []
    for front_end in FRONT_ENDS:
        top = os.path.join(root, front_end)
        for directory, _, files in os.walk(top):
            for file_name in sorted(files):
                if not file_name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(directory, file_name)
                shown = os.path.relpath(path, root)
                for number, header in quoted_includes(path):
                    if header.startswith("pulsor/") and ".." not in header.split("/"):
                        continue  # the public headers
                    beside = os.path.normpath(os.path.join(directory, header))
                    if ".." not in header.split("/") and os.path.isfile(beside) and \
                            os.path.commonpath([beside, top]) == top:
                        continue  # a file of the front end itself
                    problems.append(f"{shown}:{number}: \"{header}\" is no public header and no file of "
                                    f"{front_end}/: a front end sees include/pulsor/ only")
    return problems


def write_tree(root, files):
    for path, text in files.items():
        os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
        with open(os.path.join(root, path), "w", encoding="utf-8") as f:
            f.write(text)


def self_test():
    base = {
        "src/low/CMakeLists.txt": "pulsor_subsystem(low SOURCES a.cpp)\n",
        "src/low/a.h": "#include <vector>\n",
        "src/low/a.cpp": '#include "low/a.h"\n#include "pulsor/pulsor.h"\n',
        "src/high/CMakeLists.txt": "# uses low\npulsor_subsystem(high SOURCES b.cpp LINKS pulsor_low)\n"
                                   "pulsor_subsystem(high_extra SOURCES c.cpp LINKS pulsor_high)\n",
        "src/high/b.h": '#include "low/a.h"\n',
        "src/high/b.cpp": '#include "high/b.h"\n#include "b.h"\n',
        "src/high/c.cpp": '#include "high/b.h"\n#include "low/a.h"\n',
        "src/side/CMakeLists.txt": "pulsor_subsystem(side SOURCES d.cpp)\n",
        "src/side/d.cpp": '#include "side/d.h"\n',
        "src/side/d.h": "\n",
    }
    cases = [
        ("includes that follow the links", {}, 0),
        ("a header of a library that links it", {"src/low/a.h": '#include "high/b.h"\n'}, 1),
        ("a library beside it", {"src/high/b.cpp": '#include "side/d.h"\n'}, 1),
        ("the second library of a folder from the first", {"src/high/b.h": '#include "high/c.h"\n',
                                                           "src/high/c.h": "\n"}, 1),
        ("a header that is nowhere", {"src/low/a.cpp": '#include "missing.h"\n'}, 1),
        ("a front end on public headers and its own", {"tools/t.h": "\n",
                                                       "tools/t.cpp": '#include "t.h"\n#include "pulsor/pulsor.h"\n'}, 0),
        ("a front end including src/", {"tools/t.cpp": '#include "src/low/a.h"\n'}, 1),
        ("a front end including a library's header", {"vamp/v.cpp": '#include "low/a.h"\n'}, 1),
        ("a front end climbing out of its folder", {"examples/x/m.cpp": '#include "../../src/low/a.h"\n'}, 1),
    ]
    failed = 0
    for name, change, expected in cases:
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, {**base, **change})
            problems, _ = check(root)
            problems += check_front_ends(root)
            if len(problems) != expected:
                failed += 1
                print(f"self-test: {name}: {len(problems)} problem(s), expected {expected}: {problems}")
    if failed:
        return 1
    print(f"self-test: {len(cases)} trees judged as expected")
    return 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    result = check(root)
    if result is None:
        print(f"no pulsor_subsystem() found under {os.path.join(root, 'src')}", file=sys.stderr)
        return 1
    problems, count = result
    front_end_problems = check_front_ends(root)
    problems += front_end_problems
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} include(s) against the direction of the links or past the public headers",
              file=sys.stderr)
        return 1
    print(f"includes follow the links of {count} libraries; the front ends ({', '.join(FRONT_ENDS)}) "
          f"include only public headers and their own files")
    return 0


if __name__ == "__main__":
    sys.exit(main())
