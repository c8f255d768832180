#!/usr/bin/env bash
# Compares, in one run and on the same 8 stereo 60 s 44.1 kHz tracks, building one VUN
# file with vunmaker against encoding the tracks to 8 separate VOK files with vokencoder:
#   vunmaker -q -o OUT.vun t1.wav ... t8.wav
#   vokencoder t1.wav ... t8.wav -odir=DIR
# Usage: bench/vunmaker_vs_vokencoder.sh [BUILD_DIR] [RUNS]   (a Release build; default
# build-rel, 5). Prints the best wall-clock and CPU time of each and the ratio
# vunmaker / vokencoder (the aim is at most 1.2).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-rel}
runs=${2:-5}
maker="$build/bin/vunmaker"
encoder="$build/bin/vokencoder"
for tool in "$maker" "$encoder"; do
  [ -x "$tool" ] || { echo "no $tool: build the vunmaker and vokencoder targets first" >&2; exit 1; }
done
command -v sox >/dev/null || { echo "sox is not installed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tracks=()
for i in 1 2 3 4 5 6 7 8; do
  # Layers of one piece: a tone per track over a little noise, 60 s, stereo, 16 bit.
  sox -D -n -r 44100 -c 2 -b 16 "$work/t$i.wav" synth 60 sine $((110 * i)) synth 60 whitenoise amod 0.05 vol 0.5 2>/dev/null ||
    sox -D -n -r 44100 -c 2 -b 16 "$work/t$i.wav" synth 60 sine $((110 * i)) vol 0.5 2>/dev/null
  tracks+=("$work/t$i.wav")
done
cat "${tracks[@]}" > /dev/null

# best_of NAME CMD...: best real and best CPU (user + sys) in ms over the runs.
TIMEFORMAT='%R %U %S'
best_of() {
  local best_real="" best_cpu="" real user sys r c
  for _ in $(seq "$runs"); do
    rm -rf "$work/out" && mkdir -p "$work/out"
    read -r real user sys < <({ time "$@" >/dev/null 2>&1; } 2>&1)
    r=$(awk -v a="$real" 'BEGIN { printf "%.0f", a * 1000 }')
    c=$(awk -v a="$user" -v b="$sys" 'BEGIN { printf "%.0f", (a + b) * 1000 }')
    if [ -z "$best_real" ] || [ "$r" -lt "$best_real" ]; then best_real=$r; fi
    if [ -z "$best_cpu" ] || [ "$c" -lt "$best_cpu" ]; then best_cpu=$c; fi
  done
  echo "$best_real $best_cpu"
}

read -r vun_real vun_cpu < <(best_of "$maker" -q -o "$work/out/all.vun" "${tracks[@]}")
"$maker" -q -o "$work/check.vun" "${tracks[@]}"
read -r vok_real vok_cpu < <(best_of "$encoder" "${tracks[@]}" "-odir=$work/out")
vok_bytes=$(cat "$work"/out/*.vok | wc -c)

echo "8 tracks: 60 s, 44100 Hz, stereo, 16 bit; best of $runs"
echo "                                        real ms   cpu ms   bytes"
printf "vunmaker -o all.vun t1..t8.wav          %8s %8s %8s\n" "$vun_real" "$vun_cpu" "$(stat -c %s "$work/check.vun")"
printf "vokencoder t1..t8.wav (8 VOK files)     %8s %8s %8s\n" "$vok_real" "$vok_cpu" "$vok_bytes"
awk -v vr="$vun_real" -v or="$vok_real" -v vc="$vun_cpu" -v oc="$vok_cpu" 'BEGIN {
  printf "time ratio vunmaker/vokencoder: real %.2f, cpu %.2f (aim: at most 1.2)\n", vr / or, vc / oc }'
