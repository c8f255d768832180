#!/usr/bin/env bash
# Measures, in one run on the same 60 s mono 24 kHz speech recording, VEM encoding and
# decoding (bench_vem_codec, preset 0) against twolame in its fastest mode without a
# psychoacoustic model (-m m -b 64 -P -1) and mpg123 -w decoding twolame's output.
# Prints the best of several runs in CPU time and in wall time, the speed ratios
# (peer time / VEM time) and the SNR per pattern preset.
#
# Usage: bench/vem_compare.sh [BUILD_DIR] [RUNS]   (BUILD_DIR default: build-rel,
# configured here as a Release build; RUNS default: 7)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-rel}
runs=${2:-7}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target bench_vem_codec vokencoder >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$root/tests/codec/vem/make_speech.sh" "$work/speech.wav" 60 2>/dev/null

# Python's standard library only: child CPU time needs finer clocks than time(1) gives.
python3 - "$build/bin/bench_vem_codec" "$work" "$runs" "$build/bin/vokencoder" <<'PY'
import json, os, resource, subprocess, sys, time

bench, work, runs, tool = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
wav = os.path.join(work, "speech.wav")
mp2 = os.path.join(work, "speech.mp2")
out = os.path.join(work, "decoded.wav")

def best_of(cmd):
    cpu, wall = [], []
    for _ in range(runs):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        t0 = time.perf_counter()
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wall.append(time.perf_counter() - t0)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu.append((after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime))
    return min(cpu) * 1000.0, min(wall) * 1000.0

tl_cpu, tl_wall = best_of(["twolame", "-m", "m", "-b", "64", "-P", "-1", wav, mp2])
mp_cpu, mp_wall = best_of(["mpg123", "-q", "-w", out, mp2])

# The same jobs file to file through the encoder tool, like the peers: whole processes.
vem_dir = os.path.join(work, "vem")
os.makedirs(vem_dir, exist_ok=True)
fe_cpu, fe_wall = best_of([tool, wav, "-vem", "-odir=" + vem_dir])
fd_cpu, fd_wall = best_of([tool, "--decode", os.path.join(vem_dir, "speech.vem"),
                           os.path.join(work, "vem_decoded.wav")])

env = dict(os.environ, VEM_BENCH_WAV=wav)
res = subprocess.run([bench, "--benchmark_format=json", f"--benchmark_repetitions={runs}"],
                     check=True, capture_output=True, text=True, env=env)
data = json.loads(res.stdout)
def best(name, key):
    vals = [b[key] for b in data["benchmarks"]
            if b.get("run_type") == "iteration" and b["name"].startswith(name)]
    return min(vals)
enc_cpu, enc_wall = best("BM_VemEncode", "cpu_time"), best("BM_VemEncode", "real_time")
dec_cpu, dec_wall = best("BM_VemDecode", "cpu_time"), best("BM_VemDecode", "real_time")

print(f"60 s mono 24 kHz speech, best of {runs} runs (ms)     CPU      wall")
print(f"  twolame -m m -b 64 -P -1 (encode)          {tl_cpu:8.1f}  {tl_wall:8.1f}")
print(f"  VEM encode, preset 0                        {enc_cpu:8.1f}  {enc_wall:8.1f}")
print(f"  mpg123 -w (decode twolame's stream)        {mp_cpu:8.1f}  {mp_wall:8.1f}")
print(f"  VEM decode                                  {dec_cpu:8.1f}  {dec_wall:8.1f}")
print(f"encode speed ratio twolame/VEM: CPU {tl_cpu / enc_cpu:.2f}x, wall {tl_wall / enc_wall:.2f}x (aim: 2x)")
print(f"decode speed ratio mpg123/VEM:  CPU {mp_cpu / dec_cpu:.2f}x, wall {mp_wall / dec_wall:.2f}x (aim: 1x)")
print("(peers: whole process incl. WAV/file I/O; VEM: in memory through DQ ring buffers)")
print(f"  vokencoder -vem (file to file)             {fe_cpu:8.1f}  {fe_wall:8.1f}")
print(f"  vokencoder --decode (file to file)         {fd_cpu:8.1f}  {fd_wall:8.1f}")
print(f"file-to-file ratios: encode twolame/vokencoder CPU {tl_cpu / fe_cpu:.2f}x, wall {tl_wall / fe_wall:.2f}x; "
      f"decode mpg123/vokencoder CPU {mp_cpu / fd_cpu:.2f}x, wall {mp_wall / fd_wall:.2f}x")
seen = set()
for b in data["benchmarks"]:
    if b["name"].startswith("BM_VemRoundTripPreset/") and b.get("run_type") == "iteration":
        preset = b["name"].split("/")[1]
        if preset in seen:
            continue
        seen.add(preset)
        print(f"preset {preset:>2}: SNR {b['snr_db']:.2f} dB at {b['kbit_s']:.1f} kbit/s")
PY
