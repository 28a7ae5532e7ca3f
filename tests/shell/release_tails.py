#!/usr/bin/env python3
"""Prints the length in seconds of each note's release tail in the first channel of a WAV file.

Each note is a stretch of sound between silences: held for at least half a second, past its
attack and decay at a steady level, then falling away once the key is let go. The held level is
the median from 0.25 s to 0.45 s into the note. A tail runs from the last moment the level stands at 90 % of the held
level to the first moment after it below 10 %; the level is a sliding 10 ms RMS. Whatever the
amplifier makes of the envelope, the same two thresholds are crossed on every note, so two tails'
lengths stand in the ratio of their release times.
Usage: release_tails.py FILE.wav
"""
import sys

import numpy as np

from capture import first_channel

rate, x = first_channel(sys.argv[1])
window = max(1, int(0.010 * rate))
level = np.sqrt(np.convolve(x.astype(np.float64) ** 2, np.ones(window) / window, mode="same"))
peak = level.max() if len(level) else 0.0
if peak < 1e-3:
    sys.exit("the recording is silent (peak level %.6f)" % peak)
sounding = level > 0.02 * peak
edges = np.flatnonzero(np.diff(sounding.astype(np.int8)))
starts = list(edges[sounding[edges + 1]] + 1)
ends = list(edges[~sounding[edges + 1]] + 1)
if sounding[0]:
    starts.insert(0, 0)
if sounding[-1]:
    ends.append(len(level))
tails = []
for a, b in zip(starts, ends):
    run = level[a:b]
    if len(run) < 0.05 * rate:
        continue  # a click, not a note
    if len(run) < 0.5 * rate:
        sys.exit("a note at %.3f s lasts %.3f s, too short to be held" % (a / rate, len(run) / rate))
    held = np.median(run[int(0.25 * rate) : int(0.45 * rate)])
    high = np.flatnonzero(run >= 0.9 * held)
    top = high[-1]
    low = np.flatnonzero(run[top:] < 0.1 * held)
    if len(low) == 0:
        sys.exit("a note at %.3f s never fell below 10 %% of its held level" % (a / rate))
    tails.append((low[0]) / rate)
print(" ".join("%.4f" % t for t in tails))
