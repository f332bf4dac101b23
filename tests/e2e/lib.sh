# shellcheck shell=bash
# Helpers shared by the end-to-end scripts; sourced, not run.

# Exits 77 (skipped) naming the first of the given programs that is not installed.
require_tools() {
  local tool
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null; then
      echo "skipped: $tool is not installed (scripts/setup --test installs it)"
      exit 77
    fi
  done
}

# Polls a condition (a shell command) every 0.1 s for up to $2 seconds.
wait_for() {
  local what=$1 limit=${2:-20} i
  for ((i = 0; i < limit * 10; i++)); do
    if eval "$what" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  return 1
}

# Whether window $1 is mapped and viewable.
mapped() { xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'; }

# The first window whose name matches the pattern $1, or nothing.
find_window() { xdotool search --name "$1" 2>/dev/null | awk 'NR == 1' || true; }

# Peak amplitude (0..1) of a raw recording of a null sink (22050 Hz, 16 bits, one channel).
peak() {
  sox -t raw -r 22050 -e signed-integer -b 16 -c 1 "$1" -n stat 2>&1 | awk '/^Maximum amplitude/ {print $3}'
}

# Stops every process of the script's array `pids`, the last started first, and waits for each.
stop_pids() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
  done
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    wait "${pids[i]}" 2>/dev/null || true
  done
}

# A desktop of the test's own, its logs in folder $1 (xvfb.log, openbox.log, tint2.log): a display,
# a window manager and a panel with a taskbar and a notification area. Exports DISPLAY, adds the
# three to `pids` and sets tint2_pid; calls the script's `fail` when one does not start. HOME should
# be the test's own by then, so that neither reads the user's configuration.
start_desktop() {
  local dir=$1
  # -noreset: the server must not start over when its last client leaves, or a client connecting in
  # that moment (the panel, right after the window manager) is refused.
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$dir/display" 2>"$dir/xvfb.log" &
  pids+=($!)
  wait_for "[ -s '$dir/display' ]" 20 || fail "Xvfb did not start"
  DISPLAY=":$(head -n 1 "$dir/display")"
  export DISPLAY
  openbox --sm-disable >"$dir/openbox.log" 2>&1 &
  pids+=($!)
  tint2 -c /etc/xdg/tint2/tint2rc >"$dir/tint2.log" 2>&1 &
  tint2_pid=$!
  pids+=($tint2_pid)
  # The program looks for a tray once, when it shows its window.
  wait_for "grep -q 'systray started' '$dir/tint2.log'" 30 || fail "tint2's tray did not start"
}

# A sound server of the test's own with one null sink named $2 and nothing else, its socket
# $1/pulse/native (which PULSE_SERVER must name), its log $1/pulse.log. Adds it to `pids`.
start_null_sink() {
  local dir=$1 sink=$2
  mkdir -p "$dir/pulse"
  cat >"$dir/pulse.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$dir/pulse/native
load-module module-null-sink sink_name=$sink
set-default-sink $sink
PA
  pulseaudio -n -F "$dir/pulse.pa" --exit-idle-time=-1 --daemonize=no --system=false >"$dir/pulse.log" 2>&1 &
  pids+=($!)
  wait_for 'pactl info' 20 || fail "PulseAudio did not start"
}

# polkit for a test that runs pkexec as an ordinary user: a rule in file $2 that grants user $3 the
# running of program $4 through pkexec without a password, and a system bus and polkitd where the
# machine has none (their logs in folder $1). Needs root. Adds the daemons to `pids`; the script's
# cleanup calls stop_polkit after stop_pids. Calls the script's `fail` when a daemon does not start.
start_polkit() {
  local dir=$1 user=$3 program=$4
  polkit_rule=$2
  polkit_added_run_dbus=0
  polkit_started_bus=0
  mkdir -p "$(dirname "$polkit_rule")"
  cat >"$polkit_rule" <<RULE
polkit.addRule(function(action, subject) {
    if (action.id == "org.freedesktop.policykit.exec" && subject.user == "$user" &&
        action.lookup("program") == "$program")
        return polkit.Result.YES;
});
RULE
  if [ ! -S /run/dbus/system_bus_socket ]; then
    [ -d /run/dbus ] || { mkdir -p /run/dbus; polkit_added_run_dbus=1; }
    polkit_started_bus=1
    dbus-daemon --system --nofork --nopidfile >"$dir/dbus.log" 2>&1 &
    pids+=($!)
    wait_for '[ -S /run/dbus/system_bus_socket ]' 20 || fail "the system bus did not start"
  fi
  if ! pgrep -x polkitd >/dev/null; then
    /usr/lib/polkit-1/polkitd --no-debug >"$dir/polkitd.log" 2>&1 &
    pids+=($!)
    wait_for 'dbus-send --system --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner string:org.freedesktop.PolicyKit1 | grep -q "boolean true"' 20 ||
      fail "polkitd did not start"
  else
    # A running polkitd reads the new rule when it sees the folder change.
    sleep 1
  fi
}

# Removes start_polkit's rule, and what the bus it started left behind.
stop_polkit() {
  [ -n "${polkit_rule:-}" ] && rm -f "$polkit_rule"
  if [ "${polkit_started_bus:-0}" -eq 1 ]; then
    rm -f /run/dbus/system_bus_socket /run/dbus/pid
  fi
  if [ "${polkit_added_run_dbus:-0}" -eq 1 ]; then
    rmdir /run/dbus 2>/dev/null || true
  fi
}

# Whether process $1 runs as user $2 (all four ids) with CAP_DAC_READ_SEARCH as its only capability
# and without the right to gain privileges: the helper once it has set up. Says what differs.
confined_helper() {
  local status=/proc/$1/status uid
  uid=$(id -u "$2")
  grep -qP "^Uid:\t$uid\t$uid\t$uid\t$uid$" "$status" || { echo "the helper is not $2: $(grep Uid "$status")"; return 1; }
  grep -qP '^CapEff:\t0000000000000004$' "$status" || { echo "the helper holds $(grep CapEff "$status")"; return 1; }
  grep -qP '^NoNewPrivs:\t1$' "$status" || { echo "the helper may gain privileges"; return 1; }
}

# A writer whose pid is known and that lives until stop_writer: it makes $2/made-by-dd (dd, whose
# pid is its shell's after exec) and then waits on a fifo in folder $1. A writer that has already
# ended is rightly told by pid alone, so a name can only be asserted while it lives. Sets $writer
# (the pid) and $writer_job; holds the fifo open as descriptor 3.
start_writer() {
  local dir=$1 into=$2
  mkfifo "$dir/feed"
  sh -c 'echo $$ >"$1/writer.pid"; exec dd if="$1/feed" of="$2/made-by-dd" status=none' sh "$dir" "$into" &
  writer_job=$!
  exec 3>"$dir/feed"
  wait_for "[ -s '$dir/writer.pid' ]" 10 || fail "the writer did not start"
  writer=$(cat "$dir/writer.pid")
}

# Lets start_writer's writer end, and waits for it.
stop_writer() {
  exec 3>&-
  wait "$writer_job"
}

# Says why the check failed, shows the end of each log in $tmp, and ends the script. A script whose
# logs lie elsewhere defines its own `fail` after sourcing this file.
fail() {
  echo "FAIL: $*" >&2
  local log
  for log in "$tmp"/*.log; do
    [ -s "$log" ] && { echo "--- ${log##*/}"; tail -n 30 "$log"; } >&2
  done
  exit 1
}
