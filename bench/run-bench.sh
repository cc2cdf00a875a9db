#!/usr/bin/env bash
# Prints, from one run on this machine, the program's speed and memory
# against plain tools on the same files:
#   1. the byte sum of a 256 MiB firmware against `sum -s` (the same 32-bit
#      byte sum; goal: at least 1.5 times faster);
#   2. a whole simulated update of a 64 MiB firmware against reading the file
#      twice with `cat f f` (goal: within 1.5 times);
#   3. the peak resident memory of a simulated update (console front end,
#      printer without capture) of a 1 MiB and of a 256 MiB firmware (goal:
#      the same within 1 MiB, under 16 MiB); and, for a 256 MiB firmware, the
#      default build's console run with its Qt module beside it and without
#      it against the build without Qt (goal: under 12 MiB with the module).
# Times are the best of several rounds (the page cache is warmed first).
# Benchmarks are measured, not asserted: the script always exits 0 once it
# has measured, and says which goals were missed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${BUILD_DIR:-build}
runs=${BENCH_RUNS:-9}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target tessivon_bench tessivon-updater >/dev/null
# The console front end as a program of its own: the same build without Qt,
# whose libraries a console run would otherwise load for nothing.
console_build=${CONSOLE_BUILD_DIR:-build-console}
cmake -S . -B "$console_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON -DTESSIVON_BUILD_TESTS=OFF >/dev/null
cmake --build "$console_build" -j2 --target tessivon-updater >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c $((256 << 20)) /dev/urandom >"$work/f256.bin"
head -c $((64 << 20)) "$work/f256.bin" >"$work/f64.bin"
head -c $((1 << 20)) "$work/f256.bin" >"$work/f1.bin"
cat "$work"/*.bin >/dev/null

# Best wall times in seconds over $runs rounds. Each round runs every
# contender once, one after the other, so that other work on the machine
# weighs on all of them alike. A contender is a shell command, or
# "bench:FILTER" for one iteration of one of the updater's benchmarks.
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
        else:
            start = time.perf_counter()
            subprocess.run(contender, shell=True, stdout=subprocess.DEVNULL, check=True)
            took = time.perf_counter() - start
        best[i] = took if best[i] is None else min(best[i], took)
print(" ".join(f"{t:.6f}" for t in best))
PY
}
ratio() { python3 -c "print(f'{$1 / $2:.2f}')"; }
ms() { python3 -c "print(f'{$1 * 1000:.1f} ms')"; }
missed=()

echo "== 1. byte sum of 256 MiB"
read -r t_sum t_cat t_ours < <(TESSIVON_BENCH_SUM_FILE="$work/f256.bin" race \
    "sum -s '$work/f256.bin'" "cat '$work/f256.bin'" 'bench:BM_SumFile$')
r1=$(ratio "$t_sum" "$t_ours")
echo "sum -s: $(ms "$t_sum"), cat: $(ms "$t_cat"), updater's byte sum: $(ms "$t_ours")"
echo "updater is ${r1} times as fast as sum -s (goal >= 1.5)"
python3 -c "import sys; sys.exit(0 if $r1 >= 1.5 else 1)" || missed+=("byte sum")

echo "== 2. simulated update of 64 MiB"
read -r t_catcat t_update < <(TESSIVON_BENCH_UPDATE_FILE="$work/f64.bin" race \
    "cat '$work/f64.bin' '$work/f64.bin'" 'bench:BM_SimulatedUpdate$')
r2=$(ratio "$t_update" "$t_catcat")
echo "cat f f: $(ms "$t_catcat"), updater's whole simulated update: $(ms "$t_update")"
echo "update takes ${r2} times as long as reading the file twice (goal <= 1.5)"
python3 -c "import sys; sys.exit(0 if $r2 <= 1.5 else 1)" || missed+=("simulated update")

echo "== 3. peak resident memory of a simulated update (console build, no capture)"
peak() {
    local firmware=$1 program=$2 dir="$work/run-$(basename "$1" .bin)-$(basename "$(dirname "$2")")"
    mkdir -p "$dir/appdata/Tessivon Updater" "$dir/work"
    printf '*Card Printer 1\r\nEnglish\r\n' >"$dir/appdata/Tessivon Updater/printer.txt"
    printf 'E2.10\r\nfw.bin\r\n' >"$dir/work/Updatefile.txt"
    ln -s "$firmware" "$dir/work/fw.bin"
    printf '{"time_scale": 0, "devices": [{"serial": "SIM0001", "queue": "Card Printer 1", "version": "E1.05"}]}' \
        >"$dir/sim.json"
    (cd "$dir/work" && echo u | TESSIVON_COMMON_APPDATA="$dir/appdata" \
        /usr/bin/time -v "$program" --console --simulate="$dir/sim.json" \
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
console_program="$root/$console_build/tessivon-updater"
kb0=$(start_kb "$console_program")
kb1=$(peak "$work/f1.bin" "$console_program")
kb256=$(peak "$work/f256.bin" "$console_program")
echo "1 MiB firmware: ${kb1} KiB, 256 MiB firmware: ${kb256} KiB, difference $((kb256 - kb1)) KiB (goal <= 1024, both < 16384)"
echo "the program's start alone (--help, its libraries loaded): ${kb0} KiB; the update adds $((kb256 - kb0)) KiB"
[ $((kb256 - kb1)) -le 1024 ] && [ $((kb256 - kb1)) -ge -1024 ] && [ "$kb256" -lt 16384 ] && [ "$kb1" -lt 16384 ] ||
    missed+=("peak memory")
# The default build opens its Qt module only to show the dialog, so a console
# run should cost what it costs without Qt, whether the module is there or not.
default_program="$root/$build/tessivon-updater"
mkdir -p "$work/without-module"
cp "$default_program" "$work/without-module/tessivon-updater"
kba0=$(start_kb "$default_program")
kba256=$(peak "$work/f256.bin" "$default_program")
kbb0=$(start_kb "$work/without-module/tessivon-updater")
kbb256=$(peak "$work/f256.bin" "$work/without-module/tessivon-updater")
echo "console run of a 256 MiB firmware update, peak (program start alone):"
echo "  (a) default build, Qt module beside it: ${kba256} KiB (${kba0} KiB) (goal < 12288)"
echo "  (b) the same program without its module: ${kbb256} KiB (${kbb0} KiB)"
echo "  (c) the build without Qt: ${kb256} KiB (${kb0} KiB)"
[ "$kba256" -lt 12288 ] || missed+=("console run of the default build")

# The transfer on a real kernel's USB stack, where QEMU can run a guest.
if command -v qemu-system-x86_64 >/dev/null 2>&1; then
    echo "== the firmware transfer on a real kernel (QEMU guest, usb-redir printer)"
    if kernel_out=$(bash "$root/bench/kernel-bench.sh" 2>&1); then
        grep -E "^(raw|updater)" <<<"$kernel_out"
        ratio=$(grep -oE "updater / 16 in flight: [0-9.]+" <<<"$kernel_out" | grep -oE "[0-9.]+$")
        python3 -c "import sys; sys.exit(0 if float('$ratio') <= 1.25 else 1)" ||
            missed+=("transfer on a real kernel")
    else
        echo "$kernel_out" | tail -20
        missed+=("transfer on a real kernel (no figures)")
    fi
fi

if [ ${#missed[@]} -eq 0 ]; then
    echo "all goals met"
else
    echo "goals missed: ${missed[*]}"
fi
