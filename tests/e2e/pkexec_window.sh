#!/usr/bin/env bash
# The window with the programs named, as an ordinary user, end to end: QUIVEREL runs as nobody
# under Xvfb with openbox and tint2, its settings ask for the programs to be named; 开始监视 starts
# the privileged helper through the real pkexec and polkitd (a test-only polkit rule grants nobody
# that one program); a change made by a known process is logged with its pid and name, as the log
# saved through the real save dialog shows, and a change inside root's 700 folder in the watched
# one is only summed up under that folder's name. The helper runs as nobody with
# CAP_DAC_READ_SEARCH alone, and it ends with the window.
# A system bus and polkitd are started here where the machine has none; the rule, the daemons and
# the files they left are removed again. Needs root (CI runs as root); exit 77 (skipped) otherwise.
# Usage: pkexec_window.sh QUIVEREL HELPER
set -euo pipefail
prog=$(realpath "$1")
helper=$(realpath "$2")
# shellcheck source=lib.sh
. "$(dirname "$(readlink -f "$0")")/lib.sh"

[ "$(id -u)" -eq 0 ] || { echo "skipped: needs root to start polkitd and add a polkit rule"; exit 77; }
require_tools pkexec dbus-daemon setpriv pgrep Xvfb openbox tint2 xdotool xwininfo
[ -x /usr/lib/polkit-1/polkitd ] || { echo "skipped: /usr/lib/polkit-1/polkitd is not installed"; exit 77; }
[ -u "$(command -v pkexec)" ] || { echo "skipped: pkexec is not set-user-ID root"; exit 77; }

tmp=$(mktemp -d /tmp/quiverel-pkexec-window.XXXXXX)
chmod 755 "$tmp"
pids=()
cleanup() {
  exec 3>&- || true
  stop_pids
  stop_polkit
  rm -rf "$tmp"
}
trap cleanup EXIT

start_polkit "$tmp" "/etc/polkit-1/rules.d/00-quiverel-e2e-${tmp##*.}.rules" nobody "$helper"
mkdir -p "$tmp/home"
export HOME="$tmp/home"
start_desktop "$tmp"

# The window's own places belong to nobody; the watched folder is only readable to it.
mkdir -p "$tmp/cwd" "$tmp/nobody-home" "$tmp/run" "$tmp/watched/closed"
chown nobody:nogroup "$tmp/cwd" "$tmp/nobody-home" "$tmp/run"
chmod 700 "$tmp/run" "$tmp/watched/closed"
printf '[saveconfig]\nifsound=1\nnameprograms=1\nmon1=%s\n' "$tmp/watched" >"$tmp/cwd/kelpocfg.ini"
chown nobody:nogroup "$tmp/cwd/kelpocfg.ini"
# pkexec refuses a SHELL that /etc/shells does not list (nobody's): the environment is a plain one.
(cd "$tmp/cwd" && exec setpriv --reuid=nobody --regid=nogroup --clear-groups env -i PATH=/usr/bin:/bin \
  LANG=C.UTF-8 DISPLAY="$DISPLAY" HOME="$tmp/nobody-home" XDG_RUNTIME_DIR="$tmp/run" QT_QPA_PLATFORM=xcb \
  "$prog") >"$tmp/quiverel.log" 2>&1 &
qpid=$!
pids+=($qpid)
wait_for '[ -n "$(find_window "^Quiverel精灵 V1.0 $")" ]' 30 || fail "the main window did not appear"
main=$(find_window '^Quiverel精灵 V1.0 $')
wait_for 'mapped "$main"' 20 || fail "the main window is not shown"

xdotool mousemove --window "$main" 416 156 click 1 # 开始监视
wait_for '[ -n "$(pgrep -P "$qpid" -x quiverel-fanoti)" ]' 30 || fail "no helper runs beside the window"
helper_pid=$(pgrep -P "$qpid" -x quiverel-fanoti)
# Set up once it has given up what it no longer needs.
wait_for 'confined_helper "$helper_pid" nobody' 20 || fail "$(confined_helper "$helper_pid" nobody)"
echo "the helper runs as nobody with CAP_DAC_READ_SEARCH alone"

# A change by a process whose pid is known, alive until the log has been saved; one where nobody
# may not look.
start_writer "$tmp" "$tmp/watched"
: >"$tmp/watched/closed/secret-name"
hidden=" 未列出: $tmp/watched/closed 中 [0-9]+ 个变化   无权查看"

# The log, saved through the real dialog, until it holds the line (the window shows a change a
# moment after it happened).
expected=" 新  建: $tmp/watched/made-by-dd   进程: $writer dd"
found=
for ((n = 1; n <= 10; n++)); do
  sleep 1
  xdotool mousemove --window "$main" 340 229 click 1 # 保存记录
  wait_for '[ -n "$(find_window "^另存为$")" ] && mapped "$(find_window "^另存为$")"' 20 ||
    fail "the save dialog did not open"
  dialog=$(find_window '^另存为$')
  xdotool windowactivate --sync "$dialog" 2>/dev/null || true
  xdotool key ctrl+a
  xdotool type --delay 50 "log$n"
  xdotool key Return
  wait_for '[ -f "$tmp/cwd/log$n.txt" ] && ! mapped "$dialog"' 20 || fail "log$n.txt was not written"
  if grep -aqF "$expected" "$tmp/cwd/log$n.txt" && grep -aqE "$hidden" "$tmp/cwd/log$n.txt"; then
    found="$tmp/cwd/log$n.txt"
    break
  fi
done
[ -n "$found" ] || fail "no lines \"$expected\" and \"$hidden\" in the saved log: $(cat -A "$tmp/cwd/log10.txt")"
grep -aq '无法显示改动的进程' "$found" && fail "the log says the programs are not named: $(cat "$found")"
grep -aq 'secret-name' "$found" && fail "a name where nobody may not look is logged: $(cat "$found")"
echo "logged: $expected"
echo "summed up: $(grep -aE "$hidden" "$found")"
stop_writer

xdotool mousemove --window "$main" 416 220 click 1 # 退出
wait_for '! kill -0 "$qpid"' 20 || fail "退出 did not end the program"
wait "$qpid" || fail "the program exited with status $?"
# Gone, or a zombie of a parent that does not reap: either way no longer running.
wait_for '[ ! -e "/proc/$helper_pid" ] || grep -q "^State:[[:space:]]*Z" "/proc/$helper_pid/status"' 10 ||
  fail "the helper outlived the window"
echo "the helper ended with the window"
echo "PASS"
