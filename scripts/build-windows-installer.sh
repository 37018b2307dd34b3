#!/usr/bin/env bash
# Builds the Windows setup program build/windows-release/VantrelSetup-<version>.exe: the
# windows-release preset against the Qt of scripts/build-windows-deps.sh, its install folder
# staged with ffmpeg.exe and ffprobe.exe from $VANTREL_WINDOWS_TOOLS (or $VANTREL_TOOLS_DIR), and packaging/windows/vantrel.nsi made with makensis. The bare Qt window
# that scripts/check-windows-installer.sh measures against is built beside it.
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
  echo "build-windows-installer: $*" >&2
  exit 1
}

tools=${VANTREL_TOOLS_DIR:-${VANTREL_WINDOWS_TOOLS:-$HOME/.cache/vantrel/windows-tools}}
for tool in ffmpeg.exe ffprobe.exe; do
  test -f "$tools/$tool" || fail "$tools/$tool is missing: build the Windows tools first"
done
command -v makensis >/dev/null || fail "makensis is missing: run scripts/install-deps.sh"

build=build/windows-release
cmake --preset windows-release "-DVANTREL_TOOLS_DIR=$tools" >/dev/null
cmake --build --preset windows-release --target vantrel windows_bare_window

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "no version in $build/CMakeCache.txt"

stage=$build/stage
rm -rf "$stage"
cmake --install "$build" --prefix "$stage" >/dev/null
# Qt and the compiler runtime come with their symbols; the tools are shipped as they were built.
find "$stage" -maxdepth 3 \( -name '*.dll' -o -name vantrel.exe \) -print0 |
  xargs -0 x86_64-w64-mingw32-strip --strip-unneeded

# The uninstaller removes exactly these files, deepest folders first. $INSTDIR is NSIS's.
nsis=$build/nsis
rm -rf "$nsis"
mkdir -p "$nsis"
(
  cd "$stage"
  # shellcheck disable=SC2016
  find . -type f | sort | sed 's|^\./||; s|/|\\|g; s|.*|Delete "$INSTDIR\\&"|'
  # shellcheck disable=SC2016
  find . -mindepth 1 -type d | sort -r | sed 's|^\./||; s|/|\\|g; s|.*|RMDir "$INSTDIR\\&"|'
) >"$nsis/remove.nsh"
# The licence page reads the text as Windows text: a byte order mark and CR LF line ends.
{
  printf '\xef\xbb\xbf'
  sed 's/$/\r/' packaging/copyright
} >"$nsis/license.txt"

size_kb=$(du -sk --apparent-size "$stage" | cut -f1)
setup=$build/VantrelSetup-$version.exe
timeout 600 makensis -V2 -WX -INPUTCHARSET UTF8 \
  "-DVERSION=$version" "-DSTAGE=$(realpath "$stage")" "-DREMOVE=$(realpath "$nsis/remove.nsh")" \
  "-DLICENSE=$(realpath "$nsis/license.txt")" "-DICON=$(realpath packaging/windows/vantrel.ico)" \
  "-DSIZE_KB=$size_kb" "-DOUTFILE=$(realpath "$build")/VantrelSetup-$version.exe" \
  packaging/windows/vantrel.nsi
echo "build-windows-installer: $setup ($(du -k "$setup" | cut -f1) KiB; installs $size_kb KiB)"
