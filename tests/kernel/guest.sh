# The real-kernel guest, shared by the test stage and the benchmark: builds
# what the guest runs, unpacks Debian's kernel, makes the initramfs, and
# defines run_case, which boots one guest for one case of guest-case.sh.
# Sourced with the project's root as the current directory.
# The physical path: the guest sees the host's root, where a symbolic link
# on the way to the checkout may point outside what it mounts.
root=$(pwd -P)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j2 --target tessivon-updater tessivon_usbredir_printer tessivon_raw_bulk_send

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
for tool in sh mount mkdir insmod cat cut chroot poweroff sync; do ln -s busybox "$initrd/bin/$tool"; done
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

# A case's firmware size, whether the printers' bytes are kept, how many
# printers share the guest's bus and how many seconds the guest may run can
# be set before run_case (a benchmark sends megabytes that nobody compares).
firmware_size=70000
capture=yes
printers=1
guest_limit=300
# QEMU's own capture of the usb-redir device (usbmon's records), when set.
redir_pcap=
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

# The files of printer K of a case: printer.json, wire.bin and emulator.log
# when the case has one printer, printer-K.json, wire-K.bin and
# emulator-K.log when it has several.
printer_file() {  # case folder, base name, extension, K
    if [ "$printers" -eq 1 ]; then echo "$1/$2.$3"; else echo "$1/$2-$4.$3"; fi
}

# run_case NAME FAULT [emulator options...]: boots a guest for one case.
# Printer K (from 1) has the serial TS00000K and a usb-redir device of its
# own, each served by an emulator of its own; the fault and the options
# apply to every printer.
run_case() {
    local name=$1 fault=$2; shift 2
    local work=$kernel_dir/cases/$name
    rm -rf "$work"
    mkdir -p "$work/appdata/Tessivon Updater"
    printf '*CardPrinter\r\nEnglish\r\n%s' "$work" > "$work/appdata/Tessivon Updater/printer.txt"
    printf 'E2.10\r\nfw.bin\r\n' > "$work/Updatefile.txt"
    head -c "$firmware_size" /dev/urandom > "$work/fw.bin"
    printf 'UPDATER=%q\nRAW_SEND=%q\nCASE=%q\nFIRMWARE_SIZE=%q\nPRINTERS=%q\n' "$updater" \
        "$root/build/tessivon_raw_bulk_send" "$name" "$firmware_size" "$printers" > "$work/case.env"
    local emulator_pids=() devices=() k
    for ((k = 1; k <= printers; k++)); do
        local capture_field= config socket=$sockets/$name-$k.sock
        config=$(printer_file "$work" printer json "$k")
        [ "$capture" = yes ] && capture_field="\"capture\": \"$(printer_file "$work" wire bin "$k")\", "
        printf '{"time_scale": 0, "devices": [{"vendor": "5e2a", "product": "0031", "serial": "TS%06d", "version": "E1.05", %s"fault": "%s"}]}' \
            "$k" "$capture_field" "$fault" > "$config"
        "$emulator" --socket "$socket" --simulation "$config" \
            --log "$(printer_file "$work" emulator log "$k")" "$@" &
        emulator_pids+=($!)
        devices+=(-chardev "socket,id=printer$k,path=$socket,server=on,wait=off"
            -device "usb-redir,chardev=printer$k,bus=xhci.0${redir_pcap:+,pcap=$redir_pcap}")
    done
    local status=0
    timeout -s KILL "$guest_limit" qemu-system-x86_64 -machine q35 -m 768 -smp 1 -nographic -no-reboot \
        -net none -kernel "$vmlinuz" -initrd "$kernel_dir/initrd.gz" \
        -append "console=ttyS0 quiet panic=-1 tessivon.script=$root/tests/kernel/guest-case.sh tessivon.work=$work tessivon.project=$root" \
        -fsdev local,id=hostroot,path=/,security_model=none,readonly=on,multidevs=remap \
        -device virtio-9p-pci,fsdev=hostroot,mount_tag=hostroot \
        -fsdev local,id=work,path="$work",security_model=none \
        -device virtio-9p-pci,fsdev=work,mount_tag=work \
        -device qemu-xhci,id=xhci \
        "${devices[@]}" > "$work/console.log" 2>&1 || status=$?
    local pid
    for pid in "${emulator_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    [ "$status" -eq 0 ] || echo "$name: the guest did not end by itself (status $status)"
}
