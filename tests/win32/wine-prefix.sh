#!/bin/sh
# Prepares the private Wine prefix of the Windows tests: boots it once, lets
# windows go unmanaged (without a window manager, closing a dialog would
# otherwise wait for one), and imports the test machine's registry files.
# Usage: wine-prefix.sh PREFIX [FILE.reg ...]
set -eu
prefix=$1
shift
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=${TESSIVON_WINE:-wine}
mkdir -p "$prefix"
# A running server may already have written registry files into a fresh
# prefix, so a marker of our own tells whether it was booted.
booted=no
if [ ! -f "$prefix/.tessivon-booted" ]; then
    "$wine" wineboot -i >/dev/null 2>&1
    booted=yes
fi
"$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
if [ -z "${DISPLAY:-}" ]; then
    # No X server: the null graphics driver still creates windows and
    # draws into memory, so dialogs can be driven and captured.
    "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
else
    "$wine" reg delete 'HKCU\Software\Wine\Drivers' /v Graphics /f >/dev/null 2>&1 || true
fi
if [ "$booted" = yes ]; then
    # The desktop process started by the boot chose its graphics driver
    # before the setting above: end the server so the next run starts anew.
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
    touch "$prefix/.tessivon-booted"
fi
for file in "$@"; do
    "$wine" regedit /S "$(winepath -w "$file" 2>/dev/null)"
done
echo "Wine prefix ready: $prefix"
