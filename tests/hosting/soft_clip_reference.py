#!/usr/bin/env python3
"""Judges a render of the soft-clip example: the left channel is the clipper's input, the right its
output. Passes (exit 0) when the input is a real signal, the output is tanh(drive x input) to float
precision in every frame once the speakers have faded in (their first 10 ms scale both channels),
and the curve really bent the loud parts.

Usage: soft_clip_reference.py OUT.wav DRIVE
"""

import struct
import sys

import numpy as np


def read_float_wav(path):
    """Frames x channels of a 32-bit float WAV file (format 3, or extensible)."""
    data = open(path, "rb").read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise SystemExit(f"{path}: not a WAV file")
    at = 12
    channels = bits = fmt = None
    samples = None
    while at + 8 <= len(data):
        tag, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        body = data[at + 8:at + 8 + size]
        if tag == b"fmt ":
            fmt, channels = struct.unpack("<HH", body[:4])
            bits = struct.unpack("<H", body[14:16])[0]
        elif tag == b"data":
            samples = body
        at += 8 + size + (size & 1)
    if fmt not in (3, 0xFFFE) or bits != 32 or samples is None:
        raise SystemExit(f"{path}: expected 32-bit float samples, got format {fmt} with {bits} bits")
    return np.frombuffer(samples, dtype="<f4").reshape(-1, channels)


def main():
    frames = read_float_wav(sys.argv[1])
    drive = float(sys.argv[2])
    faded_in = int(0.01 * 44100)
    left = frames[faded_in:, 0].astype(np.float64)
    right = frames[faded_in:, 1].astype(np.float64)
    rms = np.sqrt(np.mean(left ** 2))
    if rms < 0.2:
        raise SystemExit(f"the input is too quiet to judge (rms {rms:.4f})")
    expected = np.tanh(drive * left)
    error = np.max(np.abs(right - expected))
    if error > 1e-5:
        worst = int(np.argmax(np.abs(right - expected)))
        raise SystemExit(f"frame {worst + faded_in}: {right[worst]:.7f} where tanh({drive} x {left[worst]:.7f}) = "
                         f"{expected[worst]:.7f} (largest error {error:.2e})")
    peak_in, peak_out = np.max(np.abs(left)), np.max(np.abs(right))
    if not (peak_out < 0.9 * drive * peak_in and peak_out > 0.5):
        raise SystemExit(f"peaks in {peak_in:.4f}, out {peak_out:.4f}: the curve did not bend")
    print(f"{len(left)} frames, rms in {rms:.4f}, largest error {error:.2e}")


if __name__ == "__main__":
    main()
