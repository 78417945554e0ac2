#!/usr/bin/env bash
# Runs a Windows program under Wine for ctest (scripts/test-windows.sh makes it the build's
# emulator): wine PROGRAM ARGS..., with the program's output and exit status.
#
# Wine 8's loader now and then dies of SIGSEGV as a program exits, after the program has
# printed its last line (under load, about once in 300 runs, in any program, ours or not).
# Such a run counts by what the program said: a GoogleTest run whose summary has passed
# tests and no failed one, a test listing, or a program whose last line is "every check
# passed". Every other crash, and every other exit status, is passed on as it is.
set -uo pipefail
# Windows names reach the Unix file system in the locale's character set: UTF-8, whatever
# locale the caller has (in the C locale, no name beyond ASCII can be made).
export LC_ALL=C.UTF-8
output=$(mktemp)
trap 'rm -f "$output"' EXIT
wine "$@" > "$output" 2>&1
status=$?
cat "$output"
if [ "$status" -eq 139 ]; then
  finished=0
  if grep -q -- '--gtest_list_tests' <<< "$*"; then
    [ -s "$output" ] && finished=1
  elif grep -Eq '^\[  PASSED  \] [0-9]+ test' "$output" && ! grep -q '^\[  FAILED  \]' "$output"; then
    finished=1
  elif [ "$(tr -d '\r' < "$output" | tail -n 1)" = "every check passed" ]; then
    finished=1
  fi
  if [ "$finished" -eq 1 ]; then
    echo "wine-run: Wine's loader crashed after the program had finished; its own result stands" >&2
    exit 0
  fi
fi
exit "$status"
