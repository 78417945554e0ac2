#!/usr/bin/env bash
# Installs a build into a temporary prefix and checks the Vamp plug-in as a host finds it
# there: pulsor.so with its category and description in lib/vamp, linking no FFmpeg library,
# exporting only vampGetPluginDescriptor, listed by vamp-simple-host and finding the beats of a generated
# example. Usage: scripts/vamp-check.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

fail() { echo "vamp-check: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" > /dev/null
folder=$prefix/lib/vamp
for file in pulsor.so pulsor.cat pulsor.n3; do
  [ -f "$folder/$file" ] || fail "$file is not installed in lib/vamp"
done

"$(dirname "$0")/../tests/vamp/check_links.sh" "$folder/pulsor.so" > /dev/null || fail "the installed pulsor.so links FFmpeg"

exports=$(nm -D --defined-only "$folder/pulsor.so" | awk '{print $3}')
[ "$exports" = vampGetPluginDescriptor ] || fail "pulsor.so exports more than vampGetPluginDescriptor: $exports"

export VAMP_PATH=$folder
vamp-simple-host --list-ids | grep -qx 'vamp:pulsor:beatgrid' || fail "vamp-simple-host does not list vamp:pulsor:beatgrid"
vamp-simple-host --list-by-category | grep -q '^Time|Tempo|pulsor:beatgrid:' || fail "the plug-in's category is not found"

"$prefix/bin/pulsor" generate-example --seconds 10 "$prefix/example.wav" > /dev/null
beats=$(vamp-simple-host pulsor:beatgrid:beats "$prefix/example.wav" 2> "$prefix/host.err" | grep -c '^ *[0-9.]*: [0-9]*\.[0-9]' || true)
[ "$beats" -gt 10 ] || fail "the installed plug-in found $beats beats in 10 s at 120 BPM: $(cat "$prefix/host.err")"
echo "vamp-check: pulsor.so installed in lib/vamp, found by vamp-simple-host, $beats beats in the example"
