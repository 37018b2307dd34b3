#!/usr/bin/env bash
# Installs the Debian/Ubuntu packages Vantrel needs to build, run and test; only missing ones.
# With --windows, also what the Windows build needs: Wine, NSIS, and the Windows Qt and tools
# cross-built from Debian's sources by scripts/build-windows-deps.sh (cached, see there).
set -euo pipefail
cd "$(dirname "$0")/.."

windows=false
for arg in "$@"; do
  case $arg in
    --windows) windows=true ;;
    *) echo "usage: $0 [--windows]" >&2; exit 2 ;;
  esac
done

packages=(
  cmake ninja-build g++ lld
  qt6-base-dev qt6-base-dev-tools libgl-dev
  qt6-tools-dev qt6-l10n-tools
  nlohmann-json3-dev libfmt-dev
  qtkeychain-qt6-dev libsecret-1-0
  gnome-keyring dbus-daemon libsecret-tools
  xvfb at-spi2-core python3-pyatspi
  ffmpeg
  libglib2.0-bin
  dpkg-dev file desktop-file-utils appstream lintian help2man man-db
  g++-mingw-w64-x86-64-posix
  clang-19 libclang-rt-19-dev clang-tidy-19 clang-format-19
)

# Wanted for one program only, without the many packages they recommend: hardening-check.
lean=(devscripts)
if $windows; then
  # nasm and pkg-config build ffmpeg; Xvfb and xdotool watch the installed program's window
  # appear under Wine; the tests under Wine draw text with DejaVu, as on Linux.
  packages+=(wine wine64 nsis nasm pkg-config xvfb xdotool fonts-dejavu-core)
fi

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

buildWindows() {
  if $windows; then
    bash scripts/build-windows-deps.sh
  fi
}

if ((${#missing[@]} + ${#missingLean[@]} == 0)); then
  buildWindows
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
buildWindows
