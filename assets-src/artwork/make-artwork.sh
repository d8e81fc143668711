#!/usr/bin/env bash
# Draws the product artwork into assets/icons with ImageMagick: the portrait
# (a terminal prompt on the accent colour) as PNG and as the application icon,
# and one wordmark per theme. The title bar and the About page cut the two
# word parts "Nor" and "vane" from a wordmark at fixed source rectangles:
# x 98, y 217, 982 x 303 and x 1080, y 217, 1011 x 303 of a 2091 x 520 image.
# The outputs are committed; run this only to change the artwork.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out="$root/assets/icons"
font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
accent='#5E6AD2'
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Portrait: a rounded accent square with a white prompt, "›_".
convert -size 256x256 xc:none \
  -fill "$accent" -draw 'roundrectangle 8,8 247,247 56,56' \
  -draw "fill none stroke white stroke-width 24 stroke-linecap round stroke-linejoin round
         path 'M 72,84 L 126,128 L 72,172' path 'M 146,174 L 190,174'" \
  -define png:exclude-chunks=date,time "$out/norvane-portrait-v1.png"
convert "$out/norvane-portrait-v1.png" -define icon:auto-resize=256,128,64,48,32,24,16 \
  "$out/norvane-portrait-v1.ico"

# Wordmarks: "Nor" in the theme's text colour ends where "vane" in the accent
# begins, both on one base line, so the two cut parts read as one word.
wordmark() {  # theme, text colour, accent colour
  local theme=$1 ink=$2 tint=$3
  convert -background none -font "$font" -pointsize 320 -fill "$ink" \
    -size 982x303 -gravity east label:Nor "$work/nor.png"
  convert -background none -font "$font" -pointsize 320 -fill "$tint" \
    -size 1011x303 -gravity west label:vane "$work/vane.png"
  convert -size 2091x520 xc:none \
    "$work/nor.png" -geometry +98+217 -composite \
    "$work/vane.png" -geometry +1080+217 -composite \
    -define png:exclude-chunks=date,time "$out/norvane-wordmark-$theme.png"
}
wordmark dark '#F4F5F6' '#828FFF'
wordmark light '#20212A' "$accent"
