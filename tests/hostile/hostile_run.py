#!/usr/bin/env python3
"""Hostile-input run over the shipped players.

Makes valid seeds of every kind the players read (VOK, VEM, WAV, AIFF, KOB, VYR, VUN) with
the project's own tools, derives well over a thousand damaged and unusual files from them
(truncations, flipped header fields, lying totals, loop bytes, rates and channel counts,
zero-length files, huge claimed sizes, short clips, looped files), then plays each one with
`vokplayer --device null` and with `vokplayer --render OUT.wav` under a timeout and sorts
what happened:

  crash     a signal or a sanitizer report
  hang      the timeout passed
  accepted  exit 0 on a file that is plainly broken
  unnamed   a refusal (nonzero exit) whose standard error does not name the file
  refused   a nonzero exit on a file that is valid (if unusual)
  slow      with the null device only: the timeout passed where the render ended, and a
            second try with a long timeout ended (a damaged rate played in real time)

Every case carries what the generator knows of it: "valid" (must play and exit 0),
"broken" (must be refused, naming the file) or "any" (anything but a crash or a hang; a
refusal must name the file). Prints a table per kind and writes each failing case (the
file, the commands, their exit status and standard error) to OUT/failures/.

  tests/hostile/hostile_run.py [--bin build-asan/bin] [--out build-hostile] [--jobs 8]
                               [--only KIND,...] [--limit N] [--keep-files]

Run by hand; not part of the test command. Standard library only.
"""

import argparse
import concurrent.futures
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

SECTOR = 2048
KINDS = ("vok", "vem", "wav", "aiff", "kob", "vyr", "vun")

# Short clip lengths that sit on the engine's block and start-up boundaries.
SHORT_FRAMES = (1, 2, 31, 32, 33, 367, 368, 1149, 1150, 1151, 2000)


class Case:
    """One file to play: its bytes, the kind (and extension) and what it should give."""

    def __init__(self, kind, name, data, expect, note, ext=None, seconds=0.5):
        self.kind = kind
        self.name = name
        self.data = bytes(data)
        self.expect = expect  # "valid", "broken" or "any"
        self.note = note
        self.ext = ext or {"aiff": "aif"}.get(kind, kind)
        self.seconds = seconds  # how long it may sound at most, for the timeout

    @property
    def filename(self):
        return f"{self.kind}_{self.name}.{self.ext}"


# ---- seeds, made by the project's tools -------------------------------------------------


class Seeds:
    def __init__(self, bindir, workdir):
        self.bin = os.path.abspath(bindir)
        self.dir = workdir
        self.made = {}

    def tool(self, name):
        return os.path.join(self.bin, name)

    def run(self, args):
        subprocess.run(args, check=True, cwd=self.dir, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def stream(self, kind, channels, frames, rate=22050, loop=None, key=None, bits=16, keep_tail=False):
        """A file of the tone made by hostile_seeds; its bytes (cached)."""
        label = (kind, channels, frames, rate, loop, key, bits, keep_tail)
        if label in self.made:
            return self.made[label]
        ext = {"aiff": "aif"}.get(kind, kind)
        path = os.path.join(self.dir, f"seed{len(self.made)}.{ext}")
        args = [self.tool("hostile_seeds"), kind, path, str(channels), str(frames), str(rate), "--bits", str(bits)]
        if loop is not None:
            args += ["--loop", str(loop[0]), str(loop[1])]
        if key:
            args += ["--key", key]
        if keep_tail:
            args.append("--keep-tail")
        self.run(args)
        with open(path, "rb") as f:
            data = f.read()
        self.made[label] = data
        return data

    def kob(self, streams):
        """A KOB archive of the given files (linked by koblink)."""
        names = []
        for i, data in enumerate(streams):
            name = os.path.join(self.dir, f"kobin{len(self.made)}_{i}.vok")
            with open(name, "wb") as f:
                f.write(data)
            names.append(name)
        out = os.path.join(self.dir, f"archive{len(self.made)}.kob")
        self.run([self.tool("koblink"), "-o", out, "--no-header", "--no-log"] + names)
        with open(out, "rb") as f:
            data = f.read()
        self.made[("kob", out)] = data
        return data

    def vun(self, tracks):
        """A VUN file of WAV tracks (channels, frames, rate) made by vunmaker."""
        paths = []
        for i, (channels, frames, rate) in enumerate(tracks):
            path = os.path.join(self.dir, f"track{len(self.made)}_{i}.wav")
            self.run([self.tool("hostile_seeds"), "wav", path, str(channels), str(frames), str(rate)])
            paths.append(path)
        out = os.path.join(self.dir, f"inter{len(self.made)}.vun")
        self.run([self.tool("vunmaker"), "-q", "-o", out] + paths)
        with open(out, "rb") as f:
            data = f.read()
        self.made[("vun", out)] = data
        return data


def vyr(streams):
    """A VYR container: 4 unused bytes, the count, (offset, size) per entry, the streams."""
    out = bytearray(8 + 8 * len(streams))
    struct.pack_into(">I", out, 4, len(streams))
    for i, s in enumerate(streams):
        struct.pack_into(">II", out, 8 + 8 * i, len(out), len(s))
        out += s
        out += bytes((-len(out)) % SECTOR)
    return bytes(out)


# ---- byte helpers --------------------------------------------------------------------


def put(data, offset, fmt, value):
    out = bytearray(data)
    if offset + struct.calcsize(fmt) <= len(out):
        struct.pack_into(fmt, out, offset, value)
    return bytes(out)


def get(data, offset, fmt):
    return struct.unpack_from(fmt, data, offset)[0]


def flip(data, offset, mask=0xFF):
    out = bytearray(data)
    if offset < len(out):
        out[offset] ^= mask
    return bytes(out)


def riff_chunks(data):
    """(id, offset of the chunk head, size) of each chunk of a RIFF or FORM file."""
    big = data[:4] == b"FORM"
    chunks, pos = [], 12
    while pos + 8 <= len(data):
        cid = data[pos : pos + 4]
        size = get(data, pos + 4, ">I" if big else "<I")
        chunks.append((cid, pos, size))
        pos += 8 + size + (size & 1)
    return chunks


def chunk(data, cid):
    for c in riff_chunks(data):
        if c[0] == cid:
            return c
    return None


def vok_end_record(data):
    """Offset of a VOK stream's end record (frames start with a byte below 0x80)."""
    channels = max(1, data[7])
    pos = get(data, 2, ">H") + 4
    while pos + 1 < len(data) and not (data[pos] == 0x80 and data[pos + 1] == 0x01):
        pos += 18 * channels
    return pos


def extended(value):
    """An 80-bit IEEE extended number, as AIFF stores its rate."""
    if value == 0:
        return bytes(10)
    import math

    m, e = math.frexp(value)
    mant = int(m * (1 << 64))
    return struct.pack(">HQ", e + 16382, mant & 0xFFFFFFFFFFFFFFFF)


# ---- cases ----------------------------------------------------------------------------


def truncations(kind, name, data, header, intact_from=None, seconds=0.5):
    """The file cut at many points: broken where the cut takes away header or sound, "any"
    where it takes only what follows the sound (end record, padding, later entries)."""
    intact_from = len(data) if intact_from is None else intact_from
    points = sorted({0, 1, 2, 3, 4, 7, 8, 11, 12, 15, 16, 19, 20, 24, 32, 35, 36, 39, 40, 44, 54, 60, 64,
                     header - 1, header, header + 1, header + 17, header + 18, header + 19,
                     len(data) // 3, len(data) // 2, len(data) - 2048, len(data) - 19, len(data) - 18,
                     len(data) - 17, len(data) - 2, len(data) - 1})
    for p in points:
        if 0 <= p < len(data):
            yield Case(kind, f"{name}_cut{p}", data[:p], "broken" if p < intact_from else "any",
                       f"cut to {p} of {len(data)} bytes", seconds=seconds)


def bit_flips(kind, name, data, span, rng, count, seconds=0.5):
    """Random single-bit and whole-byte changes within the first `span` bytes."""
    for i in range(count):
        at = rng.randrange(min(span, len(data)))
        mask = 1 << rng.randrange(8) if i % 3 else 0xFF
        yield Case(kind, f"{name}_flip{at}x{mask:02x}", flip(data, at, mask), "any",
                   f"byte {at} xor 0x{mask:02x}", seconds=seconds)


def vok_cases(seeds, rng):
    mono = seeds.stream("vok", 1, 4000)
    stereo = seeds.stream("vok", 2, 4000)
    looped = seeds.stream("vok", 1, 8000, loop=(2000, 6000))
    looped_whole = seeds.stream("vok", 2, 3000, loop=(1, 0))
    keyed = seeds.stream("vok", 2, 3000, key="hostile-key")
    tail = seeds.stream("vok", 1, 8000, loop=(1000, 5000), keep_tail=True)
    for ch in (1, 2):
        for n in SHORT_FRAMES:
            yield Case("vok", f"short{ch}ch{n}", seeds.stream("vok", ch, n), "valid", f"{n} frames, {ch} ch")
    for n in (1, 32, 33, 2000):
        yield Case("vok", f"short8k{n}", seeds.stream("vok", 1, n, rate=8000), "valid", f"{n} frames at 8000 Hz")
    yield Case("vok", "looped", looped, "valid", "loop 2000-6000")
    yield Case("vok", "looped_whole", looped_whole, "valid", "whole file loops")
    yield Case("vok", "looped_tail", tail, "valid", "loop with the tail kept")
    yield Case("vok", "keyed_nokey", keyed, "any", "scrambled, played without the key")
    yield Case("vok", "zero", b"", "broken", "empty file")
    yield Case("vok", "sig_only", b"\x80\x00", "broken", "signature only")

    for name, seed in (("mono", mono), ("stereo", stereo), ("looped", looped)):
        header = get(seed, 2, ">H") + 4
        yield from truncations("vok", name, seed, header, vok_end_record(seed))
        yield from bit_flips("vok", name, seed, header, rng, 40)
        fields = [
            ("sig", 0, ">H", [0x8001, 0x0080, 0, 0xFFFF], "broken"),
            ("hoff", 2, ">H", [0, 1, 11, 12, 13, 27, 28, 0x7FFF, 0xFFFF, len(seed), get(seed, 2, ">H") + 2,
                               get(seed, 2, ">H") - 2], "any"),
            ("enc", 4, ">B", [0, 1, 2, 4, 5, 0x10, 0x11, 0xFF], "any"),
            ("bsize", 5, ">B", [0, 1, 2, 3, 17, 19, 36, 255], "any"),
            ("bits", 6, ">B", [0, 3, 5, 8, 16, 255], "any"),
            ("chan", 7, ">B", [0, 9, 255], "broken"),
            ("chan", 7, ">B", [1, 2, 3, 4, 8], "any"),
            ("rate", 8, ">I", [0], "broken"),
            ("rate", 8, ">I", [1, 99, 100, 8000, 96000, 200000, 200001, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF], "any"),
            ("total", 12, ">I", [0, 1, 31, 32, 33, 1000, 3999, 4001, 0x7FFF0000, 0xFFFFFFFF], "any"),
            ("cutoff", 16, ">H", [0, 1, 22050, 0xFFFF], "any"),
            ("ver", 18, ">B", [0, 3, 5, 255], "any"),
            ("flags", 19, ">B", [1, 8, 15, 16, 0x80, 0xFF], "any"),
            ("hist", 24, ">H", [0x7FFF, 0x8000], "any"),
        ]
        for label, offset, fmt, values, expect in fields:
            for v in values:
                rate = get(seed, 8, ">I")
                seconds = 0.5
                if label == "rate" and v:
                    seconds = 8000 / max(100, min(v, 200000))
                if label == "total" or label == "hoff":
                    seconds = 8000 / rate + 1
                yield Case("vok", f"{name}_{label}{v}", put(seed, offset, fmt, v), expect,
                           f"{label} = {v}", seconds=seconds)
        # The end record: missing, early, lying about its length.
        end = len(seed) - 18 if name != "looped" else None
        if end is not None:
            yield Case("vok", f"{name}_noend", seed[:end], "any", "no end record")
            yield Case("vok", f"{name}_endlen0", put(seed, end + 2, ">H", 0)[: end + 4], "any", "end record of 4 bytes")
            yield Case("vok", f"{name}_endhuge", put(seed, end + 2, ">H", 0xFFFF), "any", "end record claims 65535")
            yield Case("vok", f"{name}_garbage", seed + bytes(rng.randrange(256) for _ in range(3000)), "any",
                       "garbage after the end record")
            yield Case("vok", f"{name}_twice", seed + seed, "any", "two streams in a row")
            yield Case("vok", f"{name}_twice_pad", seed + bytes(1) + seed, "any", "two streams, an odd zero between")
        data_at = header
        block = 18 * (1 if name != "stereo" else 2)
        yield Case("vok", f"{name}_early_end", seed[:data_at + block * 3] + b"\x80\x01\x00\x0e" + bytes(14), "any",
                   "end record after three blocks")
        yield Case("vok", f"{name}_fake_header", seed[:data_at + block * 3] + seed, "any",
                   "a header inside the frames")
        loud = bytearray(seed)
        for at in range(data_at, len(seed) - 18, 18):
            loud[at] = 0x0F
            loud[at + 1] = 0xFF
        yield Case("vok", f"{name}_loudest", loud, "any", "every scale word at its largest")
        badframes = bytearray(seed)
        for at in range(data_at, len(seed) - 18, 18 * 7):
            badframes[at] = 0xC5  # top bit set: not a frame
        yield Case("vok", f"{name}_topbit", badframes, "any", "frames whose first byte has the top bit set")
        for zeros in (2, 4, 2048, 40000):
            yield Case("vok", f"{name}_lead{zeros}", bytes(zeros) + seed, "any", f"{zeros} zero bytes before the header")
        yield Case("vok", f"{name}_lead1", bytes(1) + seed, "broken", "one zero byte before the header")
        yield Case("vok", f"{name}_hoff_past", put(seed, 2, ">H", 0xFFFC) + bytes(70000), "any",
                   "header offset 65532 in a large file", seconds=2)

    # Loop fields of the looped seed: (name, offset in the loop block, values).
    base = 0x20
    lb = looped
    loop_fields = [
        ("insert", 0, ">H", [0, 1, 31, 0xFFFF]),
        ("count", 2, ">H", [0, 2, 0xFFFF]),
        ("type", 6, ">H", [0, 2, 0xFFFF]),
        ("lstart", 8, ">I", [0, 1, 32, 5999, 6000, 6001, 8000, 0x7FFFFFFF, 0xFFFFFFFF]),
        ("lsbyte", 12, ">I", [0, 1, 40, 2047, 2048, 2049, 1 << 20, 0xFFFFFFFF]),
        ("lend", 16, ">I", [0, 1, 2000, 2001, 2032, 8000, 8001, 1 << 24, 0xFFFFFFFF]),
        ("lebyte", 20, ">I", [0, 1, 2047, 2048, 4096, len(lb), len(lb) + 2048, 1 << 24, 0xFFFFFFFF]),
    ]
    for label, offset, fmt, values in loop_fields:
        for v in values:
            yield Case("vok", f"looped_{label}{v}", put(lb, base + offset, fmt, v), "any", f"loop {label} = {v}",
                       seconds=2)
    yield Case("vok", "looped_swap", put(put(lb, base + 8, ">I", get(lb, base + 16, ">I")), base + 16, ">I",
                                          get(lb, base + 8, ">I")), "any", "loop start and end swapped", seconds=2)
    ls, le = get(lb, base + 12, ">I"), get(lb, base + 20, ">I")
    yield Case("vok", "looped_bytes_swap", put(put(lb, base + 12, ">I", le), base + 20, ">I", ls), "any",
               "loop bytes swapped", seconds=2)
    yield Case("vok", "looped_empty", put(lb, base + 16, ">I", get(lb, base + 8, ">I")), "any",
               "loop end = loop start", seconds=2)
    # Cuts around the loop end; only those before the end record take sound away.
    end = vok_end_record(lb)
    for p in (len(lb) - 4096, len(lb) - 2048, len(lb) - 1024, get(lb, base + 20, ">I"), get(lb, base + 20, ">I") - 1):
        yield Case("vok", f"looped_cut{p}", lb[:p], "broken" if p < end else "any",
                   f"looped file cut to {p} of {len(lb)}")


def vem_cases(seeds, rng):
    seed = seeds.stream("vem", 1, 6000)
    seed24 = seeds.stream("vem", 1, 3000, rate=24000)
    keyed = seeds.stream("vem", 1, 3000, key="hostile-key")
    for n in SHORT_FRAMES:
        yield Case("vem", f"short{n}", seeds.stream("vem", 1, n), "valid", f"{n} frames")
    yield Case("vem", "rate24000", seed24, "valid", "24000 Hz")
    yield Case("vem", "keyed_nokey", keyed, "any", "scrambled, played without the key")
    yield Case("vem", "zero", b"", "broken", "empty file")
    header = 36
    for name, s in (("a", seed),):
        yield from truncations("vem", name, s, header, len(s) - 17)
        yield from bit_flips("vem", name, s, 64, rng, 40)
        yield from bit_flips("vem", name + "body", s, len(s), rng, 40)
        fields = [
            ("hoff", 2, ">H", [0, 12, 31, 33, 0x1FC, 0xFFFF]),
            ("enc", 4, ">B", [5, 0x10, 0x12, 0xFF]),
            ("chan", 7, ">B", [0, 2, 8, 255]),
            ("rate", 8, ">I", [1, 99, 100, 8000, 200001, 0xFFFFFFFF]),
            ("total", 12, ">I", [0, 1, 1151, 1152, 1153, 5999, 6001, 0x7FFFFFFF, 0xFFFFFFFF]),
            ("ver", 18, ">B", [0, 4, 255]),
            ("flags", 19, ">B", [8, 0x7F, 0x80, 0xFF]),
        ]
        for label, offset, fmt, values in fields:
            for v in values:
                seconds = 0.5
                if label == "rate":
                    seconds = 6000 / max(100, min(v, 200000))
                yield Case("vem", f"{name}_{label}{v}", put(s, offset, fmt, v),
                           "broken" if (label == "chan" and v == 0) else "any", f"{label} = {v}", seconds=seconds)
        yield Case("vem", f"{name}_rate0", put(s, 8, ">I", 0), "broken", "rate 0")
        body = s[header:-17]
        yield Case("vem", f"{name}_noend", s[:-17], "any", "no end record")
        yield Case("vem", f"{name}_nosync", s[:header] + bytes(b ^ 0xFF if b == 0xFF else b for b in body) + s[-17:],
                   "any", "every sync byte damaged")
        yield Case("vem", f"{name}_zerobody", s[:header] + bytes(len(body)) + s[-17:], "any", "frames all zero")
        yield Case("vem", f"{name}_ffbody", s[:header] + b"\xff" * len(body) + s[-17:], "any", "frames all 0xFF")
        yield Case("vem", f"{name}_noframes", s[:header] + s[-17:], "any", "header and end record only")
        stereo = bytearray(s)
        for at in range(header, len(s) - 4):
            if s[at] == 0xFF and s[at + 1] == 0xF5:
                stereo[at + 3] = 0x00  # mode 0: stereo
        yield Case("vem", f"{name}_stereo_frames", stereo, "any", "frame headers say stereo")
        layer = bytearray(s)
        for at in range(header, len(s) - 4):
            if s[at] == 0xFF and s[at + 1] == 0xF5:
                layer[at + 1] = 0xF3  # layer III
        yield Case("vem", f"{name}_layer3", layer, "any", "frame headers say layer III")
        yield Case("vem", f"{name}_as_vok", put(s, 4, ">B", 3), "any", "VEM header claiming VOK frames")
        yield Case("vem", f"{name}_garbage", s + bytes(rng.randrange(256) for _ in range(4000)), "any",
                   "garbage after the end record")
        yield Case("vem", f"{name}_random_body", s[:header] + bytes(rng.randrange(256) for _ in range(len(body))) +
                   s[-17:], "any", "random frames")


def wav_cases(seeds, rng):
    mono = seeds.stream("wav", 1, 4000)
    stereo = seeds.stream("wav", 2, 4000)
    w8 = seeds.stream("wav", 1, 4000, bits=8)
    w24 = seeds.stream("wav", 2, 3000, bits=24)
    for ch in (1, 2):
        for n in SHORT_FRAMES:
            yield Case("wav", f"short{ch}ch{n}", seeds.stream("wav", ch, n), "valid", f"{n} frames, {ch} ch")
    yield Case("wav", "bits8", w8, "valid", "8-bit")
    yield Case("wav", "bits24", w24, "any", "24-bit")
    yield Case("wav", "zero", b"", "broken", "empty file")
    yield Case("wav", "riff_only", b"RIFF\x04\x00\x00\x00WAVE", "broken", "no chunks")
    for name, s in (("mono", mono), ("stereo", stereo), ("b8", w8)):
        fmt = chunk(s, b"fmt ")
        data = chunk(s, b"data")
        header = data[1] + 8
        yield from truncations("wav", name, s, header)
        yield from bit_flips("wav", name, s, header, rng, 30)
        f = fmt[1] + 8
        fields = [
            ("riffsize", 4, "<I", [0, 4, 36, len(s) - 9, len(s), 0x7FFFFFFF, 0xFFFFFFFF], "any"),
            ("fmtsize", fmt[1] + 4, "<I", [0, 2, 14, 15, 17, 40, 0xFFFF, 0xFFFFFFFF], "any"),
            ("tag", f, "<H", [0, 2, 3, 6, 7, 0x11, 0xFFFE, 0xFFFF], "any"),
            ("chan", f + 2, "<H", [0], "broken"),
            ("chan", f + 2, "<H", [1, 2, 3, 4, 6, 8, 0xFFFF], "any"),
            ("rate", f + 4, "<I", [0], "broken"),
            ("rate", f + 4, "<I", [1, 99, 100, 200001, 0x7FFFFFFF, 0xFFFFFFFF], "any"),
            ("byterate", f + 8, "<I", [0, 1, 0xFFFFFFFF], "any"),
            ("align", f + 12, "<H", [0, 1, 3, 5, 0xFFFF], "any"),
            ("bits", f + 14, "<H", [0, 1, 4, 7, 12, 20, 24, 32, 33, 64, 0xFFFF], "any"),
            ("datasize", data[1] + 4, "<I", [0, 1, 2, 3, data[2] - 1, data[2] + 1, data[2] * 2, 0x7FFFFFFF,
                                             0xFFFFFFFF], "any"),
        ]
        for label, offset, fm, values, expect in fields:
            for v in values:
                seconds = 0.5
                if label == "rate" and v:
                    seconds = 4000 / max(100, min(v, 200000))
                if label in ("chan", "align", "bits"):
                    seconds = 4000 * 4 / 22050 + 1
                yield Case("wav", f"{name}_{label}{v}", put(s, offset, fm, v), expect, f"{label} = {v}",
                           seconds=seconds)
        yield Case("wav", f"{name}_nodata", s[:data[1]], "broken", "no data chunk")
        yield Case("wav", f"{name}_nofmt", s[:12] + s[data[1]:], "broken", "no fmt chunk")
        yield Case("wav", f"{name}_data_first", s[:12] + s[data[1]:] + s[fmt[1]:fmt[1] + 8 + fmt[2]], "any",
                   "data before fmt")
        junk = b"LIST" + struct.pack("<I", 0xFFFFFF00) + b"INFO"
        yield Case("wav", f"{name}_list_huge", s[:fmt[1]] + junk + s[fmt[1]:], "any", "a LIST chunk claiming 4 GiB")
        odd = b"junk" + struct.pack("<I", 3) + b"abc"
        yield Case("wav", f"{name}_odd_chunk", s[:data[1]] + odd + s[data[1]:], "any", "an odd chunk without its pad")
        padded = s[:data[1]] + odd + b"\0" + s[data[1]:]
        yield Case("wav", f"{name}_odd_chunk_pad", put(padded, 4, "<I", len(padded) - 8), "valid",
                   "an odd chunk with its pad")
        yield Case("wav", f"{name}_rifx", b"RIFX" + s[4:], "broken", "big-endian RIFX")
        yield Case("wav", f"{name}_two_data", s + s[data[1]:], "any", "a second data chunk")
        yield Case("wav", f"{name}_garbage", s + bytes(rng.randrange(256) for _ in range(3000)), "any",
                   "garbage after the data")


def aiff_cases(seeds, rng):
    mono = seeds.stream("aiff", 1, 4000)
    stereo = seeds.stream("aiff", 2, 4000)
    for ch in (1, 2):
        for n in SHORT_FRAMES:
            yield Case("aiff", f"short{ch}ch{n}", seeds.stream("aiff", ch, n), "valid", f"{n} frames, {ch} ch")
    yield Case("aiff", "zero", b"", "broken", "empty file")
    yield Case("aiff", "form_only", b"FORM\x00\x00\x00\x04AIFF", "broken", "no chunks")
    for name, s in (("mono", mono), ("stereo", stereo)):
        comm = chunk(s, b"COMM")
        ssnd = chunk(s, b"SSND")
        header = ssnd[1] + 16
        yield from truncations("aiff", name, s, header)
        yield from bit_flips("aiff", name, s, header, rng, 30)
        c = comm[1] + 8
        fields = [
            ("formsize", 4, ">I", [0, 4, len(s) - 9, len(s), 0xFFFFFFFF], "any"),
            ("commsize", comm[1] + 4, ">I", [0, 17, 19, 0xFFFFFFFF], "any"),
            ("chan", c, ">H", [0], "broken"),
            ("chan", c, ">H", [3, 6, 0xFFFF], "any"),
            ("frames", c + 2, ">I", [0, 1, 3999, 4001, 0x7FFFFFFF, 0xFFFFFFFF], "any"),
            ("bits", c + 6, ">H", [0, 1, 8, 12, 24, 32, 33, 0xFFFF], "any"),
            ("ssndsize", ssnd[1] + 4, ">I", [0, 7, 8, 9, ssnd[2] + 2, 0xFFFFFFFF], "any"),
            ("ssndoff", ssnd[1] + 8, ">I", [1, 2, 0xFFFF, 0xFFFFFFFF], "any"),
            ("ssndblock", ssnd[1] + 12, ">I", [1, 0xFFFFFFFF], "any"),
        ]
        for label, offset, fm, values, expect in fields:
            for v in values:
                yield Case("aiff", f"{name}_{label}{v}", put(s, offset, fm, v), expect, f"{label} = {v}", seconds=1)
        for label, rate in (("zero", 0.0), ("tiny", 1e-300), ("one", 1.0), ("huge", 1e300), ("max", 4294967295.0),
                            ("frac", 22050.5)):
            raw = bytearray(s)
            raw[c + 8 : c + 18] = extended(rate)
            yield Case("aiff", f"{name}_rate_{label}", raw, "broken" if rate == 0 else "any", f"rate {rate}",
                       seconds=4000 / max(100, min(rate, 200000)) if rate else 0.5)
        for label, ten in (("inf", b"\x7f\xff\x80" + bytes(7)), ("nan", b"\x7f\xff\xc0" + bytes(7)),
                           ("neg", b"\xc0\x0d\xac\x44" + bytes(6)), ("denorm", bytes(9) + b"\x01")):
            raw = bytearray(s)
            raw[c + 8 : c + 18] = ten
            yield Case("aiff", f"{name}_rate_{label}", raw, "any", f"rate bytes {label}")
        yield Case("aiff", f"{name}_nossnd", s[:ssnd[1]], "broken", "no SSND chunk")
        yield Case("aiff", f"{name}_nocomm", s[:12] + s[ssnd[1]:], "broken", "no COMM chunk")
        yield Case("aiff", f"{name}_aifc", s[:8] + b"AIFC" + s[12:], "any", "AIFC form type")
        yield Case("aiff", f"{name}_garbage", s + bytes(rng.randrange(256) for _ in range(3000)), "any",
                   "garbage after the sound")


def kob_cases(seeds, rng):
    vok = seeds.stream("vok", 1, 3000)
    vem = seeds.stream("vem", 1, 3000)
    two = seeds.kob([vok, vem])
    one = seeds.kob([seeds.stream("vok", 2, 2000)])
    short = seeds.kob([seeds.stream("vok", 1, 33)])
    wav = seeds.kob([seeds.stream("wav", 2, 1000)])
    yield Case("kob", "two", two, "valid", "a VOK and a VEM")
    yield Case("kob", "one", one, "valid", "one stereo VOK")
    yield Case("kob", "short", short, "valid", "one 33-frame mono VOK")
    yield Case("kob", "wav_inside", wav, "any", "a WAV inside")
    yield Case("kob", "zero", b"", "broken", "empty file")
    yield Case("kob", "magic_only", b"KOB\0", "broken", "magic only")
    for name, s in (("two", two), ("one", one)):
        n = get(s, 4, "<I")
        yield from truncations("kob", name, s, 8 * n + 16, get(s, 8, "<I") + get(s, 12, "<I"))
        yield from bit_flips("kob", name, s, 8 * n + 16, rng, 20)
        for v in (0, 1, 2, 3, 0xFFFF, 0x10000, 0x7FFFFFFF, 0xFFFFFFFF):
            yield Case("kob", f"{name}_count{v}", put(s, 4, "<I", v), "broken" if v == 0 else "any", f"N = {v}")
        for v in (0, 1, 16, 2047, 2049, len(s) - 1, len(s), len(s) + 2048, 0x7FFFFFFF, 0xFFFFFFFF):
            yield Case("kob", f"{name}_off{v}", put(s, 8, "<I", v), "any", f"entry 0 offset = {v}")
        for v in (0, 1, 17, 2048, len(s), 0x7FFFFFFF, 0xFFFFFFFF):
            yield Case("kob", f"{name}_len{v}", put(s, 12, "<I", v), "broken" if v == 0 else "any",
                       f"entry 0 length = {v}")
        for v in (0, 1, len(s), 0xFFFFFFFF):
            yield Case("kob", f"{name}_names{v}", put(s, 8 + 8 * n, "<I", v), "any", f"name table offset = {v}")
        yield Case("kob", f"{name}_magic", b"KOX\0" + s[4:], "broken", "wrong magic")
        first = get(s, 8, "<I")
        inner = s[first:first + get(s, 12, "<I")]
        damaged = s[:first] + put(inner, 7, ">B", 9) + s[first + len(inner):]
        yield Case("kob", f"{name}_inner_chan9", damaged, "broken", "inside VOK with 9 channels")
        damaged = s[:first] + put(inner, 8, ">I", 0) + s[first + len(inner):]
        yield Case("kob", f"{name}_inner_rate0", damaged, "broken", "inside VOK with rate 0")
        damaged = s[:first] + bytes(len(inner)) + s[first + len(inner):]
        yield Case("kob", f"{name}_inner_zero", damaged, "broken", "inside file all zeros")


def vyr_cases(seeds, rng):
    a = seeds.stream("vok", 1, 3000)
    b = seeds.stream("vok", 2, 2000)
    two = vyr([a, b])
    yield Case("vyr", "two", two, "valid", "two VOK entries")
    yield Case("vyr", "short", vyr([seeds.stream("vok", 1, 32)]), "valid", "one 32-frame mono VOK")
    yield Case("vyr", "vem", vyr([seeds.stream("vem", 1, 3000)]), "any", "a VEM entry")
    yield Case("vyr", "zero", b"", "broken", "empty file")
    yield Case("vyr", "tiny", bytes(7), "broken", "seven bytes")
    yield from truncations("vyr", "two", two, 24, get(two, 8, ">I") + len(a))
    yield from bit_flips("vyr", "two", two, 24, rng, 20)
    for v in (0, 1, 3, 255, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF):
        yield Case("vyr", f"count{v}", put(two, 4, ">I", v), "broken" if v == 0 else "any", f"C = {v}")
    for v in (0, 1, 8, 23, 24, 25, len(two) - 1, len(two), 0x7FFFFFFF, 0xFFFFFFFF):
        yield Case("vyr", f"off{v}", put(two, 8, ">I", v), "any", f"entry 0 offset = {v}")
    for v in (0, 1, 0xFFFFFFFF):
        yield Case("vyr", f"size{v}", put(two, 12, ">I", v), "any", f"entry 0 size = {v}")
    first = get(two, 8, ">I")
    for label, at, fm, v in (("chan9", 7, ">B", 9), ("rate0", 8, ">I", 0), ("total_huge", 12, ">I", 0xFFFFFFFF),
                             ("sig", 0, ">H", 0x1234)):
        expect = "any" if label == "total_huge" else "broken"
        yield Case("vyr", f"inner_{label}", put(two, first + at, fm, v), expect, f"entry 0 {label}")
    yield Case("vyr", "inner_noend", two[: first + len(a) - 18], "broken", "entry 0 without its end record")


def vun_cases(seeds, rng):
    mono = seeds.vun([(1, 6000, 22050)])
    two = seeds.vun([(1, 6000, 22050), (2, 6000, 22050)])
    shortv = seeds.vun([(1, 33, 22050)])
    yield Case("vun", "mono", mono, "valid", "one mono track")
    yield Case("vun", "two", two, "valid", "a mono and a stereo track")
    yield Case("vun", "short", shortv, "valid", "one 33-frame mono track")
    yield Case("vun", "zero", b"", "broken", "empty file")
    yield Case("vun", "magic_only", b"VUNF", "broken", "magic only")
    for name, s in (("mono", mono), ("two", two)):
        yield from truncations("vun", name, s, 6144, s.rindex(b"VUNE") + 16)
        yield from bit_flips("vun", name, s, 80, rng, 25)
        yield from bit_flips("vun", name + "pkt", s[:6144 + 2048], 6144 + 2048, rng, 25)
        p = get(s, 24, ">H")
        song = 32 + 16 * p
        track = song + 8 + 8 * s[song]
        fields = [
            ("csize", 4, ">I", [0, 6135, 6137, 0xFFFFFFFF]),
            ("v1", 8, ">B", [0, 2, 255]),
            ("brate", 10, ">H", [0, 1, 0xFFFF]),
            ("align", 12, ">I", [0, 1, 1024, 4096, 0xFFFFFFFF]),
            ("phrases", 24, ">H", [0, 2, 360, 361, 0xFFFF]),
            ("p0off", 32, ">I", [0, 6143, 6145, len(s), 0xFFFFFFFF]),
            ("p0size", 36, ">I", [0, 1, 2048, len(s), 0xFFFFFFFF]),
            ("p0len", 40, ">I", [0, 1, 0xFFFFFFFF]),
            ("p0rate", 44, ">I", [0, 1, 0xFFFFFFFF]),
            ("songs", song, ">B", [0, 5, 255]),
            ("songb", song + 8, ">H", [1, 0xFFFF]),
            ("songle", song + 14, ">H", [0, 2, 0xFFFF]),
            ("tracks", track, ">B", [0, 3, 32, 33, 255]),
            ("t0rate", track + 8, ">I", [0, 1, 0xFFFFFFFF]),
            ("t0chan", track + 12, ">B", [0, 3, 255]),
        ]
        for label, offset, fm, values in fields:
            for v in values:
                expect = "broken" if (label in ("phrases", "tracks") and v == 0) else "any"
                yield Case("vun", f"{name}_{label}{v}", put(s, offset, fm, v), expect, f"{label} = {v}", seconds=1)
        yield Case("vun", f"{name}_magic", b"VUNX" + s[4:], "broken", "wrong magic")
        yield Case("vun", f"{name}_notag", s[:6138] + b"(c)XXX" + s[6144:], "any", "damaged header tag")
        pkt = bytearray(s)
        pos = 6144
        while pos + 16 <= len(s) and s[pos:pos + 4] == b"VUNP":
            size = get(s, pos + 4, ">I")
            if rng.random() < 0.3:
                struct.pack_into(">H", pkt, pos + 10, 0xFFFF)
            pos += 8 + size
        yield Case("vun", f"{name}_pktlen", pkt, "any", "packet data lengths of 65535")
        pkt = bytearray(s)
        struct.pack_into(">I", pkt, 6144 + 4, 0xFFFFFFF0)
        yield Case("vun", f"{name}_pktsize_huge", pkt, "any", "first packet claims 4 GiB")
        pkt = bytearray(s)
        pkt[6144 + 8] = 40
        yield Case("vun", f"{name}_pkt_track40", pkt, "any", "first packet for track 40")
        pkt = bytearray(s)
        pkt[6144 + 16 + 7] = 9
        yield Case("vun", f"{name}_pkt_chan9", pkt, "any", "first track's VOK header with 9 channels")


GENERATORS = {"vok": vok_cases, "vem": vem_cases, "wav": wav_cases, "aiff": aiff_cases, "kob": kob_cases,
              "vyr": vyr_cases, "vun": vun_cases}


def make_cases(bindir, workdir, kinds, seed=20261101):
    seeds = Seeds(bindir, workdir)
    rng = random.Random(seed)
    cases, names = [], set()
    for kind in kinds:
        for case in GENERATORS[kind](seeds, rng):
            if case.filename in names:
                continue
            names.add(case.filename)
            cases.append(case)
    # Wrong extensions: what the name says and what the bytes are disagree.
    swaps = [("vok", "wav"), ("wav", "vok"), ("vem", "vok"), ("aiff", "wav"), ("vok", "vem"), ("wav", "vyr"),
             ("vok", "kob"), ("vok", "vun")]
    for content, ext in swaps:
        if content in kinds:
            data = seeds.stream(content, 1, 3000)
            cases.append(Case(content, f"named_{ext}", data, "any", f"a {content} file named .{ext}", ext=ext))
    return cases


# ---- running --------------------------------------------------------------------------

SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:", "ERROR: ThreadSanitizer",
                   "UndefinedBehaviorSanitizer", "Segmentation fault")


def run_one(player, case, path, mode, outdir, timeout=None):
    render = None
    if mode == "render":
        render = os.path.join(outdir, case.filename + ".render.wav")
        args = [player, "--render", render, "--loops", "2", path]
    else:
        args = [player, "--device", "null", "--loops", "2", path]
    timeout = timeout or 20 + 3 * min(case.seconds, 60)
    env = dict(os.environ)
    env.setdefault("ASAN_OPTIONS", "detect_leaks=1:abort_on_error=1")
    env.setdefault("UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1")
    try:
        proc = subprocess.run(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=timeout, env=env)
        status, err = proc.returncode, proc.stderr
        hung = False
    except subprocess.TimeoutExpired as e:
        status, err, hung = None, e.stderr or b"", True
    if render and os.path.exists(render):
        os.remove(render)
    err_text = err.decode("utf-8", "replace")
    if hung:
        verdict = "hang"
    elif status < 0 or any(m in err_text for m in SANITIZER_MARKS):
        verdict = "crash"
    elif status == 0:
        verdict = "accepted" if case.expect == "broken" else "ok"
    elif os.path.basename(path) not in err_text:
        verdict = "unnamed"
    elif case.expect == "valid":
        verdict = "refused"
    else:
        verdict = "ok"
    return {"mode": mode, "args": args, "status": status, "stderr": err_text, "verdict": verdict,
            "timeout": timeout}


# The null device plays in real time, and a damaged rate can make a small file sound for
# minutes (the device's lowest rate is 100 Hz): a null run that times out where the render
# finished is given this long once more, and counts as "slow" when it then ends.
SLOW_TIMEOUT = 150


def run_case(player, case, path, outdir):
    render = run_one(player, case, path, "render", outdir)
    null = run_one(player, case, path, "null", outdir)
    if null["verdict"] == "hang" and render["verdict"] != "hang":
        again = run_one(player, case, path, "null", outdir, timeout=SLOW_TIMEOUT)
        if again["verdict"] != "hang":
            again["slow"] = again["verdict"]
            again["verdict"] = "slow"
        null = again
    return [null, render]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(os.path.dirname(here))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", default=os.path.join(root, "build-asan", "bin"), help="folder of the built programs")
    parser.add_argument("--out", default=os.path.join(root, "build-hostile"), help="folder for the failing cases")
    parser.add_argument("--jobs", type=int, default=8)
    parser.add_argument("--only", default=",".join(KINDS), help="kinds to make, comma-separated")
    parser.add_argument("--limit", type=int, default=0, help="run only the first N cases (0: all)")
    parser.add_argument("--keep-files", action="store_true", help="keep every generated file in OUT/files")
    parser.add_argument("--list", action="store_true", help="only list the cases")
    args = parser.parse_args()

    kinds = [k for k in args.only.split(",") if k]
    for k in kinds:
        if k not in KINDS:
            parser.error(f"unknown kind {k}")
    player = os.path.join(args.bin, "vokplayer")
    for tool in ("vokplayer", "hostile_seeds", "koblink", "vunmaker"):
        if not os.access(os.path.join(args.bin, tool), os.X_OK):
            sys.exit(f"hostile_run: {os.path.join(args.bin, tool)} is missing (build it first)")

    work = tempfile.mkdtemp(prefix="hostile.")
    try:
        seeds_dir = os.path.join(work, "seeds")
        os.makedirs(seeds_dir)
        cases = make_cases(args.bin, seeds_dir, kinds)
        if args.limit:
            cases = cases[: args.limit]
        if args.list:
            for c in cases:
                print(f"{c.filename:50s} {c.expect:6s} {len(c.data):8d}  {c.note}")
            print(f"{len(cases)} cases")
            return 0
        files = os.path.join(work, "files")
        os.makedirs(files)
        for c in cases:
            with open(os.path.join(files, c.filename), "wb") as f:
                f.write(c.data)
        os.makedirs(args.out, exist_ok=True)
        scratch = os.path.join(work, "renders")
        os.makedirs(scratch)

        results = {}
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            futures = {pool.submit(run_case, player, c, os.path.join(files, c.filename), scratch): c for c in cases}
            done = 0
            for fut in concurrent.futures.as_completed(futures):
                c = futures[fut]
                for r in fut.result():
                    results[(c.filename, r["mode"])] = r
                done += 1
                if sys.stderr.isatty():
                    print(f"\r{done}/{len(cases)}", end="", file=sys.stderr)
        if sys.stderr.isatty():
            print(file=sys.stderr)

        verdicts = ("ok", "crash", "hang", "slow", "accepted", "unnamed", "refused")
        table = {}
        failing = []
        for c in cases:
            for mode in ("null", "render"):
                r = results[(c.filename, mode)]
                row = table.setdefault((c.kind, mode), {v: 0 for v in verdicts})
                row[r["verdict"]] += 1
                if r["verdict"] != "ok":
                    failing.append((c, r))

        print(f"{len(cases)} files ({sum(c.expect == 'valid' for c in cases)} valid, "
              f"{sum(c.expect == 'broken' for c in cases)} broken, {sum(c.expect == 'any' for c in cases)} unusual), "
              f"each played twice")
        print(f"{'kind':6s} {'player':8s}" + "".join(f"{v:>10s}" for v in verdicts))
        for kind in kinds:
            for mode in ("null", "render"):
                row = table.get((kind, mode))
                if row:
                    print(f"{kind:6s} {mode:8s}" + "".join(f"{row[v]:10d}" for v in verdicts))
        totals = {v: sum(r[v] for r in table.values()) for v in verdicts}
        print(f"{'all':6s} {'':8s}" + "".join(f"{totals[v]:10d}" for v in verdicts))

        fails = os.path.join(args.out, "failures")
        if os.path.isdir(fails):
            shutil.rmtree(fails)
        for c, r in failing:
            folder = os.path.join(fails, r["verdict"])
            os.makedirs(folder, exist_ok=True)
            target = os.path.join(folder, c.filename)
            if not os.path.exists(target):
                with open(target, "wb") as f:
                    f.write(c.data)
            with open(target + f".{r['mode']}.txt", "w") as f:
                f.write(f"case: {c.filename}\nexpect: {c.expect}\nwhat: {c.note}\n")
                f.write(f"command: {' '.join(r['args'])}\n")
                f.write(f"status: {'timeout after %ss' % r['timeout'] if r['status'] is None else r['status']}\n")
                f.write("stderr:\n" + r["stderr"][-6000:])
        if failing:
            print(f"failing cases: {fails}/")
            by = {}
            for c, r in failing:
                by.setdefault(r["verdict"], []).append(f"{c.filename} ({r['mode']})")
            for v in verdicts[1:]:
                if v in by:
                    shown = ", ".join(by[v][:12]) + (", ..." if len(by[v]) > 12 else "")
                    print(f"  {v}: {len(by[v])}: {shown}")
        if args.keep_files:
            dest = os.path.join(args.out, "files")
            if os.path.isdir(dest):
                shutil.rmtree(dest)
            shutil.copytree(files, dest)
        return 1 if any(r["verdict"] != "slow" for _, r in failing) else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
