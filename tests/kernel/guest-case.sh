#!/bin/bash
# One case inside the guest, run by guest-init.sh in the host's root. The
# case folder ($1, shared with the host) holds case.env, written by the host:
#   UPDATER   the program to run
#   CASE      update | sigterm | held | permission | hotplug | unplug | bench
#             | fleet | bench-fleet-N | record (others run as update)
#   PRINTERS  how many printers are on the bus (serials TS000001, TS000002...)
#   RAW_SEND, FIRMWARE_SIZE  for the benchmark
# and the calling program's files (data folder, Updatefile.txt, firmware).
# Everything the host checks afterwards is left in the case folder:
#   exit-code, output.txt, drivers-after.txt, guest.log, and for fleet
#   result.json (the program's standard output) and took-ms, for record
#   record.pcap
set -u
work=$1
cd "$work" || exit 1
. ./case.env
log() { echo "guest-case: $*" | tee -a guest.log; }

uptime_s() { cut -d' ' -f1 /proc/uptime | cut -d. -f1; }
# Waits until a command succeeds, at most $1 seconds of the guest's uptime
# (a sleep loop would be slow to count under emulation).
wait_for() {
    local limit=$(( $(uptime_s) + $1 )); shift
    while ! "$@"; do
        [ "$(uptime_s)" -ge "$limit" ] && return 1
        sleep 0.1
    done
}

# A private CUPS scheduler gives the printer its queue, as on a desktop.
cups=/tmp/cups
mkdir -p $cups/etc $cups/state $cups/cache $cups/spool $cups/tmp $cups/log $cups/bin/backend
cat > $cups/etc/cupsd.conf <<CONF
Listen $cups/cups.sock
LogLevel warn
Browsing Off
WebInterface No
DefaultAuthType None
<Location />
  Order allow,deny
  Allow all
</Location>
<Location /admin>
  Order allow,deny
  Allow all
</Location>
CONF
cat > $cups/etc/cups-files.conf <<CONF
ServerRoot $cups/etc
ServerBin $cups/bin
StateDir $cups/state
CacheDir $cups/cache
RequestRoot $cups/spool
TempDir $cups/tmp
ErrorLog $cups/log/error_log
AccessLog $cups/log/access_log
PageLog $cups/log/page_log
Printcap $cups/printcap
CONF
printf '#!/bin/sh\n[ $# -eq 0 ] && exit 0\nexit 1\n' > $cups/bin/backend/usb
chmod 755 $cups/bin/backend/usb
cupsd -c $cups/etc/cupsd.conf -s $cups/etc/cups-files.conf
export CUPS_SERVER=$cups/cups.sock
wait_for 30 test -S $cups/cups.sock || log "cupsd did not start"
# Printer 1's queue is CardPrinter, the others' CardPrinter2, CardPrinter3...
for ((k = 1; k <= ${PRINTERS:-1}; k++)); do
    queue=CardPrinter
    [ "$k" -gt 1 ] && queue=CardPrinter$k
    lpadmin -p "$queue" -E -v "usb://Tessivon/Card%20Printer?serial=$(printf 'TS%06d' "$k")" ||
        log "lpadmin $queue failed"
done

# udev, as on every desktop: libusb learns of a device plugged in later only
# through its events.
/lib/systemd/systemd-udevd --daemon
udevadm trigger --action=add
udevadm settle --timeout=30 || log "udev did not settle"

printer_bound() { [ -e /sys/bus/usb/drivers/usblp/1-1:1.0 ]; }
all_bound() {
    [ "$(ls /sys/bus/usb/drivers/usblp 2>/dev/null | grep -c ':1\.0$')" -ge "${PRINTERS:-1}" ]
}
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
# A catalog in ./catalog whose one firmware, E2.10, is fw.bin: newer than
# the printers' E1.05.
make_catalog() {
    mkdir -p catalog
    cp fw.bin catalog/E2.10.bin
    printf '{"format": 1, "firmware": [{"family": "E", "version": "E2.10", "file": "E2.10.bin", "size": %s, "sha256": "%s"}]}\n' \
        "$(stat -c %s fw.bin)" "$(sha256sum fw.bin | cut -d' ' -f1)" > catalog/catalog.json
}
export TESSIVON_COMMON_APPDATA=$work/appdata

run_updater() {  # input file; runs the program with a bounded time
    local status=0
    timeout -s KILL 240 "$@" > output.txt 2>&1 || status=$?
    echo "$status" > exit-code
}

case "$CASE" in
hotplug)
    # The printer comes only after the first connection attempt failed; the
    # user then answers Retry.
    # (The shared folder cannot hold a FIFO.)
    answers=/tmp/answers
    mkfifo $answers
    timeout -s KILL 240 "$UPDATER" --console < $answers > output.txt 2>&1 &
    updater=$!
    exec 3> $answers
    wait_for 60 grep -q "Could not connect to card Printer." output.txt || log "no retry prompt"
    touch attach
    wait_for 60 printer_bound || log "the printer did not arrive"
    printf 'r\nu\n' >&3
    status=0
    wait "$updater" || status=$?
    exec 3>&-
    echo "$status" > exit-code
    ;;
bench)
    # The bus's own speed beside the updater's, on this one guest: plain
    # libusb one transfer at a time, then 16 in flight, then the updater
    # (timed from its first progress line to its last, which frame the
    # firmware's data).
    wait_for 60 printer_bound || log "the printer did not arrive"
    "$RAW_SEND" "$FIRMWARE_SIZE" 1 >> bench.txt
    "$RAW_SEND" "$FIRMWARE_SIZE" 16 >> bench.txt
    wait_for 30 printer_bound || log "usblp did not come back after the raw runs"
    echo u | timeout -s KILL 600 "$UPDATER" --console 2>&1 |
        while IFS= read -r line; do echo "$(date +%s%N) $line"; done > output.txt
    first=$(grep -m1 " Sending firmware: 0 %" output.txt | cut -d' ' -f1)
    last=$(grep -m1 " Sending firmware: 100 %" output.txt | cut -d' ' -f1)
    if [ -n "$first" ] && [ -n "$last" ]; then
        echo "updater: $FIRMWARE_SIZE bytes in $(( (last - first) / 1000000 )) ms" >> bench.txt
    fi
    echo 0 > exit-code
    ;;
bench-fleet-*)
    # The benchmark's update --all of every printer on the bus, timed whole.
    wait_for 60 all_bound || log "not every printer arrived"
    make_catalog
    started=$(now_ms)
    status=0
    timeout -s KILL 600 "$UPDATER" update --all --catalog "$work/catalog" --yes \
        < /dev/null > output.txt 2>&1 || status=$?
    took=$(( $(now_ms) - started ))
    echo "$status" > exit-code
    plural=s
    [ "$PRINTERS" -eq 1 ] && plural=
    [ "$status" -eq 0 ] &&
        echo "update --all, $PRINTERS printer$plural: $FIRMWARE_SIZE bytes each in $took ms" >> bench.txt
    ;;
sigterm)
    # Stopped while it waits for a silent printer's answer: the kernel's
    # driver must get the printer back.
    wait_for 60 printer_bound || log "the printer did not arrive"
    timeout -s KILL 240 "$UPDATER" --console < /dev/null > output.txt 2>&1 &
    updater=$!
    wait_for 60 grep -q "Waiting for the printer to answer" output.txt || log "no waiting notice"
    kill -TERM "$updater"
    status=0
    wait "$updater" || status=$?
    echo "$status" > exit-code
    ;;
held)
    wait_for 60 printer_bound || log "the printer did not arrive"
    # Another program prints through the kernel's printer device.
    exec 4<> /dev/usb/lp0
    echo u | run_updater "$UPDATER" --console
    exec 4>&-
    ;;
permission)
    wait_for 60 printer_bound || log "the printer did not arrive"
    chmod 777 . appdata "appdata/Tessivon Updater"
    chmod 666 "appdata/Tessivon Updater/printer.txt"
    echo u | run_updater setpriv --reuid=65534 --regid=65534 --clear-groups "$UPDATER" --console
    ;;
record)
    # The update as a command, recorded by the updater itself; the host
    # also has QEMU's capture of the same exchange.
    wait_for 60 printer_bound || log "the printer did not arrive"
    run_updater "$UPDATER" --record record.pcap update --printer CardPrinter --firmware fw.bin \
        --offer E2.10 --yes
    ;;
fleet)
    # Every printer on the bus behind a catalog made here, updated by one
    # command; its standard output is the JSON document alone.
    wait_for 60 all_bound || log "not every printer arrived"
    make_catalog
    started=$(now_ms)
    status=0
    timeout -s KILL 240 "$UPDATER" update --all --catalog "$work/catalog" --yes --json \
        < /dev/null > result.json 2> output.txt || status=$?
    echo $(( $(now_ms) - started )) > took-ms
    echo "$status" > exit-code
    ;;
*)
    # Update, then Exit should the dialog still be open.
    wait_for 60 printer_bound || log "the printer did not arrive"
    printf 'u\ne\n' | run_updater "$UPDATER" --console
    ;;
esac

# Whether the kernel's driver has the printer again (a printer that was
# unplugged has no driver to get back).
[ "$CASE" = unplug ] || wait_for 10 all_bound
ls /sys/bus/usb/drivers/usblp/ > drivers-after.txt 2>&1
log "updater exit $(cat exit-code)"
