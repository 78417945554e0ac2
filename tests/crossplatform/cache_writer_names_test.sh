#!/bin/sh
# The cache writer in the C locale: a music file and a cache folder named beyond ASCII are
# analysed and their cache files written; a name that is no UTF-8 is refused in one line.
#   cache_writer_names_test.sh PULSOR_CACHE_WRITER PULSOR_TOOL
set -eu
writer=$1
tool=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LC_ALL=C
music="$work/Ünïcödé ♪.wav"
mkdir "$work/cäche"  # the library writes into a folder that exists
"$tool" generate-example --seconds 4 "$music" > /dev/null
"$writer" "$music" "$work/cäche" > "$work/out" 2> "$work/err" || {
  echo "FAIL: the writer answered $? on a name beyond ASCII:"; cat "$work/err"; exit 1; }
for extension in bt pulsr; do
  [ -n "$(find "$work/cäche" -name "*.$extension")" ] || { echo "FAIL: no .$extension file was written"; exit 1; }
done
status=0
"$writer" "$(printf "$work/\377.wav")" "$work/cäche" 2> "$work/err" || status=$?
[ "$status" -eq 2 ] || { echo "FAIL: a name that is no UTF-8 answered $status, not 2"; cat "$work/err"; exit 1; }
grep -q 'no UTF-8' "$work/err" || { echo "FAIL: the refusal does not say why:"; cat "$work/err"; exit 1; }
echo "names beyond ASCII written; a name that is no UTF-8 refused"
