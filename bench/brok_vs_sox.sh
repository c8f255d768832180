#!/usr/bin/env bash
# Compares, in one run and on the same file, reading a 10-minute stereo 48 kHz 16-bit WAV
# through BROK_ReadFrame (bench_brok) with sox decoding it to 16-bit samples:
#   sox IN.wav -t s16 /dev/null
# Usage: bench/brok_vs_sox.sh [BUILD_DIR] [RUNS]   (a Release build; default build-rel, 5)
# Prints the best wall-clock and the best CPU time (user + system, every thread) of each,
# and the ratios. On a shared machine the CPU ratio is the steadier figure.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-rel}
runs=${2:-5}
bench="$build/bin/bench_brok"
[ -x "$bench" ] || { echo "no $bench: build the bench_brok target first" >&2; exit 1; }
command -v sox >/dev/null || { echo "sox is not installed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
wav="$work/in.wav"
# Ten minutes of stereo noise, written by sox itself so both readers get a sox file.
sox -D -n -r 48000 -c 2 -b 16 "$wav" synth 600 whitenoise vol 0.5 2>/dev/null
cat "$wav" > /dev/null

# sox: best real and best CPU (user + sys) in ms, from bash's own timing.
sox_real="" sox_cpu=""
TIMEFORMAT='%R %U %S'
for _ in $(seq "$runs"); do
  read -r real user sys < <({ time sox "$wav" -t s16 /dev/null; } 2>&1)
  r=$(awk -v a="$real" 'BEGIN { printf "%.0f", a * 1000 }')
  c=$(awk -v a="$user" -v b="$sys" 'BEGIN { printf "%.0f", (a + b) * 1000 }')
  if [ -z "$sox_real" ] || [ "$r" -lt "$sox_real" ]; then sox_real=$r; fi
  if [ -z "$sox_cpu" ] || [ "$c" -lt "$sox_cpu" ]; then sox_cpu=$c; fi
done

# bench_brok: one whole read (open, every frame, close) per repetition; csv columns
# name,iterations,real_time,cpu_time,...
csv=$(BROK_BENCH_WAV="$wav" "$bench" --benchmark_repetitions="$runs" --benchmark_format=csv 2>/dev/null |
      grep '^"BM_ReadFrame10MinStereo' | grep -v -E '_(mean|median|stddev|cv)"')
brok_real=$(echo "$csv" | awk -F, '{print $3}' | sort -g | head -1 | xargs printf '%.0f')
brok_cpu=$(echo "$csv" | awk -F, '{print $4}' | sort -g | head -1 | xargs printf '%.0f')

echo "file: 10 min, 48000 Hz, stereo, 16 bit ($(stat -c %s "$wav") bytes), best of $runs"
echo "                                  real ms   cpu ms"
printf "sox IN.wav -t s16 /dev/null     %8s %8s\n" "$sox_real" "$sox_cpu"
printf "BROK_ReadFrame, whole file      %8s %8s\n" "$brok_real" "$brok_cpu"
awk -v sr="$sox_real" -v br="$brok_real" -v sc="$sox_cpu" -v bc="$brok_cpu" 'BEGIN {
  printf "speed ratio sox/BROK: real %.2f, cpu %.2f\n", sr / br, sc / bc }'
