#!/usr/bin/env bash
# The tests that run threads, built with ThreadSanitizer: update --all's
# workers and their pool, a stop from another thread, the history's appends
# from several, and the Linux back end under umockdev with two threads on one
# directory. Any data race or lock-order inversion fails the run. First a
# race made on purpose must be reported, so that a sanitizer that cannot
# start here fails the stage instead of passing it.
set -euo pipefail
cd "$(dirname "$0")/../.."
started=$(date +%s)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cat >"$scratch/race.cpp" <<'CPP'
#include <thread>
int shared = 0;
int main() {
    std::thread other([] { ++shared; });
    ++shared;
    other.join();
    return 0;
}
CPP
"${CXX:-c++}" -std=c++17 -g -O1 -fsanitize=thread "$scratch/race.cpp" -o "$scratch/race"
if "$scratch/race" >"$scratch/race.log" 2>&1 || ! grep -q "WARNING: ThreadSanitizer: data race" "$scratch/race.log"; then
    echo "ThreadSanitizer did not report a race made on purpose:"
    cat "$scratch/race.log"
    exit 1
fi
echo "ThreadSanitizer reports a race made on purpose"

cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
    -DTESSIVON_THREAD_SANITIZE=ON -DTESSIVON_LINUX_USB_TESTS=ON -DTESSIVON_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan -j2 --target tessivon_tests tessivon_linux_usb_tests
# Tests that fork (a child of another user) start no threads in the child.
export TSAN_OPTIONS="second_deadlock_stack=1 history_size=4 die_after_fork=0 suppressions=$(pwd)/platform/linux/tests/thread-sanitizer.supp"
failed=0
build-tsan/tessivon_tests --gtest_brief=1 || failed=1
# Left out: the stop across processes, whose forked child starts threads,
# which ThreadSanitizer cannot follow ("dup thread with used id").
(cd build-tsan/platform/linux/tests &&
    umockdev-wrapper ../../../tessivon_linux_usb_tests --gtest_brief=1 \
        --gtest_filter=-LinuxUsbPort.AStopCancelsTheTransfersOfEveryPort) || failed=1
echo "thread sanitizer stage: $(($(date +%s) - started)) s"
exit "$failed"
