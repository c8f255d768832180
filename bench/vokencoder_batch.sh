#!/usr/bin/env bash
# Encodes a folder of 200 short WAV files with one vokencoder call and reports files per
# second. Usage: bench/vokencoder_batch.sh [BUILD_DIR] [extra vokencoder options, e.g. -vem]
# Use a Release build (cmake -DCMAKE_BUILD_TYPE=Release) for meaningful numbers.
set -euo pipefail
build=${1:-build-rel}
shift || true
tool="$build/bin/vokencoder"
[ -x "$tool" ] || { echo "no $tool (build the vokencoder target first)" >&2; exit 2; }
count=200
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in"
# Ten different three-second mono sounds, each copied under twenty names.
for v in $(seq 0 9); do
  sox -n -r 22050 -b 16 -c 1 "$work/v$v.wav" synth 3 sine $((200 + 70 * v)) sine $((900 + 40 * v)) remix - gain -6
done
for i in $(seq 1 $count); do
  cp "$work/v$((i % 10)).wav" "$work/in/clip_$(printf %03d "$i").wav"
done
start=$(date +%s.%N)
"$tool" "$work"/in/*.wav "$@" "-odir=$work/out" >"$work/log.txt" 2>&1 || { tail -5 "$work/log.txt"; exit 1; }
end=$(date +%s.%N)
made=$(ls "$work/out" | wc -l)
awk -v n="$made" -v s="$start" -v e="$end" -v total="$count" 'BEGIN {
  t = e - s; printf "vokencoder: %d of %d files (3 s, 22050 Hz mono) in %.2f s = %.1f files/s\n", n, total, t, n / t }'
[ "$made" -eq "$count" ]
