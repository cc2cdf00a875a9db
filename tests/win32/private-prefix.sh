# shellcheck shell=bash
# Sourced by the Wine checks that install or change things: a copy of the
# Wine tests' prefix at $WINEPREFIX, with a Wine server of its own (its
# output, and that of the services it starts, away from the test's), ended
# and the copy removed when the shell exits. The system DLLs (nearly all of
# the prefix) are only read: linked, not copied. Everything else is a copy
# of its own.
# Usage: . private-prefix.sh SOURCE_PREFIX WINEBOOT_LOG   (WINEPREFIX set)
private_prefix_source=$1
mkdir -p "$WINEPREFIX/drive_c/windows"
(cd "$private_prefix_source" && find . -mindepth 1 -maxdepth 1 ! -name drive_c ! -name wineserver \
    -exec cp -a {} "$WINEPREFIX/" \;)
(cd "$private_prefix_source/drive_c" && find . -mindepth 1 -maxdepth 1 ! -name windows \
    -exec cp -a {} "$WINEPREFIX/drive_c/" \;)
(cd "$private_prefix_source/drive_c/windows" && find . -mindepth 1 -maxdepth 1 ! -name system32 \
    -exec cp -a {} "$WINEPREFIX/drive_c/windows/" \;)
cp -al "$private_prefix_source/drive_c/windows/system32" "$WINEPREFIX/drive_c/windows/"

private_prefix_cleanup() {
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
    rm -rf "$WINEPREFIX"
}
trap private_prefix_cleanup EXIT
wineserver -p >/dev/null 2>&1
"${TESSIVON_WINE:-wine}" wineboot >"$2" 2>&1
