#!/usr/bin/env bash
# Makes the Windows and macOS icon files and the Linux package's small icons from the program's
# icon, ui/resources/icon.png. Needs imagemagick and icnsutils; run it again when the icon
# changes, and commit the results, so that a build needs neither.
set -euo pipefail
cd "$(dirname "$0")/.."

src=ui/resources/icon.png
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

convert "$src" -define icon:auto-resize=256,64,48,32,16 packaging/windows/vantrel.ico
for size in 16 32 128 256; do
  convert "$src" -resize "${size}x${size}" "$tmp/icon_$size.png"
done
png2icns packaging/macos/vantrel.icns "$tmp"/icon_{16,32,128,256}.png
# Without the time chunks the same icon makes the same files.
for size in 16 32 48 64 128; do
  convert "$src" -resize "${size}x${size}" -strip packaging/icons/vantrel-$size.png
done
