#!/usr/bin/env bash
# The player window under a real window manager (openbox on a virtual X display), started
# and closed with Enter several times: the rectangle it saves is its outer one (frame
# included), and the next start shows the window at that same place and outer size, so
# the window neither grows by its frame nor wanders. Ends with a rectangle written by hand:
# the window's frame lands exactly on it.
#   window_manager_cycles.sh PATH/TO/VokPlayer
# Exit 77 (skipped) when Xvfb, openbox, xdotool or xwininfo is missing.
set -euo pipefail
program=$1
for tool in Xvfb openbox xdotool xwininfo xprop; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed (scripts/setup installs it)"; exit 77; }
done

work=$(mktemp -d /tmp/player-wm.XXXXXX)
xvfb_pid="" wm_pid="" player_pid=""
cleanup() {
  for pid in $player_pid $wm_pid $xvfb_pid; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
chmod 700 "$work"
mkdir -p "$work/home" "$work/run"
chmod 700 "$work/run"
# The settings file lives beside the program: a copy of it here keeps the build's own clean.
cp "$program" "$work/VokPlayer"
ini="$work/VokPlayer.ini"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/run"
export QT_QPA_PLATFORM=xcb
unset QT_SCALE_FACTOR

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# A free display number: the server names the one it took.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.05
done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -n1 "$work/display")"

openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm_pid=$!
for _ in $(seq 200); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.05
done
xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' || fail "openbox did not start: $(cat "$work/openbox.log")"

# The outer rectangle (the window and its window manager frame) of a window as "left top
# right bottom"; empty until the window manager has framed it.
frame_of() {
  local extents
  extents=$(xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.*= *//p' | tr -d ',')
  [ -n "$extents" ] || return 0
  xwininfo -id "$1" | awk -v extents="$extents" '
    /Absolute upper-left X:/ { x = $4 } /Absolute upper-left Y:/ { y = $4 }
    /Width:/ { w = $2 } /Height:/ { h = $2 }
    END { split(extents, e, " "); print x - e[1], y - e[3], x + w + e[2], y + h + e[4] }'
}

# The saved rectangle: the settings file's first four lines.
saved() { head -n4 "$ini" | tr -d '\r' | tr '\n' ' ' | sed 's/ $//'; }

# One start: waits for the window to settle (to show the rectangle expected, when one is
# given, or the same one twice in a row 200 ms apart), records its frame, closes it with
# the key given and waits for the program to end. Prints the frame it had.
cycle() {
  local key=$1 expected=${2:-} window frame previous=""
  "$work/VokPlayer" --device null >"$work/player.log" 2>&1 &
  player_pid=$!
  window=$(timeout 30 xdotool search --sync --onlyvisible --pid "$player_pid" --name '^VOK Player') ||
    fail "no player window: $(cat "$work/player.log")"
  window=$(echo "$window" | head -n1)
  for _ in $(seq 50); do
    frame=$(frame_of "$window")
    if [ -n "$expected" ]; then
      [ "$frame" = "$expected" ] && break
    else
      [ -n "$frame" ] && [ "$frame" = "$previous" ] && break
    fi
    previous=$frame
    sleep 0.2
  done
  xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
  xdotool key --clearmodifiers "$key"
  for _ in $(seq 150); do
    kill -0 "$player_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$player_pid" 2>/dev/null; then
    fail "$key did not close the window"
  fi
  wait "$player_pid" || fail "the player ended with status $?: $(cat "$work/player.log")"
  player_pid=""
  echo "$frame"
}

first=""
for round in 1 2 3 4; do
  # Return and the keypad's Enter alike close the window.
  key=Return
  [ $((round % 2)) = 0 ] && key=KP_Enter
  before=""
  [ -f "$ini" ] && before=$(saved)
  shown=$(cycle "$key" "$before")
  [ -f "$ini" ] || fail "round $round: no settings file written"
  after=$(saved)
  echo "round $round: shown at $shown, saved $after (restored from ${before:-nothing})"
  [ "$after" = "$shown" ] || fail "round $round: saved $after, but the window's frame was $shown"
  if [ -n "$before" ]; then
    [ "$shown" = "$before" ] || fail "round $round: restored $before, but the window's frame was $shown"
  fi
  [ -n "$first" ] || first=$after
  [ "$after" = "$first" ] || fail "round $round: the rectangle moved from $first to $after"
done

# A rectangle of the user's: the frame lands on it exactly.
printf '137\r\n91\r\n1137\r\n791\r\n\r\n0\r\n0\r\n' >"$ini"
shown=$(cycle Return "137 91 1137 791")
echo "written 137 91 1137 791: shown at $shown, saved $(saved)"
[ "$shown" = "137 91 1137 791" ] || fail "the window's frame was $shown, not the rectangle written"
[ "$(saved)" = "137 91 1137 791" ] || fail "saved $(saved) after the written rectangle"
echo "every start kept the outer rectangle"
