#!/usr/bin/env python3
"""Sorts fuzz_vokt's crash files into distinct faults.

Replays every file through the replay build of the target and groups the files by what
they report: the target's own hang message with its numbers left out (state, kind,
channels, loop, device), or the sanitizer's summary line. Prints one line per group with
its count and its smallest file, and copies that file to OUT/ when --out is given.

  tests/hostile/triage_fuzz.py DIR... [--target build-asan/fuzz/fuzz_vokt] [--out DIR]

Run by hand; not part of the test command.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys


def signature(text):
    for line in text.splitlines():
        if line.startswith("fuzz_vokt:"):
            m = re.search(r"state (\d+) \((\w+)\).*\(kind (-?\d+), (\d+) channels.*?held, ([a-z ]+), transpose "
                          r"(-?\d+), (\d+) loop passes(, looped header)?\)", line)
            if not m:
                return line
            state, name, kind, channels, device, pitch, passes, looped = m.groups()
            kinds = {"-1": "unknown", "0": "VOK", "1": "WAV", "2": "SPSD", "3": "AIFF", "4": "AU", "10": "VEM"}
            shape = f"hang in {name}: {kinds.get(kind, kind)}, {'mono' if channels == '1' else channels + ' ch'}"
            if looped:
                shape += f", looped ({'no pass' if passes == '0' else 'after passes'})"
            if int(pitch) > 0:
                shape += ", transposed up"
            return shape
        if line.startswith("SUMMARY:"):
            return re.sub(r"0x[0-9a-f]+", "ADDR", line)
    return "no report (exit status only)"


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(os.path.dirname(here))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("dirs", nargs="+")
    parser.add_argument("--target", default=os.path.join(root, "build-asan", "fuzz", "fuzz_vokt"))
    parser.add_argument("--out")
    args = parser.parse_args()
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=1:abort_on_error=1",
               UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1")
    groups = {}
    passed = 0
    for d in args.dirs:
        for name in sorted(os.listdir(d)):
            path = os.path.join(d, name)
            if not os.path.isfile(path) or name.endswith(".txt"):
                continue
            try:
                proc = subprocess.run([args.target, path], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                      timeout=300, env=env)
                text, status = proc.stderr.decode("utf-8", "replace"), proc.returncode
            except subprocess.TimeoutExpired:
                text, status = "fuzz_vokt: replay timed out", -1
            if status == 0:
                passed += 1
                continue
            groups.setdefault(signature(text), []).append((os.path.getsize(path), path, text))
    for sig, files in sorted(groups.items(), key=lambda g: -len(g[1])):
        files.sort()
        size, path, text = files[0]
        print(f"{len(files):5d}  {sig}\n       smallest: {path} ({size} bytes)")
        if args.out:
            os.makedirs(args.out, exist_ok=True)
            slug = re.sub(r"[^a-zA-Z0-9]+", "_", sig).strip("_")[:70]
            shutil.copy(path, os.path.join(args.out, slug + ".bin"))
            with open(os.path.join(args.out, slug + ".txt"), "w") as f:
                f.write(text[-6000:])
    print(f"{passed} files replay cleanly now")
    return 0


if __name__ == "__main__":
    sys.exit(main())
