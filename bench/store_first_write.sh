#!/usr/bin/env bash
# The first write of a process into a cache folder that already holds many kept results,
# for two builds side by side in one run (say the build before the store was fanned out and
# this one): each build's own layout is filled with COUNT kept results (empty files under
# the names the build gives them), then `pulsor analyze` of a short file is timed, five
# runs alternating with the same analysis into an empty folder. Each run writes one new
# result (the music file's time is moved on before each). Prints, per build, the median
# wall time of both, their difference (what the first write pays for the folder's size) and,
# where strace is installed, how often the process read a folder's entries (getdents64
# calls, of at most 32 KiB each).
#
#   bench/store_first_write.sh BUILD_BEFORE BUILD_AFTER [COUNT]   (COUNT: 1000000)
#
# Each BUILD holds tools/pulsor. Needs python3 (to make the files quickly), and about
# COUNT inodes free in the temporary folder.
set -euo pipefail
count=${3:-1000000}
builds=("${1:?usage: bench/store_first_write.sh BUILD_BEFORE BUILD_AFTER [COUNT]}" "${2:?usage}")
for build in "${builds[@]}"; do
  [ -x "$build/tools/pulsor" ] || { echo "no $build/tools/pulsor" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"${builds[1]}/tools/pulsor" generate-example --seconds 2 "$work/song.wav" > /dev/null
# A new modification time before each run (the runs are subshells: the count is in a file).
echo 1700000000 > "$work/stamp"
retouch() {
  local stamp=$(($(cat "$work/stamp") + 1))
  echo "$stamp" > "$work/stamp"
  touch -d "@$stamp" "$work/song.wav"
}
analyse() {  # build, cache folder: one run that keeps one new result; prints its milliseconds
  retouch
  local t0 t1
  t0=$(date +%s%N)
  "$1/tools/pulsor" analyze --method "$method" --format json --cache-dir "$2" "$work/song.wav" > /dev/null
  t1=$(date +%s%N)
  echo $(((t1 - t0) / 1000000))
}
# The classic method's name in the build's tool (it was "default" before the precise method
# became the default).
classic() { "$1/tools/pulsor" analyze --help | grep -q 'classic' && echo classic || echo default; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf '%-40s %10s %12s %10s %14s\n' "build" "layout" "${count} kept" "empty" "difference"
for build in "${builds[@]}"; do
  # Where this build keeps a result: directly in the folder, or in a subfolder.
  method=$(classic "$build")
  probe="$work/probe"
  rm -rf "$probe"
  analyse "$build" "$probe" > /dev/null
  kept=$(find "$probe" -name 'r-*.pulsor' | head -n 1)
  layout=flat
  [ "$(dirname "$kept")" != "$probe" ] && layout=fanned
  full="$work/full-$layout"
  if [ ! -d "$full" ]; then
    python3 - "$full" "$layout" "$count" <<'EOF'
import os, sys
folder, layout, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
os.makedirs(folder)
if layout == "fanned":
    for i in range(256):
        os.makedirs(os.path.join(folder, "%02x" % i))
for i in range(count):
    name = "r-%016x.pulsor" % ((i * 0x9E3779B97F4A7C15) & 0xFFFFFFFFFFFFFFFF)
    place = os.path.join(folder, name[2:4]) if layout == "fanned" else folder
    os.close(os.open(os.path.join(place, name), os.O_CREAT | os.O_WRONLY, 0o644))
EOF
  fi
  full_ms=()
  empty_ms=()
  for run in 1 2 3 4 5; do
    full_ms+=("$(analyse "$build" "$full")")
    rm -rf "$work/empty"
    empty_ms+=("$(analyse "$build" "$work/empty")")
  done
  a=$(printf '%s\n' "${full_ms[@]}" | median)
  b=$(printf '%s\n' "${empty_ms[@]}" | median)
  printf '%-40s %10s %9s ms %7s ms %11s ms\n' "$(basename "$(dirname "$build")")/$(basename "$build")" "$layout" \
    "$a" "$b" "$(awk -v a="$a" -v b="$b" 'BEGIN { print a - b }')"
  if command -v strace > /dev/null; then
    retouch
    strace -f -c -e trace=getdents64 -o "$work/strace" \
      "$build/tools/pulsor" analyze --method "$method" --format json --cache-dir "$full" "$work/song.wav" > /dev/null
    calls=$(awk '$NF == "getdents64" { print $(NF - 1) }' "$work/strace")
    echo "  directory reads (getdents64 calls) of one run into the full folder: ${calls:-0}"
  fi
done
