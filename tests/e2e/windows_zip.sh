#!/usr/bin/env bash
# The zip handed to Windows users (packaging/windows/): it holds exactly quiverel.exe, README.txt and
# LICENSE, no folders; the program is the one the build made, the licence the repository's; README.txt
# is UTF-8 with a byte order mark and CR LF line breaks, in Chinese and English, naming the version.
# Then the program unpacked from it passes the Windows end-to-end check (windows_e2e.sh).
# Usage: windows_zip.sh ZIP PATH/TO/quiverel.exe LICENSE VERSION SCREENSHOT_DIR
set -euo pipefail
zip=$(readlink -f "$1")
prog=$(readlink -f "$2")
license=$(readlink -f "$3")
version=$4
shots=$5
here=$(dirname "$(readlink -f "$0")")
command -v unzip >/dev/null || { echo "skipped: unzip is not installed (scripts/setup --test installs it)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

[ "$(basename "$zip")" = "quiverel-$version-windows-x64.zip" ] || fail "the zip is named $(basename "$zip")"
entries=$(unzip -Z1 "$zip" | LC_ALL=C sort | xargs)
[ "$entries" = "LICENSE README.txt quiverel.exe" ] || fail "the zip holds: $entries"
unzip -q "$zip" -d "$work/unpacked"
cmp "$work/unpacked/quiverel.exe" "$prog" || fail "the zip's quiverel.exe is not the one built"
cmp "$work/unpacked/LICENSE" "$license" || fail "the zip's LICENSE is not the repository's"
head -n 2 "$license" | grep -q 'GNU GENERAL PUBLIC LICENSE' && grep -q '^ *Version 3, 29 June 2007' "$license" ||
  fail "LICENSE is not the GNU GPL version 3"

readme="$work/unpacked/README.txt"
[ "$(head -c 3 "$readme" | od -An -tx1 | tr -d ' ')" = efbbbf ] || fail "README.txt has no UTF-8 byte order mark"
iconv -f UTF-8 -t UTF-8 "$readme" >/dev/null || fail "README.txt is not UTF-8"
lines=$(tr -cd '\n' <"$readme" | wc -c)
crlf=$(grep -c $'\r$' "$readme" || true)
[ "$lines" -gt 10 ] && [ "$lines" -eq "$crlf" ] || fail "README.txt: $lines line breaks, $crlf of them CR LF"
[ "$(tr -cd '\r' <"$readme" | wc -c)" -eq "$lines" ] || fail "README.txt has a CR outside a CR LF"
[ "$(tail -c 2 "$readme" | od -An -tx1 | tr -d ' ')" = 0d0a ] || fail "README.txt does not end in CR LF"
for text in "Quiverel精灵 $version" kelpocfg.ini 启动 'Starting it' 'What is logged' LICENSE; do
  grep -qF "$text" "$readme" || fail "README.txt does not say '$text'"
done
echo "the zip: $entries ($(stat -c %s "$zip") bytes); README.txt UTF-8 with CR LF"

echo "== the program from the zip, end to end"
# Its status (77 when it skips) is this test's; the unpacked copy goes afterwards.
rc=0
bash "$here/windows_e2e.sh" "$work/unpacked/quiverel.exe" "$shots" || rc=$?
exit $rc
