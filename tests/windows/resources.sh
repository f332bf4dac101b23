#!/usr/bin/env bash
# The resources of the Windows program, read back from the file as Windows tools and Explorer see them
# (wrestool and icotool from icoutils, mingw's windres):
# - one icon group, IDI_ICON1, of 16 to 256 pixels, each image the same pixels as the Linux icon of
#   its size (resources/icons/hicolor, rendered from the same SVG);
# - VERSIONINFO with the project's version (as four numbers and as written), the product name and
#   the file description;
# - the manifest: well-formed, asInvoker, Windows 10/11, per-monitor DPI awareness v2, common
#   controls 6, and no activeCodePage (the ANSI code page stays the system's).
# Usage: resources.sh PATH/TO/quiverel.exe VERSION SOURCE_DIR
set -euo pipefail
prog=$(readlink -f "$1")
version=$2
src=$(readlink -f "$3")
for tool in wrestool icotool convert x86_64-w64-mingw32-windres python3; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

echo "== icon"
groups=$(wrestool -l --type=14 "$prog")
[ "$(wc -l <<<"$groups")" -eq 1 ] && grep -q "name='IDI_ICON1'" <<<"$groups" ||
  fail "not one icon group IDI_ICON1: $groups"
wrestool -x --type=14 "$prog" >"$work/icon.ico"
sizes=$(icotool -l "$work/icon.ico" | sed -n 's/.*--width=\([0-9]*\) --height=\1 --bit-depth=32 .*/\1/p' | sort -n | xargs)
[ "$sizes" = "16 24 32 48 64 128 256" ] || fail "icon sizes: '$sizes'; $(icotool -l "$work/icon.ico")"
mkdir "$work/images"
icotool -x -o "$work/images" "$work/icon.ico"
for n in $sizes; do
  image=$(ls "$work/images/"*"_${n}x${n}x32.png")
  [ "$(convert "$image" rgba:- | md5sum)" = \
    "$(convert "$src/resources/icons/hicolor/${n}x${n}/apps/io.github.quiverel.Quiverel.png" rgba:- | md5sum)" ] ||
    fail "the ${n}x$n icon differs from resources/icons/hicolor/${n}x$n"
done
echo "IDI_ICON1: $sizes, the pixels of the Linux icons"

echo "== version information"
x86_64-w64-mingw32-windres -i "$prog" -O rc -o "$work/resources.rc"
sed -n '/^1 VERSIONINFO/,/^END/p' "$work/resources.rc" >"$work/version.rc"
[ -s "$work/version.rc" ] || fail "no VERSIONINFO 1 in: $(grep -i version "$work/resources.rc")"
IFS=. read -r major minor patch tweak <<<"$version"
quad="$major, ${minor:-0}, ${patch:-0}, ${tweak:-0}"
expect=(
  " FILEVERSION $quad"
  " PRODUCTVERSION $quad"
  "    BLOCK \"080404b0\""
  "      VALUE \"ProductName\", \"Quiverel\""
  "      VALUE \"ProductVersion\", \"$version\""
  "      VALUE \"FileVersion\", \"${quad//, /.}\""
  # Quiverel精灵, the start of the window's caption
  "      VALUE \"FileDescription\", L\"Quiverel\\x7cbe\\x7075\""
  "      VALUE \"OriginalFilename\", \"quiverel.exe\""
  "    VALUE \"Translation\", 0x804, 1200"
)
for line in "${expect[@]}"; do
  grep -qxF "$line" "$work/version.rc" || fail "no line '$line' in: $(cat "$work/version.rc")"
done
grep -F 'Version' "$work/version.rc"

echo "== manifest"
manifests=$(wrestool -l --type=24 "$prog")
[ "$(wc -l <<<"$manifests")" -eq 1 ] && grep -q -- '--name=1 ' <<<"$manifests" ||
  fail "not one manifest with the identifier 1: $manifests"
wrestool -x --raw --type=24 --name=1 "$prog" >"$work/manifest.xml"
python3 - "$work/manifest.xml" <<'PY' || fail "the manifest is not as it should be: $(cat "$work/manifest.xml")"
import sys
import xml.etree.ElementTree as ET

root = ET.parse(sys.argv[1]).getroot()
v1, v3 = "{urn:schemas-microsoft-com:asm.v1}", "{urn:schemas-microsoft-com:asm.v3}"
compat = "{urn:schemas-microsoft-com:compatibility.v1}"
ws2005 = "{http://schemas.microsoft.com/SMI/2005/WindowsSettings}"
ws2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"
faults = []

def expect(what, ok):
    if not ok:
        faults.append(what)

expect("root is an asm.v1 assembly", root.tag == v1 + "assembly")
levels = [e.get("level") for e in root.iter(v3 + "requestedExecutionLevel")]
expect("one requestedExecutionLevel asInvoker", levels == ["asInvoker"])
systems = [e.get("Id") for e in root.iter(compat + "supportedOS")]
expect("supportedOS Windows 10/11", systems == ["{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"])
expect("dpiAwareness PerMonitorV2", [e.text for e in root.iter(ws2016 + "dpiAwareness")] == ["PerMonitorV2"])
expect("dpiAware true/pm", [e.text for e in root.iter(ws2005 + "dpiAware")] == ["true/pm"])
controls = [e.attrib for e in root.iter(v1 + "assemblyIdentity")
            if e.get("name") == "Microsoft.Windows.Common-Controls"]
expect("common controls 6.0.0.0",
       len(controls) == 1 and controls[0].get("version") == "6.0.0.0"
       and controls[0].get("publicKeyToken") == "6595b64144ccf1df")
expect("no activeCodePage", not [e for e in root.iter() if e.tag.endswith("activeCodePage")])
for f in faults:
    print("manifest: expected " + f, file=sys.stderr)
sys.exit(1 if faults else 0)
PY
echo "manifest: asInvoker, Windows 10/11, PerMonitorV2, common controls 6, no activeCodePage"
echo "windows resources: all checks passed"
