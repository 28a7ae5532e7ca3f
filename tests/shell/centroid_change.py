#!/usr/bin/env python3
"""Finds where the tone of the first channel of a WAV file turns from a sine into a brighter wave.

The recording is cut into stretches of 1024 samples, a quarter of that apart; each gets the
spectral centroid of its Hann-windowed power spectrum (a sine sits at its own frequency, a saw
well above its fundamental, as its harmonics carry power). A stretch is dull below DULL Hz and
bright above BRIGHT Hz. The change is the stretch that best parts dull ones before from bright
ones after; a recording made on a loaded machine may hold a dropped or repeated period, whose
click brightens a stretch or two, so the parting must hold for at least 90 % of the stretches on
each side rather than all of them, and each side must last at least a quarter of a second.

Prints "CHANGE BEFORE AFTER": the change's time in seconds from the start of the recording (the
middle of the first bright stretch), and the median centroid (Hz) of the stretches before and
after it. Exits with a message when the recording is silent or holds no such change.
Usage: centroid_change.py FILE.wav
"""
import sys

import numpy as np

from capture import first_channel

SIZE = 1024
HOP = SIZE // 4
DULL = 550.0
BRIGHT = 700.0
AGREEMENT = 0.9

rate, x = first_channel(sys.argv[1])
if len(x) < 4 * SIZE:
    sys.exit("the recording holds only %d samples" % len(x))
starts = np.arange(0, len(x) - SIZE + 1, HOP)
frames = np.stack([x[s:s + SIZE] for s in starts]) * np.hanning(SIZE)
power = np.abs(np.fft.rfft(frames, axis=1)) ** 2
frequencies = np.fft.rfftfreq(SIZE, 1.0 / rate)
total = power.sum(axis=1)
if total.max() <= 0.0:
    sys.exit("the recording is silent")
centroid = (power * frequencies).sum(axis=1) / np.maximum(total, 1e-30)
# Stretches far quieter than the loudest have no tone to judge; they count for neither side.
heard = total > 1e-4 * total.max()
dull = heard & (centroid < DULL)
bright = heard & (centroid > BRIGHT)

# For each split k (stretches before k against those from k on): the share of heard stretches
# that are dull before and bright after.
dull_before = np.concatenate(([0], np.cumsum(dull)))
bright_before = np.concatenate(([0], np.cumsum(bright)))
heard_before = np.concatenate(([0], np.cumsum(heard)))
n = len(starts)
least = int(0.25 * rate / HOP)
best, best_score = None, -1.0
for k in range(least, n - least + 1):
    before = heard_before[k]
    after = heard_before[n] - heard_before[k]
    if before < least or after < least:
        continue
    share_before = dull_before[k] / before
    share_after = (bright_before[n] - bright_before[k]) / after
    score = min(share_before, share_after)
    if score > best_score:
        best, best_score = k, score
if best is None or best_score < AGREEMENT:
    sys.exit("no change from a dull tone to a bright one: %.0f %% of the stretches agree at best (centroids "
             "from %.0f to %.0f Hz, median %.0f Hz)"
             % (100.0 * max(best_score, 0.0), centroid[heard].min(), centroid[heard].max(),
                np.median(centroid[heard])))
# The split may fall on a stretch that straddles the change: the change is the first bright
# stretch from there on.
k = best
while k < n and not bright[k]:
    k += 1
before = np.median(centroid[:best][heard[:best]])
after = np.median(centroid[best:][heard[best:]])
print("%.4f %.1f %.1f" % ((starts[min(k, n - 1)] + SIZE / 2) / rate, before, after))
