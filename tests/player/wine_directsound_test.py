#!/usr/bin/env python3
"""The Windows vokplayer under Wine plays through DirectSound as it renders: a tone file
played on the default device, which a test-only ALSA configuration makes the file plugin
over the null device, sounds at the pitch (within 1 Hz) and level (within 0.5 dB) of the
same program's --render of it. Wine's mixer writes 32-bit float stereo at 48000 Hz, with
silence around the sound; the null device has no clock (it takes frames faster than real
time), so timing is not judged here, and gaps where the stream ran dry are passed over.
Usage: wine_directsound_test.py WINE VOKPLAYER_EXE"""

import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import wave

WINE = sys.argv[1]
PLAYER = os.path.abspath(sys.argv[2])
WINE_RATE = 48000
TONE_HZ = 1000.0
TONE_RATE = 22050  # resampled by our mixer on the way to the device's rate
PITCH_HZ = 1.0
LEVEL_DB = 0.5


def write_tone(path, seconds):
    """Stereo, the left channel a sine at -9 dBFS, the right one at half that."""
    frames = bytearray()
    for i in range(int(seconds * TONE_RATE)):
        s = math.sin(2 * math.pi * TONE_HZ * i / TONE_RATE)
        frames += struct.pack("<hh", int(11600 * s), int(5800 * s))
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(TONE_RATE)
        w.writeframes(bytes(frames))


def read_wav_left(path):
    with wave.open(path, "rb") as w:
        assert w.getsampwidth() == 2, "a 16-bit render"
        channels = w.getnchannels()
        rate = w.getframerate()
        data = w.readframes(w.getnframes())
    samples = struct.unpack("<%dh" % (len(data) // 2), data)
    return [s / 32768.0 for s in samples[::channels]], rate


def read_raw_float_left(path):
    with open(path, "rb") as f:
        data = f.read()
    count = len(data) // 8
    return list(struct.unpack("<%df" % (2 * count), data[: 8 * count])[::2])


def measure(left, rate):
    """Pitch and level (dB of the RMS) of the sound, cycle by cycle: the null device takes
    frames faster than real time, so the player's stream runs dry now and then and the
    played sound has gaps. The cycles whose length is the median one (within 2 %) are the
    tone; pitch is their mean length, level their median RMS."""
    loud = [i for i, v in enumerate(left) if abs(v) > 0.01]
    if not loud:
        return None
    part = left[loud[0] : loud[-1] + 1]
    crossings = []  # rising zero crossings, interpolated between samples
    for i in range(1, len(part)):
        a, b = part[i - 1], part[i]
        if a < 0 <= b:
            crossings.append(i - 1 + a / (a - b))
    cycles = list(zip(crossings, crossings[1:]))
    if len(cycles) < 100:
        return None
    median = sorted(b - a for a, b in cycles)[len(cycles) // 2]
    kept = [(a, b) for a, b in cycles if abs(b - a - median) < 0.02 * median]
    if len(kept) < 100:
        return None
    hz = rate * len(kept) / sum(b - a for a, b in kept)
    levels = []
    for a, b in kept:
        samples = part[int(a) + 1 : int(b) + 1]
        levels.append(math.sqrt(sum(v * v for v in samples) / len(samples)))
    return hz, 20 * math.log10(sorted(levels)[len(levels) // 2])


def run(args, cwd, env=None, what=""):
    # Outputs to files, not pipes: Wine's server and services, started by the first
    # program, inherit them and would hold a pipe open long after the program ended.
    with open(os.path.join(cwd, "out.txt"), "w+") as out, open(os.path.join(cwd, "err.txt"), "w+") as err:
        status = subprocess.run([WINE, PLAYER] + args, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                stdout=out, stderr=err, timeout=240).returncode
        if status != 0:
            out.seek(0)
            err.seek(0)
            print("FAIL: %s exited %d\n%s%s" % (what, status, out.read(), err.read()), flush=True)
            return False
    return True


def main():
    work = tempfile.mkdtemp(prefix="qel_wine_sound_")
    try:
        write_tone(os.path.join(work, "tone.wav"), 1.0)
        raw = os.path.join(work, "out.raw")
        conf = os.path.join(work, "asound.conf")
        with open(conf, "w") as f:
            f.write('pcm.null { type null }\n'
                    'pcm.default { type file slave.pcm "null" file "%s" format "raw" }\n' % raw)
        # Relative names: the program runs in the folder, whatever drive Wine maps it to.
        if not run(["--render", "render.wav", "tone.wav"], work, what="vokplayer --render"):
            return 1
        env = dict(os.environ, ALSA_CONFIG_PATH=conf)
        if not run(["--device", "default", "tone.wav"], work, env, "vokplayer --device default"):
            return 1
        rendered = measure(*read_wav_left(os.path.join(work, "render.wav")))
        played = measure(read_raw_float_left(raw), WINE_RATE) if os.path.exists(raw) else None
        print("rendered: %s\nplayed:   %s" % (rendered, played), flush=True)
        failures = []
        if rendered is None or abs(rendered[0] - TONE_HZ) > 5:
            failures.append("the render holds no %g Hz tone" % TONE_HZ)
        if played is None:
            failures.append("nothing reached ALSA's file plugin (%s)" % raw)
        elif rendered is not None:
            if abs(played[0] - rendered[0]) > PITCH_HZ:
                failures.append("pitch %.2f Hz played, %.2f Hz rendered" % (played[0], rendered[0]))
            if abs(played[1] - rendered[1]) > LEVEL_DB:
                failures.append("level %.2f dB played, %.2f dB rendered" % (played[1], rendered[1]))
        for f in failures:
            print("FAIL:", f, flush=True)
        print("%d passed, %d failed" % (0 if failures else 1, 1 if failures else 0))
        return 1 if failures else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
