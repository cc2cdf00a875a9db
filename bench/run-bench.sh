#!/usr/bin/env bash
# Prints, from one run on this machine, what a user gets from the program
# against plain tools reading the same 256 MiB firmware, timed in the same
# run:
#   1. the byte sum: the program itself, `update` answered "n" at its
#      question on a pseudo-terminal (by then it has opened and summed the
#      file), against `cat f`
#      (goal: at most 1.1 times as long);
#   2. a whole simulated update, the program's `update --yes`, against
#      `cat f f`, the file read twice (goal: at most 1.3 times as long);
#   3. the peak resident memory of a console run of the dialog's update, of a
#      1 MiB and of a 256 MiB firmware (goal: the same within 1 MiB, and
#      under 12 MiB), with the default build's Qt module beside the program,
#      without it, and for the build without Qt;
#   4. the Google Benchmark figures of the byte sum and the simulated update
#      inside one process, for reference (no goal);
#   5. three printers at once against one printer: `update --all --catalog
#      DIR --yes` on three simulated printers and on one, 16 MiB of firmware
#      each, once with the printers' waits taking no time (the program's own
#      work alone, which the machine's cores share: shown against the floor
#      that the number of cores sets, no goal) and once with the waits at
#      1/$BENCH_WAIT_DIVISOR of real time (whether one printer's waits hold
#      up the others; goal: at most 1.3 times as long as one printer);
#   6. `updates` of ten simulated printers, three of them silent, with the
#      waits at 1/$BENCH_WAIT_DIVISOR of real time, against the commands'
#      bound for a silent printer (goal: at most 1.3 times the bound).
# Every measurement is a process of its own: the first pass through a file
# in a process is what the user waits for, and a benchmark repeating it in
# one process can hide what only the first pass costs. Times are the best of
# $BENCH_RUNS rounds (the page cache is warmed first); each round runs every
# contender once, one after the other, so that other work on the machine
# weighs on all of them alike. The load average is printed with the figures:
# figures taken under load say little.
# Benchmarks are measured, not asserted: the script exits 0 once it has
# measured, and says which goals were missed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${BUILD_DIR:-build}
runs=${BENCH_RUNS:-5}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target tessivon_bench tessivon-updater >/dev/null
# The console front end as a program of its own: the same build without Qt.
console_build=${CONSOLE_BUILD_DIR:-build-console}
cmake -S . -B "$console_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON -DTESSIVON_BUILD_TESTS=OFF >/dev/null
cmake --build "$console_build" -j2 --target tessivon-updater >/dev/null
program="$root/$build/tessivon-updater"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c $((256 << 20)) /dev/urandom >"$work/f256.bin"
head -c $((1 << 20)) "$work/f256.bin" >"$work/f1.bin"
cat "$work"/*.bin >/dev/null
printf '{"time_scale": 0, "devices": [{"serial": "SIM0001", "queue": "Card Printer 1", "version": "E1.05"}]}' \
    >"$work/sim.json"
mkdir -p "$work/appdata/Tessivon Updater"

load() { cut -d' ' -f1-3 /proc/loadavg; }

# Best wall times in seconds over $runs rounds, one process per contender
# and round. A contender is a shell command, or "bench:FILTER" for one
# iteration of one of the updater's benchmarks in a process of its own.
race() {
    python3 - "$runs" "$build/tessivon_bench" "$@" <<'PY'
import json, os, subprocess, sys, time
runs, binary, contenders = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
best = [None] * len(contenders)
for _ in range(runs):
    for i, contender in enumerate(contenders):
        if contender.startswith("bench:"):
            out = subprocess.run([binary, "--benchmark_filter=" + contender[6:],
                                  "--benchmark_min_time=0", "--benchmark_format=json"],
                                 capture_output=True, check=True, text=True).stdout
            b = json.loads(out)["benchmarks"][0]
            took = b["real_time"] * {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
        elif contender.startswith("answer-n:"):
            # Standard input is a terminal with "n" typed ahead, as a person
            # would answer: the program asks, reads it and ends. The terminal
            # is made before the clock starts, so only the program is timed.
            controller, terminal = os.openpty()
            os.write(controller, b"n\n")
            start = time.perf_counter()
            subprocess.run(contender[9:], shell=True, stdin=terminal,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            took = time.perf_counter() - start
            os.close(terminal)
            os.close(controller)
        else:
            start = time.perf_counter()
            subprocess.run(contender, shell=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            took = time.perf_counter() - start
        best[i] = took if best[i] is None else min(best[i], took)
print(" ".join(f"{t:.6f}" for t in best))
PY
}
ratio() { python3 -c "print(f'{$1 / $2:.2f}')"; }
ms() { python3 -c "print(f'{$1 * 1000:.1f} ms')"; }
missed=()

# The program's commands on the simulated printer, with the data folder in
# the work folder.
updater() {
    echo "TESSIVON_COMMON_APPDATA='$work/appdata' '$1' update --printer 'Card Printer 1'" \
        "--firmware '$2' --offer E2.10 --simulate='$work/sim.json'"
}
# The question is asked only on a terminal (otherwise `update` refuses before
# the sum): "n" is typed into a pseudo-terminal.
answered_n() {
    echo "echo n | script -qec \"$(updater "$1" "$2") ${3:-}\" /dev/null"
}
# Checks that the commands do what they are timed for: declined after the
# sum, not refused before it. A declined update exits 1, which pipefail
# would take for the check's failure: the document tells.
{ eval "$(answered_n "$program" "$work/f256.bin" --json)" 2>/dev/null || true; } |
    grep -q '"reason_code": "declined"' ||
    { echo "update answered \"n\" did not end as declined" >&2; exit 1; }
eval "$(updater "$program" "$work/f256.bin") --yes" >/dev/null ||
    { echo "the simulated update failed" >&2; exit 1; }

echo "== 1. byte sum of 256 MiB (load $(load))"
read -r t_cat t_sum t_bench < <(TESSIVON_BENCH_SUM_FILE="$work/f256.bin" race \
    "cat '$work/f256.bin'" "answer-n:$(updater "$program" "$work/f256.bin")" 'bench:BM_SumFile$')
r1=$(ratio "$t_sum" "$t_cat")
echo "cat f: $(ms "$t_cat"), the program's byte sum (update answered \"n\"): $(ms "$t_sum")," \
    "one pass of BM_SumFile in a process: $(ms "$t_bench")"
echo "the program's byte sum takes ${r1} times as long as cat f (goal <= 1.1)"
python3 -c "import sys; sys.exit(0 if $r1 <= 1.1 else 1)" || missed+=("byte sum")

echo "== 2. whole simulated update of 256 MiB (load $(load))"
read -r t_catcat t_update < <(race "cat '$work/f256.bin' '$work/f256.bin'" \
    "$(updater "$program" "$work/f256.bin") --yes")
r2=$(ratio "$t_update" "$t_catcat")
echo "cat f f: $(ms "$t_catcat"), the program's whole simulated update (update --yes): $(ms "$t_update")"
echo "the update takes ${r2} times as long as cat f f (goal <= 1.3)"
python3 -c "import sys; sys.exit(0 if $r2 <= 1.3 else 1)" || missed+=("simulated update")

echo "== 3. peak resident memory of a console run of the dialog's update (load $(load))"
peak() {
    local firmware=$1 program=$2 dir="$work/run-$(basename "$1" .bin)-$(basename "$(dirname "$2")")"
    mkdir -p "$dir/appdata/Tessivon Updater" "$dir/work"
    printf '*Card Printer 1\r\nEnglish\r\n' >"$dir/appdata/Tessivon Updater/printer.txt"
    printf 'E2.10\r\nfw.bin\r\n' >"$dir/work/Updatefile.txt"
    ln -sf "$firmware" "$dir/work/fw.bin"
    (cd "$dir/work" && echo u | TESSIVON_COMMON_APPDATA="$dir/appdata" \
        /usr/bin/time -v "$program" --console --simulate="$work/sim.json" \
        >"$dir/out.txt" 2>"$dir/time.txt")
    local result
    result=$(cat "$dir/appdata/Tessivon Updater/FWoutput.txt" 2>/dev/null || echo "no result file")
    [ "$result" = "Card Printer 1~updated" ] || { echo "update of $(basename "$firmware") failed: $result" >&2; exit 1; }
    grep -oE 'Maximum resident set size \(kbytes\): [0-9]+' "$dir/time.txt" | grep -oE '[0-9]+$'
}
start_kb() {
    /usr/bin/time -v "$1" --help 2>&1 >/dev/null |
        grep -oE 'Maximum resident set size \(kbytes\): [0-9]+' | grep -oE '[0-9]+$'
}
# The default build opens its Qt module only to show the dialog, so a console
# run should cost what it costs without Qt, whether the module is there or not.
mkdir -p "$work/without-module"
cp "$program" "$work/without-module/tessivon-updater"
memory_goals=ok
for contender in "default build, Qt module beside it:$program" \
    "the same program without its module:$work/without-module/tessivon-updater" \
    "the build without Qt:$root/$console_build/tessivon-updater"; do
    label=${contender%%:*} binary=${contender#*:}
    kb0=$(start_kb "$binary")
    kb1=$(peak "$work/f1.bin" "$binary")
    kb256=$(peak "$work/f256.bin" "$binary")
    echo "  $label 1 MiB: ${kb1} KiB, 256 MiB: ${kb256} KiB, start alone: ${kb0} KiB"
    [ $((kb256 - kb1)) -le 1024 ] && [ $((kb256 - kb1)) -ge -1024 ] && [ "$kb256" -lt 12288 ] &&
        [ "$kb1" -lt 12288 ] || memory_goals=missed
done
echo "goal: the same within 1024 KiB for 1 and 256 MiB, under 12288 KiB"
[ "$memory_goals" = ok ] || missed+=("peak memory")

echo "== 4. Google Benchmark, 256 MiB, repeated in one process (load $(load))"
TESSIVON_BENCH_SUM_FILE="$work/f256.bin" TESSIVON_BENCH_UPDATE_FILE="$work/f256.bin" \
    "$build/tessivon_bench" --benchmark_filter='BM_SumFile$|BM_SimulatedUpdate$|BM_AddBytes' \
    2>/dev/null | grep -E '^BM_'

echo "== 5. three printers at once against one printer, 16 MiB each (load $(load), $(nproc) cores)"
# One catalog entry newer than the printers' E1.05; the simulated printers
# keep their version after "UPG", so every round updates them again.
mkdir -p "$work/catalog"
head -c $((16 << 20)) "$work/f256.bin" >"$work/catalog/E2.10.bin"
printf '{"format": 1, "firmware": [{"family": "E", "version": "E2.10", "file": "E2.10.bin", "size": %s, "sha256": "%s"}]}' \
    $((16 << 20)) "$(sha256sum "$work/catalog/E2.10.bin" | cut -d' ' -f1)" >"$work/catalog/catalog.json"
fleet() {  # time scale, printers: the simulation file of that many printers
    local file="$work/fleet-$2-$1.json" k devices=
    for ((k = 1; k <= $2; k++)); do
        devices+="${devices:+, }{\"serial\": \"SIM000$k\", \"queue\": \"Card Printer $k\", \"version\": \"E1.05\"}"
    done
    printf '{"time_scale": %s, "devices": [%s]}' "$1" "$devices" >"$file"
    echo "$file"
}
update_all() {  # simulation file
    echo "TESSIVON_COMMON_APPDATA='$work/appdata' '$program' update --all --catalog '$work/catalog'" \
        "--yes --simulate='$1'"
}
# Checks that every printer is updated in both runs, not refused.
fleet_updated() {  # simulation file, printers
    eval "$(update_all "$1") --json" 2>/dev/null | python3 -c '
import json, sys
document = json.load(sys.stdin)
outcomes = [p["outcome"] for p in document["printers"]]
sys.exit(0 if outcomes == ["updated"] * int(sys.argv[1]) else 1)' "$2"
}
wait_divisor=${BENCH_WAIT_DIVISOR:-20}
for scale in 0 "$(python3 -c "print(1 / $wait_divisor)")"; do
    one=$(fleet "$scale" 1) three=$(fleet "$scale" 3)
    fleet_updated "$one" 1 && fleet_updated "$three" 3 ||
        { echo "update --all did not update every simulated printer" >&2; exit 1; }
    read -r t_one t_three < <(race "$(update_all "$one")" "$(update_all "$three")")
    r5=$(ratio "$t_three" "$t_one")
    if [ "$scale" = 0 ]; then
        label="waits taking no time" what="three printers (work alone)"
    else
        label="waits at 1/$wait_divisor of real time" what="three printers (with waits)"
    fi
    echo "$label: one printer: $(ms "$t_one"), three printers at once: $(ms "$t_three")"
    if [ "$scale" = 0 ]; then
        # Without waits the three updates are nothing but the program's own
        # work, which can overlap only as far as there are cores: on N cores
        # three printers' work takes at least 3 / min(N, 3) times one's. The
        # goal of 1.3 is for printers that wait (the rows below and the real
        # kernel's); here the figure is set against that floor.
        floor=$(python3 -c "print(f'{3 / min($(nproc), 3):.2f}')")
        echo "three printers take ${r5} times as long as one; the floor on $(nproc) cores is" \
            "${floor} (no goal: the goal of 1.3 is for printers that wait)"
    else
        echo "three printers take ${r5} times as long as one (goal <= 1.3)"
        python3 -c "import sys; sys.exit(0 if $r5 <= 1.3 else 1)" || missed+=("$what")
    fi
done

echo "== 6. updates of ten printers, three of them silent (load $(load))"
# The printers are asked side by side and a silent one is given up after the
# commands' bound (10 s, here at 1/$wait_divisor of real time): the whole
# run should take about one bound, not one per silent printer.
silent_scale=$(python3 -c "print(1 / $wait_divisor)")
devices=
for ((k = 1; k <= 10; k++)); do
    fault=
    [ "$k" -le 3 ] && fault=', "fault": "silent"'
    devices+="${devices:+, }{\"serial\": \"SIM00$k\", \"queue\": \"Card Printer $k\", \"version\": \"E1.05\"$fault}"
done
printf '{"time_scale": %s, "devices": [%s]}' "$silent_scale" "$devices" >"$work/silent.json"
updates_silent="TESSIVON_COMMON_APPDATA='$work/appdata' '$program' updates --catalog '$work/catalog' --simulate='$work/silent.json'"
# Printers behind the catalog make `updates` exit 100, as dnf check-update
# does: that is the run's success, which pipefail would take for the check's
# failure, so the exit code is checked on its own.
silent_code=0
silent_document=$(eval "$updates_silent --json" 2>/dev/null) || silent_code=$?
[ "$silent_code" = 100 ] && python3 -c '
import json, sys
actions = [p["action"] for p in json.loads(sys.argv[1])["printers"]]
sys.exit(0 if actions == ["unknown-version"] * 3 + ["update"] * 7 else 1)' "$silent_document" ||
    { echo "updates did not report three silent printers and seven behind (exit $silent_code)" >&2; exit 1; }
read -r t_silent < <(race "$updates_silent")
bound=$(python3 -c "print(10 * $silent_scale)")
r6=$(ratio "$t_silent" "$bound")
echo "updates of ten printers, three silent: $(ms "$t_silent"), the bound: $(ms "$bound");" \
    "${r6} times the bound (goal <= 1.3)"
python3 -c "import sys; sys.exit(0 if $r6 <= 1.3 else 1)" || missed+=("silent printers")

# The transfer on a real kernel's USB stack, where QEMU can run a guest.
if command -v qemu-system-x86_64 >/dev/null 2>&1; then
    echo "== the firmware transfer on a real kernel (QEMU guest, usb-redir printer)"
    if kernel_out=$(bash "$root/bench/kernel-bench.sh" 2>&1); then
        grep -E "^(raw|updater|update --all|three printers)" <<<"$kernel_out"
        ratio=$(grep -oE "updater / 16 in flight: [0-9.]+" <<<"$kernel_out" | grep -oE "[0-9.]+$")
        python3 -c "import sys; sys.exit(0 if float('$ratio') <= 1.25 else 1)" ||
            missed+=("transfer on a real kernel")
        ratio=$(grep -oE "three printers / one printer: [0-9.]+" <<<"$kernel_out" | grep -oE "[0-9.]+$")
        python3 -c "import sys; sys.exit(0 if float('$ratio') <= 1.3 else 1)" ||
            missed+=("three printers on a real kernel")
    else
        echo "$kernel_out" | tail -20
        missed+=("transfer on a real kernel (no figures)")
    fi
fi

echo "load at the end: $(load)"
if [ ${#missed[@]} -eq 0 ]; then
    echo "all goals met"
else
    echo "goals missed: ${missed[*]}"
fi
