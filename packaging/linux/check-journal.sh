#!/usr/bin/env bash
# Reads back what the program leaves in the system's journal: an updated, a
# refused and a failed update against simulated printers, each one entry
# with its MESSAGE_ID, priority and fields. Where no journal runs (a build
# machine, a container) a systemd-journald of its own is started for the
# check and stopped after. Run as root:
#
#     bash packaging/linux/check-journal.sh PROGRAM WORK_FOLDER
set -euo pipefail
program=$(realpath "$1")
work=$(realpath -m "$2")
. "$(dirname "$0")/../../tests/support/checks.sh"

rm -rf "$work"
mkdir -p "$work/data"
journald_pid=
made_journal_folder=
made_journal_store=
stop_journald() {
    if [ -n "$journald_pid" ]; then
        kill "$journald_pid" 2>/dev/null || true
        wait "$journald_pid" 2>/dev/null || true
    fi
    # What the check's journald made goes with it.
    if [ -n "$made_journal_folder" ]; then rm -rf /run/systemd/journal; fi
    if [ -n "$made_journal_store" ]; then rm -rf /run/log/journal; fi
}
trap stop_journald EXIT

if [ ! -S /run/systemd/journal/socket ] || ! journalctl -n 0 >/dev/null 2>&1 ||
        ! pgrep -x systemd-journal >/dev/null; then
    [ -d /run/systemd/journal ] || made_journal_folder=yes
    [ -d /run/log/journal ] || made_journal_store=yes
    mkdir -p /run/systemd/journal
    /lib/systemd/systemd-journald >"$work/journald.log" 2>&1 &
    journald_pid=$!
    for _ in $(seq 50); do
        [ -S /run/systemd/journal/socket ] && break
        sleep 0.1
    done
    echo "started systemd-journald ($journald_pid) for the check"
fi

# The firmware's name is this run's own: the entries are found by it.
token=journal-check-$$-$RANDOM
head -c 8192 /dev/urandom >"$work/$token.bin"
cat >"$work/printers.json" <<'JSON'
{"time_scale": 0, "devices": [
  {"serial": "JRN0001", "queue": "Card Printer 1", "version": "E1.05", "upgrade_version": "E1.06"},
  {"serial": "JRN0002", "queue": "Card Printer 2", "version": "E1.05", "fault": "wrong-checksum"}]}
JSON
update() {  # PRINTER OFFER
    (cd "$work" && TESSIVON_COMMON_APPDATA="$work/data" "$program" --simulate=printers.json \
        update --printer "$1" --firmware "$token.bin" --offer "$2" --yes --quiet) \
        >>"$work/update.log" 2>&1 || true
}
mkdir -p "$work/data/Tessivon Updater"
update "Card Printer 1" E1.06  # updated
update "Card Printer 1" E1.04  # refused: older than the printer's
update "Card Printer 2" E1.06  # failed: the checksum does not match

# journald takes entries as they come; three are there within a few seconds.
for _ in $(seq 50); do
    journalctl -o json SYSLOG_IDENTIFIER=tessivon-updater "FIRMWARE_FILE=$token.bin" \
        >"$work/entries.json" 2>/dev/null || true
    [ "$(wc -l <"$work/entries.json")" -ge 3 ] && break
    sleep 0.1
done
check "the journal holds the three attempts, each once, with their ids and fields" \
    python3 - "$work/entries.json" "$token.bin" <<'PY'
import json, sys
entries = [json.loads(line) for line in open(sys.argv[1])]
expected = [
    # outcome, MESSAGE_ID, PRIORITY, serial, offered, reason code, bytes sent
    ("updated", "f76db0d13a6e4150b14f9189ae190d5c", "6", "JRN0001", "E1.06", "updated", "8192"),
    ("refused", "318102ba7d204262a5cd6ab04a22676f", "4", "JRN0001", "E1.04", "older-version", "0"),
    ("failed", "7d2dcb571078420d97f72490169f0e63", "3", "JRN0002", "E1.06", "not-confirmed", "8192"),
]
problems = []
if len(entries) != len(expected):
    problems.append(f"{len(entries)} entries, not {len(expected)}")
for entry, (outcome, message_id, priority, serial, offered, code, sent) in zip(entries, expected):
    wanted = {"OUTCOME": outcome, "MESSAGE_ID": message_id, "PRIORITY": priority,
              "SYSLOG_IDENTIFIER": "tessivon-updater", "SERIAL": serial,
              "VERSION_BEFORE": "E1.05", "VERSION_OFFERED": offered, "REASON_CODE": code,
              "BYTES_SENT": sent, "FIRMWARE_FILE": sys.argv[2]}
    for field, value in wanted.items():
        if entry.get(field) != value:
            problems.append(f"{outcome}: {field}={entry.get(field)!r}, not {value!r}")
    if "DURATION_MS" not in entry or not entry["DURATION_MS"].isdigit():
        problems.append(f"{outcome}: no DURATION_MS")
    if outcome != "updated" and not entry.get("REASON"):
        problems.append(f"{outcome}: no REASON")
    if "SIGNATURE_KEY_ID" in entry:
        problems.append(f"{outcome}: a key id without trust configured")
    if serial not in entry.get("MESSAGE", ""):
        problems.append(f"{outcome}: MESSAGE {entry.get('MESSAGE')!r} does not name the serial")
for problem in problems:
    print(problem, file=sys.stderr)
sys.exit(1 if problems else 0)
PY
[ "$failed" -eq 0 ] || { cat "$work/update.log" "$work/entries.json"; }
checks_end
