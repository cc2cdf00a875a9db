#!/usr/bin/env bash
# Fuzzes every input the program takes from outside for a bounded time per
# target (FUZZ_SECONDS, default 20, so that the whole run stays within 45
# minutes). Fails on any crash, hang, leak, sanitizer report or broken
# promise. New inputs found go to build-fuzz/corpus/, the
# checked-in seeds in fuzz/corpus/ stay as they are.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${FUZZ_SECONDS:-20}
CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTESSIVON_FUZZ=ON -DTESSIVON_BUILD_TESTS=OFF >/dev/null
cmake --build build-fuzz --target tessivon_fuzzers -j2
passed=0
failed=0
for seeds in fuzz/corpus/*/; do
    target=$(basename "$seeds")
    mkdir -p "build-fuzz/corpus/$target" build-fuzz/logs
    log="build-fuzz/logs/$target.log"
    if ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        "build-fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="build-fuzz/logs/$target-" \
        "build-fuzz/corpus/$target" "$seeds" >"$log" 2>&1 &&
        ! grep -qE "ERROR: |runtime error:|promise broken" "$log"; then
        passed=$((passed + 1))
        echo "fuzz_$target: ok, $(grep -oE 'number_of_executed_units: [0-9]+' "$log" | grep -oE '[0-9]+') executions in ${seconds} s"
    else
        failed=$((failed + 1))
        echo "fuzz_$target: FAILED (log: $log)"
        grep -E "ERROR: |runtime error:|promise broken|SUMMARY|Test unit written" "$log" | head -20 || true
    fi
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
