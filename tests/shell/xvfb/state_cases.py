#!/usr/bin/env python3
"""What the window tells and keeps, on the case's own X display with real X input (xdotool), with the
display bare or under a window manager of its own.

Usage:
  state_cases.py CASE bare|wm STATE PROGRAM SOURCE
     CASE: open_while_playing  examples/sine.kv1 playing through a JACK server of the case's own,
                               a MIDI port connected by jack_connect to the program's MIDI input;
                               File > Open of another document stops the engine: the status bar
                               and the Stop button show it stopped, as before F5; F5 again plays,
                               and the MIDI connection stands again (jack_lsp -c). Skipped without
                               the JACK tools.
           folder_typed        Edit > Preferences..., "File Locations": a folder typed into the
                               MIDI field (no "..." picker) is kept in the settings after OK.
           space_check_box     the oscillator's property pane of examples/sine.kv1: Space on its
                               focused "Smooth Peaks" check box ticks and unticks it, and the
                               engine does not start.
           first_click_field   the same pane behind Main's window: one click on its Pitch field
                               brings the pane forward and puts the keys into the field (7 typed
                               there replaces the 5 it showed).
     wm: openbox is started on the display for the case and ended after it ("SKIPPED:" when it is
     not installed).

Every wait has a deadline and fails naming what it waited for.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from jack_kit import (JACK_MIDI_TOOLS, JackServer, connect_to_program, jack_or_skip, open_for_play,  # noqa: E402
                      start_on_jack, start_sequencer)
from window_kit import (Program, SINE_CAPTION, click_field, close_open_message, engine_runs,  # noqa: E402
                        engine_stays_off, enter_file_name, fail, from_menu, grab_all, open_pane, region, stop_helpers,
                        type_into_sheet_field, wait_for, with_window_manager, write_png)

# The tool bar's Stop button (below the 17-row menu bar, 329 pixels in, 23 x 22) and the status
# bar's message: its first 200 pixels, in the bottom 22 rows of the main window.
STOP_BUTTON = (329, 20, 23, 22)
STATUS_HEIGHT = 22


def status_area(picture):
    return region(picture, 4, picture[1] - STATUS_HEIGHT + 2, 200, STATUS_HEIGHT - 4)


def engine_picture(p):
    """The status bar's message and the Stop button, once two grabs a moment apart agree."""
    last = [None]

    def settled():
        picture = grab_all(p)
        now = (status_area(picture), region(picture, *STOP_BUTTON))
        same = now == last[0]
        last[0] = now
        return same
    wait_for("the status bar and the tool bar to settle", 30, settled, 0.2)
    return last[0]


def connected_to_midi_in(port):
    result = subprocess.run(["jack_lsp", "-c", "Korvantis:midi_in"], capture_output=True, text=True, timeout=20)
    return result.returncode == 0 and any(line.strip() == port for line in result.stdout.splitlines()[1:])


def open_while_playing(state, program, source, folder):
    if not jack_or_skip(JACK_MIDI_TOOLS):
        return
    first = os.path.join(folder, "sine.kv1")
    second = os.path.join(folder, "other.kv1")
    shutil.copyfile(os.path.join(source, "examples/sine.kv1"), first)
    shutil.copyfile(os.path.join(source, "examples/sine.kv1"), second)
    server = JackServer("kvstate", os.path.join(state, "state_open_while_playing_jackd.log"))
    helpers = []
    p = None
    try:
        p = open_for_play(state, program, source, first)
        stopped = engine_picture(p)
        start_on_jack(p, server, midi=True)
        wait_for("the status bar and the Stop button to show the engine playing", 10,
                 lambda: all(a != b for a, b in zip(engine_picture(p), stopped)), 0.2)

        start_sequencer(server, "kvstateseq", 48000, [(0, 60, 24000)], helpers)
        connect_to_program("kvstateseq:out")
        wait_for("the connection to show", 10, lambda: connected_to_midi_in("kvstateseq:out"), 0.1)

        # File > Open while playing: the open stops the engine.
        p.press_until(p.window, "ctrl+o", "the Open dialog", lambda: p.find("^Open$"))
        enter_file_name(p, "Open", second, "the title naming other.kv1", lambda: p.title().endswith("other.kv1"))
        close_open_message(p, 5)
        wait_for("the engine to stop with the open", 30, lambda: not engine_runs(p), 0.1)
        try:
            wait_for("the status bar and the Stop button to show the engine stopped", 10,
                     lambda: engine_picture(p) == stopped, 0.2)
        except SystemExit:
            write_png(os.path.join(state, "open_while_playing.png"), *grab_all(p))
            print("the window is in %s/open_while_playing.png" % state, file=sys.stderr)
            raise

        p.press_until(p.window, "F5", "the engine thread after F5", lambda: engine_runs(p))
        wait_for("the MIDI connection to stand again after the restart", 20,
                 lambda: connected_to_midi_in("kvstateseq:out"), 0.1)
        # Stopped and started once more by the keys: still there.
        p.press_until(p.window, "F4", "the engine to stop after F4", lambda: not engine_runs(p))
        p.press_until(p.window, "F5", "the engine thread after F5", lambda: engine_runs(p))
        wait_for("the MIDI connection after F4 and F5", 20, lambda: connected_to_midi_in("kvstateseq:out"), 0.1)
        print("the open stopped the engine, the window said so, and the MIDI connection came back")
    finally:
        stop_helpers(helpers)
        server.close()
        if p is not None:
            p.close()


def open_sheet(p):
    # The Edit menu's last item is "Preferences...": Up from its first item wraps to it.
    return from_menu(p, "alt+e", ("Up", "Return"), "the Preferences sheet", lambda: p.find("^Preferences$"))


# The "File Locations" tab (the second), and its page's first field, the MIDI folder, in the sheet.
FOLDERS_TAB = (130, 22)
MIDI_FIELD = (130, 76)


def folder_typed(state, program, source, folder):
    p = Program(state, program, source, "LoadLastFile=0\nAudio Out GUID=<none>\n")
    typed = os.path.join(folder, "my midi")
    os.makedirs(typed)
    try:
        sheet = open_sheet(p)
        type_into_sheet_field(p, sheet, FOLDERS_TAB, MIDI_FIELD, typed)
        p.keys(sheet, "Return")
        wait_for("the sheet to close after OK", 30, lambda: p.find("^Preferences$") is None)
        wait_for("MidiPath written as typed", 30, lambda: p.settings().get("MidiPath") == typed + "/")
        p.exit_through_the_menu()
        if p.settings().get("MidiPath") != typed + "/":
            fail("MidiPath is %r after the exit, not %r" % (p.settings().get("MidiPath"), typed + "/"))
        print("the typed folder %s was kept" % typed)
    finally:
        p.close()


# The oscillator's pane from the top-left of its "Module" title: the "Smooth Peaks" check box of
# the Options section.
PANE_SMOOTH_BOX = (169, 246)


def space_check_box(state, program, source, folder):
    path = os.path.join(folder, "sine.kv1")
    shutil.copyfile(os.path.join(source, "examples/sine.kv1"), path)
    p = Program(state, program, source, "Audio Out GUID=<none>\nLoadLastFile=0\n", [path])
    try:
        box = wait_for("the document's open message", 60, lambda: p.find("^Korvantis$"))
        p.press_until(box, "Return", "the open message to close", lambda: p.find("^Korvantis$") is None)
        time.sleep(1)
        origin = open_pane(p, SINE_CAPTION, 1, "the oscillator")
        at = (origin[0] + PANE_SMOOTH_BOX[0], origin[1] + PANE_SMOOTH_BOX[1])
        area = (at[0] - 8, at[1] - 8, 16, 16)
        # A click ticks or unticks the box and gives it the focus.
        click_field(p, at)
        clicked = region(grab_all(p), *area)
        p.xdotool("key", "space")
        wait_for("Space to change the focused check box", 10, lambda: region(grab_all(p), *area) != clicked, 0.1)
        engine_stays_off(p, "Space on the check box")
        p.xdotool("key", "space")
        wait_for("a second Space to change it back", 10, lambda: region(grab_all(p), *area) == clicked, 0.1)
        engine_stays_off(p, "Space on the check box")
        print("Space ticked and unticked the focused check box; the engine stayed off")
    finally:
        p.close()


# The Pitch field of the oscillator's pane, from the top-left of its "Module" title: a point 40
# pixels into the field, and the field's text.
PANE_PITCH_FIELD = (222, 76)
PANE_PITCH_TEXT = (182, 70, 60, 12)
# A point of Main's structure view away from its modules, in the main window.
MAIN_EMPTY = (150, 300)


def first_click_field(state, program, source, folder):
    path = os.path.join(folder, "sine.kv1")
    shutil.copyfile(os.path.join(source, "examples/sine.kv1"), path)
    p = Program(state, program, source, "Audio Out GUID=<none>\nLoadLastFile=0\n", [path])
    try:
        box = wait_for("the document's open message", 60, lambda: p.find("^Korvantis$"))
        p.press_until(box, "Return", "the open message to close", lambda: p.find("^Korvantis$") is None)
        time.sleep(1)
        origin = open_pane(p, SINE_CAPTION, 1, "the oscillator")
        text = (origin[0] + PANE_PITCH_TEXT[0], origin[1] + PANE_PITCH_TEXT[1], PANE_PITCH_TEXT[2],
                PANE_PITCH_TEXT[3])
        shown = region(grab_all(p), *text)
        # Main's window comes forward over the pane.
        p.xdotool("mousemove", "--window", p.window, str(MAIN_EMPTY[0]), str(MAIN_EMPTY[1]), "click", "1")
        wait_for("Main's window to come forward over the pane", 10, lambda: region(grab_all(p), *text) != shown,
                 0.1)
        time.sleep(0.3)
        covered = region(grab_all(p), *text)
        # One click on the field: the pane comes forward and the field has the keys.
        at = (origin[0] + PANE_PITCH_FIELD[0], origin[1] + PANE_PITCH_FIELD[1])
        p.xdotool("mousemove", "--window", p.window, str(at[0]), str(at[1]), "click", "1")
        time.sleep(0.5)
        p.xdotool("key", "--clearmodifiers", "ctrl+a")
        p.xdotool("type", "--delay", "80", "7")
        p.xdotool("key", "Return")
        time.sleep(0.5)
        now = region(grab_all(p), *text)
        if now == covered:
            fail("the pane stayed behind Main's window after a click on its field")
        if now == shown:
            write_png(os.path.join(state, "first_click_field.png"), *grab_all(p))
            fail("the field still shows what it showed before: the first click only brought the pane "
                 "forward (the window is in %s/first_click_field.png)" % state)
        engine_stays_off(p, "the pitch was typed")
        print("one click brought the pane forward and gave its field the keys")
    finally:
        p.close()


def main(argv):
    if len(argv) < 6:
        fail(__doc__)
    case, manager, state, program, source = argv[1:6]
    cases = {"open_while_playing": open_while_playing, "folder_typed": folder_typed,
             "space_check_box": space_check_box, "first_click_field": first_click_field}
    if case not in cases or manager not in ("bare", "wm"):
        fail(__doc__)
    folder = tempfile.mkdtemp(prefix="kv_state_")
    try:
        run = lambda: cases[case](state, program, source, folder)  # noqa: E731
        if manager == "wm":
            with_window_manager(state, run)
        else:
            run()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main(sys.argv)
