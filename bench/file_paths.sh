#!/usr/bin/env bash
# The four file-to-file paths of vokencoder against their peers, whole processes, side by
# side in one run (A B A B ..., so a machine whose speed drifts treats both alike):
#   VOK encode of 60 s stereo 44.1 kHz    vs  sox -e ima-adpcm
#   VOK decode of that stream             vs  sox IMA ADPCM decode to 16-bit WAV
#   VEM encode of 60 s mono 24 kHz speech vs  twolame -m m -b 64 -P -1
#   VEM decode of that stream             vs  mpg123 -w (of twolame's stream)
# Prints the median CPU and wall time of each and the ratio peer / vokencoder (above 1:
# vokencoder is faster), then the peak memory of one encode of a 1-hour stereo 48 kHz file.
#   bench/file_paths.sh                   (builds build-rel/bin/vokencoder if missing)
#   QEL_BENCH_BUILD=build-x ROUNDS=9 NO_HOUR=1 bench/file_paths.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QEL_BENCH_BUILD:-$root/build-rel}
rounds=${ROUNDS:-7}
tool=$build/bin/vokencoder
if [ ! -x "$tool" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQEL_TESTS=OFF -DQEL_BENCH=OFF >/dev/null
  cmake --build "$build" --target vokencoder >/dev/null
fi
for peer in sox twolame mpg123; do
  command -v "$peer" >/dev/null || { echo "$peer is missing (scripts/setup installs it)" >&2; exit 2; }
done

work=$(mktemp -d /tmp/vok-paths.XXXXXX)
trap 'rm -rf "$work"' EXIT
sox -n -r 44100 -b 16 -c 2 "$work/music.wav" synth 60 sine 220 sine 331 remix 1 2 \
  synth 60 sine mix 100-4000 synth 60 pinknoise mix vol 0.5 2>/dev/null
"$root/tests/codec/vem/make_speech.sh" "$work/speech.wav" 60 2>/dev/null
mkdir -p "$work/o"
"$tool" "$work/music.wav" "-odir=$work/o" >/dev/null
"$tool" "$work/speech.wav" -vem "-odir=$work/o" >/dev/null
sox "$work/music.wav" -e ima-adpcm "$work/ima.wav"
twolame -m m -b 64 -P -1 "$work/speech.wav" "$work/speech.mp2" 2>/dev/null

# Python's standard library only: child CPU time needs finer clocks than time(1) gives.
python3 - "$rounds" "$work" "$tool" <<'PY'
import os, resource, statistics, subprocess, sys, time

rounds, work, tool = int(sys.argv[1]), sys.argv[2], sys.argv[3]
w = lambda name: os.path.join(work, name)

def once(cmd):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    t0 = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall = time.perf_counter() - t0
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime), wall

pairs = [
    ("VOK encode vs sox IMA encode",
     [tool, w("music.wav"), "-odir=" + w("o")], ["sox", w("music.wav"), "-e", "ima-adpcm", w("ima2.wav")]),
    ("VOK decode vs sox IMA decode",
     [tool, "--decode", w("o/music.vok"), w("vok.wav")], ["sox", w("ima.wav"), "-e", "signed-integer", "-b", "16", w("ima_dec.wav")]),
    ("VEM encode vs twolame",
     [tool, w("speech.wav"), "-vem", "-odir=" + w("o")], ["twolame", "-m", "m", "-b", "64", "-P", "-1", w("speech.wav"), w("t.mp2")]),
    ("VEM decode vs mpg123 -w",
     [tool, "--decode", w("o/speech.vem"), w("vem.wav")], ["mpg123", "-q", "-w", w("mp.wav"), w("speech.mp2")]),
]
print(f"median of {rounds} rounds, A = vokencoder, B = peer (ms); ratio = B / A")
print(f"{'':32} {'A cpu':>8} {'B cpu':>8} {'A wall':>8} {'B wall':>8} {'cpu':>6} {'wall':>6}")
for name, a, b in pairs:
    once(a); once(b)  # warm-up
    ac, aw, bc, bw, rc, rw = [], [], [], [], [], []
    for _ in range(rounds):
        c1, w1 = once(a)
        c2, w2 = once(b)
        ac.append(c1); aw.append(w1); bc.append(c2); bw.append(w2)
        rc.append(c2 / c1 if c1 > 0 else float("nan")); rw.append(w2 / w1)
    m = statistics.median
    print(f"{name:32} {m(ac)*1e3:8.1f} {m(bc)*1e3:8.1f} {m(aw)*1e3:8.1f} {m(bw)*1e3:8.1f} {m(rc):5.2f}x {m(rw):5.2f}x")
PY

if [ -z "${NO_HOUR:-}" ] && [ -x /usr/bin/time ]; then
  # Nothing may grow with the input's length: one hour of stereo 48 kHz (about 660 MB).
  sox -n -r 48000 -b 16 -c 2 "$work/hour.wav" synth 3600 sine 440 sine 660 2>/dev/null
  rm -f "$work/music.wav" "$work/ima.wav" "$work/ima2.wav"
  /usr/bin/time -v "$tool" "$work/hour.wav" "-odir=$work/o" 2>"$work/time.txt" >/dev/null
  awk -F': ' '/Maximum resident set size/ { printf "1-hour stereo 48 kHz VOK encode: peak resident %.1f MB\n", $2 / 1024 }' "$work/time.txt"
fi
