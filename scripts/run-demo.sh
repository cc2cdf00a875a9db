#!/usr/bin/env bash
# The main job: builds the updater and runs one update against the built-in
# simulated printer, the way the printer-management program would start it:
# a fresh data folder with the hand-off file, the shipped language file, an
# update description and a generated firmware file. Prints the result file.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# Only what the program needs: the tests' and the other stages' packages
# come with scripts/run-tests.sh. Its own build folder, without tests, so that
# the test stages' build/ keeps its settings.
bash scripts/install-deps.sh program
build=build-demo
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTESSIVON_BUILD_TESTS=OFF -DTESSIVON_BUILD_BENCH=OFF > /dev/null
cmake --build "$build" -j2 --target tessivon-updater

demo=$(mktemp -d)
trap 'rm -rf "$demo"' EXIT
mkdir -p "$demo/appdata/Tessivon Updater" "$demo/app" "$demo/work"
cp data/language.ini "$demo/app/language.ini"
# Hand-off: an extra character around the printer's name, the language with
# its extra character, the folder of the language file; CR LF line ends.
printf '*Card Printer 1\r\n%s\r\n%s' "${DEMO_LANGUAGE:-German}" "$demo/app" \
    > "$demo/appdata/Tessivon Updater/printer.txt"
printf 'E2.10\r\nfirmware.bin\r\n' > "$demo/work/Updatefile.txt"
head -c 1048576 /dev/urandom > "$demo/work/firmware.bin"
cat > "$demo/work/simulation.json" <<JSON
{"time_scale": 0,
 "devices": [
   {"vendor": "046d", "product": "c52b", "serial": "MOUSE1"},
   {"vendor": "5e2a", "product": "0031", "serial": "SIM0001", "queue": "Card Printer 1",
    "version": "E1.05", "capture": "wire.bin", "fault": "none"}]}
JSON

cd "$demo/work"
echo "update" | TESSIVON_COMMON_APPDATA="$demo/appdata" \
    "$root/$build/tessivon-updater" --simulate=simulation.json --console
echo
echo "The simulated printer received $(stat -c %s wire.bin) bytes for a firmware of $(stat -c %s firmware.bin) bytes."
echo "Result file \"FWoutput.txt\":"
cat "$demo/appdata/Tessivon Updater/FWoutput.txt"
echo
