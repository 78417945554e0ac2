#!/bin/sh
# The plug-in brings no FFmpeg library into its host's process: ldd of the built library
# names none (its host decodes; the plug-in's engine converts with its own resampler).
# Usage: check_links.sh PLUGIN.so
set -eu
plugin=${1:?usage: $0 PLUGIN.so}
links=$(ldd "$plugin") || { echo "ldd cannot read $plugin" >&2; exit 1; }
ffmpeg=$(printf '%s\n' "$links" | grep -E 'lib(avformat|avcodec|avutil|avfilter|avdevice|swresample|swscale|postproc)\.' || true)
if [ -n "$ffmpeg" ]; then
  printf 'the plug-in links FFmpeg:\n%s\n' "$ffmpeg" >&2
  exit 1
fi
echo "$(printf '%s\n' "$links" | wc -l) libraries, none of FFmpeg: $(printf '%s\n' "$links" | awk '{print $1}' | tr '\n' ' ')"
