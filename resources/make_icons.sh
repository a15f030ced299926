#!/usr/bin/env bash
# Draws the program's two 32 x 32 icons in a 16-colour palette.
#   enabled.png:  a jester in a two-colour cap holding up a green sign with a tick ("on")
#   disabled.png: a grey closed box with the jester's cap lying on its lid ("off")
# Needs ImageMagick (convert). The PNG files are committed; run this only to redraw them.
set -euo pipefail
cd "$(dirname "$0")"

convert -size 32x32 xc:none \
  -stroke '#000000' -strokewidth 1 \
  -fill '#808000' -draw 'rectangle 21,14 22,31' \
  -fill '#00FF00' -draw 'rectangle 12,2 31,17' \
  -fill '#008000' -stroke none -draw 'rectangle 13,15 30,16' \
  -stroke '#000000' -strokewidth 2 -fill none -draw 'polyline 15,9 19,13 27,5' \
  -stroke '#000000' -strokewidth 1 \
  -fill '#FFFF00' -draw 'circle 7,22 7,26' \
  -fill '#000000' -draw 'point 5,21 point 9,21' -draw 'line 5,24 9,24' \
  -fill '#FF0000' -draw 'polygon 3,19 0,11 7,17' \
  -fill '#0000FF' -draw 'polygon 11,19 14,11 7,17' \
  -fill '#FF0000' -draw 'polygon 4,19 10,19 7,12' \
  -fill '#FFFF00' -stroke none -draw 'circle 0,11 1,11 circle 14,11 15,11 circle 7,12 8,12' \
  -fill '#FF0000' -stroke '#000000' -draw 'rectangle 4,27 10,31' \
  -fill '#FFFF00' -draw 'line 10,27 20,19' \
  -colors 16 -define png:color-type=6 PNG32:enabled.png

convert -size 32x32 xc:none \
  -stroke '#000000' -strokewidth 1 \
  -fill '#808080' -draw 'polygon 3,16 28,16 28,30 3,30' \
  -fill '#C0C0C0' -draw 'polygon 1,13 30,13 30,17 1,17' \
  -fill '#808080' -draw 'line 3,23 28,23' \
  -fill '#404040' -stroke none -draw 'rectangle 13,19 18,21' \
  -stroke '#000000' -strokewidth 1 \
  -fill '#800000' -draw 'polygon 9,12 4,3 14,9' \
  -fill '#000080' -draw 'polygon 21,12 27,4 17,9' \
  -fill '#800000' -draw 'polygon 11,12 20,12 16,4' \
  -fill '#808000' -stroke none -draw 'circle 4,3 5,3 circle 27,4 28,4 circle 16,4 17,4' \
  -colors 16 -define png:color-type=6 PNG32:disabled.png
