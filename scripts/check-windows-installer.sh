#!/usr/bin/env bash
# Checks the setup program of scripts/build-windows-installer.sh under Wine, in a Wine prefix
# and an X display of its own: a silent install, the installed files, shortcut and uninstall
# entry; the installed program's version, tools and window; the start-up time against a bare Qt
# window built the same way; a silent uninstall, which must take the program and its start at
# login away and leave the user's settings and log; and an uninstall with the box ticked, which
# must spare a video folder the user chose and take the YouTube sign-in away. Prints the sizes
# and the times. Needs wine, Xvfb and xdotool.
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
  echo "check-windows-installer: $*" >&2
  exit 1
}

build=build/windows-release
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
setup=$build/VantrelSetup-$version.exe
bare=$build/bin/windows_bare_window.exe
[[ -n $version && -f $setup && -f $bare ]] ||
  fail "no setup program in $build: run scripts/build-windows-installer.sh first"

tmp=$(mktemp -d)
export WINEPREFIX=$tmp/wine WINEARCH=win64 WINEDEBUG=-all
# No offer to install Mono or Gecko, which would wait for an answer.
export WINEDLLOVERRIDES="mscoree=;mshtml="
xvfb=
cleanup() {
  timeout 60 wineserver -k 2>/dev/null || true
  if [[ -n $xvfb ]]; then
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

# A display of its own that takes no network connections.
exec 3>"$tmp/display"
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x800x24 2>"$tmp/xvfb.log" &
xvfb=$!
exec 3>&-
for _ in $(seq 100); do
  [[ -s $tmp/display ]] && break
  sleep 0.1
done
[[ -s $tmp/display ]] || fail "Xvfb did not start: $(cat "$tmp/xvfb.log")"
DISPLAY=:$(head -n 1 "$tmp/display")
export DISPLAY

# Wine's server stays up between programs, as Windows does, so that no start pays for its
# restart; the clean-up ends it.
mkdir -p "$WINEPREFIX"
wineserver -p
timeout 300 wineboot -i
# The output goes through a file: a pipe would stay open in the Wine processes that start with
# the first program and never end.
win() {
  local rc=0
  timeout 120 wine "$@" >"$tmp/out" 2>>"$tmp/wine.log" || rc=$?
  tr -d '\r' <"$tmp/out"
  return "$rc"
}
unixPath() { timeout 60 winepath -u "$1" 2>/dev/null; }
winVar() { win cmd /c echo "%$1%" | tr -d '\r'; }

appdataWin=$(winVar APPDATA)
localWin=$(winVar LOCALAPPDATA)
appdata=$(unixPath "$appdataWin")
local=$(unixPath "$localWin")
instWin="$localWin\\Programs\\Vantrel"
inst=$(unixPath "$instWin")
settings=$appdata/vantrel
shortcut="$appdata/Microsoft/Windows/Start Menu/Programs/Vantrel.lnk"
uninstallKey='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Vantrel'
runKey='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'

# The user's settings from an earlier version. A yt-dlp of the user's own keeps the program
# from fetching one.
mkdir -p "$settings"
printf '{\n  "version": 1,\n  "ytdlpPath": "C:\\\\nowhere\\\\yt-dlp.exe"\n}\n' >"$settings/config.json"
# A YouTube sign-in kept in a file by an earlier version, which the program's first start moves
# into Credential Manager.
printf '{\n  "accessToken": "a",\n  "refreshToken": "1//r",\n  "expiry": "2027-01-01T00:00:00Z"\n}\n' \
  >"$settings/youtube_token.json"
# Wine keeps each credential as a registry key of its own.
signIn='HKCU\Software\Wine\Credential Manager\Generic: vantrel/youtubeToken'

echo "== silent install"
timeout 300 wine "$setup" /S 2>>"$tmp/wine.log" || fail "the silent install failed"
[[ -f $inst/vantrel.exe ]] || fail "no vantrel.exe in $inst"
diff <(cd "$build/stage" && find . -type f | sort) \
  <(cd "$inst" && find . -type f ! -path ./uninstall.exe | sort) ||
  fail "the installed files differ from the staged ones (above)"
[[ -f $inst/uninstall.exe ]] || fail "no uninstaller in $inst"

# Exactly the DLLs something installed loads: each one is imported by the program, a plugin
# or another such DLL.
imports() { x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^\s*DLL Name: //p'; }
declare -A needed=()
queue=("$inst/vantrel.exe")
while IFS= read -r -d '' plugin; do queue+=("$plugin"); done < <(find "$inst/plugins" -name '*.dll' -print0)
while ((${#queue[@]})); do
  file=${queue[0]}
  queue=("${queue[@]:1}")
  while read -r dll; do
    found=$(find "$inst" -maxdepth 1 -iname "$dll" -print -quit)
    if [[ -n $found && -z ${needed[${found,,}]:-} ]]; then
      needed[${found,,}]=1
      queue+=("$found")
    fi
  done < <(imports "$file")
done
while IFS= read -r -d '' dll; do
  [[ -n ${needed[${dll,,}]:-} ]] || fail "$(basename "$dll") is installed, but nothing loads it"
done < <(find "$inst" -maxdepth 1 -iname '*.dll' -print0)
for plugin in platforms/qwindows.dll styles/qwindowsvistastyle.dll tls/qschannelbackend.dll \
  imageformats/qjpeg.dll; do
  [[ -f $inst/plugins/$plugin ]] || fail "the plugin $plugin is not installed"
done
for text in copyright CC0-1.0 GPL-2 GPL-3 LGPL-3 MPL-2.0; do
  [[ -s $inst/licenses/$text.txt ]] || fail "licenses/$text.txt is not installed"
done
grep -aq "ProductVersion" <(strings -el "$inst/vantrel.exe") ||
  fail "vantrel.exe has no version resource"

[[ -f $shortcut ]] || fail "no Start menu shortcut $shortcut"
grep -qiF 'vantrel.exe' <(strings -a "$shortcut"; strings -el "$shortcut") ||
  fail "the Start menu shortcut does not start vantrel.exe"
entry=$(win reg query "$uninstallKey" | tr -d '\r') || fail "no uninstall entry $uninstallKey"
grep -qE "DisplayVersion\s+REG_SZ\s+$version$" <<<"$entry" ||
  fail "the uninstall entry does not give version $version: $entry"
grep -qF "UninstallString    REG_SZ    \"$instWin\\uninstall.exe\"" <<<"$entry" ||
  fail "the uninstall entry does not start $instWin\\uninstall.exe: $entry"

echo "== the installed program"
said=$(win "$inst/vantrel.exe" --version | tr -d '\r')
[[ $said == "Vantrel $version" ]] || fail "vantrel.exe --version said \"$said\", not Vantrel $version"
for tool in ffmpeg ffprobe; do
  said=$(win "$inst/$tool.exe" -version | tr -d '\r' | head -n 1)
  [[ $said == "$tool version "* ]] || fail "the installed $tool.exe does not run: \"$said\""
  echo "$said"
done

# The start at login as the program sets it, and a value of another program beside it.
win reg add "$runKey" /v Vantrel /t REG_SZ /d "\"$instWin\\vantrel.exe\" --hidden" /f >/dev/null
win reg add "$runKey" /v Neighbour /t REG_SZ /d 'C:\neighbour.exe' /f >/dev/null

# Sets ms to the milliseconds from starting $1 until a visible window titled $2 is there; the
# program then ends.
startToWindow() {
  local start end pid
  start=$(date +%s%N)
  wine "$1" 2>>"$tmp/wine.log" &
  pid=$!
  for _ in $(seq 6000); do
    if xdotool search --onlyvisible --name "^$2\$" >/dev/null 2>&1; then
      end=$(date +%s%N)
      kill "$pid"
      wait "$pid" 2>/dev/null || true
      timeout 60 wine taskkill /IM "$(basename "$1")" /F >/dev/null 2>&1 || true
      # The next start is timed once this copy is gone.
      for _ in $(seq 300); do
        pgrep -f "$(basename "$1")" >/dev/null || break
        sleep 0.1
      done
      ms=$(((end - start) / 1000000))
      return
    fi
    kill -0 "$pid" 2>/dev/null || fail "$1 ended before its window appeared"
    sleep 0.01
  done
  kill "$pid"
  fail "no window \"$2\" of $1 within 120 s"
}
least() { printf '%s\n' "$@" | sort -n | head -n 1; }

echo "== start-up under Wine"
# Beside the program, so that both load the same DLLs and plugins the same way.
cp "$bare" "$inst/bare_window.exe"
# The best of five, each timed start right after a start of the bare window: under
# Wine a start now and then waits seconds for Wine's own RPC service, which it starts on demand
# and ends when idle, and the start after a killed tray program waits two seconds for Wine's
# X11 driver, whichever program it is.
bareTimes=() appTimes=()
for _ in 1 2 3 4 5; do
  startToWindow "$inst/bare_window.exe" "Bare window"
  startToWindow "$inst/bare_window.exe" "Bare window"
  bareTimes+=("$ms")
  startToWindow "$inst/vantrel.exe" Vantrel
  appTimes+=("$ms")
done
rm "$inst/bare_window.exe"
bareMs=$(least "${bareTimes[@]}")
appMs=$(least "${appTimes[@]}")
echo "bare Qt window: ${bareTimes[*]} ms; vantrel.exe: ${appTimes[*]} ms"
echo "start to window, best of five: vantrel.exe $appMs ms, bare Qt window $bareMs ms, ratio" \
  "$(awk -v a="$appMs" -v b="$bareMs" 'BEGIN { printf "%.2f", a / b }')"
[[ -s $local/vantrel/vantrel.log ]] || fail "the program wrote no log in $local/vantrel"
[[ ! -e $settings/youtube_token.json ]] && win reg query "$signIn" >/dev/null ||
  fail "the program did not move the sign-in into Credential Manager"
installedKb=$(du -sk --apparent-size "$inst" | cut -f1)

echo "== silent uninstall"
cp "$settings/config.json" "$tmp/config.json"
# The uninstaller copies itself away and starts the copy, which would not be waited for: this
# does the same, but waits.
cp "$inst/uninstall.exe" "$tmp/uninstall.exe"
timeout 300 wine "$tmp/uninstall.exe" /S "_?=$instWin" 2>>"$tmp/wine.log" ||
  fail "the silent uninstall failed"
[[ ! -e $inst ]] || fail "left in $inst: $(cd "$inst" && find . | tr '\n' ' ')"
[[ ! -e $shortcut ]] || fail "the Start menu shortcut is still there"
! win reg query "$uninstallKey" >/dev/null 2>&1 || fail "the uninstall entry is still there"
! win reg query "$runKey" /v Vantrel >/dev/null 2>&1 || fail "the start at login is still there"
win reg query "$runKey" /v Neighbour >/dev/null || fail "another program's start at login went too"
cmp -s "$settings/config.json" "$tmp/config.json" || fail "the user's settings did not survive"
[[ -s $local/vantrel/vantrel.log ]] || fail "the user's log did not survive"
win reg query "$signIn" >/dev/null || fail "the user's YouTube sign-in did not survive"

echo "== uninstall with the box ticked"
timeout 300 wine "$setup" /S 2>>"$tmp/wine.log" || fail "the second silent install failed"
# A video folder of the user's own inside Vantrel's work folder, and the default one.
chosen="$localWin\\vantrel\\work\\Finished"
mkdir -p "$local/vantrel/work/Finished" "$local/vantrel/output" "$local/vantrel/bin"
touch "$local/vantrel/work/Finished/video.mp4" "$local/vantrel/output/old.mp4" \
  "$local/vantrel/bin/yt-dlp.exe" "$local/vantrel/work/trimmed.mp4"
printf '{\n  "version": 1,\n  "outputDir": "%s"\n}\n' "${chosen//\\/\\\\}" >"$settings/config.json"
cp "$inst/uninstall.exe" "$tmp/uninstall.exe"
timeout 300 wine "$tmp/uninstall.exe" /S /REMOVEUSERDATA "_?=$instWin" 2>>"$tmp/wine.log" ||
  fail "the uninstall with the box ticked failed"
[[ ! -e $settings/config.json && ! -e $local/vantrel/vantrel.log ]] ||
  fail "the box left the settings or the log"
[[ ! -e $local/vantrel/bin ]] || fail "the box left the managed yt-dlp"
! win reg query "$signIn" >/dev/null 2>&1 || fail "the box left the YouTube sign-in"
[[ -f $local/vantrel/work/Finished/video.mp4 ]] || fail "the box removed the user's video folder"
[[ -f $local/vantrel/output/old.mp4 ]] ||
  fail "the box removed the default video folder, which the settings no longer name"

echo "setup program: $(du -k "$setup" | cut -f1) KiB; installed: $installedKb KiB"
echo "check-windows-installer: $setup installed, started, checked and removed"
