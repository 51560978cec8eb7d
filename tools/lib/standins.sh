# shellcheck shell=bash
# Sourced by tools/run (and by its test, which runs the same code): the start of the local
# stand-in services. Every process started here is added to the caller's array `started`, which the
# caller ends.

# How long the stand-ins may take to start, in seconds: far more than their bounded read of the
# state file needs.
standin_wait=${standin_wait:-60}

# Runs the stand-in command given after LOG, its output going to LOG, and returns once it says
# that it serves (its line "standin: web service ..."), whenever that is: until then it may still
# be reading its state file. Fails, with its log, when it ends first (another stand-in on the same
# state file, a state file it will not use: the log says why) or has not said so within
# $standin_wait seconds.
start_standins() {
  local log=$1 standin since=$SECONDS told=
  shift
  # A session of its own, as the private desktop's servers have (tools/lib/desktop.sh): Ctrl+C in
  # the terminal is for Tavrin, which ends in order while the stand-ins still serve.
  : >"$log"
  setsid "$@" >>"$log" 2>&1 &
  standin=$!
  started+=("$standin")
  until grep -q '^standin: web service ' "$log"; do
    if ! kill -0 "$standin" 2>/dev/null; then
      cat "$log" >&2
      echo "run: the stand-in services did not start (their log above is $log)" >&2
      return 1
    fi
    if [ $((SECONDS - since)) -ge "$standin_wait" ]; then
      cat "$log" >&2
      echo "run: the stand-in services did not start within $standin_wait s (their log above is $log)" >&2
      return 1
    fi
    if [ -z "$told" ] && [ $((SECONDS - since)) -ge 5 ]; then
      echo "run: waiting for the stand-in services to start (log: $log)"
      told=yes
    fi
    sleep 0.1
  done
}
