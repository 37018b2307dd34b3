#!/bin/sh
# Runs a test against a real Secret Service: gnome-keyring on a private session bus, its keyring
# unlocked with a test password, in a private home, so that nothing reaches the user's own
# keyring, session or files. The daemon ends with the bus, and the home is removed.
for tool in dbus-run-session gnome-keyring-daemon secret-tool; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool is missing: run scripts/install-deps.sh" >&2
    exit 1
  fi
done
home=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-keyring-XXXXXX") || exit 1
trap 'rm -rf "$home"' EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
mkdir -m 700 "$home/run" || exit 1
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
  XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/run" VANTREL_TEST_PRIVATE_KEYRING="$home"
# The desktop decides which store QtKeychain asks: this one is the Secret Service's.
export XDG_CURRENT_DESKTOP=GNOME
unset DESKTOP_SESSION KDE_FULL_SESSION KDE_SESSION_VERSION GNOME_KEYRING_CONTROL \
  DBUS_SESSION_BUS_ADDRESS
dbus-run-session -- sh -c \
  'printf %s vantrel-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null &&
   exec "$@"' sh "$@"
