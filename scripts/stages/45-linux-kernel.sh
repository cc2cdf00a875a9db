#!/usr/bin/env bash
# The Linux build against a real kernel's USB stack: a Debian kernel boots
# in QEMU (software emulation) with an xHCI controller, and the printer is a
# usb-redir device whose other end is our printer emulator on the host. The
# real program runs inside the guest (the host's root shared read-only over
# 9p) against the kernel's usbfs and usblp; each case boots its own guest
# and checks what the printer received, the result file and whether usblp
# has the printer again. Every run is bounded in time.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j2 --target tessivon-updater tessivon_usbredir_printer

kernel_dir=$root/build-kernel
mkdir -p "$kernel_dir"
# The kernel and the few modules the guest needs, from Debian's current
# kernel package, unpacked rather than installed (an install runs minutes
# of triggers for a kernel this machine never boots).
package=$(apt-cache depends linux-image-amd64 | awk '/Depends: linux-image-/ {print $2; exit}')
if [ ! -d "$kernel_dir/$package" ]; then
    rm -rf "$kernel_dir"/linux-image-*
    # A package list older than the archive names a kernel no longer there.
    (cd "$kernel_dir" && apt-get download "$package" >/dev/null 2>&1) || {
        apt-get update >/dev/null
        package=$(apt-cache depends linux-image-amd64 | awk '/Depends: linux-image-/ {print $2; exit}')
        (cd "$kernel_dir" && apt-get download "$package" >/dev/null)
    }
    dpkg-deb -x "$kernel_dir/$package"_*.deb "$kernel_dir/$package"
    rm -f "$kernel_dir/$package"_*.deb
fi
vmlinuz=$(ls "$kernel_dir/$package"/boot/vmlinuz-*)
modules=$(ls -d "$kernel_dir/$package"/lib/modules/*)

# The initramfs: busybox, the modules in dependency order, our init.
initrd=$kernel_dir/initrd
rm -rf "$initrd"
mkdir -p "$initrd"/bin "$initrd"/modules "$initrd"/proc "$initrd"/sys "$initrd"/dev "$initrd"/host
cp /bin/busybox "$initrd/bin/busybox"
for tool in sh mount insmod cat cut chroot poweroff sync; do ln -s busybox "$initrd/bin/$tool"; done
declare -A seen=()
ordered=()
add_module() {
    local name=${1//-/_} file dep
    [ -n "${seen[$name]:-}" ] && return
    seen[$name]=1
    file=$(find "$modules" -name "$name.ko" -o -name "${name//_/-}.ko" | head -1)
    [ -n "$file" ] || { echo "kernel module $name not found" >&2; exit 1; }
    for dep in $(modinfo -F depends "$file" | tr ',' ' '); do add_module "$dep"; done
    ordered+=("$file")
}
for module in xhci_pci usblp virtio_pci 9pnet_virtio 9p; do add_module "$module"; done
index=10
for file in "${ordered[@]}"; do
    cp "$file" "$initrd/modules/$index-$(basename "$file")"
    index=$((index + 1))
done
cp tests/kernel/guest-init.sh "$initrd/init"
chmod 755 "$initrd/init"
(cd "$initrd" && find . | busybox cpio -o -H newc 2>/dev/null | gzip -1 > "$kernel_dir/initrd.gz")

updater=$root/build/tessivon-updater
emulator=$root/build/tessivon_usbredir_printer
sockets=$(mktemp -d)
trap 'rm -rf "$sockets"' EXIT

firmware_size=70000
expected_wire() {  # the bytes of a confirmed update of fw.bin
    python3 - "$1" <<'PY'
import sys
start = b"\x05" * 9 + b"\x01"
firmware = open(sys.argv[1], "rb").read()
request = start + b"REQ,STA,VRS,\x1c\x03"
wire = request + request
wire += start + b"REQ,FRM" + str(len(firmware)).encode() + b",\x1c" + firmware + b"\x03"
wire += start + b"REQ,UPG,\x1c\x03"
sys.stdout.buffer.write(wire)
PY
}

# run_case NAME FAULT [emulator options...]: boots a guest for one case.
run_case() {
    local name=$1 fault=$2; shift 2
    local work=$kernel_dir/cases/$name
    rm -rf "$work"
    mkdir -p "$work/appdata/Tessivon Updater"
    printf '*CardPrinter\r\nEnglish\r\n%s' "$work" > "$work/appdata/Tessivon Updater/printer.txt"
    printf 'E2.10\r\nfw.bin\r\n' > "$work/Updatefile.txt"
    head -c "$firmware_size" /dev/urandom > "$work/fw.bin"
    printf 'UPDATER=%q\nCASE=%q\n' "$updater" "$name" > "$work/case.env"
    printf '{"time_scale": 0, "devices": [{"vendor": "5e2a", "product": "0031", "serial": "TS000001", "version": "E1.05", "capture": "%s", "fault": "%s"}]}' \
        "$work/wire.bin" "$fault" > "$work/printer.json"
    local socket=$sockets/$name.sock
    "$emulator" --socket "$socket" --simulation "$work/printer.json" --log "$work/emulator.log" "$@" &
    local emulator_pid=$!
    local status=0
    timeout -s KILL 300 qemu-system-x86_64 -machine q35 -m 768 -smp 1 -nographic -no-reboot \
        -net none -kernel "$vmlinuz" -initrd "$kernel_dir/initrd.gz" \
        -append "console=ttyS0 quiet panic=-1 tessivon.script=$root/tests/kernel/guest-case.sh tessivon.work=$work" \
        -fsdev local,id=hostroot,path=/,security_model=none,readonly=on,multidevs=remap \
        -device virtio-9p-pci,fsdev=hostroot,mount_tag=hostroot \
        -fsdev local,id=work,path="$work",security_model=none \
        -device virtio-9p-pci,fsdev=work,mount_tag=work \
        -device qemu-xhci,id=xhci \
        -chardev socket,id=printer,path="$socket",server=on,wait=off \
        -device usb-redir,chardev=printer,bus=xhci.0 > "$work/console.log" 2>&1 || status=$?
    kill "$emulator_pid" 2>/dev/null || true
    wait "$emulator_pid" 2>/dev/null || true
    [ "$status" -eq 0 ] || echo "$name: the guest did not end by itself (status $status)"
}

passed=0
failed=0
check() {  # case, description, command...
    local name=$1 what=$2; shift 2
    if "$@"; then
        passed=$((passed + 1))
        echo "ok: $name: $what"
    else
        failed=$((failed + 1))
        echo "FAILED: $name: $what"
        failed_cases+=("$name")
    fi
}
failed_cases=()
result_of() { cat "$kernel_dir/cases/$1/appdata/Tessivon Updater/FWoutput.txt" 2>/dev/null || echo none; }
exit_of() { cat "$kernel_dir/cases/$1/exit-code" 2>/dev/null || echo none; }
wire_has_upgrade() { grep -q "REQ,UPG" "$kernel_dir/cases/$1/wire.bin" 2>/dev/null; }
driver_back() { grep -q "1-1:1.0" "$kernel_dir/cases/$1/drivers-after.txt" 2>/dev/null; }
output_has() { grep -qF "$2" "$kernel_dir/cases/$1/output.txt" 2>/dev/null; }

# KERNEL_CASES="update hotplug" runs only those cases.
want() { [ -z "${KERNEL_CASES:-}" ] || [[ " $KERNEL_CASES " == *" $1 "* ]]; }

start=$(date +%s)
if want update; then
    run_case update none
    work=$kernel_dir/cases/update
    check update "exit code 0" test "$(exit_of update)" = 0
    check update "result ~updated" test "$(result_of update)" = "CardPrinter~updated"
    check update "the printer got exactly the update's bytes" cmp -s "$work/wire.bin" <(expected_wire "$work/fw.bin")
    check update "usblp has the printer again" driver_back update
fi
if want wrong-checksum; then
    run_case wrong-checksum wrong-checksum
    check wrong-checksum "result ~cancelled" test "$(result_of wrong-checksum)" = "CardPrinter~cancelled"
    check wrong-checksum "no UPG" bash -c "! grep -q REQ,UPG '$kernel_dir/cases/wrong-checksum/wire.bin'"
    check wrong-checksum "usblp has the printer again" driver_back wrong-checksum
fi
if want unplug; then
    run_case unplug disconnect
    check unplug "exit code 0" test "$(exit_of unplug)" = 0
    check unplug "result ~cancelled" test "$(result_of unplug)" = "CardPrinter~cancelled"
    check unplug "no UPG" bash -c "! grep -q REQ,UPG '$kernel_dir/cases/unplug/wire.bin'"
fi
if want sigterm; then
    run_case sigterm silent
    check sigterm "exit code 143" test "$(exit_of sigterm)" = 143
    check sigterm "no result" test "$(result_of sigterm)" = none
    check sigterm "no UPG" bash -c "! grep -q REQ,UPG '$kernel_dir/cases/sigterm/wire.bin'"
    check sigterm "usblp has the printer again" driver_back sigterm
fi
if want held; then
    run_case held none
    check held "exit code 0" test "$(exit_of held)" = 0
    check held "told there is no printer to take" output_has held "No card printer connected to USB"
    check held "nothing sent" test ! -s "$kernel_dir/cases/held/wire.bin"
    check held "no result" test "$(result_of held)" = none
    check held "usblp keeps the printer" driver_back held
fi
if want permission; then
    run_case permission none
    check permission "exit code 0" test "$(exit_of permission)" = 0
    check permission "the permission text" output_has permission "permission denied"
    check permission "nothing sent" test ! -s "$kernel_dir/cases/permission/wire.bin"
    check permission "usblp keeps the printer" driver_back permission
fi
if want hotplug; then
    run_case hotplug none --attach-when "$kernel_dir/cases/hotplug/attach"
    check hotplug "found by Retry and updated" test "$(result_of hotplug)" = "CardPrinter~updated"
    check hotplug "usblp has the printer again" driver_back hotplug
fi

echo "kernel cases took $(( $(date +%s) - start )) s"
for name in "${failed_cases[@]}"; do
    echo "--- $name: guest console"; tail -40 "$kernel_dir/cases/$name/console.log" || true
    echo "--- $name: program output"; cat "$kernel_dir/cases/$name/output.txt" 2>/dev/null || true
    echo "--- $name: emulator"; tail -20 "$kernel_dir/cases/$name/emulator.log" 2>/dev/null || true
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
