#!/usr/bin/env bash
# Times the Vamp plug-in on a 4-minute file in vamp-simple-host, beside the pulsor tool on the
# same file and the two example plug-ins of vamp-examples (fixed-tempo estimator, percussion
# onset detector) in the same host: one run each, wall-clock seconds.
# Usage: bench/vamp_speed.sh BUILD_DIR [SECONDS]
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR [SECONDS]}
seconds=${2:-240}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

file=$work/music.wav
"$build/tools/pulsor" generate-example --seconds "$seconds" "$file" > /dev/null
export VAMP_PATH=$build/vamp/plugins:/usr/lib/$(gcc -print-multiarch)/vamp

run() {  # name, command...
  local name=$1; shift
  local TIMEFORMAT=%R
  local wall
  wall=$( { time "$@" > "$work/out" 2> /dev/null; } 2>&1 )
  printf '%-56s %7s s  %6d lines of output\n' "$name" "$wall" "$(wc -l < "$work/out")"
}

echo "$seconds s of 44.1 kHz stereo 16-bit WAV (pulsor generate-example), one run each:"
run "pulsor analyze --no-cache --no-fold" "$build/tools/pulsor" analyze --no-cache --no-fold --no-progress --format json "$file"
run "vamp-simple-host pulsor:beatgrid:beats" vamp-simple-host pulsor:beatgrid:beats "$file"
run "vamp-simple-host vamp-example-plugins:fixedtempo" vamp-simple-host vamp-example-plugins:fixedtempo "$file"
run "vamp-simple-host vamp-example-plugins:percussiononsets" vamp-simple-host vamp-example-plugins:percussiononsets "$file"
