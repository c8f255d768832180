#!/usr/bin/env bash
# Responsiveness of the player window: 16 files (WAV, VOK and VEM, 1.5 s each) played one
# after another with Continuous through the null device, the window on a virtual display;
# prints how regularly the window's 2 ms user-interface timer ran (expiries, mean gap and
# the largest gap between two expiries). Aim: largest gap under 20 ms. Beside it, in the
# same run, a plain process sleeping 2 ms at a time reports its own largest gap: what the
# machine itself allows (a virtual machine's pauses show in both).
#   bench/player_ui_ticks.sh                    (builds build-rel's programs if missing)
#   QEL_BENCH_BUILD=build-x ROUNDS=3 bench/player_ui_ticks.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${QEL_BENCH_BUILD:-build-rel}
rounds=${ROUNDS:-3}
if [ ! -x "$build/bin/VokPlayer" ] || [ ! -x "$build/bin/vokencoder" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQEL_TESTS=OFF -DQEL_BENCH=OFF >/dev/null
  cmake --build "$build" --target VokPlayer vokencoder >/dev/null
fi
command -v sox >/dev/null || { echo "sox is missing (scripts/setup installs it)" >&2; exit 2; }
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing (scripts/setup installs it)" >&2; exit 2; }

work=$(mktemp -d /tmp/player-ticks.XXXXXX)
trap 'rm -rf "$work"' EXIT
chmod 700 "$work"
mkdir -p "$work/wav" "$work/enc"
for i in $(seq 1 16); do
  sox -n -r 22050 -b 16 -c 1 "$work/wav/t$(printf %02d "$i").wav" synth 1.5 sine $((200 + 50 * i)) gain -3
done
# Files 1-6 stay WAV, 7-11 become VOK, 12-16 VEM.
(cd "$work/enc" && "$OLDPWD/$build/bin/vokencoder" "$work"/wav/t0{7,8,9}.wav "$work"/wav/t1{0,1}.wav >/dev/null)
(cd "$work/enc" && "$OLDPWD/$build/bin/vokencoder" -vem "$work"/wav/t1{2,3,4,5,6}.wav >/dev/null)
files=("$work"/wav/t0{1,2,3,4,5,6}.wav "$work"/enc/*.vok "$work"/enc/*.vem)
[ "${#files[@]}" = 16 ] || { echo "expected 16 files, made ${#files[@]}" >&2; exit 1; }

cat >"$work/sleeper.py" <<'PY'
import sys, time
largest, count, last = 0.0, 0, time.monotonic()
end = last + float(sys.argv[1])
while last < end:
    time.sleep(0.002)
    now = time.monotonic()
    largest, count, last = max(largest, now - last), count + 1, now
print("baseline sleeper: %d wake-ups, largest gap %.2f ms" % (count, largest * 1e3))
PY

for round in $(seq 1 "$rounds"); do
  mkdir -p "$work/run$round"
  python3 "$work/sleeper.py" 25 >"$work/sleeper$round.txt" &
  XDG_RUNTIME_DIR="$work/run$round" xvfb-run -a -s "-screen 0 1280x800x24" \
    "$build/bin/VokPlayer" --device null --play-through --tick-report "${files[@]}" 2>&1 | grep "timer:" |
    sed "s/^/round $round: /"
  wait
  sed "s/^/round $round: /" "$work/sleeper$round.txt"
done
