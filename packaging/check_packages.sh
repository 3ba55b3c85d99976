#!/usr/bin/env bash
# Builds the two Debian packages from a built tree, unpacks them into a scratch root as
# `dpkg -x` does and checks them as an installer would meet them: their fields and
# dependencies, the files in their places, the unpacked programs starting from there, the
# service's options and its unit.
# Usage: check_packages.sh BUILD_DIR VERSION SCRATCH_DIR
set -euo pipefail
build=$(realpath "$1")
version=$2
scratch=$(realpath -m "$3")
here=$(dirname "$(realpath "$0")")

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
expect_line() { # OUTPUT LINE WHAT
  grep -qxF -- "$2" <<<"$1" || fail "$3: no line \"$2\" in:"$'\n'"$1"
}

rm -rf "$scratch"
mkdir -p "$scratch"
if ! cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log"
  fail "cpack could not build the packages"
fi
arch=$(dpkg --print-architecture)
app_deb=$scratch/out/tarvik-2fa_${version}_${arch}.deb
service_deb=$scratch/out/vaultd_${version}_${arch}.deb
[[ -f $app_deb && -f $service_deb ]] || fail "expected $app_deb and $service_deb; made: $(ls "$scratch/out")"

# Fields: the version from the project, dependencies read from the binaries.
for deb in "$app_deb" "$service_deb"; do
  [[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "$deb: version is not $version"
  [[ $(dpkg-deb -f "$deb" Maintainer) == "Tarvik 2FA developers <developers@tarvik.org>" ]] ||
    fail "$deb: maintainer"
  [[ -n $(dpkg-deb -f "$deb" Depends) ]] || fail "$deb: no Depends"
done
app_depends=$(dpkg-deb -f "$app_deb" Depends)
service_depends=$(dpkg-deb -f "$service_deb" Depends)
echo "tarvik-2fa Depends: $app_depends"
echo "vaultd Depends: $service_depends"
for dep in libc6 libqt6widgets6 libqt6network6 libqt6svg6 qt6-qpa-plugins; do
  grep -qE "(^|, )$dep( |,|$)" <<<"$app_depends" || fail "tarvik-2fa does not depend on $dep"
done
for dep in libc6 libqt6core6 libqt6sql6 libqt6sql6-sqlite libssl3; do
  grep -qE "(^|, )$dep( |,|$)" <<<"$service_depends" || fail "vaultd does not depend on $dep"
done
grep -q "libqt6widgets6" <<<"$service_depends" && fail "vaultd depends on widgets"

# Files, each package its own.
app_files=$(dpkg-deb -c "$app_deb" | awk '{print $6}' | sed 's#^\./#/#')
service_files=$(dpkg-deb -c "$service_deb" | awk '{print $6}' | sed 's#^\./#/#')
for f in /usr/bin/TARVIK_2FA /usr/lib/tarvik-2fa/libApp.so \
  /usr/share/applications/org.tarvik.Tarvik2FA.desktop \
  /usr/share/metainfo/org.tarvik.Tarvik2FA.metainfo.xml \
  /usr/share/icons/hicolor/scalable/apps/org.tarvik.Tarvik2FA.svg; do
  expect_line "$app_files" "$f" "tarvik-2fa"
done
for size in 16 22 24 32 48 64 128 256 512; do
  expect_line "$app_files" "/usr/share/icons/hicolor/${size}x${size}/apps/org.tarvik.Tarvik2FA.png" \
    "tarvik-2fa"
done
for f in /usr/bin/vaultd /usr/lib/systemd/system/vaultd.service /etc/vaultd/vaultd.conf \
  /usr/lib/sysusers.d/vaultd.conf; do
  expect_line "$service_files" "$f" "vaultd"
done
grep -q vaultd <<<"$app_files" && fail "tarvik-2fa carries vaultd's files"
grep -q -i tarvik <<<"$service_files" && fail "vaultd carries the application's files"

# Control files of the service: the configuration is kept across upgrades, the user made.
dpkg-deb -e "$service_deb" "$scratch/control"
expect_line "$(cat "$scratch/control/conffiles")" /etc/vaultd/vaultd.conf "conffiles"
[[ -x $scratch/control/postinst ]] || fail "vaultd has no postinst"
grep -q "systemd-sysusers vaultd.conf" "$scratch/control/postinst" || fail "postinst makes no user"

# Unpacked, the programs start from the scratch root: no display is needed to ask them.
root=$scratch/root
dpkg -x "$app_deb" "$root"
dpkg -x "$service_deb" "$root"
app=$root/usr/bin/TARVIK_2FA
runpath=$(readelf -d "$app" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
[[ $runpath == "\$ORIGIN/../lib/tarvik-2fa" ]] || fail "TARVIK_2FA's RUNPATH is \"$runpath\""
readelf -d "$app" | grep -q "(RPATH)" && fail "TARVIK_2FA has an RPATH besides its RUNPATH"
loaded=$(ldd "$app" | sed -n 's/^\s*libApp\.so => \(\S*\) .*/\1/p')
[[ -n $loaded && $(realpath "$loaded") == "$root/usr/lib/tarvik-2fa/libApp.so" ]] ||
  fail "libApp.so is not taken from the package: $(ldd "$app" | grep libApp)"
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$app" --version)
[[ $out == "TARVIK_2FA $version" ]] || fail "TARVIK_2FA --version said \"$out\""
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$app" --help)
grep -q -- "--service-url <url>" <<<"$out" || fail "TARVIK_2FA --help: $out"
out=$("$root/usr/bin/vaultd" --version)
[[ $out == "vaultd $version" ]] || fail "vaultd --version said \"$out\""

# The configuration's options are ones vaultd serve takes: started as the unit starts it,
# with the database moved into the scratch folder and any free port.
conf=$root/etc/vaultd/vaultd.conf
(
  set -a
  # shellcheck disable=SC1090
  . "$conf"
  set +a
  [[ $VAULTD_DB == /var/lib/vaultd/vault.db && $VAULTD_LISTEN == 127.0.0.1:8787 ]] ||
    fail "unexpected defaults in $conf"
  mkdir -m 700 "$scratch/state"
  # shellcheck disable=SC2086
  "$root/usr/bin/vaultd" serve --db "$scratch/state/vault.db" --listen 127.0.0.1:0 \
    $VAULTD_OPTIONS >"$scratch/serve.log" 2>&1 &
  pid=$!
  for _ in $(seq 1 100); do
    grep -q "^vaultd listening on http://127.0.0.1:" "$scratch/serve.log" && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
  done
  kill $pid 2>/dev/null || true
  wait $pid 2>/dev/null || true
  grep -q "^vaultd listening on" "$scratch/serve.log" ||
    fail "the unpacked vaultd did not serve: $(cat "$scratch/serve.log")"
)

# The unit: hardened as promised, and accepted by systemd-analyze against the unpacked
# tree (with systemd's own units beside it, which it names).
unit=$root/usr/lib/systemd/system/vaultd.service
for line in "ExecStart=/usr/bin/vaultd serve --db \${VAULTD_DB} --listen \${VAULTD_LISTEN} \$VAULTD_OPTIONS" \
  "EnvironmentFile=/etc/vaultd/vaultd.conf" "User=vaultd" "StateDirectory=vaultd" \
  "StateDirectoryMode=0700" "ProtectSystem=strict" "ProtectHome=yes" "PrivateTmp=yes" \
  "NoNewPrivileges=yes" "CapabilityBoundingSet="; do
  expect_line "$(cat "$unit")" "$line" "vaultd.service"
done
for dir in /usr/lib/systemd/system /lib/systemd/system; do
  [[ -d $dir ]] && cp -rn "$dir/." "$root/usr/lib/systemd/system/"
done
if ! out=$(systemd-analyze verify --root="$root" vaultd.service 2>&1) || [[ -n $out ]]; then
  fail "systemd-analyze verify: $out"
fi
exposure=$(systemd-analyze security --offline=yes --root="$root" vaultd.service 2>/dev/null |
  sed -n 's/.*Overall exposure level for vaultd.service: \([0-9.]*\).*/\1/p')
echo "systemd-analyze security: exposure $exposure"

# The menu entry and metainfo as installed, the release being this version.
grep -q "<release version=\"$version\"" "$root/usr/share/metainfo/org.tarvik.Tarvik2FA.metainfo.xml" ||
  fail "the metainfo has no release $version"
"$here/check_metadata.sh" "$root/usr/share/applications/org.tarvik.Tarvik2FA.desktop" \
  "$root/usr/share/metainfo/org.tarvik.Tarvik2FA.metainfo.xml"

# Whether apt would install both on this system, where it knows the archive's packages.
if apt-cache show libqt6core6 >/dev/null 2>&1; then
  apt-get install --simulate --no-install-recommends "$app_deb" "$service_deb" >"$scratch/apt.log" 2>&1 ||
    fail "apt-get would not install the packages: $(cat "$scratch/apt.log")"
  echo "apt-get install --simulate: both packages installable"
else
  echo "apt knows no package lists here: install check skipped"
fi
echo "packages checked: $(basename "$app_deb") $(basename "$service_deb")"
