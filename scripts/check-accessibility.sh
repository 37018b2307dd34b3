#!/usr/bin/env bash
# Starts the real program under Xvfb, with a session bus and an accessibility bus of its own, and
# walks every tab as a screen reader would (tests/accessibility/walk_tree.py): fails on each
# button, field, box or link that has no name to speak. Settings and files live in a temporary
# home; nothing is downloaded.
# Usage: scripts/check-accessibility.sh [vantrel binary]
# Needs: xvfb dbus-daemon at-spi2-core python3-pyatspi.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(realpath "${1:-build/dev/vantrel}")
walker=$PWD/tests/accessibility/walk_tree.py
home=$(mktemp -d)
pids=()
cleanup() {
  local i
  # The program first, then what it talks to.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$home"
}
trap cleanup EXIT

export HOME=$home XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache
export XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR=$home/run
mkdir -p "$XDG_CONFIG_HOME/vantrel" "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# Setup done, so that no first-run question covers the window; dev mode, so that every tab shows.
# The yt-dlp path names nothing, so that no tool is fetched.
cat > "$XDG_CONFIG_HOME/vantrel/config.json" <<JSON
{
  "version": 1,
  "channel": "mychannel",
  "introEnabled": false,
  "outputDir": "$home/output",
  "workDir": "$home/work",
  "ytdlpPath": "/nonexistent/yt-dlp",
  "devMode": true,
  "setupDone": true
}
JSON

# Xvfb picks a free display and names it, so that several checks can run at once.
exec {displayfd}<> <(:)
Xvfb -displayfd "$displayfd" -screen 0 1280x900x24 -nolisten tcp &
pids+=($!)
read -r -t 30 -u "$displayfd" display || { echo "Xvfb did not start" >&2; exit 1; }
exec {displayfd}>&-
export DISPLAY=:$display

read -r DBUS_SESSION_BUS_ADDRESS bus_pid < <(dbus-daemon --session --fork --nopidfile \
  --print-address=1 --print-pid=1 2>/dev/null | paste -sd' ')
pids+=("$bus_pid")
export DBUS_SESSION_BUS_ADDRESS
# The launcher starts the accessibility bus and its registry, and tells where on the session bus.
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$home/bus.out" 2>&1 &
pids+=($!)
for _ in $(seq 50); do
  dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
    >/dev/null 2>&1 && break
  sleep 0.1
done

QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb QT_STYLE_OVERRIDE=Fusion \
  "$bin" >"$home/vantrel.out" 2>&1 &
pids+=($!)
status=0
# Debian's own Python, where its pyatspi is.
timeout -k 5 50 /usr/bin/python3 "$walker" vantrel 40 || status=$?
if ((status != 0 && status != 1)); then
  echo "the program said:" >&2
  tail -20 "$home/vantrel.out" >&2
  echo "the accessibility bus said:" >&2
  tail -20 "$home/bus.out" >&2
fi
exit "$status"
