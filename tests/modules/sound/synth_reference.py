#!/usr/bin/python3
"""Judge of the polyphonic synth example.

    synth_reference.py song OUT.mid ON_SECONDS OFF_SECONDS KEY [KEY ...]
        writes a Standard MIDI File holding the keys as one chord from ON to OFF seconds
    synth_reference.py burst OUT.mid COUNT ON_SECONDS OFF_SECONDS KEY [KEY ...]
        the same chord after COUNT messages at the song's first tick: note-ons over five octaves
        of keys, then their note-offs
    synth_reference.py judge WAV ON_SECONDS OFF_SECONDS RELEASE_SECONDS BLOCK KEY [KEY ...]
        passes (exit 0) when the sound starts within one block of ON, holds one spectral peak
        within 1 cent of each key's frequency while the chord is held, is still sounding halfway
        through the release and is silent once the release and one more block have passed
    synth_reference.py judge-after-burst WAV ON_SECONDS OFF_SECONDS RELEASE_SECONDS BLOCK KEY [KEY ...]
        the same, but for a burst before the chord: instead of the start, the tenth of a second
        before ON must be silent (no note of the burst left hanging), and each key's peak must lie
        within 6 dB of the loudest key's (every key struck, none twice)

A saw has every harmonic, so each key is looked for near its own frequency only.
"""

import sys

import mido
import numpy as np
import scipy.io.wavfile
from scipy import signal


def song(path, on, off, keys, burst=0):
    mid = mido.MidiFile(ticks_per_beat=500)  # 1 tick = 1 ms at 120 bpm
    track = mido.MidiTrack()
    mid.tracks.append(track)
    track.append(mido.MetaMessage("set_tempo", tempo=500000, time=0))
    for kind in ("note_on", "note_off"):
        for i in range(burst // 2):
            track.append(mido.Message(kind, note=30 + i % 60, velocity=100 if kind == "note_on" else 0, time=0))
    for i, k in enumerate(keys):
        track.append(mido.Message("note_on", note=k, velocity=100, time=round(on * 1000) if i == 0 else 0))
    for i, k in enumerate(keys):
        track.append(mido.Message("note_off", note=k, velocity=0, time=round((off - on) * 1000) if i == 0 else 0))
    mid.save(path)


def spectrum_db(x):
    pad = 16 * len(x)
    spectrum = np.abs(np.fft.rfft(x * signal.get_window("blackmanharris", len(x), fftbins=False), pad))
    return 20 * np.log10(spectrum + 1e-30), pad


def peak_near(x, rate, f):
    n = len(x)
    pad = 16 * n
    spectrum = np.abs(np.fft.rfft(x * signal.get_window("blackmanharris", n, fftbins=False), pad))
    db = 20 * np.log10(spectrum + 1e-30)
    lo, hi = int(f * 0.97 * pad / rate), int(f * 1.03 * pad / rate)
    k = lo + int(np.argmax(db[lo:hi]))
    a, b, c = db[k - 1], db[k], db[k + 1]
    return (k + 0.5 * (a - c) / (a - 2 * b + c)) * rate / pad


def judge(path, on, off, release, block, keys, after_burst=False):
    rate, data = scipy.io.wavfile.read(path)
    x = data.astype(np.float64)
    x = x[:, 0] if x.ndim > 1 else x
    ok = True
    if after_burst:
        before = np.max(np.abs(x[int((on - 0.1) * rate) : int(on * rate)]))
        print("before the chord %.7f" % before)
        if before > 1e-5:
            ok = False
    else:
        start = int(np.argmax(np.abs(x) > 1e-6))
        print("sound starts at sample %d, the chord at %d" % (start, round(on * rate)))
        if abs(start - on * rate) > block:
            ok = False
    held = x[int((on + 0.1) * rate) : int(off * rate)]
    db, pad = spectrum_db(held)
    levels = []
    for k in keys:
        want = 440.0 * 2 ** ((k - 69) / 12)
        got = peak_near(held, rate, want)
        cents = 1200 * np.log2(got / want)
        levels.append(np.max(db[int(want * 0.99 * pad / rate) : int(want * 1.01 * pad / rate)]))
        print("key %d: %.4f Hz, expected %.4f Hz, %.4f cent, %.1f dB" % (k, got, want, cents, levels[-1]))
        if abs(cents) > 1.0:
            ok = False
    if after_burst and max(levels) - min(levels) > 6.0:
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
    elif len(sys.argv) >= 7 and sys.argv[1] == "burst":
        song(sys.argv[2], float(sys.argv[4]), float(sys.argv[5]), [int(k) for k in sys.argv[6:]], int(sys.argv[3]))
    elif len(sys.argv) >= 8 and sys.argv[1] in ("judge", "judge-after-burst"):
        judge(sys.argv[2], float(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5]), int(sys.argv[6]),
              [int(k) for k in sys.argv[7:]], sys.argv[1] == "judge-after-burst")
    else:
        print(__doc__)
        sys.exit(2)


if __name__ == "__main__":
    main()
