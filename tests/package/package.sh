#!/usr/bin/env bash
# End-to-end check of the Debian package:
#  1. scripts/package builds it; desktop-file-validate, appstreamcli and lintian pass it; it holds the
#     files it should, its program is stripped, and `cmake --install` installs the same files.
#  2. It is installed with apt when this runs as root (and no quiverel package is installed already);
#     elsewhere it is unpacked with dpkg-deb -x and run from there.
#  3. The installed program starts under Xvfb with openbox, from an empty home, an empty runtime
#     folder and a fresh working folder; it watches the working folder, logs a change (read back from
#     a log saved through its save dialog), loads its sound module from the package's folder for the
#     prompts, and ends on "退出". Afterwards the home and runtime folders
#     are exactly as before and the working folder holds only kelpocfg.ini, the changed files and the
#     saved log: anything else written is listed and fails the check.
#  4. A copy stripped and split the way Debian's dh_strip does it starts and shows its window.
#  5. A copy with one byte of its code changed closes by itself, window unseen, saying why on stderr.
#  6. The package is removed again and leaves no file behind.
# The sound server is a private PulseAudio null sink when pulseaudio is installed; without one the
# program runs silently, as it would on a machine without sound, and this says so.
# Usage: package.sh SOURCE_DIR SCREENSHOT_DIR. Exit 77 (skipped) when a tool is missing.
set -euo pipefail
src=$(cd "$1" && pwd)
mkdir -p "$2"
shots=$(cd "$2" && pwd)

# shellcheck source=../e2e/lib.sh
. "$src/tests/e2e/lib.sh"
require_tools Xvfb openbox xdotool xprop xwininfo import desktop-file-validate appstreamcli lintian \
  dpkg-deb dpkg-shlibdeps file readelf nm objcopy strip

tmp=$(mktemp -d /tmp/quiverel-package.XXXXXX)
pids=()
installed_here=0
cleanup() {
  stop_pids
  if [ $installed_here -eq 1 ]; then
    apt-get purge -y -q -o DPkg::Lock::Timeout=300 quiverel >>"$tmp/apt.log" 2>&1 || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  [ -n "${DISPLAY:-}" ] && import -window root "$shots/package-failure.png" 2>/dev/null || true
  local log
  for log in "$tmp"/*.log; do
    [ -s "$log" ] && { echo "--- ${log##*/}"; tail -n 30 "$log"; } >&2
  done
  exit 1
}

echo "== 1. build and check the package"
"$src/scripts/package" -j2 >"$tmp/package.log" 2>&1 || fail "scripts/package failed"
deb=$(tail -n 1 "$tmp/package.log")
[ -f "$deb" ] || fail "scripts/package named no package file: $deb"
case ${deb##*/} in
  quiverel_*_amd64.deb) ;;
  *) fail "unexpected package name ${deb##*/}" ;;
esac
echo "package: $deb"
dpkg-deb -f "$deb" Depends Recommends Suggests

root="$tmp/root"
dpkg-deb -x "$deb" "$root"
id=io.github.quiverel.Quiverel
expected=(
  usr/bin/quiverel
  usr/lib/x86_64-linux-gnu/quiverel/quiverel-sound.so
  usr/libexec/quiverel/quiverel-fanotify-helper
  usr/share/polkit-1/actions/quiverel.fanotify-helper.policy
  usr/share/applications/$id.desktop
  usr/share/metainfo/$id.metainfo.xml
  usr/share/icons/hicolor/scalable/apps/$id.svg
  usr/share/man/man1/quiverel.1.gz
  usr/share/doc/quiverel/copyright
  usr/share/doc/quiverel/changelog.gz
)
for n in 16 24 32 48 64 128 256; do
  expected+=("usr/share/icons/hicolor/${n}x${n}/apps/$id.png")
done
for f in "${expected[@]}"; do
  [ -f "$root/$f" ] || fail "the package lacks /$f"
done
for n in 16 24 32 48 64 128 256; do
  size=$(file -b "$root/usr/share/icons/hicolor/${n}x${n}/apps/$id.png")
  [[ $size == *"$n x $n"* ]] || fail "the ${n}x$n icon is $size"
done
for f in usr/bin/quiverel usr/lib/x86_64-linux-gnu/quiverel/quiverel-sound.so \
  usr/libexec/quiverel/quiverel-fanotify-helper; do
  if readelf -SW "$root/$f" | grep -qE ' \.(symtab|debug_info) '; then
    fail "/$f is not stripped"
  fi
done
# The helper gets its privilege from pkexec, through its own polkit action, which names it by the
# path it is installed at; it is no set-user-ID program, and it loads no Qt.
helper=usr/libexec/quiverel/quiverel-fanotify-helper
[ "$(stat -c %a "$root/$helper")" = 755 ] || fail "/$helper has mode $(stat -c %a "$root/$helper")"
grep -qF "<annotate key=\"org.freedesktop.policykit.exec.path\">/$helper</annotate>" \
  "$root/usr/share/polkit-1/actions/quiverel.fanotify-helper.policy" ||
  fail "the polkit action does not name /$helper"
if readelf -dW "$root/$helper" | grep -q 'NEEDED.*libQt'; then
  fail "/$helper links Qt"
fi

desktop-file-validate "$root/usr/share/applications/$id.desktop" || fail "desktop-file-validate failed"
appstreamcli validate --no-net "$root/usr/share/metainfo/$id.metainfo.xml" || fail "appstreamcli validate failed"
# Errors and warnings fail; lintian's informational tags are shown.
lintian_rc=0
lintian --display-info --fail-on error,warning "$deb" >"$tmp/lintian.out" 2>&1 || lintian_rc=$?
grep -v '^running with root privileges' "$tmp/lintian.out" || true
[ $lintian_rc -eq 0 ] || fail "lintian found errors or warnings"

# `cmake --install` installs exactly the files the package holds.
cmake --install "$src/build/package" --prefix "$tmp/cmake-install/usr" >"$tmp/cmake-install.log" ||
  fail "cmake --install failed"
diff <(cd "$root" && find . -type f | sort) <(cd "$tmp/cmake-install" && find . -type f | sort) ||
  fail "cmake --install and the package install different files"

echo "== 2. install"
if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null &&
  ! dpkg-query -W -f='${Status}' quiverel 2>/dev/null | grep -q 'ok installed'; then
  # Recommends left out: the fonts are there already, and nothing else is needed under Xvfb.
  apt-get install -y -q --no-install-recommends --no-remove -o DPkg::Lock::Timeout=300 "$deb" >"$tmp/apt.log" 2>&1 ||
    fail "apt-get could not install the package"
  installed_here=1
  prog=/usr/bin/quiverel
  [ "$(command -v quiverel)" = /usr/bin/quiverel ] || fail "quiverel is not /usr/bin/quiverel on PATH"
  echo "installed with apt: $prog"
else
  prog="$root/usr/bin/quiverel"
  echo "not installing (not root, or quiverel is installed already): running $prog unpacked"
fi

# A display, and a window manager with a home of its own.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$tmp/display" 2>"$tmp/xvfb.log" &
pids+=($!)
wait_for '[ -s "$tmp/display" ]' 20 || fail "Xvfb did not start"
export DISPLAY=":$(head -n 1 "$tmp/display")"
mkdir -p "$tmp/wm-home"
HOME="$tmp/wm-home" openbox --sm-disable >"$tmp/openbox.log" 2>&1 &
pids+=($!)
wait_for 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' 20 || fail "openbox did not start"

# The sound server, with a home and runtime folder of its own.
mkdir -p "$tmp/pulse-home" "$tmp/pulse-run"
chmod 700 "$tmp/pulse-run"
if command -v pulseaudio >/dev/null; then
  cat >"$tmp/pulse.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$tmp/pulse-run/native
load-module module-null-sink sink_name=quiverel_package
set-default-sink quiverel_package
PA
  HOME="$tmp/pulse-home" XDG_RUNTIME_DIR="$tmp/pulse-run" pulseaudio -n -F "$tmp/pulse.pa" \
    --exit-idle-time=-1 --daemonize=no --system=false --use-pid-file=false >"$tmp/pulse.log" 2>&1 &
  pids+=($!)
  wait_for '[ -S "$tmp/pulse-run/native" ]' 20 || fail "PulseAudio did not start"
  sound="unix:$tmp/pulse-run/native"
else
  echo "no pulseaudio here: the program runs without a sound server (the sound path is not checked)"
  sound="unix:$tmp/pulse-run/none"
fi

# The user's world: an empty home and runtime folder, the XDG folders left at their defaults.
mkdir -p "$tmp/home" "$tmp/run" "$tmp/work"
chmod 700 "$tmp/run"
user_env=(env -i PATH=/usr/bin:/bin HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/run" DISPLAY="$DISPLAY"
  LANG=C.UTF-8 PULSE_SERVER="$sound")

# Every entry under the folders the program may touch, with type, size and change time.
snapshot() {
  local dir
  for dir in "$tmp/home" "$tmp/run" "$tmp/work"; do
    (cd "$dir" && find . -mindepth 1 -printf "${dir#"$tmp"/}/%P %y %s %C@\n")
  done | sort
}

# Starts a program in a working folder; sets $qpid and $win.
start() {
  local exe=$1 dir=$2
  (cd "$dir" && exec "${user_env[@]}" "$exe") >"$tmp/quiverel.log" 2>&1 &
  qpid=$!
  pids+=($qpid)
  wait_for 'xdotool search --onlyvisible --pid "$qpid" --name "V1\\.0"' 30 ||
    fail "the main window of $exe did not show"
  win=$(xdotool search --onlyvisible --pid "$qpid" --name 'V1\.0' | head -n 1)
}

click() { xdotool mousemove --window "$win" "$1" "$2" click 1; }

quit() {
  click 416 220 # 退出
  wait_for '! kill -0 "$qpid"' 20 || fail "退出 did not end the program"
  wait "$qpid" || fail "the program exited with status $?"
}

echo "== 3. run the installed program from an empty home"
before=$(snapshot)
start "$prog" "$tmp/work"
xprop -id "$win" WM_CLASS | grep -q '"quiverel"' ||
  fail "WM_CLASS does not name quiverel (the menu entry's StartupWMClass): $(xprop -id "$win" WM_CLASS)"
import -window "$win" "$shots/package-mainwindow.png"

click 416 156 # 开始监视, on the first field's default: the working folder
wait_for '[ -s "$tmp/work/kelpocfg.ini" ]' 20 || fail "开始监视 did not write kelpocfg.ini"
# The watch may take a moment to reach the folder: change it several times over two seconds.
for n in 1 2 3 4 5; do
  echo "change $n" >"$tmp/work/change-$n.txt"
  sleep 0.4
done
# The changes asked for prompts: the sound module is loaded, from the package's own folder.
module="${prog%/bin/quiverel}/lib/x86_64-linux-gnu/quiverel/quiverel-sound.so"
grep -qF "$module" "/proc/$qpid/maps" || fail "the program did not load its sound module $module"

# Save the log through the program's save dialog, under a name typed without its extension.
click 340 229 # 保存记录
wait_for '[ "$(xdotool search --onlyvisible --pid "$qpid" | grep -vx "$win" | head -n 1)" ]' 20 ||
  fail "the save dialog did not open"
dialog=$(xdotool search --onlyvisible --pid "$qpid" | grep -vx "$win" | head -n 1)
xdotool windowactivate --sync "$dialog" 2>/dev/null || true
xdotool type --delay 50 'quiverel-log'
xdotool key Return
wait_for '[ -s "$tmp/work/quiverel-log.txt" ]' 20 || fail "the log was not saved as quiverel-log.txt"
grep -aq "新  建: $tmp/work/change-5.txt" "$tmp/work/quiverel-log.txt" ||
  fail "the last change is not in the log: $(cat -A "$tmp/work/quiverel-log.txt")"
quit
echo "stderr of the run:"
sed 's/^/  /' "$tmp/quiverel.log"

after=$(snapshot)
# What the run may have added: its settings, the changed files and the saved log.
allowed='^work/(kelpocfg\.ini|change-[1-5]\.txt|quiverel-log\.txt) '
written=$(comm -13 <(echo "$before") <(echo "$after") | grep -Ev "$allowed" || true)
removed=$(comm -23 <(echo "$before") <(echo "$after") || true)
[ -z "$written$removed" ] ||
  fail "the program wrote outside kelpocfg.ini and the saved log:
written or changed:
$written
removed or changed:
$removed"
echo "written: only kelpocfg.ini and the saved log"

echo "== 4. a copy stripped and split as dh_strip does it"
mkdir -p "$tmp/split" "$tmp/work-split"
unstripped="$src/build/package/quiverel"
[ -f "$unstripped" ] || fail "no unstripped build at $unstripped"
objcopy --only-keep-debug --compress-debug-sections "$unstripped" "$tmp/split/quiverel.debug"
strip --remove-section=.comment --remove-section=.note -o "$tmp/split/quiverel" "$unstripped"
objcopy --add-gnu-debuglink="$tmp/split/quiverel.debug" "$tmp/split/quiverel"
start "$tmp/split/quiverel" "$tmp/work-split"
quit
grep -q 'self-check' "$tmp/quiverel.log" && fail "the split copy complained: $(cat "$tmp/quiverel.log")"
echo "the split copy runs"

echo "== 5. a copy with one byte of its code changed"
# A byte inside a function that runs only on a user's command, so that nothing executes it: the
# self-check must find it. Its place in the file comes from the unstripped build's symbol table
# (stripping keeps every loaded address) and the copy's own section table.
# awk reads to the end: an early exit would break the pipe under pipefail.
sym=$(nm "$unstripped" | awk '!found && $2 ~ /^[Tt]$/ && $3 ~ /SaveMemoToFile/ { print $1; found = 1 }')
[ -n "$sym" ] || fail "no SaveMemoToFile in $unstripped"
read -r text_addr text_off < <(readelf -SW "$prog" | sed 's/^ *\[ *[0-9]*\] *//' |
  awk '$1 == ".text" { print $3, $4 }')
offset=$((16#$sym - 16#$text_addr + 16#$text_off + 8))
cp "$prog" "$tmp/altered"
old=$(od -An -tu1 -j "$offset" -N 1 "$tmp/altered" | tr -d ' ')
printf "$(printf '\\%03o' $((old ^ 0xff)))" |
  dd of="$tmp/altered" bs=1 seek="$offset" conv=notrunc status=none
[ "$(cmp -l "$prog" "$tmp/altered" | wc -l)" -eq 1 ] || fail "the altered copy does not differ in one byte"
mkdir -p "$tmp/work-altered"
set +e
(cd "$tmp/work-altered" && exec timeout 60 "${user_env[@]}" "$tmp/altered") >"$tmp/altered.log" 2>&1
rc=$?
set -e
[ "$rc" -ne 124 ] || fail "the altered copy did not close by itself"
[ "$rc" -lt 128 ] || fail "the altered copy crashed (exit $rc)"
grep -qxF 'quiverel: self-check failed: the program file was altered; closing' "$tmp/altered.log" ||
  fail "the altered copy did not say why it closed: $(cat "$tmp/altered.log")"
if xdotool search --onlyvisible --name 'V1\.0' >/dev/null 2>&1; then
  fail "a main window is still shown"
fi
echo "the altered copy closed: $(cat "$tmp/altered.log")"

echo "== 6. remove"
if [ $installed_here -eq 1 ]; then
  apt-get purge -y -q -o DPkg::Lock::Timeout=300 quiverel >>"$tmp/apt.log" 2>&1 || fail "apt-get could not remove the package"
  installed_here=0
  ! dpkg-query -W -f='${Status}' quiverel 2>/dev/null | grep -q 'ok installed' || fail "quiverel is still installed"
  for f in "${expected[@]}"; do
    [ ! -e "/$f" ] || fail "/$f is left after removal"
  done
  echo "removed"
fi
echo "PASS"
