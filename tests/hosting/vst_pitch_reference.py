#!/usr/bin/python3
"""Judges a synthesizer's output after one held note: silent before the note's sample, clearly
sounding after it, finite throughout, and with its fundamental at the note's pitch (found by
autocorrelation over the held part).

Usage: vst_pitch_reference.py OUTPUT RATE ONSET FREQUENCY
OUTPUT is raw little-endian float32. Prints what it measured; exits 1 when a check fails."""

import sys

import numpy as np


def main():
    out = np.fromfile(sys.argv[1], dtype="<f4").astype(np.float64)
    rate, onset, freq = float(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
    failures = []
    if not np.all(np.isfinite(out)):
        failures.append("output holds values that are not finite")
    before = np.max(np.abs(out[:onset])) if onset > 0 else 0.0
    if before > 1e-4:
        failures.append(f"sound before the note: peak {before:.3g}")
    # Leave the attack out; judge a quarter second of the held note.
    held = out[onset + int(0.1 * rate):onset + int(0.35 * rate)]
    rms = float(np.sqrt(np.mean(held ** 2)))
    if rms < 1e-3:
        failures.append(f"no sound after the note: rms {rms:.3g}")
    held = held - np.mean(held)
    corr = np.correlate(held, held, mode="full")[len(held) - 1:]
    lo, hi = int(rate / (freq * 1.5)), int(rate / (freq / 1.5))
    lag = lo + int(np.argmax(corr[lo:hi]))
    # Parabolic interpolation around the peak for a fractional lag.
    a, b, c = corr[lag - 1], corr[lag], corr[lag + 1]
    lag_f = lag + 0.5 * (a - c) / (a - 2 * b + c) if (a - 2 * b + c) != 0 else lag
    measured = rate / lag_f
    if abs(measured - freq) / freq > 0.02:
        failures.append(f"pitch {measured:.2f} Hz, expected {freq:.2f} Hz")
    print(f"peak before {before:.3g}, rms {rms:.3g}, pitch {measured:.2f} Hz")
    for f in failures:
        print("FAIL:", f)
    sys.exit(1 if failures else 0)


main()
