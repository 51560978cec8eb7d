#!/bin/sh
# The asset service under a local program that holds many connections and reopens each one as
# soon as the service closes it: the worst delay of the page's Range requests over a few seconds,
# with COUNT connections that say nothing (silent), that stall after their request line
# (slow-head), that announce a body they never send (body) or do so behind empty lines
# (blank-line), beside the same requests with no other connection (the floor), all in one run.
#
#   tools/bench/asset-flood.sh [build folder] [counts] [seconds]   (counts "500 1500 3000", 10 s)
set -eu

# shellcheck source=tools/bench/common.sh
. "$(dirname "$0")/common.sh"
counts=${2:-500 1500 3000}
seconds=${3:-10}

bench_build asset-flood
tool=$build/bench/asset-flood

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
floor=$("$tool" none 0 "$seconds")
echo "$floor"
floor_worst=$(echo "$floor" | awk '{ print $4 }')
for kind in silent slow-head body blank-line; do
  for count in $counts; do
    line=$("$tool" "$kind" "$count" "$seconds")
    echo "$line" | awk -v floor="$floor_worst" '{ printf "%s = %.0f x the floor'"'"'s worst\n", $0, $4 / floor }'
  done
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
