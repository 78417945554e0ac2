#!/usr/bin/env bash
# The man page and the shell completions against the tool itself: every long option that a
# command's --help lists is in the man page and in both completions; bash completes
# commands, options and option values; the man page renders without a warning; the zsh
# completion parses (when zsh is installed).
set -euo pipefail
pulsor=$1 bash_completion=$(realpath "$2") zsh_completion=$3 manpage=$4
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

warnings=$(groff -man -ww -z "$manpage" 2>&1 || true)
[[ -z $warnings ]] || fail "groff warns about the man page: $warnings"

for command in analyze plot cache; do
  options=$("$pulsor" "$command" --help | grep -oE -- '--[a-z][a-z-]*' | sort -u)
  [[ -n $options ]] || fail "no options in 'pulsor $command --help'"
  for option in $options; do
    grep -qF -- "${option//-/\\-}" "$manpage" || fail "man page lacks $option ($command)"
    grep -qF -- "'$option" "$zsh_completion" || grep -qF -- "$option=" "$zsh_completion" ||
      grep -qF -- "{-[a-z]+,$option" "$zsh_completion" || grep -qF -- ",$option" "$zsh_completion" ||
      fail "zsh completion lacks $option ($command)"
  done
  # bash: what it offers after "pulsor COMMAND --" must be exactly what --help lists.
  offered=$(bash -c 'source "$1"; COMP_WORDS=(pulsor "$2" --); COMP_CWORD=2; _pulsor; printf "%s\n" "${COMPREPLY[@]}"' \
    _ "$bash_completion" "$command" | sort -u)
  [[ $offered == "$options" ]] || fail "bash offers for $command: $(echo $offered) -- --help lists: $(echo $options)"
done

complete_words() {
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _pulsor; echo "${COMPREPLY[*]}"' _ \
    "$bash_completion" "$@"
}
check() {
  local expected=$1
  shift
  local got
  got=$(complete_words "$@")
  [[ $got == "$expected" ]] || fail "completing '$*': got '$got', expected '$expected'"
}
check "analyze" pulsor an
check "--fold --format" pulsor analyze --fo
check "json jsonl" pulsor analyze -f j
check "precise" pulsor plot --method p
check "--cache-dir --clear" pulsor cache --c

# Music files: every ending the tool searches folders for (its --help lists them) is one
# that both completions offer, in any letter case.
endings=$("$pulsor" analyze --help | awk '/by their endings/ { on = 1; next } on && /^$/ { exit } on' | tr -s ' \n' ' ')
[[ -n ${endings// /} ]] || fail "no endings in 'pulsor analyze --help'"
bash_endings=$(sed -n 's/^ *local endings="\(.*\)"$/\1/p' "$bash_completion")
zsh_endings=$(sed -n "s/^local audio='\*\.(#i)(\(.*\))'$/\1/p" "$zsh_completion" | tr '|' ' ')
for ending in $endings; do
  [[ " $bash_endings " == *" ${ending#.} "* ]] || fail "bash completion lacks $ending"
  [[ " $zsh_endings " == *" ${ending#.} "* ]] || fail "zsh completion lacks $ending"
done
music=$(mktemp -d)
touch "$music/song.WV" "$music/song.aiff" "$music/notes.txt"
mkdir "$music/albums"
got=$(cd "$music" && complete_words pulsor analyze "" | tr ' ' '\n' | sort | tr '\n' ' ')
rm -rf "$music"
[[ $got == "albums song.WV song.aiff " ]] || fail "completing music files: got '$got'"

if command -v zsh > /dev/null; then
  zsh -n "$zsh_completion" || fail "zsh cannot parse $zsh_completion"
fi
[[ $failures -eq 0 ]] && echo "man page and completions agree with the tool"
exit $((failures > 0))
