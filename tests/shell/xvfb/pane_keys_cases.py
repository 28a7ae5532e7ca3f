"""Keys typed into the fields of the property pane and the automation pane (window_suite.py runs
these)."""

import os
import shutil
import tempfile
import time

from jack_kit import JackServer, heard_frequency, open_for_play, start_on_jack
from window_kit import (SINE_CAPTION, click_field, engine_runs, engine_stays_off, fail, grab_all, knob_values,
                        open_and_settle, open_pane, region, view_origin, wait_for, write_png)


def press_keys(p, *keys):
    for key in keys:
        p.xdotool("key", "--clearmodifiers", key)
        time.sleep(0.08)


def type_text(p, text):
    p.xdotool("type", "--delay", "80", text)
    time.sleep(0.2)


# sine.kv1 in Main's structure view: the oscillator's caption from its top-left (SINE_CAPTION lies
# in it), and its box's plug rows below. Points of the main window.
SINE_CAPTION_AREA = (45, 111, 60, 12)
SINE_PLUG_ROWS = (45, 125, 60, 75)
# The oscillator's property pane, from the top-left of its "Module" title: the Title field and
# the Pitch field (the first plug row).
PANE_TITLE_FIELD = (210, 26)
PANE_PITCH_FIELD = (210, 76)


def keys_property_pane(state, program, source):
    """examples/sine.kv1 (a 5 V, 440 Hz oscillator, "Sine", into both speakers), its oscillator's
    Properties opened through its context menu, typed into with real keys. The Title field:
    End, BackSpace twice, Home, Delete, then "T o" (Space typed into a field is a space: the engine
    does not start), Return: the box's caption changes, its plugs stay. The Pitch field: Ctrl+A,
    "6", Return. F5 from the pane plays through a JACK server of the case's own: the oscillator
    sounds at 880 Hz (1 V an octave up). While it plays, a click into Title and Tab go on to Pitch,
    whose text the field selects: "7" and Return, and 1760 Hz is heard without Play/Reset. Ctrl+S
    from a field saves the title "T oi"."""
    folder = tempfile.mkdtemp(prefix="kv_keys_")
    path = os.path.join(folder, "sine.kv1")
    shutil.copyfile(os.path.join(source, "examples/sine.kv1"), path)
    server = JackServer("kvkeys", os.path.join(state, "keys_property_pane_jackd.log"))
    p = None
    try:
        p = open_for_play(state, program, source, path)
        before = grab_all(p)
        origin = open_pane(p, SINE_CAPTION, 1, "the oscillator")
        title = (origin[0] + PANE_TITLE_FIELD[0], origin[1] + PANE_TITLE_FIELD[1])
        pitch = (origin[0] + PANE_PITCH_FIELD[0], origin[1] + PANE_PITCH_FIELD[1])

        click_field(p, title)
        press_keys(p, "End", "BackSpace", "BackSpace", "Home", "Delete")
        type_text(p, "T o")
        engine_stays_off(p, "Space in the Title field")
        press_keys(p, "Return")
        wait_for("the box's caption to show the new title", 10,
                 lambda: region(grab_all(p), *SINE_CAPTION_AREA) != region(before, *SINE_CAPTION_AREA), 0.2)
        if region(grab_all(p), *SINE_PLUG_ROWS) != region(before, *SINE_PLUG_ROWS):
            write_png(os.path.join(state, "keys_property_pane.png"), *grab_all(p))
            fail("the oscillator's box lost its plugs after the title was typed (the window is in "
                 "%s/keys_property_pane.png)" % state)

        click_field(p, pitch)
        press_keys(p, "ctrl+a")
        type_text(p, "6")
        press_keys(p, "Return")
        engine_stays_off(p, "the pitch was typed")
        # F5 from the field: keys a field has no use for still reach the program.
        start_on_jack(p, server)
        heard = heard_frequency(p, server, folder, "keys_pitch_6", state)
        print("Pitch 6: %.3f Hz" % heard)
        if abs(heard - 880.0) > 1.0:
            fail("Pitch typed as 6 sounds at %.3f Hz, not 880 Hz" % heard)

        # Still playing: a value typed now is heard without Play/Reset.
        click_field(p, title)
        press_keys(p, "Tab")
        type_text(p, "7")
        press_keys(p, "Return")
        if not engine_runs(p):
            fail("the engine stopped while the pitch was typed")
        heard = heard_frequency(p, server, folder, "keys_pitch_7", state)
        print("Pitch 7 after Tab, typed while playing: %.3f Hz" % heard)
        if abs(heard - 1760.0) > 1.0:
            write_png(os.path.join(state, "keys_property_pane.png"), *grab_all(p))
            fail("after Tab from Title and 7, the oscillator sounds at %.3f Hz, not 1760 Hz: Tab did not "
                 "reach the Pitch field (the window is in %s/keys_property_pane.png)" % (heard, state))

        written = os.stat(path).st_mtime_ns
        time.sleep(0.02)
        p.xdotool("windowfocus", "--sync", p.window, check=False)
        press_keys(p, "ctrl+s")
        wait_for("the document to be saved", 30, lambda: os.stat(path).st_mtime_ns != written, 0.1)
        saved = open(path, "rb").read()
        if "T oi".encode("utf-16-le") not in saved or "Sine".encode("utf-16-le") in saved:
            fail("the saved document does not hold the title typed, \"T oi\", in place of \"Sine\"")
        p.press_until(p.window, "F4", "the engine to stop after F4", lambda: not engine_runs(p))
    finally:
        server.close()
        if p is not None:
            p.close()
        shutil.rmtree(folder, ignore_errors=True)


# The voices' automation pane in poly_synth.kv1, from the top-left of its "Automation" title: the
# release control's value field and its RPN field.
AUTOMATION_VALUE_FIELD = (192, 44)
AUTOMATION_RPN_FIELD = (368, 44)
AUTOMATION_RPN_TEXT = (352, 37, 20, 14)


def keys_automation_pane(state, program, source):
    """examples/poly_synth.kv1, the Automation pane of its "Voices" container opened through the
    container's context menu, typed into with real keys. The release control's value field:
    Ctrl+A, "2", Space (typed into the field: the engine does not start), BackSpace, ".5"; Tab to
    the controller entry and Tab on to the RPN field, "7" and Return: the RPN field shows it.
    Ctrl+S writes the release as 2.5 (read back by kv_knob_panel_document,
    KV_KNOB_PANEL_DOCUMENT)."""
    tool = os.environ.get("KV_KNOB_PANEL_DOCUMENT", "")
    if not os.access(tool, os.X_OK):
        fail("KV_KNOB_PANEL_DOCUMENT (%r) names no program reading the voices' release: build "
             "kv_knob_panel_document" % tool)
    folder = tempfile.mkdtemp(prefix="kv_keys_")
    path = os.path.join(folder, "poly_synth.kv1")
    shutil.copyfile(os.path.join(source, "examples/poly_synth.kv1"), path)
    p = None
    try:
        p, shown = open_and_settle(state, program, source, path)
        origin = wait_for("Main's structure view with the container's icon", 60,
                          lambda: view_origin(grab_all(p)))
        voices = (origin[0] + 255, origin[1] + 46)
        pane = open_pane(p, voices, 2, "the voices' automation")
        value = (pane[0] + AUTOMATION_VALUE_FIELD[0], pane[1] + AUTOMATION_VALUE_FIELD[1])
        rpn_text = (pane[0] + AUTOMATION_RPN_TEXT[0], pane[1] + AUTOMATION_RPN_TEXT[1]) + AUTOMATION_RPN_TEXT[2:]
        rpn_before = region(grab_all(p), *rpn_text)

        click_field(p, value)
        press_keys(p, "ctrl+a")
        type_text(p, "2 ")
        engine_stays_off(p, "Space in the release field")
        press_keys(p, "BackSpace")
        type_text(p, ".5")
        press_keys(p, "Tab", "Tab")
        type_text(p, "7")
        press_keys(p, "Return")
        wait_for("the RPN field to show the 7 typed after two Tabs", 10,
                 lambda: region(grab_all(p), *rpn_text) != rpn_before, 0.2)

        written = os.stat(path).st_mtime_ns
        time.sleep(0.02)
        p.xdotool("windowfocus", "--sync", p.window, check=False)
        press_keys(p, "ctrl+s")
        wait_for("the document to be saved", 30, lambda: os.stat(path).st_mtime_ns != written, 0.1)
        values = wait_for("the saved document to be read back", 30, lambda: knob_values(tool, path), 0.2)
        release = values[1 + values[0]]
        if abs(release - 2.5) > 1e-6:
            write_png(os.path.join(state, "keys_automation_pane.png"), *grab_all(p))
            fail("the release typed as 2.5 was saved as %r (the window is in %s/keys_automation_pane.png)"
                 % (release, state))
        print("the release typed into the automation pane was saved as %g" % release)
    finally:
        if p is not None:
            p.close()
        shutil.rmtree(folder, ignore_errors=True)
