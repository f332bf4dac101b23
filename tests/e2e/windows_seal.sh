#!/usr/bin/env bash
# The Windows program as the build ships it, under Wine on Xvfb:
# - it is stripped (no debug sections, no symbol table), and its debug information lies beside it in
#   quiverel.exe.debug, which its .gnu_debuglink names with the right CRC;
# - started, it passes its self-check and shows its main window;
# - a copy with one byte of code changed (in SaveMemoToFile, which only the log's save button runs)
#   closes by itself before any window shows, saying why on stderr.
# Usage: windows_seal.sh PATH/TO/quiverel.exe
set -euo pipefail
prog=$(readlink -f "$1")
here=$(dirname "$(readlink -f "$0")")
# shellcheck source=lib.sh
. "$here/lib.sh"
[ -n "$(command -v wine64 || true)" ] || [ -x /usr/lib/wine/wine64 ] ||
  { echo "skipped: wine64 is not installed (scripts/windows-toolchain installs it)"; exit 77; }
require_tools Xvfb openbox tint2 xdotool x86_64-w64-mingw32-objdump x86_64-w64-mingw32-nm \
  x86_64-w64-mingw32-objcopy python3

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
  local log
  for log in "$work"/*.log; do
    [ -s "$log" ] && sed "s/^/${log##*/}: /" "$log" | tail -n 20 >&2
  done
  exit 1
}

echo "== the shipped file"
sections=$(x86_64-w64-mingw32-objdump -h "$prog" | awk '$1 ~ /^[0-9]+$/ { print $2 }')
! grep -q '^\.debug' <<<"$sections" || fail "debug sections left in $prog: $(grep '^\.debug' <<<"$sections" | tr '\n' ' ')"
grep -qx '\.gnu_debuglink' <<<"$sections" || fail "no .gnu_debuglink in $prog"
x86_64-w64-mingw32-objdump -t "$prog" | grep -q 'no symbols' || fail "$prog still has a symbol table"
debug="$prog.debug"
[ -f "$debug" ] || fail "no $debug beside the program"
x86_64-w64-mingw32-objdump -h "$debug" | grep -q ' \.debug_info ' || fail "$debug holds no .debug_info"
# The link: the debug file's name, padding to 4 bytes, then the CRC-32 of the whole file.
x86_64-w64-mingw32-objcopy --dump-section ".gnu_debuglink=$work/debuglink" "$prog" "$work/scratch.exe"
python3 - "$work/debuglink" "$debug" <<'PY' || fail "the debug link does not name quiverel.exe.debug with its CRC"
import struct, sys, zlib
link = open(sys.argv[1], "rb").read()
name = link[: link.index(b"\0")]
crc = struct.unpack_from("<I", link, len(link) - 4)[0]
sys.exit(0 if name == b"quiverel.exe.debug" and crc == zlib.crc32(open(sys.argv[2], "rb").read()) else 1)
PY
echo "stripped, $(stat -c %s "$prog") bytes; quiverel.exe.debug $(stat -c %s "$debug") bytes"

mkdir -p "$work/home" "$work/cwd"
export HOME="$work/home"
start_desktop "$work"
# A prefix of the test's own (tests/windows/wine-run makes it: Windows 10, code page 936).
export QUIVEREL_WINE_PREFIX="$work/prefix"
wine_run="$here/../windows/wine-run"

echo "== the shipped program starts"
(cd "$work/cwd" && exec "$wine_run" "$prog") >"$work/shipped.log" 2>&1 &
shipped=$!
pids+=("$shipped")
wait_for "[ -n \"\$(xdotool search --onlyvisible --name 'V1\\.0' 2>/dev/null)\" ]" 120 ||
  fail "the stripped program showed no window"
! grep -q 'self-check' "$work/shipped.log" || fail "the stripped program's self-check spoke"
echo "its window: $(xdotool search --onlyvisible --name 'V1\.0' getwindowname 2>/dev/null | head -n 1)"
kill "$shipped" 2>/dev/null || true
wait "$shipped" 2>/dev/null || true
WINEPREFIX="$work/prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true
wait_for "[ -z \"\$(xdotool search --onlyvisible --name 'V1\\.0' 2>/dev/null)\" ]" 20 ||
  fail "the first program's window stayed"

echo "== a byte of its code changed"
# The function's address from the debug file's symbols, its place in the file from the stripped
# program's section table.
sym=$(x86_64-w64-mingw32-nm "$debug" | awk '!found && $2 == "T" && $3 ~ /SaveMemoToFile/ { print $1; found = 1 }')
[ -n "$sym" ] || fail "no SaveMemoToFile among the symbols of $debug"
read -r text_vma text_off < <(x86_64-w64-mingw32-objdump -h "$prog" | awk '$2 == ".text" { print $4, $6 }')
offset=$((16#$sym - 16#$text_vma + 16#$text_off + 8))
cp "$prog" "$work/altered.exe"
old=$(od -An -tu1 -j "$offset" -N 1 "$work/altered.exe" | tr -d ' ')
printf "$(printf '\\%03o' $((old ^ 0xff)))" | dd of="$work/altered.exe" bs=1 seek="$offset" conv=notrunc status=none
[ "$(cmp -l "$prog" "$work/altered.exe" | wc -l)" -eq 1 ] || fail "the altered copy does not differ in one byte"
set +e
(cd "$work/cwd" && exec timeout 120 "$wine_run" "$work/altered.exe") >"$work/altered.log" 2>&1
rc=$?
set -e
[ "$rc" -ne 124 ] || fail "the altered copy did not close by itself"
[ "$rc" -lt 128 ] || fail "the altered copy crashed (exit $rc)"
tr -d '\r' <"$work/altered.log" | grep -qxF 'quiverel: self-check failed: the program file was altered; closing' ||
  fail "the altered copy did not say why it closed"
[ -z "$(xdotool search --onlyvisible --name 'V1\.0' 2>/dev/null)" ] || fail "a main window is shown"
echo "the altered copy closed (exit $rc): $(tr -d '\r' <"$work/altered.log")"
echo "windows seal: all checks passed"
