#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_vokt (fuzz/corpus/fuzz_vokt/) with the project's tools.

Short clips on the engine's block and start-up boundaries (VOK mono and stereo, VEM, WAV,
AIFF), looped and scrambled VOKs, damaged variants, and copies whose appended last byte
picks the target's other play options (file device, transpose, stop after the loop passes).

  tests/hostile/make_fuzz_corpus.py [--bin build-asan/bin] [--out fuzz/corpus/fuzz_vokt]
                                    [--check build-asan/fuzz/fuzz_vokt --held-out DIR]

With --check every file is replayed through the target first; a file that fails goes to
the held-out folder instead of the corpus (the corpus is replayed by the test command, so
it holds only files the engine plays correctly today; the held-out ones are reproducers).
The corpus's found_* files are not made here: they are inputs the fuzzer once found
hanging (the smallest of each kind of hang), kept once the engine played them correctly.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hostile_run as hr  # noqa: E402

SHORT = (1, 2, 31, 32, 33, 367, 368, 1149, 1150, 1151, 2000)


def corpus(seeds):
    files = {}
    for ch in (1, 2):
        for n in SHORT:
            files[f"vok_{ch}ch_{n}.vok"] = seeds.stream("vok", ch, n)
    for n in (1, 33, 1151, 2000):
        files[f"vem_{n}.vem"] = seeds.stream("vem", 1, n)
    for ch in (1, 2):
        for n in (1, 32, 368, 2000):
            files[f"wav_{ch}ch_{n}.wav"] = seeds.stream("wav", ch, n)
        for n in (1, 33, 2000):
            files[f"aiff_{ch}ch_{n}.aif"] = seeds.stream("aiff", ch, n)
    files["wav_8bit_1000.wav"] = seeds.stream("wav", 1, 1000, bits=8)
    files["vok_8000hz_1151.vok"] = seeds.stream("vok", 1, 1151, rate=8000)
    looped = seeds.stream("vok", 1, 4000, loop=(1000, 3000))
    files["vok_loop_mono.vok"] = looped
    files["vok_loop_whole_stereo.vok"] = seeds.stream("vok", 2, 1500, loop=(1, 0))
    files["vok_loop_tail.vok"] = seeds.stream("vok", 1, 4000, loop=(500, 2500), keep_tail=True)
    files["vok_keyed.vok"] = seeds.stream("vok", 2, 1200, key="fuzz-key")

    # Damaged variants.
    vok = seeds.stream("vok", 2, 2000)
    vem = seeds.stream("vem", 1, 2000)
    wav = seeds.stream("wav", 2, 2000)
    aif = seeds.stream("aiff", 1, 2000)
    files["bad_vok_cut.vok"] = vok[: len(vok) // 2]
    files["bad_vok_rate0.vok"] = hr.put(vok, 8, ">I", 0)
    files["bad_vok_rate1.vok"] = hr.put(vok, 8, ">I", 1)
    files["bad_vok_chan9.vok"] = hr.put(vok, 7, ">B", 9)
    files["bad_vok_hoff_ffff.vok"] = hr.put(vok, 2, ">H", 0xFFFF)
    files["bad_vok_total_huge.vok"] = hr.put(vok, 12, ">I", 0xFFFFFFFF)
    files["bad_vok_noend.vok"] = vok[:-18]
    files["bad_vok_lead_zeros.vok"] = bytes(4) + vok
    files["bad_vok_loop_end_byte.vok"] = hr.put(looped, 0x20 + 20, ">I", 0xFFFFFFFF)
    files["bad_vok_loop_swapped.vok"] = hr.put(hr.put(looped, 0x20 + 8, ">I", 3000), 0x20 + 16, ">I", 1000)
    files["bad_vem_noend.vem"] = vem[:-17]
    files["bad_vem_zero_body.vem"] = vem[:36] + bytes(len(vem) - 53) + vem[-17:]
    files["bad_vem_total0.vem"] = hr.put(vem, 12, ">I", 0)
    files["bad_wav_data_huge.wav"] = hr.put(wav, 40, "<I", 0xFFFFFFF0)
    files["bad_wav_chan0.wav"] = hr.put(wav, 22, "<H", 0)
    files["bad_aiff_frames_huge.aif"] = hr.put(aif, hr.chunk(aif, b"COMM")[1] + 10, ">I", 0xFFFFFFFF)
    files["bad_empty"] = b""
    files["bad_sig_only.vok"] = b"\x80\x00"

    # The last byte picks the options: 0x40 file device, 0x80 stop after the loop passes,
    # bits 0..4 the transpose.
    for name, data in (("vok_2ch_1151.vok", files["vok_2ch_1151.vok"]), ("vem_2000.vem", files["vem_2000.vem"]),
                       ("wav_2ch_2000.wav", files["wav_2ch_2000.wav"]), ("vok_loop_mono.vok", looped)):
        stem, ext = os.path.splitext(name)
        for option, label in ((0x40, "file"), (0x47, "file_down5"), (0x98, "stop_up12"), (0x19, "down12")):
            files[f"opt_{stem}_{label}{ext}"] = data + bytes([option])
    return files


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(os.path.dirname(here))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", default=os.path.join(root, "build-asan", "bin"))
    parser.add_argument("--out", default=os.path.join(root, "fuzz", "corpus", "fuzz_vokt"))
    parser.add_argument("--check", help="the fuzz_vokt replay program to try each file with")
    parser.add_argument("--held-out", help="where files that fail the check go")
    args = parser.parse_args()
    if args.check and not args.held_out:
        parser.error("--check needs --held-out")

    work = tempfile.mkdtemp(prefix="corpus.")
    try:
        files = corpus(hr.Seeds(args.bin, work))
        os.makedirs(args.out, exist_ok=True)
        if args.held_out:
            os.makedirs(args.held_out, exist_ok=True)
        kept = held = 0
        for name, data in sorted(files.items()):
            target = os.path.join(args.out, name)
            if args.check:
                probe = os.path.join(work, name)
                with open(probe, "wb") as f:
                    f.write(data)
                proc = subprocess.run([args.check, probe], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                      timeout=600)
                if proc.returncode != 0:
                    shutil.copy(probe, os.path.join(args.held_out, name))
                    with open(os.path.join(args.held_out, name + ".txt"), "w") as f:
                        f.write(proc.stderr.decode("utf-8", "replace")[-4000:])
                    if os.path.exists(target):
                        os.remove(target)
                    held += 1
                    continue
            with open(target, "wb") as f:
                f.write(data)
            kept += 1
        print(f"{kept} files in {args.out}" + (f", {held} held out in {args.held_out}" if args.check else ""))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
