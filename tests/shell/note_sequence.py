#!/usr/bin/env python3
"""Judges a recording of notes played one after another from a looping sequence.

Usage: note_sequence.py FILE.wav GATE_SECONDS KEY [KEY ...]

The keys are the sequence's notes in loop order; the recording may begin anywhere in the loop.
The level is taken as the RMS of 5 ms blocks; a note sounds while it stays above a twentieth of
the loudest block (gaps under 20 ms joined). The judge asks for:
- silence (no sample above 1/1000) before the first note, for at least 0.2 s;
- each whole note's pitch within 1 cent of its key's equal-tempered frequency (A4 = 440 Hz),
  the keys following the loop order: the pitch of a stretch after the attack and before the
  gate ends, by a Hann-windowed FFT zero-padded sixteen times and a parabola through the
  logarithms of the peak's neighbours, the median over stretches of 4096 samples;
- an audible release: every whole note sounds at least 20 ms past its gate and its level in
  that time falls gradually (each third of it quieter than the one before, the end below half
  the start), not in one step.
Prints one line per note and exits non-zero naming the first fault.
"""
import sys

import numpy as np

from capture import first_channel

BLOCK = 0.005
PAD = 16


def fault(message):
    sys.exit("FAULT: " + message)


def pitch(x, rate):
    spectrum = np.abs(np.fft.rfft(x * np.hanning(len(x)), PAD * len(x)))
    k = int(np.argmax(spectrum[1:-1])) + 1
    a, b, c = np.log(spectrum[k - 1:k + 2] + 1e-30)
    return (k + 0.5 * (a - c) / (a - 2 * b + c)) * rate / (PAD * len(x))


def note_pitch(x, rate):
    """The median pitch of stretches of 4096 samples, half overlapping: a period the machine
    missed or repeated spoils one or two of them, not the answer."""
    size = 4096
    return float(np.median([pitch(x[i:i + size], rate) for i in range(0, len(x) - size + 1, size // 2)]))


def cents(f, key):
    return 1200.0 * np.log2(f / (440.0 * 2.0 ** ((key - 69) / 12.0)))


def notes(x, rate):
    """(start, end) sample ranges where the level stays above the threshold."""
    block = int(rate * BLOCK)
    count = len(x) // block
    level = np.sqrt(np.mean(x[:count * block].reshape(count, block) ** 2, axis=1))
    if level.max() < 1e-3:
        fault("the recording is silent (loudest block %.2e)" % level.max())
    loud = level > level.max() / 20.0
    runs, start = [], None
    for i, on in enumerate(loud):
        if on and start is None:
            start = i
        elif not on and start is not None:
            runs.append([start, i])
            start = None
    if start is not None:
        runs.append([start, count])
    joined = []
    for run in runs:
        if joined and run[0] - joined[-1][1] < int(0.02 / BLOCK):
            joined[-1][1] = run[1]
        else:
            joined.append(run)
    return [(s * block, e * block) for s, e in joined], level, block


def main(argv):
    if len(argv) < 4:
        sys.exit(__doc__)
    rate, x = first_channel(argv[1])
    gate = float(argv[2])
    keys = [int(k) for k in argv[3:]]
    found, level, block = notes(x, rate)
    first = found[0][0]
    if first < 0.2 * rate:
        fault("the first note begins %.3f s into the recording: no silence before it" % (first / rate))
    if np.max(np.abs(x[:first - block])) > 1e-3:
        fault("before the first note the output is not silent (peak %.2e)" % np.max(np.abs(x[:first - block])))
    whole = [(s, e) for s, e in found if e < len(x) - block]
    if len(whole) < len(keys) + 1:
        fault("%d whole notes heard, fewer than the %d asked for" % (len(whole), len(keys) + 1))
    expected = None
    for number, (s, e) in enumerate(whole):
        f = note_pitch(x[s + int(0.06 * rate):s + int((gate - 0.02) * rate)], rate)
        key = min(keys, key=lambda k: abs(cents(f, k)))
        if expected is not None and key != keys[expected]:
            fault("note %d is key %d (%.3f Hz), not %d, the next in the loop" % (number, key, f, keys[expected]))
        expected = (keys.index(key) + 1) % len(keys)
        off = cents(f, key)
        over = (e - s) / rate - gate
        tail = level[(s + int(gate * rate)) // block:e // block]
        print("note %d: key %d, %.4f Hz (%+.3f cents), sounds %.3f s past its gate over %d blocks"
              % (number, key, f, off, over, len(tail)))
        if abs(off) > 1.0:
            fault("note %d: %.4f Hz is %+.3f cents from key %d" % (number, f, off, key))
        if over < 0.02 or len(tail) < 3:
            fault("note %d: no release heard (it ends %.3f s past its gate)" % (number, over))
        thirds = [float(np.mean(part)) for part in np.array_split(tail, 3)]
        if not thirds[0] > thirds[1] > thirds[2] or tail[-1] > 0.5 * tail[0]:
            fault("note %d: the level after the gate does not fall away (%s)" % (number, np.round(tail, 4)))
    print("silence for %.3f s, then %d notes in order" % (first / rate, len(whole)))


if __name__ == "__main__":
    main(sys.argv)
