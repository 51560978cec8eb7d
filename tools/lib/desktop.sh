# Sourced by tools/run (and by its test, which runs the same code): the private desktop that
# tools/run gives Tavrin when no display is set, the application run until it ends (and ended by
# an INT, a TERM or an HUP sent to tools/run), and the line that says how it ended.
# Every process started here is added to the caller's array `started`, which the caller ends.

# The private desktop's servers run in sessions of their own: Ctrl+C in the terminal goes to its
# whole foreground group, and an X server ends at an INT, which would take the display from Tavrin
# while it still keeps its take. They end when the caller ends `started`.

# Starts a virtual X server on a free display number and exports DISPLAY.
start_virtual_display() {
  local displayfile
  displayfile=$(mktemp)
  setsid Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset +extension RECORD \
    3>"$displayfile" 2>/dev/null &
  own_display_server=$!
  started+=($!)
  for _ in $(seq 1 100); do [ -s "$displayfile" ] && break; sleep 0.1; done
  if [ ! -s "$displayfile" ]; then
    rm -f "$displayfile"
    echo "run: the virtual display did not start" >&2
    return 1
  fi
  export DISPLAY=":$(head -n1 "$displayfile")"
  own_display=$DISPLAY
  rm -f "$displayfile"
}

# Starts a tray host on $DISPLAY: a system tray along the top edge, in which the status item's
# icon docks as it does in a desktop's panel (the status item falls back to such a tray when no
# status-notifier host is on the session bus). It reserves its strip of the screen (a strut), so
# that Tavrin's windows, sized to the room left, never cover it. Returns once the tray's panel is
# there.
start_tray_host() {
  setsid trayer --edge top --align right --widthtype request --height 28 --SetDockType true \
    --SetPartialStrut true --transparent false --tint 0x303030 >/dev/null 2>&1 &
  started+=($!)
  if ! timeout 10 xdotool search --sync --onlyvisible --class '^trayer$' >/dev/null 2>&1; then
    echo "run: the tray did not start on $DISPLAY" >&2
    return 1
  fi
}

# A session bus of its own, so that the status item and a second launch meet this copy on this
# display, whatever the rest of the user's session runs.
start_session_bus() {
  local bus
  bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1)
  export DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$bus")
  own_bus=$DBUS_SESSION_BUS_ADDRESS
  started+=("$(sed -n 2p <<<"$bus")")
}

# How to look at the virtual display, and how to put a window there to record (it starts empty).
# x11vnc listens on this computer only; from another one, a VNC viewer reaches it through an SSH
# tunnel (ssh -L 5900:localhost:5900).
describe_display() {
  cat <<EOF
run: no display, so Tavrin runs on the virtual display $DISPLAY, with a tray at its top right.
     To see and use it, serve it to a VNC viewer on this computer (localhost:5900):
       x11vnc -display $DISPLAY -localhost -nopw -forever
     It has no window to record until you start one there, for example a clock (Tavrin lists
     windows of at least 200x160; a clock is smaller unless given a size):
       DISPLAY=$DISPLAY xclock -geometry 400x400 -update 1 &
EOF
}

# Runs a program until it ends and keeps its process id and wait status for describe_end.
# Answers its exit status, or 128 + the number of the signal that ended it. The program runs in the
# background while the shell waits for it, so that an INT, a TERM or an HUP sent to the shell alone
# (by a script, a service manager or a closed terminal) is trapped at once (see pass_signals_on)
# instead of after the program has ended; Ctrl+C in a terminal reaches the program too, as the
# terminal's whole group.
run_app() {
  app_name=$(basename "$1")
  app_program=$(readlink -f "$1")
  app_end=$(mktemp)
  app_starting=1
  # Not the ignored INT and QUIT nor the empty input a background command gets: the program
  # keeps them as it has them in the foreground.
  (
    trap - INT QUIT
    exec perl -e '
      my $out = shift;
      my ($pid, $pending);
      # INT, TERM and HUP go on to the program; one that comes before it is started waits for it.
      for my $name ("INT", "TERM", "HUP") {
        $SIG{$name} = sub { if ($pid) { kill $name, $pid } else { $pending = $name } };
      }
      $pid = fork() // die "run: $!\n";
      if ($pid == 0) {
        $SIG{INT} = $SIG{TERM} = $SIG{HUP} = "DEFAULT";
        exec { $ARGV[0] } @ARGV;
        print STDERR "run: $ARGV[0]: $!\n";
        exit 127;
      }
      # Ctrl+\ goes to the whole terminal group, the program included: this waiter stays for it.
      $SIG{QUIT} = "IGNORE";
      kill $pending, $pid if $pending;
      1 while waitpid($pid, 0) == -1 && $!{EINTR};
      my $status = $?;
      open(my $fh, ">", $out) or die "run: $out: $!\n";
      print $fh "$pid $status\n";
      close $fh;
      exit(($status & 127) ? 128 + ($status & 127) : $status >> 8);
    ' "$app_end" "$@"
  ) <&0 &
  app_waiter=$!
  app_starting=""
  [ -z "${signal_seen:-}" ] || pass_on_signal "$signal_seen"
  local status seen
  while :; do
    seen=${signals_passed:-0}
    status=0
    wait "$app_waiter" || status=$?
    # A trap that ran meanwhile ended the wait early, having passed its signal on: wait on (for a
    # program that has ended meanwhile, the shell answers its status at once).
    [ "${signals_passed:-0}" != "$seen" ] || break
  done
  app_waiter=""
  return "$status"
}

# Traps INT, TERM and HUP for the caller of run_app: while the program runs, the signal goes on to
# it and run_app goes on waiting until it has ended; at any other time the caller exits at once.
# Either way signal_seen names the signal, and the caller ends with the status 130.
pass_signals_on() {
  trap 'pass_on_signal INT' INT
  trap 'pass_on_signal TERM' TERM
  trap 'pass_on_signal HUP' HUP
}

pass_on_signal() {
  signal_seen=$1
  if [ -n "${app_waiter:-}" ]; then
    kill -s "$1" "$app_waiter" 2>/dev/null || true
    signals_passed=$((${signals_passed:-0} + 1))
  elif [ -z "${app_starting:-}" ]; then
    exit 130
  fi
}

# The core file a pattern of the kernel's core_pattern names for process $1 of program $2 ended by
# signal $3; "*" for the parts that cannot be known here (the time, the thread).
core_path() {
  local pattern=$1 pid=$2 comm=${3:0:15} signal=$4 out="" c next
  local i=0
  while [ $i -lt ${#pattern} ]; do
    c=${pattern:$i:1}
    if [ "$c" = % ]; then
      i=$((i + 1))
      next=${pattern:$i:1}
      case "$next" in
        %) out+=% ;;
        p | P) out+=$pid ;;
        e) out+=$comm ;;
        u) out+=$(id -u) ;;
        g) out+=$(id -g) ;;
        s) out+=$signal ;;
        h) out+=$(uname -n) ;;
        *) out+='*' ;;
      esac
    else
      out+=$c
    fi
    i=$((i + 1))
  done
  if [ "$(cat /proc/sys/kernel/core_uses_pid 2>/dev/null)" = 1 ] && [[ $pattern != *%p* ]]; then
    out+=".$pid"
  fi
  [[ $out == /* ]] || out="$PWD/$out"
  echo "$out"
}

# Where the core of process $1 (program $2, signal $3) went: the end of "its core was dumped …".
core_location() {
  local pid=$1 program=$2 signal=$3 pattern path found=""
  pattern=$(cat /proc/sys/kernel/core_pattern 2>/dev/null || echo core)
  case "$pattern" in
    '|'*systemd-coredump*)
      echo "to systemd-coredump (coredumpctl info $pid)"
      return
      ;;
    '|'*)
      read -r path _ <<<"${pattern#|}"
      echo "to the program $path (the kernel's core_pattern)"
      return
      ;;
  esac
  path=$(core_path "$pattern" "$pid" "$program" "$signal")
  # The newest file the pattern matches.
  local -a matches
  mapfile -t matches < <(compgen -G "$path")
  [ ${#matches[@]} -gt 0 ] && found=$(ls -td -- "${matches[@]}" | head -n 1)
  if [ -n "$found" ]; then
    echo "to $found"
  else
    echo "as the kernel's core_pattern says, to $path, where none was found"
  fi
}

# One line on how the program of run_app ended: its exit status, or the signal that ended it and
# whether and where its core was dumped. Says nothing when the program did not end through run_app.
describe_end() {
  local pid raw signal name
  [ -n "${app_end:-}" ] && [ -s "$app_end" ] || return 0
  read -r pid raw <"$app_end"
  rm -f "$app_end"
  app_end=""
  signal=$((raw & 127))
  if [ "$signal" -eq 0 ]; then
    echo "run: Tavrin ended with exit status $((raw >> 8))."
    return 0
  fi
  name=SIG$(kill -l "$signal" 2>/dev/null || echo "$signal")
  if [ $((raw & 128)) -ne 0 ]; then
    echo "run: Tavrin was ended by the signal $name; its core was dumped" \
      "$(core_location "$pid" "$app_name" "$signal")."
    return 0
  fi
  case "$name" in
    SIGQUIT | SIGILL | SIGTRAP | SIGABRT | SIGBUS | SIGFPE | SIGSEGV | SIGSYS | SIGXCPU | SIGXFSZ)
      if [ "$(ulimit -c)" = 0 ]; then
        echo "run: Tavrin was ended by the signal $name; no core was dumped" \
          "(the core size limit is 0: run 'ulimit -c unlimited' before tools/run to keep one)."
      else
        echo "run: Tavrin was ended by the signal $name; no core was dumped."
      fi
      ;;
    *) echo "run: Tavrin was ended by the signal $name." ;;
  esac
}

# The processes of the program of run_app that run on the session bus or the virtual display that
# this script started, one process id a line: only the invoking user's, and only those whose
# environment names that bus (its address is new with every bus) or that display and which started
# after its server did (a display's number is reused once its server has ended, so a process
# started before, or within the same tick of the clock, may name another server). Only those are this session's: the program launched again
# elsewhere, or by another user, is left alone.
programs_on_own_session() {
  [ -n "${app_program:-}" ] && [ -n "${own_bus:-}${own_display:-}" ] || return 0
  perl -e '
    my ($program, $bus, $display, $server) = @ARGV;
    # When a process started, in clock ticks since the boot (the 22nd field of its stat).
    sub started {
      open(my $fh, "<", "/proc/$_[0]/stat") or return undef;
      my $stat = <$fh> // return undef;
      $stat =~ s/^.*\)\s+//s;
      return (split /\s+/, $stat)[19];
    }
    my $since = $server ne "" ? started($server) : undef;
    opendir(my $proc, "/proc") or exit 0;
    for my $pid (grep { /^\d+$/ && $_ != $$ } readdir $proc) {
      open(my $status, "<", "/proc/$pid/status") or next;
      my ($uid) = map { /^Uid:\s+(\d+)/ ? $1 : () } <$status>;
      next unless defined $uid && $uid == $<;
      my $exe = readlink("/proc/$pid/exe") // next;
      $exe =~ s/ \(deleted\)$//;
      next unless $exe eq $program;
      open(my $fh, "<", "/proc/$pid/environ") or next;
      my @env = do { local $/; split /\0/, (<$fh> // "") };
      my $on_bus = $bus ne "" && grep { $_ eq "DBUS_SESSION_BUS_ADDRESS=$bus" } @env;
      my $on_display = $display ne "" && defined $since && grep { $_ eq "DISPLAY=$display" } @env;
      if ($on_display) {
        my $began = started($pid);
        $on_display = defined $began && $began > $since;
      }
      print "$pid\n" if $on_bus || $on_display;
    }
  ' "$app_program" "${own_bus:-}" "${own_display:-}" "${own_display_server:-}"
}

# Once the program of run_app has ended: ends every copy of it that still runs on this script's
# own bus or display, by process id, before they go. A copy launched again (the command tools/run
# prints) while the first was ending starts afresh once that one has ended; without its bus and
# display nothing would show it or end it. TERM ends Tavrin in order (a take it records is kept),
# and is sent again to a copy still starting, which may not take it yet; one that has not ended
# within 60 s is killed.
end_programs_left() {
  local pids since=$SECONDS told=""
  while pids=$(programs_on_own_session) && [ -n "$pids" ]; do
    if [ -z "$told" ]; then
      echo "run: Tavrin launched again on this session runs on (process" $pids"); ending it too."
      told=yes
    fi
    if [ $((SECONDS - since)) -ge 60 ]; then
      echo "run: Tavrin (process" $pids") did not end within 60 s; killing it."
      # shellcheck disable=SC2086
      kill -KILL $pids 2>/dev/null || true
      return 0
    fi
    # shellcheck disable=SC2086
    kill -TERM $pids 2>/dev/null || true
    sleep 0.2
  done
}

# What the caller's exit trap runs: says how the program ended, ends the copies of it left on this
# session, then ends everything in `started`. Run from a trap after Ctrl+C, a TERM or an HUP, so no
# failure of one part may skip the next.
end_started() {
  describe_end || true
  end_programs_left || true
  local pid
  for pid in ${started[@]+"${started[@]}"}; do kill "$pid" 2>/dev/null || true; done
}
