"""Band values of one 1024-sample frame, worked out with numpy, for the genetic programmer test.

Usage: genprog_reference.py FRAME.raw RATE
Prints the 256 band values of the frame (0 for -80 dB, 1 for 0 dB), one a line.
"""
import math
import sys

import numpy as np

f32 = np.float32
frame = np.fromfile(sys.argv[1], dtype="<f4")
rate = float(sys.argv[2])

window = np.sin(np.arange(1024, dtype=np.float32) * f32(0.0030679617)) ** 2
spectrum = np.fft.fft(frame.astype(np.float64) * window.astype(np.float64)) / 1024.0
power = np.abs(spectrum[:512]) ** 2

span = math.log2(rate / 2.0 / 40.0)
bands = np.zeros(256)
current = -1
for j in range(512):
    f = j * rate / 1024.0
    if f <= 0.5:
        continue
    b = int(256.0 * math.log2(f / 40.0) / span)  # int() truncates towards zero
    if b < 0:
        continue
    b = min(b, 255)
    if b > current:
        bands[current + 1 : b + 1] = power[j] / (b - current)
        current = b
    else:
        bands[current] += power[j]

for v in bands:
    amplitude = max(math.sqrt(v), 1e-11)
    print("%.7f" % max(0.0, (10.0 * math.log10(16.0 * amplitude) + 40.0) * 0.025))
