#!/usr/bin/env python3
"""Prints the median level of the first and of the last stretch of the first channel of a WAV file.

A held envelope is a steady level; an edit made while it holds moves it to another. The medians
of the two ends tell the levels before and after, whatever happened around the edit.
Usage: start_and_end_levels.py FILE.wav SECONDS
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
n = int(float(sys.argv[2]) * rate)
if len(x) < 2 * n:
    sys.exit("the recording holds %d samples, fewer than two stretches of %d" % (len(x), n))
print("%.6f %.6f" % (np.median(x[:n]), np.median(x[-n:])))
