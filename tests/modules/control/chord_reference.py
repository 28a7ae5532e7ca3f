#!/usr/bin/python3
"""Judge of a rendered chord: the spectral peaks of raw float32 samples.

    chord_reference.py SAMPLES.raw RATE F1 [F2 ...]

Passes (exit 0) when the spectrum holds exactly one peak per expected frequency, each within
1 cent of it, and no other peak within 60 dB of the strongest. Prints the peaks it found.
"""

import sys

import numpy as np
from scipy import signal


def peaks(x, rate):
    n = len(x)
    w = signal.get_window("blackmanharris", n, fftbins=False)
    pad = 16 * n
    spectrum = np.abs(np.fft.rfft(x * w, pad))
    db = 20 * np.log10(spectrum / spectrum.max() + 1e-30)
    found = []
    for k in signal.argrelmax(db)[0]:
        if db[k] < -60 or k < 2:
            continue
        # Parabolic refinement on the log magnitude.
        a, b, c = db[k - 1], db[k], db[k + 1]
        offset = 0.5 * (a - c) / (a - 2 * b + c)
        found.append((k + offset) * rate / pad)
    return found


def main():
    if len(sys.argv) < 4:
        print(__doc__)
        sys.exit(2)
    x = np.fromfile(sys.argv[1], dtype=np.float32).astype(np.float64)
    rate = float(sys.argv[2])
    expected = sorted(float(f) for f in sys.argv[3:])
    found = sorted(peaks(x, rate))
    print("peaks: " + " ".join("%.4f" % f for f in found))
    if len(found) != len(expected):
        print("expected %d peaks" % len(expected))
        sys.exit(1)
    for f, want in zip(found, expected):
        cents = 1200 * np.log2(f / want)
        print("%.4f Hz, expected %.4f Hz: %.4f cent" % (f, want, cents))
        if abs(cents) > 1.0:
            sys.exit(1)


if __name__ == "__main__":
    main()
