#!/usr/bin/env bash
# Runs a Linux build and a Windows build (under Wine) on the same inputs and compares what
# each writes, byte for byte:
#   tests/windows/same_bytes.sh LINUX_BUILD WINDOWS_BUILD
# Each build folder holds bin/ (the tools) and tests/windows/codec_bytes (the codec driver);
# what only one of them has is listed as skipped. The inputs are made here: the bundled
# examples and tones and noise, mono and stereo, at four rates. Each side encodes (VOK with
# and without a loop or a keycode, VEM, one job and four at once), decodes, reports with
# vokinfo (text, JSON, the seam), interleaves a VUN file, links an archive and renders
# through the player (plain, resampled, transposed, quieter). Compared: every file written,
# and each command's standard output, standard error and exit status. Prints one line per
# output ("same", "DIFFERS", or "same text" when only the line ends differ) and ends with the
# count; exit 1 when any output differs, 2 on a usage error. A "note:" line names the math
# functions a Windows program takes from a system library: under Wine those are Wine's, so
# a same there does not yet show Windows' results.
# Wine runs in WINEPREFIX when that is set, else in a prefix of its own that is removed
# afterwards. SAME_BYTES_RUNNER names another command to run the Windows programs with (empty:
# run them directly, as the script's own check does with two Linux builds).
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 LINUX_BUILD WINDOWS_BUILD" >&2; exit 2; }
linux=$(cd "$1" && pwd)
windows=$(cd "$2" && pwd)
src=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/same-bytes.XXXXXX")
runner=${SAME_BYTES_RUNNER-wine}
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
own_prefix=
if [ -z "${WINEPREFIX:-}" ]; then
  own_prefix=$work/wine
  export WINEPREFIX=$own_prefix
fi
export WINEDEBUG=-all
cleanup() {
  if [ -n "$own_prefix" ]; then "$wineserver" -k 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
if [ "$runner" = wine ]; then
  # A new prefix is made by the first program that runs, and says so: not in a compared run.
  if [ -n "$own_prefix" ]; then "$wineserver" -p 2>/dev/null || true; fi
  wine cmd /c exit >/dev/null 2>&1 || true
fi

mkdir -p "$work/in"
cp "$src"/examples/*.wav "$src"/examples/*.aif "$work/in/"
cp "$src/examples/music_loop.wav" "$work/in/track2.wav"
python3 "$src/bench/make_corpus.py" "$work/in"
(cd "$work/in" && ls) > "$work/inputs.txt"
# The archive stamps each entry with its file's time: the same files, at one time, for both.
mkdir -p "$work/in/kob"
cp "$src/examples/music_loop.wav" "$src/examples/speech.wav" "$src/examples/chime.aif" "$work/in/kob/"
touch -d '2026-05-04 03:02:01' "$work"/in/kob/*

skipped=()
# tool SIDE NAME: the command that runs program NAME of that side, or nothing.
tool() {
  case $1 in
    linux) [ -x "$linux/$2" ] && echo "$linux/$2" ;;
    windows) [ -f "$windows/$2.exe" ] && echo "$runner $windows/$2.exe" ;;
  esac
  return 0
}
have() { [ -n "$(tool linux "$1")" ] && [ -n "$(tool windows "$1")" ]; }

# step SIDE NAME PROGRAM ARGS...: runs the side's PROGRAM in its folder, keeping its
# standard output, standard error and status as NAME.out, NAME.err and NAME.status.
step() {
  local side=$1 name=$2 program=$3
  shift 3
  local cmd
  cmd=$(tool "$side" "$program")
  (cd "$work/$side" && HOME="$work/$side/home" XDG_CONFIG_HOME="$work/$side/home/.config" LC_ALL=C TZ=UTC \
    $cmd "$@" >"log/$name.out" 2>"log/$name.err" </dev/null; echo $? >"log/$name.status") || true
}

# piped SIDE NAME IN OUT PROGRAM ARGS...: as step, with standard input from IN and standard
# output into OUT, an output compared byte for byte (a stream, so no line end may change).
piped() {
  local side=$1 name=$2 input=$3 output=$4 program=$5
  shift 5
  local cmd
  cmd=$(tool "$side" "$program")
  (cd "$work/$side" && HOME="$work/$side/home" XDG_CONFIG_HOME="$work/$side/home/.config" LC_ALL=C TZ=UTC \
    $cmd "$@" <"$input" >"$output" 2>"log/$name.err"; echo $? >"log/$name.status") || true
}

run() {
  local side=$1 dir=$work/$1
  mkdir -p "$dir/log" "$dir/home"
  ln -s ../in "$dir/in"
  cd "$dir"  # the names below, and their patterns, are the side's own
  local inputs
  mapfile -t inputs < "$work/inputs.txt"
  local wavs=() monos=()
  for f in "${inputs[@]}"; do
    case $f in
      *.wav) wavs+=("in/$f") ;;
    esac
    case $f in
      *_1.wav | speech.wav) monos+=("in/$f") ;;
    esac
  done
  if have tests/windows/codec_bytes; then
    mkdir -p "$dir/codec"
    for f in "${wavs[@]}"; do
      local b
      b=$(basename "$f" .wav)
      step "$side" "codec-vok-$b" tests/windows/codec_bytes vok "$f" "codec/$b.vok"
      step "$side" "codec-key-$b" tests/windows/codec_bytes vok "$f" "codec/$b.key.vok" secret
      step "$side" "codec-dec-$b" tests/windows/codec_bytes dec "codec/$b.vok" "codec/$b.vok.raw"
      step "$side" "codec-deckey-$b" tests/windows/codec_bytes dec "codec/$b.key.vok" "codec/$b.key.raw" secret
    done
    for f in "${monos[@]}"; do
      local b
      b=$(basename "$f" .wav)
      step "$side" "codec-vem-$b" tests/windows/codec_bytes vem "$f" "codec/$b.vem"
      step "$side" "codec-decvem-$b" tests/windows/codec_bytes dec "codec/$b.vem" "codec/$b.vem.raw"
    done
    step "$side" codec-coefficients tests/windows/codec_bytes coefficients codec/coefficients.txt
  elif [ "$side" = linux ]; then
    skipped+=("the codec driver (tests/windows/codec_bytes)")
  fi
  if have bin/vokencoder; then
    mkdir -p "$dir/vok" "$dir/vokj4" "$dir/looped" "$dir/key" "$dir/vem" "$dir/dec" "$dir/decvem"
    step "$side" encode bin/vokencoder --json -j1 --output-dir vok "${wavs[@]}" in/chime.aif
    step "$side" encode-j4 bin/vokencoder -j4 --output-dir vokj4 "${wavs[@]}" in/chime.aif
    step "$side" encode-loop bin/vokencoder -j1 --loop=1000-9000 --output-dir looped "${wavs[@]}"
    step "$side" encode-key bin/vokencoder -j1 --key=secret --output-dir key in/tone_22050_2.wav in/music_loop.wav
    step "$side" encode-vem bin/vokencoder -j1 --vem --output-dir vem "${monos[@]}"
    step "$side" decode bin/vokencoder --decode -j1 --output-dir dec vok/*.vok
    step "$side" decode-vem bin/vokencoder --decode -j4 --output-dir decvem vem/*.vem
    step "$side" decode-j4 bin/vokencoder --decode -j4 --output-dir dec looped/music_loop.vok
    step "$side" decode-aif bin/vokencoder --decode vok/chime.vok dec/chime.aif
    step "$side" decode-key bin/vokencoder --decode --key=secret key/tone_22050_2.vok dec/tone_22050_2.key.wav
    piped "$side" decode-stdout vok/speech.vok dec/stdout.wav bin/vokencoder --decode - -
  elif [ "$side" = linux ]; then
    skipped+=("vokencoder")
  fi
  if have bin/vunmaker; then
    step "$side" vunmaker bin/vunmaker -o two.vun in/music_loop.wav in/track2.wav
  elif [ "$side" = linux ]; then
    skipped+=("vunmaker")
  fi
  if have bin/koblink; then
    step "$side" koblink bin/koblink -o all.kob --id all --header all.h --no-log in/kob/music_loop.wav in/kob/speech.wav \
      in/kob/chime.aif
  elif [ "$side" = linux ]; then
    skipped+=("koblink")
  fi
  if have bin/vokinfo; then
    local made=()
    for f in vok/music_loop.vok looped/music_loop.vok vem/speech.vem key/tone_22050_2.vok two.vun all.kob; do
      [ -f "$dir/$f" ] && made+=("$f")
    done
    step "$side" vokinfo bin/vokinfo "${wavs[@]}" in/chime.aif "${made[@]}"
    step "$side" vokinfo-json bin/vokinfo --json "${wavs[@]}" in/chime.aif "${made[@]}"
    step "$side" vokinfo-seam bin/vokinfo --seam in/music_loop.wav in/chime.aif
    step "$side" vokinfo-seam-json bin/vokinfo --json --seam --reach 4096 in/music_loop.wav
    if [ -f "$dir/looped/tone_44100_2.vok" ]; then
      step "$side" vokinfo-seam-vok bin/vokinfo --seam looped/tone_44100_2.vok looped/noise_8000_1.vok looped/speech.vok
    fi
  elif [ "$side" = linux ]; then
    skipped+=("vokinfo")
  fi
  if have bin/vokplayer && [ -d "$dir/vok" ]; then
    mkdir -p "$dir/render"
    step "$side" render-loop bin/vokplayer --render render/music_loop.wav --loops 2 vok/music_loop.vok
    step "$side" render-stereo bin/vokplayer --render render/tone_44100_2.wav vok/tone_44100_2.vok
    step "$side" render-vem bin/vokplayer --render render/speech.wav vem/speech.vem
    step "$side" render-rates bin/vokplayer --render render/rates.wav vok/tone_8000_1.vok vok/noise_48000_2.vok in/speech.wav
    step "$side" render-transpose bin/vokplayer --render render/transposed.wav --transpose 3.25 vok/tone_22050_1.vok
    step "$side" render-down bin/vokplayer --render render/down.wav --transpose -7.5 --volume -6 vok/noise_22050_2.vok
    step "$side" render-volume bin/vokplayer --render render/quiet.wav --volume -13.7 vok/speech.vok
    if [ -f "$dir/two.vun" ]; then
      step "$side" render-vun bin/vokplayer --render render/two.wav two.vun
    fi
  elif [ "$side" = linux ]; then
    skipped+=("vokplayer")
  fi
}

run linux
run windows
cd "$work"

differ=0 total=0
while IFS= read -r -d '' f; do
  rel=${f#"$work/linux/"}
  total=$((total + 1))
  other=$work/windows/$rel
  if [ ! -e "$other" ]; then
    echo "DIFFERS $rel (not written by the Windows build)"
    differ=$((differ + 1))
  elif cmp -s "$f" "$other"; then
    echo "same    $rel"
  elif [[ $rel == log/* ]] && cmp -s "$f" <(tr -d '\r' <"$other"); then
    echo "same text $rel (CRLF line ends)"
  else
    echo "DIFFERS $rel"
    differ=$((differ + 1))
  fi
done < <(find "$work/linux" -path "$work/linux/home" -prune -o -path "$work/linux/in" -prune -o -type f -print0 | sort -z)
extra=$(cd "$work/windows" && find . -path ./home -prune -o -path ./in -prune -o -type f -print | wc -l)
if [ "$extra" -ne "$total" ]; then
  echo "the Windows build wrote $extra outputs, the Linux build $total"
  differ=$((differ + 1))
fi
for s in ${skipped[@]+"${skipped[@]}"}; do echo "skipped: $s (not in both builds)"; done
# Math functions a Windows program takes from a system library compute there as Windows'
# own do, not as Wine's: a result of theirs that reaches an output is named.
objdump=$(command -v x86_64-w64-mingw32-objdump || true)
if [ -n "$objdump" ]; then
  math='^(a?(cos|sin|tan)h?|atan2|exp|exp2|expm1|log|log10|log1p|log2|pow|cbrt|hypot|fmod|sqrt)f?$'
  while IFS= read -r -d '' exe; do
    names=$("$objdump" -p "$exe" | awk '/DLL Name:/ { dll = $3 } NF == 3 && $1 ~ /^[0-9a-f]+$/ { print dll ":" $3 }' |
      awk -F: -v re="$math" '$2 ~ re { print $2 " (" $1 ")" }' | sort -u | paste -sd, -)
    [ -z "$names" ] || echo "note: ${exe#"$windows/"} takes from system libraries: $names"
  done < <(find "$windows/bin" "$windows/tests/windows" -maxdepth 1 -name '*.exe' -print0 2>/dev/null | sort -z)
fi
echo "$total outputs compared, $differ differ"
[ "$differ" -eq 0 ]
