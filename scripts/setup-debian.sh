#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the examples need, when missing.
# With --desktop, also what checking the Vamp plug-in by eye takes: Sonic Visualiser and a
# virtual X server to run it on a machine without a screen. With --eval, also what the
# recorded-music evaluation (eval/recorded) reads: the Frets on Fire song packages and mido;
# and what the pieces with known bars (eval/bars), the generated pieces (eval/synthetic) and the
# game music renders (eval/gm) are made with: mma, fluidsynth, soundfonts, SciPy, sox, and the
# General MIDI music of Planet Blupi, Freedoom, OpenTTD's OpenMSX and Simutrans.
# With --windows, also what the Windows build and its tests take (scripts/test-windows.sh
# asks for it): the mingw-w64 cross compilers, GoogleTest's sources and zlib for them, and
# Wine, 32- and 64-bit, with the GStreamer plug-ins its DirectShow decodes through (the
# i386 architecture is added for the 32-bit part). With --browser, also Chromium, in which
# the test of the HTML plot runs the page (scripts/test.sh asks for it).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config python3
  libgtest-dev libgmock-dev libbenchmark-dev
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev
  ffmpeg
  zlib1g-dev
  clang libclang-rt-14-dev
  vamp-plugin-sdk vamp-examples
  groff-base man-db zsh
  python3-dev python3-venv python3-pip python3-setuptools python3-wheel pybind11-dev
  python3-numpy python3-pytest python3-distributed python3-mir-eval
)
for option in "$@"; do
  case "$option" in
    --desktop) packages+=(sonic-visualiser xvfb xauth x11-apps imagemagick) ;;
    --browser) packages+=(chromium) ;;
    --eval) packages+=(python3-mido fretsonfire-songs-muldjord fretsonfire-songs-sectoid
                       mma fluidsynth fluid-soundfont-gm timgm6mb-soundfont musescore-general-soundfont
                       python3-scipy sox planetblupi-music-midi freedoom openttd-openmsx simutrans-data) ;;
    --windows)
      packages+=(
        g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix googletest libz-mingw-w64-dev
        wine wine32:i386 wine64
        gstreamer1.0-plugins-base:i386 gstreamer1.0-plugins-good:i386 gstreamer1.0-plugins-ugly:i386
        gstreamer1.0-libav:i386
        gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-ugly gstreamer1.0-libav
      ) ;;
    *) echo "setup-debian.sh: unknown option '$option' (--desktop, --browser, --eval, --windows)" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}" >&2
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
if printf '%s\n' "${missing[@]}" | grep -q ':i386$' && ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
