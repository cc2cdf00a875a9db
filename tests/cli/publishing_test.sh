#!/usr/bin/env bash
# The README's "Publishing a release" as a publisher follows it: its
# commands, taken from the README and run as written, make a catalog that
# `catalog verify` passes and that a station trusting the publisher's key
# takes, down to a verified update of a simulated printer.
set -u
updater=$1
readme=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/../support/checks.sh"

commands=$(awk '/^### Publishing a release/ { inside = 1; next }
                /^##/ { inside = 0 }
                inside && /^    \$ / { sub(/^    \$ /, ""); print }' "$readme")
check "the README shows the publishing commands" test -n "$commands"

# What the README assumes is at hand: the release's file, the catalog's
# folder and the key pair (made without a password here, so nobody types it).
bin=$work/bin
mkdir -p "$bin" "$work/run/printer-firmware"
ln -s "$updater" "$bin/tessivon-updater"
cd "$work/run"
head -c 200000 /dev/urandom > E2.10.bin
minisign -G -W -p publisher.pub -s publisher.key > /dev/null
export TESSIVON_CONFIG_DIR=$work/config TESSIVON_COMMON_APPDATA=$work/appdata
mkdir -p "$TESSIVON_CONFIG_DIR" "$TESSIVON_COMMON_APPDATA"

run_readme() {
    while IFS= read -r command; do
        echo "\$ $command"
        PATH="$bin:$PATH" bash -c "$command" || return 1
    done <<< "$commands"
}
check "every command of the README succeeds" run_readme
check "the catalog names the release" grep -q '"version": "E2.10"' printer-firmware/catalog.json
check "the catalog is signed" test -f printer-firmware/catalog.json.minisig

# A station that trusts the publisher's key takes the catalog.
mkdir -p "$TESSIVON_CONFIG_DIR/trusted-keys"
cp publisher.pub "$TESSIVON_CONFIG_DIR/trusted-keys/"
updates_status=0
"$updater" --simulate updates --catalog printer-firmware > updates.txt 2>&1 || updates_status=$?
check "a station trusting the key finds the update (exit 100)" test "$updates_status" -eq 100
check "and says the catalog is signed" grep -q "signature verified" updates.txt
cat updates.txt
# And updates a simulated printer, which afterwards reports the version the
# catalog offered it.
all_status=0
"$updater" --simulate update --all --catalog printer-firmware --yes --verify > all.txt 2>&1 || all_status=$?
check "update --all --verify on a simulated printer verifies (exit $all_status)" test "$all_status" -eq 0
check "and says it now reports E2.10" grep -q "verified: it now reports E2.10" all.txt
cat all.txt
checks_end
