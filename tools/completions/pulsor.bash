# bash completion for pulsor: commands, each command's options, the values of --format and
# --method, audio files and folders for operands, any file after -o.
_pulsor() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
  local commands="analyze plot cache"
  local shared="--range --fold --method --cache-dir --no-cache --throttle --no-progress --profile --verbose --output --help"
  # The endings 'pulsor analyze --help' lists (the tests compare the two).
  local endings="wav wave w64 aif aiff aifc mp3 mp2 mp1 aac m4a m4b mp4 flac ogg oga opus spx wma mka webm wv ape"
  local lower=${endings// /|}
  local audio="@(${lower}|${lower^^})"
  if [[ $COMP_CWORD -eq 1 ]]; then
    COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
    return
  fi
  case $prev in
    -f|--format) COMPREPLY=($(compgen -W "table json jsonl csv tempo audacity svl beats times" -- "$cur")); return ;;
    --method) COMPREPLY=($(compgen -W "precise classic" -- "$cur")); return ;;
    -o|--output) compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- "$cur")); return ;;
    --cache-dir) compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -d -- "$cur")); return ;;
    --range|-j|--jobs|--seconds) COMPREPLY=(); return ;;
  esac
  local options
  case ${COMP_WORDS[1]} in
    analyze) options="$shared --format --recursive --jobs --feature-cache" ;;
    plot) options="$shared" ;;
    cache) options="--cache-dir --clear --help" ;;
    *) return ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
  elif [[ ${COMP_WORDS[1]} != cache ]]; then
    compopt -o filenames 2>/dev/null
    local IFS=$'\n'
    COMPREPLY=($(compgen -d -- "$cur"; shopt -s extglob; compgen -f -X "!*.$audio" -- "$cur"))
  fi
}
complete -F _pulsor pulsor
