#!/usr/bin/env python3
"""The event log calls a program made under Wine, from its debug output.

With WINEDEBUG=fixme+advapi,+eventlog Wine prints each ReportEventW as one
line with the type and the event id, then one line per insert string, all
from the calling thread; threads are told apart by their id. Prints the
calls as a JSON list of {"type", "id", "strings"} in the order they began.

Usage: event_calls.py WINE_DEBUG_OUTPUT
"""
import json
import re
import sys

CALL = re.compile(r"^([0-9a-f]+):fixme:advapi:ReportEventW \([^,]*,0x([0-9a-f]+),0x[0-9a-f]+,"
                  r"0x([0-9a-f]+),[^,]*,0x([0-9a-f]+),")
STRING = re.compile(r'^([0-9a-f]+):(?:trace|warn|err):eventlog:ReportEventW L"(.*)"$')


def unescape(text):
    """Wine's debugstr_w: \\XXXX for a UTF-16 unit, C escapes otherwise."""
    out, i = [], 0
    while i < len(text):
        c = text[i]
        if c != "\\":
            out.append(c)
            i += 1
            continue
        nxt = text[i + 1]
        if re.match(r"[0-9a-fA-F]{4}", text[i + 1:i + 5]):
            out.append(chr(int(text[i + 1:i + 5], 16)))
            i += 5
        else:
            out.append({"n": "\n", "r": "\r", "t": "\t"}.get(nxt, nxt))
            i += 2
    # Join surrogate pairs back into their characters.
    return "".join(out).encode("utf-16", "surrogatepass").decode("utf-16")


def calls(lines):
    found, open_calls = [], {}
    for line in lines:
        line = line.rstrip("\n")
        match = CALL.match(line)
        if match:
            call = {"type": int(match[2], 16), "id": int(match[3], 16), "strings": [],
                    "expected": int(match[4], 16)}
            open_calls[match[1]] = call
            found.append(call)
            continue
        match = STRING.match(line)
        if match and match[1] in open_calls:
            open_calls[match[1]]["strings"].append(unescape(match[2]))
    for call in found:
        del call["expected"]
    return found


if __name__ == "__main__":
    with open(sys.argv[1], encoding="utf-8", errors="replace") as output:
        json.dump(calls(output), sys.stdout, ensure_ascii=False)
