#!/usr/bin/env bash
# The Windows installer under Wine, in a copy of the Wine tests' prefix with
# a Wine server of its own: installed and removed with an empty data folder
# (the folder goes), installed over an older version (which goes), then the
# installed program run the way the calling program starts it, without
# TESSIVON_COMMON_APPDATA, so the data folder is the one the installer made;
# removed at last (the program goes, the data folder with its result stays).
# Usage: msi_install_test.sh MSI PREFIX TEST_FOLDER WXS VERSION UPDATER_EXE LANGUAGE_FILE BANNER_FILE
# Exits 77 (skipped) when wixl or msitools is not installed.
set -euo pipefail
msi=$1 source_prefix=$2 test_folder=$3 wxs=$4 version=$5 updater_exe=$6 language_file=$7
banner_file=$8
for tool in wixl msiinfo; do
    if ! command -v "$tool" >/dev/null; then
        echo "$tool not installed: skipped"
        exit 77
    fi
done
if [ ! -f "$msi" ]; then
    echo "FAIL: no installer at $msi (target msi)" >&2
    exit 1
fi
wine=${TESSIVON_WINE:-wine}
unset TESSIVON_COMMON_APPDATA DISPLAY

rm -rf "$test_folder"
mkdir -p "$test_folder/work" "$test_folder/logs"
logs=$test_folder/logs
export WINEPREFIX=$test_folder/prefix
# A copy of the prefix with a server of its own, both gone when this ends.
. "$(dirname "$0")/../../../tests/win32/private-prefix.sh" "$source_prefix" "$logs/wineboot.log"

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

program_folder=$WINEPREFIX/drive_c/"Program Files/Tessivon Updater"
data_folder=$WINEPREFIX/drive_c/"ProgramData/Tessivon Updater"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'

msiexec() {  # msiexec /i|/x MSI LOG_NAME
    local log=$logs/$3.log
    if ! "$wine" msiexec "$1" "$(winepath -w "$2")" /qn /l*v "$(winepath -w "$log")" \
            >"$logs/$3.out" 2>&1; then
        fail "msiexec $1 $2 failed (log: $log)"
        return 1
    fi
}

product_code() {
    msiinfo export "$1" Property | tr -d '\r' | awk -F'\t' '$1 == "ProductCode" { print $2 }'
}

registered() {
    "$wine" reg query "$uninstall_key\\$1" >/dev/null 2>&1
}

# The Application log's event source, as the installer registers it.
event_source='HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\Tessivon Updater'
event_source_value() {  # NAME: its data, nothing when it is not there
    "$wine" reg query "$event_source" /v "$1" 2>/dev/null | tr -d '\r' |
        awk -v name="$1" '$1 == name { sub(/^[ \t]*[^ \t]+[ \t]+[^ \t]+[ \t]+/, ""); print }'
}

check_installed_files() {
    cmp -s "$updater_exe" "$program_folder/tessivon-updater.exe" ||
        fail "installed tessivon-updater.exe is not the built one"
    cmp -s "$language_file" "$program_folder/language.ini" ||
        fail "installed language.ini is not data/language.ini"
    cmp -s "$banner_file" "$program_folder/Banner/Banner_Small.bmp" ||
        fail "installed Banner\\Banner_Small.bmp is not the built banner"
}

# 1. Installed and removed again: with nothing in it, the data folder goes
# along with the program.
code=$(product_code "$msi")
msiexec /i "$msi" first-install
check_installed_files
[ -d "$data_folder" ] || fail "no data folder C:\\ProgramData\\Tessivon Updater after installing"
# The administrator's configuration folder is the program's: its key folder
# is there and empty, and no policy is installed.
[ -d "$program_folder/trusted-keys" ] || fail "no trusted-keys folder beside the program"
[ -z "$(ls -A "$program_folder/trusted-keys" 2>/dev/null)" ] || fail "trusted-keys is not empty"
[ ! -e "$program_folder/updater.conf" ] || fail "an updater.conf was installed"
registered "$code" || fail "product $code not registered after installing"
message_file=$(event_source_value EventMessageFile)
[ "$message_file" = 'C:\Program Files\Tessivon Updater\tessivon-updater.exe' ] ||
    fail "the event source's EventMessageFile is '$message_file', not the installed program"
[ "$(event_source_value TypesSupported)" = 0x7 ] ||
    fail "the event source's TypesSupported is '$(event_source_value TypesSupported)', not 0x7"
msiexec /x "$msi" first-uninstall
[ ! -e "$program_folder" ] || fail "program folder left after uninstalling: $(ls -R "$program_folder")"
[ ! -e "$data_folder" ] || fail "empty data folder left after uninstalling"
registered "$code" && fail "product $code still registered after uninstalling"
"$wine" reg query "$event_source" >/dev/null 2>&1 &&
    fail "the event source is still registered after uninstalling"

# 2. An older version of the same product, with another program, is
# replaced by this one.
older_msi=$test_folder/tessivon-updater-0.9.0-x64.msi
printf 'the older program\n' >"$test_folder/older.exe"
(cd "$test_folder" && "${TESSIVON_CMAKE:-cmake}" -DWIXL="$(command -v wixl)" -DWXS="$wxs" \
    -DOUTPUT="$older_msi" -DVERSION=0.9.0 -DUPDATER_EXE="$test_folder/older.exe" \
    -DLANGUAGE_FILE="$language_file" -DBANNER_FILE="$banner_file" \
    -P "$(dirname "$wxs")/run-wixl.cmake")
older_code=$(product_code "$older_msi")
msiexec /i "$older_msi" older-install
cmp -s "$test_folder/older.exe" "$program_folder/tessivon-updater.exe" ||
    fail "the older version's program is not installed"
msiexec /i "$msi" upgrade-install
check_installed_files
registered "$older_code" && fail "older version $older_code still registered after the upgrade"
registered "$code" || fail "product $code not registered after the upgrade"
[ -d "$data_folder" ] || fail "no data folder after the upgrade"

# 3. The installed program, started the way the calling program starts it:
# the hand-off names the printer, German, and the installation folder.
work=$test_folder/work
printf '*Card Printer 1\r\nGerman\r\nC:\\Program Files\\Tessivon Updater' \
    >"$data_folder/printer.txt"
printf 'E2.10\r\nfirmware.bin\r\n' >"$work/Updatefile.txt"
head -c 70000 /dev/urandom >"$work/firmware.bin"
cat >"$work/simulation.json" <<'JSON'
{"time_scale": 0,
 "devices": [{"vendor": "5e2a", "product": "0031", "serial": "SIM0001", "queue": "Card Printer 1",
              "version": "E1.05", "capture": "wire.bin", "fault": "none"}]}
JSON
status=0
(cd "$work" && printf 'update\n' | WINEDEBUG=-all,fixme+advapi,+eventlog \
    "$wine" 'C:\Program Files\Tessivon Updater\tessivon-updater.exe' \
    --console --simulate=simulation.json >"$logs/updater.out" 2>"$logs/updater.err") || status=$?
[ "$status" -eq 0 ] || fail "the installed program ended with exit code $status"
result=$(cat "$data_folder/FWoutput.txt" 2>/dev/null || echo "(none)")
[ "$result" = 'Card Printer 1~updated' ] ||
    fail "C:\\ProgramData\\Tessivon Updater\\FWoutput.txt holds '$result', not 'Card Printer 1~updated'"
[ ! -e "$data_folder/printer.txt" ] || fail "the hand-off file was not consumed"
# The German texts come from nowhere but the installed language file.
for text in 'Zieldrucker:' 'Aktuelle Firmware-Version:' 'Die Firmware wurde an den Drucker'; do
    grep -q -F "$text" "$logs/updater.out" || fail "console does not show the German '$text'"
done
# The dialog's update is one information event 100 from the registered
# source, its inserts the entry's fields in order.
python3 "$(dirname "$0")/../../../tests/win32/event_calls.py" "$logs/updater.err" \
    >"$logs/updater-events.json"
python3 - "$logs/updater-events.json" <<'PY' || fail "the dialog's event log calls: $(cat "$logs/updater-events.json")"
import json, sys
events = json.load(open(sys.argv[1], encoding="utf-8"))
assert len(events) == 1, events
event = events[0]
assert (event["id"], event["type"]) == (100, 4), event
printer, serial, before, offered, outcome, code, reason, sent, duration, key, file = event["strings"]
assert (printer, serial, before, offered, outcome) == (
    "Card Printer 1", "SIM0001", "E1.05", "E2.10", "updated"), event
assert (sent, key, file) == ("70000", "", "firmware.bin"), event
assert duration.isdigit(), event
PY
wire_size=$(stat -c %s "$work/wire.bin" 2>/dev/null || echo 0)
[ "$wire_size" -gt 70000 ] || fail "the simulated printer got $wire_size bytes of a 70000-byte firmware"
# check finds the configuration beside the installed program.
(cd "$work" && "$wine" 'C:\Program Files\Tessivon Updater\tessivon-updater.exe' check --json \
    --simulate=simulation.json >"$logs/check.out" 2>"$logs/check.err") || true
python3 -c '
import json, sys
findings = {f["id"]: f for f in json.load(open(sys.argv[1]))["findings"]}
folder = findings["config-folder"]
assert folder["ok"] and folder["detail"].endswith("Program Files\\Tessivon Updater is there"), folder
assert findings["signature-policy"]["ok"], findings
' "$logs/check.out" || fail "check does not find the configuration folder beside the program: $(cat "$logs/check.out" "$logs/check.err")"

# 4. Removed: the program goes, the data folder keeps the result file and
# the configuration folder the key an administrator trusted.
printf 'untrusted comment: the site key\n' >"$program_folder/trusted-keys/site.pub"
msiexec /x "$msi" last-uninstall
left=$(cd "$program_folder" 2>/dev/null && find . -mindepth 1 | sort | tr '\n' ' ')
[ "$left" = "./trusted-keys ./trusted-keys/site.pub " ] ||
    fail "after uninstalling, the program folder holds '$left', not only the trusted key"
[ "$(cat "$data_folder/FWoutput.txt" 2>/dev/null)" = 'Card Printer 1~updated' ] ||
    fail "the data folder's result file did not survive uninstalling"
registered "$code" && fail "product $code still registered after uninstalling"

if [ "$failures" -ne 0 ]; then
    echo "--- console of the installed program:" >&2
    cat "$logs/updater.out" "$logs/updater.err" >&2 || true
    echo "(msiexec logs in $logs)" >&2
    exit 1
fi
echo "installed, upgraded from 0.9.0, ran ($result), uninstalled: version $version"
