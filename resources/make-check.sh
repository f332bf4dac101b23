#!/usr/bin/env bash
# Draws the skin's check mark check.png with ImageMagick: a white tick on transparent ground, drawn
# over the blue of a checked box, 11 x 11 pixels, an 8-bit palette PNG without time stamps, so that
# running it again gives the same bytes. The output is committed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
convert -size 11x11 xc:none -stroke white -strokewidth 2 -fill none \
  -draw 'polyline 2,5.5 4.5,8 9,2.5' -strip -colors 16 PNG8:"$here/check.png"
identify "$here/check.png"
