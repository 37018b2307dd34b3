#!/usr/bin/env bash
# clang-tidy with the project's .clang-tidy on every C++ source in the tree; any finding fails.
# The fuzz targets are read through the fuzz build, the rest through the dev build; both must
# have been built, for the generated headers and the compile commands.
set -euo pipefail
cd "$(dirname "$0")/.."

# Anchored paths of the tracked sources in one folder set, as run-clang-tidy's file regex.
sources() { git ls-files "$@" | sed "s|^|$PWD/|; s|[.+]|\\\\&|g" | paste -sd'|'; }

failed=0
tidy() {
  local build=$1 log=$1/tidy.log
  shift
  # libstdc++'s own deprecations show up inside its templates; gcc reports ours already.
  if ! run-clang-tidy-19 -p "$build" -quiet -j "$(nproc)" -extra-arg=-Wno-deprecated-declarations \
      "^($(sources "$@"))\$" >"$log" 2>&1; then
    failed=1
  fi
  grep -E '(warning|error):' "$log" | sort -u || true
}
tidy build/dev '*.cpp' ':!fuzz/'
tidy build/fuzz 'fuzz/*.cpp'
exit "$failed"
