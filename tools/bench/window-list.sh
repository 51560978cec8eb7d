#!/bin/sh
# The window list: the median time of listing 20 overlapping 600x400 windows with their
# thumbnails (target under 0.5 s), beside the median time of listing one 1920x1080 window, that
# is one full-screen grab, scale and JPEG, on a private virtual display.
#
#   tools/bench/window-list.sh [build folder] [runs]
set -eu

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
runs=${2:-15}

command -v Xvfb >/dev/null || { echo "window-list: Xvfb is missing" >&2; exit 2; }
cmake --build "$build" --target window-list >/dev/null

work=$(mktemp -d)
xvfb=""
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.1; done
DISPLAY=":$(head -n1 "$work/display")"
export DISPLAY
"$build/bench/window-list" "$runs"
