#!/usr/bin/env bash
# Runs every fuzzer of a build made with -DPULSOR_BUILD_FUZZERS=ON: first each input kept in
# fuzz/corpus/<target>/ once (the seeds and the regression-* inputs of crashes found
# earlier), then fuzzing from them for a bounded time. New inputs go to a scratch folder,
# never into the repository. A crash, a leak, a sanitizer report, a broken check or an
# input that runs past the timeout fails the run; the input is kept in
# BUILD_DIR/fuzz/artifacts/ to be added to the corpus as a regression-* file once fixed.
#
# Usage: fuzz/run.sh BUILD_DIR [SECONDS_PER_TARGET]   (default 60, or PULSOR_FUZZ_SECONDS)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
seconds=${2:-${PULSOR_FUZZ_SECONDS:-60}}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
artifacts="$build/fuzz/artifacts"
mkdir -p "$artifacts"

# target, largest input
targets=(
  "wave_parser 4096"
  "cache_names 1024"
  "beat_cache 4096"
  "feature_cache 65536"
  "kept_result 16384"
  "analyze_file 16384"
)

for entry in "${targets[@]}"; do
  read -r target max_len <<< "$entry"
  binary="$build/fuzz/fuzz_$target"
  seeds="$here/corpus/$target"
  printf '\n--- fuzz_%s: %s kept inputs, then %s s ---\n' "$target" "$(ls "$seeds" | wc -l)" "$seconds"
  options=(-rss_limit_mb=3072 -max_len="$max_len" -artifact_prefix="$artifacts/$target-")
  # Each kept input once: a fixed crash must stay fixed. Every kept input runs in well under a
  # second; the regression inputs of slow paths took 10 s and more before their fix.
  TMPDIR="$scratch" "$binary" "${options[@]}" -timeout=10 "$seeds"/* > "$scratch/$target.replay.log" 2>&1 || {
    tail -n 60 "$scratch/$target.replay.log"
    echo "fuzz_$target failed on a kept input; the input is in $artifacts" >&2
    exit 1
  }
  # Then fuzzing; the first folder takes the new inputs, the kept ones are only read.
  mkdir -p "$scratch/$target"
  # The temporary files of the targets go to the scratch folder too.
  TMPDIR="$scratch" "$binary" "${options[@]}" -timeout=25 -max_total_time="$seconds" -print_final_stats=1 \
    "$scratch/$target" "$seeds" > "$scratch/$target.log" 2>&1 || {
    tail -n 60 "$scratch/$target.log"
    echo "fuzz_$target failed; the input is in $artifacts" >&2
    exit 1
  }
  grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)|DONE' "$scratch/$target.log" || true
done
printf '\nevery fuzzer ran clean\n'
