#!/usr/bin/env bash
# How the program ends when its surroundings turn against it: a shared
# history that someone keeps locked or has linked elsewhere, a reader of its
# output that goes away, a file size limit, and stop signals at the very end
# of an update.
set -u
updater=$1
work=$(mktemp -d)
# Only this shell cleans up: a signal may reach a child shell before it
# becomes the program, and that child must not take the folder away.
trap '[ "$BASHPID" = "$$" ] && rm -rf "$work"' EXIT
. "$(dirname "$0")/../support/checks.sh"

export TESSIVON_COMMON_APPDATA="$work/appdata"
data="$TESSIVON_COMMON_APPDATA/Tessivon Updater"
history="$data/history.jsonl"
mkdir -p "$data" "$work/run"
cd "$work/run"
printf '{"time_scale": 0, "devices": [{"serial": "SIM0001", "queue": "Card Printer 1", "version": "E1.05"}]}' > one.json
head -c 300000 /dev/urandom > fw.bin
update() { "$updater" update --printer "Card Printer 1" --firmware "$1" --offer E2.10 --yes --simulate=one.json; }
entries() { python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["entries"]))' "$1"; }

# Whoever can open the history can lock it, for as long as they like: the
# update neither waits for it nor fails because of it.
update fw.bin > out.txt 2> err.txt
check "a first update makes the history" test -f "$history"
check "the history is not for others" test "$(( $(stat -c %#a "$history") & 07 ))" -eq 0
exec 9< "$history"
flock -x 9
timeout 60 "$updater" update --printer "Card Printer 1" --firmware fw.bin --offer E2.10 --yes \
    --simulate=one.json 9<&- > out.txt 2> err.txt
rc=$?
exec 9<&-
check "a locked history does not hold up the update (exit $rc)" test "$rc" -eq 0
check "a locked history is said" grep -q "cannot write the update history" err.txt
check "the update was done all the same" grep -q "^Updated:" out.txt

# A second name for the history (a hard link to a file of someone else's
# choosing) is not appended into.
mv "$history" "$work/saved.jsonl"
printf 'someone else\n' > "$work/theirs.txt"
ln "$work/theirs.txt" "$history"
update fw.bin > out.txt 2> err.txt
check "a hard-linked history does not stop the update" test $? -eq 0
check "a hard-linked history is said" grep -q "cannot write the update history" err.txt
check "the linked file is untouched" test "$(cat "$work/theirs.txt")" = "someone else"
rm -f "$history"
mv "$work/saved.jsonl" "$history"

# A reader that goes away (| head) ends no transfer halfway.
{ update fw.bin; echo $? > rc.txt; } 2> err.txt | head -c 1 > /dev/null
check "a closed standard output does not end the update (exit $(cat rc.txt))" \
    test "$(cat rc.txt)" -eq 0
"$updater" history --json > history.json
check "the update with a closed output is recorded" test "$(entries history.json)" -eq 2

# Past the file size limit the result file cannot be written: said, and the
# update is not ended by the signal (output through a pipe, which no limit
# cuts).
printf '*Card Printer 1\r\nEnglish\r\n%s' "$work" > "$data/printer.txt"
printf 'E2.10\r\nfw.bin\r\n' > Updatefile.txt
rm -f "$data/FWoutput.txt"
(ulimit -f 0; echo u | "$updater" --console --simulate=one.json 2>&1; echo "exit $?") | cat > out.txt
check "the file size limit does not end the program" grep -q "^exit 0$" out.txt
check "the update went on" grep -q "Successfully sent firmware to the printer." out.txt
check "the result file that could not be written is said" \
    grep -q "cannot write the result file" out.txt
check "no result file is left" test ! -e "$data/FWoutput.txt"

# A stop signal right at the end of a tiny update (as a signal may come
# while the program ends) ends it by the stop or by its own end, never by a
# crash.
printf 'x' > tiny.bin
crashes=0
for ((run = 0; run < 150; run++)); do
    # The program itself in the background (a shell function would be a
    # subshell, and the signal would reach that instead).
    "$updater" update --printer "Card Printer 1" --firmware tiny.bin --offer E2.10 --yes \
        --simulate=one.json > /dev/null 2> stop-err.txt &
    pid=$!
    sleep "0.0$((12 + RANDOM % 9))"
    kill -TERM "$pid" 2> /dev/null
    wait "$pid"
    rc=$?
    if [ "$rc" -ne 0 ] && [ "$rc" -ne 143 ]; then
        crashes=$((crashes + 1))
        echo "run $run ended with $rc: $(head -c 300 stop-err.txt)"
    fi
done
check "a stop at the end never crashes" test "$crashes" -eq 0
"$updater" history > history.txt
check "the history still reads after the stops" test -s history.txt

# A reader that takes only the start of a long document (history --json |
# head) is no failure: nothing is said and the exit code is 0.
python3 -c '
import json, sys
line = json.dumps({"time": "2026-01-01T00:00:00Z", "printer": "Card Printer 1", "serial": "SIM0001",
                   "version_before": "E1.05", "version_offered": "E2.10", "firmware_file": "fw.bin",
                   "firmware_size": 5, "byte_sum": 1, "bytes_sent": 5, "outcome": "updated",
                   "reason": "", "reason_code": "updated", "duration_ms": 1})
with open(sys.argv[1], "a") as history:
    history.write((line + "\n") * 3000)' "$history"
{ "$updater" history --json 2> err.txt; echo $? > rc.txt; } | head -c 100 > /dev/null
check "history --json | head exits 0 (got $(cat rc.txt))" test "$(cat rc.txt)" -eq 0
check "history --json | head says nothing" test ! -s err.txt

# The cryptographic library that cannot be loaded (here a broken file found
# first in its place) fails what needs it with a sentence and the exit code
# of a failure, not an abort without a word. An unsigned update does without
# it; a publisher's digest of a release does not.
mkdir -p "$work/broken-lib" "$work/release"
printf 'not a library' > "$work/broken-lib/libgcrypt.so.20"
cp fw.bin "$work/release/fw.bin"
LD_LIBRARY_PATH="$work/broken-lib" "$updater" catalog add "$work/release" "$work/release/fw.bin" \
    --version E2.10 > out.txt 2> err.txt
rc=$?
check "a library that cannot be loaded fails the digest (exit $rc)" test "$rc" -eq 1
check "a library that cannot be loaded is said" grep -q "^tessivon-updater: .*libgcrypt" err.txt
LD_LIBRARY_PATH="$work/broken-lib" update fw.bin > out.txt 2> err.txt
rc=$?
check "an unsigned update does without the library (exit $rc)" test "$rc" -eq 0

checks_end
