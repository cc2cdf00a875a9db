#!/usr/bin/env bash
# Fleets through Ansible: packaging/ansible's playbook and role, run by
# Debian's ansible-playbook against three stations that are fresh Debian
# roots reached through the chroot connection. Each station has its own
# simulated printers and catalog; the third station's catalog has a firmware
# file whose SHA-256 does not match, and must fail alone. A check run then
# shows the plan and sends nothing; a second run, with the printers running
# what the first gave them, must change nothing. Bounded in time; on
# failure, what each run said.
set -euo pipefail
cd "$(dirname "$0")/../.."
repo=$PWD
. tests/support/checks.sh
. tests/support/debian-root.sh
trap debian_root_unmount_all EXIT
work=$repo/build-root/ansible
limit=${ANSIBLE_STAGE_SECONDS:-900}
# station-3, whose catalog is corrupt, comes first in the inventory: a play
# that stopped at its failure would leave the other stations undone.
stations=(station-3 station-1 station-2)
stage_start=$(date +%s)

# --- The package: the package stage's, built the same way when missing -------
build="build-deb"
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_BUILD_TYPE=Release \
        -DTESSIVON_BUILD_TESTS=OFF -DTESSIVON_BUILD_BENCH=OFF \
        -DTESSIVON_UDEV_RULES_DIR=/usr/lib/udev/rules.d >/dev/null
fi
cmake --build "$build" -j2 >"$build/ansible-stage-build.log" 2>&1 ||
    { tail -40 "$build/ansible-stage-build.log"; exit 1; }
deb=$(ls "$build"/*.deb 2>/dev/null | head -1) || true
if [ -z "$deb" ] || [ "$build/tessivon-updater" -nt "$deb" ]; then
    rm -f "$build"/*.deb
    (cd "$build" && cpack -G DEB >/dev/null)
    deb=$(ls "$build"/*.deb)
fi
deb=$repo/$deb
echo "package: $deb"

# --- One prepared root for every station ----------------------------------------
# The chroot connection runs Ansible's modules with the root's own python3,
# and the apt module needs python3-apt. Both are installed once, and the
# package's dependencies downloaded once into apt's cache, in a root kept as
# a tarball in the build tree (named after what the package depends on);
# each station unpacks it anew, so the role's install still resolves and
# installs every dependency, from the cache instead of the mirror.
debian_root_make_prepared() {
    local tarball=$1 root=$work/prepare start
    start=$(date +%s)
    debian_root_make "$root"
    debian_root_mount "$root"
    cp "$deb" "$root/tmp/tessivon-updater.deb"
    debian_root_run "$root" timeout 600 apt-get -q -y -o Dpkg::Use-Pty=0 install --no-install-recommends \
        python3 python3-apt >"$work/prepare.log" 2>&1 || { tail -40 "$work/prepare.log"; exit 1; }
    echo "python3 and python3-apt installed in $(($(date +%s) - start)) s"
    debian_root_run "$root" timeout 600 apt-get -q -y -o Dpkg::Use-Pty=0 install --no-install-recommends \
        --download-only /tmp/tessivon-updater.deb >>"$work/prepare.log" 2>&1 ||
        { tail -40 "$work/prepare.log"; exit 1; }
    rm "$root/tmp/tessivon-updater.deb"
    debian_root_unmount_all
    tar -C "$root" --numeric-owner -cpf "$tarball.part" .
    mv "$tarball.part" "$tarball"
    debian_root_clear "$root"
    echo "prepared root made in $(($(date +%s) - start)) s ($(du -m "$tarball" | cut -f1) MiB)"
}

debian_root_clear "$work"
mkdir -p "$work"
depends_key=$(dpkg-deb --field "$deb" Depends | sha256sum | cut -c1-12)
prepared=$debian_root_cache/$debian_root_suite-ansible-$depends_key.tar
if [ ! -s "$prepared" ]; then
    debian_root_make_prepared "$prepared"
else
    echo "Unpacking the prepared root made earlier in this build tree"
fi

# --- The stations: roots, printers, catalogs ------------------------------------
# A machine description: one printer per argument, SERIAL:VERSION.
printers_file() {
    local first=1 printer serial version
    printf '{"time_scale": 0, "devices": ['
    for printer in "$@"; do
        serial=${printer%%:*}
        version=${printer#*:}
        [ "$first" -eq 1 ] || printf ', '
        first=0
        printf '{"vendor": "5e2a", "product": "0031", "serial": "%s", "queue": "Card Printer %s",' \
            "$serial" "$serial"
        printf ' "version": "%s", "upgrade_version": "E2.10", "capture": "/root/wire-%s.bin"}' \
            "$version" "$serial"
    done
    printf ']}\n'
}

# A catalog with E2.10 for family E; its size and SHA-256 are the file's.
make_catalog() {
    local folder=$1 sha
    mkdir -p "$folder"
    head -c 70000 /dev/urandom >"$folder/E2.10.bin"
    sha=$(sha256sum "$folder/E2.10.bin" | cut -d' ' -f1)
    printf '{"format": 1, "firmware": [{"family": "E", "version": "E2.10", "file": "E2.10.bin", "size": 70000, "sha256": "%s", "notes": "Faster card feed"}]}\n' \
        "$sha" >"$folder/catalog.json"
}

inventory=$work/inventory.yml
{
    echo "card_stations:"
    echo "  hosts:"
} >"$inventory"
for station in "${stations[@]}"; do
    root=$work/$station/root
    mkdir -p "$root"
    tar -C "$root" --numeric-owner -xpf "$prepared"
    debian_root_mount "$root"
    make_catalog "$work/$station/catalog"
    printf '    %s:\n      ansible_host: %s\n      tessivon_updater_catalog_source: %s\n' \
        "$station" "$root" "$work/$station/catalog" >>"$inventory"
done
# station-3's file is damaged on its way: same size, other bytes.
printf 'X' | dd of="$work/station-3/catalog/E2.10.bin" bs=1 seek=1000 conv=notrunc status=none
cat >>"$inventory" <<EOF
  vars:
    ansible_connection: community.general.chroot
    ansible_python_interpreter: /usr/bin/python3
    # Already root inside the chroot; the roots have no sudo.
    ansible_become: false
    tessivon_updater_deb_file: $deb
    tessivon_updater_simulate_file: /root/printers.json
EOF
# First run: station-1 has one printer behind, one up to date, one of
# another family; station-2 has two behind; station-3 one behind whose file
# is corrupt, and one up to date.
printers_file SIM0101:E1.05 SIM0102:E2.10 SIM0103:A1.00 >"$work/station-1/root/root/printers.json"
printers_file SIM0201:E2.9 SIM0202:E1.00 >"$work/station-2/root/root/printers.json"
printers_file SIM0301:E1.05 SIM0302:E2.10 >"$work/station-3/root/root/printers.json"

# --- Runs --------------------------------------------------------------------
export ANSIBLE_HOME=$work/ansible-home
export ANSIBLE_LOCAL_TEMP=$work/ansible-home/tmp
export ANSIBLE_STDOUT_CALLBACK=ansible.posix.json
export ANSIBLE_NOCOLOR=1
export ANSIBLE_RETRY_FILES_ENABLED=false
# Each module goes to the root through the connection's standard input
# instead of a file put there first.
export ANSIBLE_PIPELINING=true

# Runs the example playbook; its JSON report goes to run-N.json, and a
# summary of it (each station's figures and printers) to run-N.txt.
run_playbook() {
    local run=$1 start status=0
    shift
    start=$(date +%s)
    timeout "$limit" ansible-playbook -i "$inventory" "$@" packaging/ansible/site.yml \
        >"$work/run-$run.json" 2>"$work/run-$run.err" || status=$?
    echo "run $run: ansible-playbook ended with exit code $status in $(($(date +%s) - start)) s"
    echo "$status" >"$work/run-$run.status"
    python3 - "$work/run-$run.json" >"$work/run-$run.txt" 2>>"$work/run-$run.err" <<'EOF' || true
import json, sys
report = json.load(open(sys.argv[1]))
for host, stats in sorted(report["stats"].items()):
    print(f"stats {host} changed={stats['changed']} failures={stats['failures']}"
          f" unreachable={stats['unreachable']}")
printers = {}
for play in report["plays"]:
    for task in play["tasks"]:
        for host, result in task["hosts"].items():
            facts = result.get("ansible_facts", {})
            if "tessivon_updater_printers" in facts:
                printers[host] = facts["tessivon_updater_printers"]
            if task["task"]["name"].endswith("Update every printer that is behind the catalog"):
                state = "skipped" if result.get("skipped") else f"changed={result.get('changed')}"
                print(f"update {host} {state}")
            if result.get("failed"):
                said = (result.get("stderr") or "").strip().splitlines()
                print(f"failed {host} {task['task']['name']}: {result.get('msg', '')}"
                      + (f" ({said[-1]})" if said else ""))
for host, lines in sorted(printers.items()):
    for printer in lines:
        outcome = printer.get("outcome", printer["action"])
        print(f"printer {host} {printer['serial']} {outcome} {printer.get('reason_code') or '-'}")
EOF
    cat "$work/run-$run.txt"
}
# has RUN LINE...: each line is in that run's summary.
has() {
    local run=$1 line
    shift
    for line in "$@"; do grep -qxF "$line" "$work/run-$run.txt" || return 1; done
}
# A printer that was asked its version but sent no firmware's end ("UPG").
no_upgrade_sent() { test -s "$1" && ! grep -q "UPG" "$1"; }
status_of() { cat "$work/run-$1.status"; }

run_playbook 1
check "run 1: ansible-playbook reports a failed host (exit code 2)" test "$(status_of 1)" = 2
check "run 1: station-1 is not failed" grep -qE "^stats station-1 changed=[0-9]+ failures=0 unreachable=0$" "$work/run-1.txt"
check "run 1: station-1's update is a change" has 1 "update station-1 changed=True"
check "run 1: station-1's printer behind is updated" has 1 "printer station-1 SIM0101 updated updated"
check "run 1: station-1's printer up to date is left alone" has 1 "printer station-1 SIM0102 up-to-date -"
check "run 1: station-1's printer of another family has no firmware" has 1 "printer station-1 SIM0103 no-firmware -"
check "run 1: station-2 is not failed" grep -qE "^stats station-2 changed=[0-9]+ failures=0 unreachable=0$" "$work/run-1.txt"
check "run 1: station-2's update is a change" has 1 "update station-2 changed=True"
check "run 1: station-2's two printers are updated" \
    has 1 "printer station-2 SIM0201 updated updated" "printer station-2 SIM0202 updated updated"
check "run 1: station-3 fails" grep -qE '^stats station-3 changed=[0-9]+ failures=1 ' "$work/run-1.txt"
check "run 1: station-3's update is no change" has 1 "update station-3 changed=False"
check "run 1: station-3's printer is refused for the catalog mismatch" \
    has 1 "printer station-3 SIM0301 refused catalog-mismatch"
check "run 1: station-3's printer was asked its version and got no UPG" \
    no_upgrade_sent "$work/station-3/root/root/wire-SIM0301.bin"
check "run 1: station-1's updated printer got UPG" grep -q "UPG" "$work/station-1/root/root/wire-SIM0101.bin"

# The simulated printers keep no state between runs: they now report what
# the first run gave them.
printers_file SIM0101:E2.10 SIM0102:E2.10 SIM0103:A1.00 >"$work/station-1/root/root/printers.json"
printers_file SIM0201:E2.10 SIM0202:E2.10 >"$work/station-2/root/root/printers.json"
# A check run asks the printers and shows the plan: station-3's printer is
# still behind, yet nothing is sent to it and no station fails or changes.
run_playbook check --check
check "check run: ansible-playbook ends with exit code 0" test "$(status_of check)" = 0
for station in "${stations[@]}"; do
    check "check run: $station changed=0 and not failed" has check "stats $station changed=0 failures=0 unreachable=0"
done
check "check run: station-3's printer is shown behind" has check "printer station-3 SIM0301 update -"
check "check run: no update runs on station-3" has check "update station-3 skipped"

run_playbook 2
check "run 2: only station-3 fails again (exit code 2)" test "$(status_of 2)" = 2
for station in station-1 station-2; do
    check "run 2: $station changed=0 and not failed" has 2 "stats $station changed=0 failures=0 unreachable=0"
done
check "run 2: station-3 changed=0 and failed" has 2 "stats station-3 changed=0 failures=1 unreachable=0"
check "run 2: no station-1 or station-2 update runs" \
    has 2 "update station-1 skipped" "update station-2 skipped"
check "run 2: station-1's printers are up to date" \
    has 2 "printer station-1 SIM0101 up-to-date -" "printer station-1 SIM0102 up-to-date -"

if [ "$failed" -eq 0 ]; then
    # The roots take some 2 GiB; the runs' reports stay.
    debian_root_unmount_all
    for station in "${stations[@]}"; do debian_root_clear "$work/$station/root"; done
else
    for run in 1 check 2; do
        echo "--- run $run: ansible-playbook's own messages, last 40 lines (its report: $work/run-$run.json)"
        tail -40 "$work/run-$run.err"
    done
fi
echo "stage time: $(($(date +%s) - stage_start)) s"
checks_end
