"""Timing shared by the side-by-side scripts: the CPU time of a child program, median of runs."""

import resource
import statistics
import subprocess


def cpu_seconds():
    used = resource.getrusage(resource.RUSAGE_CHILDREN)
    return used.ru_utime + used.ru_stime


def median_seconds(command, runs):
    """CPU time (user + system) of the render, which a busy machine disturbs less than the clock."""
    times = []
    for _ in range(runs):
        start = cpu_seconds()
        done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        times.append(cpu_seconds() - start)
        if done.returncode != 0:
            raise RuntimeError("%s failed: %s" % (command[0], done.stderr.decode(errors="replace")[-400:]))
    return statistics.median(times)
