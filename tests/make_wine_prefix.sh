#!/bin/sh
# Makes the Wine prefix the Windows tests run in (WINEPREFIX), once: a crash ends the program
# at once instead of waiting in a debugger's dialog that nobody sees. Wine hands no QT_*
# variable of Linux's to a Windows program, so the tests' offscreen platform is set in the
# prefix's own environment, which every program in it starts with. That platform draws text
# only with the fonts of one folder; it gets the sans-serif face the Linux tests draw with, so
# that layouts are measured with the same text on both systems.
set -e
# Without an X display Wine makes no top-level window at all, and a program that Windows tells
# of the session's end through one could not be tested.
if [ -z "${DISPLAY:-}" ]; then
  echo "the Windows tests need an X display for Wine: run them with scripts/check-windows.sh" >&2
  exit 1
fi
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i
fi
wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Auto /t REG_SZ /d 1 /f >/dev/null
wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /t REG_SZ /d '' /f >/dev/null
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null
wine reg add 'HKCU\Environment' /v QT_QPA_PLATFORM /t REG_SZ /d offscreen /f >/dev/null
fonts=$WINEPREFIX/qt-fonts
mkdir -p "$fonts"
for face in DejaVuSans DejaVuSans-Bold DejaVuSansMono DejaVuSansMono-Bold; do
  file=/usr/share/fonts/truetype/dejavu/$face.ttf
  [ -f "$file" ] || { echo "$file is missing: run scripts/install-deps.sh --windows" >&2; exit 1; }
  ln -sf "$file" "$fonts/"
done
# A drive on a file system of its own, as a second disk is: a file moves there by a copy.
if [ -d /dev/shm ]; then
  ln -sfn /dev/shm "$WINEPREFIX/dosdevices/s:"
fi
wine reg add 'HKCU\Environment' /v QT_QPA_FONTDIR /t REG_SZ /d "$(winepath -w "$fonts")" /f >/dev/null
wineserver -w
# One Wine session for the whole suite, with Wine's own services and desktop started here: a
# service started by a test would hold that test's output open, and keep ctest waiting on it
# until the session ended, long after the test.
wineserver -p 30 </dev/null >/dev/null 2>&1
wine rundll32.exe user32.dll,GetDesktopWindow </dev/null >/dev/null 2>&1 || true
