#!/usr/bin/env bash
# The firmware transfer on a real kernel's USB stack: in one guest (see
# tests/kernel/guest.sh), 16 MiB sent by plain libusb in 1024-byte transfers
# one at a time, the same with 16 in flight, and the updater's own transfer
# of a 16 MiB firmware; then `update --all` of a 16 MiB catalog firmware on
# a guest with one printer and on a guest with three (the bus a guest has is
# fixed when it boots). Prints the times, the updater's ratio to the
# 16-in-flight figure and three printers' ratio to one printer's. Not a
# test: the figures depend on the machine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh linux >/dev/null
. tests/kernel/guest.sh
firmware_size=${KERNEL_BENCH_SIZE:-$((16 * 1024 * 1024))}
capture=no
# Three 16 MiB updates one after another take minutes under emulation.
guest_limit=900
run_case bench none
results=$kernel_dir/cases/bench/bench.txt
for printers in 1 3; do
    run_case "bench-fleet-$printers" none
    cat "$kernel_dir/cases/bench-fleet-$printers/bench.txt" >> "$results" 2>/dev/null || true
done
printers=1
cat "$results"
python3 - "$results" <<'PY'
import re, sys
times = {}
for line in open(sys.argv[1]):
    m = re.match(r"(raw (\d+) in flight|updater): \d+ bytes in (\d+) ms", line)
    if m:
        times["updater" if m.group(1) == "updater" else "raw" + m.group(2)] = int(m.group(3))
    m = re.match(r"update --all, (\d) printers?: \d+ bytes each in (\d+) ms", line)
    if m:
        times["all" + m.group(1)] = int(m.group(2))
if {"raw1", "raw16", "updater", "all1", "all3"} <= times.keys():
    print("updater / 16 in flight: %.2f (goal: at most 1.25); one at a time / 16 in flight: %.2f"
          % (times["updater"] / times["raw16"], times["raw1"] / times["raw16"]))
    print("three printers / one printer: %.2f (goal: at most 1.3)" % (times["all3"] / times["all1"]))
else:
    print("incomplete: " + ", ".join(sorted(times)))
    sys.exit(1)
PY
