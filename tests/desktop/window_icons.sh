#!/usr/bin/env bash
# window_icons.sh BIN_DIR: run on an X display (xvfb-run). Starts each window program and
# checks that its window carries the program's own icon: the colour of the icon's
# background, sampled beside its left edge, from the window's _NET_WM_ICON.
set -euo pipefail
bin=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
check_icon() {  # PROGRAM RGB ARGS...
  local program=$1 rgb=$2
  shift 2
  "$bin/$program" "$@" >/dev/null 2>&1 &
  local pid=$!
  local window
  window=$(timeout 30 xdotool search --sync --onlyvisible --pid "$pid" 2>/dev/null | head -n 1) || true
  [ -n "$window" ] || { kill "$pid" 2>/dev/null; fail "$program showed no window"; }
  local values
  values=$(xprop -id "$window" -notype 32c _NET_WM_ICON | sed 's/^[^=]*= *//; s/,//g')
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  read -r -a icon <<<"$values"
  [ "${#icon[@]}" -gt 2 ] || fail "$program's window has no icon"
  local width=${icon[0]} height=${icon[1]}
  local pixel=${icon[$((2 + (32 * height / 64) * width + 6 * width / 64))]}
  local got
  got=$(printf '%02x%02x%02x' $(((pixel >> 16) & 255)) $(((pixel >> 8) & 255)) $((pixel & 255)))
  [ "$got" = "$rgb" ] || fail "$program's window icon is not its own (#$got where #$rgb was drawn)"
  echo "$program: own icon (${width}x${height})"
}
check_icon VokEncoder 2d5d8a
check_icon KobLink 6a4a2a
check_icon VunMaker 5a3a7a
check_icon VokPlayer 2a6a4a --device null
