#!/usr/bin/env bash
# Runs every test of the project: installs what is missing, then each stage
# in scripts/stages/ in order. Stops at the first stage that fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
failed=0
passed=0
for stage in scripts/stages/*.sh; do
    echo "=== stage $(basename "$stage" .sh)"
    start=$(date +%s)
    if bash "$stage"; then
        passed=$((passed + 1))
        echo "=== stage $(basename "$stage" .sh) passed in $(( $(date +%s) - start )) s"
    else
        failed=$((failed + 1))
        echo "=== stage $(basename "$stage" .sh) FAILED"
        break
    fi
done
echo "stages: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
