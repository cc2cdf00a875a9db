#!/usr/bin/env bash
# The program as the calling program and a person meet it: its command line,
# a refused simulation file, a whole update through the console, a data
# folder that others write into, and a run on a machine without printers.
# The optional second argument is a library that makes large allocations
# fail (see failing_new.cpp).
set -u
updater=$1
shipped=$(cd "$(dirname "$0")/../../data" && pwd)  # the shipped language file
failing_new=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/../support/checks.sh"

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

# Simulation files are bounded in size (1 MiB) and nesting (64 levels), so
# reading one takes little time and memory; a file over either bound is
# refused like any bad one.
big() {  # size in bytes: a valid file padded with spaces
    { printf '{"time_scale": 0}'; head -c $(($1 - 17)) /dev/zero | tr '\0' ' '; } > big.json
}
nested() {  # levels of arrays inside "devices"
    { printf '{"devices": '; head -c "$1" /dev/zero | tr '\0' '['
      head -c "$1" /dev/zero | tr '\0' ']'; printf '}'; } > nested.json
}
head -c $((20 * 1024 * 1024)) /dev/zero | tr '\0' '[' > brackets.json
big $((1024 * 1024 + 1))
nested 64
for c in "brackets.json|larger than 1 MiB" "big.json|larger than 1 MiB" \
         "nested.json|nested deeper than 64 levels"; do
    file=${c%|*}; words=${c#*|}
    timeout 60 "$updater" --console --simulate="$file" < /dev/null > out.txt 2> err.txt
    rc=$?
    check "$file ($words) exits 2" test "$rc" -eq 2
    check "$file ($words) says so" grep -q -- "$words" err.txt
    check "$file ($words) leaves the hand-off" test -f "$data/printer.txt"
done
# At the bounds the file is taken (it then fails on the devices' shape only).
nested 63
"$updater" --console --simulate=nested.json < /dev/null > out.txt 2> err.txt
check "63 levels reach the parser" grep -q "devices" err.txt
check "63 levels are not refused for their depth" test "$(grep -c "nested deeper" err.txt)" -eq 0
big $((1024 * 1024))
printf '' | "$updater" --console --simulate=big.json > out.txt 2> err.txt
check "a simulation file of exactly 1 MiB runs" test $? -eq 0
check "a simulation file of exactly 1 MiB is not refused" test ! -s err.txt

# Running out of memory before the hand-off is consumed: exit 2 and a
# message, nothing else happens.
if [ -n "$failing_new" ]; then
    handoff
    big $((1024 * 1024))
    LD_PRELOAD="$failing_new" TESSIVON_FAIL_NEW_FROM=262144 \
        "$updater" --console --simulate=big.json < /dev/null > out.txt 2> err.txt
    check "out of memory at start-up exits 2" test $? -eq 2
    check "out of memory at start-up says so" grep -q "not enough memory to start" err.txt
    check "out of memory at start-up leaves the hand-off" test -f "$data/printer.txt"
fi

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

# The data folder is open to others. A link in the hand-off's place is
# removed and not followed: its target is neither shown nor touched.
printf '*Secret Printer 9\r\nEnglish\r\n' > secret.txt
rm -f "$data/printer.txt"
ln -s "$PWD/secret.txt" "$data/printer.txt"
timeout 60 "$updater" --console --simulate=sim.json < /dev/null > out.txt 2>&1
check "linked hand-off: exit 0" test $? -eq 0
check "linked hand-off: the link is removed" test ! -L "$data/printer.txt"
check "linked hand-off: its target is untouched" \
    test "$(cat secret.txt)" = "$(printf '*Secret Printer 9\r\nEnglish\r\n')"
check "linked hand-off: its content is not shown" test "$(grep -c "Secret Printer" out.txt)" -eq 0

# A FIFO or a link planted as the result file once the run has begun (the
# hand-off consumed, the dialog open) is replaced, never followed or waited on.
for kind in fifo link; do
    handoff
    rm -f to-updater from-updater
    mkfifo to-updater from-updater
    printf 'keep' > other.txt
    timeout 60 "$updater" --console --simulate=sim.json < to-updater > from-updater 2>&1 &
    pid=$!
    exec 3> to-updater 4< from-updater
    while IFS= read -r line <&4; do case $line in *"[u]"*) break ;; esac; done
    if [ "$kind" = fifo ]; then mkfifo "$data/FWoutput.txt"; else ln -s "$PWD/other.txt" "$data/FWoutput.txt"; fi
    echo u >&3
    exec 3>&-
    cat <&4 > out.txt
    exec 4<&-
    wait "$pid"
    check "result planted as a $kind: exit 0 (no hang)" test $? -eq 0
    check "result planted as a $kind: replaced by the result" \
        test -f "$data/FWoutput.txt" -a ! -L "$data/FWoutput.txt" -a \
        "$(cat "$data/FWoutput.txt")" = "Card Printer 1~updated"
    check "result planted as a $kind: nothing else changed" test "$(cat other.txt)" = keep
done

# No printer anywhere: told so, then Cancel at the end of input.
handoff
printf '{"time_scale": 0, "devices": [{"vendor": "046d", "product": "c52b", "serial": "X1"}]}' > nothing.json
"$updater" --console --simulate=nothing.json < /dev/null > out.txt 2>&1
check "no printer exits 0" test $? -eq 0
check "no printer is reported" grep -q "No card printer connected to USB" out.txt
check "no printer offers retry" grep -q "Could not connect to card Printer." out.txt

# The administrator's commands: list, update and history, for people and
# scripts; none of them touches the hand-off or the result file.
rm -f "$data/FWoutput.txt" "$data/history.jsonl"
handoff
"$updater" list --simulate > out.txt 2> err.txt
check "list exits 0" test $? -eq 0
check "list shows the simulated printer" grep -q "SIM0001  Card Printer 1  ready  E1.05" out.txt
"$updater" --simulate list --json > list.json
check "list --json (--simulate before the command) exits 0" test $? -eq 0
check "list --json is one JSON document with the printer" python3 -c '
import json, sys
printers = json.load(open(sys.argv[1]))["printers"]
assert [(p["serial"], p["name"], p["state"], p["version"]) for p in printers] == \
    [("SIM0001", "Card Printer 1", "ready", "E1.05")], printers' list.json
printf 'E2.10 firmware' > fw.bin
printf '{"time_scale": 0, "devices": [{"serial": "SIM0001", "queue": "Card Printer 1", "version": "E1.05"}]}' > one.json
"$updater" update --printer "Card Printer 1" --firmware fw.bin --offer E2.10 --yes --verify \
    --simulate=one.json > out.txt 2> err.txt
check "update --yes --verify exits 0" test $? -eq 0
check "update --verify finds the offered version" grep -q "Verified: the printer now reports E2.10." out.txt
check "update leaves the hand-off and writes no result" test -f "$data/printer.txt" -a ! -e "$data/FWoutput.txt"
"$updater" update --printer "Card Printer 1" --firmware fw.bin --offer E2.10 --json \
    --simulate=one.json < /dev/null > update.json 2> err.txt
check "update refused at the end of input exits 1" test $? -eq 1
check "update --json says it was cancelled" python3 -c '
import json, sys
d = json.load(open(sys.argv[1]))
assert d["outcome"] == "cancelled" and d["exit_code"] == 1 and d["bytes_sent"] == 0, d' update.json
"$updater" history --json > history.json
check "history --json holds both attempts" python3 -c '
import json, sys
e = json.load(open(sys.argv[1]))["entries"]
assert [x["outcome"] for x in e] == ["updated", "cancelled"], e
assert e[0]["verified_version"] == "E2.10", e' history.json
"$updater" update --printer "Card Printer 1" --firmware fw.bin --simulate=one.json > out.txt 2> err.txt
check "update without --offer exits 2" test $? -eq 2
"$updater" update --printer "Card Printer 1" --firmware fw.bin --offer E2.10 --bogus --simulate=one.json > out.txt 2> err.txt
check "update with an unknown option exits 2" test $? -eq 2
"$updater" update --printer "Card Printer 9" --firmware fw.bin --offer E2.10 --yes --simulate=one.json > out.txt 2> err.txt
check "update of a printer not attached exits 3" test $? -eq 3
check "update of a printer not attached says so" grep -q 'no printer installed as "Card Printer 9"' err.txt
"$updater" update --help > help.txt
check "update --help names its options" grep -q -- "--verify" help.txt

checks_end
