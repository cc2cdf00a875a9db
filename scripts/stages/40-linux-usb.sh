#!/usr/bin/env bash
# The Linux back end against emulated USB printers (umockdev) and a private
# CUPS scheduler, and the program itself run end to end against them.
# Reuses the native build folder; the build is a no-op when it is current.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSIVON_LINUX_USB_TESTS=ON
cmake --build build -j2
ctest --test-dir build -L linux-usb --output-on-failure

# On a machine without any USB bus, the real program (no emulation) must say
# so and end when the user cancels.
if [ ! -e /dev/bus/usb ]; then
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' EXIT
    mkdir -p "$scratch/appdata/Tessivon Updater"
    status=0
    out=$(cd "$scratch" && printf 'c\n' |
        TESSIVON_COMMON_APPDATA="$scratch/appdata" timeout 60 "$root/build/tessivon-updater" --console) || status=$?
    if [ "$status" -eq 0 ] && grep -q "No card printer connected to USB" <<<"$out"; then
        echo "machine without USB: the program reports it and ends (exit 0)"
    else
        echo "machine without USB: unexpected run (exit $status):"
        echo "$out"
        exit 1
    fi
fi
