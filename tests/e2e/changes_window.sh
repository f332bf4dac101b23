#!/usr/bin/env bash
# The changes window end to end, as root with the programs named: QUIVEREL under Xvfb with openbox
# and tint2 watches a folder; two programs of the test's own write into it, one started by the
# other, and a third, unrelated one writes there too. Ctrl+F opens the changes window; the parent is
# typed into its program filter with "包括它启动的进程"; Ctrl+S exports the shown records through the
# real file dialog as JSON Lines, which must hold exactly the two programs' changes with pid, name
# and parent. The log saved through 保存记录 still has its lines as before.
# Needs root (fanotify in the window's own process); exit 77 (skipped) otherwise.
# Usage: changes_window.sh QUIVEREL
set -euo pipefail
prog=$(realpath "$1")
# shellcheck source=lib.sh
. "$(dirname "$(readlink -f "$0")")/lib.sh"

[ "$(id -u)" -eq 0 ] || { echo "skipped: needs root to name the programs behind changes"; exit 77; }
require_tools Xvfb openbox tint2 xdotool xwininfo python3

tmp=$(mktemp -d /tmp/quiverel-changes-window.XXXXXX)
pids=()
cleanup() {
  exec 4>&- 5>&- || true
  stop_pids
  rm -rf "$tmp"
}
trap cleanup EXIT

mkdir -p "$tmp/home" "$tmp/run" "$tmp/cwd" "$tmp/watched"
chmod 700 "$tmp/run"
export HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/run" XDG_CONFIG_HOME="$tmp/home/.config" LC_ALL=C.UTF-8
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
start_desktop "$tmp"

printf '[saveconfig]\nifsound=1\nnameprograms=1\nmon1=%s\n' "$tmp/watched" >"$tmp/cwd/kelpocfg.ini"
(cd "$tmp/cwd" && exec "$prog") >"$tmp/quiverel.log" 2>&1 &
qpid=$!
pids+=($qpid)
wait_for '[ -n "$(find_window "^Quiverel精灵 V1.0 $")" ]' 30 || fail "the main window did not appear"
main=$(find_window '^Quiverel精灵 V1.0 $')
wait_for 'mapped "$main"' 20 || fail "the main window is not shown"
xdotool mousemove --window "$main" 416 156 click 1 # 开始监视
sleep 1

# The programs: copies of the shell under names of their own, so that their names tell them apart.
# The parent writes, starts the child, which writes, and both wait on fifos until the export is done:
# a program that has ended by the time its change is read is rightly told by pid alone.
cp /bin/bash "$tmp/e2e-parent"
cp /bin/bash "$tmp/e2e-child"
mkfifo "$tmp/parent-feed" "$tmp/child-feed"
# Held open for reading and writing here, so that opening them blocks nobody; closing them lets the
# writers' reads end.
exec 4<>"$tmp/parent-feed" 5<>"$tmp/child-feed"
"$tmp/e2e-parent" -c '
  echo $$ >"$1/parent.pid"
  echo parent >"$2/from-parent"
  "$1/e2e-child" -c "echo \$\$ >\"$1/child.pid\"; echo child >\"$2/from-child\"; read -r _ <\"$1/child-feed\""
  read -r _ <"$1/parent-feed"' e2e-parent "$tmp" "$tmp/watched" 4>&- 5>&- &
pids+=($!)
wait_for "[ -s '$tmp/parent.pid' ] && [ -s '$tmp/child.pid' ]" 10 || fail "the writers did not start"
parent=$(cat "$tmp/parent.pid")
child=$(cat "$tmp/child.pid")
# A third program, not started by the parent, writes into the same folder.
sh -c 'echo other >"$1/from-other"' sh "$tmp/watched"

# The changes window: Ctrl+F in the main window, the path filter focused; two tabs on to the
# program filter, the parent's name, a tab to "包括它启动的进程" and space to tick it.
xdotool windowactivate --sync "$main" 2>/dev/null || true
sleep 1
xdotool key ctrl+f
wait_for '[ -n "$(find_window "^变化记录$")" ] && mapped "$(find_window "^变化记录$")"' 20 ||
  fail "Ctrl+F did not open the changes window"
changes=$(find_window '^变化记录$')
xdotool windowactivate --sync "$changes" 2>/dev/null || true
xdotool key Tab Tab
xdotool type --delay 50 "e2e-parent"
xdotool key Tab space
sleep 1

# Exported through the real dialog, until the file holds both programs' changes (the window shows a
# change a moment after it happened).
check_export() {
  python3 - "$1" "$parent" "$child" "$tmp/watched" <<'PY'
import json, sys
path, parent, child, watched = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
records = [json.loads(line) for line in open(path, encoding="utf-8") if line.strip()]
pids = {r.get("pid") for r in records}
paths = {r["path"] for r in records}
problems = []
if pids - {parent, child}:
    problems.append(f"records of other programs: {sorted(pids - {parent, child})}")
for name, pid in (("from-parent", parent), ("from-child", child)):
    mine = [r for r in records if r["path"] == f"{watched}/{name}"]
    if not mine:
        problems.append(f"no record of {name}")
    for r in mine:
        if r.get("pid") != pid:
            problems.append(f"{name} by pid {r.get('pid')}, not {pid}")
if not any(r["kind"] == "added" and r["path"].endswith("/from-child") for r in records):
    problems.append("the child's creation is missing")
for r in records:
    if r.get("pid") == child and (r.get("program") != "e2e-child" or r.get("ppid") != parent or r.get("parent") != "e2e-parent"):
        problems.append(f"child's record without its names: {r}")
    if r.get("pid") == parent and r.get("program") != "e2e-parent":
        problems.append(f"parent's record without its name: {r}")
if any(p.endswith("/from-other") for p in paths):
    problems.append("the other program's change was exported")
print("; ".join(problems))
sys.exit(1 if problems else 0)
PY
}
# Answers the file dialog titled $1, once it is shown, with the name $2, which must then be written
# in the program's current folder.
answer_dialog() {
  local title=$1 name=$2 dialog
  wait_for '[ -n "$(find_window "^$title$")" ] && mapped "$(find_window "^$title$")"' 20 ||
    fail "the dialog $title did not open"
  dialog=$(find_window "^$title$")
  xdotool windowactivate --sync "$dialog" 2>/dev/null || true
  xdotool key ctrl+a
  xdotool type --delay 50 "$name"
  xdotool key Return
  wait_for '[ -f "$tmp/cwd/$name" ] && ! mapped "$dialog"' 20 || fail "$name was not written"
}

exported=
for ((n = 1; n <= 10; n++)); do
  xdotool windowactivate --sync "$changes" 2>/dev/null || true
  xdotool key ctrl+s
  answer_dialog 导出显示的记录 "changes$n.jsonl"
  if why=$(check_export "$tmp/cwd/changes$n.jsonl"); then
    exported="$tmp/cwd/changes$n.jsonl"
    break
  fi
  sleep 1
done
[ -n "$exported" ] || fail "the export does not hold exactly the two programs' changes: $why
$(cat "$tmp/cwd/changes10.jsonl")"
echo "exported $(wc -l <"$exported") records of e2e-parent ($parent) and e2e-child ($child)"

# The text log, saved from the main window, is the log it always was.
xdotool windowactivate --sync "$main" 2>/dev/null || true
xdotool mousemove --window "$main" 340 229 click 1 # 保存记录
answer_dialog 另存为 log.txt
for expected in " 新  建: $tmp/watched/from-parent   进程: $parent e2e-parent" \
  " 新  建: $tmp/watched/from-child   进程: $child e2e-child" " 新  建: $tmp/watched/from-other   进程: "; do
  grep -aqF "$expected" "$tmp/cwd/log.txt" || fail "no line \"$expected\" in the saved log: $(cat "$tmp/cwd/log.txt")"
done
tail -c 4 "$tmp/cwd/log.txt" | od -An -c | grep -q '\\r  \\n  \\r  \\n' || fail "the saved log does not end as it did"
echo "the saved log has its lines"

exec 4>&- 5>&-
xdotool windowactivate --sync "$main" 2>/dev/null || true
xdotool mousemove --window "$main" 416 220 click 1 # 退出
wait_for '! kill -0 "$qpid"' 20 || fail "退出 did not end the program"
echo "PASS"
