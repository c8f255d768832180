#!/usr/bin/env bash
# Batch throughput, whole processes, side by side in one run: one vokencoder call over 400
# three-second WAV files with -j2 and with -j1, against a shell loop of sox's IMA ADPCM
# encoding over the same files. Rounds alternate the three, so a machine whose speed drifts
# treats them alike; prints files per second (median of the rounds) and the ratios.
#   bench/vokencoder_batch.sh                    (builds build-rel/bin/vokencoder if missing)
#   QEL_BENCH_BUILD=build-x ROUNDS=5 COUNT=400 bench/vokencoder_batch.sh [extra options, e.g. -vem]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${QEL_BENCH_BUILD:-build-rel}
rounds=${ROUNDS:-3}
count=${COUNT:-400}
tool=$build/bin/vokencoder
if [ ! -x "$tool" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQEL_TESTS=OFF -DQEL_BENCH=OFF >/dev/null
  cmake --build "$build" --target vokencoder >/dev/null
fi
command -v sox >/dev/null || { echo "sox is missing (scripts/setup installs it)" >&2; exit 2; }

work=$(mktemp -d /tmp/vok-batch.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in"
# Ten different three-second mono sounds, each copied under count/10 names.
for v in $(seq 0 9); do
  sox -n -r 22050 -b 16 -c 1 "$work/v$v.wav" synth 3 sine $((200 + 70 * v)) sine $((900 + 40 * v)) remix - gain -6
done
for i in $(seq 1 "$count"); do
  cp "$work/v$((i % 10)).wav" "$work/in/clip_$(printf %04d "$i").wav"
done
cat "$work"/in/*.wav >/dev/null

now() { date +%s.%N; }
run_j() {  # jobs, then extra options; prints the seconds taken
  rm -rf "$work/out$1"
  local t0 t1 jobs=$1
  shift
  t0=$(now)
  "$tool" "$work"/in/*.wav "$@" "-j$jobs" "-odir=$work/out$jobs" >"$work/log$jobs.txt" 2>&1 ||
    { tail -5 "$work/log$jobs.txt" >&2; exit 1; }
  t1=$(now)
  [ "$(ls "$work/out$jobs" | wc -l)" -eq "$count" ] || { echo "-j$jobs: not every file was encoded" >&2; exit 1; }
  awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }'
}
run_sox() {
  rm -rf "$work/sox" && mkdir -p "$work/sox"
  local t0 t1
  t0=$(now)
  for f in "$work"/in/*.wav; do sox "$f" -e ima-adpcm "$work/sox/$(basename "$f")"; done
  t1=$(now)
  awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }'
}

j2=() j1=() sx=()
for round in $(seq "$rounds"); do
  a=$(run_j 2 "$@"); b=$(run_j 1 "$@"); c=$(run_sox)
  printf 'round %d: -j2 %.2f s, -j1 %.2f s, sox loop %.2f s\n' "$round" "$a" "$b" "$c"
  j2+=("$a") j1+=("$b") sx+=("$c")
done
# The two job counts must give the same files, byte for byte.
cmp <(cd "$work/out2" && md5sum ./*) <(cd "$work/out1" && md5sum ./*) >/dev/null ||
  { echo "-j2 and -j1 outputs differ" >&2; exit 1; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
awk -v n="$count" -v a="$(median "${j2[@]}")" -v b="$(median "${j1[@]}")" -v c="$(median "${sx[@]}")" 'BEGIN {
  printf "%d files of 3 s, 22050 Hz mono, median of the rounds:\n", n
  printf "  vokencoder -j2  %6.2f s  %7.1f files/s\n", a, n / a
  printf "  vokencoder -j1  %6.2f s  %7.1f files/s\n", b, n / b
  printf "  sox loop        %6.2f s  %7.1f files/s\n", c, n / c
  printf "ratios: -j2 / -j1 %.2fx, -j1 / sox loop %.1fx, -j2 / sox loop %.1fx\n", b / a, c / b, c / a
}'
