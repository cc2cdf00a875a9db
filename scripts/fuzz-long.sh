#!/usr/bin/env bash
# A long fuzzing run, not part of CI: every fuzz target (or the ones named)
# for the given time each, starting from its committed seeds, going on past
# a crash, a time-out or running out of memory so that one fault does not
# hide the next. Prints per target the executions, the coverage (edges and
# features), the corpus size and the crashes, time-outs and OOMs found.
#
#   bash scripts/fuzz-long.sh [SECONDS_PER_TARGET] [TARGET...]
#
# Default 1800 s per target. What each run found stays in
# build-fuzz/long/<target>/ (corpus, crash inputs, log); the committed seeds
# in fuzz/corpus/ are not changed. Exit code 1 when any target found a
# crash, a time-out, an OOM or a broken promise.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-1800}
shift || true
case $seconds in '' | *[!0-9]*) echo "usage: $0 [SECONDS_PER_TARGET] [TARGET...]" >&2; exit 2 ;; esac

CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTESSIVON_FUZZ=ON -DTESSIVON_BUILD_TESTS=OFF >/dev/null
cmake --build build-fuzz --target tessivon_fuzzers -j2 >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for seeds in fuzz/corpus/*/; do targets+=("$(basename "$seeds")"); done
fi

printf '%-16s %12s %8s %8s %7s %7s %8s %5s\n' TARGET EXECUTIONS EXEC/S EDGES FEATURES CORPUS CRASHES OOM/TIMEOUT
bad=0
for target in "${targets[@]}"; do
    binary=build-fuzz/fuzz_$target
    if [ ! -x "$binary" ] || [ ! -d "fuzz/corpus/$target" ]; then
        echo "$target: no such fuzz target" >&2
        bad=1
        continue
    fi
    out=build-fuzz/long/$target
    mkdir -p "$out/corpus" "$out/artifacts"
    log=$out/fuzz.log
    # One worker in fork mode: the run goes on after a fault, and its
    # status lines count the faults.
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        "$binary" -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$out/artifacts/" "$out/corpus" "fuzz/corpus/$target" >"$log" 2>&1 || true
    # The last status line: "#RUNS: cov: E ft: F corp: C exec/s S oom/timeout/crash: O/T/X ..."
    status=$(grep -E '^#[0-9]+: cov:' "$log" | tail -1 || true)
    runs=$(sed -nE 's/^#([0-9]+):.*/\1/p' <<<"$status")
    edges=$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<<"$status")
    features=$(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<<"$status")
    corpus=$(sed -nE 's/.* corp: ([0-9]+).*/\1/p' <<<"$status")
    rate=$(sed -nE 's/.* exec\/s:? ([0-9]+).*/\1/p' <<<"$status")
    faults=$(sed -nE 's/.* oom\/timeout\/crash: ([0-9]+)\/([0-9]+)\/([0-9]+).*/\1 \2 \3/p' <<<"$status")
    read -r ooms timeouts crashes <<<"${faults:-0 0 0}"
    promises=$(grep -c "promise broken" "$log" || true)
    crashes=$((crashes + 0))
    printf '%-16s %12s %8s %8s %7s %7s %8s %5s\n' "$target" "${runs:-?}" "${rate:-?}" \
        "${edges:-?}" "${features:-?}" "${corpus:-?}" "$crashes" "$ooms/$timeouts"
    if [ -z "$status" ] || [ "$crashes" -gt 0 ] || [ "$ooms" -gt 0 ] || [ "$timeouts" -gt 0 ] ||
        [ "$promises" -gt 0 ]; then
        bad=1
        echo "  $target: see $log and $out/artifacts/" >&2
        grep -ohE "promise broken.*|ERROR: [A-Za-z]+Sanitizer.*|runtime error: .*" "$log" |
            cut -c1-160 | sort | uniq -c | head -5 >&2 || true
    fi
done
exit "$bad"
