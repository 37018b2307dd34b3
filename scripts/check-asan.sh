#!/usr/bin/env bash
# Builds the whole suite with the address and undefined-behaviour sanitizers and runs it; a
# reported error fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset asan >/dev/null
cmake --build --preset asan
ctest --preset asan -j 2
