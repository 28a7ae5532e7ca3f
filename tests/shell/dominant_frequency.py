#!/usr/bin/env python3
"""Prints the dominant frequency (Hz) and the RMS level of the first channel of a WAV file.

A Hann-windowed FFT, zero-padded sixteen times, with the peak placed between bins by a
parabola through the logarithms of its neighbours.
Usage: dominant_frequency.py FILE.wav
"""
import sys

import numpy as np
from scipy.io import wavfile

rate, data = wavfile.read(sys.argv[1])
x = data.astype(np.float64)
if x.ndim > 1:
    x = x[:, 0]
if np.issubdtype(data.dtype, np.integer):
    x /= float(np.iinfo(data.dtype).max)
# The first tenth may hold the start before the patch reached the port.
x = x[len(x) // 10:]
rms = float(np.sqrt(np.mean(x * x))) if len(x) else 0.0
spectrum = np.abs(np.fft.rfft(x * np.hanning(len(x)), 16 * len(x)))
k = int(np.argmax(spectrum[1:])) + 1
if 1 <= k < len(spectrum) - 1:
    a, b, c = np.log(spectrum[k - 1:k + 2] + 1e-30)
    k = k + 0.5 * (a - c) / (a - 2 * b + c)
print("%.4f %.6f" % (k * rate / (16 * len(x)), rms))
