#!/usr/bin/python3
"""Standard MIDI File judge for the MIDI file tests, built on mido.

  smf_reference.py make FOLDER     writes format0.mid and format1.mid into FOLDER
  smf_reference.py times FILE RATE prints "sample word" for each channel message of FILE, merged
                                   as played: sample = mido's cumulative seconds x RATE
  smf_reference.py ticks FILE      prints "tick status data1 data2" for each channel message of
                                   the first track (ticks counted from the start)
"""
import sys

import mido


def note(kind, key, velocity, time, channel=0):
    return mido.Message(kind, note=key, velocity=velocity, time=time, channel=channel)


def make(folder):
    # Format 0: tempo changes between notes, a system-exclusive message and meta events amid
    # channel messages, and runs of one status that the writer stores with running status.
    f0 = mido.MidiFile(type=0, ticks_per_beat=96)
    t = mido.MidiTrack()
    f0.tracks.append(t)
    t.append(mido.MetaMessage('track_name', name='zero', time=0))
    t.append(mido.MetaMessage('set_tempo', tempo=500000, time=0))
    t.append(note('note_on', 60, 100, 0))
    t.append(note('note_on', 64, 90, 10))
    t.append(note('note_on', 67, 80, 10))
    t.append(mido.Message('sysex', data=[0x7E, 0x7F, 0x09, 0x01], time=30))
    t.append(note('note_off', 60, 0, 18))
    t.append(mido.MetaMessage('set_tempo', tempo=400000, time=0))
    t.append(mido.Message('control_change', control=7, value=100, time=48, channel=3))
    t.append(mido.Message('control_change', control=10, value=20, time=5, channel=3))
    t.append(mido.Message('program_change', program=12, time=7, channel=3))
    t.append(mido.Message('pitchwheel', pitch=-1000, time=33, channel=15))
    t.append(mido.MetaMessage('marker', text='half', time=0))
    t.append(mido.MetaMessage('set_tempo', tempo=750000, time=96))
    t.append(mido.Message('aftertouch', value=77, time=1, channel=9))
    t.append(note('note_on', 64, 0, 95))
    t.append(note('note_on', 67, 0, 0))
    f0.save(folder + '/format0.mid')

    # Format 1: a tempo map track and two tracks of notes that meet on common ticks.
    f1 = mido.MidiFile(type=1, ticks_per_beat=480)
    tempo = mido.MidiTrack()
    tempo.append(mido.MetaMessage('set_tempo', tempo=600000, time=0))
    tempo.append(mido.MetaMessage('time_signature', numerator=3, denominator=4, time=0))
    tempo.append(mido.MetaMessage('set_tempo', tempo=1000000, time=960))
    tempo.append(mido.MetaMessage('set_tempo', tempo=400000, time=700))
    f1.tracks.append(tempo)
    for channel, offset in ((1, 0), (2, 240)):
        tr = mido.MidiTrack()
        tr.append(note('note_on', 50 + channel, 64, offset, channel))
        for i in range(12):
            tr.append(note('note_off', 50 + channel, 0, 240, channel))
            tr.append(note('note_on', 52 + channel + i, 70 + i, 0, channel))
        tr.append(note('note_off', 52 + channel + 11, 0, 480, channel))
        f1.tracks.append(tr)
    f1.save(folder + '/format1.mid')


def word(msg):
    b = msg.bytes()
    return b[0] | (b[1] << 8 if len(b) > 1 else 0) | (b[2] << 16 if len(b) > 2 else 0)


def times(path, rate):
    seconds = 0.0
    for msg in mido.MidiFile(path):
        seconds += msg.time
        if not msg.is_meta and msg.type != 'sysex':
            print(f'{seconds * rate:.6f} {word(msg)}')


def ticks(path):
    f = mido.MidiFile(path)
    tick = 0
    for msg in f.tracks[0]:
        tick += msg.time
        if not msg.is_meta and msg.type != 'sysex':
            b = msg.bytes() + [0, 0]
            print(tick, b[0], b[1], b[2] if len(msg.bytes()) > 2 else 0)


if __name__ == '__main__':
    if sys.argv[1] == 'make':
        make(sys.argv[2])
    elif sys.argv[1] == 'times':
        times(sys.argv[2], float(sys.argv[3]))
    elif sys.argv[1] == 'ticks':
        ticks(sys.argv[2])
