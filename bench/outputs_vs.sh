#!/usr/bin/env bash
# Runs every tool of two builds over one corpus and compares what they write, byte for byte:
# the check that a change inside the suite leaves its outputs as they were.
#   bench/outputs_vs.sh OLD_BIN_DIR NEW_BIN_DIR
# The corpus: the bundled examples and generated tones and noise, mono and stereo, at four
# rates. Each build encodes (VOK, VEM, with a loop, with a keycode), decodes, links an
# archive, interleaves a VUN file and renders through the player. Prints one line per output
# and ends with the count of outputs that differ (exit 1 when any does).
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 OLD_BIN_DIR NEW_BIN_DIR" >&2; exit 2; }
old=$(cd "$1" && pwd)
new=$(cd "$2" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/outputs-vs.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in"
cp "$src"/examples/*.wav "$src"/examples/*.aif "$work/in/"
python3 "$src/bench/make_corpus.py" "$work/in"
run() {  # bin dir, output dir
  local bin=$1 dir=$2
  mkdir -p "$dir/vok" "$dir/looped" "$dir/key" "$dir/vem" "$dir/dec"
  (cd "$work" && HOME="$dir" XDG_CONFIG_HOME="$dir/.config" "$bin/vokencoder" in/*.wav in/*.aif -odir="$dir/vok/") >/dev/null
  (cd "$work" && HOME="$dir" XDG_CONFIG_HOME="$dir/.config" "$bin/vokencoder" in/*.wav -lps=1000 -lpe=9000 -odir="$dir/looped/") >/dev/null
  (cd "$work" && HOME="$dir" XDG_CONFIG_HOME="$dir/.config" "$bin/vokencoder" in/tone_22050_2.wav -key=secret -odir="$dir/key/") >/dev/null
  (cd "$work" && HOME="$dir" XDG_CONFIG_HOME="$dir/.config" "$bin/vokencoder" in/*_1.wav in/speech.wav -vem -odir="$dir/vem/") >/dev/null
  for f in "$dir"/vok/*.vok "$dir"/vem/*.vem; do
    "$bin/vokencoder" --decode "$f" "$dir/dec/$(basename "$f").wav" >/dev/null
  done
  # Names as passed go into the header: relative ones, the same for both builds.
  (cd "$dir" && "$bin/koblink" -o all.kob --header all.h --no-log vok/*.vok) >/dev/null
  cp "$work/in/music_loop.wav" "$work/track2.wav" 2>/dev/null || true
  "$bin/vunmaker" -o "$dir/two.vun" "$work/in/music_loop.wav" "$work/track2.wav" >/dev/null
  for f in "$dir"/vok/music_loop.vok "$dir"/vok/tone_44100_2.vok "$dir"/vem/speech.vem; do
    "$bin/vokplayer" --render "$dir/$(basename "$f").render.wav" --loops 2 "$f" >/dev/null 2>&1
  done
}
run "$old" "$work/old"
run "$new" "$work/new"
differ=0 total=0
while IFS= read -r -d '' f; do
  rel=${f#"$work/old/"}
  total=$((total + 1))
  if cmp -s "$f" "$work/new/$rel"; then
    echo "same    $rel"
  else
    echo "DIFFERS $rel"
    differ=$((differ + 1))
  fi
done < <(find "$work/old" -type f ! -path '*/.config/*' ! -name '*.ini' -print0 | sort -z)
extra=$(cd "$work/new" && find . -type f ! -path '*/.config/*' ! -name '*.ini' | wc -l)
[ "$extra" -eq "$total" ] || { echo "the new build wrote $extra outputs, the old one $total"; differ=$((differ + 1)); }
echo "$total outputs compared, $differ differ"
[ "$differ" -eq 0 ]
