#!/bin/sh
# The asset service under a local program that holds many connections and reopens each one as
# soon as the service closes it: the worst and the median delay of the page's Range requests over a
# few seconds, with COUNT connections that say nothing (silent), that stall after their request
# line (slow-head), that announce a body they never send (body) or do so behind empty lines
# (blank-line), and with SLOW connections that ask for a large take and read none of it (holders)
# or read it slowly, 1 KiB every 140 ms through the smallest receive buffer (slow-readers), or half
# of each (mixed), and with SPREAD holders over 200 large takes while each request of the page asks
# for a take of its own (spread), beside the same requests with no other connection (the floor),
# all in one run. A request refused for want of a slot counts with its delay; a holders, spread,
# slow-readers or mixed line over 2 s, or with a refusal, is marked.
#
# Then the players: two players each play a take of their own at 300 KB/s for the same seconds
# beside the floods of PLAYERS ("kind:count" each) and beside none (their floor). A line counts
# how often their answers were ended (RESET marks any) or refused, how much each played, and the
# worst delay of their requests; one that played half a second less than the floor is marked.
#
#   tools/bench/asset-flood.sh [build folder] [counts] [seconds] [slow] [players] [spread]
#       (counts "500 1500 3000", 10 s, slow "64 200 500",
#        players "slow-readers:200 holders:500 mixed:500 mixed:1500", spread "600 3000")
#
# Set ASSET_FLOOD to run another build of the asset-flood program (an older service, say).
set -eu

# shellcheck source=tools/bench/common.sh
. "$(dirname "$0")/common.sh"
counts=${2:-500 1500 3000}
seconds=${3:-10}
slow=${4:-64 200 500}
players=${5:-slow-readers:200 holders:500 mixed:500 mixed:1500}
spread=${6:-600 3000}

if [ -n "${ASSET_FLOOD:-}" ]; then
  tool=$ASSET_FLOOD
else
  bench_build asset-flood
  tool=$build/bench/asset-flood
fi

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
floor=$("$tool" none 0 "$seconds")
echo "$floor"
floor_worst=$(echo "$floor" | awk '{ print $4 }')
floor_median=$(echo "$floor" | awk '{ print $7 }')
# One flood: its line, with its worst and median delays against the floor's.
flood() {
  "$tool" "$1" "$2" "$seconds" |
    awk -v worst="$floor_worst" -v median="$floor_median" -v kind="$1" '{
      # A floor median that rounds to nothing counts as the printed precision.
      m = median > 0 ? median : 0.00005
      slow = kind == "holders" || kind == "spread" || kind == "slow-readers" || kind == "mixed"
      over = slow && ($4 + 0 > 2) ? "  OVER 2 s" : ""
      if (slow && $12 + 0 > 0) over = over "  BUSY"
      printf "%s = %.0f x the floor'"'"'s worst, %.0f x its median%s\n", $0, $4 / worst, $7 / m, over
    }'
}
for kind in silent slow-head body blank-line; do
  for count in $counts; do flood "$kind" "$count"; done
done
for kind in holders slow-readers mixed; do
  for count in $slow; do flood "$kind" "$count"; done
done
flood mixed 1500
for count in $spread; do flood spread "$count"; done

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
floor=$("$tool" players none 0 "$seconds")
echo "$floor"
floor_played=$(echo "$floor" | awk '{ print $9 < $12 ? $9 : $12 }')
for kind_count in $players; do
  "$tool" players "${kind_count%%:*}" "${kind_count#*:}" "$seconds" |
    awk -v floor="$floor_played" '{
      mark = $5 + 0 > 0 ? "  RESET" : ""
      if ($9 + 0 < floor - 0.5 || $12 + 0 < floor - 0.5) mark = mark "  STALLED"
      printf "%s (floor: played %.2f s)%s\n", $0, floor, mark
    }'
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
