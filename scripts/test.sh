#!/usr/bin/env bash
# Builds and runs every test: the default build (FFmpeg on), a build without FFmpeg, the
# whole suite under AddressSanitizer + UndefinedBehaviorSanitizer, the threaded tests under
# ThreadSanitizer, and a bounded run of every fuzzer. Any failure fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-debian.sh

jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
root=${PULSOR_BUILD_ROOT:-build}

step() { printf '\n=== %s ===\n' "$*"; }

configure_build_test() {  # name, ctest arguments..., --, cmake arguments...
  local name=$1; shift
  local ctest_args=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do ctest_args+=("$1"); shift; done
  shift
  step "$name"
  cmake -S . -B "$root/$name" -G Ninja -DPULSOR_BUILD_BENCH=OFF "$@" > /dev/null
  cmake --build "$root/$name" -j "$jobs"
  ctest --test-dir "$root/$name" --output-on-failure -j "$jobs" "${ctest_args[@]}"
}

configure_build_test release -- -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPULSOR_BUILD_BENCH=ON
configure_build_test no-ffmpeg -- -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPULSOR_WITH_FFMPEG=OFF
configure_build_test asan-ubsan -- -DCMAKE_BUILD_TYPE=Debug "-DPULSOR_SANITIZE=address;undefined"
configure_build_test tsan -L threads -- -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPULSOR_SANITIZE=thread

if [ -d fuzz ]; then
  step fuzz
  cmake -S . -B "$root/fuzz" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DPULSOR_BUILD_FUZZERS=ON -DPULSOR_BUILD_TESTS=OFF -DPULSOR_BUILD_BENCH=OFF -DPULSOR_BUILD_TOOLS=OFF > /dev/null
  cmake --build "$root/fuzz" -j "$jobs"
  fuzz/run.sh "$root/fuzz"
fi

step "all tests passed"
