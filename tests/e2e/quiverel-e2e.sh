#!/usr/bin/env bash
# End-to-end check of the program: QUIVEREL under Xvfb with openbox, a tint2 panel (taskbar and
# tray) and a headless PulseAudio null sink, in a temporary current folder.
#  1. With the tray: no taskbar entry, caption as designed; "开始监视" writes the settings file; a file
#     created in the watched folder is handled (removed, as the settings ask) and its prompt is heard
#     on the sink; the program still runs; a screenshot goes to OUT_DIR; minimised it leaves only the
#     tray icon, whose click brings it back off the taskbar; once the tray has gone, minimising puts it
#     on the taskbar; "退出" ends it.
#  2. Without a tray: the window keeps its taskbar entry; with ifsound 1 the sink stays silent.
#  3. A stripped copy of the program keeps its seal and runs; an altered copy (a loaded byte changed)
#     ends at once, its window never shown, and says why on stderr.
# Without the pulseaudio program (a desktop on PipeWire, where scripts/setup adds no second sound
# server) the prompts are not measured, and the check says so; everything else still runs.
# Usage: quiverel-e2e.sh QUIVEREL OUT_DIR. Exit 77 (skipped) when a tool is missing.
set -euo pipefail
prog=$(realpath "$1")
out=$(realpath "$2")
# shellcheck source=lib.sh
. "$(dirname "$(readlink -f "$0")")/lib.sh"

sound=1
if ! command -v pulseaudio >/dev/null; then
  sound=0
  echo "no pulseaudio program here: the prompts are not measured (the sound leg is skipped)"
fi
tools=(Xvfb openbox tint2 xdotool xprop import)
[ $sound -eq 1 ] && tools+=(pactl parec sox)
require_tools "${tools[@]}"

tmp=$(mktemp -d /tmp/quiverel-e2e.XXXXXX)
pids=()
cleanup() {
  stop_pids
  rm -rf "$tmp"
}
trap cleanup EXIT

mkdir -p "$tmp/home" "$tmp/run" "$tmp/cwd" "$tmp/watched"
chmod 700 "$tmp/run"
export HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/run" XDG_CONFIG_HOME="$tmp/home/.config" LC_ALL=C.UTF-8
unset QT_QPA_PLATFORM WAYLAND_DISPLAY

# The desktop: a display, a window manager and a panel with a taskbar and a tray.
start_desktop "$tmp"

# The sound server: a null sink and nothing else. Without one the program must not reach the
# desktop's own server either.
export PULSE_SERVER="unix:$tmp/pulse/native"
[ $sound -eq 0 ] || start_null_sink "$tmp" quiverel_e2e

# Starts the program in $tmp/cwd with the given settings file; sets $qpid and $win.
start_program() {
  printf '%s\n' "$1" >"$tmp/cwd/kelpocfg.ini"
  (cd "$tmp/cwd" && exec "$prog") >"$tmp/quiverel.log" 2>&1 &
  qpid=$!
  pids+=($qpid)
  wait_for "xdotool search --onlyvisible --name 'V1\.0'" 15 || fail "the main window did not show"
  win=$(xdotool search --onlyvisible --name 'V1\.0' | head -n1)
}

# Clicks at client coordinates of the main window.
click() {
  xdotool mousemove --window "$win" "$1" "$2" click 1
}

# Records the sink while a file is created in the watched folder; prints the peak amplitude.
# The null sink delivers about a second after the recorder starts; the prompts last about 2 s.
# Without a sound server it only checks that the change was handled, and prints nothing.
record_change() {
  if [ $sound -eq 0 ]; then
    echo data >"$tmp/watched/$1"
    wait_for "[ ! -e '$tmp/watched/$1' ]" 10 || fail "the new file $1 was not handled"
    return
  fi
  parec -d quiverel_e2e.monitor --raw --format=s16le --rate=22050 --channels=1 >"$tmp/rec.raw" &
  local rec=$!
  sleep 2
  echo data >"$tmp/watched/$1"
  # ifadel is 1: the file's removal shows that the change reached the program.
  wait_for "[ ! -e '$tmp/watched/$1' ]" 10 || fail "the new file $1 was not handled"
  sleep 4
  kill "$rec"
  wait "$rec" 2>/dev/null || true
  [ -s "$tmp/rec.raw" ] || fail "nothing was recorded from the sink"
  peak "$tmp/rec.raw"
}

quit_program() {
  click 416 220 # 退出
  wait_for "! kill -0 $qpid" 10 || fail "退出 did not end the program"
  wait "$qpid" || fail "the program exited with an error"
}

echo "== 1. with a tray"
start_program "[saveconfig]
ifsound=0
ifadel=1
mon1=$tmp/watched"
name=$(xprop -id "$win" _NET_WM_NAME)
[ "$name" = '_NET_WM_NAME(UTF8_STRING) = "Quiverel精灵 V1.0 "' ] || fail "caption: $name"
wait_for "xprop -id $win _NET_WM_STATE | grep -q _NET_WM_STATE_SKIP_TASKBAR" 5 ||
  fail "the window is on the taskbar although the tray icon is shown: $(xprop -id "$win" _NET_WM_STATE)"
xprop -root _NET_CLIENT_LIST | grep -qi "$(printf '0x%x' "$win")" || fail "the window manager does not manage the window"

click 416 156 # 开始监视
wait_for "grep -q '^notreefiles=' '$tmp/cwd/kelpocfg.ini'" 5 || fail "the settings file was not written"
grep -qx "mon1=$tmp/watched" "$tmp/cwd/kelpocfg.ini" || fail "mon1 not stored: $(cat "$tmp/cwd/kelpocfg.ini")"
loud=$(record_change new-file.txt)
if [ $sound -eq 1 ]; then
  echo "peak with prompts: $loud"
  awk -v p="$loud" 'BEGIN { exit !(p > 0.05) }' || fail "no prompt was heard (peak $loud)"
fi
kill -0 "$qpid" || fail "the program is no longer running"
import -window "$win" "$out/e2e-mainwindow.png" || fail "no screenshot"
echo "screenshot: $out/e2e-mainwindow.png"

# Minimised, the program lives in the tray only; a left click on the icon brings it back, still off
# the taskbar.
xdotool windowminimize "$win"
wait_for "! xdotool search --onlyvisible --name 'V1\.0' | grep -q ." 5 || fail "minimising left the window shown"
# Now the program's only window on the screen is its icon, embedded in the panel's tray.
tray=$(xdotool search --onlyvisible --class quiverel | head -n1)
[ -n "$tray" ] || fail "no tray icon is shown"
xdotool mousemove --window "$tray" 5 5 click 1
wait_for "xdotool search --onlyvisible --name 'V1\.0'" 5 || fail "a click on the tray icon did not bring the window back"
wait_for "xprop -id $win _NET_WM_STATE | grep -q _NET_WM_STATE_SKIP_TASKBAR" 5 ||
  fail "back from the tray, the window is on the taskbar: $(xprop -id "$win" _NET_WM_STATE)"

# The tray goes away: minimised now, the window must be on the taskbar, the one way back.
kill "$tint2_pid"
wait "$tint2_pid" 2>/dev/null || true
sleep 0.5
xdotool windowminimize "$win"
wait_for "xprop -id $win WM_STATE | grep -q Iconic" 5 || fail "without a tray, minimising did not iconify"
wait_for "! xprop -id $win _NET_WM_STATE | grep -q _NET_WM_STATE_SKIP_TASKBAR" 5 ||
  fail "minimised without a tray, the window is not on the taskbar: $(xprop -id "$win" _NET_WM_STATE)"
xdotool windowactivate --sync "$win"
wait_for "xprop -id $win WM_STATE | grep -q Normal" 5 || fail "the window did not come back from the taskbar"
sleep 0.5
quit_program

echo "== 2. without a tray, prompts off"
start_program "[saveconfig]
ifsound=1
ifadel=1
mon1=$tmp/watched"
sleep 0.5
if xprop -id "$win" _NET_WM_STATE | grep -q _NET_WM_STATE_SKIP_TASKBAR; then
  fail "without a tray the window must keep its taskbar entry"
fi
click 416 156 # 开始监视
wait_for "grep -q '^notreefiles=' '$tmp/cwd/kelpocfg.ini'" 5 || fail "the settings file was not written"
quiet=$(record_change second-file.txt)
if [ $sound -eq 1 ]; then
  echo "peak without prompts: $quiet"
  awk -v p="$quiet" 'BEGIN { exit !(p < 0.01) }' || fail "a prompt played although ifsound is 1 (peak $quiet)"
fi
quit_program

echo "== 3. a stripped and an altered program"
cp "$prog" "$tmp/stripped"
strip "$tmp/stripped"
(cd "$tmp/cwd" && exec "$tmp/stripped") >"$tmp/stripped.log" 2>&1 &
stripped_pid=$!
wait_for "xdotool search --onlyvisible --pid $stripped_pid --name 'V1\.0'" 30 \
  || fail "the stripped program showed no window: $(cat "$tmp/stripped.log")"
kill "$stripped_pid"
wait "$stripped_pid" 2>/dev/null || true
if grep -q 'self-check' "$tmp/stripped.log"; then
  fail "the stripped program's self-check spoke: $(cat "$tmp/stripped.log")"
fi

# The byte just before the seal area is loaded but never run, so the copy reaches its check.
cp "$tmp/stripped" "$tmp/altered"
magic=$(LC_ALL=C grep -obUaP '\xb7QVRL-SEAL-AREA\x5e' "$tmp/stripped" | head -n1 | cut -d: -f1)
[ -n "$magic" ] || fail "no seal area in the stripped program"
at=$((magic - 1))
byte=$(od -An -tu1 -j "$at" -N1 "$tmp/stripped" | tr -d ' ')
printf "$(printf '\\%03o' $((byte ^ 1)))" | dd of="$tmp/altered" bs=1 seek="$at" conv=notrunc status=none
cmp -s "$tmp/stripped" "$tmp/altered" && fail "the altered copy is unchanged"
chmod +x "$tmp/altered"
set +e
(cd "$tmp/cwd" && timeout 60 "$tmp/altered") >"$tmp/altered.log" 2>&1
rc=$?
set -e
[ "$rc" -eq 0 ] || fail "the altered program did not end by itself (exit $rc)"
if xdotool search --onlyvisible --name 'V1\.0' >/dev/null 2>&1; then
  fail "a main window is still shown"
fi
grep -qx 'quiverel: self-check failed: the program file was altered; closing' "$tmp/altered.log" \
  || fail "the altered program did not say why it closed: $(cat "$tmp/altered.log")"
echo "PASS"
