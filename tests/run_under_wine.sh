#!/bin/sh
# Runs one Windows test program under Wine, in the prefix named by WINEPREFIX, and exits with
# the program's own exit code. Qt Test's report does not reach a pipe from a Windows program
# without a console, so a test program writes it to a file, which is then printed.
export WINEDEBUG="${WINEDEBUG:--all}"
case "$(basename "$1")" in
  tst_*) ;;
  *) exec wine "$@" ;;
esac
report=$(mktemp "${TMPDIR:-/tmp}/vantrel-report-XXXXXX") || exit 1
wine "$@" -o "Z:$report,txt"
status=$?
cat "$report"
rm -f "$report"
exit "$status"
