#!/usr/bin/env python3
"""Times a command several times and prints the shortest wall time and the least CPU time (user + system), in
seconds. On a busy machine the least CPU time is the steadier figure.

    best_of.py N [--setup SHELL-COMMAND] -- COMMAND...

The setup command runs before each run and is not timed; the command's output is discarded.
"""
import os
import resource
import subprocess
import sys
import time

args = sys.argv[1:]
runs = int(args.pop(0))
setup = None
if args and args[0] == "--setup":
    setup = args[1]
    args = args[2:]
if args and args[0] == "--":
    args = args[1:]

best_wall = best_cpu = None
for _ in range(runs):
    if setup:
        subprocess.run(setup, shell=True, check=True)
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    best_wall = wall if best_wall is None else min(best_wall, wall)
    best_cpu = cpu if best_cpu is None else min(best_cpu, cpu)
print(f"{best_wall:.3f} {best_cpu:.3f}")
