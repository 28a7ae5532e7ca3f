#!/usr/bin/env python3
"""Judges a short render of the voice benchmark document.

    voice_bench_reference.py RECORDING.wav VOICES

The 16-bit (above 128 voices, 32-bit float) stereo recording must have equal channels, stay
within the level the mix allows, carry no DC offset (saws through a low-pass have none), and in
the held part of each second sound exactly that second's keys: every key's fundamental is a clear peak of the spectrum, and the
fundamentals of the next second's keys stay far below them.
Exit status 0 when it holds, 1 with the reasons otherwise.
"""
import sys

import numpy as np
from scipy.io import wavfile


def key(v, t):
    return 36 + 2 * (v % 16) + (12 * (v // 16)) % 36 + 5 * (t % 4)


def main():
    path, voices = sys.argv[1], int(sys.argv[2])
    rate, data = wavfile.read(path)
    if data.ndim != 2 or data.shape[1] != 2 or data.dtype not in (np.int16, np.float32):
        print("not 16-bit or 32-bit float stereo")
        return 1
    data = data / 32768.0 if data.dtype == np.int16 else data.astype(np.float64)
    faults = []
    if not np.array_equal(data[:, 0], data[:, 1]):
        faults.append("the channels differ")
    peak = np.max(np.abs(data))
    if not 0.01 < peak <= 0.05 * voices * 1.5:
        faults.append("peak %.4f outside (0.01, %.3f]" % (peak, 0.075 * voices))
    seconds = len(data) // rate
    # A voice stuck on a lost event leaves a constant behind; the sound itself averages to nothing.
    for t in range(seconds):
        part = data[t * rate:(t + 1) * rate, 0]
        rms = np.sqrt(np.mean(part ** 2))
        if abs(np.mean(part)) > max(0.02 * rms, 1e-4):
            faults.append("second %d: DC offset %.5f against an RMS of %.5f" % (t, np.mean(part), rms))
    for t in range(seconds):
        part = data[int((t + 0.1) * rate):int((t + 0.75) * rate), 0]
        if np.max(np.abs(part)) < 1e-4:
            faults.append("second %d is silent" % t)
            continue
        window = part * np.hanning(len(part))
        spectrum = np.abs(np.fft.rfft(window, 8 * len(window)))
        freqs = np.fft.rfftfreq(8 * len(window), 1.0 / rate)
        floor = np.median(spectrum[(freqs > 20) & (freqs < 2000)])

        def level(f):
            near = (freqs > f * 0.995) & (freqs < f * 1.005)
            return np.max(spectrum[near]) / floor

        playing = sorted({key(v, t) for v in range(voices)})
        heard = {k: level(440.0 * 2 ** ((k - 69) / 12)) for k in playing}
        for k, l in heard.items():
            if l < 20:
                faults.append("second %d: key %d only %.1f x the floor" % (t, k, l))
        # A key of the next second must stay far below the weakest sounding one, unless a
        # sounding saw's harmonic lies on it.
        for k in sorted({key(v, t + 1) for v in range(voices)} - set(playing)):
            f0 = 440.0 * 2 ** ((k - 69) / 12)
            if any(abs(f0 - h * 440.0 * 2 ** ((p - 69) / 12)) < 0.01 * f0 for p in playing for h in range(1, 9)):
                continue
            l = level(f0)
            if l > 0.05 * min(heard.values()):
                faults.append("second %d: silent key %d at %.1f x the floor, playing keys from %.1f"
                              % (t, k, l, min(heard.values())))
    for f in faults:
        print(f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
