#!/usr/bin/env bash
# End to end under Xvfb with openbox and tint2 (a panel with a notification area):
# - the tray icon appears; minimising hides every open window of the program (withdrawn, not
#   iconified); a left click on the icon brings them all back;
# - a log typed into the memo and saved through the real save dialog, under a name typed without
#   extension, has the expected bytes;
# - the settings dialog's set button switches on the removal of new files; a file created in the
#   watched start folder is logged and removed, and the saved log ends in CR LF CR LF; a picture of
#   the main window is kept for the README;
# - if the panel goes away while the windows are in the tray, they come back, and a new panel gets
#   the icon again;
# - "退出" in the icon's menu ends the program.
# Usage: tray_and_save.sh PATH/TO/quiverel SCREENSHOT_DIR
set -euo pipefail
prog=$(readlink -f "$1")
mkdir -p "$2"
shots=$(cd "$2" && pwd)
# shellcheck source=lib.sh
. "$(dirname "$(readlink -f "$0")")/lib.sh"

work=$(mktemp -d)
pids=()
cleanup() {
  stop_pids
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  import -window root "$shots/failure.png" 2>/dev/null || true
  local log
  for log in quiverel tint2 openbox xvfb; do
    [ -s "$work/$log.log" ] && sed "s/^/$log: /" "$work/$log.log" >&2
  done
  exit 1
}

# Hidden into the tray: unmapped and withdrawn (no WM_STATE), not merely iconified.
withdrawn() { ! mapped "$1" && ! xprop -id "$1" WM_STATE 2>/dev/null | grep -q 'window state'; }
normal_state() { mapped "$1" && xprop -id "$1" WM_STATE | grep -q 'window state: Normal'; }
# The program's icon window, embedded in tint2's panel.
tray_icon() {
  # awk reads to the end: an early exit would break the pipe under pipefail.
  xwininfo -root -tree | awk '/"tint2": \("tint2"/ { inside = 1 } inside && !found && /\("quiverel"/ { print $1; found = 1 }'
}

# A home of their own: nothing read from or written to the user's configuration.
mkdir -p "$work/home"
export HOME="$work/home"
start_desktop "$work"

mkdir -p "$work/start" "$work/config" "$work/runtime"
chmod 700 "$work/runtime"
cd "$work/start"
env -u PULSE_SERVER LC_ALL=C.UTF-8 QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME="$work/config" \
  XDG_RUNTIME_DIR="$work/runtime" "$prog" >"$work/quiverel.log" 2>&1 &
qpid=$!
pids+=($qpid)

wait_for '[ -n "$(find_window "^Quiverel精灵 V1.0 $")" ]' 30 || fail "the main window did not appear"
main=$(find_window '^Quiverel精灵 V1.0 $')
wait_for 'mapped "$main"' 20 || fail "the main window is not shown"
wait_for '[ -n "$(tray_icon)" ]' 20 || fail "no tray icon in the panel"
icon=$(tray_icon)
import -window root "$shots/tray-shown.png"

# Open the settings dialog ("监视设置") and the help window ("帮助").
xdotool mousemove --window "$main" 416 100 click 1
wait_for '[ -n "$(find_window "^监视设置$")" ] && mapped "$(find_window "^监视设置$")"' 20 || fail "settings dialog not shown"
form2=$(find_window '^监视设置$')
xdotool mousemove --window "$main" 416 44 click 1
wait_for '[ -n "$(find_window "^帮助$")" ] && mapped "$(find_window "^帮助$")"' 20 || fail "help window not shown"
form3=$(find_window '^帮助$')

# Minimise: every window goes into the tray.
xdotool windowminimize "$main"
for w in "$main" "$form2" "$form3"; do
  wait_for "withdrawn $w" 20 || fail "window $w was not hidden into the tray on minimise"
done
kill -0 "$qpid" || fail "the program ended on minimise"
mapped "$icon" || fail "the tray icon went away"
import -window root "$shots/tray-minimised.png"

# A left click on the icon brings back all three.
xdotool mousemove --window "$icon" 8 8 click 1
for w in "$main" "$form2" "$form3"; do
  wait_for "normal_state $w" 20 || fail "window $w did not come back from the tray"
done
import -window root "$shots/tray-restored.png"

# Type a log into the memo and save it through the real dialog under a name without extension.
xdotool mousemove --window "$main" 200 150 click 1
xdotool type --delay 100 'abc'
xdotool key Return
xdotool type --delay 200 '变化'
xdotool mousemove --window "$main" 340 229 click 1
wait_for '[ -n "$(find_window "^另存为$")" ] && mapped "$(find_window "^另存为$")"' 20 || fail "the save dialog did not open"
dialog=$(find_window '^另存为$')
xdotool windowactivate --sync "$dialog" 2>/dev/null || true
import -window root "$shots/save-dialog.png"
xdotool type --delay 100 'savedlog'
xdotool key Return
wait_for '[ -f "$work/start/savedlog.txt" ] && ! mapped "$dialog"' 20 || fail "savedlog.txt was not written"
expected=$(printf 'abc\r\n\xe5\x8f\x98\xe5\x8c\x96\r\n' | od -An -tx1)
actual=$(od -An -tx1 "$work/start/savedlog.txt")
[ "$actual" = "$expected" ] || fail "saved bytes differ: got$actual, expected$expected"
[ ! -e "$work/start/savedlog" ] || fail "a file without the .txt suffix was written"

# The settings dialog's set button: remove new files at once ("发现新建的文件后自动删除").
xdotool mousemove --window "$main" 416 100 click 1
wait_for 'mapped "$form2"' 20 || fail "settings dialog not shown again"
xdotool mousemove --window "$form2" 24 15 click 1
xdotool mousemove --window "$form2" 104 132 click 1
wait_for '! mapped "$form2"' 20 || fail "设置 did not close the settings dialog"
grep -qx 'ifadel=1' "$work/start/kelpocfg.ini" || fail "ifadel=1 not saved: $(cat "$work/start/kelpocfg.ini")"

# Clear the log, watch the start folder (the first path field's default), and create files in it
# until one is logged and removed; the worker may need a moment before its first change.
xdotool mousemove --window "$main" 252 229 click 1 # 清空记录
xdotool mousemove --window "$main" 416 156 click 1 # 开始监视
created=
for ((n = 1; n <= 30; n++)); do
  echo data >"$work/start/new-$n.dat"
  if wait_for "[ ! -e '$work/start/new-$n.dat' ]" 2; then
    created="$work/start/new-$n.dat"
    break
  fi
done
[ -n "$created" ] || fail "no new file was logged and removed"
xdotool mousemove --window "$main" 416 156 click 1 # 停止监视
import -window "$main" -frame "$shots/main-window.png"

xdotool mousemove --window "$main" 340 229 click 1
wait_for '[ -n "$(find_window "^另存为$")" ] && mapped "$(find_window "^另存为$")"' 20 \
  || fail "the save dialog did not open again"
dialog=$(find_window '^另存为$')
xdotool windowactivate --sync "$dialog" 2>/dev/null || true
xdotool key ctrl+a
xdotool type --delay 100 'watched'
xdotool key Return
wait_for '[ -f "$work/start/watched.txt" ] && ! mapped "$dialog"' 20 || fail "watched.txt was not written"
log="$work/start/watched.txt"
grep -aq " 新  建: $created   "$'\r'"\$" "$log" || fail "no creation line for $created in: $(cat -A "$log")"
[ "$(tail -c 4 "$log" | od -An -tx1 | tr -d ' ')" = 0d0a0d0a ] || fail "the saved log does not end in CR LF CR LF"
[ "$(tr -cd '\n' <"$log" | wc -c)" = "$(grep -c $'\r$' "$log")" ] || fail "a line break without CR in: $(cat -A "$log")"

# Minimised into the tray, and then the panel goes away: the windows come back, since nothing else
# could bring them back.
xdotool windowminimize "$main"
wait_for "withdrawn $main" 20 || fail "the main window was not hidden into the tray the second time"
kill "$tint2_pid"
wait "$tint2_pid" 2>/dev/null || true
wait_for "normal_state $main" 20 || fail "the main window stayed hidden after the tray went away"
wait_for "normal_state $form3" 20 || fail "the help window stayed hidden after the tray went away"
# A new panel receives the icon again.
tint2 -c /etc/xdg/tint2/tint2rc >"$work/tint2.log" 2>&1 &
pids+=($!)
wait_for '[ -n "$(tray_icon)" ] && mapped "$(tray_icon)"' 30 || fail "the icon did not come back to a new panel"
icon=$(tray_icon)

# A right click on the icon opens its menu; the last item, "退出", ends the program.
before=$(xdotool search --onlyvisible --class quiverel | sort)
xdotool mousemove --window "$icon" 8 8 click 3
wait_for '[ -n "$(comm -13 <(echo "$before") <(xdotool search --onlyvisible --class quiverel | sort))" ]' 20 \
  || fail "the icon's menu did not open"
import -window root "$shots/tray-menu.png"
xdotool key Up Return
wait_for '! kill -0 "$qpid"' 20 || fail "退出 in the tray menu did not end the program"
wait "$qpid" || fail "the program exited with status $?"
echo "tray and save: all checks passed"
