#!/bin/sh
# Runs one Windows test program under Wine, in the prefix named by WINEPREFIX, and exits with
# the program's own exit code. Qt Test's report does not reach a pipe from a Windows program
# without a console, so a test program writes it to a file, which is then printed, and kept in
# VANTREL_TEST_REPORTS when that is set.
export WINEDEBUG="${WINEDEBUG:--all}"
case "$(basename "$1")" in
  tst_*) ;;
  *) exec wine "$@" ;;
esac
report=$(mktemp "${TMPDIR:-/tmp}/vantrel-report-XXXXXX") || exit 1
wine "$@" -o "Z:$report,txt"
status=$?
cat "$report"
# Kept for the summary of the whole run, where one is asked for.
if [ -n "${VANTREL_TEST_REPORTS:-}" ]; then
  mkdir -p "$VANTREL_TEST_REPORTS" && cp "$report" "$VANTREL_TEST_REPORTS/$(basename "$1" .exe).txt"
fi
rm -f "$report"
exit "$status"
