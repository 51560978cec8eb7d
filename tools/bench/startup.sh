#!/bin/sh
# Start-up and idle memory of the recorder beside a floor: a minimal GTK 3 + WebKitGTK program
# (startup-floor.c) whose static page posts one message back. Each run starts one program on a
# private virtual display in a D-Bus session of its own and measures
#   - the time from exec to the page's first message (TAVRIN_STARTUP_PROBE; the recorder honours it
#     in builds with automation, that is every build but Release), and
#   - the PSS of every process of the session (the program, its web processes, the bus and what
#     the bus started for it) after 10 s idle.
# The two programs alternate run by run; medians and the ratios recorder/floor are printed with the
# load average.
#
#   tools/bench/startup.sh [build folder] [runs]
set -eu

# shellcheck source=tools/bench/common.sh
. "$(dirname "$0")/common.sh"
runs=${2:-7}
idle=${TAVRIN_BENCH_IDLE:-10}
app=${TAVRIN_BENCH_APP:-$build/bin/tavrin-recorder}

bench_require Xvfb dbus-run-session cc pkg-config
[ -n "${TAVRIN_BENCH_APP:-}" ] || bench_build tavrin-recorder

bench_work

cc -O2 -o "$work/floor" "$root/tools/bench/startup-floor.c" \
  $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0)
cc -O2 -o "$work/exec" "$root/tools/bench/startup-exec.c"

# The display; started again when it is gone (a display lost to a busy machine costs a run, not
# the benchmark).
start_display() {
  bench_start_display 1920x1080 -noreset +extension RECORD
}
start_display
# A home of its own: the recorder's folders and web storage start empty and stay between runs.
HOME="$work/home"
XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_RUNTIME_DIR
unset DBUS_SESSION_BUS_ADDRESS

# "<PSS kB> <name>" for `pid` and each of its descendants.
tree_pss() {
  ps -eo pid=,ppid= | awk -v top="$1" '
    { parent[$1] = $2 }
    END {
      for (p in parent) {
        q = p
        while (q != "" && q != top && q > 1) q = parent[q]
        if (q == top) print p
      }
    }' | while read -r pid; do
    pss=$(awk '/^Pss:/ { print $2 }' "/proc/$pid/smaps_rollup" 2>/dev/null) || continue
    [ -n "$pss" ] && echo "$pss $(cat "/proc/$pid/comm" 2>/dev/null)"
  done
}

# One run of `program`: prints "<milliseconds to the first message> <PSS kB>". A run that fails
# (no message within 60 s, as a display lost under load) is tried once more.
run_one() {
  try_one "$@" || try_one "$@" || exit 1
}

try_one() {
  kill -0 "$xvfb" 2>/dev/null || start_display
  rm -f "$work/stamp" "$work/probe"
  TAVRIN_STARTUP_PROBE="$work/probe" dbus-run-session -- "$work/exec" "$work/stamp" "$@" \
    >"$work/log" 2>&1 &
  session=$!
  for _ in $(seq 1 1200); do [ -s "$work/probe" ] && break; sleep 0.05; done
  if [ ! -s "$work/probe" ]; then
    echo "startup: $1 sent no message within 60 s; its output:" >&2
    cat "$work/log" >&2
    read -r start pid <"$work/stamp" && kill "$pid" 2>/dev/null
    kill "$session" 2>/dev/null
    wait "$session" 2>/dev/null
    return 1
  fi
  sleep "$idle"
  tree_pss "$session" >"$work/processes"
  pss=$(awk '{ s += $1 } END { print s + 0 }' "$work/processes")
  sort -rn "$work/processes" >"$work/$(basename "$1").processes"
  read -r start pid <"$work/stamp"
  read -r first <"$work/probe"
  kill "$pid" 2>/dev/null || true
  wait "$session" 2>/dev/null || true
  echo "$(((first - start) / 1000000)) $pss"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# One unmeasured run each fills the home and warms the file cache.
run_one "$work/floor" >/dev/null
run_one "$app" >/dev/null
: >"$work/floor.txt"
: >"$work/app.txt"
i=0
while [ "$i" -lt "$runs" ]; do
  if [ $((i % 2)) -eq 0 ]; then
    run_one "$work/floor" >>"$work/floor.txt"
    run_one "$app" >>"$work/app.txt"
  else
    run_one "$app" >>"$work/app.txt"
    run_one "$work/floor" >>"$work/floor.txt"
  fi
  i=$((i + 1))
done

floor_ms=$(cut -d' ' -f1 "$work/floor.txt" | median)
app_ms=$(cut -d' ' -f1 "$work/app.txt" | median)
floor_kb=$(cut -d' ' -f2 "$work/floor.txt" | median)
app_kb=$(cut -d' ' -f2 "$work/app.txt" | median)
echo "runs: $runs each, alternating; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "recorder ms: $(cut -d' ' -f1 "$work/app.txt" | tr '\n' ' ')"
echo "floor ms:    $(cut -d' ' -f1 "$work/floor.txt" | tr '\n' ' ')"
for name in floor "$(basename "$app")"; do
  echo "PSS by process, last run of $name (kB):"
  sed 's/^/  /' "$work/$name.processes"
done
awk -v a="$app_ms" -v f="$floor_ms" -v am="$app_kb" -v fm="$floor_kb" 'BEGIN {
  printf "exec to first message: recorder %d ms, floor %d ms, ratio %.2f (goal <= 1.15)\n", a, f, a / f
  printf "PSS after idle:        recorder %.1f MB, floor %.1f MB, ratio %.2f (goal <= 1.30)\n",
    am / 1024, fm / 1024, am / fm
}'
