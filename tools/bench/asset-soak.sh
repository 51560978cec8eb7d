#!/bin/sh
# The asset service after a flood ends: for every kind of flood (silent, slow-head, body withheld,
# body behind empty lines, large answers held unread), ended by SIGTERM and by SIGKILL after each
# length, a request of the page is answered within a second right after the end, and again once
# every time-out of the flood's last connections has passed. The service runs as a process of its
# own and lives through all the lengths of its kind and signal, as in the application; the lanes
# run side by side. Not part of the test run: the default matrix takes about fifteen minutes.
#
#   tools/bench/asset-soak.sh [build folder] [count] [lengths] [lanes]   (500, "20 60 180", 4)
#
# Set ASSET_FLOOD to run another build of the asset-flood program (an older service, say).
set -eu

# shellcheck source=tools/bench/common.sh
. "$(dirname "$0")/common.sh"
count=${2:-500}
lengths=${3:-20 60 180}
lanes=${4:-4}
limit=1.0

if [ -n "${ASSET_FLOOD:-}" ]; then
  tool=$ASSET_FLOOD
else
  bench_build asset-flood
  tool=$build/bench/asset-flood
fi
bench_work

# One lane: a service, then for each length a flood of KIND ended by SIGNAL, each followed by two
# requests of the page. Prints one line per length; "FAIL" marks a request slower than the limit
# or not answered.
lane() {
  kind=$1
  signal=$2
  dir=$work/$kind-$signal
  mkdir -p "$dir"
  mkfifo "$dir/in"
  "$tool" serve <"$dir/in" >"$dir/address" &
  server=$!
  exec 4>"$dir/in"  # the service serves until this is closed
  for _ in $(seq 1 100); do [ -s "$dir/address" ] && break; sleep 0.1; done
  read -r port path large <"$dir/address"
  for length in $lengths; do
    "$tool" attack "$kind" "$count" "$port" "$path" "$large" &
    attacker=$!
    sleep "$length"
    kill "-$signal" "$attacker"
    wait "$attacker" 2>/dev/null || true
    after=$("$tool" probe "$port" "$path" || true)
    sleep 6  # past the longest time-out of a connection the flood left behind
    later=$("$tool" probe "$port" "$path" || true)
    verdict=ok
    for delay in "$after" "$later"; do
      awk -v d="$delay" -v l="$limit" 'BEGIN { exit !(d != "failed" && d != "" && d + 0 <= l) }' ||
        verdict=FAIL
    done
    printf '%-10s %-4s %4s s: right after %s s, 6 s later %s s  %s\n' \
      "$kind" "$signal" "$length" "$after" "$later" "$verdict"
  done
  exec 4>&-
  wait "$server" || true
}

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg); $count connections; lengths $lengths s"
running=0
for kind in silent slow-head body blank-line holders; do
  for signal in TERM KILL; do
    lane "$kind" "$signal" >"$work/$kind-$signal.out" 2>&1 &
    bench_pids="$bench_pids $!"
    running=$((running + 1))
    if [ "$running" -ge "$lanes" ]; then
      wait
      running=0
    fi
  done
done
wait
cat "$work"/*.out
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
! grep -q FAIL "$work"/*.out
