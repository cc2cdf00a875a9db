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
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake \
    -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j2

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
