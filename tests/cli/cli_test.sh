#!/usr/bin/env bash
# The program as the calling program and a person meet it: its command line,
# a refused simulation file, a whole update through the console, and a run
# on a machine without printers.
set -u
updater=$1
shipped=$(cd "$(dirname "$0")/../../data" && pwd)  # the shipped language file
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
check() {  # description, command...
    local what=$1; shift
    if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

export TESSIVON_COMMON_APPDATA="$work/appdata"
data="$TESSIVON_COMMON_APPDATA/Tessivon Updater"
mkdir -p "$data" "$work/run"
cd "$work/run"
handoff() { printf '*Card Printer 1\r\nEnglish\r\n%s' "$work" > "$data/printer.txt"; }

"$updater" --help > help.txt
check "--help names every option" grep -q -- "--simulate" help.txt
check "--help names the console" grep -q -- "--console" help.txt

# A bad simulation file is refused before anything happens.
handoff
cases=('{"devices": [{"vendor": "zz"}]}|vendor'
       '{"time_scale": -1}|time_scale'
       '{"devices": [{"vendor": "5e2a", "fault": "melt"}]}|fault'
       '{"devices": [|JSON'
       '{"devices": [], "colour": 1}|colour')
for c in "${cases[@]}"; do
    json=${c%|*}; word=${c##*|}
    printf '%s' "$json" > bad.json
    "$updater" --console --simulate=bad.json < /dev/null > out.txt 2> err.txt
    rc=$?
    check "bad simulation ($word) exits 2" test "$rc" -eq 2
    check "bad simulation ($word) names the problem" grep -qi -- "$word" err.txt
    check "bad simulation ($word) leaves the hand-off" test -f "$data/printer.txt"
done
"$updater" --console --simulate=missing.json < /dev/null > out.txt 2> err.txt
check "missing simulation file exits 2" test $? -eq 2

# A whole update through the console.
handoff
printf 'E2.10\r\nfw.bin\r\n' > Updatefile.txt
head -c 70000 /dev/urandom > fw.bin
printf '{"time_scale": 0, "devices": [{"vendor": "5e2a", "product": "0031", "serial": "SIM0001", "queue": "Card Printer 1", "version": "E1.05", "capture": "wire.bin"}]}' > sim.json
echo u | "$updater" --console --simulate=sim.json > out.txt 2>&1
check "update exits 0" test $? -eq 0
check "update shows the printer" grep -q "Card Printer 1" out.txt
check "update reports success" grep -q "Successfully sent firmware to the printer." out.txt
check "result file says updated" test "$(cat "$data/FWoutput.txt")" = "Card Printer 1~updated"
check "hand-off file is gone" test ! -e "$data/printer.txt"
check "the printer got the file framed" test "$(stat -c %s wire.bin)" -eq $((24 + 24 + 10 + 4 + 3 + 5 + 2 + 70000 + 1 + 20))

# Arguments the updater does not know change nothing: the calling program
# may pass switches of its own.
handoff
rm -f "$data/FWoutput.txt"
echo u | "$updater" /S --console -x stray --simulate=sim.json --unknown=1 > out.txt 2>&1
check "unknown arguments exit 0" test $? -eq 0
check "unknown arguments still update" test "$(cat "$data/FWoutput.txt")" = "Card Printer 1~updated"
"$updater" --console --gui --simulate=sim.json < /dev/null > out.txt 2> err.txt
check "--console with --gui exits 2" test $? -eq 2
check "--console with --gui is explained" grep -q -- "exclude each other" err.txt

# Exit at the end of input is the Escape key: nothing recorded.
handoff
rm -f "$data/FWoutput.txt"
"$updater" --console --simulate=sim.json < /dev/null > out.txt 2>&1
check "escape exits 0" test $? -eq 0
check "escape records nothing" test ! -e "$data/FWoutput.txt"

# An endless input without line ends is no answer: it ends like the end of
# input (Escape) instead of filling the memory or reading for ever.
handoff
rm -f "$data/FWoutput.txt"
timeout 120 "$updater" --console --simulate=sim.json < /dev/zero > out.txt 2>&1
check "endless input exits 0" test $? -eq 0
check "endless input records nothing" test ! -e "$data/FWoutput.txt"

# A German hand-off with the shipped language file: the console's own texts
# are German too.
printf '*Card Printer 1\r\nGerman\r\n%s' "$shipped" > "$data/printer.txt"
echo u | "$updater" --console --simulate=sim.json > out.txt 2>&1
check "German run exits 0" test $? -eq 0
check "German run asks in German" grep -q "^Auswahl \[u = aktualisieren" out.txt
check "German run shows progress in German" grep -q "^Firmware wird gesendet: 100 %" out.txt
for english in "Choice" "(default)" "Sending firmware" "s left" "Successfully sent"; do
    check "German run has no \"$english\"" bash -c '! grep -qF -- "$0" out.txt' "$english"
done

# A printer that does not answer the version query: instead of minutes of
# silence, a line every 5 s with the seconds waited, for each of the two
# queries of 50 attempts (the simulated printer's attempts take 5.1 s).
handoff
printf '{"time_scale": 0, "devices": [{"vendor": "5e2a", "product": "0031", "serial": "SIM0001", "queue": "Card Printer 1", "fault": "silent"}]}' > silent.json
echo e | "$updater" --console --simulate=silent.json > out.txt 2>&1
check "silent printer exits 0" test $? -eq 0
check "silent printer: the first line at 5 s" grep -qx "Waiting for the printer to answer... 5 s" out.txt
check "silent printer: the last line at 255 s" grep -qx "Waiting for the printer to answer... 255 s" out.txt
check "silent printer: one line per attempt" test "$(grep -c '^Waiting for the printer to answer' out.txt)" -eq 100

# No printer anywhere: told so, then Cancel at the end of input.
handoff
printf '{"time_scale": 0, "devices": [{"vendor": "046d", "product": "c52b", "serial": "X1"}]}' > nothing.json
"$updater" --console --simulate=nothing.json < /dev/null > out.txt 2>&1
check "no printer exits 0" test $? -eq 0
check "no printer is reported" grep -q "No card printer connected to USB" out.txt
check "no printer offers retry" grep -q "Could not connect to card Printer." out.txt

[ "$failures" -eq 0 ]
