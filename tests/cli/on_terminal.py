#!/usr/bin/env python3
"""Runs the program with standard input and standard error on a
pseudo-terminal of a given width, as a person's terminal is, and standard
output into a file. Once MARKER shows on the terminal, sends SIGNAL (a name
such as SIGTERM) or, for "type:TEXT", types TEXT. Leaves what the terminal
showed in TRANSCRIPT and ends with the program's exit code (99 when the
marker never came).

    on_terminal.py COLUMNS MARKER SIGNAL TRANSCRIPT OUTPUT PROGRAM [ARG...]
"""
import fcntl
import os
import select
import signal
import struct
import subprocess
import sys
import termios
import time

columns, marker, action, transcript, output = sys.argv[1:6]
program = sys.argv[6:]
master, slave = os.openpty()
fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, int(columns), 0, 0))


def default_signals():
    # A shell running this in the background ignores SIGINT for its
    # children; the program must meet the signal as a terminal sends it.
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, signal.SIG_DFL)


with open(output, "wb") as out:
    child = subprocess.Popen(program, stdin=slave, stdout=out, stderr=slave,
                             preexec_fn=default_signals)
os.close(slave)
seen = b""
acted = not marker
deadline = time.monotonic() + 60
while True:
    if not acted and marker.encode() in seen:
        acted = True
        if action.startswith("type:"):
            os.write(master, action[5:].encode())
        else:
            child.send_signal(getattr(signal, action))
    if time.monotonic() > deadline:
        child.kill()
        break
    ready, _, _ = select.select([master], [], [], 1.0)
    if not ready:
        if child.poll() is not None:
            break
        continue
    try:
        chunk = os.read(master, 4096)
    except OSError:  # the terminal's other end is gone with the program
        break
    if not chunk:
        break
    seen += chunk
code = child.wait()
with open(transcript, "wb") as f:
    f.write(seen)
sys.exit(code if acted else 99)
