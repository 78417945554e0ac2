#!/usr/bin/env bash
# The Windows build, tested on Debian, for both Windows architectures: installs what is
# missing (scripts/setup-debian.sh --windows: the mingw-w64 cross compilers, GoogleTest's
# sources, Wine with its 32- and 64-bit parts and the GStreamer plug-ins Wine's DirectShow
# decodes with), cross-builds pulsor.dll and every test for 32-bit (i686) and 64-bit (x86_64)
# Windows, and for each runs the whole suite under Wine in a prefix of its own (win32, win64)
# with a wineserver kept running (and ended here), builds the Windows host example as the
# README says and runs it, and checks that the beat and feature cache files of a WAV and a
# FLAC file are byte for byte those of the Linux build. Then prints figures: analysis time
# against the Linux build, and how far the Windows decode of each format lies from the Linux
# build's (FFmpeg's) decode.
#
#   scripts/test-windows.sh [LINUX_BUILD]
#
# LINUX_BUILD: a Linux build of this tree to compare with (default: PULSOR_BUILD_ROOT's
# release-gcc, configured here when missing). PULSOR_BUILD_ROOT, PULSOR_JOBS as in test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
here=$PWD
root=${PULSOR_BUILD_ROOT:-build}
case $root in /*) ;; *) root=$here/$root ;; esac
jobs=${PULSOR_JOBS:-$(nproc)}
[ "$jobs" -gt 8 ] && jobs=8
linux=${1:-$root/release-gcc}
started=$SECONDS
step() { printf '\n=== windows: %s (%d s) ===\n' "$*" $((SECONDS - started)); }

step "packages"
scripts/setup-debian.sh --windows

arches=(i686 x86_64)
for arch in "${arches[@]}"; do
  step "cross build ($arch-w64-mingw32)"
  cmake -S . -B "$root/windows-$arch" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchains/mingw-w64-$arch.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPULSOR_WARNINGS_AS_ERRORS=ON -DPULSOR_BUILD_TESTS=ON \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$here/scripts/wine-run.sh" | sed -n 's/^-- \(Pulsor .*\)/\1/p'
  cmake --build "$root/windows-$arch" -j "$jobs"
  # The host example as the README builds it: the toolchain named from the repository's root.
  cmake -S examples/windows_host -B "$root/windows-host-$arch" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-$arch.cmake > /dev/null
  cmake --build "$root/windows-host-$arch"
  echo "pulsor.dll ($arch): $(stat -c %s "$root/windows-$arch/src/engine/pulsor.dll") bytes, stripped"
done

step "fixtures"
fixtures=$root/windows-fixtures
mkdir -p "$fixtures"
# 8 s of drums at 120 BPM: a kick on every beat, a noise snare on every second one.
# (Commas inside the expression are escaped for the filter graph.)
drums='0.8*sin(2*PI*55*mod(t\,0.5))*exp(-30*mod(t\,0.5))+0.3*(random(0)*2-1)*exp(-60*mod(t-0.5\,1))*gte(mod(t\,1)\,0.5)'
make() {  # output, seconds, ffmpeg output options...
  local out=$1 seconds=$2; shift 2
  [ -s "$fixtures/$out" ] || ffmpeg -hide_banner -loglevel error -nostdin -y \
    -f lavfi -i "aevalsrc=${drums}|${drums}:s=44100:d=${seconds}" "$@" "$fixtures/$out"
}
make drums-16.wav 8 -c:a pcm_s16le
make drums-10s.wav 10 -c:a pcm_s16le
make drums.flac 8 -c:a flac -sample_fmt s16
make drums-24.flac 8 -c:a flac -sample_fmt s32  # Wine's parser hands it over as 16-bit
make drums.mp3 8 -c:a libmp3lame -b:a 192k
make drums.ogg 8 -c:a libvorbis -q:a 5
make drums.m4a 8 -c:a aac -b:a 192k
make drums.wma 8 -c:a wmav2 -b:a 192k  # Wine's reader decodes it in real time
make drums-48k.wav 8 -ar 48000 -c:a pcm_s16le  # Wine's WAVE parser at the file's own rate
make short.flac 1 -c:a flac -sample_fmt s16  # the stress of two analyzers
make short.mp3 1 -c:a libmp3lame -b:a 192k
make drums-48k.flac 8 -ar 48000 -c:a flac -sample_fmt s16  # through our resampler
make drums-22k.flac 8 -ar 22050 -c:a flac -sample_fmt s16
# The Linux build's stamp takes the file system's birth time, Wine's the last-write time (it
# keeps no creation time of its own): make the two agree, so that the cache files can be
# compared whole.
for f in "$fixtures"/*; do
  birth=$(stat -c %W "$f")
  [ "$birth" -gt 0 ] && touch -d "@$birth" "$f"
done

export WINEDEBUG=-all
# Wine writes Windows names to the Unix file system in the locale's character set: in the C
# locale a bare machine runs scripts in, a name beyond ASCII cannot be made at all.
export LC_ALL=C.UTF-8
# No Mono or Gecko installers, no menu entries, no sound output (nothing is played).
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winealsa.drv,winepulse.drv=d"
log=$root/wine.log
win() { winepath -w "$1" 2> /dev/null; }
if [ ! -x "$linux/tests/crossplatform/pulsor_cache_writer" ] || [ ! -x "$linux/tests/crossplatform/pulsor_format_report" ]; then
  [ -f "$linux/CMakeCache.txt" ] || cmake -S . -B "$linux" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
  cmake --build "$linux" -j "$jobs" --target pulsor_cache_writer pulsor_format_report
fi
formats=(drums-16.wav drums.flac drums.mp3 drums.m4a drums.ogg drums.wma drums-48k.wav)
"$linux/tests/crossplatform/pulsor_format_report" "$fixtures" "${formats[@]}" > "$root/formats-linux.txt"
time_ms() {  # command... : wall milliseconds of one run
  local t0 t1
  t0=$(date +%s%N)
  "$@" < /dev/null > /dev/null 2>> "$log"
  t1=$(date +%s%N)
  echo $(((t1 - t0) / 1000000))
}
summary=()

for arch in "${arches[@]}"; do
  build=$root/windows-$arch
  host=$root/windows-host-$arch
  step "Wine prefix and wineserver ($arch)"
  # One prefix per architecture: a 32-bit one (the 32-bit Wine alone) and a 64-bit one.
  if [ "$arch" = i686 ]; then
    export WINEPREFIX=$root/wine-prefix WINEARCH=win32
  else
    export WINEPREFIX=$root/wine-prefix-64 WINEARCH=win64
  fi
  # Wine's services outlive the programs that start them: their output goes to the log, never
  # to a pipe a caller waits on.
  # A server of this prefix left by an interrupted run is ended first: -p refuses to start a
  # second one. The server needs the prefix's folder; wineboot fills it.
  mkdir -p "$WINEPREFIX"
  wineserver -k < /dev/null >> "$log" 2>&1 || true
  wineserver -p < /dev/null >> "$log" 2>&1
  trap 'wineserver -k < /dev/null >> "$log" 2>&1 || true' EXIT
  [ -f "$WINEPREFIX/system.reg" ] || wineboot -i < /dev/null >> "$log" 2>&1
  wine cmd /c exit < /dev/null >> "$log" 2>&1  # starts the services once, here
  export PULSOR_WINDOWS_FIXTURES
  PULSOR_WINDOWS_FIXTURES=$(win "$fixtures")

  step "the Windows suite under Wine ($arch)"
  suite_started=$SECONDS
  ctest --test-dir "$build" --output-on-failure -j "$jobs" < /dev/null
  summary+=("Windows suite under Wine ($arch): $((SECONDS - suite_started)) s")
  forgiven=$(grep -c "loader crashed after the program had finished" "$build/Testing/Temporary/LastTest.log" || true)
  echo "Wine's loader crashed at the exit of ${forgiven} finished test programs (scripts/wine-run.sh)"

  step "the host example ($arch)"
  cp "$build/src/engine/pulsor.dll" "$host/"
  wine "$host/windows_host.exe" "$(win "$fixtures/drums-16.wav")" < /dev/null > "$host/out.txt" 2>> "$log"
  head -5 "$host/out.txt"
  # Beats were found, and the example printed a record for each.
  beats=$(tr -d '\r' < "$host/out.txt" | awk '$1 == "beats" { print $2; exit }')
  rows=$(tr -d '\r' < "$host/out.txt" | awk 'listing && NF >= 6 { n++ } $1 == "beat" && $2 == "startMs" { listing = 1 } END { print n + 0 }')
  if [ -z "$beats" ] || [ "$beats" -le 0 ] || [ "$rows" -ne "$beats" ]; then
    echo "the host example found ${beats:-no} beats and printed $rows records" >&2
    exit 1
  fi
  echo "the host example: $beats beats, a record for each"

  step "cache files against the Linux build ($arch)"
  compare=$root/windows-compare-$arch
  rm -rf "$compare"
  # The records (.bt) of a 48 kHz WAV are the same too; its block measurements (.pulsr) differ
  # in the last bits, libswresample's and our resampler's filters being computed apart.
  for f in drums-16.wav drums.flac drums-48k.wav; do
    mkdir -p "$compare/linux-$f" "$compare/windows-$f"
    "$linux/tests/crossplatform/pulsor_cache_writer" "$fixtures/$f" "$compare/linux-$f"
    wine "$build/tests/crossplatform/pulsor_cache_writer.exe" "$(win "$fixtures/$f")" "$(win "$compare/windows-$f")" \
      < /dev/null 2>> "$log"
    extensions="bt pulsr"
    [ "$f" = drums-48k.wav ] && extensions=bt
    for extension in $extensions; do
      a=$(find "$compare/linux-$f" -name "*.$extension")
      b=$(find "$compare/windows-$f" -name "*.$extension")
      [ -n "$a" ] && [ -n "$b" ] || { echo "missing .$extension cache file for $f" >&2; exit 1; }
      cmp "$a" "$b"
      echo "$f: .$extension files identical ($(stat -c %s "$a") bytes)"
    done
  done

  step "one piece in every format against the Linux build ($arch)"
  # Each file gives the same tempo, beat count and bars on both systems, every beat within
  # one block.
  wine "$build/tests/crossplatform/pulsor_format_report.exe" "$(win "$fixtures")" "${formats[@]}" \
    < /dev/null 2>> "$log" | tr -d '\r' > "$root/formats-$arch.txt"
  "$linux/tests/crossplatform/pulsor_format_report" --compare "$root/formats-linux.txt" "$root/formats-$arch.txt"

  step "two analyzers on two threads ($arch)"
  # Both allocate at once and analyse a FLAC and an MP3 (both through the Windows Media
  # reader), pair after pair; a watchdog ends a pair that hangs.
  wine "$build/tests/windows/pulsor_windows_pair_stress.exe" "$(win "$build/src/engine/pulsor.dll")" 10 \
    "$(win "$fixtures/short.flac")" "$(win "$fixtures/short.mp3")" < /dev/null 2>> "$log" | tr -d '\r'

  step "figures ($arch)"
  rm -rf "$compare/time-l" "$compare/time-w" && mkdir -p "$compare/time-l" "$compare/time-w"
  echo "10 s WAV, decoded and analysed: Linux $(time_ms "$linux/tests/crossplatform/pulsor_cache_writer" \
    "$fixtures/drums-10s.wav" "$compare/time-l") ms, Windows under Wine $(time_ms wine \
    "$build/tests/crossplatform/pulsor_cache_writer.exe" "$(win "$fixtures/drums-10s.wav")" "$(win "$compare/time-w")") ms"
  # How each format's decode lies from the ffmpeg command's: once, for the 32-bit DLL (the
  # 64-bit one gave the same figures, README); the formats the Windows Media reader plays
  # take their length in real time under Wine.
  if [ "$arch" = i686 ]; then
    for f in drums-16.wav drums.flac drums-24.flac drums-48k.flac drums-22k.flac drums.mp3 drums.ogg drums.m4a drums.wma \
      drums-48k.wav; do
      ffmpeg -hide_banner -loglevel error -nostdin -y -i "$fixtures/$f" -f f32le -ar 44100 -ac 2 "$compare/$f.f32"
      printf '%-14s ' "$f"
      wine "$build/tests/windows/pulsor_windows_decode_compare.exe" "$(win "$fixtures/$f")" "$(win "$compare/$f.f32")" \
        < /dev/null 2>> "$log" || true
    done
  fi
  wineserver -k < /dev/null >> "$log" 2>&1 || true
done
printf '%s\n' "${summary[@]}"
echo "this script: $((SECONDS - started)) s"
