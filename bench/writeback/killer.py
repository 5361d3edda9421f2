#!/usr/bin/env python3
"""Watches the journal of temporaries for the write-back to begin (an open
"+ w" entry), then kills the program PID with SIGKILL DELAY_US microseconds
later; with a negative delay, waits for the write-back to end instead.

usage: killer.py JOURNAL PID DELAY_US
prints "killed US PROGRESS", "ended US" (the write-back ended first, after US
microseconds) or "no-write-back".
"""
import os
import signal
import sys
import time


def open_write_back(journal):
    """Whether the journal lists a write-back not ended, and its last progress."""
    try:
        with open(journal, "rb") as file:
            lines = file.read().split(b"\n")
    except OSError:
        return False, 0
    entries = {}
    for line in lines:
        fields = line.split(b" ")
        # The line's checksum ends it.
        if fields and fields[-1].startswith(b"c="):
            fields = fields[:-1]
        if len(fields) >= 4 and fields[0] == b"+" and fields[1] == b"w":
            entries[(fields[2], fields[3])] = 0
        elif len(fields) == 4 and fields[0] == b"p" and (fields[1], fields[2]) in entries:
            entries[(fields[1], fields[2])] = int(fields[3])
        elif len(fields) == 3 and fields[0] == b"-":
            entries.pop((fields[1], fields[2]), None)
    if not entries:
        return False, 0
    return True, max(entries.values())


def main():
    journal, pid, delay = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    deadline = time.monotonic() + 600
    while not open_write_back(journal)[0]:
        if time.monotonic() > deadline:
            print("no-write-back")
            return
        time.sleep(0.0002)
    began = time.monotonic()
    if delay < 0:
        while open_write_back(journal)[0]:
            time.sleep(0.0002)
        print("ended", int((time.monotonic() - began) * 1e6))
        return
    while time.monotonic() < began + delay / 1e6:
        pass
    os.kill(pid, signal.SIGKILL)
    going_on, progress = open_write_back(journal)
    if going_on:
        print("killed", delay, progress)
    else:
        print("ended", int((time.monotonic() - began) * 1e6))


main()
