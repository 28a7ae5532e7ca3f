#!/usr/bin/python3
"""One key on two MIDI channels, for the SoundFont player on the General MIDI bank.

    two_channel_reference.py fixture OUT.mid KEY
        Organ 1 (program 16) on channels 1 and 2: channel 1 holds key 60 from 0.5 s to 1.5 s,
        channel 2 plays KEY from 0.6 s to 1.0 s.
    two_channel_reference.py song OUT.mid
        a short song on four channels (piano, bass, organ, drums) whose voices cross: keys held
        on one channel are struck on another, repeated while they sound, and released in
        either order; programs changed between notes of one key and twice in a row; a sustain
        pedal on one channel.
    two_channel_reference.py judge OURS.wav THEIRS.wav
        passes (exit 0) when the fixture sounds in ours as in FluidSynth's: the level while both
        notes sound, measured against the level of channel 1's note alone before channel 2
        starts, within TOGETHER_DB of FluidSynth's; and in ours channel 1's note sounding on at
        its own level after channel 2's note-off (within ALONE_DB of its level before channel 2
        started; FluidSynth's organ moves by itself there) and nothing left once the release is
        over (peak below SILENT_DBFS from RELEASE_OVER on).

Notes on different channels are separate notes whatever their keys, so channel 2's note-off
must leave channel 1's note as it was.
"""

import sys
import warnings

import mido
import numpy as np
import scipy.io.wavfile

RATE = 48000
TICKS = 480  # per beat at 120 beats a minute: 960 ticks a second
ORGAN = 16
TOGETHER_DB = 1.5
ALONE_DB = 1.0
SILENT_DBFS = -140.0
RELEASE_OVER = 2.6  # s: channel 1's note-off at 1.5 s plus the organ's release and a margin


def ticks(seconds):
    return int(round(seconds * 2 * TICKS))


def write(path, timed):
    """timed: (seconds, mido message) in any order."""
    mid = mido.MidiFile(ticks_per_beat=TICKS)
    track = mido.MidiTrack()
    mid.tracks.append(track)
    track.append(mido.MetaMessage("set_tempo", tempo=500000, time=0))
    now = 0
    # Note-offs before note-ons at one instant, as a sequencer writes them.
    for at, message in sorted(timed, key=lambda e: (ticks(e[0]), e[1].type != "note_off")):
        t = ticks(at)
        track.append(message.copy(time=t - now))
        now = t
    mid.save(path)


def fixture(path, key):
    write(path, [
        (0.0, mido.Message("program_change", channel=0, program=ORGAN)),
        (0.0, mido.Message("program_change", channel=1, program=ORGAN)),
        (0.5, mido.Message("note_on", channel=0, note=60, velocity=100)),
        (0.6, mido.Message("note_on", channel=1, note=key, velocity=100)),
        (1.0, mido.Message("note_off", channel=1, note=key, velocity=0)),
        (1.5, mido.Message("note_off", channel=0, note=60, velocity=0)),
    ])


def song(path):
    events = [
        (0.0, mido.Message("program_change", channel=0, program=0)),
        (0.0, mido.Message("program_change", channel=1, program=33)),
        (0.0, mido.Message("program_change", channel=2, program=ORGAN)),
    ]

    def note(channel, key, on, off, velocity=96):
        events.append((on, mido.Message("note_on", channel=channel, note=key, velocity=velocity)))
        events.append((off, mido.Message("note_off", channel=channel, note=key, velocity=0)))

    # Piano chords; the bass doubles their roots, struck while the piano holds them.
    for bar, root in enumerate([48, 53, 55, 48]):
        t = 0.2 + bar * 1.0
        for k in (root, root + 4, root + 7):
            note(0, k, t, t + 0.9)
        note(1, root, t + 0.25, t + 0.5, 110)
        note(1, root, t + 0.5, t + 0.75, 90)  # again, right as the previous one ends
        note(1, root + 7, t + 0.75, t + 1.1, 100)  # held past the next chord's start
    # The organ holds what the piano strikes, and lets go before and after it.
    note(2, 52, 0.1, 2.3, 70)
    note(2, 55, 2.1, 3.6, 70)
    note(0, 55, 2.15, 2.2)  # struck while channel 3 holds it, released first
    note(0, 52, 1.9, 2.5)  # held across channel 3's release of the same key
    # Channel 1's pedal holds a key channel 2 strikes and releases.
    events.append((3.0, mido.Message("control_change", channel=0, control=64, value=127)))
    note(0, 60, 3.05, 3.1)
    note(1, 60, 3.2, 3.3)
    events.append((3.6, mido.Message("control_change", channel=0, control=64, value=0)))
    # A program change on channel 2 between two notes of one key.
    note(1, 45, 3.8, 4.1)
    events.append((4.15, mido.Message("program_change", channel=1, program=ORGAN)))
    note(1, 45, 4.2, 4.6)
    note(2, 45, 4.3, 4.5)
    # Two program changes on channel 1 in quick succession, then notes that must hear the second.
    events.append((3.9, mido.Message("program_change", channel=0, program=4)))
    events.append((3.92, mido.Message("program_change", channel=0, program=0)))
    note(0, 64, 4.2, 4.8)
    note(0, 67, 4.5, 5.0)
    # Drums.
    for i in range(16):
        t = 0.2 + i * 0.25
        note(9, 36 if i % 2 == 0 else 38, t, t + 0.1, 110)
        note(9, 42, t + 0.125, t + 0.2, 80)
    write(path, events)


def read(path):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", scipy.io.wavfile.WavFileWarning)
        rate, raw = scipy.io.wavfile.read(path)
    if rate != RATE:
        raise SystemExit("%s: %d Hz, not %d" % (path, rate, RATE))
    data = np.asarray(raw, dtype=np.float64)
    if np.issubdtype(raw.dtype, np.integer):
        data /= 32768.0
    if data.ndim > 1:
        data = data.mean(axis=1)
    return data


def rms_db(x, start, end):
    part = x[int(start * RATE):int(end * RATE)]
    return 10.0 * np.log10(max(float(np.mean(part * part)), 1e-30))


def levels(x):
    alone = rms_db(x, 0.52, 0.6)  # channel 1's note before channel 2 starts
    together = rms_db(x, 0.65, 0.95)
    after = rms_db(x, 1.1, 1.45)  # channel 2's note is over
    return alone, together, after


def judge(ours_path, theirs_path):
    ours, theirs = read(ours_path), read(theirs_path)
    failures = []
    o, t = levels(ours), levels(theirs)
    print("ours:   alone %.1f dB, together %.1f dB, after %.1f dB" % o)
    print("theirs: alone %.1f dB, together %.1f dB, after %.1f dB" % t)
    rise_ours, rise_theirs = o[1] - o[0], t[1] - t[0]
    if abs(rise_ours - rise_theirs) > TOGETHER_DB:
        failures.append("both notes together rise %.1f dB over one, FluidSynth's %.1f dB" % (rise_ours, rise_theirs))
    if abs(o[2] - o[0]) > ALONE_DB:
        failures.append("after channel 2's note-off channel 1's note is at %.1f dB, %.1f dB before" % (o[2], o[0]))
    tail = ours[int(RELEASE_OVER * RATE):]
    peak = float(np.max(np.abs(tail))) if tail.size else 0.0
    peak_db = 20.0 * np.log10(max(peak, 1e-30))
    print("ours after the release: peak %.1f dBFS" % peak_db)
    if peak_db > SILENT_DBFS:
        failures.append("a residue at %.1f dBFS after the release" % peak_db)
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "fixture":
        fixture(sys.argv[2], int(sys.argv[3]))
        return 0
    if len(sys.argv) == 3 and sys.argv[1] == "song":
        song(sys.argv[2])
        return 0
    if len(sys.argv) == 4 and sys.argv[1] == "judge":
        return judge(sys.argv[2], sys.argv[3])
    print(__doc__)
    return 1


if __name__ == "__main__":
    sys.exit(main())
