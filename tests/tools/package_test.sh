#!/usr/bin/env bash
# The Debian package as a user gets it from `make package`, checked by
# lintian: no error and no warning. Informational and pedantic tags are
# printed for the reader; they do not fail the test.
# Usage: package_test.sh BUILD_DIR WORK_DIR
set -euo pipefail
build=$1
work=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
# The package goes to a folder of its own, so the test and `make package`
# never write the same file.
cpack --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.out" 2>&1 ||
  { cat "$work/cpack.out"; fail "cpack failed"; }
debs=("$work"/kalmo_*.deb)
[ -f "${debs[0]}" ] || fail "cpack made no .deb in $work"
deb=${debs[0]}
echo "package: $deb"

# Each program comes with its manual page (lintian checks the pages' text).
dpkg-deb --fsys-tarfile "$deb" | tar -t >"$work/files"
for p in $(sed -n 's|^\./usr/bin/||p' "$work/files"); do
  grep -qx "\./usr/share/man/man1/$p\.1\.gz" "$work/files" || fail "no manual page for $p"
done
for f in usr/share/doc/kalmo/copyright usr/share/doc/kalmo/changelog.gz \
         usr/share/applications/kalmo.desktop usr/share/kalmo/kalmo-autostart.desktop \
         usr/lib/systemd/user/kalmo.service; do
  grep -qx "\./$f" "$work/files" || fail "no $f in the package"
done
# The user unit as systemd reads it, with the packaged program in place of
# /usr/bin/kalmo (not installed on the build machine): no error, no warning.
dpkg-deb -x "$deb" "$work/root"
mkdir -p "$work/units" "$work/runtime"
chmod 700 "$work/runtime"
sed "s|/usr/bin/kalmo|$work/root/usr/bin/kalmo|" "$work/root/usr/lib/systemd/user/kalmo.service" \
  >"$work/units/kalmo.service"
verify=$(XDG_RUNTIME_DIR="$work/runtime" systemd-analyze --user verify --man=no \
  "$work/units/kalmo.service" 2>&1) || fail "systemd-analyze verify failed: $verify"
[ -z "$verify" ] || fail "systemd-analyze verify warns: $verify"
grep -q '^Restart=on-failure$' "$work/units/kalmo.service" || fail "the unit does not restart"
# The icon in every size a desktop picks from, and scalable.
for size in 16x16 22x22 24x24 32x32 48x48 64x64 128x128 256x256; do
  grep -qx "\./usr/share/icons/hicolor/$size/apps/kalmo\.png" "$work/files" ||
    fail "no $size icon in the package"
done
grep -qx '\./usr/share/icons/hicolor/scalable/apps/kalmo\.svg' "$work/files" ||
  fail "no scalable icon in the package"
grep -Eqx '\./usr/share/metainfo/[^/]+\.metainfo\.xml' "$work/files" ||
  fail "no AppStream metadata in the package"

# The exporter's unit as the package ships it, by systemd's own measure of
# what a fault in the program could reach: an exposure under 2.0 (the
# threshold is in tenths).
units=$work/units
mkdir -p "$units"
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/lib/systemd/system/kalmo-exporter@.service \
  >"$units/kalmo-exporter@srv-kalmo.service"
grep -qx './usr/lib/tmpfiles.d/kalmo-exporter.conf' "$work/files" ||
  fail "no tmpfiles.d entry for the exporter's textfile folder"
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./postinst | grep -q 'adduser --system' ||
  fail "the postinst makes no system user for the exporter"
systemd-analyze security --offline=yes --threshold=19 --no-pager \
  "$units/kalmo-exporter@srv-kalmo.service" >"$work/security" 2>&1 ||
  { cat "$work/security"; fail "the exporter's unit is exposed more than 1.9"; }
tail -1 "$work/security"

status=0
lintian --fail-on error,warning --display-info --pedantic --tag-display-limit 0 \
  "$deb" || status=$?
[ "$status" = 0 ] || fail "lintian reports errors or warnings (status $status)"
echo PASS
