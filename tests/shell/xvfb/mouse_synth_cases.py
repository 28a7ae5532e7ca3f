"""Modules inserted and wired with the mouse (window_suite.py runs these): a wire drawn, undone,
redone, saved and reopened, and a synth built, its voice contained, and heard through JACK."""

import math
import os
import shutil
import tempfile
import time

from jack_kit import JackServer, judge, play_into_program, start_on_jack, start_recording, start_sequencer
from window_kit import (Program, box_right, drag, fail, grab_all, insert_at, menu_open, pixel, plug_row, region,
                        save_again, save_as, stop_helpers, wait_for, write_png)


# --- wiring ----------------------------------------------------------------------------------------

AUDIO_TEXT = (50, 0, 150)  # the label and wire colour of audio plugs


def audio_pixels(picture, left, top, right, bottom):
    """Points of the area drawn in (nearly) the audio plugs' colour: label text and wires."""
    w, h, rows = picture
    found = []
    for y in range(max(0, top), min(h, bottom)):
        row = rows[y]
        for x in range(max(0, left), min(w, right)):
            r, g, b = row[3 * x:3 * x + 3]
            if abs(r - AUDIO_TEXT[0]) <= 30 and g <= 40 and abs(b - AUDIO_TEXT[2]) <= 40:
                found.append((x, y))
    return found


# Plug labels start below the caption.
CAPTION_ROOM = 16


def output_label_end(picture, box_left, box_top):
    """The end of the only output label of a box whose top-left is given: the rightmost point of
    the audio colour (its dash), right-aligned against the box's edge; inputs read from the left."""
    found = audio_pixels(picture, box_left, box_top + CAPTION_ROOM, box_left + 200, box_top + 200)
    return max(found) if found else None


def first_input_start(picture, box_left, box_top):
    """The start of the first input label of a box whose top-left is given: the leftmost point of
    the topmost row drawn in the audio colour (its dash)."""
    found = audio_pixels(picture, box_left - 2, box_top + CAPTION_ROOM, box_left + 80, box_top + 200)
    if not found:
        return None
    top = min(y for x, y in found)
    return min((x, y) for x, y in found if y == top)


def wire_connect(state, program, source):
    """A new document: an Oscillator and a Sound Out inserted through the context menu, a wire
    dragged from "Audio Out" to the first channel, undone and redone as one step, saved, and the
    reopened file shows the same and saves the same bytes."""
    folder = tempfile.mkdtemp(prefix="kv_wiring_")
    path = os.path.join(folder, "wired.kv1")
    p = Program(state, program, source, "Audio Out GUID=<none>\nLoadLastFile=0\n")
    try:
        wait_for("the new document's window", 20, lambda: p.title().startswith("Korvantis"))
        time.sleep(0.5)
        osc_at, out_at = (60, 120), (300, 120)  # main-window points inside the empty view
        insert_at(p, osc_at[0], osc_at[1], ("Waveform", "Oscillator"))
        insert_at(p, out_at[0], out_at[1], ("Input/Output", "Sound Out"))
        labels = [None, None]

        def found_labels():
            picture = grab_all(p)
            labels[0] = output_label_end(picture, *osc_at)
            labels[1] = first_input_start(picture, *out_at)
            return labels[0] is not None and labels[1] is not None
        wait_for("the labels of \"Audio Out\" and the first channel", 10, found_labels, 0.2)
        before = save_as(p, path)
        if "Oscillator".encode("utf-16-le") not in before or "Sound Out".encode("utf-16-le") not in before:
            fail("the context menu did not insert an Oscillator and a Sound Out")
        (ox, oy), (ix, iy) = labels
        start, end = (ox - 2, oy), (ix + 3, iy)
        middle = ((ox + ix) // 2, (oy + iy) // 2)
        blank = grab_all(p)
        p.xdotool("mousemove", "--window", p.window, str(start[0]), str(start[1]), "mousedown", "1")
        for step in range(1, 11):
            x = start[0] + (end[0] - start[0]) * step // 10
            y = start[1] + (end[1] - start[1]) * step // 10
            p.xdotool("mousemove", "--window", p.window, str(x), str(y))
            time.sleep(0.02)
        p.xdotool("mouseup", "1")

        def wire_at_middle():
            # Drawn half transparent unless selected: anything but the empty view's white.
            w, h, rows = grab_all(p)
            return any(rows[y][3 * x:3 * x + 3] != b"\xff\xff\xff"
                       for y in range(middle[1] - 2, middle[1] + 3) for x in range(middle[0] - 1, middle[0] + 2))
        wait_for("the wire between the plugs", 10, wire_at_middle, 0.1)
        p.keys(p.window, "ctrl+z")
        wait_for("the wire to go with one Ctrl+Z", 10, lambda: not wire_at_middle(), 0.1)
        # Redo has no key of its own: Edit > Redo, the Edit menu's first enabled item now that
        # nothing is left to undo.
        p.keys(p.window, "alt+e")
        wait_for("the Edit menu", 10, lambda: len(p.xdotool("search", "--onlyvisible", "--class", "korvantis",
                                                             check=False).split()) >= 2)
        time.sleep(0.3)
        p.xdotool("key", "Return")
        wait_for("the Edit menu to close", 10, lambda: len(p.xdotool("search", "--onlyvisible", "--class",
                                                                      "korvantis", check=False).split()) == 1)
        wait_for("the wire to return with Edit > Redo", 10, wire_at_middle, 0.1)
        # A click on the empty view leaves nothing selected, as a reopened file shows it.
        p.xdotool("mousemove", "--window", p.window, "200", "380", "click", "1")
        time.sleep(0.3)
        wired = save_again(p, path)
        if wired == before:
            fail("the saved file did not change with the wire")
        shown = grab_all(p)
        area = (osc_at[0] - 10, osc_at[1] - 10, out_at[0] + 80 - osc_at[0] + 10, 200)
        first = region(shown, *area)
        if first == region(blank, *area):
            fail("the view looks as before the wire")
        p.exit_through_the_menu()
    finally:
        p.close()

    p = Program(state, program, source, "Audio Out GUID=<none>\nLoadLastFile=0\n", [path])
    try:
        wait_for("the title naming wired.kv1", 20, lambda: p.title().endswith("wired.kv1"))
        second = [None]

        def same_view():
            second[0] = region(grab_all(p), *area)
            return second[0] == first
        try:
            wait_for("the reopened view to show what was saved", 10, same_view, 0.3)
        except SystemExit:
            differing = sum(1 for a, b in zip(first, second[0]) for x in range(0, len(a), 3) if a[x:x + 3] != b[x:x + 3])
            write_png(os.path.join(state, "wire_reopened_seen.png"), area[2], area[3], second[0])
            fail("%d pixels of the reopened view differ (the grab is in %s/wire_reopened_seen.png)"
                 % (differing, state))
        again = save_again(p, path)
        if again != wired:
            differ = [i for i in range(min(len(again), len(wired))) if again[i] != wired[i]]
            fail("save, open, save: %d and %d bytes, first differences at %s" % (len(wired), len(again), differ[:8]))
        print("one wire, undone and redone as one step; reopened the same, saved the same %d bytes" % len(again))
    finally:
        p.close()
        shutil.rmtree(folder, ignore_errors=True)


# --- a synth built by mouse, heard through JACK ------------------------------------------------

def box_corner(picture, box):
    """The bottom-right corner of a box whose top-left is given: the last point of its grey ground
    along its first plug row, and down its left side."""
    x = box_right(picture, box, 0)
    y = plug_row(box, 0)
    while y < picture[1] - 1 and pixel(picture, box[0] + 4, y + 1) != (255, 255, 255):
        y += 1
    return x, y


# Where each module goes (main-window points inside the maximised view) and its group in the
# insert menu. The voice's boxes lie apart from MIDI In and Sound Out, with room above them for a
# rubber band round the voice alone.
SYNTH_MODULES = {
    "MIDI In": ((20, 100), "MIDI"),
    "Midi to CV": ((160, 100), "MIDI"),
    "Oscillator": ((340, 100), "Waveform"),
    "ADSR": ((340, 340), "Waveform"),
    "VCA": ((520, 180), "Modifiers"),
    "Sound Out": ((760, 180), "Input/Output"),
}
SYNTH_VOICE = ("Midi to CV", "Oscillator", "ADSR", "VCA")
# (module, plug row) of an output, then of the input it feeds.
SYNTH_WIRES = [
    (("MIDI In", 0), ("Midi to CV", 0)),        # MIDI Data -> MIDI In
    (("Midi to CV", 4), ("Oscillator", 0)),     # Pitch -> Pitch
    (("Midi to CV", 3), ("ADSR", 0)),           # Gate -> Gate
    (("ADSR", 6), ("VCA", 1)),                  # Signal Out -> Volume
    (("Oscillator", 3), ("VCA", 0)),            # Audio Out -> Signal
    (("VCA", 2), ("Sound Out", 0)),             # Output -> first channel
]
# The notes: a loop of two seconds at 48 kHz, each key held half a second.
SYNTH_LOOP, SYNTH_GATE, SYNTH_KEYS = 96000, 24000, (60, 67)


def contain_voice(p, boxes, built):
    """Moves the voice into a container of its own, as a user does: a rubber band round its boxes,
    then Edit > Containerise Selection. The new container plays as many voices as its polyphony
    (6 when made); the wires to MIDI In and Sound Out go through its wall."""
    corners = {name: box_corner(built, boxes[name]) for name in SYNTH_VOICE}
    left = min(boxes[name][0] for name in SYNTH_VOICE) - 8
    top = min(boxes[name][1] for name in SYNTH_VOICE) - 8
    right = max(x for x, y in corners.values()) + 8
    bottom = max(y for x, y in corners.values()) + 8
    for name in ("MIDI In", "Sound Out"):
        x, y = boxes[name]
        if left <= x < right and top <= y < bottom:
            fail("the band (%d, %d)-(%d, %d) round the voice would take %s too" % (left, top, right, bottom, name))
    if pixel(built, left, top) != (255, 255, 255):
        fail("the rubber band would start on a drawn point (%d, %d), not on the empty view" % (left, top))
    white = bytes((255, 255, 255)) * 30

    def captions():
        """The first 30 points of each box's caption, 5 rows down: a selected box's caption
        changes colour; where a box has gone, they are the empty view's white."""
        rows = grab_all(p)[2]
        return {name: rows[y + 5][3 * (x + 2):3 * (x + 32)] for name, (x, y) in boxes.items()}
    plain = captions()

    def voice_selected():
        now = captions()
        return all(now[n] != plain[n] for n in SYNTH_VOICE) and all(
            now[n] == plain[n] for n in ("MIDI In", "Sound Out"))
    # A band whose press went missing on a busy machine selects nothing: it is drawn again.
    for attempt in range(3):
        drag(p, (left, top), (right, bottom))
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline and not voice_selected():
            time.sleep(0.1)
        if voice_selected():
            break
    else:
        fail("a rubber band from (%d, %d) to (%d, %d) did not select the voice's four boxes alone"
             % (left, top, right, bottom))

    def contained():
        now = captions()
        return (sum(1 for n in SYNTH_VOICE if now[n] == white) >= 3 and
                all(now[n] != white for n in ("MIDI In", "Sound Out")))
    p.press_until(p.window, "alt+e", "the Edit menu", lambda: menu_open(p))
    time.sleep(0.3)
    p.xdotool("key", "n")
    wait_for("the voice's boxes to leave Main for a container after Edit > Containerise Selection",
             10, contained, 0.2)


def hear_chord(p, server, source, state, folder, helpers):
    """Both keys held at once through a fresh start of the engine: a polyphonic container sounds
    each on a voice of its own, where a single voice would sound one of them. Judged by
    tests/shell/chord_pitches.py: the two strongest tones, each within a cent of its key."""
    recording = os.path.join(folder, "chord.wav")
    start_on_jack(p, server, midi=True)
    rec = start_recording(recording, 4, helpers)
    # Both keys start together and are held for all but the last 1000 samples of each loop.
    start_sequencer(server, "kvchord", SYNTH_LOOP, [(0, key, SYNTH_LOOP - 1000) for key in SYNTH_KEYS], helpers,
                    recording)
    play_into_program("kvchord:out", rec, 4)
    code, figures, complaint = judge(source, "chord_pitches.py", recording, len(SYNTH_KEYS))
    print("chord: " + figures + complaint)
    heard = sorted(float(f) for f in figures.split()[:len(SYNTH_KEYS)]) if code == 0 else []
    keys = sorted(SYNTH_KEYS)
    if len(heard) != len(keys) or any(
            abs(1200.0 * math.log2(f / (440.0 * 2.0 ** ((k - 69) / 12.0)))) > 1.0 for f, k in zip(heard, keys)):
        shutil.copyfile(recording, os.path.join(state, "mouse_synth_chord.wav"))
        fail("the held keys %s were not both heard within a cent: %s (the recording is in "
             "%s/mouse_synth_chord.wav)" % (keys, figures + complaint, state))
    p.press_until(p.window, "F4", "the engine to stop after F4", lambda: "kv-engine" not in p.threads())


def mouse_synth_heard(state, program, source):
    """A new document in which a synth is built with the mouse only (context-menu inserts and
    wire drags in Main, then a rubber band round the voice and Edit > Containerise Selection):
    MIDI In -> [Midi to CV -> Oscillator -> VCA with an ADSR, in a polyphonic container] ->
    Sound Out.
    Played through a JACK server of the case's own, notes sent from a sequencer into the
    program's JACK MIDI port are recorded from its audio port and judged by
    tests/shell/note_sequence.py: silence first, each note's pitch within a cent of its key, the
    release heard. Then both keys held together are heard together, each within a cent."""
    folder = tempfile.mkdtemp(prefix="kv_heard_")
    recording = os.path.join(folder, "heard.wav")
    server = JackServer("kvwindow", os.path.join(state, "mouse_synth_jackd.log"))
    helpers = []
    p = None
    try:
        p = Program(state, program, source, "Audio Out GUID=JACK\nLoadLastFile=0\n")
        wait_for("the new document's window", 20, lambda: p.title().startswith("Korvantis"))
        time.sleep(0.5)
        # The view's own window maximised (its button at the right of the menu bar's row) gives
        # the boxes room.
        def maximised():
            return pixel(grab_all(p), 900, 300) == (255, 255, 255)
        for attempt in range(3):
            p.xdotool("mousemove", "--window", p.window, "464", "56", "click", "1")
            deadline = time.monotonic() + 5
            while time.monotonic() < deadline and not maximised():
                time.sleep(0.2)
            if maximised():
                break
        else:
            fail("Main's view did not fill the window after three clicks on its maximise button")
        for name, (at, group) in SYNTH_MODULES.items():
            insert_at(p, at[0], at[1], (group, name))
        boxes = {name: at for name, (at, group) in SYNTH_MODULES.items()}
        wait_for("the six boxes", 10,
                 lambda: all(pixel(grab_all(p), x + 4, y + 21) != (255, 255, 255) for x, y in boxes.values()), 0.2)
        picture = grab_all(p)
        for (out_box, out_row), (in_box, in_row) in SYNTH_WIRES:
            start = (box_right(picture, boxes[out_box], out_row) - 3, plug_row(boxes[out_box], out_row))
            end = (boxes[in_box][0] + 4, plug_row(boxes[in_box], in_row))
            middle = ((start[0] + end[0]) // 2, (start[1] + end[1]) // 2)

            def wire_drawn():
                shown = grab_all(p)
                return any(pixel(shown, x, y) != (255, 255, 255)
                           for y in range(middle[1] - 3, middle[1] + 4) for x in range(middle[0] - 2, middle[0] + 3))
            # A drag whose press went missing on a busy machine leaves no wire: it is dragged again.
            for attempt in range(3):
                drag(p, start, end)
                deadline = time.monotonic() + 5
                while time.monotonic() < deadline and not wire_drawn():
                    time.sleep(0.1)
                if wire_drawn():
                    break
            else:
                fail("no wire from %s to %s after three drags" % (out_box, in_box))
        p.xdotool("mousemove", "--window", p.window, "900", "500", "click", "1")
        time.sleep(0.5)
        built = grab_all(p)
        write_png(os.path.join(state, "mouse_synth_built.png"), *built)
        contain_voice(p, boxes, built)
        write_png(os.path.join(state, "mouse_synth_contained.png"), *grab_all(p))
        start_on_jack(p, server, midi=True)
        rec = start_recording(recording, 6, helpers)
        start_sequencer(server, "kvseq", SYNTH_LOOP,
                        [(n * SYNTH_LOOP // len(SYNTH_KEYS), key, SYNTH_GATE) for n, key in enumerate(SYNTH_KEYS)],
                        helpers, recording)
        # A second of the program's silence in the recording before the first note can come.
        time.sleep(1.0)
        play_into_program("kvseq:out", rec, 6)
        code, figures, complaint = judge(source, "note_sequence.py", recording, SYNTH_GATE / 48000.0, *SYNTH_KEYS)
        print(figures + "\n" + complaint)
        if code != 0:
            shutil.copyfile(recording, os.path.join(state, "mouse_synth_heard.wav"))
            fail("the judge found a fault (the recording is in %s/mouse_synth_heard.wav, the views in "
                 "%s/mouse_synth_built.png and mouse_synth_contained.png, the server's messages in "
                 "mouse_synth_jackd.log)" % (state, state))
        stop_helpers(helpers)
        p.press_until(p.window, "F4", "the engine to stop after F4", lambda: "kv-engine" not in p.threads())
        hear_chord(p, server, source, state, folder, helpers)
    finally:
        stop_helpers(helpers)
        server.close()
        if p is not None:
            p.close()
        shutil.rmtree(folder, ignore_errors=True)
