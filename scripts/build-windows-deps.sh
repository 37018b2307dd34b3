#!/usr/bin/env bash
# Cross-builds, from Debian's source packages, what the Windows build of Vantrel links and its
# tests and setup program need: Qt (only the parts Vantrel uses, with the patches in
# scripts/windows), QtKeychain with its Credential Manager backend, fmt and nlohmann-json into
# VANTREL_WINDOWS_PREFIX, and ffmpeg.exe and ffprobe.exe into VANTREL_WINDOWS_TOOLS.
#
# Each folder carries a stamp of the sources' versions, this script's build options and the
# compiler. A folder whose stamp matches is reused; any other is rebuilt from scratch in a new
# folder that replaces the old one only once complete, so a stopped build is never half-reused.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

prefix=${VANTREL_WINDOWS_PREFIX:-$HOME/.cache/vantrel/windows}
tools=${VANTREL_WINDOWS_TOOLS:-$HOME/.cache/vantrel/windows-tools}
jobs=${VANTREL_JOBS:-$(nproc)}
triple=x86_64-w64-mingw32
toolchain=$PWD/cmake/mingw-w64-toolchain.cmake

# apt-get source needs the source lists of the archive the machine already uses.
ensureSourceLists() {
  if apt-get indextargets --format '$(CREATED_BY)' 2>/dev/null | grep -qx Sources; then
    return
  fi
  local sudo=() list=/etc/apt/sources.list.d/vantrel-deb-src.sources
  [[ $(id -u) -eq 0 ]] || sudo=(sudo)
  echo "Adding the source packages of the configured archives: $list"
  local deb
  deb=$(grep -l -E '^Types:.*\bdeb\b' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n 1 || true)
  if [[ -n $deb ]]; then
    sed -E 's/^Types:.*/Types: deb-src/' "$deb" | "${sudo[@]}" tee "$list" >/dev/null
  else
    grep -E '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' |
      "${sudo[@]}" tee /etc/apt/sources.list.d/vantrel-deb-src.list >/dev/null
  fi
  "${sudo[@]}" apt-get update -qq
}

sourceVersion() {
  apt-cache showsrc "$1" | sed -n 's/^Version: //p' | sort -V | tail -n 1
}

# apt checks every file against the signed archive index; dpkg-source then applies Debian's
# patches, security fixes among them.
fetchSource() {
  local package=$1 into=$2 version
  version=$(sourceVersion "$package")
  if ! (cd "$into" && apt-get source -qq "$package=$version" >"$into/$package-fetch.log" 2>&1); then
    echo "could not fetch the source of $package $version:" >&2
    grep -E '^(E|W):' "$into/$package-fetch.log" >&2 || tail -n 5 "$into/$package-fetch.log" >&2
    return 1
  fi
  find "$into" -maxdepth 1 -mindepth 1 -type d -name "$package-*" | head -n 1
}

qtOptions=(
  -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
  # Vantrel uses Core, Gui, Widgets, Network and Test; the rest is left out.
  -DFEATURE_sql=OFF -DFEATURE_printsupport=OFF -DFEATURE_dbus=OFF
  # As configure's -no-opengl: the Windows platform plugin needs dynamic OpenGL off as well.
  -DFEATURE_opengl=OFF -DINPUT_opengl=no -DFEATURE_dynamicgl=OFF
  -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_vulkan=OFF
  -DFEATURE_gif=OFF -DFEATURE_ico=OFF -DFEATURE_tuiotouch=OFF -DFEATURE_androiddeployqt=OFF
  -DFEATURE_qmake=OFF
  # Debian's source leaves out the Wintab header, whose licence forbids changes; no pen input.
  -DFEATURE_tabletevent=OFF
  # TLS through Windows' own Schannel: nothing more to ship or keep patched.
  -DFEATURE_openssl=OFF -DFEATURE_schannel=ON
  # The offscreen platform the tests use draws text with FreeType on Windows.
  -DFEATURE_freetype=ON
  # The Approve pane shows the scan's JPEG preview.
  -DFEATURE_jpeg=ON
  -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_png=OFF
  -DFEATURE_system_jpeg=OFF -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_freetype=OFF
  -DFEATURE_system_doubleconversion=OFF
)

stampOf() {
  {
    echo "compiler $("$triple-g++-posix" -dumpfullversion) $(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix)"
    local package
    for package in "$@"; do
      echo "$package $(sourceVersion "$package")"
    done
    sha256sum "$toolchain" | cut -d' ' -f1
  }
}

# Runs `build` into a fresh folder and swaps it in for `dest` when it succeeds.
rebuildIfStale() {
  local dest=$1 stamp=$2 build=$3
  if [[ -f $dest/.stamp ]] && [[ $(cat "$dest/.stamp") == "$stamp" ]]; then
    echo "$dest is up to date"
    return
  fi
  local start=$SECONDS
  local work
  work=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-windows-XXXXXX")
  rm -rf "$dest.partial"
  mkdir -p "$dest.partial"
  "$build" "$work" "$dest.partial"
  echo "$stamp" >"$dest.partial/.stamp"
  rm -rf "$dest"
  mv "$dest.partial" "$dest"
  rm -rf "$work"
  echo "$dest built in $((SECONDS - start)) s"
}

buildLibraries() {
  local work=$1 into=$2
  local qt fmt json keychain
  qt=$(fetchSource qt6-base "$work")
  patch -d "$qt" -p1 --quiet <scripts/windows/qt6-base-jit-stack.patch
  fmt=$(fetchSource fmtlib "$work")
  json=$(fetchSource nlohmann-json3 "$work")
  keychain=$(fetchSource qtkeychain "$work")
  local cross=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DVANTREL_WINDOWS_PREFIX="$into"
               -DCMAKE_INSTALL_PREFIX="$into")

  local hostCmake
  hostCmake=/usr/lib/$(dpkg-architecture -qDEB_BUILD_MULTIARCH)/cmake
  cmake -S "$qt" -B "$work/qt-build" "${cross[@]}" "${qtOptions[@]}" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="$hostCmake" >"$work/qt-configure.log"
  cmake --build "$work/qt-build" --parallel "$jobs" >"$work/qt-build.log" ||
    { tail -n 40 "$work/qt-build.log"; return 1; }
  cmake --install "$work/qt-build" >/dev/null

  cmake -S "$fmt" -B "$work/fmt-build" "${cross[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_SHARED_LIBS=OFF -DFMT_TEST=OFF -DFMT_DOC=OFF >/dev/null
  cmake --build "$work/fmt-build" --parallel "$jobs" >/dev/null
  cmake --install "$work/fmt-build" >/dev/null

  cmake -S "$json" -B "$work/json-build" "${cross[@]}" -DJSON_BuildTests=OFF \
    -DJSON_Install=ON >/dev/null
  cmake --install "$work/json-build" >/dev/null

  # Against the Qt just installed; the program words its own messages, so no translations.
  cmake -S "$keychain" -B "$work/keychain-build" "${cross[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_WITH_QT6=ON -DBUILD_SHARED_LIBS=ON -DUSE_CREDENTIAL_STORE=ON \
    -DBUILD_TRANSLATIONS=OFF -DBUILD_TEST_APPLICATION=OFF -DQT_HOST_PATH=/usr \
    -DQT_HOST_PATH_CMAKE_DIR="$hostCmake" >"$work/keychain-configure.log"
  cmake --build "$work/keychain-build" --parallel "$jobs" >/dev/null
  cmake --install "$work/keychain-build" >/dev/null
}

# Only programs that run, under Wine, every kind of command line Vantrel gives them are kept.
buildTools() {
  local work=$1 into=$2
  bash scripts/windows/build-ffmpeg.sh "$work" "$work/stage"
  bash scripts/windows/check-ffmpeg.sh "$work/stage"
  cp "$work/stage/tools/ffmpeg.exe" "$work/stage/tools/ffprobe.exe" "$into/"
}

libraryStamp() {
  stampOf qt6-base fmtlib nlohmann-json3 qtkeychain
  echo "${qtOptions[*]}"
  sha256sum <scripts/windows/qt6-base-jit-stack.patch
  declare -f buildLibraries
}

toolStamp() {
  stampOf ffmpeg x264
  sha256sum <scripts/windows/build-ffmpeg.sh
  sha256sum <scripts/windows/check-ffmpeg.sh
}

ensureSourceLists
rebuildIfStale "$prefix" "$(libraryStamp)" buildLibraries
rebuildIfStale "$tools" "$(toolStamp)" buildTools
