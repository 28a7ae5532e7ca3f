#!/usr/bin/env python3
"""Stereo SoundFont voices per core at 48 kHz: this program's playback core (bench/sf2_bench)
beside FluidSynth with 7th-order interpolation, on the same kind of bank, and one table.

The bank, written here: a stereo pair of 48,000-sample sines (0.0577 radians a sample, the left
side a cosine), each looping from sample 100 to 100 before its end, recorded at 48 kHz with root
key 60; one instrument whose two zones play the pair panned hard left and right; one preset, 0:0.
bench/sf2_bench builds the same pair and loop in memory.

FluidSynth renders offline (-F, -r 48000) a Standard MIDI File in which N notes start at once
(velocity 127, keys 48..71 in turn as sf2_bench's voices run at -12..+11 semitones, spread over
the melodic channels) and are held for T seconds, with polyphony raised to 4096, reverb and chorus
off and `interp 7` given through its command file. Its CPU time (user + system) minus that of
the same render with no notes, median of several runs, gives
voices per core = N x T / (CPU time of the N voices).

Differences that remain: FluidSynth plays a stereo note as two mono voices (one per sample of the
pair) and also runs its envelopes, modulators, filter (open at velocity 127) and panned mix for
each voice, the work of a whole player; sf2_bench times the playback core alone (one cursor
stepping through the pair, both sides interpolated with the 8-tap table, summed into a 64-sample
block), as the SoundFont players run it for every voice and sample.

A second table compares whole players: the render tool playing a document of SoundFont Players
(kv_make_bench soundfont N: MIDI In -> containers of N voices, each a player of the bank) beside
FluidSynth at its default settings, both rendering the same song offline; each side's CPU time
minus that of its render of a song with no notes. Runs are interleaved (FluidSynth, then this
program, in turn), and the table gives the ratio this program / FluidSynth of each run's pair with
the smallest and largest ratio.

    bench/peers/run_sf2.py --build build/rel [--runs 5] [--voices 64 256] [--seconds 20]

Pin it to two cores (`taskset -c 6,7 bench/peers/run_sf2.py ...`) for figures worth comparing.
"""

import argparse
import json
import math
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import wave

from peer_timing import median_seconds, timed

RATE = 48000
LENGTH = 48000
LOOP_START, LOOP_END = 100, LENGTH - 100
PADDING = 46  # zero samples the format asks for after each sample
ROOT = 60
KEYS = 24  # keys 48..71, root -12..+11 semitones
CHANNELS = [c for c in range(16) if c != 9]  # channel 10 plays drum kits


# --- the bank -------------------------------------------------------------------------------------


def chunk(tag, body):
    return tag + struct.pack("<I", len(body)) + body + b"\0" * (len(body) & 1)


def riff_list(tag, chunks):
    return chunk(b"LIST", tag + b"".join(chunks))


def name20(s):
    return s.encode().ljust(20, b"\0")[:20]


def write_bank(path):
    right = [round(20000 * math.sin(i * 0.0577)) for i in range(LENGTH)]
    left = [round(20000 * math.cos(i * 0.0577)) for i in range(LENGTH)]
    data = right + [0] * PADDING + left + [0] * PADDING
    smpl = struct.pack("<%dh" % len(data), *data)

    gen_pan, gen_instrument, gen_sample_id, gen_sample_modes = 17, 41, 53, 54
    right_type, left_type = 2, 4
    left_at = LENGTH + PADDING

    def shdr(name, start, link, kind):
        return name20(name) + struct.pack("<5IBbHH", start, start + LENGTH, start + LOOP_START, start + LOOP_END,
                                          RATE, ROOT, 0, link, kind)

    def gens(pairs):
        return b"".join(struct.pack("<Hh", op, amount) for op, amount in pairs)

    zone_left = [(gen_pan, -500), (gen_sample_modes, 1), (gen_sample_id, 1)]
    zone_right = [(gen_pan, 500), (gen_sample_modes, 1), (gen_sample_id, 0)]
    pdta = [
        chunk(b"phdr", name20("pair") + struct.pack("<HHHIII", 0, 0, 0, 0, 0, 0) + name20("EOP") +
              struct.pack("<HHHIII", 0, 0, 1, 0, 0, 0)),
        chunk(b"pbag", struct.pack("<HHHH", 0, 0, 1, 0)),
        chunk(b"pmod", b"\0" * 10),
        chunk(b"pgen", gens([(gen_instrument, 0), (0, 0)])),
        chunk(b"inst", name20("pair") + struct.pack("<H", 0) + name20("EOI") + struct.pack("<H", 2)),
        chunk(b"ibag", struct.pack("<6H", 0, 0, 3, 0, 6, 0)),
        chunk(b"imod", b"\0" * 10),
        chunk(b"igen", gens(zone_left + zone_right + [(0, 0)])),
        chunk(b"shdr", shdr("right", 0, 1, right_type) + shdr("left", left_at, 0, left_type) +
              name20("EOS") + b"\0" * 26),
    ]
    info = [chunk(b"ifil", struct.pack("<HH", 2, 1)), chunk(b"isng", b"EMU8000\0"), chunk(b"INAM", b"pair\0\0")]
    body = b"sfbk" + riff_list(b"INFO", info) + riff_list(b"sdta", [chunk(b"smpl", smpl)]) + \
        riff_list(b"pdta", pdta)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


# --- the notes ------------------------------------------------------------------------------------

DIVISION = 480  # ticks per quarter note; at the default 120 bpm 960 ticks a second


def varlen(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.insert(0, 0x80 | (n & 0x7F))
        n >>= 7
    return bytes(out)


def note(v):
    """The channel and key of voice v: keys cycle like sf2_bench's pitches, channels take turns."""
    return CHANNELS[v // KEYS], ROOT - 12 + v % KEYS


def write_song(path, voices, seconds):
    if voices > len(CHANNELS) * KEYS:
        raise ValueError("at most %d notes sound at once here" % (len(CHANNELS) * KEYS))
    events = b""
    for v in range(voices):
        channel, key = note(v)
        events += varlen(0) + bytes([0x90 | channel, key, 127])
    ticks = seconds * 2 * DIVISION
    # The silent baseline still has to run for T seconds: a controller change marks its end.
    events += varlen(ticks) + bytes([0xB0, 7, 100])
    for v in range(voices):
        channel, key = note(v)
        events += varlen(0) + bytes([0x80 | channel, key, 0])
    events += varlen(0) + b"\xff\x2f\x00"
    with open(path, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, DIVISION) + b"MTrk" + struct.pack(">I", len(events)) + events)


def fluidsynth_command(folder, voices, seconds, interpolation=7):
    """interpolation None: FluidSynth's default settings."""
    bank, song = os.path.join(folder, "pair.sf2"), os.path.join(folder, "notes%d.mid" % voices)
    commands, out = os.path.join(folder, "interp%s.txt" % interpolation), os.path.join(folder, "out%d.wav" % voices)
    if not os.path.exists(bank):
        write_bank(bank)
    write_song(song, voices, seconds)
    with open(commands, "w") as f:
        if interpolation is not None:
            f.write("interp %d\n" % interpolation)
    return ["fluidsynth", "-ni", "-q", "-f", commands, "-F", out, "-r", str(RATE), "-g", "0.02",
            "-o", "synth.polyphony=4096", "-o", "synth.reverb.active=0", "-o", "synth.chorus.active=0",
            bank, song], out


def sounding_until(path, seconds):
    """Whether the render is still sounding in its last 0.1 s before the notes' end."""
    with wave.open(path) as w:
        if w.getnframes() < seconds * RATE:
            return False
        w.setpos(int((seconds - 0.1) * RATE))
        frames = w.readframes(int(0.1 * RATE))
        return max(abs(s) for s in struct.unpack("<%dh" % (len(frames) // 2), frames)) > 0


def fluidsynth_voices_per_core(folder, voices, seconds, runs):
    silent, _ = fluidsynth_command(folder, 0, seconds)
    sounding, out = fluidsynth_command(folder, voices, seconds)
    base = median_seconds(silent, runs)
    took = median_seconds(sounding, runs)
    # A bank FluidSynth refused, or voices it stole, would leave silence before the notes' end.
    if not sounding_until(out, seconds):
        raise RuntimeError("FluidSynth's render of %d notes fell silent before %d s" % (voices, seconds))
    return voices * seconds / (took - base)


def whole_player_ratios(build, folder, voices, seconds, runs):
    """This program's CPU time over FluidSynth's (default settings) for the same song, per run."""
    bank = os.path.join(folder, "pair.sf2")
    if not os.path.exists(bank):
        write_bank(bank)
    tools = os.path.join(build, "tests")
    doc = os.path.join(folder, "players%d.kv1" % voices)
    subprocess.run([os.path.join(tools, "kv_make_bench"), "soundfont", str(voices), doc], check=True)
    ours = {}
    for n in (voices, 0):
        song = os.path.join(folder, "notes%d.mid" % n)
        write_song(song, n, seconds)
        ours[n] = [os.path.join(tools, "kv_render"), "--midi", song, "--soundfont", bank, doc,
                   os.path.join(folder, "ours%d.wav" % n), str(seconds), str(RATE), "64"]
    theirs = {}
    for n in (voices, 0):
        command, _ = fluidsynth_command(folder, n, seconds, interpolation=None)
        theirs[n] = command
    ratios = []
    for _ in range(runs):
        fluid = timed(theirs[voices]) - timed(theirs[0])
        mine = timed(ours[voices]) - timed(ours[0])
        ratios.append(mine / fluid)
    if not sounding_until(os.path.join(folder, "out%d.wav" % voices), seconds):
        raise RuntimeError("FluidSynth's render of %d notes fell silent before %d s" % (voices, seconds))
    return ratios


def our_voices_per_core(build, voices, runs):
    done = subprocess.run([os.path.join(build, "bench", "sf2_bench"), "--benchmark_format=json",
                           "--benchmark_filter=^stereo_voices/%d$" % voices, "--benchmark_repetitions=%d" % runs,
                           "--benchmark_report_aggregates_only=true"], check=True, capture_output=True)
    for entry in json.loads(done.stdout)["benchmarks"]:
        if entry.get("aggregate_name") == "median":
            return entry["voices_per_core"]
    raise RuntimeError("sf2_bench has no case for %d voices" % voices)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build/rel", help="a Release build folder with bench/sf2_bench")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--voices", type=int, nargs="+", default=[64, 256])
    parser.add_argument("--seconds", type=int, default=20)
    parser.add_argument("--keep", help="write the bank, the MIDI files and the renders here and keep them")
    args = parser.parse_args()

    folder = args.keep or tempfile.mkdtemp(prefix="kv_sf2.")
    os.makedirs(folder, exist_ok=True)
    rows = []
    whole = []
    try:
        rows.append(["this program (bench/sf2_bench)"] +
                    ["%.0f" % our_voices_per_core(args.build, n, args.runs) for n in args.voices])
        if shutil.which("fluidsynth") is None:
            rows.append(["fluidsynth, interp 7"] + ["not installed"] * len(args.voices))
        else:
            rows.append(["fluidsynth, interp 7"] +
                        ["%.0f" % fluidsynth_voices_per_core(folder, n, args.seconds, args.runs)
                         for n in args.voices])
            whole = [(n, whole_player_ratios(args.build, folder, n, args.seconds, args.runs)) for n in args.voices]
    finally:
        if not args.keep:
            shutil.rmtree(folder, ignore_errors=True)

    heads = ["engine"] + ["voices per core, %d sounding" % n for n in args.voices]
    print("| " + " | ".join(heads) + " |")
    print("|" + "---|" * len(heads))
    for row in rows:
        print("| " + " | ".join(row) + " |")
    print("\nstereo voices at 48 kHz; medians of %d runs (FluidSynth: CPU seconds of a %d s render minus"
          " a silent one)" % (args.runs, args.seconds))
    if whole:
        print("\n| notes | this program / FluidSynth (default settings), median | min | max |")
        print("|---|---|---|---|")
        for n, ratios in whole:
            print("| %d | %.2f | %.2f | %.2f |" % (n, statistics.median(ratios), min(ratios), max(ratios)))
        print("\nwhole players, CPU time of the render minus a render with no notes, %d interleaved runs"
              % args.runs)


if __name__ == "__main__":
    sys.exit(main())
