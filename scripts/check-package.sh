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
dpkg-deb -f "$deb" Depends | grep -qw 'libqt6keychain[0-9]*' ||
  fail "the package does not depend on QtKeychain"

# A copy of the same version left installed would not be replaced.
if dpkg-query -W -f='${Status}' vantrel 2>/dev/null | grep -q "install ok installed"; then
  "${apt[@]}" purge vantrel
fi
"${apt[@]}" install "./$deb"
trap '"${apt[@]}" purge vantrel' EXIT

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
for icon in 256x256/apps/$id.png scalable/apps/$id.svg; do
  test -f "/usr/share/icons/hicolor/$icon" || fail "no icon $icon"
done

"${apt[@]}" purge vantrel
trap - EXIT
test ! -e /usr/bin/vantrel || fail "/usr/bin/vantrel is still there after the removal"
echo "package $deb: installed, checked and removed"
