#!/usr/bin/python3
"""Judges what the hosting tests' fixture plug-in produced inside the engine, from the fixture's
documented behaviour alone: each output is the input times 2 x gain plus, while a note is held, a
sine of the note's pitch with amplitude velocity / 254 starting at the note's sample, the whole
delayed by `lag` samples.

Usage: vst_reference.py OUTPUT INPUT RATE GAIN LAG FROM [NOTE VELOCITY ON OFF]...
OUTPUT and INPUT are raw little-endian float32 files of equal length; samples before FROM are not
judged. Prints the largest error and exits 1 when it exceeds 1e-4."""

import sys

import numpy as np


def main():
    out = np.fromfile(sys.argv[1], dtype="<f4").astype(np.float64)
    inp = np.fromfile(sys.argv[2], dtype="<f4").astype(np.float64)
    rate, gain, lag, start = float(sys.argv[3]), float(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6])
    notes = sys.argv[7:]
    t = np.arange(len(inp), dtype=np.float64)
    plugin = inp * 2.0 * gain
    for i in range(0, len(notes), 4):
        note, velocity, on, off = (int(v) for v in notes[i:i + 4])
        freq = 440.0 * 2.0 ** ((note - 69) / 12.0)
        held = (t >= on) & (t < off)
        plugin += np.where(held, velocity / 254.0 * np.sin(2.0 * np.pi * freq * (t - on) / rate), 0.0)
    expected = np.zeros_like(plugin)
    expected[lag:] = plugin[:len(plugin) - lag]
    error = np.max(np.abs(out[start:] - expected[start:]))
    print(f"largest error {error:.3g} over {len(out) - start} samples")
    sys.exit(0 if error <= 1e-4 else 1)


main()
