#!/usr/bin/env bash
# The tool as installed: into a prefix of its own (not a system one), its man page where man
# looks for it and its shell completions where bash and zsh look. (The README's examples are
# built and run against an installed tree by scripts/test-readme.sh, in the README's order.)
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
prefix="$work/opt/pulsor"

cmake --install "$build" --prefix "$prefix" > /dev/null
for installed in bin/pulsor share/man/man1/pulsor.1 share/bash-completion/completions/pulsor \
                 share/zsh/site-functions/_pulsor; do
  test -f "$prefix/$installed" || { echo "not installed: $installed"; exit 1; }
done
MANPATH="$prefix/share/man" man -w pulsor | grep -q "$prefix/share/man/man1/pulsor.1"
"$prefix/bin/pulsor" --version
