#!/usr/bin/env bash
# Every C++ source in the tree is formatted as .clang-format says; prints what differs.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format-19 --dry-run --Werror
