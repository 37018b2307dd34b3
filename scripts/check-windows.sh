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
reports=$PWD/build/windows-cross/reports
rm -rf "$reports"
# Wine makes windows only on an X display; the tests get one of their own.
VANTREL_TEST_REPORTS=$reports xvfb-run -a -s "-screen 0 1280x800x24" \
  ctest --preset windows-cross "$@"
# What ran under Wine, and each case skipped there with its reason.
cat "$reports"/*.txt | awk '
  /^PASS / { passed++ } /^FAIL!/ { failed++ }
  /^SKIP / { skipped++; sub(/^SKIP +: /, ""); skips[skipped] = $0 }
  END {
    printf "under Wine: %d cases passed, %d failed, %d skipped\n", passed, failed, skipped
    for (i = 1; i <= skipped; i++) print "  skipped: " skips[i]
  }'
