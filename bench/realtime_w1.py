#!/usr/bin/python3
"""Plays the voice workload W1 in real time: a JACK server with the dummy backend (48 kHz, a
period of 64 frames by default) runs the engine, a keyboard client playing W1's notes into the
engine's MIDI input and a trivial client that only copies a buffer, for 60 s. Prints each
client's period time as a share of the period (median, 99th, 99.9th percentile, worst) and the
late-client reports the server made about each, then checks the engine's W1 recording as the
peer comparison does (bench/peers/w1_judge.py).

For the engine's longest periods it also prints the engine thread's processor time, page faults
and involuntary switches in each (a period long on the clock but not in processor time waited for
the machine), and the time the hypervisor stole from the cores during the run (/proc/stat).

A virtual machine that reports no stolen time charges the time its host keeps a core to the thread
that was on it, the engine's as any. Probes on each of the given cores tell the two apart (see
bench/realtime_w1.cpp): a spinner of the lowest priority records every gap in its reading of the
clock and the part of it it was charged for without running (the core was away: the host had it),
and a ticker above every other thread wakes every --tick-us and records how late it woke (the core
was away then, even while the engine held it). The report gives the spinners' absences and the
other threads' time by size per minute, what the absences predict for the engine (the chance that
one falls into its periods), and for each of the engine's longest periods its page faults, the
ticker's late time on its core and the spinner's absences on the other cores at the same time, and
the most of it that can have been the engine's own work. Where the processor has an instruction
counter, each period's instructions retired are reported too (a period of ordinary work but a
hundred times the time was not slow by its own doing). The ticker costs its core tens of
microseconds a wake here and interrupts the engine now and then (--tick-us 0 leaves it out,
--no-probes both).

Goal: the engine's worst period under 50 % of the period, and no late report about the engine
that the trivial client does not also get (those are the machine's, not the engine's).

    bench/realtime_w1.py --build build/plain [--voices 64] [--seconds 60] [--period 64] [--cores 6,7]
                         [--no-probes] [--tick-us 1000] [--gap-us 10]

The server and the program run on the given cores (taskset); the server asks for real-time
scheduling and says so when the system refuses it, which the report repeats.
"""

import argparse
import bisect
import collections
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "peers"))
from w1_judge import judge, read_mono  # noqa: E402

RATE = 48000
CLIENTS = ("kvrt", "kvrt-keys", "kvrt-trivial")


def start_server(name, period, cores, log):
    command = ["jackd", "--name", name, "--timeout", "2000", "-d", "dummy", "-r", str(RATE), "-p", str(period)]
    if cores:
        command = ["taskset", "-c", cores] + command
    return subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT, env=dict(os.environ, JACK_NO_AUDIO_RESERVATION="1"))


def late_reports(text):
    """The server's reports of a client that had not finished its period, by client name."""
    late = collections.Counter()
    for m in re.finditer(r"client = (\S+) was not finished|client (\S+) finished after current callback", text):
        late[m.group(1) or m.group(2)] += 1
    return late


def timer_late(text):
    """The dummy backend's own reports of waking late: the machine's, whatever the clients do."""
    return len(re.findall(r"JackTimedDriver::Process XRun", text))


def realtime_refused(text):
    return re.search(r"[Cc]annot (?:use|lock down|set) real-?time|Cannot create realtime", text) is not None


def stolen_ms(cores):
    """Time the hypervisor kept the given cores (all, when none are given) from this machine so
    far, in ms, from /proc/stat; None where the system does not say."""
    wanted = set(cores.split(",")) if cores else None
    total = 0
    try:
        with open("/proc/stat") as f:
            for line in f:
                fields = line.split()
                if not fields or not fields[0].startswith("cpu") or len(fields) < 9:
                    continue
                if (fields[0] == "cpu") != (wanted is None):
                    continue
                if wanted is not None and fields[0][3:] not in wanted:
                    continue
                total += int(fields[8])
    except OSError:
        return None
    return total * 1000 // os.sysconf("SC_CLK_TCK")


def trimmed_recording(path, seconds):
    """The recording from its first sound on (the recorder starts with the engine, the notes
    once every client is connected), written beside it, with the whole seconds it holds."""
    import numpy as np
    from scipy.io import wavfile

    rate, samples = read_mono(path)
    loud = np.flatnonzero(np.abs(samples) > 1e-4)
    if len(loud) == 0:
        return path, 0
    # The first note's attack begins a few samples before it is this loud.
    first = max(0, int(loud[0]) - rate // 2000)
    samples = samples[first:]
    out = path + ".trimmed.wav"
    wavfile.write(out, rate, samples.astype(np.float32))
    return out, min(seconds, int(len(samples) / rate - 0.2))


SIZES_US = (10, 50, 200, 500, 1000)


def read_periods(path):
    """The engine's periods: (start_ns, ns, cpu_ns, faults, switches, note_ons, core_first, core_last,
    instructions, major_faults)."""
    with open(path) as f:
        return [tuple(int(x) for x in line.split()) for line in f if line.strip()]


def read_gaps(path):
    """The probes' records by (kind, core): sorted lists of (start_ns, ns, switches, ticks, away_ns)."""
    gaps = collections.defaultdict(list)
    with open(path) as f:
        for line in f:
            kind, core, start, ns, switches, ticks, away = line.split()
            gaps[(kind, int(core))].append((int(start), int(ns), int(switches), int(ticks), int(away)))
    for records in gaps.values():
        records.sort()
    return gaps


def overlap_ns(records, start, end, less=0):
    """The time of `records` (sorted (start, ns, ...)) inside [start, end), each shortened by `less`
    at its start."""
    if not records:
        return 0
    longest = longest_of(records)
    total = 0
    i = bisect.bisect_left(records, (start - longest,))
    while i < len(records) and records[i][0] < end:
        s, n = records[i][0] + less, records[i][0] + records[i][1]
        total += max(0, min(n, end) - max(s, start))
        i += 1
    return total


_longest = {}


def longest_of(records):
    key = id(records)
    if key not in _longest:
        _longest[key] = (records, max(r[1] for r in records))
    return _longest[key][1]


def size_row(gaps, minutes):
    counts = [0] * len(SIZES_US)
    for gap in gaps:
        ns = gap[1]
        for i, low in enumerate(SIZES_US):
            if ns >= low * 1000 and (i + 1 == len(SIZES_US) or ns < SIZES_US[i + 1] * 1000):
                counts[i] += 1
    return " | ".join("%.0f" % (c / minutes) for c in counts)


def absences(spins):
    """The times the spinner's core was away from this system, (start_ns, ns): the part of each gap
    charged to the spinner as if it ran, taken from the gap's start (the host takes the core from
    the spinner; the threads whose timers fell due meanwhile run after)."""
    return [(g[0], g[4]) for g in spins if g[4] >= SIZES_US[0] * 1000]


def probe_report(folder, args, figures):
    """What the probes saw, beside the engine's periods."""
    periods_path, gaps_path = os.path.join(folder, "periods.txt"), os.path.join(folder, "gaps.txt")
    if not os.path.exists(periods_path):
        return
    periods = read_periods(periods_path)
    if not periods:
        return
    period_ns = float(figures["period_us"]) * 1000
    counted = [p for p in periods if p[8] >= 0]
    if counted:
        instructions = sorted(p[8] for p in counted)
        median = instructions[len(instructions) // 2]
        print("engine's instructions retired per period: median %d, 99.9 %% %d, most %d" % (
            median, instructions[int(0.999 * (len(instructions) - 1))], instructions[-1]))
    if not os.path.exists(gaps_path):
        return
    gaps = read_gaps(gaps_path)
    run_start, run_end = periods[0][0], periods[-1][0] + periods[-1][1]
    minutes = (run_end - run_start) / 60e9
    cores = sorted({core for _, core in gaps} | {int(c) for c in args.cores.split(",") if c.isdigit()})
    engine_on = collections.Counter()
    engine_time = collections.Counter()
    for p in periods:
        engine_on[p[6]] += 1
        engine_time[p[6]] += p[1]
    print("probes (%s gaps of %d us or more; the engine's periods began on cores %s):" % (
        "spinner and ticker every %d us:" % args.tick_us if args.tick_us else "spinner:", args.gap_us,
        ", ".join("%d: %d" % (c, n) for c, n in sorted(engine_on.items()))))
    print("| core | gaps per minute: | %s | time away | engine's periods >= 200 us / >= 500 us: expected from these gaps; seen |" %
          " | ".join("%s us" % ("%d-%d" % (lo, hi) if hi else ">= %d" % lo)
                     for lo, hi in zip(SIZES_US, SIZES_US[1:] + (None,))))
    print("|---|---|%s---|---|" % ("---|" * len(SIZES_US)))
    ticker_base = {}
    away_of = {c: absences(gaps.get(("s", c), [])) for c in cores}
    for core in cores:
        spins = gaps.get(("s", core), [])
        away = away_of[core]
        others = [(g[0], g[1] - g[4]) for g in spins if g[1] - g[4] >= SIZES_US[0] * 1000]
        # An absence begins while the spinner holds the core (in this system's view); the same rate
        # over the engine's time on this core gives the absences to expect inside its periods.
        spinner_held = (run_end - run_start) - sum(g[1] - g[4] for g in spins)
        expect = ["%.1f" % (sum(1 for g in away if g[1] >= low * 1000) * engine_time[core] / max(spinner_held, 1))
                  for low in (200, 500)]
        seen = ["%d" % sum(1 for p in periods if p[6] == core and p[1] >= low * 1000) for low in (200, 500)]
        print("| %d | spinner: the core away from this system | %s | %.1f ms/min | %s; %s |" % (
            core, size_row(away, minutes), sum(g[1] for g in away) / 1e6 / minutes, " / ".join(expect),
            " / ".join(seen)))
        print("| %d | spinner: other threads on the core | %s | %.0f ms/min | |" % (
            core, size_row(others, minutes), sum(g[1] for g in others) / 1e6 / minutes))
        ticks = gaps.get(("t", core), [])
        if ticks:
            late = sorted(g[1] for g in ticks)
            wakes = int(figures.get("probe.%d.wakes" % core, "0"))
            # Waking takes the virtual timer some microseconds every time: that much is not absence.
            ticker_base[core] = late[len(late) // 2] if len(late) * 2 > wakes else 0
            print("| %d | ticker late beyond its usual %d us | %s | %.1f ms/min | |" % (
                core, ticker_base[core] // 1000,
                size_row([(0, max(0, g[1] - ticker_base[core])) for g in ticks
                          if g[1] - ticker_base[core] >= SIZES_US[0] * 1000], minutes),
                sum(max(0, g[1] - ticker_base[core]) for g in ticks) / 1e6 / minutes))
    # The engine's longest periods against the probes at the same instant. Its own work in a period
    # is at most its thread's processor time (which counts the host's time while it ran) and at most
    # the period less the time its core was away (seen by the ticker, to the ticker's interval).
    def core_away(p):
        return max(overlap_ns(gaps.get(("t", c), []), p[0], p[0] + p[1], ticker_base.get(c, 0))
                   for c in {p[6], p[7]}) if ticker_base else 0

    def own_at_most(p):
        return min(p[2], p[1] - core_away(p))

    longest = sorted(range(len(periods)), key=lambda i: -periods[i][1])[:10]
    per_second = RATE / args.period
    print("engine's longest periods against the probes (processor time: its thread's; away: the ticker's"
          " late time on the engine's core, the spinner's absences on the other cores at the same time):")
    print("| at second | period | core | notes started | page faults (major) | switches | processor time | instructions"
          " | away, its core | away, other cores | the engine's own at most |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    for i in longest:
        p = periods[i]
        start, ns, cpu, faults, switches, notes, first, last, instr, major = p
        others = {c: overlap_ns(away_of[c], start, start + ns) for c in cores if c not in (first, last)}
        print("| %.3f | %.0f %% | %d%s | %d | %d (%d) | %d | %.0f %% | %s | %s | %s | %.0f %% |" % (
            i / per_second, 100 * ns / period_ns, first, "" if last == first else "->%d" % last, notes, faults, major,
            switches,
            100 * cpu / period_ns, instr if instr >= 0 else "-",
            "%d us" % (core_away(p) // 1000) if ticker_base else "-",
            ", ".join("%d: %d us" % (c, t // 1000) for c, t in others.items()) or "-",
            100 * own_at_most(p) / period_ns))
    own = sorted(own_at_most(p) for p in periods)
    print("engine's own time at most (the lesser of its processor time and the period less its core's absence):"
          " 99.9 %% %.1f %%, worst %.1f %% of the period" % (
              100 * own[int(0.999 * (len(own) - 1))] / period_ns, 100 * own[-1] / period_ns))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build/plain", help="a build folder with kv_realtime_w1 and kv_make_bench")
    parser.add_argument("--voices", type=int, default=64)
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--period", type=int, default=64)
    parser.add_argument("--cores", default="6,7", help="cores for the server and the program; empty for any")
    parser.add_argument("--keep", help="keep the document, the recording, the server's log, the engine's"
                        " periods (periods.txt) and the probes' gaps (gaps.txt) in this folder")
    parser.add_argument("--no-probes", action="store_true", help="run without the probes on the cores")
    parser.add_argument("--tick-us", type=int, default=1000,
                        help="the ticker's interval; 0 for none (each wake costs the core tens of microseconds here)")
    parser.add_argument("--gap-us", type=int, default=10, help="the shortest gap a probe records")
    args = parser.parse_args()
    program = os.path.join(args.build, "bench", "kv_realtime_w1")
    make = os.path.join(args.build, "tests", "kv_make_bench")
    for tool in (program, make):
        if not os.access(tool, os.X_OK):
            print("realtime_w1.py: %s is missing; build it first" % tool, file=sys.stderr)
            return 1
    if shutil.which("jackd") is None:
        print("realtime_w1.py: jackd is not installed (Debian package jackd2, see scripts/deps.sh)", file=sys.stderr)
        return 1

    folder = os.path.abspath(args.keep or tempfile.mkdtemp(prefix="kv_rt."))
    os.makedirs(folder, exist_ok=True)
    doc, song, rec = (os.path.join(folder, n) for n in ("w1.kv1", "w1.mid", "w1.wav"))
    # The recording runs from the engine's start: room for the clients to connect.
    subprocess.run([make, "voices", str(args.voices), str(args.seconds + 5), doc, song, rec], check=True)
    name = "kvrt-bench-%d" % os.getpid()
    log_path = os.path.join(folder, "jackd.log")
    server = None
    try:
        with open(log_path, "w") as log:
            server = start_server(name, args.period, args.cores, log)
            time.sleep(1.0)
            if server.poll() is not None:
                print("realtime_w1.py: the JACK server did not start:\n" + open(log_path).read()[-600:],
                      file=sys.stderr)
                return 3
            probing = bool(args.cores) and not args.no_probes
            options = ["--probe-cores", args.cores, "--gap-us", str(args.gap_us), "--tick-us", str(args.tick_us),
                       "--gaps", os.path.join(folder, "gaps.txt")] if probing else []
            command = [program] + options + [doc, str(args.voices), str(args.seconds),
                                             os.path.join(folder, "periods.txt"), log_path]
            if args.cores:
                command = ["taskset", "-c", args.cores] + command
            stolen_before = stolen_ms(args.cores)
            done = subprocess.run(command, capture_output=True, text=True, timeout=args.seconds + 120,
                                  env=dict(os.environ, JACK_DEFAULT_SERVER=name, JACK_NO_START_SERVER="1"))
            stolen_after = stolen_ms(args.cores)
    finally:
        if server is not None:
            server.terminate()
            try:
                server.wait(10)
            except subprocess.TimeoutExpired:
                server.kill()
                server.wait()
    with open(log_path, "rb") as f:
        server_bytes = f.read()
    server_text = server_bytes.decode(errors="replace")
    if done.returncode != 0:
        print("realtime_w1.py: kv_realtime_w1 failed: " + done.stderr[-600:], file=sys.stderr)
        return 3
    if done.stderr:
        print(done.stderr.strip(), file=sys.stderr)
    figures = dict(line.split(" ", 1) for line in done.stdout.splitlines() if " " in line)
    # The reports made while the notes played, not those of the clients' set-up.
    start, end = int(figures["server_log.start"]), int(figures["server_log.end"])
    run_text = server_bytes[start:end].decode(errors="replace") if 0 <= start <= end else server_text
    late = late_reports(run_text)

    print("W1, %d voices, %d s, %d Hz, period %d frames (%s us)%s" % (
        args.voices, args.seconds, RATE, args.period, figures["period_us"],
        "; the server ran WITHOUT real-time scheduling" if realtime_refused(server_text) else ""))
    print("| client | periods | median | 99 % | 99.9 % | worst | late reports during the run |")
    print("|---|---|---|---|---|---|---|")
    for who, client in (("engine", "kvrt"), ("keys", "kvrt-keys"), ("trivial", "kvrt-trivial")):
        print("| %s | %s | %s %% | %s %% | %s %% | %s %% | %d |" % (
            client, figures[who + ".periods"], figures[who + ".median_percent"], figures[who + ".p99_percent"],
            figures[who + ".p999_percent"], figures[who + ".worst_percent"], late.get(client, 0)))
    per_second = RATE / args.period
    for who in ("engine", "trivial"):
        periods = [tuple(map(float, x.split(":"))) for x in figures[who + ".longest"].split()]
        print("%s's longest periods (at second: %% of the period): %s" % (who, ", ".join(
            "%.3f: %.0f %%" % (n / per_second, share) for n, share in periods)))
    # Whether the engine's longest periods were its own work: processor time against the clock.
    details = [x.split(":") for x in figures.get("engine.longest_details", "").split()]
    print("engine's longest periods (at second: processor time as %% of the period, page faults, involuntary"
          " switches, notes started): %s" % ", ".join(
              "%.3f: %s %%, %s, %s, %s" % (int(n) / per_second, cpu, faults, switches, notes)
              for n, cpu, faults, switches, notes in details))
    for key, what in (("note_start_periods", "periods in which notes started"), ("other_periods", "other periods")):
        count, median, p999, worst = figures["engine." + key].split()
        print("engine's %s: %s, median %s %%, 99.9 %% %s %%, worst %s %%" % (what, count, median, p999, worst))
    print("engine's periods with page faults: %s; involuntary switches: %s; time stolen by the hypervisor from"
          " the cores during the run: %s" % (
              figures.get("engine.periods_with_faults", "?"), figures.get("engine.involuntary_switches", "?"),
              "%d ms" % (stolen_after - stolen_before) if None not in (stolen_before, stolen_after) else "unknown"))
    others = {c: n for c, n in late.items() if c not in CLIENTS}
    print("during the run: %s xrun notifications; the backend's timer woke late %d times; late reports about"
          " other clients: %s" % (figures["engine.xrun_callbacks"], timer_late(run_text), others or "none"))
    print("notes sent %s, not sent %s; engine events lost %s; page faults on the engine's thread %s" % (
        figures["notes.sent"], figures["notes.lost"], figures["events.lost"], figures["engine.page_faults"]))

    print("engine's instructions retired: %s" % (
        "counted" if figures.get("engine.instructions") == "counted"
        else "not counted (%s)" % figures.get("engine.instructions", "?")))
    for key, value in figures.items():
        if key.endswith(".problem"):
            print("%s: %s" % (key, value))
    probe_report(folder, args, figures)

    recording, whole = trimmed_recording(rec, args.seconds)
    faults = judge(recording, args.voices, whole)[0] if whole > 0 else ["the recording is silent"]
    print("recording (%d s checked): %s" % (whole, "plays W1" if not faults else "NOT W1: " + "; ".join(faults[:5])))
    worst = float(figures["engine.worst_percent"])
    engine_late, trivial_late = late.get("kvrt", 0), late.get("kvrt-trivial", 0)
    print("goal: worst under 50 %%: %s; no late report about the engine beyond the trivial client's: %s" % (
        "met" if worst < 50 else "NOT met", "met" if engine_late <= trivial_late else "NOT met"))
    if not args.keep:
        shutil.rmtree(folder, ignore_errors=True)
    return 0 if not faults else 2


if __name__ == "__main__":
    sys.exit(main())
