#!/bin/sh
# The asset service's resident memory under requests it refuses: a process of its own (as in the
# application) before and after COUNT requests, each for a path of about 6,000 bytes, without the
# secret and another each time (distinct), under it for a file that is not there and another each
# time (missing), and without the secret for one path over and over (same); beside the same service
# while one player plays a take at 300 KB/s for SECONDS (the player), all in one run. Each line
# gives the growth and the memory after the requests against the player's; a line over 2 MB of
# growth is marked.
#
#   tools/bench/asset-memory.sh [build folder] [count] [seconds]   (30000, 10 s)
#
# Set ASSET_FLOOD to run another build of the asset-flood program (an older service, say).
set -eu

# shellcheck source=tools/bench/common.sh
. "$(dirname "$0")/common.sh"
count=${2:-30000}
seconds=${3:-10}

if [ -n "${ASSET_FLOOD:-}" ]; then
  tool=$ASSET_FLOOD
else
  bench_build asset-flood
  tool=$build/bench/asset-flood
fi
bench_work

# Resident memory of a process, in kB.
resident() {
  awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"
}

# One service, one load ("refuse KIND" or "play"): prints "BEFORE AFTER" (kB) and the load's line.
measure() {
  dir=$work/$1-$2
  mkdir -p "$dir"
  mkfifo "$dir/in"
  "$tool" serve <"$dir/in" >"$dir/address" &
  server=$!
  bench_pids="$bench_pids $server"
  exec 4>"$dir/in"  # the service serves until this is closed
  for _ in $(seq 1 100); do [ -s "$dir/address" ] && break; sleep 0.1; done
  read -r port path large <"$dir/address"
  "$tool" probe "$port" "$path" >/dev/null  # the HTTP server at work once
  sleep 1
  before=$(resident "$server")
  if [ "$1" = play ]; then
    line=$("$tool" play "$port" "$large" "$seconds")
  else
    line=$("$tool" refuse "$2" "$count" "$port" "$path")
  fi
  sleep 1
  after=$(resident "$server")
  exec 4>&-
  wait "$server" || true
  echo "$before $after $line"
}

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
player=$(measure play 1x)
echo "$player" | awk '{
  printf "player: %.1f MB before, %.1f MB after (%+.1f MB); %s\n", $1 / 1024, $2 / 1024,
    ($2 - $1) / 1024, substr($0, index($0, $3))
}'
player_after=$(echo "$player" | awk '{ print $2 }')
for kind in distinct missing same; do
  measure refuse "$kind" | awk -v floor="$player_after" -v kind="$kind" '{
    mark = $2 - $1 > 2048 ? "  GROWS" : ""
    printf "%s: %.1f MB before, %.1f MB after (%+.1f MB) = %.2f x the player'"'"'s; %s%s\n",
      kind, $1 / 1024, $2 / 1024, ($2 - $1) / 1024, $2 / floor, substr($0, index($0, $3)), mark
  }'
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
