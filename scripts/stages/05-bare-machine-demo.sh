#!/usr/bin/env bash
# The README's main job as a newcomer meets it: on a Debian root that has
# nothing but apt (no compiler, no CMake, no pkg-config), with the committed
# tree (from git, so that nothing uncommitted or ignored can help), the
# README's own command, run as written, must end with the demo's result and
# leave a program that runs. Bounded in time; the log's tail on failure.
set -euo pipefail
cd "$(dirname "$0")/../.."
. tests/support/debian-root.sh
trap debian_root_unmount_all EXIT
work=$PWD/build-root/bare-demo
root=$work/root
limit=${BARE_DEMO_SECONDS:-900}

# The first command of the README's set-up section is the main job.
command=$(awk '/^## Set-up on a fresh Debian machine/ { inside = 1; next }
               /^## / { inside = 0 }
               inside && /^    [^ ]/ { sub(/^    /, ""); print; exit }' README.md)
if [ -z "$command" ]; then
    echo "README.md names no command in its set-up section" >&2
    exit 1
fi
echo "README's main job: $command"

debian_root_make "$root"
for tool in cc c++ cmake pkg-config; do
    if debian_root_run "$root" sh -c "command -v $tool" >/dev/null; then
        echo "the bare root already has $tool" >&2
        exit 1
    fi
done
mkdir -p "$root/root/tessivon"
git archive --format=tar HEAD | tar -C "$root/root/tessivon" -xf -
debian_root_mount "$root"

log=$work/main-job.log
start=$(date +%s)
status=0
timeout "$limit" chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
    LANG=C.UTF-8 bash -c "cd /root/tessivon && $command" >"$log" 2>&1 || status=$?
echo "main job ended with exit code $status in $(($(date +%s) - start)) s"

. tests/support/checks.sh
last_line=$(grep -v '^[[:space:]]*$' "$log" | tail -1)
check "the main job ends with exit code 0" test "$status" -eq 0
check "its output ends with the demo's result (last line: $last_line)" \
    bash -c '[[ "$1" == *"~updated" ]]' _ "$last_line"
program=$(cd "$root" && find root/tessivon -maxdepth 2 -type f -name tessivon-updater -perm -u+x | head -1)
check "the built program is there ($program)" test -n "$program"
help_runs() { debian_root_run "$root" "/$program" --help >/dev/null; }
check "tessivon-updater --help runs in the bare root" help_runs
if [ "$failed" -ne 0 ]; then
    echo "--- the main job's log, last 40 lines"
    tail -40 "$log"
fi
checks_end
