#!/usr/bin/env bash
# Regenerates the example sound files in this folder (needs python3-numpy, espeak-ng, sox).
set -euo pipefail
cd "$(dirname "$0")"
/usr/bin/python3 make_examples.py .
# Mono speech at 22050 Hz, trimmed of leading and trailing silence.
tmp=$(mktemp --suffix=.wav)
trap 'rm -f "$tmp"' EXIT
espeak-ng -v en -s 150 -w "$tmp" "Welcome to the encoder."
sox "$tmp" -b 16 -c 1 -r 22050 speech.wav silence 1 0.02 0.5% reverse silence 1 0.02 0.5% reverse
ls -l *.wav *.aif
