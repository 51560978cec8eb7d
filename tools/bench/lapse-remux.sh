#!/bin/sh
# The copy-only time-lapse of a long take (every tenth of its key frames copied as stored)
# against ffmpeg copying the same frames, run side by side by hyperfine. The peer is
# `ffmpeg -c copy` with the noise bit-stream filter dropping all but the same frames: a plain
# copy that cannot pick samples by the index, so it reads and demuxes every one. Both outputs
# must hold the same packets (ffprobe's SHA-256 of each packet's data). The script prints each
# one's time and bytes read (the kernel's count, rchar) next to the floor: the kept samples'
# bytes, the take's movie header with the index, and the output read back once when its own
# movie header moves ahead of the media data (both copies do that).
#
#   tools/bench/lapse-remux.sh [build folder]
#   (SECONDS_LONG=600 of 15 frames a second, WIDTH=640 HEIGHT=360 by default)
set -eu

# shellcheck source=tools/bench/common.sh
. "$(dirname "$0")/common.sh"
seconds=${SECONDS_LONG:-600}
width=${WIDTH:-640}
height=${HEIGHT:-360}
stride=10

bench_require hyperfine ffmpeg ffprobe
bench_build lapse-remux
tool=$build/bench/lapse-remux

bench_work
take=$work/take.mp4
ours=$work/ours.mp4
peer=$work/peer.mp4

# A take as the recorder writes them: H.264, every frame a key frame, 15 frames a second.
ffmpeg -v error -f lavfi -i "testsrc2=s=${width}x${height}:r=15:d=$seconds,noise=alls=10:allf=t" \
  -c:v libx264 -preset ultrafast -crf 32 -g 1 -bf 0 -pix_fmt yuv420p "$take"
frames=$(ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets \
  -of csv=p=0 "$take")

# The times a time-lapse of the take asks for: the middle of each run of ten frames, which is
# frame 10j + 5. The peer keeps the same frames by their number.
times=$(awk -v n="$frames" -v s="$stride" 'BEGIN {
  for (j = 0; j * s + s / 2 < n; ++j) printf "%s%.3f", (j ? "," : ""), (j + 0.5) * s / 15 }')
drop="not(eq(mod(n\\,$stride)\\,$((stride / 2))))"

# hyperfine splits its commands as a shell would: the filter's escaped commas go in quotes.
ours_command="$tool $take $times $ours"
peer_command="ffmpeg -v error -i $take -map 0:v -c copy -bsf:v noise=drop='$drop' -movflags +faststart $peer"

# Bytes read by a command and the programs it starts, as the kernel counts them.
bytes_read() {
  sh -c '"$@" || exit 1; awk "/^rchar:/ { print \$2 }" /proc/$$/io' sh "$@"
}
rm -f "$ours" "$peer"
ours_bytes=$(bytes_read "$tool" "$take" "$times" "$ours")
peer_bytes=$(bytes_read ffmpeg -v error -i "$take" -map 0:v -c copy -bsf:v "noise=drop=$drop" \
  -movflags +faststart "$peer")

# Same packets, same order: the copies must agree before their speed means anything.
hashes() {
  ffprobe -v error -select_streams v:0 -show_entries packet=data_hash -show_data_hash sha256 \
    -of csv=p=0 "$1"
}
hashes "$ours" >"$work/ours.txt"
hashes "$peer" >"$work/peer.txt"
cmp -s "$work/ours.txt" "$work/peer.txt" ||
  { echo "lapse-remux: the two copies differ in their packets" >&2; exit 1; }
kept=$(wc -l <"$work/ours.txt")

# The floor: the kept samples' bytes, the movie header (with the index) of the take and the
# output read back once.
kept_bytes=$(ffprobe -v error -select_streams v:0 -show_entries packet=size -of csv=p=0 "$take" |
  awk -v s="$stride" 'NR % s == s / 2 + 1 { sum += $1 } END { print sum }')
output_bytes=$(stat -c %s "$ours")
header_bytes=$(ffprobe -v trace "$take" 2>&1 |
  awk '/type:.moov. parent:.root./ { sub(/.*sz: /, ""); print $1 + 0; exit }')

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
# Beside them, ours copying a single frame: the fixed cost of starting the program and loading
# its media libraries, which both commands pay.
hyperfine --shell=none --warmup 2 --min-runs 10 --export-csv "$work/times.csv" \
  --prepare "rm -f $ours $peer $work/one.mp4" --command-name "ours" "$ours_command" \
  --command-name "ffmpeg -c copy" "$peer_command" \
  --command-name "ours one frame" "$tool $take 0.333 $work/one.mp4"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

awk -F, -v take="$(stat -c %s "$take")" -v frames="$frames" -v kept="$kept" \
  -v ours_bytes="$ours_bytes" -v peer_bytes="$peer_bytes" \
  -v floor_bytes="$((kept_bytes + header_bytes + output_bytes))" '
  NR > 1 { median[$1] = $4 }
  END {
    mb = 1048576
    printf "take: %d frames, %.1f MiB; %d frames kept\n", frames, take / mb, kept
    printf "floor (kept samples, take header, output read back): %.2f MiB read\n", floor_bytes / mb
    printf "ours:            %8.3f s (median) %8.2f MiB read\n", median["ours"], ours_bytes / mb
    printf "ffmpeg -c copy:  %8.3f s (median) %8.2f MiB read\n", median["ffmpeg -c copy"],
           peer_bytes / mb
    printf "ours one frame:  %8.3f s (median): starting the program\n", median["ours one frame"]
    printf "ours = %.2f x the time and %.2f x the bytes of ffmpeg; %.2f x the floor bytes\n",
           median["ours"] / median["ffmpeg -c copy"], ours_bytes / peer_bytes,
           ours_bytes / floor_bytes
  }' "$work/times.csv"
