#!/usr/bin/env bash
# Draws the program icon, mirelo_icon.png (512x512): three piano keys with
# two black keys between them, on a rounded blue-grey square. The shapes are
# wide and the gaps at least 20 pixels, so the picture still reads when the
# program shrinks it to 27 pixels by plain subsampling.
# Needs ImageMagick's `convert`. Usage: resources/make_icon.sh [output.png]
set -euo pipefail
out="${1:-$(dirname "${BASH_SOURCE[0]}")/mirelo_icon.png}"

blue_grey='#5E7893'
deep_blue_grey='#4D647B'
ivory='#F7F5F0'
ebony='#1F2A36'

convert -size 512x512 xc:none \
  -fill "$deep_blue_grey" -draw 'roundrectangle 8,14 503,505 104,104' \
  -fill "$blue_grey" -draw 'roundrectangle 8,8 503,497 104,104' \
  -fill "$ivory" \
  -draw 'roundrectangle 84,100 190,412 18,18' \
  -draw 'roundrectangle 203,100 309,412 18,18' \
  -draw 'roundrectangle 322,100 428,412 18,18' \
  -fill "$ebony" \
  -draw 'roundrectangle 158,100 235,284 12,12' \
  -draw 'roundrectangle 277,100 354,284 12,12' \
  -fill "$deep_blue_grey" -draw 'rectangle 84,100 428,122' \
  -strip -define png:exclude-chunks=date,time \
  "PNG32:$out"
