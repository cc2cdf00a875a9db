#!/usr/bin/env bash
# The Linux build against a real kernel's USB stack: a Debian kernel boots
# in QEMU (software emulation) with an xHCI controller, and the printer is a
# usb-redir device whose other end is our printer emulator on the host. The
# real program runs inside the guest (the host's root shared read-only over
# 9p) against the kernel's usbfs and usblp; each case boots its own guest
# and checks what the printer received, the result file and whether usblp
# has the printer again; the fleet case puts three printers on the guest's
# bus and updates them with one command. Every run is bounded in time.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
. tests/kernel/guest.sh

passed=0
failed=0
check() {  # case, description, command...
    local name=$1 what=$2; shift 2
    if "$@"; then
        passed=$((passed + 1))
        echo "ok: $name: $what"
    else
        failed=$((failed + 1))
        echo "FAILED: $name: $what"
        failed_cases+=("$name")
    fi
}
failed_cases=()
result_of() { cat "$kernel_dir/cases/$1/appdata/Tessivon Updater/FWoutput.txt" 2>/dev/null || echo none; }
exit_of() { cat "$kernel_dir/cases/$1/exit-code" 2>/dev/null || echo none; }
no_upgrade() { ! grep -q "REQ,UPG" "$kernel_dir/cases/$1/wire.bin" 2>/dev/null; }
driver_back() { grep -q "1-1:1.0" "$kernel_dir/cases/$1/drivers-after.txt" 2>/dev/null; }
output_has() { grep -qF "$2" "$kernel_dir/cases/$1/output.txt" 2>/dev/null; }

# KERNEL_CASES="update hotplug" runs only those cases.
want() { [ -z "${KERNEL_CASES:-}" ] || [[ " $KERNEL_CASES " == *" $1 "* ]]; }

# Each case's own time, boot included, is printed after its checks.
case_started=$(date +%s)
case_time() {
    echo "$1 took $(( $(date +%s) - case_started )) s"
    case_started=$(date +%s)
}

start=$(date +%s)
if want update; then
    run_case update none
    work=$kernel_dir/cases/update
    check update "exit code 0" test "$(exit_of update)" = 0
    check update "result ~updated" test "$(result_of update)" = "CardPrinter~updated"
    check update "the printer got exactly the update's bytes" cmp -s "$work/wire.bin" <(expected_wire "$work/fw.bin")
    check update "usblp has the printer again" driver_back update
    case_time update
fi
if want wrong-checksum; then
    run_case wrong-checksum wrong-checksum
    check wrong-checksum "result ~cancelled" test "$(result_of wrong-checksum)" = "CardPrinter~cancelled"
    check wrong-checksum "no UPG" no_upgrade wrong-checksum
    check wrong-checksum "usblp has the printer again" driver_back wrong-checksum
    case_time wrong-checksum
fi
if want unplug; then
    run_case unplug disconnect
    check unplug "exit code 0" test "$(exit_of unplug)" = 0
    check unplug "result ~cancelled" test "$(result_of unplug)" = "CardPrinter~cancelled"
    check unplug "no UPG" no_upgrade unplug
    case_time unplug
fi
if want stall; then
    # The printer's OUT endpoint stalls every transfer: nothing is confirmed.
    run_case stall none --stall-out
    check stall "exit code 0" test "$(exit_of stall)" = 0
    check stall "result ~cancelled" test "$(result_of stall)" = "CardPrinter~cancelled"
    check stall "no UPG" bash -c "! grep -q UPG '$kernel_dir/cases/stall/emulator.log'"
    check stall "usblp has the printer again" driver_back stall
    case_time stall
fi
if want split; then
    # Answers come a few bytes per IN transfer: a cut answer never confirms.
    run_case split none --split-answers 6
    check split "exit code 0" test "$(exit_of split)" = 0
    check split "result ~cancelled" test "$(result_of split)" = "CardPrinter~cancelled"
    check split "no UPG" no_upgrade split
    check split "usblp has the printer again" driver_back split
    case_time split
fi
if want sigterm; then
    run_case sigterm silent
    check sigterm "exit code 143" test "$(exit_of sigterm)" = 143
    check sigterm "no result" test "$(result_of sigterm)" = none
    check sigterm "no UPG" no_upgrade sigterm
    check sigterm "usblp has the printer again" driver_back sigterm
    case_time sigterm
fi
if want held; then
    run_case held none
    check held "exit code 0" test "$(exit_of held)" = 0
    check held "told there is no printer to take" output_has held "No card printer connected to USB"
    check held "nothing sent" test ! -s "$kernel_dir/cases/held/wire.bin"
    check held "no result" test "$(result_of held)" = none
    check held "usblp keeps the printer" driver_back held
    case_time held
fi
if want permission; then
    run_case permission none
    check permission "exit code 0" test "$(exit_of permission)" = 0
    check permission "the permission text" output_has permission "permission denied"
    check permission "nothing sent" test ! -s "$kernel_dir/cases/permission/wire.bin"
    check permission "usblp keeps the printer" driver_back permission
    case_time permission
fi
if want hotplug; then
    run_case hotplug none --attach-when "$kernel_dir/cases/hotplug/attach"
    check hotplug "found by Retry and updated" test "$(result_of hotplug)" = "CardPrinter~updated"
    check hotplug "usblp has the printer again" driver_back hotplug
    case_time hotplug
fi

if want record; then
    # The update recorded in the guest by --record, and by QEMU from the
    # usb-redir device: Wireshark reads both, and both replay here, natively,
    # to the guest's outcome and history line.
    work=$kernel_dir/cases/record
    firmware_size=4096
    redir_pcap=$work/qemu.pcap
    run_case record none
    firmware_size=70000
    redir_pcap=
    check record "exit code 0" test "$(exit_of record)" = 0
    # The command asks for the version once, the dialog twice.
    check record "the printer got exactly the update's bytes" \
        cmp -s "$work/wire.bin" <(expected_wire "$work/fw.bin" | tail -c +25)
    # Not named "capture": that one says whether the later cases keep the
    # printers' bytes.
    for recording in record qemu; do
        check record "tshark reads $recording.pcap" bash -c "tshark -r '$work/$recording.pcap' 2>/dev/null | grep -q URB_BULK"
        check record "$recording.pcap replays natively to the same history" \
            bash tests/kernel/replay-check.sh "$updater" "$work" "$recording.pcap"
    done
    case_time record
fi
if want fleet; then
    # Three printers behind a catalog with a newer firmware of their family,
    # all updated by one `update --all`: each gets the whole update, and the
    # document has each printer's outcome.
    printers=3
    run_case fleet none
    printers=1
    work=$kernel_dir/cases/fleet
    check fleet "exit code 0" test "$(exit_of fleet)" = 0
    check fleet "the document has every printer updated" python3 - "$work/result.json" <<'PY'
import json, sys
document = json.load(open(sys.argv[1]))
printers = {p["serial"]: p for p in document["printers"]}
wanted = {"TS000001": "CardPrinter", "TS000002": "CardPrinter2", "TS000003": "CardPrinter3"}
problems = [f"{serial}: {printers.get(serial)}" for serial, name in wanted.items()
            if serial not in printers or printers[serial]["name"] != name
            or printers[serial]["outcome"] != "updated"]
if len(printers) != 3 or document["exit_code"] != 0 or problems:
    sys.exit("unexpected document: " + "; ".join(problems) + " " + json.dumps(document))
PY
    for k in 1 2 3; do
        check fleet "printer $k got exactly the update's bytes" \
            cmp -s "$work/wire-$k.bin" <(expected_wire "$work/fw.bin")
    done
    check fleet "usblp has the three printers again" \
        test "$(grep -c ':1\.0$' "$work/drivers-after.txt" 2>/dev/null)" = 3
    echo "fleet: update --all of three printers took $(cat "$work/took-ms" 2>/dev/null || echo ?) ms in the guest"
    case_time fleet
fi

echo "kernel cases took $(( $(date +%s) - start )) s"
for name in "${failed_cases[@]}"; do
    echo "--- $name: guest console"; tail -40 "$kernel_dir/cases/$name/console.log" || true
    echo "--- $name: program output"; cat "$kernel_dir/cases/$name/output.txt" 2>/dev/null || true
    for log in "$kernel_dir/cases/$name"/emulator*.log; do
        echo "--- $name: $(basename "$log" .log)"; tail -20 "$log" 2>/dev/null || true
    done
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
