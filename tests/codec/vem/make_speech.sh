#!/usr/bin/env bash
# Makes a mono 24 kHz 16-bit speech recording with espeak-ng, for the VEM round-trip
# tests and the codec benchmark.  Usage: make_speech.sh OUT.wav [SECONDS]
# The text repeats until the wanted length; the result is trimmed (or padded) to exactly
# SECONDS so every run measures the same amount of sound.
set -euo pipefail
out=${1:?usage: make_speech.sh OUT.wav [SECONDS]}
seconds=${2:-60}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

text="The quick brown fox jumps over the lazy dog. A journey of a thousand miles begins \
with a single step. Speech coding keeps the voice clear while the stream stays small. \
Seven silver swans swam silently seaward. Please check the level of the left channel, \
then play the next phrase from the top. Numbers like three hundred and forty two, and \
dates like the fifth of November, test the vowels and the hissing consonants alike. "
full=""
for _ in $(seq 1 $(( seconds / 20 + 2 ))); do full="$full$text"; done

espeak-ng -s 160 -w "$tmp/raw.wav" "$full"
sox "$tmp/raw.wav" -r 24000 -c 1 -b 16 -e signed-integer "$tmp/rs.wav" gain -3 rate -h
sox "$tmp/rs.wav" "$out" trim 0 "$seconds" pad 0 "$seconds" trim 0 "$seconds"
