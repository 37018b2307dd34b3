#!/usr/bin/env bash
# Installs the Debian/Ubuntu packages Vantrel needs to build, run and test; only missing ones.
set -euo pipefail

packages=(
  cmake ninja-build g++ lld
  qt6-base-dev qt6-base-dev-tools libgl-dev
  qt6-httpserver-dev qt6-websockets-dev
  qt6-tools-dev qt6-l10n-tools
  nlohmann-json3-dev libfmt-dev
  qtkeychain-qt6-dev libsecret-1-0
  gnome-keyring dbus-daemon libsecret-tools
  ffmpeg
  libglib2.0-bin
  dpkg-dev file desktop-file-utils appstream lintian help2man man-db
  g++-mingw-w64-x86-64-posix
  nsis wine wine64 xvfb xdotool
  clang-19 libclang-rt-19-dev clang-tidy-19 clang-format-19
)

# Wanted for one program only, without the many packages they recommend: hardening-check.
lean=(devscripts)

missingOf() {
  local p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      echo "$p"
    fi
  done
}
mapfile -t missing < <(missingOf "${packages[@]}")
mapfile -t missingLean < <(missingOf "${lean[@]}")

if ((${#missing[@]} + ${#missingLean[@]} == 0)); then
  exit 0
fi

sudo=()
if [[ $(id -u) -ne 0 ]]; then
  sudo=(sudo)
fi
echo "Installing: ${missing[*]} ${missingLean[*]}"
"${sudo[@]}" apt-get update -qq
install=(env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq)
if ((${#missing[@]} > 0)); then
  "${sudo[@]}" "${install[@]}" "${missing[@]}"
fi
if ((${#missingLean[@]} > 0)); then
  "${sudo[@]}" "${install[@]}" --no-install-recommends "${missingLean[@]}"
fi
