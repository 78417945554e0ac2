"""Shared fixtures: generated music files and the pulsor command-line tool to compare with.

PULSOR_CLI names the tool (scripts/test-python.sh sets it); without it the comparisons with
the tool are skipped, saying so.
"""
import json
import os
import shutil
import subprocess
from pathlib import Path

import pytest

import audio


@pytest.fixture(scope="session")
def cli(tmp_path_factory):
    """Runs the pulsor tool with a cache of its own: cli(args...) -> standard output."""
    tool = os.environ.get("PULSOR_CLI")
    if not tool:
        pytest.skip("PULSOR_CLI is not set: no pulsor tool to compare with")
    env = dict(os.environ, XDG_CACHE_HOME=str(tmp_path_factory.mktemp("cli-cache")))

    def run(*args):
        done = subprocess.run([tool, *map(str, args)], capture_output=True, text=True, env=env)
        assert done.returncode == 0, done.stderr
        return done.stdout

    run.tool = tool
    return run


def cli_objects(cli, *args):
    """The objects `pulsor analyze --format jsonl ARGS` prints, one per file."""
    return [json.loads(line) for line in cli("analyze", "--format", "jsonl", "--no-progress", *args).splitlines()]


# (name, tempo, seconds, rate, channels): tempi slow and fast (the fold differs), rates
# that need resampling, mono and stereo.
WAV_CASES = [
    ("slow-stereo", 84.0, 14.0, 44100, 2),
    ("mid-mono", 120.0, 12.0, 44100, 1),
    ("fast-48k", 174.0, 12.0, 48000, 2),
    ("mid-22k-mono", 132.0, 10.0, 22050, 1),
]


@pytest.fixture(scope="session")
def library(tmp_path_factory):
    """Generated music files: name -> path. WAV always; MP3 and FLAC when ffmpeg is there."""
    folder = tmp_path_factory.mktemp("library")
    files = {}
    for i, (name, tempo, seconds, rate, channels) in enumerate(WAV_CASES):
        files[name] = audio.write_wav(folder / f"{name}.wav",
                                      audio.drums(tempo, seconds, rate, channels, seed=i), rate)
    if shutil.which("ffmpeg"):
        for name, codec in (("slow-stereo.mp3", ["-c:a", "libmp3lame", "-b:a", "128k"]),
                            ("fast-48k.flac", [])):
            source = files[name.split(".")[0]]
            target = folder / name
            subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", str(source), *codec, str(target)], check=True)
            files[name] = target
    return files


@pytest.fixture(scope="session")
def good_file(library):
    return library["mid-mono"]
