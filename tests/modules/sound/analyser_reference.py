"""Spectra of one 1024-sample frame, worked out with numpy, for the frequency analyser test.

Usage: analyser_reference.py FRAME.raw RATE
Prints 512 linear-display values (the first frame averaged into a display of -100 dB) and then
528 log-band values, one decibel value a line.
"""
import sys

import numpy as np

f32 = np.float32
frame = np.fromfile(sys.argv[1], dtype="<f4")
rate = f32(float(sys.argv[2]))

window = np.sin(np.arange(1024, dtype=np.float32) * f32(0.0030679617)) ** 2
spectrum = np.fft.rfft(frame.astype(np.float64) * window.astype(np.float64))
m = np.abs(spectrum).astype(np.float32)
m[0] *= f32(0.5)
m = np.append(m, f32(0.0))  # the upper neighbour of bin 512


def v(x):
    i = int(x)
    f = f32(x - f32(i))
    return m[i] * (f32(1) - f) + f * m[i + 1]


def db(x, scale):
    return 10.0 * np.log10(max(float(x), 1e-11) * scale)


s = f32(11.0) / f32(528.0)
h = s / f32(2.0)
inv_rate = f32(1.0) / rate
c = f32(0.0)
bands = []
for b in range(528):
    lo = f32(10.0) * np.exp2(f32(c - h)) * inv_rate * f32(1024.0) + f32(0.5)
    hi = min(f32(10.0) * np.exp2(f32(c + h)) * inv_rate * f32(1024.0) + f32(0.5), f32(512.0))
    c = f32(c + s)
    p = f32(0.0)
    if not lo > 512.0:
        q, r = int(lo), int(hi)
        if q >= r:
            p = v(f32((lo + hi) / f32(2.0))) * (hi - lo)
        else:
            p = v(lo) * (f32(1.0) - f32(lo - f32(q)))
            for j in range(q + 1, r):
                p += (m[j] + m[j + 1]) * f32(0.5)
            p += f32(hi - f32(r)) * v(hi)
    bands.append(db(p, 0.1025390625))

for k in range(512):
    print("%.6f" % ((3.0 * -100.0 + db(m[k], 0.00839843787)) * 0.25))
for value in bands:
    print("%.6f" % value)
