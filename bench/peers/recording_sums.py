#!/usr/bin/env python3
"""Prints a SHA-256 of every recording a speed change must leave bit for bit as it was: the voice
workload W1 (16 and 64 voices in 16-bit, 256 voices in 32-bit float), the 1,000-module chain,
SoundFont players sounding 8 and 64 notes of run_sf2.py's bank and song, and the examples, each
rendered by the render tool at 48 kHz/64, 44.1 kHz/96 and 96 kHz/128.
Run it on a build before and after the change and compare the two listings:

    bench/peers/recording_sums.py --build build/plain > before.txt
    ... change, build ...
    bench/peers/recording_sums.py --build build/plain | diff before.txt -

With --check FILE it compares with a listing kept in the tree (tests/expected_recording_sums.txt,
the renders of the last release) and fails naming every recording that differs; the test command
runs it so. A change that must change a recording says why in its commit and writes the listing
again (--build build/plain > tests/expected_recording_sums.txt).
"""

import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import struct
import tempfile

from run_sf2 import write_bank, write_song

SETTINGS = [(48000, 64), (44100, 96), (96000, 128)]
SECONDS = 3


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def sounding(path):
    """Whether a WAV file's samples are anything but silence: a silent render would guard nothing."""
    with open(path, "rb") as f:
        data = f.read()
    at = 12
    while at + 8 <= len(data):
        tag, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        if tag == b"data":
            return any(data[at + 8:at + 8 + size])
        at += 8 + size + (size & 1)
    return False


def run(command):
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if done.returncode != 0:
        raise RuntimeError("%s failed: %s" % (" ".join(command), done.stderr.decode(errors="replace")[-400:]))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build/plain", help="a build folder with kv_render and kv_make_bench")
    parser.add_argument("--check", help="a listing to compare with; differences fail")
    args = parser.parse_args()
    lines = []

    def say(line):
        lines.append(line)
        if not args.check:
            print(line, flush=True)

    tools = os.path.join(args.build, "tests")
    render, make = os.path.join(tools, "kv_render"), os.path.join(tools, "kv_make_bench")
    source = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    folder = tempfile.mkdtemp(prefix="kv_sums.")
    try:
        chain = os.path.join(folder, "chain.kv1")
        run([make, "chain", "1000", chain])
        bank = os.path.join(folder, "pair.sf2")
        write_bank(bank)
        players = []
        for notes in (8, 64):
            doc, song = os.path.join(folder, "sf%d.kv1" % notes), os.path.join(folder, "sf%d.mid" % notes)
            run([make, "soundfont", str(notes), doc])
            write_song(song, notes, SECONDS - 1)
            players.append((notes, doc, song))
        for rate, block in SETTINGS:
            setting = "%d/%d" % (rate, block)
            for voices in (16, 64, 256):
                doc, song, rec = (os.path.join(folder, "w1-%d.%s" % (voices, k)) for k in ("kv1", "mid", "wav"))
                run([make, "voices", str(voices), str(SECONDS), doc, song, rec])
                run([render, "--midi", song, doc, os.path.join(folder, "out.wav"), str(SECONDS), str(rate), str(block)])
                say("W1 %3d voices  %-10s %s" % (voices, setting, digest(rec)))
            for notes, doc, song in players:
                out = os.path.join(folder, "out.wav")
                run([render, "--midi", song, "--soundfont", bank, doc, out, str(SECONDS), str(rate), str(block)])
                if not sounding(out):
                    raise RuntimeError("the SoundFont player's render of %d notes is silent" % notes)
                say("SoundFont %3d   %-10s %s" % (notes, setting, digest(out)))
            documents = [("chain", chain)] + [(name, os.path.join(source, "examples", name))
                                             for name in sorted(os.listdir(os.path.join(source, "examples")))]
            for name, doc in documents:
                out = os.path.join(folder, "out.wav")
                run([render, doc, out, str(SECONDS), str(rate), str(block)])
                say("%-16s %-10s %s" % (name, setting, digest(out)))
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    if not args.check:
        return 0
    with open(args.check) as f:
        expected = [line.rstrip("\n") for line in f if line.strip()]
    if lines == expected:
        print("%d recordings as in %s" % (len(lines), args.check))
        return 0
    kept, now = set(expected), set(lines)
    for line in expected:
        if line not in now:
            print("was:  " + line)
    for line in lines:
        if line not in kept:
            print("now:  " + line)
    print("recordings differ from %s: a change that only makes things faster must not change one" % args.check)
    return 1


if __name__ == "__main__":
    sys.exit(main())
