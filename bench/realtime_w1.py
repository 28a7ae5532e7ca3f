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

Goal: the engine's worst period under 50 % of the period, and no late report about the engine
that the trivial client does not also get (those are the machine's, not the engine's).

    bench/realtime_w1.py --build build/plain [--voices 64] [--seconds 60] [--period 64] [--cores 6,7]

The server and the program run on the given cores (taskset); the server asks for real-time
scheduling and says so when the system refuses it, which the report repeats.
"""

import argparse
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


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build/plain", help="a build folder with kv_realtime_w1 and kv_make_bench")
    parser.add_argument("--voices", type=int, default=64)
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--period", type=int, default=64)
    parser.add_argument("--cores", default="6,7", help="cores for the server and the program; empty for any")
    parser.add_argument("--keep", help="keep the document, the recording, the server's log and the engine's"
                        " period times (periods.txt, ns) in this folder")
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
            command = [program, doc, str(args.voices), str(args.seconds), os.path.join(folder, "periods.txt"),
                       log_path]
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
