#!/usr/bin/env python3
"""Writes the seed corpus of the interleaved-player fuzz target (fuzz_vunp_engine).

Small VUN files made by vunmaker from tone WAVs with cue points (phrases of a few hundred
samples to whole files, mono and stereo tracks, one to three tracks), the plain VOK
streams inside them, damaged variants of each kind the player must refuse, and a few
descriptions of files the target lays out itself ("GEN!" inputs). Files named found_*
are inputs the fuzzer found, kept by hand.

    fuzz/make_vun_corpus.py --vunmaker build-asan/bin/vunmaker --out fuzz/corpus/fuzz_vunp_engine
"""

import argparse
import math
import os
import random
import struct
import subprocess
import sys
import tempfile

HEADER = 6144


def tone_wav(path, rate, channels, frames, cues):
    body = bytearray(b"WAVE")
    body += b"fmt " + struct.pack("<IHHIIHH", 16, 1, channels, rate, rate * channels * 2, channels * 2, 16)
    if cues:
        body += b"cue " + struct.pack("<II", 4 + 24 * len(cues), len(cues))
        for i, at in enumerate(cues):
            body += struct.pack("<II4sIII", i + 1, at, b"data", 0, 0, at)
    body += b"data" + struct.pack("<I", frames * channels * 2)
    for i in range(frames):
        for ch in range(channels):
            t = i / rate
            s = 8000 * math.sin(2 * math.pi * (220 + 110 * ch) * t) + 3000 * math.sin(2 * math.pi * 523 * t)
            body += struct.pack("<h", int(s))
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


def packets(vun):
    """(offset, track, block, data offset, data length) of every packet, in order."""
    out = []
    at = HEADER
    while at + 16 <= len(vun):
        magic = vun[at:at + 4]
        size = struct.unpack(">I", vun[at + 4:at + 8])[0]
        if magic == b"VUNP":
            length = struct.unpack(">H", vun[at + 10:at + 12])[0]
            out.append((at, vun[at + 8], struct.unpack(">I", vun[at + 12:at + 16])[0], at + 16, length))
        elif magic != b"VUNE":
            break
        at += size + 8
    return out


def plain_vok(vun, track):
    """The first phrase's VOK stream of one track."""
    stream = bytearray()
    for _, t, block, data, length in packets(vun):
        if t != track:
            continue
        if block == 0xFFFFFFFF and stream:
            break
        stream += vun[data:data + length]
        if block == 0xFFFFFFFE:
            break
    return bytes(stream)


def track_record(vun, t):
    songs = 32 + 16 * struct.unpack(">H", vun[24:26])[0]
    return songs + 8 + 8 * vun[songs] + 8 + 8 * t


def nth(vun, track, kind, n=0):
    for at, t, block, _, _ in packets(vun):
        data = block < 0xFFFFFFF0
        if t == track and (block == kind or (kind == "data" and data)):
            if n == 0:
                return at
            n -= 1
    raise ValueError("no such packet")


def damaged(name, vun):
    """Variants of a VUN file, each damaged in one way the player must refuse."""
    def patch(fn):
        b = bytearray(vun)
        fn(b)
        return bytes(b)

    two = vun[24 + 0] * 256 + vun[25] >= 2
    tracks = vun[track_record(vun, 0) - 8]
    out = {
        "phrase_samples_x49": patch(lambda b: b.__setitem__(slice(40, 44), struct.pack(">I", struct.unpack(">I", b[40:44])[0] * 49))),
        "too_many_phrases": patch(lambda b: b.__setitem__(slice(24, 26), struct.pack(">H", 600))),
        "rate_50": patch(lambda b: b.__setitem__(slice(track_record(b, 0), track_record(b, 0) + 4), struct.pack(">I", 50))),
        "end_record_length": patch(lambda b: b.__setitem__(slice(nth(b, 0, 0xFFFFFFFE) + 18, nth(b, 0, 0xFFFFFFFE) + 20), b"\xff\xff")),
        "total_beyond_packets": patch(lambda b: b.__setitem__(slice(nth(b, 0, 0xFFFFFFFF) + 28, nth(b, 0, 0xFFFFFFFF) + 32),
                                                            struct.pack(">I", struct.unpack(">I", b[nth(b, 0, 0xFFFFFFFF) + 28:nth(b, 0, 0xFFFFFFFF) + 32])[0] + 999))),
        "packet_magic": patch(lambda b: b.__setitem__(nth(b, 0, "data") + 3, ord("X"))),
        "track_count_byte": patch(lambda b: b.__setitem__(nth(b, 0, "data") + 9, 7)),
        "frame_top_bit": patch(lambda b: b.__setitem__(nth(b, 0, "data") + 16, 0x80)),
    }
    if two:
        out["offsets_backwards"] = patch(lambda b: b.__setitem__(slice(48, 52), b[32:36]))
    if tracks >= 2:
        out["table_channels"] = patch(lambda b: b.__setitem__(track_record(b, 1) + 4, 3 - b[track_record(b, 1) + 4]))
        # Track 1's data packets of the first phrase gone, the rest moved up (the phrase
        # records no longer tell where the later phrases start).
        b = bytearray(vun)
        first_end = nth(vun, 0, 0xFFFFFFFE)
        for at, t, block, _, length in reversed(packets(vun)):
            if t == 1 and block < 0xFFFFFFF0 and at < first_end:
                del b[at:at + 16 + length]
        b += bytes(len(vun) - len(b))
        out["missing_packets"] = bytes(b)
    cut = len(vun) // 2 + 7
    out["cut"] = vun[:cut]
    rng = random.Random(name)
    for i in range(2):
        b = bytearray(vun)
        for _ in range(6):
            b[rng.randrange(HEADER, len(b))] ^= 1 << rng.randrange(8)
        out["bits%d" % i] = bytes(b)
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--vunmaker", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    # name: tracks as (rate, channels), frames, cue points of the first track
    sources = {
        "mono_three_phrases": ([(22050, 1)], 5512, [1000, 3000]),
        "stereo_cues_every_400": ([(48000, 2)], 4800, list(range(400, 4800, 400))),
        "mono_and_stereo": ([(44100, 1), (44100, 2)], 8820, [4410]),
        "three_tracks_one_phrase": ([(8000, 1), (8000, 2), (8000, 1)], 4000, []),
        "tiny": ([(11025, 1)], 300, []),
    }
    made = {}
    with tempfile.TemporaryDirectory() as tmp:
        for name, (tracks, frames, cues) in sources.items():
            wavs = []
            for i, (rate, channels) in enumerate(tracks):
                wav = os.path.join(tmp, "%s_%d.wav" % (name, i))
                tone_wav(wav, rate, channels, frames, cues if i == 0 else [])
                wavs.append(wav)
            out = os.path.join(tmp, name + ".vun")
            subprocess.run([args.vunmaker, "-q", "-o", out] + wavs, check=True)
            with open(out, "rb") as f:
                made[name] = f.read()
    files = {}
    for name, vun in made.items():
        files[name + ".vun"] = vun
    files["plain_mono.vok"] = plain_vok(made["mono_three_phrases"], 0)
    files["plain_stereo.vok"] = plain_vok(made["mono_and_stereo"], 1)
    for name in ("mono_and_stereo", "stereo_cues_every_400"):
        for what, bytes_ in damaged(name, made[name]).items():
            files["%s_%s.vun" % (name, what)] = bytes_
    rng = random.Random("gen")
    for i in range(6):
        files["gen%d.bin" % i] = b"GEN!" + bytes(rng.randrange(256) for _ in range(48 + 16 * i))
    for name, bytes_ in sorted(files.items()):
        with open(os.path.join(args.out, name), "wb") as f:
            f.write(bytes_)
    total = sum(len(b) for b in files.values())
    print("%d files, %d bytes" % (len(files), total))
    return 0


if __name__ == "__main__":
    sys.exit(main())
