#!/usr/bin/env python3
"""Edits a user makes while the window program plays, heard through a JACK server of the case's
own, on the case's own X display with real X input, bare or under openbox.

Usage:
  live_edit_cases.py CASE bare|wm STATE PROGRAM SOURCE
     CASE: waveform_heard
             examples/sine.kv1 playing (F5); its oscillator is clicked, its Properties opened
             from its context menu, and with jack_rec recording, its Waveform list is opened with
             a click and Saw chosen with Down and Return. tests/shell/centroid_change.py finds
             where the tone turns from the sine (a centroid of about 440 Hz) to the saw's much
             brighter one; that moment lies after Return was sent and within 100 ms of the moment
             the list was seen closed (the choice applied), give or take how exactly the
             recording's start is known. A choice heard only after a restart is never heard.
           release_slider
             examples/poly_synth.kv1 with its voices locked from their box's context menu and
             their panel opened with "Panel Edit...": the "Release" slider there dragged with the
             mouse to 25 %, 50 % and 100 % of its travel (each setting read back from the saved
             document through KV_KNOB_PANEL_DOCUMENT, kv_knob_panel_document, and a drag made
             again for what is missing), and after each a note played by jack_midiseq into the
             program. tests/shell/release_tails.py measures the note's release: the tail gets
             longer each time, by at least half of what the slider's volts give.
     wm: openbox is started on the display for the case and ended after it ("SKIPPED:" when it is
     not installed).

"SKIPPED:" where the JACK tools or numpy are missing. Every wait has a deadline and fails naming
what it waited for.
"""

import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from jack_kit import (JACK_MIDI_TOOLS, JackServer, jack_or_skip, judge, open_for_play, play_into_program,  # noqa: E402
                      start_on_jack, start_recording, start_sequencer, stop_sequencer, wait_for_program_ports)
from window_kit import (SINE_CAPTION, brightness, context_menu_at, engine_runs, fail, grab_all,  # noqa: E402
                        is_panel_ground, knob_values, menu_open, new_section_title, panel_area, pixel, region,
                        release_ratio, save_and_read, stop_helpers, until_menu, wait_for, with_window_manager,
                        write_png)

RATE = 48000


# --- a waveform chosen while playing -----------------------------------------------------------

# The oscillator's property pane, from the top-left of its "Module" title: the Waveform list,
# three rows below the Pitch field.
PANE_WAVEFORM_LIST = (210, 114)
# Recorded: the sine before the choice, the saw after it.
WAV_HEADER = 44
WAVEFORM_SECONDS = 8
CHOICE_AFTER = 1.5
# How much later than 100 ms after the choice was seen applied the first bright stretch may
# start: the judge places the change at the middle of a stretch of 1024 samples.
STRETCH_SLACK = 1024 / RATE


def open_properties_while_playing(p):
    """The oscillator clicked, then "Properties..." (the last item but one of its context menu):
    the top-left of the pane's "Module" title once it shows. The pane's CPU row moves while the
    program plays, so the window is not waited on to settle."""
    p.xdotool("mousemove", "--window", p.window, str(SINE_CAPTION[0]), str(SINE_CAPTION[1]), "click", "1")
    time.sleep(0.3)
    before = grab_all(p)
    for attempt in range(3):
        context_menu_at(p, SINE_CAPTION[0], SINE_CAPTION[1], "the oscillator")
        p.xdotool("key", "Up")
        time.sleep(0.1)
        p.xdotool("key", "Return")
        wait_for("the menu to close", 10, lambda: not menu_open(p))
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            origin = new_section_title(before, grab_all(p))
            if origin is not None:
                time.sleep(0.5)  # its controls placed
                return origin
            time.sleep(0.2)
    write_png(os.path.join(p.state, "live_edit_no_pane.png"), *grab_all(p))
    fail("no property pane after Properties... from the oscillator's context menu three times (the window is in "
         "%s/live_edit_no_pane.png)" % p.state)


def open_waveform_list(p, origin):
    at = (origin[0] + PANE_WAVEFORM_LIST[0], origin[1] + PANE_WAVEFORM_LIST[1])
    if until_menu(p, lambda: p.xdotool("mousemove", "--window", p.window, str(at[0]), str(at[1]), "click", "1"), 3):
        return
    write_png(os.path.join(p.state, "live_edit_no_list.png"), *grab_all(p))
    fail("the Waveform list did not open after three clicks at (%d, %d) (the window is in "
         "%s/live_edit_no_list.png)" % (at[0], at[1], p.state))


def waveform_heard(state, program, source):
    if not jack_or_skip():
        return
    folder = tempfile.mkdtemp(prefix="kv_live_wave_")
    path = os.path.join(folder, "sine.kv1")
    recording = os.path.join(folder, "waveform.wav")
    shutil.copyfile(os.path.join(source, "examples/sine.kv1"), path)
    server = JackServer("kvlivewave", os.path.join(state, "live_edit_waveform_jackd.log"))
    helpers = []
    p = None
    try:
        p = open_for_play(state, program, source, path)
        p.press_until(p.window, "F5", "the engine thread after F5", lambda: engine_runs(p))
        origin = open_properties_while_playing(p)
        open_waveform_list(p, origin)
        p.xdotool("key", "Down")  # marks Saw; Return chooses it
        wait_for_program_ports(server)

        # The recording's first frame comes after jack_rec has made its file (it connects its port
        # only then), and its length before jack_rec ends as the server keeps time. A server that
        # fell behind for a while and caught up again breaks one of the two, seldom both: the
        # moment is taken as anywhere between them.
        rec = start_recording(recording, WAVEFORM_SECONDS, helpers)
        deadline = time.monotonic() + 20
        not_yet = time.monotonic()
        while not os.path.exists(recording):
            if time.monotonic() > deadline or rec.poll() is not None:
                fail("jack_rec made no file within 20 s (%s)" % (rec.poll(),))
            not_yet = time.monotonic()
            time.sleep(0.005)
        # A server that cannot keep time on a busy machine records less than the time gone by:
        # the choice waits for a second of sound in the file too (16-bit frames or wider).
        time.sleep(max(0.0, not_yet + CHOICE_AFTER - time.monotonic()))
        wait_for("a second of sound in the recording", 30,
                 lambda: os.path.getsize(recording) >= WAV_HEADER + 2 * RATE, 0.05)
        sent = time.monotonic()
        p.xdotool("key", "Return")
        deadline = time.monotonic() + 10
        while menu_open(p):
            if time.monotonic() > deadline:
                fail("the Waveform list stayed open 10 s after Return")
            time.sleep(0.01)
        applied = time.monotonic()
        deadline = time.monotonic() + 30 + WAVEFORM_SECONDS
        while rec.poll() is None:
            if time.monotonic() > deadline:
                fail("jack_rec did not end within 30 s of a %d s recording" % WAVEFORM_SECONDS)
            time.sleep(0.01)
        ended = time.monotonic()
        first_frame = sorted((not_yet, ended - WAVEFORM_SECONDS))
        print("Return %.3f s after jack_rec made its file, the list seen closed %.3f s later; the recording "
              "began %.3f s after the file by its end" % (sent - not_yet, applied - sent,
                                                          ended - WAVEFORM_SECONDS - not_yet))
        if applied > ended - 0.5:
            fail("the choice was seen applied only %.2f s before the recording ended: too late to judge on a "
                 "busy machine" % (ended - applied))

        code, figures, complaint = judge(source, "centroid_change.py", recording)
        print("centroid judge: " + (figures or complaint))
        if code != 0:
            shutil.copyfile(recording, os.path.join(state, "live_edit_waveform.wav"))
            fail("no change from the sine to the saw was heard while the program played (%s; the recording "
                 "is in %s/live_edit_waveform.wav)" % (complaint, state))
        at, before, after = (float(f) for f in figures.split())
        if not 430.0 <= before <= 460.0 or after < 1.7 * before:
            shutil.copyfile(recording, os.path.join(state, "live_edit_waveform.wav"))
            fail("the tone's centroid went from %.1f Hz to %.1f Hz: not a 440 Hz sine turning into a saw (the "
                 "recording is in %s/live_edit_waveform.wav)" % (before, after, state))
        # The change's moment on the clock, at its earliest and its latest.
        earliest, latest = first_frame[0] + at, first_frame[1] + at
        print("the change at %.3f s of the recording: %.3f to %.3f s after Return (%.3f to %.3f s after "
              "the list was seen closed)" % (at, earliest - sent, latest - sent, earliest - applied,
                                             latest - applied))
        if latest < sent - STRETCH_SLACK:
            fail("the saw was heard %.3f s before Return was sent" % (sent - latest))
        if earliest > applied + 0.1 + STRETCH_SLACK:
            shutil.copyfile(recording, os.path.join(state, "live_edit_waveform.wav"))
            fail("the saw was heard at the earliest %.3f s after the choice was seen applied, not within 100 ms "
                 "(the recording is in %s/live_edit_waveform.wav)" % (earliest - applied, state))
        p.press_until(p.window, "F4", "the engine to stop after F4", lambda: not engine_runs(p))
    finally:
        stop_helpers(helpers)
        server.close()
        if p is not None:
            p.close()
        shutil.rmtree(folder, ignore_errors=True)


# --- the release slider on the voices' panel ---------------------------------------------------

# poly_synth.kv1 in Main's structure view: the voices' caption.
VOICES_CAPTION = (270, 117)
VOICES_CAPTION_AREA = (245, 111, 95, 12)
# The example's slider spans the envelope's 0 to 10 V; a plain vertical drag moves it half a
# percent of that a pixel.
SLIDER_LO, SLIDER_HI = 0.0, 10.0
PERCENT_PER_PIXEL = 0.5
SETTINGS = (25, 50, 100)
# One note each time: after a second and a half of the sequencer's loop, held 0.6 s.
NOTE_AT, NOTE_HELD = int(1.5 * RATE), int(0.6 * RATE)


def voices_panel(picture):
    """(left, top, right, bottom) of the panel's ground, or None. panel_area starts at the first
    point with ground 40 points to its right and below, which may lie right of the slider's
    title: the ground's left edge is found along its bottom row."""
    area = panel_area(picture)
    if area is None:
        return None
    left, top, right, bottom = area
    while left > 0 and is_panel_ground(pixel(picture, left - 1, bottom - 1)):
        left -= 1
    return left, top, right, bottom


def slider_thumb(picture, area):
    """The centre of the slider's thumb inside the panel's area (left, top, right, bottom), or
    None: the light block, 14 to 24 pixels wide and at least six rows high, on the dark track
    that runs through it. The readout's box is wider, the track's tick marks shorter."""
    left, top, right, bottom = area
    runs = []
    for y in range(top, bottom):
        x = left
        found = None
        while x < right:
            if brightness(picture, x, y) < 400:
                x += 1
                continue
            end = x
            while end < right and brightness(picture, end, y) >= 400:
                end += 1
            if 14 <= end - x <= 24:
                found = (x, end)
                break
            x = end
        if found is not None and runs and abs(found[0] - runs[-1][1][0]) <= 1 and runs[-1][0] == y - 1:
            runs.append((y, found))
        else:
            if len(runs) >= 6:
                break
            runs = [(y, found)] if found is not None else []
    if len(runs) < 6:
        return None
    x0, x1 = runs[0][1]
    cx, cy = (x0 + x1) // 2, (runs[0][0] + runs[-1][0]) // 2
    # The track: dark points in the thumb's middle column just above or below it.
    track = [y for y in list(range(runs[0][0] - 12, runs[0][0])) + list(range(runs[-1][0] + 1, runs[-1][0] + 13))
             if top <= y < bottom and brightness(picture, cx, y) < 120]
    return (cx, cy) if track else None


def drag_by(p, start, pixels):
    """A user's drag from start, `pixels` up (down when negative), a few pixels at a time."""
    x, y = start
    p.xdotool("mousemove", "--window", p.window, str(x), str(y), "mousedown", "1")
    step = -4 if pixels > 0 else 4
    moved = 0
    while moved != -pixels:
        moved = max(moved + step, -pixels) if pixels > 0 else min(moved + step, -pixels)
        time.sleep(0.01)
        p.xdotool("mousemove", "--window", p.window, str(x), str(y + moved))
    time.sleep(0.1)
    p.xdotool("mouseup", "1")


def voices_menu(p, lifts):
    """The item `lifts` up from the last of the voices' context menu."""
    context_menu_at(p, VOICES_CAPTION[0], VOICES_CAPTION[1], "the voices")
    for _ in range(lifts):
        p.xdotool("key", "Up")
        time.sleep(0.1)
    p.xdotool("key", "Return")
    wait_for("the voices' menu to close", 10, lambda: not menu_open(p))


def set_release(p, tool, path, percent, volts):
    """Drags the slider until the saved document holds `percent` of its travel; the volts it holds."""
    target = SLIDER_LO + (SLIDER_HI - SLIDER_LO) * percent / 100.0
    for attempt in range(4):
        shown = grab_all(p)
        area = voices_panel(shown)
        thumb = slider_thumb(shown, area) if area is not None else None
        if thumb is None:
            write_png(os.path.join(p.state, "live_edit_no_slider.png"), *shown)
            fail("no slider on the voices' panel (the window is in %s/live_edit_no_slider.png)" % p.state)
        missing = (target - volts) / (SLIDER_HI - SLIDER_LO) * 100.0 / PERCENT_PER_PIXEL
        # The top of the travel is where the slider stops: a user drags past it.
        pixels = int(round(missing)) + (10 if percent == 100 else 0)
        drag_by(p, thumb, pixels)
        was, volts = volts, save_and_read(p, tool, path)[1]
        print("a drag of %d pixels from %.2f V: %.2f V" % (pixels, was, volts))
        if abs(volts - target) < 0.01:
            return volts
    fail("four drags left the release slider at %.3f V, not at %d %% of its travel (%.2f V)" % (volts, percent, target))


def note_tail(p, server, source, folder, name, seconds, helpers):
    """One note played into the program while jack_rec records `seconds`: its release tail in
    seconds. The sequencer's loop starts when it joins the server; on a busy machine its port may
    be connected only after the note has gone by, and the recording is silent: then once more."""
    for attempt in range(2):
        code, figures, complaint, recording = record_note(p, server, source, folder, name, seconds, helpers)
        if code == 0 or "silent" not in complaint:
            break
        print("the note went by before the sequencer was connected; played again")
    tails = [float(t) for t in figures.split()] if code == 0 else []
    if len(tails) != 1:
        shutil.copyfile(recording, os.path.join(p.state, "live_edit_%s.wav" % name))
        fail("the note after the slider's %s setting was not heard as one note with a tail (%s; the recording "
             "is in %s/live_edit_%s.wav)" % (name, figures or complaint, p.state, name))
    return tails[0]


def record_note(p, server, source, folder, name, seconds, helpers):
    """(the tail judge's exit code, figures and complaint, the recording) of one note."""
    recording = os.path.join(folder, name + ".wav")
    if os.path.exists(recording):
        os.remove(recording)
    rec = start_recording(recording, seconds, helpers)
    # The loop outlasts the recording: the note sounds once.
    seq = start_sequencer(server, "kvliveseq", RATE * 60, [(NOTE_AT, 67, NOTE_HELD)], helpers, recording)
    play_into_program("kvliveseq:out", rec, seconds)
    stop_sequencer(server, seq, "kvliveseq")
    return judge(source, "release_tails.py", recording) + (recording,)


def release_slider(state, program, source):
    if not jack_or_skip(JACK_MIDI_TOOLS):
        return
    tool = os.environ.get("KV_KNOB_PANEL_DOCUMENT", "")
    if not os.access(tool, os.X_OK):
        fail("KV_KNOB_PANEL_DOCUMENT (%r) names no program reading the release: build kv_knob_panel_document" % tool)
    folder = tempfile.mkdtemp(prefix="kv_live_release_")
    path = os.path.join(folder, "poly_synth.kv1")
    shutil.copyfile(os.path.join(source, "examples/poly_synth.kv1"), path)
    stored = knob_values(tool, path)
    if stored is None:
        fail("kv_knob_panel_document cannot read the release of examples/poly_synth.kv1")
    volts = stored[1]
    server = JackServer("kvliverelease", os.path.join(state, "live_edit_release_jackd.log"))
    helpers = []
    p = None
    try:
        p = open_for_play(state, program, source, path)
        # Locked, the voices' panel works its controls; unlocked a drag would carry the slider away.
        unlocked = region(grab_all(p), *VOICES_CAPTION_AREA)
        for attempt in range(3):
            voices_menu(p, 1)  # "Locked"
            deadline = time.monotonic() + 5
            while time.monotonic() < deadline and region(grab_all(p), *VOICES_CAPTION_AREA) == unlocked:
                time.sleep(0.1)
            if region(grab_all(p), *VOICES_CAPTION_AREA) != unlocked:
                break
        else:
            fail("the voices' box did not show them locked after Locked from its context menu three times")
        voices_menu(p, 4)  # "Panel Edit..."
        wait_for("the voices' panel", 20, lambda: panel_area(grab_all(p)), 0.2)
        start_on_jack(p, server, midi=True)

        heard = []
        for percent in SETTINGS:
            volts = set_release(p, tool, path, percent, volts)
            # The longest release lasts about 7 s.
            seconds = 13 if percent == 100 else 5
            tail = note_tail(p, server, source, folder, "%d_percent" % percent, seconds, helpers)
            print("release at %d %% (%.2f V): a tail of %.4f s" % (percent, volts, tail))
            heard.append((percent, volts, tail))
        for (p0, v0, t0), (p1, v1, t1) in zip(heard, heard[1:]):
            expected = release_ratio(v0, v1)
            if t1 < 0.5 * expected * t0:
                fail("the tail at %d %% (%.4f s) is %.2f times the one at %d %% (%.4f s); the slider's %.2f V and "
                     "%.2f V give %.2f times" % (p1, t1, t1 / t0, p0, t0, v1, v0, expected))
        p.press_until(p.window, "F4", "the engine to stop after F4", lambda: not engine_runs(p))
    finally:
        stop_helpers(helpers)
        server.close()
        if p is not None:
            p.close()
        shutil.rmtree(folder, ignore_errors=True)


def main(argv):
    if len(argv) < 6:
        fail(__doc__)
    case, manager, state, program, source = argv[1:6]
    cases = {"waveform_heard": waveform_heard, "release_slider": release_slider}
    if case not in cases or manager not in ("bare", "wm"):
        fail(__doc__)
    if manager == "wm":
        with_window_manager(state, lambda: cases[case](state, program, source))
    else:
        cases[case](state, program, source)


if __name__ == "__main__":
    main(sys.argv)
