#!/usr/bin/env python3
"""Counts the notes sounding in a render where every voice adds the same constant while its note
is held (its gate times a fixed gain): one note sounds alone first, then a chord.

    midi_chord_reference.py RENDER.wav RATE ALONE_FROM ALONE_TO CHORD_FROM CHORD_TO NOTES

The level held from ALONE_FROM to ALONE_TO seconds is one note's; the level from CHORD_FROM to
CHORD_TO divided by it must be NOTES (to half a note), and both levels must be steady.
Exit status 0 when it holds, 1 with the reasons otherwise.
"""
import sys

import numpy as np
from scipy.io import wavfile


def main():
    path = sys.argv[1]
    rate = int(sys.argv[2])
    alone_from, alone_to, chord_from, chord_to = (float(x) for x in sys.argv[3:7])
    notes = int(sys.argv[7])
    got_rate, data = wavfile.read(path)
    if got_rate != rate:
        print("rate %d, not %d" % (got_rate, rate))
        return 1
    if data.ndim == 2:
        data = data[:, 0]
    data = data / 32768.0 if data.dtype == np.int16 else data.astype(np.float64)
    faults = []

    def held(t0, t1):
        part = data[int(t0 * rate):int(t1 * rate)]
        level = float(np.mean(part))
        if np.max(part) - np.min(part) > 0.01 * max(abs(level), 1e-6) + 2.0 / 32768:
            faults.append("the level from %.2f s to %.2f s is not steady (%.5f to %.5f)"
                          % (t0, t1, np.min(part), np.max(part)))
        return level

    one = held(alone_from, alone_to)
    if one <= 0:
        faults.append("the single note does not sound (level %.6f)" % one)
    else:
        count = held(chord_from, chord_to) / one
        if abs(count - notes) > 0.5:
            faults.append("the chord sounds %.1f notes, not %d" % (count, notes))
    for f in faults:
        print(f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
