#!/usr/bin/python3
"""Judge of the SoundFont player on a General MIDI bank against FluidSynth.

    sf_gm_reference.py song OURS.mid THEIRS.mid
        writes the song twice: one note at a time on channels 1 and 2 and drum hits on channel
        10. OURS.mid holds no program change: the player's editor chose the programs (channel 1
        keeps program 0, channel 2 is set to PROGRAM_2). THEIRS.mid starts with that program
        change on channel 2, so that FluidSynth plays the same presets.
    sf_gm_reference.py judge OURS.wav THEIRS.wav
        passes (exit 0) when every note sounds in both renderings, starting within ONSET_BLOCKS
        blocks of its note-on in both, and, for the pitched notes, the strongest partial of both
        renderings from 0.1 s into the note lies at the same frequency within 1 % and on a
        harmonic of the key within 1 %. For the pitched notes the shape of the held note's level
        is compared too: the RMS of each WINDOW samples from the note-on to its note-off, in
        decibels below the note's loudest window, must lie within CONTOUR_DB of FluidSynth's
        wherever FluidSynth's is within CONTOUR_FLOOR_DB of its peak. Drum hits are judged by their
        onsets only (their samples have no pitch of their own). Absolute levels and effects are
        not compared (the filter, pan and the attenuation are not applied by our player), so an
        onset is where the sound first rises, not where it peaks.
"""

import sys

import mido
import numpy as np
import scipy.io.wavfile

RATE = 48000
BLOCK = 64
TICKS = 480  # per beat; 120 beats a minute: a tick is 50 samples
SLOT = 1440  # ticks from one note to the next: 1.5 s, so that each note's release has ended
START = 32  # ticks from a slot's start to its note-on
LENGTH = 288  # ticks a note is held: 0.3 s
PROGRAM_2 = 73  # flute, chosen on the player's editor for channel 2
# (channel from 0, key, velocity); channel 9 is the drum channel
ONSET_BLOCKS = 8
WINDOW = 1000
CONTOUR_DB = 3.0
CONTOUR_FLOOR_DB = 40.0
NOTES = [(0, 60, 90), (0, 67, 90), (1, 72, 90), (1, 79, 90), (9, 36, 110), (9, 38, 110), (0, 48, 100)]


def on_sample(i):
    return (i * SLOT + START) * RATE // (2 * TICKS)


def song(ours, theirs):
    for path, programs in ((ours, False), (theirs, True)):
        mid = mido.MidiFile(ticks_per_beat=TICKS)
        track = mido.MidiTrack()
        mid.tracks.append(track)
        track.append(mido.MetaMessage("set_tempo", tempo=500000, time=0))
        if programs:
            track.append(mido.Message("program_change", channel=1, program=PROGRAM_2, time=0))
        now = 0
        for i, (channel, key, velocity) in enumerate(NOTES):
            on = i * SLOT + START
            track.append(mido.Message("note_on", channel=channel, note=key, velocity=velocity, time=on - now))
            track.append(mido.Message("note_off", channel=channel, note=key, velocity=0, time=LENGTH))
            now = on + LENGTH
        mid.save(path)


def mono(path):
    rate, d = scipy.io.wavfile.read(path)
    if rate != RATE:
        raise SystemExit("%s: rate %d" % (path, rate))
    d = d.astype(np.float64)
    return d.mean(axis=1) if d.ndim == 2 else d


def onset(x, on, end):
    """Start of the first 64-sample block from two blocks before the note-on whose RMS passes a
    thousandth of the note's loudest block; None when the note stays silent."""
    def rms(a):
        return np.sqrt(np.mean(a * a))
    first = on - 2 * BLOCK
    blocks = [rms(x[b:b + BLOCK]) for b in range(first, end, BLOCK)]
    peak = max(blocks)
    if peak < 1e-4:
        return None
    return first + BLOCK * next(k for k, level in enumerate(blocks) if level > 1e-3 * peak)


def contour(x, on):
    """The held note's level: RMS of each WINDOW samples from the note-on to the note-off, in
    decibels below the loudest of them."""
    held = LENGTH * RATE // (2 * TICKS)
    levels = np.array([np.sqrt(np.mean(x[b:b + WINDOW] ** 2)) for b in range(on, on + held - WINDOW + 1, WINDOW)])
    return 20 * np.log10(np.maximum(levels, 1e-12) / max(levels.max(), 1e-12))


def strongest(x, start):
    """Frequency of the strongest partial between 50 Hz and 5 kHz in the 0.2 s from start."""
    s = x[start:start + RATE // 5] * np.hanning(RATE // 5)
    f = np.abs(np.fft.rfft(s, 16 * len(s)))
    hz = np.fft.rfftfreq(16 * len(s), 1.0 / RATE)
    band = (hz > 50) & (hz < 5000)
    return hz[band][np.argmax(f[band])]


def judge(ours_path, theirs_path):
    ours, theirs = mono(ours_path), mono(theirs_path)
    failures = []
    for i, (channel, key, _) in enumerate(NOTES):
        on = on_sample(i)
        end = on_sample(i + 1) - RATE // 20 if i + 1 < len(NOTES) else on + RATE // 2
        starts = []
        for name, x in (("ours", ours), ("fluidsynth", theirs)):
            at = onset(x, on, end)
            if at is None:
                failures.append("note %d (key %d): silent in %s" % (i, key, name))
            elif not on - BLOCK <= at <= on + ONSET_BLOCKS * BLOCK:
                failures.append("note %d (key %d): %s starts at %d, the note-on at %d" % (i, key, name, at, on))
            starts.append(at)
        if None in starts or channel == 9:
            print("note %d key %2d: onsets %s" % (i, key, starts))
            continue
        key_hz = 440.0 * 2 ** ((key - 69) / 12)
        ours_hz = strongest(ours, on + RATE // 10)
        theirs_hz = strongest(theirs, on + RATE // 10)
        harmonic = ours_hz / key_hz
        print("note %d key %2d: onsets %s, strongest %.1f Hz (ours) %.1f Hz (fluidsynth), %.3f x the key"
              % (i, key, starts, ours_hz, theirs_hz, harmonic))
        if abs(ours_hz / theirs_hz - 1) > 0.01:
            failures.append("note %d (key %d): %.1f Hz against %.1f Hz" % (i, key, ours_hz, theirs_hz))
        if round(harmonic) < 1 or abs(harmonic / round(harmonic) - 1) > 0.01:
            failures.append("note %d (key %d): %.1f Hz is no harmonic of %.1f Hz" % (i, key, ours_hz, key_hz))
        ours_db, theirs_db = contour(ours, on), contour(theirs, on)
        heard = theirs_db > -CONTOUR_FLOOR_DB
        apart = np.abs(ours_db - theirs_db)[heard]
        print("  level in dB below the peak, ours:       %s" % " ".join("%5.1f" % v for v in ours_db))
        print("  level in dB below the peak, fluidsynth: %s" % " ".join("%5.1f" % v for v in theirs_db))
        if apart.size and apart.max() > CONTOUR_DB:
            k = int(np.flatnonzero(heard)[np.argmax(apart)])
            failures.append("note %d (key %d): %d samples into the note the level is %.1f dB below its peak, "
                            "%.1f dB in fluidsynth" % (i, key, k * WINDOW, -ours_db[k], -theirs_db[k]))
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    if sys.argv[1] == "song":
        song(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "judge":
        sys.exit(judge(sys.argv[2], sys.argv[3]))
    else:
        raise SystemExit("usage: see the module text")
