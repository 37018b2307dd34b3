#!/bin/sh
# Runs a test on a private session bus that ends with it. The bus starts no services of its
# own, so that a notification service installed on the machine never stands in for the test's.
if ! command -v dbus-run-session >/dev/null; then
  echo "dbus-run-session is missing: run scripts/install-deps.sh" >&2
  exit 1
fi
dir=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-bus-XXXXXX") || exit 1
trap 'rm -rf "$dir"' EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
cat >"$dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$dir</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
unset DBUS_SESSION_BUS_ADDRESS
dbus-run-session --config-file="$dir/bus.conf" -- "$@"
