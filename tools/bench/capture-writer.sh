#!/bin/sh
# The take writer against ffmpeg's own libx264 encoding of the same raw BGRA frames, run side by
# side by hyperfine (same preset, tuning, key-frame interval, profile and bit rate; both convert
# BGRA to 4:2:0 themselves), and the steady CPU cost of recording a window that changes all the
# time, on a private virtual display.
#
#   tools/bench/capture-writer.sh [build folder]
#   (FRAMES=90 WIDTH=1920 HEIGHT=1080 frames by default; RECORD_SECONDS=20 of steady recording
#    after WARMUP_SECONDS=12, past the first 10.67 s of activity)
set -eu

# shellcheck source=tools/bench/common.sh
. "$(dirname "$0")/common.sh"
frames=${FRAMES:-90}
width=${WIDTH:-1920}
height=${HEIGHT:-1080}
warmup=${WARMUP_SECONDS:-12}
measured=${RECORD_SECONDS:-20}

bench_require hyperfine ffmpeg Xvfb
bench_build capture-writer tavrin_test_window
tool=$build/bench/capture-writer
window_program=$build/apps/recorder/capture/tests/tavrin_test_window

bench_work

echo "== take writer: $frames frames of ${width}x${height}"
"$tool" frames "$work/frames.bgra" "$width" "$height" "$frames"
hyperfine --shell=none --warmup 1 --min-runs 5 --export-json "$work/times.json" \
  -n "take writer" "$tool encode $work/frames.bgra $width $height $work/ours.mp4" \
  -n "ffmpeg libx264" "ffmpeg -v error -y -f rawvideo -pix_fmt bgra -s ${width}x${height} -framerate 15 -i $work/frames.bgra -c:v libx264 -preset veryfast -tune zerolatency -g 1 -bf 0 -b:v 1200k -profile:v high -pix_fmt yuv420p $work/theirs.mp4"
python3 - "$work/times.json" "$frames" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
frames = int(sys.argv[2])
fps = {r["command"]: frames / r["mean"] for r in results}
for name, value in fps.items():
    print(f"{name}: {value:.1f} frames/s")
print(f"take writer / ffmpeg: {fps['take writer'] / fps['ffmpeg libx264']:.2f}")
PY

echo "== steady recording of a ${width}x${height} window that changes 30 times a second"
bench_start_display "${width}x${height}"
mkfifo "$work/commands"
"$window_program" --size "$width" "$height" <"$work/commands" >"$work/window" &
bench_pids=$!
exec 4>"$work/commands"
for _ in $(seq 1 100); do grep -q '^window ' "$work/window" 2>/dev/null && break; sleep 0.1; done
id=$(sed -n 's/^window //p' "$work/window")
echo "animate 30" >&4
"$tool" record "$id" "$work/take.mp4" "$warmup" "$measured"
echo quit >&4
exec 4>&-
