#!/usr/bin/env python3
"""Prints a SHA-256 of every recording a speed change must leave bit for bit as it was: the voice
workload W1 (16 and 64 voices in 16-bit, 256 voices in 32-bit float), the 1,000-module chain and
the examples, each rendered by the render tool at 48 kHz/64, 44.1 kHz/96 and 96 kHz/128.
Run it on a build before and after the change and compare the two listings:

    bench/peers/recording_sums.py --build build/plain > before.txt
    ... change, build ...
    bench/peers/recording_sums.py --build build/plain | diff before.txt -
"""

import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

SETTINGS = [(48000, 64), (44100, 96), (96000, 128)]
SECONDS = 3


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def run(command):
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if done.returncode != 0:
        raise RuntimeError("%s failed: %s" % (" ".join(command), done.stderr.decode(errors="replace")[-400:]))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build/plain", help="a build folder with kv_render and kv_make_bench")
    args = parser.parse_args()
    tools = os.path.join(args.build, "tests")
    render, make = os.path.join(tools, "kv_render"), os.path.join(tools, "kv_make_bench")
    source = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    folder = tempfile.mkdtemp(prefix="kv_sums.")
    try:
        chain = os.path.join(folder, "chain.kv1")
        run([make, "chain", "1000", chain])
        for rate, block in SETTINGS:
            setting = "%d/%d" % (rate, block)
            for voices in (16, 64, 256):
                doc, song, rec = (os.path.join(folder, "w1-%d.%s" % (voices, k)) for k in ("kv1", "mid", "wav"))
                run([make, "voices", str(voices), str(SECONDS), doc, song, rec])
                run([render, "--midi", song, doc, os.path.join(folder, "out.wav"), str(SECONDS), str(rate), str(block)])
                print("W1 %3d voices  %-10s %s" % (voices, setting, digest(rec)))
            documents = [("chain", chain)] + [(name, os.path.join(source, "examples", name))
                                             for name in sorted(os.listdir(os.path.join(source, "examples")))]
            for name, doc in documents:
                out = os.path.join(folder, "out.wav")
                run([render, doc, out, str(SECONDS), str(rate), str(block)])
                print("%-16s %-10s %s" % (name, setting, digest(out)))
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
