# shellcheck shell=sh
# The pieces every benchmark script shares; sourced after `set -eu` by a script of this folder,
# which keeps its own measurements.
#
#   root          the source tree
#   build         the build folder: the script's first argument, or <root>/build
#   work          a scratch folder, removed when the script ends (bench_work)
#   xvfb          the private display's server, ended with the script (bench_start_display)
#   bench_pids    further processes to end with the script, before the display

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
bench_name=$(basename "$0" .sh)

# Ends the script (status 2) unless every named program is on the PATH.
bench_require() {
  for bench_program in "$@"; do
    command -v "$bench_program" >/dev/null ||
      { echo "$bench_name: $bench_program is missing" >&2; exit 2; }
  done
}

# Builds the named targets of the build folder, quietly.
bench_build() {
  cmake --build "$build" --target "$@" >/dev/null
}

bench_cleanup() {
  for bench_pid in $bench_pids $xvfb; do kill "$bench_pid" 2>/dev/null || true; done
  rm -rf "$work"
}

bench_work() {
  work=$(mktemp -d)
  xvfb=""
  bench_pids=""
  trap bench_cleanup EXIT INT TERM
}

# A private virtual display of the given size ("1920x1080"), with any further Xvfb options;
# exports DISPLAY once the server has named it.
bench_start_display() {
  bench_size=$1
  shift
  rm -f "$work/display"
  Xvfb -displayfd 3 -screen 0 "${bench_size}x24" -nolisten tcp "$@" 3>"$work/display" 2>/dev/null &
  xvfb=$!
  for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  DISPLAY=":$(head -n1 "$work/display")"
  export DISPLAY
}
