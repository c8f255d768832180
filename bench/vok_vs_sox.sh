#!/usr/bin/env bash
# File-to-file VOK encoding and decoding of one 60 s stereo 44.1 kHz WAV, against sox's
# IMA ADPCM encoding of the same file and its decode back to 16-bit WAV, in one run.
# Prints the best time of each over a few rounds and the speed ratios.
#   bench/vok_vs_sox.sh                 (builds build-rel/bin/vokencoder when missing)
#   QEL_BENCH_BUILD=build-x ROUNDS=5 bench/vok_vs_sox.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${QEL_BENCH_BUILD:-build-rel}
rounds=${ROUNDS:-5}
enc=$build/bin/vokencoder
if [ ! -x "$enc" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQEL_TESTS=OFF -DQEL_BENCH=OFF >/dev/null
  cmake --build "$build" --target vokencoder >/dev/null
fi

work=$(mktemp -d /tmp/vok-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
# A music-like test signal: two detuned tones, a slow sweep and some noise.
sox -n -r 44100 -b 16 -c 2 "$work/in.wav" synth 60 sine 220 sine 331 remix 1 2 \
  synth 60 sine mix 100-4000 synth 60 pinknoise mix vol 0.5 2>/dev/null
cat "$work/in.wav" >/dev/null

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { print b - a }'; }
best() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }
venc="" vdec="" senc="" sdec=""
mkdir -p "$work/vok"
for round in $(seq "$rounds"); do
  t0=$(now); "$enc" "$work/in.wav" "-odir=$work/vok" >/dev/null; t1=$(now)
  t2=$(now); "$enc" --decode "$work/vok/in.vok" "$work/vok_dec.wav" >/dev/null; t3=$(now)
  t4=$(now); sox "$work/in.wav" -e ima-adpcm "$work/ima.wav"; t5=$(now)
  t6=$(now); sox "$work/ima.wav" -e signed-integer -b 16 "$work/ima_dec.wav"; t7=$(now)
  a=$(elapsed "$t0" "$t1"); b=$(elapsed "$t2" "$t3"); c=$(elapsed "$t4" "$t5"); d=$(elapsed "$t6" "$t7")
  printf 'round %d: vok encode %.3f s, vok decode %.3f s, sox ima encode %.3f s, sox ima decode %.3f s\n' \
    "$round" "$a" "$b" "$c" "$d"
  venc=$(best "$venc" "$a"); vdec=$(best "$vdec" "$b"); senc=$(best "$senc" "$c"); sdec=$(best "$sdec" "$d")
done
awk -v ve="$venc" -v vd="$vdec" -v se="$senc" -v sd="$sdec" 'BEGIN {
  printf "best: vok encode %.3f s, sox encode %.3f s -> %.1fx sox\n", ve, se, se / ve
  printf "best: vok decode %.3f s, sox decode %.3f s -> %.1fx sox\n", vd, sd, sd / vd
}'
