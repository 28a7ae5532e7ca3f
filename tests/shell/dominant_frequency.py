#!/usr/bin/env python3
"""Prints the dominant frequency (Hz) and the RMS level of the first channel of a WAV file.

The frequency is the median of the dominant frequencies of short stretches (8192 samples, half
overlapping): in each a Hann-windowed FFT, zero-padded sixteen times, with the peak placed between
bins by a parabola through the logarithms of its neighbours. A recording made on a loaded machine
may miss or repeat a period here and there; such a jump spoils the few stretches that hold it, not
the median, where one FFT over the whole recording would move its peak by more than a hertz.
Usage: dominant_frequency.py FILE.wav
"""
import sys

import numpy as np

from capture import first_channel


def peak_frequency(x, rate):
    spectrum = np.abs(np.fft.rfft(x * np.hanning(len(x)), 16 * len(x)))
    k = int(np.argmax(spectrum[1:])) + 1
    if 1 <= k < len(spectrum) - 1:
        a, b, c = np.log(spectrum[k - 1:k + 2] + 1e-30)
        k = k + 0.5 * (a - c) / (a - 2 * b + c)
    return k * rate / (16 * len(x))


rate, x = first_channel(sys.argv[1])
# The first tenth may hold the start before the patch reached the port.
x = x[len(x) // 10:]
rms = float(np.sqrt(np.mean(x * x))) if len(x) else 0.0
size = 8192
if len(x) < 2 * size:
    frequency = peak_frequency(x, rate) if len(x) else 0.0
else:
    frequency = float(np.median([peak_frequency(x[i:i + size], rate)
                                 for i in range(0, len(x) - size + 1, size // 2)]))
print("%.4f %.6f" % (frequency, rms))
