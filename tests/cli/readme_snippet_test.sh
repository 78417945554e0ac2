#!/usr/bin/env bash
# The README as a new user follows it: install the build tree into a prefix of its own (not
# a system one), then build the README's library example with the README's own command and
# run it on a generated song without LD_LIBRARY_PATH, as the README says it runs. Also checks
# that the man page and the shell completions were installed where man and the shells look.
set -euo pipefail
build=$1 readme=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/opt/pulsor"

cmake --install "$build" --prefix "$prefix" > /dev/null
for installed in bin/pulsor share/man/man1/pulsor.1 share/bash-completion/completions/pulsor \
                 share/zsh/site-functions/_pulsor; do
  test -f "$prefix/$installed" || { echo "not installed: $installed"; exit 1; }
done
MANPATH="$prefix/share/man" man -w pulsor | grep -q "$prefix/share/man/man1/pulsor.1"

# The first C++ block after "## Using the library", and the first sh block after it.
awk '/^## Using the library/ { on = 1 } on && /^```cpp$/ { grab = 1; next } grab && /^```$/ { exit } grab' \
  "$readme" > "$work/app.cpp"
command=$(awk '/^## Using the library/ { on = 1 } on && /^```sh$/ { grab = 1; next } grab && /^```$/ { exit } grab' \
  "$readme")
test -s "$work/app.cpp" || { echo "no C++ example in the README"; exit 1; }
test -n "$command" || { echo "no build command in the README"; exit 1; }

cd "$work"
"$prefix/bin/pulsor" generate-example --seconds 8 song.wav
# The README's command, with the prefix it names replaced by this one.
command=${command//\/opt\/pulsor/$prefix}
env -u LD_LIBRARY_PATH bash -euo pipefail -c "$command"
test -x app || { echo "the README's command built no ./app"; exit 1; }
output=$(env -u LD_LIBRARY_PATH ./app)
echo "$output"
[[ $output =~ ^[1-9][0-9]*\ beats,\ [1-9][0-9]*\ BPM$ ]] || { echo "unexpected output: $output"; exit 1; }
