#!/usr/bin/env bash
# The menu entry and the metainfo as software centres and menus read them: both validators
# must pass without a warning.
# Usage: check_metadata.sh DESKTOP_FILE METAINFO_FILE [SCREENSHOT_DIR]
set -uo pipefail
desktop=$1
metainfo=$2
shots=${3:-}
status=0

if ! out=$(desktop-file-validate "$desktop" 2>&1) || grep -qE '(error|warning):' <<<"$out"; then
  echo "desktop-file-validate refused $desktop:"
  echo "$out"
  status=1
fi
if ! out=$(appstreamcli validate --no-net --strict "$metainfo" 2>&1); then
  echo "appstreamcli refused $metainfo:"
  echo "$out"
  status=1
fi
# The two files must name each other and the icon the package installs.
id=$(basename "$desktop" .desktop)
grep -qx "Icon=$id" "$desktop" || { echo "the menu entry does not name the icon $id"; status=1; }
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
  { echo "the metainfo does not launch $id.desktop"; status=1; }
grep -q "<id>$id</id>" "$metainfo" || { echo "the metainfo's id is not $id"; status=1; }

# Every screenshot the metainfo names is one we keep (and publish under the homepage).
if [[ -n $shots ]]; then
  named=$(grep -o 'https://tarvik.org/2fa/screenshots/[^<]*' "$metainfo")
  [[ -n $named ]] || { echo "the metainfo names no screenshot"; status=1; }
  for url in $named; do
    [[ -f $shots/$(basename "$url") ]] || { echo "no $(basename "$url") in $shots"; status=1; }
  done
fi

((status == 0)) && echo "menu entry and metainfo valid"
exit $status
