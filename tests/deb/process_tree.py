#!/usr/bin/env python3
"""Prints a process and its descendants from `ps -eo uid=,pid=,ppid=,comm=`
output, one per line as "UID PID COMM", indented by depth. A root process
that is neither the engine helper nor below it is marked "<- root".
    process_tree.py PS_FILE PID"""
import sys

rows = [line.split(None, 3) for line in open(sys.argv[1]) if line.strip()]
children = {}
for uid, pid, ppid, comm in rows:
    children.setdefault(ppid, []).append((uid, pid, comm.strip()))


def walk(pid, depth, under_helper):
    for uid, child, comm in children.get(pid, []):
        helper = under_helper or comm.startswith("vostrel-engine")
        mark = "  <- root" if uid == "0" and not helper else ""
        print("%s%s %s %s%s" % ("  " * depth, uid, child, comm, mark))
        walk(child, depth + 1, helper)


top = [r for r in rows if r[1] == sys.argv[2]]
if top:
    print("%s %s %s" % (top[0][0], top[0][1], top[0][3].strip()))
    walk(sys.argv[2], 1, False)
