#!/usr/bin/env python3
"""Playing a front panel in the window program, the way a user finds it, on the case's own X display
with real X input, bare or under openbox.

Usage:
  panel_play_cases.py CASE bare|wm STATE PROGRAM SOURCE
     CASE: locked_main_panel
           a sine whose pitch a knob on Main's own panel sets (made by KV_PANEL_PLAY_DOCUMENT,
           kv_panel_play_document), played through a JACK server of the case's own. Main's panel
           is opened with "Panel Edit..." from the structure view's context menu; there a drag
           on the knob moves its item and leaves the pitch alone. With the panel window in front,
           the tool bar's Lock Module locks Main; the same drag now turns the knob, and the pitch
           heard goes from 440 Hz to the one the saved knob value gives (1 V an octave).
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
from jack_kit import JackServer, heard_frequency, jack_or_skip, open_for_play, start_on_jack  # noqa: E402
from window_kit import (fail, grab_all, knob_on_panel, menu_open, panel_area, pixel, settled_grab,  # noqa: E402
                        wait_for, with_window_manager, write_png)

# The tool bar lies under the menu bar (17 rows high); its "Lock Module" button is the seventh,
# 23 pixels wide from x = 150, 22 high from 3 rows into the bar. A point of the button outside its
# 16 x 15 icon shows its ground, which changes when the button shows pressed in.
MENU_BAR_HEIGHT = 17
LOCK_BUTTON = (150 + 11, MENU_BAR_HEIGHT + 3 + 11)
LOCK_GROUND = (150 + 21, MENU_BAR_HEIGHT + 3 + 20)
# The knob spans 3 to 7 V; a straight drag up from its centre turns it about a percent of that a pixel.
KNOB_LO, KNOB_HI, KNOB_START = 3.0, 7.0, 5.0
DRAG_PIXELS = 20


def tool(*args):
    program = os.environ.get("KV_PANEL_PLAY_DOCUMENT", "")
    if not os.access(program, os.X_OK):
        fail("KV_PANEL_PLAY_DOCUMENT (%r) names no program: build kv_panel_play_document" % program)
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
    result = subprocess.run([program] + list(args), capture_output=True, text=True, timeout=120, env=env)
    if result.returncode != 0:
        fail("kv_panel_play_document %s ended with %d: %s" % (" ".join(args), result.returncode,
                                                              result.stderr.strip()))
    return result.stdout


def stored(path):
    """(Main locked, the knob's volts, the top-left of its panel item) as the file holds them."""
    locked, volts, left, top = tool("read", path).split()
    return locked == "1", float(volts), (int(left), int(top))


def save(p, path):
    """Ctrl+S with the main window holding the keyboard; what the saved file holds."""
    before = os.stat(path).st_mtime_ns
    time.sleep(0.02)  # a new modification time even on coarse clocks
    p.press_until(p.window, "ctrl+s", "the document to be saved", lambda: os.stat(path).st_mtime_ns != before)
    return stored(path)


def empty_point(picture):
    """A point of the structure view's white ground far from the modules, in the lower half of the
    window where the three boxes of the document never reach."""
    w, h, rows = picture
    for y in range(h // 2, h - 60, 10):
        for x in range(w // 3, w - 60, 10):
            if all(pixel(picture, x + dx, y + dy) == (255, 255, 255) for dx in (-6, 0, 6) for dy in (-6, 0, 6)):
                return x, y
    return None


def knob_in_panel(picture):
    """The knob inside the panel window's dark ground: (its centre, its area), or None."""
    ground = panel_area(picture)
    if ground is None:
        return None
    left, top, right, bottom = ground
    found = knob_on_panel(picture, left, right)
    if found is None or not top <= found[0][1] < bottom:
        return None
    return found


def open_main_panel(p, state):
    """Main's panel by "Panel Edit...", the last item of the structure view's context menu; the
    knob found on it: (its centre, its area)."""
    at = wait_for("an empty point of Main's structure view", 30, lambda: empty_point(grab_all(p)), 0.2)
    for attempt in range(3):
        p.xdotool("mousemove", "--window", p.window, str(at[0]), str(at[1]), "click", "3")
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline and not menu_open(p):
            time.sleep(0.05)
        if not menu_open(p):
            continue
        time.sleep(0.3)
        p.xdotool("key", "Up")
        time.sleep(0.1)
        p.xdotool("key", "Return")
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            found = knob_in_panel(grab_all(p))
            if found is not None:
                return found
            time.sleep(0.2)
    write_png(os.path.join(state, "panel_play_no_knob.png"), *grab_all(p))
    fail("no knob on Main's panel after Panel Edit... from the structure view's context menu (the window "
         "is in %s/panel_play_no_knob.png)" % state)


def drag_up(p, centre, pixels):
    """A user's drag: press on the point, move up a pixel at a time, release."""
    x, y = centre
    p.xdotool("mousemove", "--window", p.window, str(x), str(y), "mousedown", "1")
    for up in range(1, pixels + 1):
        time.sleep(0.01)
        p.xdotool("mousemove", "--window", p.window, str(x), str(y - up))
    time.sleep(0.1)
    p.xdotool("mouseup", "1")


def locked_main_panel(state, program, source):
    if not jack_or_skip():
        return
    folder = tempfile.mkdtemp(prefix="kv_panel_play_")
    path = os.path.join(folder, "panel_play.kv1")
    tool("make", path)
    locked, volts, item = stored(path)
    if locked or volts != KNOB_START:
        fail("the made document reads back locked %s, knob %.4f V" % (locked, volts))
    server = JackServer("kvpanelplay", os.path.join(state, "panel_play_jackd.log"))
    p = None
    try:
        p = open_for_play(state, program, source, path)
        unlocked_ground = pixel(grab_all(p), *LOCK_GROUND)
        centre = open_main_panel(p, state)[0]
        settled_grab(p)

        # "Panel Edit..." edits: the drag picks the item up and carries it. A press lost on a busy
        # machine moves nothing: the drag is made again.
        for attempt in range(3):
            drag_up(p, centre, DRAG_PIXELS)
            settled_grab(p)
            locked, volts, moved = save(p, path)
            if locked or volts != KNOB_START:
                fail("a drag in panel editing left the file locked %s, knob %.4f V: it should only have moved "
                     "the item" % (locked, volts))
            if moved != item:
                break
        else:
            fail("three drags in panel editing left the knob's item at %s" % (item,))

        start_on_jack(p, server)
        before = heard_frequency(p, server, folder, "panel_play_before", state)
        print("before the lock: %.3f Hz" % before)
        if abs(before - 440.0) > 2.0:
            fail("the knob at 5 V sounds at %.3f Hz, not 440 Hz" % before)

        # Lock Module from the tool bar, the panel window still in front: Main's panel plays.
        for attempt in range(3):
            p.xdotool("mousemove", "--window", p.window, str(LOCK_BUTTON[0]), str(LOCK_BUTTON[1]), "click", "1")
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and pixel(grab_all(p), *LOCK_GROUND) == unlocked_ground:
                time.sleep(0.1)
            if pixel(grab_all(p), *LOCK_GROUND) != unlocked_ground:
                break
        else:
            fail("the Lock Module button did not show pressed in after three clicks")
        settled_grab(p)
        for attempt in range(3):
            found = wait_for("the knob on the locked panel", 20, lambda: knob_in_panel(grab_all(p)), 0.2)
            drag_up(p, found[0], DRAG_PIXELS)
            settled_grab(p)
            locked, volts, kept = save(p, path)
            if not locked:
                fail("Lock Module with Main's panel in front left Main unlocked in the saved file")
            if kept != moved:
                fail("the drag on the locked panel moved the item from %s to %s" % (moved, kept))
            if volts != KNOB_START:
                break
        else:
            write_png(os.path.join(state, "panel_play_locked.png"), *grab_all(p))
            fail("three drags on the locked panel left the knob at %.4f V (the window is in "
                 "%s/panel_play_locked.png)" % (volts, state))
        after = heard_frequency(p, server, folder, "panel_play_after", state)
        print("locked, knob %.4f V, after the drag: %.3f Hz" % (volts, after))
        turned = (volts - KNOB_START) / (KNOB_HI - KNOB_LO) * 100.0
        # A first move lost on a busy machine shortens the turn; none makes it longer than the drag.
        if not 0.3 * DRAG_PIXELS <= turned <= 1.5 * DRAG_PIXELS:
            write_png(os.path.join(state, "panel_play_locked.png"), *grab_all(p))
            fail("a drag of %d pixels up on the locked panel turned the knob by %.1f %% (to %.4f V; the window is "
                 "in %s/panel_play_locked.png)" % (DRAG_PIXELS, turned, volts, state))
        expected = 440.0 * 2.0 ** (volts - KNOB_START)
        if abs(after - expected) > 0.005 * expected:
            fail("with the knob at %.4f V the tone is %.3f Hz, not %.3f Hz" % (volts, after, expected))
        print("Main's panel played once locked: %.3f Hz to %.3f Hz" % (before, after))
        p.press_until(p.window, "F4", "the engine to stop after F4", lambda: "kv-engine" not in p.threads())
    finally:
        server.close()
        if p is not None:
            p.close()
        shutil.rmtree(folder, ignore_errors=True)


def main(argv):
    if len(argv) < 6:
        fail(__doc__)
    case, manager, state, program, source = argv[1:6]
    cases = {"locked_main_panel": locked_main_panel}
    if case not in cases or manager not in ("bare", "wm"):
        fail(__doc__)
    if manager == "wm":
        with_window_manager(state, lambda: cases[case](state, program, source))
    else:
        cases[case](state, program, source)


if __name__ == "__main__":
    main(sys.argv)
