#!/usr/bin/env bash
# Every command of the README in the order it gives them, as a new user on a fresh clone
# types them: the README's shell blocks (scripts/readme_blocks.py says which, and how the
# README marks the blocks that only illustrate) run one after the other in one shell, in a
# scratch copy of this checkout's files, with /opt/pulsor and the home folder inside the
# scratch folder. Run by scripts/test.sh; alone: scripts/test-readme.sh. Any failing
# command fails the script, naming the README's line.
set -euo pipefail
cd "$(dirname "$0")/.."
scratch=$(mktemp -d "/tmp/pulsor-readme.XXXXXX")
trap 'rm -rf -- "$scratch"' EXIT
mkdir -- "$scratch/pulsor" "$scratch/home"

# The checkout's own files, as a clone has them (no build folders), with what is changed
# and not yet committed (a file deleted and not yet committed is left out).
if ! git rev-parse --is-inside-work-tree > /dev/null 2>&1; then
  echo "test-readme.sh: not a git checkout; it copies the files git lists" >&2
  exit 1
fi
git ls-files -z | while IFS= read -r -d '' file; do
  if [ -e "$file" ] || [ -L "$file" ]; then printf '%s\0' "$file"; fi
done | tar --null --no-recursion -T - -cf - | tar -xf - -C "$scratch/pulsor"
/usr/bin/python3 scripts/readme_blocks.py README.md "$scratch/opt/pulsor" > "$scratch/readme.sh"

started=$SECONDS
cd "$scratch/pulsor"
# A fresh login's environment for what the README sets itself.
env -u PKG_CONFIG_PATH -u CMAKE_PREFIX_PATH -u LD_LIBRARY_PATH -u XDG_CACHE_HOME -u VIRTUAL_ENV \
  HOME="$scratch/home" bash -euo pipefail "$scratch/readme.sh"
echo "the README's commands ran in order in $((SECONDS - started)) s"
