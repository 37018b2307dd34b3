#!/bin/sh
# Runs one test program in a fresh temporary working folder, so that a stray relative write never
# lands in the source tree. Anything the test leaves there fails it.
work=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-test-XXXXXX") || exit 1
cd "$work" || exit 1
"$@"
status=$?
left=$(ls -A)
cd / && rm -rf "$work"
if [ -n "$left" ]; then
  echo "the test wrote into its working folder: $left" >&2
  [ "$status" -ne 0 ] || status=1
fi
exit "$status"
