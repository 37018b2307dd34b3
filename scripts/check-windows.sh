#!/usr/bin/env bash
# The Windows build, for real: the program and every test cross-built with MinGW-w64 against
# the Windows Qt (the windows-cross preset), then the whole suite under Wine. Needs
# `scripts/install-deps.sh --windows` first.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset windows-cross >/dev/null
cmake --build --preset windows-cross
# The tests' Wine prefix keeps a server running for a while after its last program.
trap 'WINEPREFIX=$PWD/build/windows-cross/wine wineserver -k 2>/dev/null || true' EXIT
# Wine makes windows only on an X display; the tests get one of their own.
xvfb-run -a -s "-screen 0 1280x800x24" ctest --preset windows-cross "$@"
