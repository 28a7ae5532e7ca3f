#!/usr/bin/python3
"""Judge of the polyphonic synth example.

    synth_reference.py song OUT.mid ON_SECONDS OFF_SECONDS KEY [KEY ...]
        writes a Standard MIDI File holding the keys as one chord from ON to OFF seconds
    synth_reference.py judge WAV ON_SECONDS OFF_SECONDS RELEASE_SECONDS BLOCK KEY [KEY ...]
        passes (exit 0) when the sound starts within one block of ON, holds one spectral peak
        within 1 cent of each key's frequency while the chord is held, is still sounding halfway
        through the release and is silent once the release and one more block have passed

A saw has every harmonic, so each key is looked for near its own frequency only.
"""

import sys

import mido
import numpy as np
import scipy.io.wavfile
from scipy import signal


def song(path, on, off, keys):
    mid = mido.MidiFile(ticks_per_beat=500)  # 1 tick = 1 ms at 120 bpm
    track = mido.MidiTrack()
    mid.tracks.append(track)
    track.append(mido.MetaMessage("set_tempo", tempo=500000, time=0))
    for i, k in enumerate(keys):
        track.append(mido.Message("note_on", note=k, velocity=100, time=round(on * 1000) if i == 0 else 0))
    for i, k in enumerate(keys):
        track.append(mido.Message("note_off", note=k, velocity=0, time=round((off - on) * 1000) if i == 0 else 0))
    mid.save(path)


def peak_near(x, rate, f):
    n = len(x)
    pad = 16 * n
    spectrum = np.abs(np.fft.rfft(x * signal.get_window("blackmanharris", n, fftbins=False), pad))
    db = 20 * np.log10(spectrum + 1e-30)
    lo, hi = int(f * 0.97 * pad / rate), int(f * 1.03 * pad / rate)
    k = lo + int(np.argmax(db[lo:hi]))
    a, b, c = db[k - 1], db[k], db[k + 1]
    return (k + 0.5 * (a - c) / (a - 2 * b + c)) * rate / pad


def judge(path, on, off, release, block, keys):
    rate, data = scipy.io.wavfile.read(path)
    x = data.astype(np.float64)
    x = x[:, 0] if x.ndim > 1 else x
    ok = True
    start = int(np.argmax(np.abs(x) > 1e-6))
    print("sound starts at sample %d, the chord at %d" % (start, round(on * rate)))
    if abs(start - on * rate) > block:
        ok = False
    held = x[int((on + 0.1) * rate) : int(off * rate)]
    for k in keys:
        want = 440.0 * 2 ** ((k - 69) / 12)
        got = peak_near(held, rate, want)
        cents = 1200 * np.log2(got / want)
        print("key %d: %.4f Hz, expected %.4f Hz, %.4f cent" % (k, got, want, cents))
        if abs(cents) > 1.0:
            ok = False
    halfway = int((off + release / 2) * rate)
    level = np.max(np.abs(x[halfway : halfway + block]))
    ended = int((off + release) * rate) + 2 * block
    rest = np.max(np.abs(x[ended:])) if ended < len(x) else 0.0
    print("halfway through the release %.5f, after it %.7f" % (level, rest))
    if level < 1e-3 or rest > 1e-5:
        ok = False
    sys.exit(0 if ok else 1)


def main():
    if len(sys.argv) >= 6 and sys.argv[1] == "song":
        song(sys.argv[2], float(sys.argv[3]), float(sys.argv[4]), [int(k) for k in sys.argv[5:]])
    elif len(sys.argv) >= 8 and sys.argv[1] == "judge":
        judge(sys.argv[2], float(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5]), int(sys.argv[6]),
              [int(k) for k in sys.argv[7:]])
    else:
        print(__doc__)
        sys.exit(2)


if __name__ == "__main__":
    main()
