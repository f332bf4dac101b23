#!/usr/bin/env bash
# quiverel.exe end to end under Wine, on Xvfb with openbox and tint2 (a panel with a taskbar and a
# notification area), in a Wine prefix of its own set to Windows 10 and code page 936 (GBK):
# - a kelpocfg.ini written in GBK (a Chinese folder name in mon1, ifadel=1) is read: the first path
#   field shows the folder;
# - the main window shows its caption and client size, and no taskbar button while the icon is in
#   the tray;
# - "开始监视" writes kelpocfg.ini again, byte for byte in GBK with CR LF;
# - a link to a file outside the folder, and then a new file, are created in the watched folder: the
#   file is logged and removed, the link and its target stay; the prompts (PlaySound through Wine's
#   PulseAudio driver) are heard on a null sink;
# - the log saved through the save dialog is GBK with CR LF, holding the creation line with the
#   Windows path;
# - the exit button ends the program.
# Without the pulseaudio program the prompts are not measured, and the check says so.
# Usage: windows_e2e.sh PATH/TO/quiverel.exe SCREENSHOT_DIR
set -euo pipefail
prog=$(readlink -f "$1")
mkdir -p "$2"
shots=$(cd "$2" && pwd)
# shellcheck source=lib.sh
. "$(dirname "$(readlink -f "$0")")/lib.sh"
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || true)
[ -n "$wine" ] || { echo "skipped: wine64 is not installed (scripts/windows-toolchain installs it)"; exit 77; }
require_tools Xvfb openbox tint2 xdotool xwininfo xprop import iconv localedef
sound=1
if ! command -v pulseaudio >/dev/null || ! command -v pactl >/dev/null || ! command -v parec >/dev/null ||
  ! command -v sox >/dev/null; then
  sound=0
  echo "no pulseaudio, pactl, parec or sox here: the prompts are not measured"
fi

work=$(mktemp -d)
pids=()
cleanup() {
  stop_pids
  WINEPREFIX="$work/prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  import -window root "$shots/windows-failure.png" 2>/dev/null || true
  local log
  for log in quiverel tint2 openbox xvfb; do
    [ -s "$work/$log.log" ] && sed "s/^/$log: /" "$work/$log.log" | tail -n 40 >&2
  done
  exit 1
}

gbk() { printf '%s' "$1" | iconv -f UTF-8 -t GBK; }
# The Windows name Wine gives a Unix path (its Z: drive), in UTF-8.
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }

mkdir -p "$work/home" "$work/locale"
export HOME="$work/home"
start_desktop "$work"

# The sound server: a null sink whose output is recorded, and nothing else.
mkdir -p "$work/run"
chmod 700 "$work/run"
export XDG_RUNTIME_DIR="$work/run" PULSE_SERVER="unix:$work/pulse/native"
[ $sound -eq 0 ] || start_null_sink "$work" quiverel_wine

# Wine: a prefix of its own, Windows 10 (what Qt 6 expects), the ANSI code page from LC_ALL, sound
# through its PulseAudio driver only (ALSA would reach for a device this machine lacks).
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="winealsa.drv=d"
# Wine also reads Unix file names in the locale's character set: without the locale itself, a Chinese
# folder name turns into garbage. It is compiled into a folder of the test's own (LOCPATH), so the
# machine's locales stay as they are.
localedef -i zh_CN -f UTF-8 "$work/locale/zh_CN.UTF-8" 2>"$work/localedef.log" ||
  [ -d "$work/locale/zh_CN.UTF-8" ] || fail "localedef failed: $(cat "$work/localedef.log")"
export LOCPATH="$work/locale" LC_ALL=zh_CN.UTF-8
"$wine" wineboot -i >"$work/wineboot.log" 2>&1 || fail "wineboot failed: $(cat "$work/wineboot.log")"
"$wine" winecfg /v win10 >>"$work/wineboot.log" 2>&1 || fail "winecfg /v win10 failed"

# The settings file as the program writes it on Windows: GBK, CR LF, the watched folder's name
# Chinese.
start="$work/开始"
watched="$work/监视"
mkdir -p "$start" "$watched" "$work/outside"
echo keep >"$work/outside/target.txt"
ini() {
  printf '[saveconfig]\r\nnotreefiles=0\r\nifsound=0\r\nifnew=0\r\nifmod=0\r\nifrn=0\r\nifdel=0\r\nifadel=1\r\n'
  printf 'mon1=%s\r\nmon2=\r\n' "$(gbk "$(winpath "$watched")")"
}
ini >"$start/kelpocfg.ini"
cp "$start/kelpocfg.ini" "$work/expected.ini"
touch -d '2000-01-01 00:00:00 UTC' "$start/kelpocfg.ini" # a save shows as a newer time

cd "$start"
"$wine" "$prog" >"$work/quiverel.log" 2>&1 &
qpid=$!
pids+=($qpid)

wait_for '[ -n "$(find_window "^Quiverel精灵 V1.0 $")" ]' 60 || fail "the main window did not appear"
main=$(find_window '^Quiverel精灵 V1.0 $')
wait_for 'mapped "$main"' 20 || fail "the main window is not shown"
# A tool window gets no frame from the window manager under Wine: Wine draws its frame (equal borders,
# a small caption above) into the window's own X window. The client area is what is left inside.
read -r width height < <(xwininfo -id "$main" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w, h }')
border=$(((width - 456) / 2))
top=$((height - 265 - border))
[ $((width - 456)) -eq $((2 * border)) ] && [ "$border" -ge 0 ] && [ "$border" -le 8 ] && [ "$top" -gt "$border" ] &&
  [ "$top" -le 40 ] || fail "the main window is ${width}x$height: no 456x265 client area in a tool window's frame"
echo "main window: ${width}x$height, the 456x265 client area at ($border, $top)"
click() { xdotool mousemove --window "$main" $(($1 + border)) $(($2 + top)) click 1; }
# The icon in the panel's tray (Wine docks it there), and then no taskbar button: the tool window
# is marked to be skipped by the taskbar.
wait_for 'xprop -id "$main" _NET_WM_STATE | grep -q _NET_WM_STATE_SKIP_TASKBAR' 30 ||
  fail "the window is on the taskbar although the tray icon is shown: $(xprop -id "$main" _NET_WM_STATE)"
sleep 1 # the first paint of a Wine window comes a little after its mapping
import -window "$main" "$shots/windows-main-window.png" || true

# The first path field holds the GBK name read from the file: saving it again gives the same bytes.
click 416 156 # 开始监视
wait_for '[ "$(stat -c %Y "$start/kelpocfg.ini")" -gt 946684800 ]' 20 || fail "开始监视 did not write kelpocfg.ini"
cmp "$start/kelpocfg.ini" "$work/expected.ini" >/dev/null ||
  fail "kelpocfg.ini differs from what was read: $(od -c "$start/kelpocfg.ini" | head -20)"

# A link to a file outside, then files, until one is logged and removed (the worker may need a
# moment before its first change). The link's change comes first, so when a file has gone the link
# has been handled too.
ln -s "$work/outside/target.txt" "$watched/link.txt"
if [ $sound -eq 1 ]; then
  parec -d quiverel_wine.monitor --raw --format=s16le --rate=22050 --channels=1 >"$work/rec.raw" &
  rec=$!
  pids+=($rec)
  sleep 2 # the idle null sink starts delivering about a second after the recorder
fi
created=
for ((n = 1; n <= 30; n++)); do
  echo data >"$watched/new-$n.dat"
  if wait_for "[ ! -e '$watched/new-$n.dat' ]" 2; then
    created="new-$n.dat"
    break
  fi
done
[ -n "$created" ] || fail "no new file was logged and removed"
[ -L "$watched/link.txt" ] || fail "the link was removed"
[ "$(cat "$work/outside/target.txt")" = keep ] || fail "the link's target was removed or changed"
if [ $sound -eq 1 ]; then
  sleep 3 # the prompt lasts about two seconds
  kill "$rec"
  wait "$rec" 2>/dev/null || true
  loud=$(peak "$work/rec.raw")
  echo "peak of the prompts under Wine: $loud"
  awk -v p="$loud" 'BEGIN { exit !(p > 0.05) }' || fail "no prompt was heard (peak $loud)"
fi
click 416 156 # 停止监视
import -window "$main" "$shots/windows-main-window-log.png" || true

# Save the log through the dialog, under a name without extension.
click 340 229 # 保存记录
wait_for '[ -n "$(find_window "^另存为$")" ] && mapped "$(find_window "^另存为$")"' 30 || fail "the save dialog did not open"
dialog=$(find_window '^另存为$')
xdotool windowactivate --sync "$dialog" 2>/dev/null || true
sleep 0.5
import -window root "$shots/windows-save-dialog.png" || true
xdotool key ctrl+a
xdotool type --delay 100 'watched'
xdotool key Return
log="$start/watched.txt"
wait_for '[ -s "$log" ]' 20 || fail "watched.txt was not written"
line=$(gbk " 新  建: $(winpath "$watched")\\$created   ")
LC_ALL=C grep -aqF "$line"$'\r' "$log" || fail "no GBK creation line for $created in: $(od -c "$log" | head -30)"
LC_ALL=C grep -aqF "$(gbk "link.txt")" "$log" || fail "the link's creation was not logged: $(od -c "$log" | head -30)"
[ "$(tail -c 4 "$log" | od -An -tx1 | tr -d ' ')" = 0d0a0d0a ] || fail "the saved log does not end in CR LF CR LF"
[ "$(tr -cd '\n' <"$log" | wc -c)" = "$(LC_ALL=C grep -c $'\r$' "$log")" ] || fail "a line break without CR in the saved log"

click 416 220 # 退出
wait_for '! kill -0 "$qpid"' 30 || fail "退出 did not end the program"
wait "$qpid" || fail "the program exited with status $?"
echo "windows end to end: all checks passed"
