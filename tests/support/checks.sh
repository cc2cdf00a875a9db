# The shell tests' checks, sourced by each: `check WHAT COMMAND...` runs the
# command and prints "ok: WHAT" or "FAILED: WHAT"; `checks_end` prints the
# counts and fails when any check failed.
passed=0
failed=0
check() {  # description, command...
    local what=$1
    shift
    if "$@"; then
        passed=$((passed + 1))
        echo "ok: $what"
    else
        failed=$((failed + 1))
        echo "FAILED: $what"
    fi
}
checks_end() {
    echo "$passed passed, $failed failed"
    [ "$failed" -eq 0 ]
}
