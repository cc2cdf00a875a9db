#!/usr/bin/env bash
# The firmware transfer on a real kernel's USB stack: in one guest (see
# tests/kernel/guest.sh), 16 MiB sent by plain libusb in 1024-byte transfers
# one at a time, the same with 16 in flight, and the updater's own transfer
# of a 16 MiB firmware. Prints the three times and the updater's ratio to
# the 16-in-flight figure. Not a test: the figures depend on the machine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh linux >/dev/null
. tests/kernel/guest.sh
firmware_size=$((16 * 1024 * 1024))
capture=no
run_case bench none
results=$kernel_dir/cases/bench/bench.txt
cat "$results"
python3 - "$results" <<'PY'
import re, sys
times = {}
for line in open(sys.argv[1]):
    m = re.match(r"(raw (\d+) in flight|updater): \d+ bytes in (\d+) ms", line)
    if m:
        times["updater" if m.group(1) == "updater" else "raw" + m.group(2)] = int(m.group(3))
if {"raw1", "raw16", "updater"} <= times.keys():
    print("updater / 16 in flight: %.2f (goal: at most 1.25); one at a time / 16 in flight: %.2f"
          % (times["updater"] / times["raw16"], times["raw1"] / times["raw16"]))
else:
    print("incomplete: " + ", ".join(sorted(times)))
    sys.exit(1)
PY
