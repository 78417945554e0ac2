#!/usr/bin/env bash
# Each front end's include path holds the public headers only: a file that includes one of
# the engine's own headers with a front end's build settings does not compile.
#   check_front_end_includes.sh BUILD_DIR PROBE_TARGET...
set -euo pipefail
build=$1; shift
failures=0
for target in "$@"; do
  if output=$(cmake --build "$build" --target "$target" 2>&1); then
    echo "FAIL: $target compiles an include of the engine's own engine_impl.h"
    failures=$((failures + 1))
  elif ! grep -qE "(src/)?engine/engine_impl\.h'?:? ?(No such file or directory|file not found)" <<< "$output"; then
    echo "FAIL: $target failed for another reason:"
    echo "$output"
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ] && echo "front ends see only the public headers: $*"
exit $((failures > 0))
