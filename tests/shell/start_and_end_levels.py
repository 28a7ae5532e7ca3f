#!/usr/bin/env python3
"""Prints the median level of the first and of the last stretch of the first channel of a WAV file.

A held envelope is a steady level; an edit made while it holds moves it to another. The medians
of the two ends tell the levels before and after, whatever happened around the edit.
Usage: start_and_end_levels.py FILE.wav SECONDS
"""
import sys

import numpy as np

from capture import first_channel

rate, x = first_channel(sys.argv[1])
n = int(float(sys.argv[2]) * rate)
if len(x) < 2 * n:
    sys.exit("the recording holds %d samples, fewer than two stretches of %d" % (len(x), n))
print("%.6f %.6f" % (np.median(x[:n]), np.median(x[-n:])))
