#!/bin/sh
# Runs one Windows test program under Wine, in the prefix named by WINEPREFIX, and exits with
# the program's own exit code.
export WINEDEBUG="${WINEDEBUG:--all}"
exec wine "$@"
