#!/bin/sh
# The window list: the median time of listing 20 overlapping 600x400 windows with their
# thumbnails (target under 0.5 s), beside the median time of listing one 1920x1080 window, that
# is one full-screen grab, scale and JPEG, on a private virtual display.
#
#   tools/bench/window-list.sh [build folder] [runs]
set -eu

# shellcheck source=tools/bench/common.sh
. "$(dirname "$0")/common.sh"
runs=${2:-15}

bench_require Xvfb
bench_build window-list

bench_work
bench_start_display 1920x1080
"$build/bench/window-list" "$runs"
