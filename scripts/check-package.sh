#!/usr/bin/env bash
# Builds the release package, installs it as a user would, checks what it installed and
# removes it again. Needs root or sudo, like scripts/install-deps.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

sudo=()
if [[ $(id -u) -ne 0 ]]; then
  sudo=(sudo)
fi
apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -y -qq)
fail() {
  echo "check-package: $*" >&2
  exit 1
}

rm -f build/release/vantrel_*.deb
cmake --workflow --preset package
debs=(build/release/vantrel_*.deb)
((${#debs[@]} == 1)) || fail "expected one package, found: ${debs[*]}"
deb=${debs[0]}
version=$(dpkg-deb -f "$deb" Version)
dpkg-deb -f "$deb" Depends | grep -qw ffmpeg || fail "the package does not depend on ffmpeg"
dpkg-deb -f "$deb" Recommends | grep -qw libsecret-1-0 ||
  fail "the package does not recommend libsecret, without which the secrets stay in files"
dpkg-deb -f "$deb" Depends | grep -qw 'libqt6keychain[0-9]*' ||
  fail "the package does not depend on QtKeychain"
dpkg-deb -f "$deb" Suggests | grep -qw gnome-shell-extension-appindicator ||
  fail "the package does not suggest the AppIndicator extension GNOME needs for a tray"
dpkg-deb -f "$deb" Maintainer | grep -qE '^[^<>]+ <[^@<>[:space:]]+@[^@<>[:space:]]+>$' ||
  fail "the maintainer has no e-mail address: $(dpkg-deb -f "$deb" Maintainer)"

# Any error or warning fails. Lintian reports missing hardening only as information, so those
# tags are asked for on their own; hardening-check looks at the installed program below.
lintian --fail-on error,warning "$deb" || fail "lintian found errors or warnings (above)"
lintian --tags hardening-no-pie,hardening-no-relro,hardening-no-bindnow,hardening-no-fortify-functions \
  --fail-on info "$deb" || fail "the program lacks hardening (above)"

# The licences of what the program is built with, for Windows and macOS too: the installer's
# licence page shows them, not CPack's placeholder text.
license=$(sed -n 's/^set(CPACK_RESOURCE_FILE_LICENSE "\(.*\)")$/\1/p' build/release/CPackConfig.cmake)
[[ -n $license && $license != */CPack.GenericLicense.txt ]] ||
  fail "the installers' licence page is CPack's placeholder: ${license:-unset}"
cmp -s "$license" packaging/copyright || fail "the installers' licence page is not packaging/copyright"

# A copy of the same version left installed would not be replaced.
if dpkg-query -W -f='${Status}' vantrel 2>/dev/null | grep -q "install ok installed"; then
  "${apt[@]}" purge vantrel
fi
"${apt[@]}" install "./$deb"
trap '"${apt[@]}" purge vantrel' EXIT

# Control flow protection is not among Debian 12's dpkg-buildflags.
hardening-check --nocfprotection /usr/bin/vantrel || fail "hardening-check failed (above)"

# No display is needed to ask for the version.
said=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM /usr/bin/vantrel --version)
[[ $said == "Vantrel $version" ]] || fail "vantrel --version said \"$said\", not Vantrel $version"

desktop=$(dpkg -L vantrel | grep '^/usr/share/applications/.*\.desktop$')
metainfo=$(dpkg -L vantrel | grep '^/usr/share/metainfo/.*\.metainfo\.xml$')
said=$(desktop-file-validate "$desktop" 2>&1) && [[ -z $said ]] || fail "$desktop: $said"
appstreamcli validate --no-net "$metainfo"

# One app id names the desktop entry, the metainfo and the icons.
id=$(basename "$desktop" .desktop)
grep -qx "Icon=$id" "$desktop" || fail "$desktop does not name the icon $id"
grep -q "<id>$id</id>" "$metainfo" || fail "$metainfo does not have the id $id"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
  fail "$metainfo does not launch $id.desktop"
test -f "/usr/share/icons/hicolor/scalable/apps/$id.svg" || fail "no icon scalable/apps/$id.svg"
for size in 16 32 48 64 128 256; do
  icon=/usr/share/icons/hicolor/${size}x$size/apps/$id.png
  file -b "$icon" | grep -q "^PNG image data, $size x $size," || fail "no $size px icon $icon"
done
# X11 desktops match a window to its entry by WM_CLASS, which Qt takes from the program's name
# when the program sets no application name of its own.
grep -qx "StartupWMClass=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")" "$desktop" ||
  fail "$desktop has no StartupWMClass that matches the program's name"

# The man page is the program's own --help.
man=/usr/share/man/man1/vantrel.1.gz
test -f "$man" || fail "no man page $man"
page=$(MANWIDTH=200 man -l "$man" 2>&1 | col -b)
grep -q "^NAME" <<<"$page" || fail "$man has no NAME section"
mapfile -t options < <(/usr/bin/vantrel --help | grep -oE -- '(^|[ ,])--?[a-zA-Z][a-zA-Z-]*' |
  sed 's/^[ ,]*//' | sort -u)
((${#options[@]} > 0)) || fail "vantrel --help lists no options"
for option in "${options[@]}"; do
  grep -qe "$option" <<<"$page" || fail "the man page does not mention $option"
done

doc=/usr/share/doc/vantrel
cmp -s "$doc/copyright" packaging/copyright || fail "$doc/copyright is not packaging/copyright"
# Machine-readable: each Files paragraph has its copyright and a licence whose text is given,
# and each part the program is built with has its paragraph.
awk -v RS= '
  NR == 1 && !/^Format: https:\/\/www\.debian\.org\/doc\/packaging-manuals\/copyright-format\/1\.0\/\n/ {
    print "no Format line"; bad = 1
  }
  /^Files:/ {
    files = $0
    if (files !~ /\nCopyright: /) { print "no Copyright: " $2; bad = 1 }
    if (!match(files, /\nLicense: [^\n]*/)) { print "no License: " $2; bad = 1; next }
    name = substr(files, RSTART + 10, RLENGTH - 10)
    if (substr(files, RSTART + RLENGTH, 2) != "\n ") used[name] = 1
    for (part in parts) if (files ~ parts[part]) found[part] = 1
  }
  /^License: [^\n]*\n / { split($0, line, "\n"); given[substr(line[1], 10)] = 1 }
  BEGIN { parts["Qt"] = "/qt6/"; parts["fmt"] = "/fmt/"; parts["nlohmann-json"] = "/nlohmann/"
          parts["QtKeychain"] = "/qt6keychain/" }
  END {
    for (name in used) if (!(name in given)) { print "no text for the licence " name; bad = 1 }
    for (part in parts) if (!(part in found)) { print "no paragraph for " part; bad = 1 }
    exit bad
  }' "$doc/copyright" || fail "$doc/copyright is not complete (above)"
zcat "$doc/changelog.gz" | head -n 1 | grep -q "^vantrel ($version) " ||
  fail "$doc/changelog.gz does not start with version $version"

"${apt[@]}" purge vantrel
trap - EXIT
test ! -e /usr/bin/vantrel || fail "/usr/bin/vantrel is still there after the removal"
echo "package $deb: installed, checked and removed"
