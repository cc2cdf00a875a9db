#!/usr/bin/env bash
# Replays a capture of the kernel stage's record case on this machine:
#   replay-check.sh UPDATER CASE_FOLDER CAPTURE [OUT_FOLDER]
# The update the guest ran is run again against --simulate=CAPTURE with
# the same firmware; it must end as in the guest and write the same history
# line (the time and the duration aside, and, for a bus capture, which has
# no installed name, the printer's name and serial). OUT_FOLDER keeps what the replay
# left (default: a temporary folder).
set -euo pipefail
updater=$1 work=$2 capture=$3
out=${4:-$(mktemp -d)}
mkdir -p "$out/appdata/Tessivon Updater"
cp "$work/fw.bin" "$out/fw.bin"
name=CardPrinter
# A bus capture's printer is installed under the simulator's name.
[ "$capture" = record.pcap ] || name="Card Printer 1"
status=0
(cd "$out" && TESSIVON_COMMON_APPDATA=$out/appdata "$updater" --simulate="$work/$capture" \
    update --printer "$name" --firmware fw.bin --offer E2.10 --yes > output.txt 2>&1) || status=$?
expected=$(cat "$work/exit-code")
if [ "$status" != "$expected" ]; then
    echo "replay of $capture: exit code $status, the guest's $expected" >&2
    cat "$out/output.txt" >&2
    exit 1
fi
python3 - "$work/appdata/Tessivon Updater/history.jsonl" "$out/appdata/Tessivon Updater/history.jsonl" "$capture" <<'PY'
import json, sys
def lines(path):
    ignored = {"time", "duration_ms"}
    if sys.argv[3] != "record.pcap":
        # QEMU's capture holds no answers to control requests: no serial.
        ignored |= {"printer", "serial"}
    return [{k: v for k, v in json.loads(line).items() if k not in ignored}
            for line in open(path, encoding="utf-8") if line.strip()]
guest, replay = lines(sys.argv[1]), lines(sys.argv[2])
if guest != replay or not guest:
    sys.exit(f"replay of {sys.argv[3]}: history differs\n guest:  {guest}\n replay: {replay}")
PY
