#!/usr/bin/env bash
# Makes the signed-firmware fixtures with the real minisign, as a firmware
# publisher would: two key pairs without passwords ("trusted" and "other"),
# a firmware file, its signature in minisign's default (prehashed) form by
# the trusted key, one in the legacy form, and one by the other key; and a
# firmware catalog naming that file, signed by each key.
#
#     make-signed-firmware.sh OUTPUT_FOLDER
set -euo pipefail
out=$1
rm -rf "$out.part"
mkdir -p "$out.part"
cd "$out.part"
minisign -G -W -p trusted.pub -s trusted.key >/dev/null
minisign -G -W -p other.pub -s other.key >/dev/null
head -c 100000 /dev/urandom >firmware.bin
minisign -S -s trusted.key -m firmware.bin -t "E2.10 for the E family" >/dev/null
minisign -S -l -s trusted.key -m firmware.bin -x firmware.bin.legacy.minisig -t "E2.10 legacy" >/dev/null
# The legacy form at the largest size it can be checked for, and one byte more.
head -c 65472 /dev/urandom >small.bin
head -c 65473 /dev/urandom >small-plus-one.bin
minisign -S -l -s trusted.key -m small.bin -t "largest legacy" >/dev/null
minisign -S -l -s trusted.key -m small-plus-one.bin -t "legacy, one byte more" >/dev/null
minisign -S -s other.key -m firmware.bin -x firmware.bin.other.minisig -t "E2.10 by another key" >/dev/null
# A catalog naming the firmware, signed by each key.
printf '{"format": 1, "firmware": [{"family": "E", "version": "E2.10", "file": "firmware.bin", "size": %s, "sha256": "%s"}]}\n' \
    "$(stat -c %s firmware.bin)" "$(sha256sum firmware.bin | cut -d' ' -f1)" >catalog.json
minisign -S -s trusted.key -m catalog.json -t "catalog of E2.10" >/dev/null
minisign -S -s other.key -m catalog.json -x catalog.json.other.minisig -t "catalog by another key" >/dev/null
# minisign's own verdict on the good ones, so that a fault in the fixtures
# is not taken for one in the program.
minisign -V -q -p trusted.pub -m firmware.bin
minisign -V -q -p trusted.pub -m firmware.bin -x firmware.bin.legacy.minisig
rm -f ./*.key
cd ..
rm -rf "$out"
mv "$out.part" "$out"
