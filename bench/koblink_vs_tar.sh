#!/usr/bin/env bash
# Links one set of 2000 files (1 KB to 2 MB, about 1 GB) into a KOB archive with koblink
# (whose outputs are synced to the disk before they replace anything) and packs the same
# set with plain `tar cf` (which syncs nothing), in alternating pairs (the order swaps every
# round, so a drift of the machine hits both), and prints the median of each with the
# ratio. Before every run the disk is synced, so no run pays for the previous one's
# writes. The data lives in a scratch folder under /tmp that is removed at the end.
#   bench/koblink_vs_tar.sh            (builds build-rel/bin/koblink when it is missing)
#   QEL_BENCH_BUILD=build-x ROUNDS=5 CPUS=0,1 bench/koblink_vs_tar.sh
#   KOBLINK=/path/to/other/koblink bench/koblink_vs_tar.sh   (another build, for a comparison)
# CPUS runs both tools on those processors only (taskset); the load average of the machine
# is printed before and after, since other work on it shows in the times.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${QEL_BENCH_BUILD:-build-rel}
rounds=${ROUNDS:-5}
koblink=${KOBLINK:-$build/bin/koblink}
pin=()
if [ -n "${CPUS:-}" ]; then pin=(taskset -c "$CPUS"); fi
if [ -z "${KOBLINK:-}" ] && [ ! -x "$koblink" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQEL_TESTS=OFF -DQEL_BENCH=OFF >/dev/null
  cmake --build "$build" --target koblink >/dev/null
fi

work=$(mktemp -d /tmp/koblink-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/data"

# Sizes follow a cube law from 1 KB to 2 MB (many small files, a few large ones), so the
# 2000 files add up to about 1 GB; contents are slices of a random pool.
/usr/bin/python3 - "$work/data" "$work/list.txt" <<'PY'
import os, random, sys
folder, listPath = sys.argv[1], sys.argv[2]
count, smallest, largest = 2000, 1024, 2 * 1024 * 1024
rng = random.Random(2000)
pool = os.urandom(largest + 65536)
sizes = [max(smallest, int(largest * ((i + 0.5) / count) ** 3)) for i in range(count)]
rng.shuffle(sizes)
with open(listPath, "w") as lst:
    for i, size in enumerate(sizes):
        path = os.path.join(folder, "f%04d.bin" % i)
        start = rng.randrange(0, 65536)
        with open(path, "wb") as f:
            f.write(pool[start:start + size])
        lst.write(path + "\n")
print("data set: %d files, %d bytes" % (count, sum(sizes)))
PY
cat "$work"/data/* > /dev/null  # every tool starts from a warm cache

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
run_koblink() {
  sync
  local t0; t0=$(now)
  "${pin[@]}" "$koblink" -o "$work/out" --list "$work/list.txt"
  since "$t0"
  rm -f "$work/out.kob" "$work/out.h" "$work/out.klg"
}
run_tar() {
  sync
  local t0; t0=$(now)
  "${pin[@]}" tar cf "$work/out.tar" -C "$work" data
  since "$t0"
  rm -f "$work/out.tar"
}
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)${CPUS:+ (tools pinned to processors $CPUS)}"
: >"$work/koblink.times"
: >"$work/tar.times"
for round in $(seq "$rounds"); do
  if [ $((round % 2)) -eq 1 ]; then
    k=$(run_koblink); t=$(run_tar)
  else
    t=$(run_tar); k=$(run_koblink)
  fi
  echo "$k" >>"$work/koblink.times"
  echo "$t" >>"$work/tar.times"
  printf 'round %d: koblink %s s, tar cf %s s\n' "$round" "$k" "$t"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
k=$(median <"$work/koblink.times")
t=$(median <"$work/tar.times")
awk -v k="$k" -v t="$t" 'BEGIN {
  printf "median: koblink %.3f s, tar cf %.3f s\n", k, t
  printf "koblink is %.2f x as fast as tar cf (goal: at least 1.3)\n", t / k
}'
