"""Checks that a render of the voice workload W1 plays what W1 asks for, so that an engine which
drops voices, notes or level does not come out fast: every second's notes start on the second,
the spectrum of each second's sustained part has its strongest partials at harmonics of that
second's keys and a partial at every key's fundamental, and, against a reference render (this
program's), every key and every second stand at the level they have there.

The engines' saws and filters do not agree on their gain (csound's and Pd's voices are about
twice as loud as this program's and scsynth's), so the render's level is taken relative to the
reference: its gain, the median over the keys and seconds of its fundamentals' magnitudes
against the reference's. Each key and each second must lie near that gain, which finds the
voices or notes an engine dropped; and an engine's gain at more voices must stay that of its
render at fewer (given as expected_gain), which finds an engine that drops a share of every key's
voices, such as one that stops at a polyphony limit.

    from w1_judge import judge, read_mono
    faults, gain = judge("out.wav", voices=64, seconds=60, reference=read_mono("ours.wav"))
"""

import warnings

import numpy as np
from scipy.io import wavfile

# A note starts within this much of its second (the peers' clocks run in blocks of 64 samples).
ONSET_TOLERANCE = 0.012
# Once the gain is taken out, a second's level lies this near the reference's, and a key's
# fundamental no further below it than KEY_BELOW_DB (a key that lost half its voices falls 6 dB)
# and no further above than KEY_ABOVE_DB (the engines' filters differ near their cut-off, where
# some lift the highest keys by up to 6 dB).
LEVEL_TOLERANCE_DB = 3.0
KEY_BELOW_DB = 3.0
KEY_ABOVE_DB = 9.0
# An engine's gain at more voices against its gain at fewer, and any gain against 1 when there
# is nothing to compare it with.
GAIN_TOLERANCE_DB = 2.0
ANY_GAIN_TOLERANCE_DB = 9.0
# A key's fundamental must stand this far above the spectrum's median.
FUNDAMENTAL_ABOVE_FLOOR_DB = 20.0
# Highest harmonic a strong partial may be matched to, and how near (in semitones).
HARMONICS = 12
PARTIAL_TOLERANCE_SEMITONES = 0.25


def key(v, t):
    return 36 + 2 * (v % 16) + (12 * (v // 16)) % 36 + 5 * (t % 4)


def hz(k):
    return 440.0 * 2.0 ** ((k - 69) / 12.0)


def read_mono(path):
    """The render as float samples in -1..1 (left channel) and its rate."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", wavfile.WavFileWarning)  # the peers' extra chunks
        rate, data = wavfile.read(path)
    if data.ndim > 1:
        data = data[:, 0]
    if data.dtype == np.int16:
        data = data / 32768.0
    elif data.dtype == np.int32:
        data = data / 2147483648.0
    return rate, data.astype(np.float64)


def rms(samples):
    return float(np.sqrt(np.mean(samples * samples))) if len(samples) else 0.0


def onset(samples, rate, t):
    """Where the second's notes start: the quietest moment within 30 ms of t, between the
    previous notes' release (which ends as the new notes start) and the new attack, in levels of
    3 ms windows; None when no attack follows within 60 ms."""
    frame = rate // 1000
    start = int((t - 0.03) * rate)
    piece = samples[max(0, start):int((t + 0.06) * rate)]
    if start < 0:  # before the render: silence
        piece = np.concatenate([np.zeros(-start), piece])
    frames = len(piece) // frame
    if frames < 10:
        return None
    power = np.mean(piece[: frames * frame].reshape(frames, frame) ** 2, axis=1)
    levels = np.sqrt(np.convolve(power, np.ones(3) / 3, mode="valid"))
    search = int((t + 0.03) * rate - start) // frame
    quietest = search - 1 - int(np.argmin(levels[:search][::-1]))  # the last of a silent stretch
    if levels[quietest:].max() <= max(1e-4, 4 * levels[quietest]):
        return None
    return (start + (quietest + 1) * frame) / rate


def spectrum(samples, rate):
    window = np.hanning(len(samples))
    magnitude = np.abs(np.fft.rfft(samples * window))
    return np.fft.rfftfreq(len(samples), 1.0 / rate), magnitude


def pitch_faults(samples, rate, t, voices):
    """The second's sustain (t + 0.15 .. t + 0.75 s): every key's fundamental present, and the
    strongest partials all harmonics of the keys."""
    piece = samples[int((t + 0.15) * rate):int((t + 0.75) * rate)]
    freqs, magnitude = spectrum(piece, rate)
    floor = np.median(magnitude) + 1e-12
    fundamentals = sorted({hz(key(v, t)) for v in range(voices)})
    faults = []
    for f in fundamentals:
        near = (freqs > f * 2 ** (-PARTIAL_TOLERANCE_SEMITONES / 12)) & (freqs < f * 2 ** (PARTIAL_TOLERANCE_SEMITONES / 12))
        if 20 * np.log10(magnitude[near].max() / floor) < FUNDAMENTAL_ABOVE_FLOOR_DB:
            faults.append("second %d: no partial at %.1f Hz" % (t, f))
    # Local maxima, strongest first: as many as there are keys.
    peaks = np.flatnonzero((magnitude[1:-1] > magnitude[:-2]) & (magnitude[1:-1] >= magnitude[2:])) + 1
    peaks = peaks[np.argsort(magnitude[peaks])[::-1]][: len(fundamentals)]
    harmonics = np.array([f * n for f in fundamentals for n in range(1, HARMONICS + 1)])
    for p in peaks:
        if abs(12 * np.log2(harmonics / freqs[p])).min() > PARTIAL_TOLERANCE_SEMITONES:
            faults.append("second %d: strong partial at %.1f Hz is no harmonic of its keys" % (t, freqs[p]))
    return faults


def second_levels(samples, rate, seconds):
    return [rms(samples[int(t * rate):int((t + 0.8) * rate)]) for t in range(seconds)]


def fundamentals(samples, rate, t, voices):
    """The magnitude at each of second t's keys' fundamentals in its sustain, by frequency."""
    freqs, magnitude = spectrum(samples[int((t + 0.15) * rate):int((t + 0.75) * rate)], rate)
    out = {}
    for f in sorted({hz(key(v, t)) for v in range(voices)}):
        near = (freqs > f * 2 ** (-PARTIAL_TOLERANCE_SEMITONES / 12)) & (freqs < f * 2 ** (PARTIAL_TOLERANCE_SEMITONES / 12))
        out[f] = magnitude[near].max()
    return out


def db(ratio):
    return 20 * np.log10(max(ratio, 1e-12))


def level_faults(samples, rate, reference, voices, seconds, expected_gain):
    """(faults, gain) of the render's levels against the reference's; see the top of the file."""
    ref_rate, ref = reference
    if ref_rate != rate:
        return ["rate %d Hz, the reference's %d Hz" % (rate, ref_rate)], None
    checked = [t for t in range(seconds) if (t + 0.75) * rate <= min(len(samples), len(ref))]
    ratios = {}
    for t in checked:
        ours, theirs = fundamentals(samples, rate, t, voices), fundamentals(ref, rate, t, voices)
        for f in ours:
            ratios[(t, f)] = ours[f] / max(theirs[f], 1e-12)
    if not ratios:
        return ["nothing to compare with the reference"], None
    gain = float(np.median(list(ratios.values())))
    faults = []
    for (t, f), r in sorted(ratios.items()):
        if not -KEY_BELOW_DB <= db(r / gain) <= KEY_ABOVE_DB:
            faults.append("second %d: key at %.1f Hz %+.1f dB from its level in the reference" % (t, f, db(r / gain)))
    levels = [a / max(b, 1e-12) for a, b in zip(second_levels(samples, rate, seconds), second_levels(ref, rate, seconds))]
    typical = float(np.median(levels))
    for t, level in enumerate(levels):
        if abs(db(level / typical)) > LEVEL_TOLERANCE_DB:
            faults.append("second %d: level %+.1f dB from the other seconds' (against the reference)" % (t, db(level / typical)))
    if expected_gain is not None:
        if abs(db(gain / expected_gain)) > GAIN_TOLERANCE_DB:
            faults.append("level %+.1f dB from this engine's own at fewer voices" % db(gain / expected_gain))
    elif abs(db(gain)) > ANY_GAIN_TOLERANCE_DB:
        faults.append("level %+.1f dB from the reference" % db(gain))
    return faults, gain


def judge(path, voices, seconds, reference=None, expected_gain=None):
    """(faults, gain): the faults found in the render at path as readable lines, empty when it
    plays W1; and its gain against the reference (None without one). reference is the
    (rate, samples) of a render known to be right."""
    try:
        rate, samples = read_mono(path)
    except (OSError, ValueError) as e:
        return ["render %s cannot be read: %s" % (path, e)], None
    if len(samples) < int((seconds - 0.1) * rate):
        return ["render is %.2f s long, not %d s" % (len(samples) / rate, seconds)], None
    faults = []
    for t in range(seconds):
        at = onset(samples, rate, t)
        if at is None:
            faults.append("second %d: silent" % t)
            continue
        if abs(at - t) > ONSET_TOLERANCE:
            faults.append("second %d: notes start at %.3f s" % (t, at))
        if t + 0.75 <= len(samples) / rate:
            faults += pitch_faults(samples, rate, t, voices)
    gain = None
    if reference is not None:
        more, gain = level_faults(samples, rate, reference, voices, seconds, expected_gain)
        faults += more
    return faults, gain
