#!/usr/bin/env bash
# Writes the seed inputs of the fuzzers into fuzz/corpus/<target>/: a few tiny files, no
# music (a 50 ms tone, a ramp of sample values). The files are kept in the
# repository; run this only to make them again. Inputs a fuzzer once crashed on are kept
# beside them as regression-* files and are not touched here.
# The compressed seeds of the analysis need the ffmpeg command.
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p corpus && cd corpus

# Bytes given as numbers, and little-endian fields.
bytes() { printf '%b' "$(printf '\\x%02x' "$@")"; }
u16() { bytes $(($1 & 255)) $((($1 >> 8) & 255)); }
u32() { bytes $(($1 & 255)) $((($1 >> 8) & 255)) $((($1 >> 16) & 255)) $((($1 >> 24) & 255)); }
zeros() { head -c "$1" /dev/zero; }
# $1 bytes of a repeating ramp, as sample data.
ramp() {
  local n=$1 i values=()
  for ((i = 0; i < n; i++)); do values+=($(((i * 37) & 255))); done
  [ "$n" -gt 0 ] && bytes "${values[@]}"
  return 0
}

# A RIFF/WAVE file: format tag, channels, rate, bits, data bytes given, data size field,
# extra chunks (already encoded) before the data, speaker mask (extensible; default 63).
wave() {
  local tag=$1 channels=$2 rate=$3 bits=$4 dataBytes=$5 sizeField=$6 extra=${7:-} mask=${8:-63}
  local align=$((channels * ((bits + 7) / 8)))
  local fmtBytes=16
  [ "$tag" = 65534 ] && fmtBytes=40
  local extraBytes=0
  [ -n "$extra" ] && extraBytes=$(printf "$extra" | wc -c)
  printf RIFF; u32 $((4 + 8 + fmtBytes + extraBytes + 8 + dataBytes)); printf WAVE
  printf 'fmt '; u32 $fmtBytes; u16 "$tag"; u16 "$channels"; u32 "$rate"; u32 $((rate * align)); u16 $align; u16 "$bits"
  if [ "$tag" = 65534 ]; then
    u16 22; u16 "$bits"; u32 "$mask"; u16 1
    printf '\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71'
  fi
  [ -n "$extra" ] && printf "$extra"
  printf data; u32 "$sizeField"
  ramp "$dataBytes"
}

mkdir -p wave_parser cache_names beat_cache feature_cache analyze_file kept_result

# The parser: each sample format it reads, odd chunks, and sizes that do not add up.
wave 1 2 44100 16 32 32 > wave_parser/pcm16-stereo.wav
wave 1 1 22050 8 16 16 > wave_parser/pcm8-mono-22050.wav
wave 1 2 48000 24 24 24 'LIST\x03\x00\x00\x00abc\x00' > wave_parser/pcm24-odd-chunk.wav
wave 3 1 44100 32 16 16 > wave_parser/float32-mono.wav
wave 3 2 44100 64 32 32 > wave_parser/float64-stereo.wav
wave 65534 6 44100 16 48 48 > wave_parser/extensible-six-channels.wav
wave 1 2 44100 16 16 4294967295 > wave_parser/streaming-size.wav
wave 1 2 44100 16 16 4000 > wave_parser/claims-more.wav
wave 1 2 44100 16 32 32 'LIST\x03\x00\x00\x00abc' > wave_parser/odd-chunk-without-pad.wav
wave 1 1 1 8 64 64 > wave_parser/rate-1hz.wav
wave 65534 3 44100 16 48 48 '' 19 > wave_parser/three-channels-mask-0x13.wav
wave 65534 8 48000 16 64 64 '' 975 > wave_parser/eight-channels-mask-0x3cf.wav

# Cache names: paths that the old flattening gave one name, each character the mapping
# escapes, the escape's own letters, and characters outside ASCII (bytes from 0x80).
printf '/x/a_b.wav' > cache_names/underscore.txt
printf '/x/a/b.wav' > cache_names/folder.txt
printf 'C:\\Music\\Song.mp3' > cache_names/drive-letter.txt
printf '%s' '\\server\share\a-b:c.wma' > cache_names/network-share.txt
printf '100%%_5F%%3A.mp3' > cache_names/escape-letters.txt
printf '../../etc/x\x80\xff' > cache_names/outside-ascii.txt

# The beat cache: header, stamp (byte 15 = 1: the fuzzer puts the music file's stamp in),
# duration, tempo, record count, records.
# count, duration bits (default 2.5 s)
beat_head() { printf 'PulsorBeat 1.4\x00\x01'; zeros 12; u32 "${2:-0x40200000}"; u32 0x42f00000; u32 "$1"; }
beat_head 0 > beat_cache/no-records.bt
{ beat_head 3
  for i in 0 1 2; do u32 $((i * 500)); u32 $((i * 500 + 500)); u32 0; u32 0; u32 $i; u32 $((i == 0 ? 3 : i == 2 ? 0x81 : 0)); done
} > beat_cache/three-records.bt
beat_head 2147483647 > beat_cache/count-past-the-end.bt
# 100 records in a file that holds them, more than a result of 0.25 s can have.
{ beat_head 100 0x3e800000; zeros 2400; } > beat_cache/count-past-the-duration.bt

# The feature cache: header, stamp (byte 15 = 1 as above), rate, n, duration, maxVolume, then
# the series in the file's order.
feature() {  # n, rate, duration bits
  local n=$1 i
  printf 'Pulsor 1.2\x00\x00\x00\x00\x00\x01'; zeros 12; u32 "$2"; u32 "$n"; u32 "$3"; u32 0x3f000000
  for ((i = 0; i < n; i++)); do u32 $((i % 4 == 0 ? 0x3f000000 : 0x3d4ccccd)); done  # volume: a loud block every four
  u32 0x3f000000
  for ((i = 0; i < n; i++)); do u32 $((i % 4 == 0 ? 0x3f000000 : 0)); done          # volume impulse
  for ((i = 0; i < n; i++)); do u32 $((i % 4 == 0 ? 0x41000000 : 0)); done          # band onset count
  for ((i = 0; i < 32 * n; i++)); do u32 $((i % 4 == 0 ? 0x3f800000 : 0x3dcccccd)); done  # band series
  for ((i = 0; i < 32 * n; i++)); do u32 $((i % 4 == 0 ? 0x3f800000 : 0)); done     # band impulses
  for ((i = 0; i < 32 * n; i++)); do u32 $((i % 4 == 0 ? 0x3f3e0000 : 0)); done     # band intervals
}
feature 0 44100 0 > feature_cache/no-blocks.pulsr
feature 16 44100 0x3ebe3800 > feature_cache/sixteen-blocks.pulsr
feature 8 22050 0x3ebe3800 > feature_cache/rate-22050.pulsr
feature 70 44100 0 > feature_cache/blocks-past-the-duration.pulsr

# Kept results: the payloads of real ones (first byte 0: the target frames them), made by
# the tool named in PULSOR_TOOL (a built tools/pulsor), of short generated drums.
if [ -n "${PULSOR_TOOL:-}" ]; then
  kept=$(mktemp -d)
  "$PULSOR_TOOL" generate-example --seconds 3 "$kept/drums.wav" > /dev/null
  # field at offset, little-endian unsigned 32 bits
  field() { od -An -tu4 -j"$2" -N4 "$1" | tr -d ' '; }
  payload() {  # the payload of the one kept result in a folder
    local file k p
    file=$(find "$1" -name 'r-*.pulsor' | head -n 1)
    k=$(field "$file" 16)
    p=$(field "$file" $((20 + k)))
    printf '\x00'
    tail -c +$((28 + k + 1)) "$file" | head -c "$p"
  }
  for seed in "classic-fold --method classic --fold" "classic-range --method classic --range 0.5:2.5" \
              "precise --method precise"; do
    read -r name options <<< "$seed"
    rm -rf "$kept/cache"
    # shellcheck disable=SC2086
    "$PULSOR_TOOL" analyze --cache-dir "$kept/cache" $options "$kept/drums.wav" > /dev/null
    payload "$kept/cache" > "kept_result/$name"
  done
  rm -rf "$kept"
else
  echo "PULSOR_TOOL unset: the seeds of kept_result are left as they are" >&2
fi

# The analysis: the first byte picks the extension (0 .wav, 1 .mp3, 2 .m4a, 3 .flac, 4 .ogg,
# 6 none, 8 .opus), the rest is the file.
{ printf '\x00'; wave 1 2 44100 16 4400 4400; } > analyze_file/pcm16-two-blocks.wav
{ printf '\x06'; wave 3 1 44100 32 4400 4400; } > analyze_file/float-no-extension
{ printf '\x20'; wave 1 1 8000 8 800 800; } > analyze_file/pcm8-8000-range.wav
if command -v ffmpeg > /dev/null; then
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  tone() { ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "sine=f=880:d=0.05" -ac 1 "$@"; }
  tone -c:a libmp3lame -b:a 32k "$scratch/a.mp3"
  tone -c:a aac -b:a 32k "$scratch/a.m4a"
  tone -c:a flac "$scratch/a.flac"
  tone -c:a libvorbis -q:a 0 "$scratch/a.ogg"
  tone -c:a libopus -b:a 16k "$scratch/a.opus"
  { printf '\x01'; cat "$scratch/a.mp3"; } > analyze_file/tone.mp3
  { printf '\x02'; cat "$scratch/a.m4a"; } > analyze_file/tone.m4a
  { printf '\x03'; cat "$scratch/a.flac"; } > analyze_file/tone.flac
  { printf '\x04'; cat "$scratch/a.ogg"; } > analyze_file/tone.ogg
  { printf '\x08'; cat "$scratch/a.opus"; } > analyze_file/tone.opus
fi
