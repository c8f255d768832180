#!/usr/bin/env bash
# desktop_check.sh SOURCE_DIR BIN_DIR: see CMakeLists.txt beside this file.
set -euo pipefail
src=$1
bin=$2
share=$src/apps/qtcommon/share
for tool in desktop-file-validate update-mime-database gio xvfb-run xdotool xprop; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/setup installs it)" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

for entry in "$share"/*.desktop; do
  desktop-file-validate "$entry" || fail "$entry is not a valid desktop entry"
done
# "Open with" adds to the encoder's list; the player takes every type of the suite.
grep -qx 'Exec=VokEncoder --add %F' "$share/VokEncoder.desktop" || fail "VokEncoder's entry does not add"
player_types=$(sed -n 's/^MimeType=//p' "$share/VokPlayer.desktop")

# The types, as a desktop sees them once the package is installed.
export XDG_DATA_HOME=$work/data XDG_DATA_DIRS=/usr/share HOME=$work/home XDG_RUNTIME_DIR=$work/run
mkdir -p "$XDG_DATA_HOME/mime/packages" "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
cp "$share/qelaudio-mime.xml" "$XDG_DATA_HOME/mime/packages/"
update-mime-database "$XDG_DATA_HOME/mime" 2>"$work/mime.log" || { cat "$work/mime.log" >&2; fail "update-mime-database"; }

files=$work/files
mkdir -p "$files"
cp "$src/examples/speech.wav" "$src/examples/music_loop.wav" "$files/"
(cd "$files" && "$bin/vokencoder" speech.wav -odir="$files/" >/dev/null && "$bin/vokencoder" speech.wav -vem -odir="$files/" >/dev/null)
"$bin/vunmaker" -q -o "$files/music.vun" "$files/music_loop.wav" >/dev/null
"$bin/koblink" -o "$files/sounds.kob" --no-header "$files/speech.vok" >/dev/null
# A container of one entry: the stream at offset 16.
{ printf 'VYR1\0\0\0\1\0\0\0\x10\0\0\0\0'; cat "$files/speech.vok"; } >"$files/speech.vyr"

type_of() { gio info -a standard::content-type "$1" | sed -n 's/^ *standard::content-type: //p'; }
check() {  # FILE TYPE
  local got
  got=$(type_of "$1")
  [ "$got" = "$2" ] || fail "$(basename "$1") is \"$got\", not $2"
  case ";$player_types" in *";$2;"*) ;; *) fail "VokPlayer's entry does not take $2" ;; esac
}
check "$files/speech.vok" audio/x-qelaudio-vok
check "$files/speech.vem" audio/x-qelaudio-vem
check "$files/music.vun" audio/x-qelaudio-vun
check "$files/sounds.kob" application/x-qelaudio-kob
check "$files/speech.vyr" application/x-qelaudio-vyr
# Without their names, the formats that have a signature are still known by it.
for pair in speech.vok:audio/x-qelaudio-vok speech.vem:audio/x-qelaudio-vem music.vun:audio/x-qelaudio-vun \
            sounds.kob:application/x-qelaudio-kob; do
  cp "$files/${pair%%:*}" "$files/unnamed"
  check "$files/unnamed" "${pair#*:}"
done

# Opening a VOK file with the player's entry: the entry's command with the file in place of
# %F starts the player, which plays it (rendered to a file instead of the sound card).
exec_line=$(sed -n 's/^Exec=//p' "$share/VokPlayer.desktop")
read -r -a command <<<"${exec_line//%F/$files/speech.vok}"
command[0]=$bin/${command[0]}
"${command[@]}" --render "$work/heard.wav" >"$work/player.log" 2>&1 || { cat "$work/player.log" >&2; fail "the player did not play"; }
[ "$(stat -c %s "$work/heard.wav")" -gt 100000 ] || fail "the player rendered almost nothing"
# Every window shows its program's own icon.
QT_QPA_PLATFORM=xcb ASAN_OPTIONS=detect_leaks=0 xvfb-run -a -s "-screen 0 1280x1024x24" \
  bash "$(dirname "$0")/window_icons.sh" "$bin" || fail "window icons"
echo "desktop integration: all checks passed"
