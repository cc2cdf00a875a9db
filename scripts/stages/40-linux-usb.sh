#!/usr/bin/env bash
# The Linux back end against emulated USB printers (umockdev) and a private
# CUPS scheduler, and the program itself run end to end against them.
# Reuses the native build folder; the build is a no-op when it is current.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSIVON_LINUX_USB_TESTS=ON
cmake --build build -j2
ctest --test-dir build -L linux-usb --output-on-failure
