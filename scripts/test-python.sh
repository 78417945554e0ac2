#!/usr/bin/env bash
# Builds the Python package with Debian's own tools, installs it into a virtual environment
# that sees Debian's packages (numpy, pytest, distributed), and runs its tests, comparing
# with the pulsor tool.
#
#   scripts/test-python.sh [BUILD_ROOT]    (default: build)
#
# The tool is $PULSOR_CLI, else BUILD_ROOT/release-gcc/tools/pulsor when that exists, else it is
# built in BUILD_ROOT/python-cli. The interpreter is $PULSOR_PYTHON, else Debian's python3.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-debian.sh

root=${1:-${PULSOR_BUILD_ROOT:-build}}
python=${PULSOR_PYTHON:-/usr/bin/python3}
jobs=$(nproc)
[ "$jobs" -gt 4 ] && jobs=4

printf '\n=== %s ===\n' python
cli=${PULSOR_CLI:-}
if [ -z "$cli" ] && [ -x "$root/release-gcc/tools/pulsor" ]; then
  cli=$root/release-gcc/tools/pulsor
elif [ -z "$cli" ]; then
  cmake -S . -B "$root/python-cli" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DPULSOR_BUILD_TESTS=OFF -DPULSOR_BUILD_BENCH=OFF > /dev/null
  cmake --build "$root/python-cli" --target pulsor_cli -j "$jobs"
  cli=$root/python-cli/tools/pulsor
fi
cli=$(realpath "$cli")

# The install command the README gives, in a fresh environment each time.
venv=$root/python-venv
rm -rf "$venv"
"$python" -m venv --system-site-packages "$venv"
PULSOR_BUILD_JOBS=$jobs "$venv/bin/python" -m pip install --quiet --no-build-isolation ./python

# From outside the source folder, so that the tests import the installed package.
tests=$(realpath python/tests)
cd "$root"
PULSOR_CLI=$cli python-venv/bin/python -m pytest -q -rs -p no:cacheprovider "$tests"
