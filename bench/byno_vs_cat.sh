#!/usr/bin/env bash
# Compares, in one run and on the same 1 GiB file with a warm cache, sequential reading
# through the device table and the real-file device (bench_byno: 256-sector requests,
# tight polling) with  cat FILE > /dev/null.
# Usage: bench/byno_vs_cat.sh [BUILD_DIR] [RUNS]   (a Release build; default build-rel, 5)
# Prints the best MB/s of each and the ratio (aim: at least 0.8 of cat).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-rel}
runs=${2:-5}
bench="$build/bin/bench_byno"
[ -x "$bench" ] || { echo "no $bench: build the bench_byno target first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
file="$work/in.bin"
head -c $((1 << 30)) /dev/urandom > "$file"
cat "$file" > /dev/null  # warm the cache
bytes=$(stat -c %s "$file")

cat_best=""
TIMEFORMAT='%R'
for _ in $(seq "$runs"); do
  real=$({ time cat "$file" > /dev/null; } 2>&1)
  mbs=$(awk -v b="$bytes" -v t="$real" 'BEGIN { printf "%.0f", b / 1e6 / t }')
  if [ -z "$cat_best" ] || [ "$mbs" -gt "$cat_best" ]; then cat_best=$mbs; fi
done

# csv columns: name,iterations,real_time,cpu_time,time_unit,bytes_per_second,...
csv=$(BYNO_BENCH_FILE="$file" "$bench" --benchmark_repetitions="$runs" --benchmark_format=csv 2>/dev/null |
      grep '^"BM_ReadSequential1GiB' | grep -v -E '_(mean|median|stddev|cv)"')
byno_best=$(echo "$csv" | awk -F, '{printf "%.0f\n", $6 / 1e6}' | sort -g | tail -1)

echo "file: $bytes bytes, warm cache, best of $runs"
printf "cat FILE > /dev/null            %8s MB/s\n" "$cat_best"
printf "NUFO -> BYNO, 256-sector reads  %8s MB/s\n" "$byno_best"
awk -v c="$cat_best" -v b="$byno_best" 'BEGIN { printf "ratio BYNO/cat: %.2f (aim >= 0.80)\n", b / c }'
