#!/usr/bin/env python3
"""Writes the generated half of the output comparisons' corpus into the folder given:
tones and noise of two seconds, mono and stereo, at four rates (the same bytes on every run)."""
import math, os, random, struct, sys, wave
out = sys.argv[1]
random.seed(7)
for rate in (8000, 22050, 44100, 48000):
    for channels in (1, 2):
        for kind in ("tone", "noise"):
            frames = bytearray()
            for i in range(rate * 2):
                for c in range(channels):
                    if kind == "tone":
                        s = 0.4 * math.sin(2 * math.pi * (330 + 110 * c) * i / rate)
                    else:
                        s = random.uniform(-0.5, 0.5)
                    frames += struct.pack("<h", int(s * 32767))
            with wave.open(os.path.join(out, "%s_%d_%d.wav" % (kind, rate, channels)), "wb") as w:
                w.setnchannels(channels)
                w.setsampwidth(2)
                w.setframerate(rate)
                w.writeframes(bytes(frames))
