#!/usr/bin/env bash
# Installs the Debian/Ubuntu packages Vantrel needs to build, run and test; only missing ones.
set -euo pipefail

packages=(
  cmake ninja-build g++ lld
  qt6-base-dev qt6-base-dev-tools libgl-dev
  qt6-httpserver-dev qt6-websockets-dev
  nlohmann-json3-dev libfmt-dev
  qtkeychain-qt6-dev libsecret-1-0
  gnome-keyring dbus-daemon libsecret-tools
  ffmpeg
  libglib2.0-bin
  dpkg-dev file desktop-file-utils appstream
  g++-mingw-w64-x86-64-posix
  clang-19 libclang-rt-19-dev clang-tidy-19 clang-format-19
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

sudo=()
if [[ $(id -u) -ne 0 ]]; then
  sudo=(sudo)
fi
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}"
