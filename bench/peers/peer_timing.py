"""Timing shared by the side-by-side scripts: the CPU time of a child program, one run or the
median of runs, and the spread of this program's time over a peer's across interleaved runs."""

import resource
import statistics
import subprocess


def cpu_seconds():
    used = resource.getrusage(resource.RUSAGE_CHILDREN)
    return used.ru_utime + used.ru_stime


def timed(command):
    """CPU time (user + system) of one run, which a busy machine disturbs less than the clock."""
    start = cpu_seconds()
    done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    took = cpu_seconds() - start
    if done.returncode != 0:
        raise RuntimeError("%s failed: %s" % (command[0], done.stderr.decode(errors="replace")[-400:]))
    return took


def median_seconds(command, runs):
    return statistics.median(timed(command) for _ in range(runs))


def ratio_range(ours, theirs):
    """Run by run, this program's time over the peer's (the runs taken in turn, so each pair saw
    the same moment of the machine): 'median (min-max)'."""
    ratios = [a / b for a, b in zip(ours, theirs) if b > 0]
    if not ratios:
        return "-"
    return "%.2f (%.2f-%.2f)" % (statistics.median(ratios), min(ratios), max(ratios))
