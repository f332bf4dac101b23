#!/usr/bin/env bash
# Draws the application icon MAINICON.png with ImageMagick: a folder with a watching eye on it,
# 32 x 32 pixels, written as an 8-bit palette PNG (at most 256 colours) without time stamps, so that
# running it again gives the same bytes. The output is committed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
convert -size 32x32 xc:none \
  -fill '#c98a1b' -stroke '#7a4f08' -strokewidth 1 \
  -draw 'roundrectangle 2,5 14,11 2,2' \
  -fill '#f2b93b' -draw 'roundrectangle 2,8 29,28 3,3' \
  -fill white -stroke '#2b2b2b' -strokewidth 1.2 \
  -draw 'ellipse 15.5,18 11,6 0,360' \
  -fill '#2f6fd0' -stroke '#1b3f7a' -strokewidth 1 -draw 'circle 15.5,18 15.5,22.5' \
  -fill black -stroke none -draw 'circle 15.5,18 15.5,20' \
  -fill white -draw 'circle 17,16.5 17,17.3' \
  -strip -colors 256 PNG8:"$here/MAINICON.png"
identify "$here/MAINICON.png"

# The skin's check mark: a white tick on transparent ground, drawn over the blue of a checked box.
convert -size 11x11 xc:none -stroke white -strokewidth 2 -fill none \
  -draw 'polyline 2,5.5 4.5,8 9,2.5' -strip -colors 16 PNG8:"$here/check.png"
identify "$here/check.png"
