"""The program selector bar above a container's panel, worked with real X input (window_suite.py
runs these, bare and under openbox).

examples/poly_synth.kv1 with a Patch Select in its voices (made by kv_knob_panel_document,
KV_KNOB_PANEL_DOCUMENT): the voices' panel is opened by a click on EDIT in their box and tiled
beside the structure. Its bar shows both arrows, the program's name and the drop-down button on
white above the panel's ground; the next arrow clicked twice and the previous one once, then the
third entry of the drop-down's list picked with the keyboard, each step seen in the patch the saved
document holds and in the name the bar shows."""

import os
import shutil
import subprocess
import tempfile
import time

from front_panel_cases import program_box
from plugin_kit import pick_from_list
from window_kit import (Program, fail, grab_all, menu_open, panel_area, pixel, region, save_and_read,
                        wait_for, write_png)

WHITE = (255, 255, 255)
# The bar's rows are 24 pixels high; its 14-pixel buttons stand 5 pixels below the bar's top and end
# where the panel starts.
BUTTON = 14
# The upper part of a button's face in the default skin: a grey with a touch of blue.
BUTTON_FACE = (0x6D, 0x75, 0x7E)


def near(colour, expected, tolerance):
    return all(abs(c - e) <= tolerance for c, e in zip(colour, expected))


def bar_of(picture):
    """(the panel's left, its top, the drop-down button's left) of the voices' panel with its bar
    above it, or None while the bar does not show its buttons."""
    area = panel_area(picture)
    if area is None:
        return None
    left, top = area[0], area[1]
    face_y = top - BUTTON + 3
    if face_y < 0:
        return None
    # Both arrows, side by side at the bar's left end.
    for x in (left + 3, left + BUTTON + 3):
        if not near(pixel(picture, x, face_y), BUTTON_FACE, 16):
            return None
    # The name field follows on white, then the drop-down button.
    x = left + 2 * BUTTON + 4
    while x < min(area[2], left + 400) and not near(pixel(picture, x, face_y), BUTTON_FACE, 16):
        x += 1
    if x >= min(area[2], left + 400):
        return None
    return left, top, x - 3


def program_bar_steps(state, program, source):
    tool = os.environ.get("KV_KNOB_PANEL_DOCUMENT", "")
    if not os.access(tool, os.X_OK):
        fail("KV_KNOB_PANEL_DOCUMENT (%r) names no program making the document: build kv_knob_panel_document"
             % tool)
    folder = tempfile.mkdtemp(prefix="kv_bar_")
    path = os.path.join(folder, "bar.kv1")
    made = subprocess.run([tool, "make", os.path.join(source, "examples/poly_synth.kv1"), path], capture_output=True,
                          text=True, timeout=60, env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0"))
    if made.returncode != 0:
        fail("kv_knob_panel_document make: " + made.stderr.strip())
    p = None
    try:
        p = Program(state, program, source, "Audio Out GUID=<none>\nLoadLastFile=0\n", [path])
        box = wait_for("the document's open message", 60, lambda: p.find("^Korvantis$"))
        p.press_until(box, "Return", "the open message to close", lambda: p.find("^Korvantis$") is None)
        bar = None
        for attempt in range(3):
            edit = wait_for("the voices' program box", 30, lambda: program_box(grab_all(p)))[0]
            p.xdotool("mousemove", "--window", p.window, str(edit[0]), str(edit[1]), "click", "1")
            time.sleep(1.0)
            p.press_until(p.window, "alt+w", "the Window menu", lambda: menu_open(p))
            time.sleep(0.3)
            p.xdotool("key", "t")
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and bar is None:
                bar = bar_of(grab_all(p))
                time.sleep(0.2)
            if bar is not None:
                break
        else:
            write_png(os.path.join(state, "program_bar_seen.png"), *grab_all(p))
            fail("no bar with its arrows above the voices' panel after three clicks on EDIT and Window > Tile "
                 "(the window is in %s/program_bar_seen.png)" % state)
        left, top, drop_down = bar
        y = top - BUTTON // 2
        # Inside the field's frame, whose corners the toolkit draws a shade differently after a
        # partial repaint.
        name_area = (left + 2 * BUTTON + 4, top - BUTTON + 2, drop_down - left - 2 * BUTTON - 8, BUTTON - 6)
        names = {0: region(grab_all(p), *name_area)}
        if all(pixel(grab_all(p), x, top - 2) == WHITE for x in range(name_area[0], name_area[0] + name_area[2])):
            fail("the program's name field draws nothing between the arrows and the drop-down")

        def click(x):
            p.xdotool("mousemove", "--window", p.window, str(x), str(y), "click", "1")

        steps = [("next", left + BUTTON + BUTTON // 2, None, 1),
                 ("next", left + BUTTON + BUTTON // 2, None, 2),
                 ("previous", left + BUTTON // 2, None, 1),
                 ("the list's third entry", drop_down + BUTTON // 2, 3, 2)]
        for what, x, entry, patch in steps:
            before = region(grab_all(p), *name_area)
            click(x)
            if entry is not None:
                pick_from_list(p, entry)
            shown = [None]

            def name_changed():
                shown[0] = region(grab_all(p), *name_area)
                return shown[0] != before
            try:
                wait_for("the bar to show another name after %s" % what, 10, name_changed, 0.2)
            except SystemExit:
                write_png(os.path.join(state, "program_bar_name.png"), *grab_all(p))
                raise
            values = save_and_read(p, tool, path)
            if values[0] != patch:
                write_png(os.path.join(state, "program_bar_step.png"), *grab_all(p))
                fail("after %s the document holds patch %d, not %d (the window is in %s/program_bar_step.png)"
                     % (what, values[0] + 1, patch + 1, state))
            if patch in names and names[patch] != shown[0]:
                write_png(os.path.join(state, "program_bar_name_then.png"), name_area[2], name_area[3], names[patch])
                write_png(os.path.join(state, "program_bar_name_now.png"), name_area[2], name_area[3], shown[0])
                fail("patch %d shows another name after %s than before" % (patch + 1, what))
            names[patch] = shown[0]
            print("%s: patch %d" % (what, patch + 1))
    finally:
        if p is not None:
            p.close()
        shutil.rmtree(folder, ignore_errors=True)
