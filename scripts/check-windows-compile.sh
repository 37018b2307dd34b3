#!/usr/bin/env bash
# Compiles every source of the program (not the tests, benchmarks or Linux-only fuzz targets) for
# Windows with the MinGW-w64 cross compiler, syntax only, against the Qt, QtKeychain, fmt and
# nlohmann headers of the Linux build. It cannot link, but it catches every call and header that
# Windows lacks.
# Any error fails.
set -euo pipefail
cd "$(dirname "$0")/.."

cxx=x86_64-w64-mingw32-g++-posix
if ! command -v "$cxx" >/dev/null; then
  echo "$cxx is missing: run scripts/install-deps.sh" >&2
  exit 1
fi

qt=$(qtpaths6 --query QT_INSTALL_HEADERS)

# fmt, nlohmann and QtKeychain sit in the system include folder, which must not be searched
# whole: its C library headers are Linux's. A folder of links offers just these.
shim=$(mktemp -d)
trap 'rm -rf "$shim"' EXIT
for header in fmt/format.h nlohmann/json.hpp qt6keychain/keychain.h; do
  found=$(echo "#include <$header>" | g++ -std=c++23 -M -x c++ -isystem "$qt" - |
    tr ' \\' '\n\n' |
    grep "/$header\$" | head -n 1)
  ln -s "${found%/"$header"}/${header%%/*}" "$shim/${header%%/*}"
done

flags=(-std=c++23 -fsyntax-only -DQT_NO_CAST_FROM_ASCII -I. -isystem "$shim" -isystem "$qt")
for module in QtCore QtGui QtWidgets QtNetwork; do
  flags+=(-isystem "$qt/$module")
done

mapfile -t sources < <(git ls-files '*.cpp' | grep -v -E '^(tests|bench|fuzz)/')
export cxx
# Every file is compiled, so that one run lists every error.
if ! printf '%s\n' "${sources[@]}" |
  xargs -P "$(nproc)" -I{} sh -c '"$cxx" "$@" {} || { echo "FAILED: {}" >&2; exit 1; }' sh \
    "${flags[@]}"; then
  echo "windows compile check failed" >&2
  exit 1
fi
echo "windows compile check: ${#sources[@]} files compile"
