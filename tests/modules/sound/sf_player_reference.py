#!/usr/bin/python3
"""Judge of the SoundFont player against FluidSynth on the same bank and song.

    sf_player_reference.py song OUT.mid
        writes the song: one note at a time, each starting on a 64-sample block at 48 kHz
    sf_player_reference.py judge OURS.wav THEIRS.wav
        passes (exit 0) when, for every note and both channels of both renderings, the pitch lies
        within 0.5 cent of the pitch of the zone the note's key and velocity should pick (so both
        picked the same zone and kept a stereo pair's sides apart), the sound carries no click
        where the sample loops, and the notes start on time: ours within one block after the
        note-on; FluidSynth, which starts a note with the block after the one its event falls in,
        within two; and from note to note the two renderings' onsets move together within a block

The bank (written by the test) has, below key 84, a looping sine recorded at 500 Hz for
velocities up to 63 and one recorded at 750 Hz from 64, both with root key 69; from key 84 a
stereo pair with root key 90 whose left sample is a 500 Hz sine and whose right one is 600 Hz.
The levels and envelopes of the two renderers differ by design and are not compared.
"""

import sys

import mido
import numpy as np
import scipy.io.wavfile
from scipy import signal

RATE = 48000
BLOCK = 64
TICKS = 480  # per beat; 120 beats a minute: a tick is 50 samples, 32 ticks are 25 blocks
SLOT = 480  # ticks from one note to the next
START = 32  # ticks from a slot's start to its note-on
LENGTH = 384  # ticks a note is held
# (key, velocity)
NOTES = [(69, 40), (72, 40), (69, 100), (64, 100), (57, 63), (57, 64), (90, 80), (95, 30)]


def expected(key, velocity):
    """(left Hz, right Hz) of the zone the note should pick."""
    if key >= 84:
        ratio = 2 ** ((key - 90) / 12)
        return 500 * ratio, 600 * ratio
    f = (500 if velocity < 64 else 750) * 2 ** ((key - 69) / 12)
    return f, f


def on_sample(i):
    return (i * SLOT + START) * RATE // (2 * TICKS)


def song(path):
    mid = mido.MidiFile(ticks_per_beat=TICKS)
    track = mido.MidiTrack()
    mid.tracks.append(track)
    track.append(mido.MetaMessage("set_tempo", tempo=500000, time=0))
    now = 0
    for i, (key, velocity) in enumerate(NOTES):
        on = i * SLOT + START
        track.append(mido.Message("note_on", note=key, velocity=velocity, time=on - now))
        track.append(mido.Message("note_off", note=key, velocity=0, time=LENGTH))
        now = on + LENGTH
    track.append(mido.MetaMessage("end_of_track", time=len(NOTES) * SLOT - now))
    mid.save(path)


def read(path):
    rate, data = scipy.io.wavfile.read(path)
    if rate != RATE or data.ndim != 2 or data.shape[1] != 2:
        raise SystemExit(f"{path}: want 2 channels at {RATE} Hz")
    if np.issubdtype(data.dtype, np.integer):
        return data.astype(np.float64) / 32768.0
    return data.astype(np.float64)


def pitch(x):
    n = len(x)
    pad = 16 * n
    spectrum = np.abs(np.fft.rfft(x * signal.get_window("blackmanharris", n), pad))
    db = 20 * np.log10(spectrum + 1e-30)
    k = int(np.argmax(db[1:-1])) + 1
    a, b, c = db[k - 1], db[k], db[k + 1]
    offset = 0.5 * (a - c) / (a - 2 * b + c)
    return (k + offset) * RATE / pad


def onset(x, on):
    window = np.abs(x[max(on - 4 * BLOCK, 0) : on + RATE // 10])
    first = int(np.argmax(window > 0.1 * np.max(window)))
    return max(on - 4 * BLOCK, 0) + first


def seam_click(x, f):
    """Largest departure from a pure sine of frequency f, relative to the amplitude: the second
    difference of a sine is -4 sin^2(w / 2) times the sine itself."""
    w = 2 * np.pi * f / RATE
    residual = x[2:] - 2 * x[1:-1] + x[:-2] + 4 * np.sin(w / 2) ** 2 * x[1:-1]
    return np.max(np.abs(residual)) / np.max(np.abs(x))


def judge(ours_path, theirs_path):
    failures = []
    renders = {"ours": read(ours_path), "fluidsynth": read(theirs_path)}
    onsets = []
    for i, (key, velocity) in enumerate(NOTES):
        on = on_sample(i)
        steady = slice(on + RATE // 20, on + LENGTH * RATE // (2 * TICKS) - RATE // 50)
        want = expected(key, velocity)
        starts = {}
        for name, data in renders.items():
            for side in (0, 1):
                x = data[:, side]
                f = pitch(x[steady])
                cents = 1200 * np.log2(f / want[side])
                start = onset(x, on)
                click = seam_click(x[steady], want[side])
                starts[(name, side)] = start
                line = (f"note {i} key {key} vel {velocity} {name} {'LR'[side]}: {f:.3f} Hz "
                        f"({cents:+.3f} cents), onset {start - on:+d}, seam {click:.5f}")
                print(line)
                if abs(cents) > 0.5:
                    failures.append(line + ": pitch or zone")
                if not 0 <= start - on <= (1 if name == "ours" else 2) * BLOCK:
                    failures.append(line + ": onset")
                if click > 0.001:
                    failures.append(line + ": click")
        onsets.append(starts)
    for i in range(1, len(NOTES)):
        for side in (0, 1):
            step = {name: onsets[i][(name, side)] - onsets[i - 1][(name, side)] for name in renders}
            if abs(step["ours"] - step["fluidsynth"]) > BLOCK:
                failures.append(f"note {i}: the renderings' onsets moved apart by more than a block: {step}")
    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "song":
        song(sys.argv[2])
        sys.exit(0)
    if len(sys.argv) == 4 and sys.argv[1] == "judge":
        sys.exit(judge(sys.argv[2], sys.argv[3]))
    sys.exit(__doc__)
