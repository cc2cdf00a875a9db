#!/usr/bin/env bash
# The Qt front end is a module the program opens only to show its dialog: a
# console run or a command maps no Qt library, a dialog on a display does,
# and a display without a usable module (none there, or one of another
# build) leaves the update to the console with one line saying why.
# Arguments: the program, its module, a module of another interface, one of
# another project version, and the package's module folder.
set -u
updater=$1
module=$2
stale_interface=$3
stale_version=$4
package_folder=$5
work=$(mktemp -d)
background=
cleanup() {
    [ -n "$background" ] && kill -KILL "$background" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
. "$(dirname "$0")/../support/checks.sh"

# A fresh data folder with a hand-off, and a work folder with the update
# description, a firmware file and a simulated printer.
prepare() {  # folder
    local dir=$1
    rm -rf "$dir"
    mkdir -p "$dir/appdata/Tessivon Updater" "$dir/work"
    printf '*Card Printer 1\r\nEnglish\r\n%s' "$dir" > "$dir/appdata/Tessivon Updater/printer.txt"
    printf 'E2.10\r\nfirmware.bin\r\n' > "$dir/work/Updatefile.txt"
    head -c 65536 /dev/urandom > "$dir/work/firmware.bin"
    printf '{"time_scale": 0, "devices": [{"serial": "SIM0001", "queue": "Card Printer 1", "version": "E1.05"}]}' \
        > "$dir/sim.json"
}
# Runs `program` in the prepared folder with "update" on standard input and
# no display but the ones named: run FOLDER PROGRAM [NAME=VALUE...] [-- OPTION...].
# Leaves out.txt, err.txt and rc in the folder.
run() {
    local dir=$1 program=$2
    shift 2
    local vars=()
    while [ $# -gt 0 ] && [ "$1" != -- ]; do vars+=("$1"); shift; done
    [ $# -gt 0 ] && shift
    (cd "$dir/work" && echo update | env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
        TESSIVON_COMMON_APPDATA="$dir/appdata" "${vars[@]}" "$program" --simulate="$dir/sim.json" "$@" \
        > "$dir/out.txt" 2> "$dir/err.txt")
    echo $? > "$dir/rc"
}
result_is() { [ "$(cat "$1/appdata/Tessivon Updater/FWoutput.txt" 2>/dev/null)" = "Card Printer 1~$2" ]; }
stderr_lines() { [ "$(wc -l < "$1/err.txt")" -eq "$2" ]; }

# The program itself needs no Qt library; the module shows nothing but its
# entry point.
check "the program links no Qt" bash -c "! readelf -d '$updater' | grep -q 'NEEDED.*libQt'"
check "the module links Qt Widgets" bash -c "readelf -d '$module' | grep -q 'NEEDED.*libQt6Widgets'"
exported=$(nm -D --defined-only "$module" | awk '{print $NF}')
check "the module exports its entry point alone (exports: $(echo $exported))" \
    test "$exported" = tessivon_front_end_module

# Console runs and commands load no Qt library, even with a display named.
# The loader's trace lists every file loaded, and must list libc to count.
no_qt_loaded() {  # folder
    grep -q 'libc\.so' "$1"/ld.* && ! grep -q 'libQt6' "$1"/ld.*
}
cases=('a console update with a display|QT_QPA_PLATFORM=offscreen -- --console'
       'an update without a display|--'
       'list with a display|QT_QPA_PLATFORM=offscreen -- list')
for c in "${cases[@]}"; do
    what=${c%%|*}
    read -r -a arguments <<< "${c#*|}"
    dir=$work/console
    prepare "$dir"
    run "$dir" "$updater" LD_DEBUG=files LD_DEBUG_OUTPUT="$dir/ld" "${arguments[@]}"
    check "$what exits 0" test "$(cat "$dir/rc")" -eq 0
    check "$what loads no Qt library" no_qt_loaded "$dir"
    check "$what says nothing on stderr" stderr_lines "$dir" 0
    case $what in
        list*) check "$what lists the printer" grep -q "SIM0001" "$dir/out.txt" ;;
        *) check "$what updates" result_is "$dir" updated ;;
    esac
done

# Without --console the dialog needs the module, and Qt with it. The dialog
# waits for a person, so the test ends it with SIGTERM once Qt is mapped.
dir=$work/dialog
prepare "$dir"
(cd "$dir/work" && exec env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen \
    TESSIVON_COMMON_APPDATA="$dir/appdata" "$updater" --simulate="$dir/sim.json" \
    < /dev/null > "$dir/out.txt" 2> "$dir/err.txt") &
background=$!
mapped=no
for _ in $(seq 600); do  # at most 60 s
    if grep -q 'libQt6Widgets' "/proc/$background/maps" 2>/dev/null; then mapped=yes; break; fi
    kill -0 "$background" 2>/dev/null || break
    sleep 0.1
done
check "the dialog maps Qt Widgets" test "$mapped" = yes
check "the dialog maps the module" grep -q 'tessivon-qt-frontend\.so' "/proc/$background/maps"
kill -TERM "$background" 2>/dev/null
wait "$background"
rc=$?
background=
check "SIGTERM ends the dialog with 143 (got $rc)" test "$rc" -eq 143
check "the dialog's run leaves no result file" test ! -e "$dir/appdata/Tessivon Updater/FWoutput.txt"

# The fallbacks find no module in the package's folder only where none is
# installed.
if [ -e "$package_folder/tessivon-qt-frontend.so" ]; then
    echo "skipped: the fallback cases (a module is installed in $package_folder)"
    checks_end
    exit
fi

# A copy of the program without its module: any display named sends the
# update to the console with one line on stderr; no display says nothing.
mkdir -p "$work/alone"
cp "$updater" "$work/alone/tessivon-updater"
for display in DISPLAY=:0 WAYLAND_DISPLAY=wayland-0 QT_QPA_PLATFORM=offscreen; do
    dir=$work/no-module
    prepare "$dir"
    run "$dir" "$work/alone/tessivon-updater" "$display"
    check "without the module, $display: the console updates" result_is "$dir" updated
    check "without the module, $display: one line on stderr" stderr_lines "$dir" 1
    check "without the module, $display: the line names the missing file" \
        grep -q "$work/alone/tessivon-qt-frontend.so: cannot open.*; using the console" "$dir/err.txt"
done
# An empty variable names no display.
dir=$work/no-module
prepare "$dir"
run "$dir" "$work/alone/tessivon-updater" DISPLAY= WAYLAND_DISPLAY= QT_QPA_PLATFORM=
check "without the module or a display: the console updates" result_is "$dir" updated
check "without the module or a display: nothing on stderr" stderr_lines "$dir" 0
prepare "$dir"
run "$dir" "$work/alone/tessivon-updater" QT_QPA_PLATFORM=offscreen -- --gui
check "--gui without the module exits 2" test "$(cat "$dir/rc")" -eq 2
check "--gui without the module says why" grep -q "graphical front end cannot be used (.*(try --console)" "$dir/err.txt"
check "--gui without the module leaves the hand-off" test -f "$dir/appdata/Tessivon Updater/printer.txt"

# A module of another build is refused before it is asked for anything.
for stale in "interface|$stale_interface" "version|$stale_version"; do
    what=${stale%%|*}
    mkdir -p "$work/stale-$what"
    cp "$updater" "$work/stale-$what/tessivon-updater"
    cp "${stale#*|}" "$work/stale-$what/tessivon-qt-frontend.so"
    dir=$work/stale
    prepare "$dir"
    run "$dir" "$work/stale-$what/tessivon-updater" QT_QPA_PLATFORM=offscreen
    check "a module of another $what: the console updates" result_is "$dir" updated
    check "a module of another $what: one line on stderr" stderr_lines "$dir" 1
    check "a module of another $what: it is refused" \
        grep -q "$work/stale-$what/tessivon-qt-frontend.so: refused: .*; using the console" "$dir/err.txt"
done

checks_end
