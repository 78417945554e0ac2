#!/usr/bin/env bash
# Checks that includes follow the links of the libraries, then builds and runs every test,
# warnings as errors: every target in Release (-O3) with GCC and with clang, each running
# the whole suite; the README's commands in order in a scratch copy; a build without FFmpeg;
# the whole suite under AddressSanitizer + UndefinedBehaviorSanitizer; the threaded tests
# under ThreadSanitizer; and a bounded run of every fuzzer. Any failure fails the script.
#
# PULSOR_BUILD_ROOT: where the builds go (default build/). PULSOR_JOBS: parallel jobs
# (default one per core, at most 8).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-debian.sh --browser  # Chromium, for the test of the HTML plot

jobs=${PULSOR_JOBS:-$(nproc)}
[ "$jobs" -gt 8 ] && jobs=8
root=${PULSOR_BUILD_ROOT:-build}
started=$SECONDS

step() { printf '\n=== %s (%d s) ===\n' "$*" $((SECONDS - started)); }

# Configures, printing only the build's one-line summary of its options.
configure() {  # build folder, cmake arguments...
  local folder=$1; shift
  cmake -S . -B "$folder" -G Ninja -DPULSOR_WARNINGS_AS_ERRORS=ON "$@" | sed -n 's/^-- \(Pulsor .*\)/\1/p'
}

configure_build_test() {  # name, ctest arguments..., --, cmake arguments...
  local name=$1; shift
  local ctest_args=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do ctest_args+=("$1"); shift; done
  shift
  step "$name"
  configure "$root/$name" -DPULSOR_BUILD_BENCH=OFF "$@"
  # Warnings fail the build (-Werror); a note a compiler prints on its own fails it here.
  cmake --build "$root/$name" -j "$jobs" 2>&1 | tee "$root/$name.build.log"
  if grep -E ':[0-9]+:[0-9]+: note: ' "$root/$name.build.log"; then
    echo "FAIL: the $name build printed the notes above"
    exit 1
  fi
  ctest --test-dir "$root/$name" --output-on-failure -j "$jobs" "${ctest_args[@]}"
}

step "include directions"
scripts/check_includes.py --self-test
scripts/check_includes.py

gcc=(-DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++)
clang=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)

configure_build_test release-gcc -- -DCMAKE_BUILD_TYPE=Release "${gcc[@]}" -DPULSOR_BUILD_BENCH=ON
scripts/vamp-check.sh "$root/release-gcc"
scripts/test-python.sh "$root"
step "the README's commands in order"
scripts/test-readme.sh
configure_build_test release-clang -- -DCMAKE_BUILD_TYPE=Release "${clang[@]}" -DPULSOR_BUILD_BENCH=ON
configure_build_test no-ffmpeg -- -DCMAKE_BUILD_TYPE=RelWithDebInfo "${gcc[@]}" -DPULSOR_WITH_FFMPEG=OFF
configure_build_test asan-ubsan -- -DCMAKE_BUILD_TYPE=Debug "${gcc[@]}" "-DPULSOR_SANITIZE=address;undefined"
configure_build_test tsan -L threads -- -DCMAKE_BUILD_TYPE=RelWithDebInfo "${gcc[@]}" -DPULSOR_SANITIZE=thread

scripts/test-windows.sh "$root/release-gcc"  # the Windows build, cross-built and tested under Wine

if [ -d fuzz ]; then
  step fuzz
  configure "$root/fuzz" "${clang[@]}" \
    -DPULSOR_BUILD_FUZZERS=ON -DPULSOR_BUILD_TESTS=OFF -DPULSOR_BUILD_BENCH=OFF -DPULSOR_BUILD_TOOLS=OFF
  cmake --build "$root/fuzz" -j "$jobs"
  fuzz/run.sh "$root/fuzz"
fi

step "all tests passed"
