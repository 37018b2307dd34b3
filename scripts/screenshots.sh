#!/usr/bin/env bash
# Screenshots of every tab under Xvfb, in the light and the dark theme, for looking at; then the
# states a user meets (a run, a failure, a sign-in, ...), driven by the screenshot helper built
# with the tests, in both themes at 800x600 and at twice the scale.
# Usage: scripts/screenshots.sh [vantrel binary] [output folder]
# Needs: xvfb xdotool imagemagick (apt-get install xvfb xdotool imagemagick).
set -euo pipefail
bin=${1:-build/dev/vantrel}
out=${2:-/tmp/vantrel-shots}
bin=$(realpath "$bin")
states=$(dirname "$bin")/tests/ui/vantrel_screenshots
mkdir -p "$out"
home=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$home"' EXIT

export XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache
mkdir -p "$XDG_CONFIG_HOME/vantrel" "$XDG_CACHE_HOME/vantrel/output" "$XDG_CACHE_HOME/vantrel/work"
# A finished setup with dev mode on, so that all six tabs show. The yt-dlp path is one of the
# user's own, so nothing is fetched from the internet.
cat > "$XDG_CONFIG_HOME/vantrel/config.json" <<JSON
{
  "version": 1,
  "channel": "mychannel",
  "introEnabled": false,
  "outputDir": "$XDG_CACHE_HOME/vantrel/output",
  "workDir": "$XDG_CACHE_HOME/vantrel/work",
  "ytdlpPath": "/nonexistent/yt-dlp",
  "devMode": true,
  "setupDone": true
}
JSON
printf 'twitch v2001\ntwitch v2002\n' > "$XDG_CONFIG_HOME/vantrel/archive.txt"
printf 'v2001\t20261214\tSunday chill stream\nv2002\t20261215\tRanked grind with viewers\n' \
  > "$XDG_CONFIG_HOME/vantrel/vods.txt"

# Xvfb picks a free display and names it, so that several copies of this script can run at once.
exec {displayfd}<> <(:)
Xvfb -displayfd "$displayfd" -screen 0 1280x900x24 -nolisten tcp &
read -r -t 30 -u "$displayfd" display || { echo "Xvfb did not start" >&2; exit 1; }
exec {displayfd}>&-
export DISPLAY=:$display

shoot() {
  local theme=$1
  shift
  env "$@" QT_QPA_PLATFORM=xcb "$bin" &
  local pid=$!
  local wid=""
  for _ in $(seq 50); do
    wid=$(xdotool search --onlyvisible --name '^Vantrel$' 2>/dev/null | tail -1) && [ -n "$wid" ] && break
    sleep 0.2
  done
  sleep 1
  # Focus the tab bar with a click on the first tab, then step through with Ctrl+Tab.
  xdotool mousemove --window "$wid" 30 12 click 1
  sleep 0.3
  for tab in dashboard log approve cleanup settings about; do
    sleep 0.5
    import -window "$wid" "$out/$theme-$tab.png"
    if [ "$tab" = settings ]; then
      # Scroll through the eight sections.
      xdotool mousemove --window "$wid" 450 360
      for page in 2 3 4 5; do
        for _ in 1 2 3 4 5 6; do xdotool click 5; done
        sleep 0.3
        import -window "$wid" "$out/$theme-settings-$page.png"
      done
      xdotool mousemove --window "$wid" 30 12 click 1
      for _ in 1 2 3 4; do xdotool key ctrl+Tab; done
    fi
    xdotool key ctrl+Tab
    sleep 0.5
  done
  kill -TERM $pid
  wait $pid || true
  sleep 1
}

# The dialogs a new user meets: start with the given settings and photograph the whole screen.
dialogs() {
  local name=$1 json=$2
  shift 2
  printf '%s\n' "$json" > "$XDG_CONFIG_HOME/vantrel/config.json"
  QT_QPA_PLATFORM=xcb QT_STYLE_OVERRIDE=Fusion "$bin" &
  local pid=$!
  sleep 3
  wid=$(xdotool search --onlyvisible --name '^Vantrel$' 2>/dev/null | head -1)
  local step=1
  for action in "$@"; do
    import -window root -crop 1280x900+0+0 "$out/dialog-$name-$step.png"
    eval "$action"
    sleep 1
    step=$((step + 1))
  done
  kill -TERM $pid
  wait $pid || true
  sleep 1
}

shoot light QT_STYLE_OVERRIDE=Fusion
shoot dark QT_QPA_PLATFORMTHEME=gtk3 GTK_THEME=Adwaita:dark

paths="\"outputDir\": \"$XDG_CACHE_HOME/vantrel/output\", \"workDir\": \"$XDG_CACHE_HOME/vantrel/work\", \"ytdlpPath\": \"/nonexistent/yt-dlp\""
dialogs welcome "{\"version\": 1, $paths}" "xdotool key Escape"
dialogs questions "{\"version\": 1, \"channel\": \"mychannel\", $paths}" \
  "xdotool key Escape" "xdotool key Escape"
# Uploads on without a client: "Run now" leads to the first missing setting.
dialogs step "{\"version\": 1, \"channel\": \"mychannel\", \"introEnabled\": false, \"autoUpload\": true, \"setupDone\": true, $paths}" \
  'xdotool mousemove --window "$wid" 100 138 click 1' "xdotool key Escape"
# The states, each size on a screen of its own.
xvfb_states() {
  local size=$1 name=$2
  shift 2
  exec {fd}<> <(:)
  Xvfb -displayfd "$fd" -screen 0 "${size}x24" -nolisten tcp &
  local xpid=$!
  read -r -t 30 -u "$fd" d || { echo "Xvfb did not start" >&2; exit 1; }
  exec {fd}>&-
  DISPLAY=:$d QT_QPA_PLATFORM=xcb QT_STYLE_OVERRIDE=Fusion env "$@" "$states" "$out" "$name-light"
  DISPLAY=:$d QT_QPA_PLATFORM=xcb QT_QPA_PLATFORMTHEME=gtk3 GTK_THEME=Adwaita:dark env "$@" \
    "$states" "$out" "$name-dark"
  kill "$xpid"
  wait "$xpid" 2>/dev/null || true
}
if [ -x "$states" ]; then
  xvfb_states 800x600 800x600
  xvfb_states 2000x1600 2x QT_SCALE_FACTOR=2
else
  echo "no $states: build the tests to photograph the states" >&2
fi
echo "screenshots in $out"
