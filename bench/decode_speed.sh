#!/usr/bin/env bash
# Decoding speed and memory, against the ffmpeg command on the same file in the same run.
#
#   bench/decode_speed.sh BUILD_DIR
#
# Makes a 4-minute MP3 (44.1 kHz stereo, 192 kbit/s), times
#   ffmpeg -i FILE -f f32le -ar 44100 -ac 2 -y /dev/null
# and the whole analysis of the same file (BM_AnalyzeMusicFile of bench_decoding), and
# prints the ratio of the two medians (target: at most 1.25). Then joins the MP3 fifteen
# times into a 60-minute file, analyses it once and prints the peak resident memory
# (target: under 200 MB). Also prints how soon an analysis returns after its range end and
# after an abort (target: within 100 ms). Needs ffmpeg; BUILD_DIR needs the benchmarks.
set -euo pipefail

build=${1:?usage: bench/decode_speed.sh BUILD_DIR}
bench="$build/bench/bench_decoding"
[ -x "$bench" ] || { echo "no $bench: build with -DPULSOR_BUILD_BENCH=ON" >&2; exit 1; }
command -v ffmpeg > /dev/null || { echo "the ffmpeg command is needed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ff() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }

# Something like music: a kick and hi-hat pattern at 120 BPM over a chord and some noise.
signal="0.5*sin(2*PI*55*t)*exp(-12*mod(t,0.5))+0.1*sin(2*PI*220*t)+0.08*sin(2*PI*277*t)+0.06*sin(2*PI*330*t)"
ff -f lavfi -i "aevalsrc='${signal}|${signal}':s=44100:d=240:c=stereo" \
   -f lavfi -i "anoisesrc=d=240:c=pink:a=0.05:r=44100" \
   -filter_complex "[0][1]amix=inputs=2:normalize=0" -ac 2 -c:a libmp3lame -b:a 192k "$work/four.mp3"

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "== ffmpeg -i FILE -f f32le -ar 44100 -ac 2 -y /dev/null, 5 runs"
for _ in 1 2 3 4 5; do
  start=$(date +%s%N)
  ff -i "$work/four.mp3" -f f32le -ar 44100 -ac 2 /dev/null
  end=$(date +%s%N)
  echo "$(( (end - start) / 1000 ))" | awk '{ printf "%.1f\n", $1 / 1000 }'
done > "$work/ffmpeg.ms"
ffmpeg_ms=$(median < "$work/ffmpeg.ms")
echo "runs (ms): $(tr '\n' ' ' < "$work/ffmpeg.ms")  median: $ffmpeg_ms ms"

echo "== bench_decoding on the same file"
PULSOR_BENCH_FILE="$work/four.mp3" "$bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_format=csv 2> /dev/null > "$work/bench.csv"
column() {  # benchmark name, field
  awk -F, -v name="\"$1\"" -v field="$2" 'NR == 1 { for (i = 1; i <= NF; i++) if ($i == field) f = i }
    $1 == name { print $f }' "$work/bench.csv"
}
analysis_ms=$(column "BM_AnalyzeMusicFile/real_time_median" real_time)
decode_ms=$(column "BM_DecodeOnly/real_time_median" real_time)
range_ms=$(column "BM_RangeEndReturn/real_time_median" real_time)
abort_ms=$(column "BM_AbortReturn/iterations:20/manual_time_median" real_time)
echo "whole analysis: $analysis_ms ms   decoding only: $decode_ms ms (medians of 5)"
awk -v a="$analysis_ms" -v d="$decode_ms" -v f="$ffmpeg_ms" 'BEGIN {
  printf "ratio analysis / ffmpeg: %.3f   decoding only / ffmpeg: %.3f   (target <= 1.25)\n", a / f, d / f }'
echo "an analysis with its range ending after 1 s returns after: $range_ms ms (target < 100)"
echo "an analysis returns after Abort() within: $abort_ms ms (median of 20 x 5; target < 100)"

echo "== 60-minute file: peak memory of one analysis"
for _ in $(seq 15); do echo "file '$work/four.mp3'"; done > "$work/list.txt"
ff -f concat -safe 0 -i "$work/list.txt" -c copy "$work/sixty.mp3"
PULSOR_BENCH_FILE="$work/sixty.mp3" "$bench" --benchmark_filter='^BM_AnalyzeMusicFile/' --benchmark_min_time=0.001 \
  --benchmark_format=csv 2> /dev/null > "$work/bench.csv"
rss=$(awk -F, 'NR == 1 { for (i = 1; i <= NF; i++) if ($i == "\"max_rss_mb\"") f = i } NR == 2 { print $f }' "$work/bench.csv")
time60=$(column "BM_AnalyzeMusicFile/real_time" real_time)
echo "analysis of 60 minutes: $time60 ms, peak resident memory: $rss MB (target < 200)"
