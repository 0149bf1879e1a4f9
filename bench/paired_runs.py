#!/usr/bin/env python3
"""Times commands side by side: round after round, each command once per
round in turn, so that a machine's changing load falls on all of them
alike. Prints the median wall time and peak memory of each, and the ratio of
each median to the first command's.

Usage: paired_runs.py ROUNDS NAME=COMMAND [NAME=COMMAND ...]
(COMMAND runs through the shell, in the current directory.)"""
import os
import statistics
import subprocess
import sys
import time


def main():
    rounds = int(sys.argv[1])
    commands = [arg.split("=", 1) for arg in sys.argv[2:]]
    times = {name: [] for name, _ in commands}
    peaks = {name: [] for name, _ in commands}
    for _ in range(rounds):
        for name, command in commands:
            start = time.perf_counter()
            child = subprocess.Popen(command, shell=True, stdout=subprocess.DEVNULL)
            _, status, usage = os.wait4(child.pid, 0)
            times[name].append(time.perf_counter() - start)
            peaks[name].append(usage.ru_maxrss / 1024)
            if status != 0:
                sys.exit(f"{name}: exit status {status}")
    first = statistics.median(times[commands[0][0]])
    for name, _ in commands:
        median = statistics.median(times[name])
        print(f"{name:40s} median {median:7.3f} s  x{median / first:5.2f}"
              f"  peak {max(peaks[name]):6.0f} MiB")


if __name__ == "__main__":
    main()
