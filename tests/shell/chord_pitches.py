#!/usr/bin/env python3
"""Prints the frequencies (Hz, lowest first) of the N strongest tones in the first channel of a WAV
file, then its peak level.

The recording is cut into stretches of 8192 samples, half overlapping. In each, a Hann-windowed
FFT zero-padded sixteen times gives the spectrum; its N highest local maxima are taken as the tones
and each is placed between bins by a parabola through the logarithms of its neighbours. Every
tone's frequency is the median over the stretches, so a period missed or repeated on a loaded
machine spoils a few stretches and not the answer. Equal tones of a chord stand well above their
own harmonics and the window's side lobes (-31 dB), so the N strongest maxima are the N tones.
Usage: chord_pitches.py FILE.wav N
"""
import sys

import numpy as np

from capture import first_channel

PAD = 16


def strongest_tones(x, rate, count):
    spectrum = np.abs(np.fft.rfft(x * np.hanning(len(x)), PAD * len(x)))
    inner = spectrum[1:-1]
    maxima = np.nonzero((inner > spectrum[:-2]) & (inner >= spectrum[2:]))[0] + 1
    strongest = maxima[np.argsort(spectrum[maxima])[::-1][:count]]
    tones = []
    for k in strongest:
        a, b, c = np.log(spectrum[k - 1:k + 2] + 1e-30)
        tones.append((k + 0.5 * (a - c) / (a - 2 * b + c)) * rate / (PAD * len(x)))
    return sorted(tones)


rate, x = first_channel(sys.argv[1])
count = int(sys.argv[2])
# The first tenth may hold the start before the patch reached the port.
x = x[len(x) // 10:]
size = 8192
if len(x) < 2 * size:
    sys.exit("the recording holds %d samples, fewer than two stretches" % len(x))
found = [strongest_tones(x[i:i + size], rate, count) for i in range(0, len(x) - size + 1, size // 2)]
found = [t for t in found if len(t) == count]
if not found:
    sys.exit("no stretch holds %d tones" % count)
medians = np.median(np.array(found), axis=0)
print(" ".join("%.4f" % f for f in medians), "%.6f" % float(np.max(np.abs(x))))
