"""A cache folder shared by several processes: while some keep rewriting a file's cached
result, every answer is whole and right, from the cache or afresh."""
import json
import os
import subprocess
import sys
import textwrap

import pulsor

# Each process analyses the same file over and over; the writers also move its modification
# time back and forth, so that the kept result goes stale and is written again each time
# while the readers read it.
CHILD = textwrap.dedent("""
    import json, os, sys
    import pulsor
    path, cache, role, rounds = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    stamps = (1_600_000_000_000_000_000, 1_600_000_001_000_000_000)
    sources = []
    for i in range(rounds):
        if role == "writer":
            os.utime(path, ns=(stamps[i % 2], stamps[i % 2]))
        a = pulsor.analyze(path, cache_dir=cache)
        sources.append(a.source)
        print(json.dumps(a.to_dict(), sort_keys=True), flush=True)
    print(json.dumps(sorted(set(sources))), flush=True)
""")


def test_concurrent_writers_never_give_a_torn_or_wrong_result(tmp_path, library):
    path = tmp_path / "shared.wav"
    path.write_bytes(library["mid-mono"].read_bytes())
    fresh = json.dumps(pulsor.analyze(path).to_dict(), sort_keys=True)
    cache = tmp_path / "cache"
    roles = ["writer", "writer", "reader", "reader"]
    children = [subprocess.Popen([sys.executable, "-c", CHILD, str(path), str(cache), role, "60"],
                                 stdout=subprocess.PIPE, text=True) for role in roles]
    outputs = [child.communicate(timeout=300)[0].splitlines() for child in children]
    assert [child.returncode for child in children] == [0] * len(roles)
    sources = set()
    for role, lines in zip(roles, outputs):
        assert len(lines) == 61, role
        assert all(line == fresh for line in lines[:-1]), role
        sources |= set(json.loads(lines[-1]))
    # Both ways of answering were exercised.
    assert sources == {"decoded", "beat-cache"}
