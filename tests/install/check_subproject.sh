#!/usr/bin/env bash
# Pulsor inside another project (add_subdirectory): the including project's build type is
# left as it chose it, none included; built on its own, Pulsor defaults to RelWithDebInfo.
# Configure steps only, with the parts that need more than a compiler left out.
set -euo pipefail
source=$1 cc=$2 cxx=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
lean=(-DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DPULSOR_WITH_FFMPEG=OFF -DPULSOR_BUILD_TOOLS=OFF
      -DPULSOR_BUILD_VAMP=OFF -DPULSOR_BUILD_TESTS=OFF -DPULSOR_BUILD_BENCH=OFF)

mkdir "$work/parent"
cat > "$work/parent/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(Parent LANGUAGES C CXX)
add_subdirectory("$source" pulsor)
get_property(cached CACHE CMAKE_BUILD_TYPE PROPERTY VALUE)
message(STATUS "parent: build type [\${CMAKE_BUILD_TYPE}], cached [\${cached}]")
CMAKE

for chosen in "" Debug; do
  build="$work/build-${chosen:-none}"
  args=("${lean[@]}")
  [ -n "$chosen" ] && args+=(-DCMAKE_BUILD_TYPE="$chosen")
  output=$(cmake -S "$work/parent" -B "$build" "${args[@]}" 2>&1) || { fail "configure: $output"; continue; }
  line=$(sed -n 's/^-- parent: //p' <<< "$output")
  [ "$line" = "build type [$chosen], cached [$chosen]" ] ||
    fail "the parent chose '${chosen:-no build type}' and has: $line"
done

output=$(cmake -S "$source" -B "$work/alone" "${lean[@]}" 2>&1) || fail "configure alone: $output"
grep -q '^-- Pulsor .*: RelWithDebInfo with' <<< "$output" || fail "alone, not RelWithDebInfo: $output"

[ "$failures" -eq 0 ] && echo "the including project's build type is its own; alone, RelWithDebInfo"
exit $((failures > 0))
