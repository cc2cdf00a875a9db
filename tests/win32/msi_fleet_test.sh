#!/usr/bin/env bash
# A Windows fleet's path under Wine, the way a management tool drives a
# station: the installer put in silently with a log, a firmware catalog in a
# folder named by its Windows path, then the installed program's
# `update --all --yes --json` against simulated printers. Every printer
# behind is updated (the document, the exit code, the bytes each printer got
# and the history's lines say so); a second run, with the catalog named in
# updater.conf beside the program, finds every printer up to date and sends
# no firmware. The catalog's folder has a space and a letter outside ASCII.
# A folder named with letters outside the code page, beside a look-alike
# that the code page would make of its name, is the one used when named on
# the command line; each attempt of that run is an event in the Application
# log, seen in Wine's account of its ReportEventW calls.
# Usage: msi_fleet_test.sh MSI PREFIX TEST_FOLDER
# Exits 77 (skipped) when wixl or msitools is not installed.
set -euo pipefail
msi=$1 source_prefix=$2 test_folder=$3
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
started=$(date +%s)
wine=${TESSIVON_WINE:-wine}
unset TESSIVON_COMMON_APPDATA TESSIVON_CONFIG_DIR DISPLAY
# Wine takes the system's code page from the locale: 1252, as on a Western
# European Windows.
export LC_ALL=C.UTF-8

rm -rf "$test_folder"
mkdir -p "$test_folder/work" "$test_folder/logs"
logs=$test_folder/logs work=$test_folder/work
export WINEPREFIX=$test_folder/prefix
. "$(dirname "$0")/private-prefix.sh" "$source_prefix" "$logs/wineboot.log"

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# 1. Installed without a window, logged, as a deployment tool does it.
msi_windows=$(winepath -w "$msi" 2>/dev/null)
log_windows=$(winepath -w "$logs/install.log" 2>/dev/null)
if ! timeout 120 "$wine" msiexec /i "$msi_windows" /qn /l*v "$log_windows" \
        >"$logs/install.out" 2>&1; then
    echo "FAIL: msiexec /i $msi /qn failed (log: $logs/install.log)" >&2
    exit 1
fi
program_folder=$WINEPREFIX/drive_c/"Program Files/Tessivon Updater"
data_folder=$WINEPREFIX/drive_c/"ProgramData/Tessivon Updater"
program='C:\Program Files\Tessivon Updater\tessivon-updater.exe'
[ -f "$program_folder/tessivon-updater.exe" ] || { echo "FAIL: nothing installed" >&2; exit 1; }

# 2. The catalog: the newest firmware of the E family and an older one
# that must not be chosen (E2.9 sorts after E2.10 as text, not as a version).
catalog=$test_folder/"Firmware Katalog Büro"
mkdir -p "$catalog"
head -c 40000 /dev/urandom >"$catalog/E2.10.bin"
head -c 30000 /dev/urandom >"$catalog/E2.9.bin"
entry() {  # entry FOLDER VERSION FILE
    printf '{"family": "E", "version": "%s", "file": "%s", "size": %s, "sha256": "%s"}' \
        "$2" "$3" "$(stat -c %s "$1/$3")" "$(sha256sum "$1/$3" | cut -c1-64)"
}
printf '{"format": 1, "firmware": [%s, %s]}\n' "$(entry "$catalog" E2.9 E2.9.bin)" \
    "$(entry "$catalog" E2.10 E2.10.bin)" >"$catalog/catalog.json"
catalog_windows=$(winepath -w "$catalog" 2>/dev/null)
case $catalog_windows in
    'Z:\'*) ;;
    *) fail "the catalog's Windows path is '$catalog_windows', not on Z:" ;;
esac

# Three card printers behind, one of them installed under a name outside
# ASCII, and a device of another vendor that is no printer.
simulation() {  # simulation VERSION1 VERSION2 VERSION3 CAPTURE_SUFFIX
    cat <<JSON
{"time_scale": 0, "devices": [
  {"serial": "SIM0001", "queue": "Card Printer 1", "version": "$1", "capture": "wire1$4.bin"},
  {"serial": "SIM0002", "queue": "Kartendrucker Büro", "version": "$2", "capture": "wire2$4.bin"},
  {"serial": "SIM0003", "queue": "Card Printer 3", "version": "$3", "capture": "wire3$4.bin"},
  {"vendor": "046d", "product": "c52b", "serial": "X1"}]}
JSON
}
simulation E1.05 E2.9 E1.5 "" >"$work/first.json"

run() {  # run NAME ARGUMENTS...: the installed program in the work folder
    local name=$1 status=0
    shift
    # Bounded: a run that hangs fails the check instead of the stage's time.
    (cd "$work" && timeout 120 "$wine" "$program" "$@" >"$logs/$name.out" 2>"$logs/$name.err") || status=$?
    echo "$status" >"$logs/$name.status"
}

# 3. The first run updates every printer.
run first update --all --catalog "$catalog_windows" --yes --json --simulate=first.json
status=$(cat "$logs/first.status")
[ "$status" -eq 0 ] || fail "the first update --all ended with $status, not 0"
python3 - "$logs/first.out" "$catalog_windows" "$catalog/E2.10.bin" "$work" \
    "$data_folder/history.jsonl" <<'PY' || fail "the first run's outcome (above)"
import json, os, sys
document_file, catalog_folder, firmware_file, work, history_file = sys.argv[1:]
firmware = open(firmware_file, "rb").read()
document = json.load(open(document_file, encoding="utf-8"))
problems = []
def expect(what, got, wanted):
    if got != wanted:
        problems.append(f"{what}: {got!r}, not {wanted!r}")
expect("exit_code", document["exit_code"], 0)
expect("catalog folder", document["catalog"]["folder"], catalog_folder)
expect("catalog signature", document["catalog"]["signature"], "unsigned")
before = {"SIM0001": ("Card Printer 1", "E1.05"), "SIM0002": ("Kartendrucker Büro", "E2.9"),
          "SIM0003": ("Card Printer 3", "E1.5")}
printers = {p["serial"]: p for p in document["printers"]}
expect("printers", sorted(printers), sorted(before))
for serial, (name, installed) in before.items():
    printer = printers.get(serial, {})
    for field, wanted in [("name", name), ("installed", installed), ("available", "E2.10"),
                          ("file", "E2.10.bin"), ("action", "update"), ("outcome", "updated"),
                          ("reason_code", "updated")]:
        expect(f"{serial} {field}", printer.get(field), wanted)
    # Each printer got the whole firmware, before its upgrade command.
    wire = open(os.path.join(work, f"wire{serial[-1]}.bin"), "rb").read()
    at = wire.find(firmware)
    if at < 0:
        problems.append(f"{serial} did not get the firmware ({len(wire)} bytes on its wire)")
    elif b"UPG" not in wire[at + len(firmware):]:
        problems.append(f"{serial} got no UPG after the firmware")
# One history line per printer, in the data folder the installer made.
lines = [json.loads(l) for l in open(history_file, encoding="utf-8").read().splitlines()]
expect("history lines", len(lines), 3)
for line in lines:
    serial = line["serial"]
    expect(f"history {serial} printer", line["printer"], before.get(serial, ("?",))[0])
    expect(f"history {serial} version_before", line["version_before"], before.get(serial, ("", "?"))[1])
    for field, wanted in [("outcome", "updated"), ("version_offered", "E2.10"),
                          ("firmware_file", catalog_folder + "\\E2.10.bin"),
                          ("firmware_size", len(firmware)), ("bytes_sent", len(firmware))]:
        expect(f"history {serial} {field}", line[field], wanted)
for problem in problems:
    print(problem, file=sys.stderr)
sys.exit(1 if problems else 0)
PY

# 4. The second run names the catalog in updater.conf (UTF-8, beside the
# program), on printers that now run what the first run gave them.
printf '# the site'"'"'s firmware catalog\r\ncatalog = %s\r\n' "$catalog_windows" \
    >"$program_folder/updater.conf"
simulation E2.10 E2.10 E2.10 "-again" >"$work/second.json"
run second update --all --yes --json --simulate=second.json
status=$(cat "$logs/second.status")
[ "$status" -eq 0 ] || fail "the second update --all ended with $status, not 0"
python3 - "$logs/second.out" "$catalog_windows" "$catalog/E2.10.bin" "$work" \
    "$data_folder/history.jsonl" <<'PY' || fail "the second run's outcome (above)"
import json, os, sys
document_file, catalog_folder, firmware_file, work, history_file = sys.argv[1:]
firmware = open(firmware_file, "rb").read()
document = json.load(open(document_file, encoding="utf-8"))
problems = []
if document["exit_code"] != 0:
    problems.append(f"exit_code {document['exit_code']}")
if document["catalog"]["folder"] != catalog_folder:
    problems.append(f"catalog folder {document['catalog']['folder']!r}, not {catalog_folder!r}")
outcomes = {p["serial"]: (p["action"], p["outcome"]) for p in document["printers"]}
wanted = {s: ("up-to-date", "up-to-date") for s in ("SIM0001", "SIM0002", "SIM0003")}
if outcomes != wanted:
    problems.append(f"printers {outcomes}, not all up to date")
for serial in wanted:
    path = os.path.join(work, f"wire{serial[-1]}-again.bin")
    if os.path.exists(path) and firmware[:1024] in open(path, "rb").read():
        problems.append(f"{serial} was sent firmware again")
lines = open(history_file, encoding="utf-8").read().splitlines()
if len(lines) != 3:
    problems.append(f"the history has {len(lines)} lines after the second run, not 3")
for problem in problems:
    print(problem, file=sys.stderr)
sys.exit(1 if problems else 0)
PY

# 5. A catalog whose folder is named with letters outside the code page:
# through the code page "Łódź" would become "Lódz", the name of another
# folder with another firmware. The program reads its command line in
# UTF-16, so the folder typed is the one used. Wine prints every event the
# run reports.
catalog=$test_folder/"Katalog Łódź"
lookalike=$test_folder/"Katalog Lódz"
mkdir -p "$catalog" "$lookalike"
head -c 20000 /dev/urandom >"$catalog/E2.11.bin"
printf '{"format": 1, "firmware": [%s]}\n' "$(entry "$catalog" E2.11 E2.11.bin)" \
    >"$catalog/catalog.json"
head -c 20000 /dev/urandom >"$lookalike/E9.0.bin"
printf '{"format": 1, "firmware": [%s]}\n' "$(entry "$lookalike" E9.0 E9.0.bin)" \
    >"$lookalike/catalog.json"
catalog_windows=$(winepath -w "$catalog" 2>/dev/null)
simulation E2.10 E2.10 E2.10 "-named" >"$work/third.json"
WINEDEBUG=-all,fixme+advapi,+eventlog \
    run named update --all --catalog "$catalog_windows" --yes --json --simulate=third.json
status=$(cat "$logs/named.status")
[ "$status" -eq 0 ] || fail "the catalog named outside the code page ended with $status, not 0"
python3 "$(dirname "$0")/event_calls.py" "$logs/named.err" >"$logs/named-events.json"
python3 - "$logs/named.out" "$catalog_windows" "$logs/named-events.json" <<'PY' || fail "the run with the catalog named on the command line (above)"
import json, sys
document = json.load(open(sys.argv[1], encoding="utf-8"))
outcomes = sorted((p["serial"], p["available"], p["outcome"]) for p in document["printers"])
wanted = [(s, "E2.11", "updated") for s in ("SIM0001", "SIM0002", "SIM0003")]
problems = []
if document["catalog"]["folder"] != sys.argv[2]:
    problems.append(f"catalog folder {document['catalog']['folder']!r}, not {sys.argv[2]!r}")
if outcomes != wanted:
    problems.append(f"printers {outcomes}, not {wanted}")
# One information event 100 per updated printer, its inserts the fields in
# order: printer, serial, before, offered, outcome, reason code, reason,
# bytes sent, duration, key id, file.
events = json.load(open(sys.argv[3], encoding="utf-8"))
logged = sorted((e["id"], e["type"], e["strings"][1], e["strings"][3], e["strings"][4],
                 e["strings"][7], e["strings"][10]) for e in events if len(e["strings"]) == 11)
file = sys.argv[2] + "\\E2.11.bin"
expected = [(100, 4, s, "E2.11", "updated", "20000", file) for s in ("SIM0001", "SIM0002", "SIM0003")]
if len(events) != 3 or logged != expected:
    problems.append(f"event log calls {events}, not {expected}")
for problem in problems:
    print(problem, file=sys.stderr)
sys.exit(1 if problems else 0)
PY

elapsed=$(($(date +%s) - started))
if [ "$failures" -ne 0 ]; then
    for name in first second named; do
        echo "--- $name run (exit $(cat "$logs/$name.status" 2>/dev/null)):" >&2
        cat "$logs/$name.out" "$logs/$name.err" >&2 2>/dev/null || true
    done
    echo "(logs in $logs)" >&2
    exit 1
fi
echo "fleet: installed silently, 3 printers updated, then all up to date, then from a catalog named outside the code page, each logged: ${elapsed} s"
