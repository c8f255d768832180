#!/usr/bin/python3
"""Writes the example sound files: a stereo music loop with a sampler ("smpl") loop and
an AIFF file with two markers and a sustain loop. The speech file comes from espeak-ng
(see make-examples.sh). Plain struct packing, so the chunks are exactly as written here."""
import math
import struct
import sys

import numpy as np


def riff_chunk(cid, body):
    pad = b"\0" if len(body) % 2 else b""
    return cid + struct.pack("<I", len(body)) + body + pad


def write_wav_with_loop(path, rate, pcm, loop_start, loop_end_inclusive):
    frames, channels = pcm.shape
    fmt = struct.pack("<HHIIHH", 1, channels, rate, rate * channels * 2, channels * 2, 16)
    # smpl: manufacturer, product, period, unity note, pitch fraction, SMPTE format and
    # offset, loop count, sampler data; then one forward loop.
    smpl = struct.pack("<9I", 0, 0, int(1e9 / rate), 60, 0, 0, 0, 1, 0)
    smpl += struct.pack("<6I", 0, 0, loop_start, loop_end_inclusive, 0, 0)
    data = pcm.astype("<i2").tobytes()
    body = b"WAVE" + riff_chunk(b"fmt ", fmt) + riff_chunk(b"smpl", smpl) + riff_chunk(b"data", data)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


def extended80(value):
    """IEEE 754 80-bit extended big-endian, for AIFF sample rates."""
    exponent = 16383 + 63
    mantissa = int(value)
    while mantissa < (1 << 63):
        mantissa <<= 1
        exponent -= 1
    return struct.pack(">HQ", exponent, mantissa)


def aiff_chunk(cid, body):
    pad = b"\0" if len(body) % 2 else b""
    return cid + struct.pack(">I", len(body)) + body + pad


def pstring(text):
    raw = bytes([len(text)]) + text.encode("ascii")
    return raw + (b"\0" if len(raw) % 2 else b"")


def write_aiff_with_markers(path, rate, pcm, markers):
    frames = len(pcm)
    comm = struct.pack(">hIh", 1, frames, 16) + extended80(rate)
    mark = struct.pack(">H", len(markers))
    for ident, position, name in markers:
        mark += struct.pack(">hI", ident, position) + pstring(name)
    # INST: base note, detune, key and velocity ranges, gain; sustain loop (forward,
    # markers 1 to 2); release loop off.
    inst = struct.pack(">bbbbbbh", 60, 0, 0, 127, 1, 127, 0) + struct.pack(">hhh", 1, 1, 2) + struct.pack(">hhh", 0, 0, 0)
    ssnd = struct.pack(">II", 0, 0) + pcm.astype(">i2").tobytes()
    body = b"AIFF" + aiff_chunk(b"COMM", comm) + aiff_chunk(b"MARK", mark) + aiff_chunk(b"INST", inst) + aiff_chunk(b"SSND", ssnd)
    with open(path, "wb") as f:
        f.write(b"FORM" + struct.pack(">I", len(body)) + body)


def music_loop(rate, seconds):
    """Two bars of a plucked arpeggio over a bass line, left and right slightly apart."""
    n = int(rate * seconds)
    t = np.arange(n) / rate
    notes = [220.0, 277.18, 329.63, 440.0, 329.63, 277.18, 246.94, 293.66]
    step = n // len(notes)
    left = np.zeros(n)
    right = np.zeros(n)
    for i, f in enumerate(notes):
        s = i * step
        tt = t[: n - s]
        pluck = np.sin(2 * math.pi * f * tt) * np.exp(-tt * 6.0)
        left[s:] += 0.35 * pluck
        right[s:] += 0.35 * np.sin(2 * math.pi * f * 1.003 * tt) * np.exp(-tt * 5.0)
    bass = 0.25 * np.sin(2 * math.pi * 110.0 * t) * (0.6 + 0.4 * np.cos(2 * math.pi * t / seconds))
    left += bass
    right += bass
    # Fade the last few milliseconds so the loop joins without a click.
    fade = np.minimum(1.0, (n - np.arange(n)) / (0.01 * rate))
    stereo = np.stack([left * fade, right * fade], axis=1)
    return np.clip(stereo * 32767 * 0.8, -32768, 32767).astype(np.int16)


def chime(rate, seconds):
    n = int(rate * seconds)
    t = np.arange(n) / rate
    tone = sum(np.sin(2 * math.pi * f * t) * a for f, a in ((523.25, 0.5), (1046.5, 0.25), (1567.98, 0.12)))
    env = np.minimum(1.0, t / 0.01) * np.exp(-t * 1.5)
    return np.clip(tone * env * 32767 * 0.7, -32768, 32767).astype(np.int16)


def main(folder):
    rate = 22050
    pcm = music_loop(rate, 2.0)
    write_wav_with_loop(f"{folder}/music_loop.wav", rate, pcm, 2205, len(pcm) - 1)
    rate = 16000
    pcm = chime(rate, 1.0)
    write_aiff_with_markers(f"{folder}/chime.aif", rate, pcm, [(1, 1600, "sustain start"), (2, 12800, "sustain end")])


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else ".")
