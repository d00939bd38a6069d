#!/usr/bin/env python3
"""Waits until a file whose name starts with PREFIX is made in FOLDER, and
prints its name. Prints "watching" once the watch is in place, so that a
caller can start what makes the file only then: a file that lives for a
moment is seen all the same, which looking at the folder now and then may
miss.

Usage: wait_for_new_file.py FOLDER PREFIX"""
import ctypes
import os
import struct
import sys

IN_CREATE = 0x100
IN_MOVED_TO = 0x80


def main():
    folder, prefix = sys.argv[1], sys.argv[2]
    libc = ctypes.CDLL(None, use_errno=True)
    fd = libc.inotify_init1(0)
    if fd < 0 or libc.inotify_add_watch(fd, os.fsencode(folder), IN_CREATE | IN_MOVED_TO) < 0:
        sys.exit(f"wait_for_new_file: {os.strerror(ctypes.get_errno())}")
    print("watching", flush=True)
    while True:
        events = os.read(fd, 65536)
        at = 0
        while at < len(events):
            _, _, _, length = struct.unpack_from("iIII", events, at)
            name = events[at + 16:at + 16 + length].rstrip(b"\0").decode(errors="replace")
            at += 16 + length
            if name.startswith(prefix):
                print(name, flush=True)
                return


if __name__ == "__main__":
    main()
