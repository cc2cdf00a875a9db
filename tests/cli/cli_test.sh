#!/usr/bin/env bash
# The program as the calling program and a person meet it: its command line,
# a refused simulation file, a whole update through the console, a data
# folder that others write into, and a run on a machine without printers.
# The optional second argument is a library that makes large allocations
# fail (see failing_new.cpp).
set -u
updater=$1
shipped=$(cd "$(dirname "$0")/../../data" && pwd)  # the shipped language file
on_terminal=(python3 "$(cd "$(dirname "$0")" && pwd)/on_terminal.py")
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
# A person's mistyped command is refused, not taken for a hand-off flow that
# would search for printers (and, simulated, offer to update the first).
for words in "lsit|list" "updte|update" "histroy|history" "udpates|updates" "--console|lsit|list"; do
    IFS='|' read -r -a argv <<< "$words"
    meant=${argv[-1]}
    unset 'argv[-1]'
    handoff
    "$updater" "${argv[@]}" --simulate=sim.json < /dev/null > out.txt 2> err.txt
    rc=$?
    check "\"${argv[*]}\" exits 2" test "$rc" -eq 2
    check "\"${argv[*]}\" suggests $meant" grep -qF "did you mean \"$meant\"" err.txt
    check "\"${argv[*]}\" leaves the hand-off" test -f "$data/printer.txt"
done
rm -f "$data/printer.txt"
# "help" and "help COMMAND" as git and dnf take them.
"$updater" help > out.txt 2> err.txt
check "help exits 0" test $? -eq 0
check "help lists the commands" grep -q "updates" out.txt
"$updater" help update > out.txt 2> err.txt
check "help update exits 0" test $? -eq 0
check "help update shows update's options" grep -q -- "--firmware" out.txt
"$updater" help nonsense > out.txt 2> err.txt
check "help of no command exits 2" test $? -eq 2
# The parser's own refusals carry the program's name like every other.
"$updater" update --jobs > out.txt 2> err.txt
check "an option without its value exits 2" test $? -eq 2
check "the parser's refusal starts with the program's name" grep -q "^tessivon-updater: " err.txt
"$updater" --version > out.txt 2> err.txt
check "--version exits 0" test $? -eq 0
check "--version names the program and its version" grep -qE '^tessivon-updater [0-9]+\.[0-9]+\.[0-9]+$' out.txt
"$updater" update -h > out.txt 2> err.txt
check "update -h names its options" grep -q -- "--firmware" out.txt
check "update -h says which options are required" grep -q "Required without --all" out.txt
check "update -h names -y for --yes" grep -q -- "-y,--yes" out.txt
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
check "update draws no bar where standard error is a file" test "$(grep -c "Sending\|%" err.txt)" -eq 0
# Nobody can answer a question on input that is not a terminal: refused
# before any printer is opened, and nothing is recorded.
"$updater" update --printer "Card Printer 1" --firmware fw.bin --offer E2.10 --json \
    --simulate=one.json < /dev/null > update.json 2> err.txt
check "update without --yes and without a terminal exits 2" test $? -eq 2
check "update without --yes and without a terminal says to pass --yes" grep -q "pass --yes" err.txt
check "update --json says why, as a code" python3 -c '
import json, sys
d = json.load(open(sys.argv[1]))
assert d["format"] == 1 and d["outcome"] == "refused" and d["exit_code"] == 2, d
assert d["reason_code"] == "not-interactive" and d["version_before"] is None, d' update.json
# Habits of the field: no downgrade and no reinstall unless asked for.
"$updater" update --printer "Card Printer 1" --firmware fw.bin --offer E1.4 --yes --json \
    --simulate=one.json > update.json 2> err.txt
check "an older offer exits 1" test $? -eq 1
check "an older offer names both versions and the option" \
    grep -q "firmware E1.4 is older than the printer's E1.05; pass --allow-older" err.txt
check "an older offer has its code" python3 -c '
import json, sys
d = json.load(open(sys.argv[1]))
assert d["reason_code"] == "older-version" and d["bytes_sent"] == 0, d' update.json
"$updater" update --printer "Card Printer 1" --firmware fw.bin --offer E1.4 --yes --allow-older \
    --simulate=one.json > out.txt 2> err.txt
check "an older offer with --allow-older is sent" test $? -eq 0
"$updater" history --json > history.json
check "history --json holds the attempts" python3 -c '
import json, sys
d = json.load(open(sys.argv[1]))
e = d["entries"]
assert d["format"] == 1, d
assert [x["outcome"] for x in e] == ["updated", "refused", "updated"], e
assert [x.get("reason_code") for x in e] == ["updated", "older-version", "updated"], e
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
# The manual page's part on the commands is written by hand: it must name
# every option each command's --help lists.
manual="$(cd "$(dirname "$0")/../../packaging/linux" && pwd)/tessivon-updater.h2m"
# Every command --help lists (and those under it), each with its options.
commands=$("$updater" --help | awk '/^Subcommands:/ { inside = 1; next } inside && /^  [a-z]/ { print $1 }')
check "--help lists the commands" test -n "$commands"
for command in $commands; do
    check "the manual page names the command $command" grep -qE -- "^\.B tessivon-updater $command( |$)" "$manual"
    "$updater" "$command" --help > help.txt
    subcommands=$(awk '/^Subcommands:/ { inside = 1; next } inside && /^  [a-z]/ { print $1 }' help.txt)
    for sub in $subcommands; do
        check "the manual page names $command $sub" grep -qE -- "^\.B tessivon-updater $command $sub " "$manual"
        "$updater" "$command" "$sub" --help >> help.txt
    done
    for option in $(grep -o -- ' --[a-z][a-z-]*' help.txt | sort -u); do
        [ "$option" = --help ] && continue
        check "the manual page names $command $option" grep -qF -- "${option//-/\\-}" "$manual"
    done
done
# And every exit code the program ends with, in its EXIT STATUS.
exit_status=$(awk '/^\[EXIT STATUS\]/ { inside = 1; next } /^\[/ { inside = 0 } inside' "$manual")
for code in 0 1 2 3 100 "128 + the signal" 129 130 143; do
    check "the manual page's EXIT STATUS names $code" grep -qw -- "$code" <<< "$exit_status"
done

# On a person's terminal (a pseudo-terminal, 45 columns): the bar on
# standard error fits the width and gives the size, rate and time left; the
# question is asked; a signal ends the bar's line, says where the printer
# stands, and the document and the history line still come.
# A stop in flight needs the program to be there when the signal comes: the
# simulation takes its waits in real time here (at most 0.8 s before the
# signal), and the signal follows what the terminal showed, never a guess.
printf '{"time_scale": 1, "devices": [{"serial": "SIM0001", "queue": "Card Printer 1", "version": "E1.05"}]}' > real.json
head -c 300000 /dev/zero > big.bin
lines_before=$(wc -l < "$data/history.jsonl")
"${on_terminal[@]}" 45 "100%" SIGTERM tty.txt update.json "$updater" update --printer "Card Printer 1" \
    --firmware big.bin --offer E2.10 --yes --json --simulate=real.json
rc=$?
check "a signal before \"UPG\" exits 143 (got $rc)" test "$rc" -eq 143
check "the bar fits 45 columns and shows size, rate and time left" python3 -c '
import re, sys
shown = open(sys.argv[1], "rb").read().decode()
bars = [piece for piece in re.split("[\r\n]", shown) if "%" in piece]
assert bars, shown
assert all(len(bar) <= 44 for bar in bars), bars
assert re.search(r"100% 292\.9 KiB/292\.9 KiB \S+ \S+/s \S+ left", shown), bars' tty.txt
check "the stop ends the bar's line and says the printer was not changed" python3 -c '
import re, sys
shown = open(sys.argv[1], "rb").read().decode()
assert re.search(r"left *\r\ntessivon-updater: interrupted: the printer was not changed; "
                 r"it still runs firmware E1\.05\r\n", shown), repr(shown[-300:])' tty.txt
check "the stopped update still prints its document" python3 -c '
import json, sys
d = json.load(open(sys.argv[1]))
assert d["outcome"] == "interrupted" and d["reason_code"] == "interrupted", d
assert d["exit_code"] == 143 and d["bytes_sent"] == 300000, d' update.json
check "the stopped update has its history line" python3 -c '
import json, sys
e = json.loads(open(sys.argv[1]).read().splitlines()[-1])
assert e["outcome"] == "interrupted" and e["reason_code"] == "interrupted", e' "$data/history.jsonl"
"${on_terminal[@]}" 45 "[y/N]" SIGINT tty.txt out.txt "$updater" update --printer "Card Printer 1" \
    --firmware big.bin --offer E2.10 --simulate=one.json
rc=$?
check "Ctrl+C at the question exits 130 (got $rc)" test "$rc" -eq 130
check "Ctrl+C at the question says nothing was changed" grep -q "interrupted: the printer was not changed" tty.txt
"${on_terminal[@]}" 45 "[y/N]" "type:n"$'\n' tty.txt update.json "$updater" update --printer "Card Printer 1" \
    --firmware big.bin --offer E2.10 --json --simulate=one.json
check "no at the question on a terminal exits 1" test $? -eq 1
check "no at the question is declined" python3 -c '
import json, sys
d = json.load(open(sys.argv[1]))
assert d["outcome"] == "cancelled" and d["reason_code"] == "declined", d' update.json
"${on_terminal[@]}" 80 $'left\r\n' SIGHUP tty.txt out.txt "$updater" update --printer "Card Printer 1" \
    --firmware big.bin --offer E2.10 --yes --simulate=real.json
rc=$?
check "a signal in the restart wait exits 129 (got $rc)" test "$rc" -eq 129
check "a signal in the restart wait says not to unplug the printer" \
    grep -q "the printer took firmware E2.10 and is restarting; do not switch off or unplug it" tty.txt
check "the bar took 80 columns less one" python3 -c '
import re, sys
bars = [p for p in re.split("[\r\n]", open(sys.argv[1], "rb").read().decode()) if "Sending [" in p]
assert bars and max(len(b) for b in bars) == 79, bars' tty.txt
"${on_terminal[@]}" 80 "" none tty.txt out.txt "$updater" update --printer "Card Printer 1" \
    --firmware fw.bin --offer E2.10 --yes --quiet --simulate=one.json
check "--quiet on a terminal exits 0" test $? -eq 0
check "--quiet draws no bar" test "$(grep -c "%" tty.txt)" -eq 0
check "--quiet says nothing on standard output" test ! -s out.txt
check "every stop and answer left its line" \
    test "$(wc -l < "$data/history.jsonl")" -eq $((lines_before + 5))

# A word after a command is a wrong command line, a second command's name
# included: it never switches to that command.
lines_before=$(wc -l < "$data/history.jsonl")
for words in "update|--printer|Card Printer 1|--firmware|fw.bin|--offer|E2.10|--yes|list" \
             "history|list" "list|stray" "list|--json|history" "history|--|list"; do
    IFS='|' read -r -a argv <<< "$words"
    "$updater" "${argv[@]}" --simulate=one.json > out.txt 2> err.txt
    rc=$?
    check "\"${argv[*]}\" exits 2" test "$rc" -eq 2
    check "\"${argv[*]}\" names the stray word" grep -q "unknown argument \"${argv[-1]}\"" err.txt
    check "\"${argv[*]}\" prints nothing on standard output" test ! -s out.txt
done
check "a refused command line updates nothing" test "$(wc -l < "$data/history.jsonl")" -eq "$lines_before"

# check: this machine and this user, one finding a line, each failing one
# with its fix; exit 1 when any fails. It reads a waiting hand-off's
# language file and leaves the hand-off where it is.
mkdir -p "$work/config/trusted-keys"
printf '*Card Printer 1\r\nGerman\r\n%s' "$shipped" > "$data/printer.txt"
TESSIVON_CONFIG_DIR="$work/config" "$updater" check --simulate=one.json > out.txt 2> err.txt
check "check on a machine that is set up exits 0" test $? -eq 0
check "check names the data folder" grep -qF "ok    data-folder: the data folder $data exists" out.txt
check "check names the printer and its queue" \
    grep -qF 'ok    printer: the printer with serial SIM0001 (installed as "Card Printer 1") opens' out.txt
check "check names the language file of the waiting hand-off" \
    grep -qF "ok    language-file: the language file $shipped/language.ini is readable and has the section [German]" out.txt
check "check leaves the hand-off" test -f "$data/printer.txt"
printf 'require_signature = true\n' > "$work/config/updater.conf"
printf 'untrusted comment: a key\nnot a key\n' > "$work/config/trusted-keys/broken.pub"
TESSIVON_CONFIG_DIR="$work/config" "$updater" check --json --simulate=one.json > check.json 2> err.txt
check "check with a broken key and an unmeetable policy exits 1" test $? -eq 1
check "check --json names the broken key's line and the policy, each with a fix" python3 -c '
import json, sys
document = json.load(open(sys.argv[1]))
assert document["format"] == 1 and document["ok"] is False, document
failed = {f["id"]: f for f in document["findings"] if not f["ok"]}
assert set(failed) == {"trusted-key", "signature-policy"}, failed
assert "broken.pub" in failed["trusted-key"]["detail"] and "line 2" in failed["trusted-key"]["detail"], failed
assert all(f["fix"] for f in failed.values()) and all(f["fix"] is None for f in document["findings"] if f["ok"])
' check.json
rm -rf "$work/config"
"$updater" check --bogus --simulate=one.json > out.txt 2> err.txt
check "check takes no unknown option" test $? -eq 2
"$updater" chekc --simulate=one.json < /dev/null > out.txt 2> err.txt
check "a mistyped check is refused with the command meant" grep -qF 'did you mean "check"' err.txt
"$updater" check --help > out.txt
check "check --help says what it checks" grep -q "udev rule" out.txt

# The menu's start: what the program is for and the findings, in the front
# end's box; no hand-off is taken and no printer is updated.
: > wire.bin
printf '{"time_scale": 0, "devices": [{"serial": "SIM0001", "queue": "Card Printer 1", "version": "E1.05", "capture": "%s/wire.bin"}]}' "$PWD" > captured.json
LC_ALL=C "$updater" about --console --simulate=captured.json < /dev/null > out.txt 2> err.txt
check "the menu's start exits 0" test $? -eq 0
check "the menu's start says what the program is for" grep -qF "brings the firmware of a card printer attached by USB up to date" out.txt
check "the menu's start says how it is started" grep -qF "the printer-management program starts it" out.txt
check "the menu's start shows the findings" grep -qF '[ok] the printer with serial SIM0001' out.txt
check "the menu's start leaves the hand-off" test -f "$data/printer.txt"
check "the menu's start sends nothing" test ! -s wire.bin
check "the menu's start shows no dialog" bash -c '! grep -q "\[u\]" "$0"' out.txt
LC_ALL=de_DE.UTF-8 "$updater" about --console --simulate=captured.json < /dev/null > out.txt 2> err.txt
check "the menu's start speaks the user's language" grep -qF "bringt die Firmware eines per USB angeschlossenen Kartendruckers" out.txt
# The printers window needs a display: on the console it says where its
# work is done instead, leaves the hand-off and sends nothing.
"$updater" window --console --simulate=captured.json < /dev/null > out.txt 2> err.txt
check "the window on the console exits 2" test $? -eq 2
check "the window on the console names the commands" grep -qF '"updates" and "update --all" do its work' err.txt
check "the window on the console leaves the hand-off" test -f "$data/printer.txt"
check "the window on the console sends nothing" test ! -s wire.bin

# What a script reads must get out whole: a list or document that cannot be
# written is a failure, said on standard error.
for words in "list|--json" "list" "history|--json" "check" "check|--json" \
             "update|--printer|Card Printer 1|--firmware|fw.bin|--offer|E2.10|--yes|--json"; do
    IFS='|' read -r -a args <<< "$words"
    "$updater" "${args[@]}" --simulate=one.json > /dev/full 2> err.txt
    check "${args[0]} ${args[-1]} to a full disk exits 1" test $? -eq 1
    check "${args[0]} ${args[-1]} to a full disk says so" grep -q "cannot write to standard output" err.txt
    "$updater" "${args[@]}" --simulate=one.json >&- 2> err.txt
    check "${args[0]} ${args[-1]} to a closed output exits 1" test $? -eq 1
done

# Paths of the user's are taken as they stand or refused: bytes that are not
# UTF-8 and backslashes would name another file where "/" separates.
TESSIVON_COMMON_APPDATA="$work/"$'\xff' "$updater" list --simulate=one.json > out.txt 2> err.txt
check "a data folder that is not UTF-8 exits 2" test $? -eq 2
check "a data folder that is not UTF-8 is named" grep -q "TESSIVON_COMMON_APPDATA is not valid UTF-8" err.txt
TESSIVON_COMMON_APPDATA="$work\\appdata" "$updater" --console --simulate=one.json < /dev/null > out.txt 2> err.txt
check "a data folder with a backslash exits 2" test $? -eq 2
check "a data folder with a backslash leaves the hand-off" test -f "$data/printer.txt"
for name in $'fw\xfe.bin' 'sub\fw.bin'; do
    mkdir -p sub && cp fw.bin "$name" && cp fw.bin sub/fw.bin
    "$updater" update --printer "Card Printer 1" --firmware "$name" --offer E2.10 --yes \
        --simulate=one.json > out.txt 2> err.txt
    rc=$?
    check "--firmware $(printf %q "$name") exits 2" test "$rc" -eq 2
    check "--firmware $(printf %q "$name") says why" grep -q "the name given to --firmware" err.txt
done

# A simulation file that is a FIFO is refused at once, and a capture file is
# never written through a link.
mkfifo sim.fifo
timeout -k 5 20 "$updater" list --simulate=sim.fifo > out.txt 2> err.txt
check "a FIFO as the simulation file exits 2 without waiting" test $? -eq 2
printf 'keep' > other.txt
ln -sf other.txt linked-capture.bin
printf '{"time_scale": 0, "devices": [{"serial": "SIM0001", "queue": "Card Printer 1", "capture": "linked-capture.bin"}]}' > linked.json
"$updater" list --simulate=linked.json > out.txt 2> err.txt
check "a linked capture file is refused" test $? -eq 2
check "a linked capture file's target is untouched" test "$(cat other.txt)" = keep

# What a printer says reaches the terminal escaped: no control sequence of
# its serial or version moves the cursor or clears the screen.
printf '{"time_scale": 0, "devices": [{"serial": "S\\u001b]0;x\\u0007", "queue": "Card Printer 1", "version": "E1\\u001b[2J\\u009b1m"}]}' > hostile.json
"$updater" list --simulate=hostile.json > out.txt 2> err.txt
check "list escapes the printer's fields" grep -qF 'S\x1B]0;x\x07  Card Printer 1  ready  E1\x1B[2J\x9B1M' out.txt
"$updater" update --printer "Card Printer 1" --firmware fw.bin --offer E2.10 --yes \
    --simulate=hostile.json > out.txt 2> err.txt
check "update escapes the printer's fields" grep -qF 'Printer:  Card Printer 1 (serial S\x1B]0;x\x07), firmware E1\x1B[2J\x9B1M' out.txt
handoff
echo e | "$updater" --console --simulate=hostile.json > out.txt 2>&1
check "the console dialog escapes the version" grep -qF 'Current Firmware Version: E1\x1B[2J\x9B1M' out.txt
check "no escape character reaches the terminal" bash -c '! grep -q "$(printf "\033")" "$0"' out.txt
rm -f "$data/FWoutput.txt"

# A data folder the user may read but not write: no result could be
# recorded and the hand-off cannot be consumed, so it is not acted on, and
# the earlier result is not left to be taken for this run's. Root writes
# anywhere: run as nobody.
if [ "$(id -u)" -eq 0 ] && command -v setpriv > /dev/null; then
    ro=$(mktemp -d)
    mkdir -p "$ro/Tessivon Updater"
    printf '*Card Printer 1\r\nEnglish\r\n%s' "$work" > "$ro/Tessivon Updater/printer.txt"
    printf 'Card Printer 1~updated' > "$ro/Tessivon Updater/FWoutput.txt"
    printf '{"time_scale": 0, "devices": [{"serial": "SIM0001", "queue": "Card Printer 1", "version": "E1.05", "capture": "%s/ro-wire.bin"}]}' "$ro" > "$ro/sim.json"
    : > "$ro/ro-wire.bin"
    chmod 755 "$ro" "$ro/Tessivon Updater"; chmod 644 "$ro/Tessivon Updater/"* "$ro/sim.json"
    chmod 666 "$ro/ro-wire.bin"
    (cd "$ro" && echo u | TESSIVON_COMMON_APPDATA="$ro" setpriv --reuid=65534 --regid=65534 \
        --clear-groups "$updater" --console --simulate="$ro/sim.json" > "$work/run/out.txt" 2>&1)
    rc=$?
    check "read-only data folder: exit 1" test "$rc" -eq 1
    check "read-only data folder: the folder and the reason are named" \
        grep -qF "The updater cannot use its data folder [$ro/Tessivon Updater]: no file can be created and deleted in it, so the result of an update could not reach the calling program (Permission denied)." out.txt
    check "read-only data folder: nothing reached the printer" test ! -s "$ro/ro-wire.bin"
    check "read-only data folder: the hand-off stays" test -f "$ro/Tessivon Updater/printer.txt"
    check "read-only data folder: no dialog" bash -c '! grep -q "\[u\]" "$0"' out.txt
    rm -rf "$ro"

    # A data folder only its group may use, run by someone outside it: the
    # hand-off cannot even be read, so the run would update the first printer
    # and no result could reach the calling program. It is refused first.
    grp=$(mktemp -d)
    mkdir -p "$grp/Tessivon Updater"
    printf '*Card Printer 1\r\nEnglish\r\n%s' "$work" > "$grp/Tessivon Updater/printer.txt"
    printf '{"time_scale": 0, "devices": [{"serial": "SIM0001", "queue": "Card Printer 1", "version": "E1.05", "capture": "%s/grp-wire.bin"}]}' "$grp" > "$grp/sim.json"
    : > "$grp/grp-wire.bin"
    cp "$work/run/fw.bin" "$grp/fw.bin"
    chmod 755 "$grp"; chmod 2770 "$grp/Tessivon Updater"; chmod 644 "$grp/sim.json" "$grp/fw.bin"
    chmod 666 "$grp/grp-wire.bin"
    (cd "$grp" && echo u | TESSIVON_COMMON_APPDATA="$grp" setpriv --reuid=65534 --regid=65534 \
        --clear-groups "$updater" --console --simulate="$grp/sim.json" > "$work/run/out.txt" 2>&1)
    rc=$?
    check "group-only data folder, user outside: exit 1" test "$rc" -eq 1
    check "group-only data folder: the folder, the reason and the fix are named" \
        grep -qF "The updater cannot use its data folder [$grp/Tessivon Updater]: no file can be created and deleted in it, so the result of an update could not reach the calling program (Permission denied)." out.txt
    check "group-only data folder: the fix is the group" grep -qF "sudo adduser USER tessivon" out.txt
    check "group-only data folder: nothing reached the printer" test ! -s "$grp/grp-wire.bin"
    check "group-only data folder: the hand-off stays" test -f "$grp/Tessivon Updater/printer.txt"
    # update records no result file: it warns that its history cannot be
    # written, and goes on.
    (cd "$grp" && TESSIVON_COMMON_APPDATA="$grp" setpriv --reuid=65534 --regid=65534 \
        --clear-groups "$updater" update --printer "Card Printer 1" --firmware fw.bin \
        --offer E2.10 --yes --simulate="$grp/sim.json" > "$work/run/out.txt" 2> "$work/run/err.txt")
    rc=$?
    check "update with an unwritable history still updates" test "$rc" -eq 0
    check "update warns that its history cannot be written" \
        grep -qF "warning: the update history cannot be written in $grp/Tessivon Updater (Permission denied). Ask an administrator to add you to the group tessivon" err.txt
    # check says the same to the same user, with the fix, and exits 1.
    (cd "$grp" && TESSIVON_COMMON_APPDATA="$grp" TESSIVON_CONFIG_DIR="$grp/no-config" \
        setpriv --reuid=65534 --regid=65534 --clear-groups "$updater" check --simulate="$grp/sim.json" > "$work/run/out.txt" 2>&1)
    rc=$?
    check "check as a user outside the group exits 1" test "$rc" -eq 1
    check "check as a user outside the group names the folder, the reason and the group" \
        grep -qF "FAIL  data-folder: the data folder $grp/Tessivon Updater exists, but this user cannot create and delete files in it (Permission denied). Fix: Ask an administrator to add you to the group tessivon" out.txt
    # Nor may that user read the history: it is refused with the file, the
    # reason and the fix, not taken for a history without updates.
    printf '{}\n' > "$grp/Tessivon Updater/history.jsonl"
    (cd "$grp" && TESSIVON_COMMON_APPDATA="$grp" setpriv --reuid=65534 --regid=65534 \
        --clear-groups "$updater" history > "$work/run/out.txt" 2> "$work/run/err.txt")
    rc=$?
    check "history the user may not read: exit 1" test "$rc" -eq 1
    check "history the user may not read: the file, the reason and the fix are named" \
        grep -qF "the update history cannot be read: $grp/Tessivon Updater/history.jsonl: Permission denied. Ask an administrator to add you to the group tessivon" "$work/run/err.txt"
    check "history the user may not read: not shown as empty" \
        bash -c '! grep -q "No update has been recorded" "$0"' "$work/run/out.txt"
    rm -rf "$grp"
fi

# A catalog for several printers: what `updates` reports, and `update --all`
# updating the two behind it and no other.
fleet=$(mktemp -d)
mkdir -p "$fleet/catalog" "$fleet/data/Tessivon Updater"
head -c 5000 /dev/urandom > "$fleet/catalog/E2.10.bin"
printf '{"format": 1, "firmware": [{"family": "E", "version": "E2.10", "file": "E2.10.bin", "size": 5000, "sha256": "%s"}]}' \
    "$(sha256sum "$fleet/catalog/E2.10.bin" | cut -d' ' -f1)" > "$fleet/catalog/catalog.json"
printf '{"time_scale": 0, "devices": [%s, %s, %s]}' \
    '{"serial": "SIM0001", "queue": "Card Printer 1", "version": "E1.05", "upgrade_version": "E2.10"}' \
    '{"serial": "SIM0002", "queue": "Card Printer 2", "version": "E2.10"}' \
    '{"serial": "SIM0003", "queue": "Card Printer 3", "version": "E2.9", "fault": "upg-ignored"}' > "$fleet/sim.json"
fleet_run() { TESSIVON_COMMON_APPDATA="$fleet/data" TESSIVON_CONFIG_DIR="$fleet/config" \
    "$updater" "$@" --simulate="$fleet/sim.json" > out.txt 2> err.txt; }
fleet_run updates --catalog "$fleet/catalog"
check "updates exits 100: printers are behind" test $? -eq 100
check "updates names the printers behind the catalog" \
    test "$(grep -cE 'E2.10 +update$' out.txt)" -eq 2
fleet_run update --all --catalog "$fleet/catalog" --yes --json
check "update --all exits 0" test $? -eq 0
check "update --all updates the two printers behind and records each" \
    test "$(grep -c '"outcome":"updated"' "$fleet/data/Tessivon Updater/history.jsonl")" -eq 2
check "update --all leaves the current one alone" grep -q '"outcome": "up-to-date"' out.txt
cp "$fleet/catalog/E2.10.bin" "$fleet/E2.10.bin.orig"
printf 'x' | dd of="$fleet/catalog/E2.10.bin" bs=1 seek=100 conv=notrunc status=none
fleet_run update --all --catalog "$fleet/catalog" --yes --json
check "update --all with a file that is not the catalog's exits 1" test $? -eq 1
check "update --all names the mismatch" grep -q '"reason_code": "catalog-mismatch"' out.txt
printf 'x' >> "$fleet/catalog/E2.10.bin"
fleet_run updates --catalog "$fleet/catalog"
check "updates with a file of another size than the catalog's exits 1" test $? -eq 1
check "updates names the file of another size" grep -q 'E2.10.bin" of version E2.10 holds 5001 bytes' err.txt
fleet_run update --all --printer "Card Printer 1" --printer "Card Printer 2" --family A --yes
check "update --all --family with a word is a wrong command line" test $? -eq 2
fleet_run update --printer "Card Printer 1" --printer "Card Printer 2" --firmware fw.bin --offer E2.10 --yes
check "update without --all takes one --printer" test $? -eq 2
for jobs in 0 -1 two 2x 1001 ""; do
    fleet_run update --all --catalog "$fleet/catalog" --yes --jobs "$jobs"
    check "update --all --jobs \"$jobs\" is a wrong command line" test $? -eq 2
    check "update --all --jobs \"$jobs\" says what --jobs takes" \
        grep -q -- "--jobs takes how many printers to update at once" err.txt
done
fleet_run update --printer "Card Printer 1" --firmware fw.bin --offer E2.10 --yes --jobs 2
check "--jobs without --all is a wrong command line" test $? -eq 2
check "--jobs without --all says where it belongs" grep -q -- "--jobs belongs to update --all" err.txt
cp "$fleet/E2.10.bin.orig" "$fleet/catalog/E2.10.bin"
fleet_run update --all --catalog "$fleet/catalog" --yes --json --jobs 1 --verify
check "update --all --jobs 1 --verify with a printer that keeps its version exits 1" test $? -eq 1
check "update --all --verify finds the printer that reports the new version" \
    test "$(grep -c '"verified": true' out.txt)" -eq 1
check "update --all --verify finds the printer that still reports its old one" \
    test "$(grep -c '"verified": false' out.txt)" -eq 1

# Forty printers in an address space of 300 MB: a thread per printer would
# not fit (each reserves its stack); the bounded pool updates them all. A
# sanitizer's build cannot start at all in so little and skips the case.
if (ulimit -v 300000 && "$updater" --help > /dev/null 2>&1); then
    devices=$(for i in $(seq -w 1 40); do
        printf '{"serial": "SIM00%s", "queue": "Card Printer %s", "version": "E1.05"},' "$i" "$i"
    done)
    printf '{"time_scale": 0, "devices": [%s]}' "${devices%,}" > "$fleet/sim.json"
    rm -f "$fleet/data/Tessivon Updater/history.jsonl"
    (ulimit -v 300000 && fleet_run update --all --catalog "$fleet/catalog" --yes --json)
    check "update --all of 40 printers in 300 MB exits 0" test $? -eq 0
    check "update --all of 40 printers in 300 MB documents each" \
        test "$(grep -c '"outcome": "updated"' out.txt)" -eq 40
    check "update --all of 40 printers in 300 MB records each" \
        test "$(grep -c '"outcome":"updated"' "$fleet/data/Tessivon Updater/history.jsonl")" -eq 40
fi
rm -rf "$fleet"

checks_end
