#!/usr/bin/env bash
# How well -j2 uses two processors: one vokencoder call over COUNT three-second WAV files
# with -j2 and one with -j1, in alternating pairs (so a machine whose speed drifts treats
# both alike), on the processors CPUS names (taskset; default 0,1). Prints each pair, the
# median of the pairs' ratios and of the times, and the load average before and after, so
# a busy machine shows. Needs only bash, python3 and coreutils.
#   bench/vokencoder_jobs.sh                  (builds build-rel/bin/vokencoder if missing)
#   QEL_BENCH_BUILD=build-x PAIRS=5 COUNT=300 CPUS=2,3 TMPDIR=/dev/shm bench/vokencoder_jobs.sh [options, e.g. --vem]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${QEL_BENCH_BUILD:-build-rel}
pairs=${PAIRS:-5}
count=${COUNT:-300}
cpus=${CPUS:-0,1}
tool=$build/bin/vokencoder
if [ ! -x "$tool" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQEL_TESTS=OFF -DQEL_BENCH=OFF >/dev/null
  cmake --build "$build" --target vokencoder >/dev/null
fi
pin=()
if command -v taskset >/dev/null; then pin=(taskset -c "$cpus"); else echo "taskset is missing: not pinned" >&2; fi

work=$(mktemp -d "${TMPDIR:-/tmp}/vok-jobs.XXXXXX")  # TMPDIR=/dev/shm: without the disk
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in"
# Ten different three-second mono sounds at 22050 Hz, each under count/10 names.
python3 - "$work" "$count" <<'PY'
import math, os, struct, sys, wave
work, count = sys.argv[1], int(sys.argv[2])
rate = 22050
for v in range(10):
    frames = bytearray()
    for i in range(rate * 3):
        s = 0.25 * math.sin(2 * math.pi * (200 + 70 * v) * i / rate) + 0.25 * math.sin(2 * math.pi * (900 + 40 * v) * i / rate)
        frames += struct.pack("<h", int(s * 32767))
    with wave.open(os.path.join(work, "v%d.wav" % v), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(bytes(frames))
for i in range(1, count + 1):
    src = os.path.join(work, "v%d.wav" % (i % 10))
    os.link(src, os.path.join(work, "in", "clip_%04d.wav" % i))
PY
cat "$work"/in/*.wav >/dev/null

now() { date +%s.%N; }
run_j() {  # jobs, then extra options; prints the seconds taken
  local jobs=$1 t0 t1
  shift
  rm -rf "$work/out$jobs"
  t0=$(now)
  "${pin[@]}" "$tool" --quiet "-j$jobs" --output-dir "$work/out$jobs" "$@" "$work"/in/*.wav >"$work/log$jobs.txt" 2>&1 ||
    { tail -5 "$work/log$jobs.txt" >&2; exit 1; }
  t1=$(now)
  [ "$(ls "$work/out$jobs" | wc -l)" -eq "$count" ] || { echo "-j$jobs: not every file was encoded" >&2; exit 1; }
  awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }'
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors; pinned to ${cpus}"
j2=() j1=() ratio=()
for pair in $(seq "$pairs"); do
  a=$(run_j 2 "$@")
  b=$(run_j 1 "$@")
  r=$(awk -v a="$a" -v b="$b" 'BEGIN { print b / a }')
  printf 'pair %d: -j2 %.3f s, -j1 %.3f s, ratio %.2fx\n' "$pair" "$a" "$b" "$r"
  j2+=("$a") j1+=("$b") ratio+=("$r")
done
cmp <(cd "$work/out2" && md5sum ./*) <(cd "$work/out1" && md5sum ./*) >/dev/null ||
  { echo "-j2 and -j1 outputs differ" >&2; exit 1; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
awk -v n="$count" -v a="$(median "${j2[@]}")" -v b="$(median "${j1[@]}")" -v r="$(median "${ratio[@]}")" 'BEGIN {
  printf "%d files of 3 s, 22050 Hz mono, median of the pairs:\n", n
  printf "  -j2 %.3f s (%.1f files/s), -j1 %.3f s (%.1f files/s), -j2 / -j1 %.2fx\n", a, n / a, b, n / b, r
}'
