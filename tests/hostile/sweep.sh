#!/usr/bin/env bash
# Plays every clip length 1..2000 at 8000, 11025, 22050, 44100 and 48000 Hz (WAV, AIFF,
# VOK mono and stereo, VEM mono) through the playback engine and checks that each ends and
# sounds exactly as decoded (engine_sweep, one process per rate, side by side).
#   tests/hostile/sweep.sh [BUILD] [engine_sweep options...]
# BUILD defaults to build-asan; the options go to every process (e.g. --device file,
# --to 400, --kinds vok). Prints the summary of every rate; exit 1 when a clip failed.
# Run by hand; not part of the test command.
set -uo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-asan}
[ $# -gt 0 ] && shift
sweep="$build/bin/engine_sweep"
[ -x "$sweep" ] || { echo "sweep.sh: $sweep is missing (ninja -C $build engine_sweep)" >&2; exit 2; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
pids=()
for rate in 8000 11025 22050 44100 48000; do
  "$sweep" --rates "$rate" "$@" > "$out/$rate.txt" 2> "$out/$rate.err" &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do
  wait "$pid" || status=1
done
head -n 1 "$out/8000.txt"
for rate in 8000 11025 22050 44100 48000; do
  tail -n +2 "$out/$rate.txt"
  [ -s "$out/$rate.err" ] && sed "s/^/$rate: /" "$out/$rate.err" >&2
done
exit $status
