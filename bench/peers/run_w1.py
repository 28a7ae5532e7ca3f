#!/usr/bin/python3
"""Times the voice workload W1 and the 1,000-module chain on this program's render tool and on
the peer engines installed here (csound, pd -batch, scsynth in non-real-time mode), several runs
each, and prints one Markdown table of the median CPU times.

W1: N voices, each a band-limited saw into a state-variable low-pass at 1500 Hz (Q 1) into an
ADSR (5 ms, 100 ms, 0.7, 200 ms, linear segments) into a VCA; every voice v starts a note each
second t, held 0.8 s, MIDI key 36 + 2(v mod 16) + ((12 (v div 16)) mod 36) + 5(t mod 4); voices
summed x 0.05 into a 16-bit stereo WAV (32-bit float above 128 voices, which here play in
containers of 128); 48 kHz, block 64, 60 s rendered offline. Every engine's W1 render is then
checked for its notes' onsets, pitches and level (w1_judge.py): a render that is not W1 is
marked rejected in the table, whatever its time.

Chain: a saw through 1,000 multipliers by 1 in a row, rendered 10 s and 100 s; the difference
divided by modules and blocks is the engine's cost per module per block.

Each run times every engine in turn, so a second table gives, for each peer, this program's time
over the peer's run by run: the median and the smallest and largest of the runs' ratios.

    bench/peers/run_w1.py --build build/rel [--runs 5] [--voices [16 64 256]] [--seconds 60] [--no-chain]

Pd writes its file from a thread of its own, which takes its requests one at a time: pinned to a
single core, pd -batch may render the whole workload before that thread has opened the file, and
the render is rejected. Give the run two cores at least (taskset -c 6,7).
"""

import argparse
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile

from peer_timing import ratio_range, timed
from w1_judge import hz, judge, key, read_mono

RATE = 48000
BLOCK = 64
CHAIN = 1000


def wide(voices):
    """Above 128 voices the sum would clip 16 bits at the notes' starts: every render is float."""
    return voices > 128


# --- csound ---------------------------------------------------------------------------------------


def csound_w1(folder, voices, seconds):
    score = []
    for t in range(seconds):
        for v in range(voices):
            score.append("i1 %d 0.8 %.6f" % (t, hz(key(v, t))))
    text = f"""<CsoundSynthesizer>
<CsOptions>
-d -m0 -W {"-f" if wide(voices) else "-s"} -o {folder}/csound.wav
</CsOptions>
<CsInstruments>
sr = {RATE}
ksmps = {BLOCK}
nchnls = 2
0dbfs = 1
instr 1
  asaw vco2 1, p4
  alow, ahigh, aband svfilter asaw, 1500, 1
  aenv linsegr 0, 0.005, 1, 0.1, 0.7, 0.2, 0
  aout = alow * aenv * 0.05
  outs aout, aout
endin
</CsInstruments>
<CsScore>
{chr(10).join(score)}
e {seconds}
</CsScore>
</CsoundSynthesizer>
"""
    path = os.path.join(folder, "w1.csd")
    with open(path, "w") as f:
        f.write(text)
    return ["csound", path]


# --- Pure Data ------------------------------------------------------------------------------------

PD_VOICE = """#N canvas 0 0 600 400 10;
#X obj 10 10 r w1tick;
#X obj 10 40 t b f;
#X obj 60 70 mod 4;
#X obj 60 100 * 5;
#X obj 60 130 + \\$1;
#X obj 60 160 mtof;
#X obj 60 190 tabosc4~ w1saw;
#X msg 200 70 1 5 \\, 0.7 100 5;
#X obj 300 70 delay 800;
#X msg 300 100 0 200;
#X obj 200 160 vline~;
#X obj 60 250 vcf~ 1;
#X obj 120 220 sig~ 1500;
#X obj 60 280 *~;
#X obj 60 310 throw~ w1mix;
#X connect 0 0 1 0;
#X connect 1 1 2 0;
#X connect 2 0 3 0;
#X connect 3 0 4 0;
#X connect 4 0 5 0;
#X connect 5 0 6 0;
#X connect 1 0 7 0;
#X connect 1 0 8 0;
#X connect 7 0 10 0;
#X connect 8 0 9 0;
#X connect 9 0 10 0;
#X connect 6 0 11 0;
#X connect 12 0 11 1;
#X connect 11 1 13 0;
#X connect 10 0 13 1;
#X connect 13 0 14 0;
"""

# A saw's first 40 partials in a table; Pd has no band-limited saw object of its own.
PD_SAW = " ".join("%.6f" % (1.0 / n) for n in range(1, 41))


def pd_w1(folder, voices, seconds):
    with open(os.path.join(folder, "w1voice.pd"), "w") as f:
        f.write(PD_VOICE)
    lines = [
        "#N canvas 0 0 800 600 10;",
        "#X obj 10 10 loadbang;",  # 0
        "#X obj 10 40 t b b b b;",  # 1
        "#X obj 10 200 metro 1000;",  # 2
        "#X obj 10 230 f;",  # 3
        "#X obj 50 230 + 1;",  # 4
        "#X obj 10 260 s w1tick;",  # 5
        "#X obj 300 10 catch~ w1mix;",  # 6
        "#X obj 300 40 *~ 0.05;",  # 7
        "#X obj 300 70 writesf~ 2;",  # 8
        "#X msg 200 100 open -bytes %d %s/pd.wav \\, start;" % (4 if wide(voices) else 2, folder),  # 9
        "#X obj 100 200 delay %d;" % (seconds * 1000),  # 10
        "#X obj 100 230 t b b;",  # 11
        "#X msg 100 260 stop;",  # 12
        "#X msg 150 290 \\; pd quit;",  # 13
        "#X obj 500 10 table w1saw 2051;",  # 14
        "#X msg 400 130 \\; w1saw sinesum 2048 %s \\; pd dsp 1;" % PD_SAW,  # 15
    ]
    for v in range(voices):
        lines.append("#X obj %d %d w1voice %d;" % (20 + 90 * (v % 8), 330 + 25 * (v // 8), key(v, 0)))
    # The trigger fires right to left: the table and dsp, then the file, then the clocks.
    wires = [(0, 0, 1, 0), (1, 3, 15, 0), (1, 2, 9, 0), (1, 0, 2, 0), (1, 0, 10, 0), (2, 0, 3, 0), (3, 0, 5, 0),
             (3, 0, 4, 0), (4, 0, 3, 1), (6, 0, 7, 0), (7, 0, 8, 0), (7, 0, 8, 1), (9, 0, 8, 0), (10, 0, 11, 0),
             (11, 1, 12, 0), (12, 0, 8, 0), (11, 0, 13, 0)]
    lines += ["#X connect %d %d %d %d;" % w for w in wires]
    path = os.path.join(folder, "w1.pd")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return ["pd", "-batch", "-noprefs", "-nosound", "-r", str(RATE), "-path", folder, "-open", path]


def pd_chain(folder, seconds):
    lines = [
        "#N canvas 0 0 800 600 10;",
        "#X obj 10 10 loadbang;",  # 0
        "#X msg 10 40 \\; pd dsp 1;",  # 1
        "#X obj 100 40 delay %d;" % (seconds * 1000),  # 2
        "#X msg 100 70 \\; pd quit;",  # 3
        "#X obj 200 10 phasor~ 110;",  # 4
    ]
    for i in range(CHAIN):
        lines.append("#X obj 200 %d *~ 1;" % (40 + i))
    lines += ["#X connect 0 0 1 0;", "#X connect 0 0 2 0;", "#X connect 2 0 3 0;"]
    for i in range(CHAIN):
        lines.append("#X connect %d 0 %d 0;" % (4 + i, 5 + i))
    path = os.path.join(folder, "chain%d.pd" % seconds)
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return ["pd", "-batch", "-noprefs", "-nosound", "-r", str(RATE), "-open", path]


# --- scsynth --------------------------------------------------------------------------------------


def osc_string(s):
    b = s.encode() + b"\0"
    return b + b"\0" * (-len(b) % 4)


def osc_message(address, *args):
    tags = ","
    data = b""
    for a in args:
        if isinstance(a, bytes):
            tags += "b"
            data += struct.pack(">i", len(a)) + a + b"\0" * (-len(a) % 4)
        elif isinstance(a, str):
            tags += "s"
            data += osc_string(a)
        elif isinstance(a, float):
            tags += "f"
            data += struct.pack(">f", a)
        else:
            tags += "i"
            data += struct.pack(">i", a)
    return osc_string(address) + osc_string(tags) + data


def osc_bundle(seconds, messages):
    tag = int(round(seconds * 2**32))
    body = b"#bundle\0" + struct.pack(">Q", tag)
    for m in messages:
        body += struct.pack(">i", len(m)) + m
    return struct.pack(">i", len(body)) + body


def pstring(s):
    return bytes([len(s)]) + s.encode()


class synthdef:
    """A version-2 synth definition written unit by unit."""

    def __init__(self, name, params):
        self.name = name
        self.params = params  # [(name, default)]
        self.constants = []
        self.units = []

    def const(self, value):
        if value not in self.constants:
            self.constants.append(value)
        return (-1, self.constants.index(value))

    def unit(self, cls, rate, inputs, outputs, special=0):
        spec = []
        for i in inputs:
            spec.append(i if isinstance(i, tuple) else self.const(float(i)))
        self.units.append((cls, rate, spec, outputs, special))
        return [(len(self.units) - 1, k) for k in range(len(outputs))]

    def bytes(self):
        out = b"SCgf" + struct.pack(">ih", 2, 1) + pstring(self.name)
        out += struct.pack(">i", len(self.constants)) + b"".join(struct.pack(">f", c) for c in self.constants)
        out += struct.pack(">i", len(self.params)) + b"".join(struct.pack(">f", d) for _, d in self.params)
        out += struct.pack(">i", len(self.params))
        out += b"".join(pstring(n) + struct.pack(">i", i) for i, (n, _) in enumerate(self.params))
        out += struct.pack(">i", len(self.units))
        for cls, rate, inputs, outputs, special in self.units:
            out += pstring(cls) + struct.pack(">biih", rate, len(inputs), len(outputs), special)
            out += b"".join(struct.pack(">ii", u, k) for u, k in inputs)
            out += b"".join(struct.pack(">b", r) for r in outputs)
        return out + struct.pack(">h", 0)


AUDIO, CONTROL = 2, 1
MUL = 2  # the binary operator index of *


def sc_voice_def():
    d = synthdef("w1voice", [("freq", 440.0), ("gate", 1.0)])
    freq, gate = d.unit("Control", CONTROL, [], [CONTROL, CONTROL])
    saw = d.unit("Saw", AUDIO, [freq], [AUDIO])[0]
    low = d.unit("RLPF", AUDIO, [saw, 1500.0, 1.0], [AUDIO])[0]
    # Linear ADSR: 0 -> 1 in 5 ms, -> 0.7 in 100 ms, sustain, -> 0 in 200 ms; frees the voice.
    env = [0, 3, 2, -99, 1, 0.005, 1, 0, 0.7, 0.1, 1, 0, 0, 0.2, 1, 0]
    amp = d.unit("EnvGen", CONTROL, [gate, 1.0, 0.0, 1.0, 2.0] + [float(x) for x in env], [CONTROL])[0]
    voiced = d.unit("BinaryOpUGen", AUDIO, [low, amp], [AUDIO], MUL)[0]
    mixed = d.unit("BinaryOpUGen", AUDIO, [voiced, 0.05], [AUDIO], MUL)[0]
    d.unit("Out", AUDIO, [0.0, mixed, mixed], [])
    return d.bytes()


def sc_chain_def():
    d = synthdef("chain", [])
    signal = d.unit("LFSaw", AUDIO, [110.0, 0.0], [AUDIO])[0]
    for _ in range(CHAIN):
        signal = d.unit("BinaryOpUGen", AUDIO, [signal, 1.0], [AUDIO], MUL)[0]
    d.unit("Out", AUDIO, [0.0, signal, signal], [])
    return d.bytes()


def scsynth_command(folder, name, score, seconds, sample_format="int16"):
    path = os.path.join(folder, name + ".osc")
    with open(path, "wb") as f:
        f.write(score + osc_bundle(seconds, [osc_message("/c_set", 0, 0.0)]))
    return ["scsynth", "-N", path, "_", os.path.join(folder, name + ".wav"), str(RATE), "WAV", sample_format,
            "-o", "2", "-i", "0", "-z", str(BLOCK), "-D", "0"]


def scsynth_w1(folder, voices, seconds):
    events = {}
    node = 1000
    for t in range(seconds):
        for v in range(voices):
            node += 1
            events.setdefault(t, []).append(osc_message("/s_new", "w1voice", node, 0, 0, "freq", hz(key(v, t))))
            events.setdefault(t + 0.8, []).append(osc_message("/n_set", node, "gate", 0.0))
    score = osc_bundle(0.0, [osc_message("/d_recv", sc_voice_def())])
    for at in sorted(events):
        score += osc_bundle(at, events[at])
    return scsynth_command(folder, "w1", score, seconds, "float" if wide(voices) else "int16")


def scsynth_chain(folder, seconds):
    score = osc_bundle(0.0, [osc_message("/d_recv", sc_chain_def())])
    score += osc_bundle(0.0, [osc_message("/s_new", "chain", 1000, 0, 0)])
    return scsynth_command(folder, "chain%d" % seconds, score, seconds)


# --- this program ---------------------------------------------------------------------------------


def kv_w1(build, folder, voices, seconds):
    doc, song, rec = (os.path.join(folder, n) for n in ("w1.kv1", "w1.mid", "kv.wav"))
    subprocess.run([os.path.join(build, "tests", "kv_make_bench"), "voices", str(voices), str(seconds), doc,
                    song, rec], check=True)
    return [os.path.join(build, "tests", "kv_render"), "--midi", song, doc, os.path.join(folder, "out.wav"),
            str(seconds), str(RATE), str(BLOCK)]


def kv_chain(build, folder, seconds):
    doc = os.path.join(folder, "chain.kv1")
    subprocess.run([os.path.join(build, "tests", "kv_make_bench"), "chain", str(CHAIN), doc], check=True)
    return [os.path.join(build, "tests", "kv_render"), doc, os.path.join(folder, "chain.wav"), str(seconds),
            str(RATE), str(BLOCK)]


# What each engine is, where its W1 render lands, and which Debian package brings it.
ENGINES = [
    ("this program", None, None, "kv.wav"),
    ("csound", "csound", "csound", "csound.wav"),
    ("pd -batch", "pd", "puredata-core", "pd.wav"),
    ("scsynth -N", "scsynth", "supercollider-server", "w1.wav"),
]
WORKLOADS = {"csound": (csound_w1, None), "pd": (pd_w1, pd_chain), "scsynth": (scsynth_w1, scsynth_chain)}


def w1_command(args, folder, program, voices):
    sub = os.path.join(folder, "%s-w1-%d" % (program or "kv", voices))
    os.makedirs(sub, exist_ok=True)
    if program is None:
        return sub, kv_w1(args.build, sub, voices, args.seconds)
    return sub, WORKLOADS[program][0](sub, voices, args.seconds)


def judged(program, path, voices, seconds, reference, gains):
    """Why a W1 render is not W1 (empty when it is). reference holds this program's renders by
    voice count, which the peers' renders are held to; gains, each engine's gain against them at
    the fewest voices it played right (see w1_judge.py)."""
    faults, gain = judge(path, voices, seconds, reference.get(voices), gains.get(program))
    if program is None and not faults:
        reference[voices] = read_mono(path)
    elif not faults and gain is not None:
        gains.setdefault(program, gain)
    if faults:
        print("%s, %d voices: the render is not W1 (%d faults):\n  %s"
              % (program or "this program", voices, len(faults), "\n  ".join(faults[:10])), file=sys.stderr)
    return faults


def interleaved(commands, runs, what):
    """Each engine's time for each run, the engines taking turns within a run so that a pair of
    times saw the same moment of the machine. commands: {engine: callable giving its time}; an
    engine that fails is reported and left out of later runs (its list stays short)."""
    times = {engine: [] for engine in commands}
    failed = set()
    for _ in range(runs):
        for engine, run in commands.items():
            if engine in failed:
                continue
            try:
                times[engine].append(run())
            except RuntimeError as e:
                print("run_w1.py: %s, %s: %s" % (engine or "this program", what, e), file=sys.stderr)
                failed.add(engine)
    return {engine: (None if engine in failed else t) for engine, t in times.items()}


def chain_ns(make):
    """One run's cost per module per block: the 100 s render's time less the 10 s render's."""
    short, long = make(10), make(100)
    return lambda: (timed(long) - timed(short)) / (CHAIN * 90 * RATE / BLOCK) * 1e9


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build/rel", help="a Release build folder with kv_render")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--voices", type=int, nargs="*", default=[16, 64, 256],
                        help="W1's voice counts; none (--voices alone) times the chain only")
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--no-chain", action="store_true", help="time W1 only")
    parser.add_argument("--keep", help="write the workloads and renders here and keep them")
    args = parser.parse_args()
    for tool in ("kv_render", "kv_make_bench"):
        if not os.access(os.path.join(args.build, "tests", tool), os.X_OK):
            print("run_w1.py: %s/tests/%s is missing; build it first" % (args.build, tool), file=sys.stderr)
            return 1

    engines = []
    for label, program, package, render in ENGINES:
        if program and shutil.which(program) is None:
            print("run_w1.py: %s is not installed (Debian package %s, see scripts/deps.sh); its row stays empty"
                  % (program, package), file=sys.stderr)
        engines.append((label, program, render))
    installed = [program for _, program, _ in engines if program is None or shutil.which(program)]

    folder = os.path.abspath(args.keep or tempfile.mkdtemp(prefix="kv_w1."))
    os.makedirs(folder, exist_ok=True)
    cells, ratios, reference, gains = {}, {}, {}, {}
    each = {}
    try:
        for n in args.voices:
            made = {p: w1_command(args, folder, p, n) for p in installed}
            times = interleaved({p: (lambda c=made[p][1]: timed(c)) for p in installed}, args.runs,
                                "%d voices" % n)
            for label, program, render in engines:
                if program not in installed:
                    cells[program, n] = cells[program, "chain"] = "%s not installed" % program
                    continue
                took = times[program]
                if took is None:
                    cells[program, n] = "failed"
                    continue
                each[program, n] = took
                median = statistics.median(took)
                faults = judged(program, os.path.join(made[program][0], render), n, args.seconds, reference, gains)
                if faults:
                    cells[program, n] = "%.3f s, rejected: %s" % (median, faults[0])
                    continue
                cells[program, n] = "%.3f s (%.0fx real time)" % (median, args.seconds / median)
                if program is not None and times[None] is not None:
                    ratios[program, n] = ratio_range(times[None], took)
        if not args.no_chain:
            chained = [p for p in installed if p is None or WORKLOADS[p][1] is not None]
            makers = {}
            for p in chained:
                sub = os.path.join(folder, "%s-chain" % (p or "kv"))
                os.makedirs(sub, exist_ok=True)
                if p is None:
                    makers[p] = chain_ns(lambda s, sub=sub: kv_chain(args.build, sub, s))
                else:
                    makers[p] = chain_ns(lambda s, sub=sub, p=p: WORKLOADS[p][1](sub, s))
            times = interleaved(makers, args.runs, "chain")
            for p in chained:
                if times[p] is None:
                    cells[p, "chain"] = "failed"
                    continue
                cells[p, "chain"] = "%.1f ns" % statistics.median(times[p])
                if p is not None and times[None] is not None:
                    ratios[p, "chain"] = ratio_range(times[None], times[p])
    finally:
        if not args.keep:
            shutil.rmtree(folder, ignore_errors=True)

    columns = list(args.voices) + ["chain"]
    heads = ["engine"] + ["W1, %d voices, %d s" % (n, args.seconds) for n in args.voices]
    heads.append("chain: ns per module per block")
    print("| " + " | ".join(heads) + " |")
    print("|" + "---|" * len(heads))
    for label, program, _ in engines:
        print("| " + " | ".join([label] + [cells.get((program, c), "-") for c in columns]) + " |")
    print("\nmedian CPU seconds (user + system) of %d runs, 48 kHz, block 64; every W1 render checked for its"
          " notes' onsets, pitches and level" % args.runs)

    print("\n| this program's time over | " + " | ".join(heads[1:]) + " |")
    print("|" + "---|" * len(heads))
    for label, program, _ in engines:
        if program is not None:
            print("| " + " | ".join([label] + [ratios.get((program, c), "-") for c in columns]) + " |")
    print("\nmedian (smallest-largest) of the ratios of %d interleaved runs, each run timing every engine in"
          " turn" % args.runs)

    # A median hides a spread of two kinds of runs; the times in run order show it.
    print("\nW1's CPU seconds run by run:")
    for label, program, _ in engines:
        for n in args.voices:
            if (program, n) in each:
                print("  %s, %d voices: %s" % (label, n, " ".join("%.3f" % t for t in each[program, n])))
    return 0


if __name__ == "__main__":
    sys.exit(main())
