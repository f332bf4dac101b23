#!/usr/bin/env bash
# Renders the application icon from its one source, icons/io.github.quiverel.Quiverel.svg:
# - icons/hicolor/<N>x<N>/apps/io.github.quiverel.Quiverel.png for the sizes below, installed into
#   the desktop's hicolor icon theme;
# - MAINICON.png, the window and tray icon built into the program: the 32 x 32 rendering as an 8-bit
#   palette PNG.
# The outputs are committed, so that a build needs no renderer. With --check it renders into a
# scratch folder and fails when a committed file differs (a source edited without running this).
# Needs rsvg-convert (librsvg2-bin) and ImageMagick's convert.
set -euo pipefail
command -v rsvg-convert >/dev/null || { echo "rsvg-convert is missing (librsvg2-bin)" >&2; exit 77; }
here=$(cd "$(dirname "$0")" && pwd)
id=io.github.quiverel.Quiverel
svg="$here/icons/$id.svg"
sizes=(16 24 32 48 64 128 256)

check=0
[ "${1:-}" = --check ] && check=1
if [ $check -eq 1 ]; then
  out=$(mktemp -d)
  trap 'rm -rf "$out"' EXIT
else
  out=$here
fi

files=(MAINICON.png)
for n in "${sizes[@]}"; do
  files+=("icons/hicolor/${n}x${n}/apps/$id.png")
  mkdir -p "$out/icons/hicolor/${n}x${n}/apps"
  rsvg-convert -w "$n" -h "$n" "$svg" -o "$out/${files[-1]}"
done
# -strip: no time stamps or other chunks that change from run to run.
convert "$out/icons/hicolor/32x32/apps/$id.png" -strip -colors 256 PNG8:"$out/MAINICON.png"

if [ $check -eq 1 ]; then
  stale=0
  for f in "${files[@]}"; do
    if ! cmp -s "$out/$f" "$here/$f"; then
      echo "stale: resources/$f differs from what resources/make-icons.sh renders" >&2
      stale=1
    fi
  done
  [ $stale -eq 0 ] && echo "icons: every rendering matches $id.svg"
  exit $stale
fi
(cd "$out" && identify "${files[@]}")
