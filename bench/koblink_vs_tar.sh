#!/usr/bin/env bash
# Links one set of 2000 files (1 KB to 2 MB, about 1 GB) into a KOB archive with koblink,
# packs the same set with `tar cf` and copies it with `cp -r`, in one run, and prints the
# best time of each over a few rounds with the ratios. The data lives in a scratch folder
# under /tmp that is removed at the end.
#   bench/koblink_vs_tar.sh            (builds build-rel/bin/koblink when it is missing)
#   QEL_BENCH_BUILD=build-x ROUNDS=5 bench/koblink_vs_tar.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${QEL_BENCH_BUILD:-build-rel}
rounds=${ROUNDS:-3}
koblink=$build/bin/koblink
if [ ! -x "$koblink" ]; then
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
best() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }
kob_best="" tar_best="" cp_best=""
for round in $(seq "$rounds"); do
  sync
  t0=$(now); "$koblink" -o "$work/out" --list "$work/list.txt"; t1=$(now)
  rm -f "$work/out.kob" "$work/out.h" "$work/out.klg"; sync
  t2=$(now); tar cf "$work/out.tar" -C "$work" data; t3=$(now)
  rm -f "$work/out.tar"; sync
  t4=$(now); cp -r "$work/data" "$work/copy"; t5=$(now)
  rm -rf "$work/copy"
  k=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
  t=$(awk -v a="$t2" -v b="$t3" 'BEGIN { print b - a }')
  c=$(awk -v a="$t4" -v b="$t5" 'BEGIN { print b - a }')
  printf 'round %d: koblink %.3f s, tar cf %.3f s, cp -r %.3f s\n' "$round" "$k" "$t" "$c"
  kob_best=$(best "$kob_best" "$k"); tar_best=$(best "$tar_best" "$t"); cp_best=$(best "$cp_best" "$c")
done
awk -v k="$kob_best" -v t="$tar_best" -v c="$cp_best" 'BEGIN {
  printf "best: koblink %.3f s, tar cf %.3f s, cp -r %.3f s\n", k, t, c
  printf "koblink is %.2f x as fast as tar cf (goal: at least 2), %.2f x as fast as cp -r\n", t / k, c / k
}'
