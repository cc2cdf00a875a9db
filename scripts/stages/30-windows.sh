#!/usr/bin/env bash
# Cross build for Windows (mingw-w64) into build-win/, then the unit tests,
# the Windows back end, the native dialog, the program end to end and the
# installer (installed, upgraded and removed; put in silently on a fleet
# station that then updates every printer from a catalog) under Wine, in a
# private prefix inside the build folder and without a display (Wine's null
# graphics driver still creates and draws the windows).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build-win
# A throwaway code-signing certificate, made anew for each run: the build
# signs the program and the installer with it, as a release is signed with
# the publisher's (never a key in the repository).
signing=$build/test-signing
mkdir -p "$signing"
openssl req -x509 -newkey rsa:3072 -nodes -days 2 -subj "/CN=Tessivon Updater test signing" \
    -addext "extendedKeyUsage=codeSigning" -keyout "$signing/key.pem" -out "$signing/cert.pem" \
    2>/dev/null
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake \
    -DCMAKE_BUILD_TYPE=Release -DTESSIVON_SIGN_CERT="$PWD/$signing/cert.pem" \
    -DTESSIVON_SIGN_KEY="$PWD/$signing/key.pem"
# Signed files are signed again with the new certificate.
rm -f "$build"/tessivon-updater.exe "$build"/tessivon-updater-*.msi
cmake --build "$build" -j2
for signed in "$build"/tessivon-updater.exe "$build"/tessivon-updater-*-x64.msi; do
    osslsigncode verify -CAfile "$signing/cert.pem" -in "$signed" >"$signing/verify.log" 2>&1 ||
        { cat "$signing/verify.log"; echo "FAIL: $signed is not signed by the test certificate"; exit 1; }
    echo "Authenticode: $(basename "$signed") signed and verified"
done

export WINEPREFIX="$PWD/$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
sh tests/win32/wine-prefix.sh "$WINEPREFIX" >/dev/null
# One Wine server for the whole run (otherwise each test process starts and
# stops its own). Started here, with its output away from ctest's pipe, and
# ended whatever happens.
wineserver -w >/dev/null 2>&1 || true  # the set-up's own server ends first
wineserver -p >/dev/null 2>&1
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
# Its services and desktop start now, outside ctest: started by a test they
# would inherit ctest's output pipe and keep it open after the test ends.
wine wineboot >/dev/null 2>&1

status=0
ctest --test-dir "$build" --output-on-failure -j2 || status=$?
# The fleet check's own account of what it did and how long it took.
grep -h '^fleet: ' "$build/Testing/Temporary/LastTest.log" 2>/dev/null || true

if [ -f "$build/dialog-screenshot.bmp" ]; then
    python3 tests/win32/bmp_to_png.py "$build/dialog-screenshot.bmp" "$build/dialog-screenshot.png"
    echo "Dialog screenshot: $build/dialog-screenshot.png"
fi
exit "$status"
