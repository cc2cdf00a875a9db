#!/usr/bin/env bash
# The Debian package: built by CPack in build-deb/ with the settings of a
# distribution package, checked by lintian, then installed, run, removed and
# purged in a fresh Debian root (packaging/linux/check-deb.sh).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build-deb
cmake -S . -B "$build" -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_BUILD_TYPE=Release \
    -DTESSIVON_BUILD_TESTS=OFF -DTESSIVON_BUILD_BENCH=OFF -DTESSIVON_UDEV_RULES_DIR=/usr/lib/udev/rules.d >/dev/null
cmake --build "$build" -j2
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB)
deb=$(ls "$build"/*.deb)
echo "--- $deb: files"
dpkg-deb --contents "$deb"
echo "--- $deb: control"
dpkg-deb --field "$deb"
echo "--- lintian"
lintian --fail-on error --display-info "$deb"
echo "lintian: no error"
desktop-file-validate packaging/linux/tessivon-updater.desktop
echo "desktop entry: valid"
echo "--- systemd units"
units=$build/units-root
rm -rf "$units"
dpkg-deb -x "$deb" "$units"
# The units they refer to (timers.target, sysinit.target) are the system's.
cp -an /lib/systemd/system/. "$units/usr/lib/systemd/system/"
(cd "$units" && systemd-analyze verify --man=no --root="$PWD" \
    usr/lib/systemd/system/tessivon-updater-update.service \
    usr/lib/systemd/system/tessivon-updater-update.timer)
echo "systemd units: verified"
echo "--- the journal"
bash packaging/linux/check-journal.sh "$units/usr/bin/tessivon-updater" "$build/journal-check"
bash packaging/linux/check-deb.sh "$deb" "$build/deb-check"
