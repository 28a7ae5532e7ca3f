#!/usr/bin/env python3
"""Document windows inside the main window, driven with real X input on the case's own display, with
the display bare or under openbox.

Usage:
  mdi_cases.py CASE bare|wm STATE PROGRAM SOURCE
     CASE: maximised_open  Main's structure window maximised by a double click on its title bar,
                           then Voices' structure opened (a double click on its box) and Keyboard's
                           property pane (its context menu's last item): the view opens maximised
                           like Main's and fills the document area with one pair of scroll bars;
                           the pane opens with its frame and title bar, Main restored behind it
           cascade_tile    three windows (Main, Voices, Keyboard's property pane), Window > Cascade
                           then Window > Tile: every window's title bar painted, none shrunk to it
           context_menus   20 right clicks in the structure view (on two modules and on the
                           ground) open 20 context menus, each closed with Escape
     wm: openbox manages the display for the case ("SKIPPED:" when it is not installed).

Every wait has a deadline and fails naming what it waited for.
"""

import os
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_kit import (Document, WindowManager, fail, grab_all, menu_open, settled_grab, view_origin,  # noqa: E402
                        wait_for, write_png)

# poly_synth.kv1's structure view, from its top-left: the captions of Voices and Keyboard.
VOICES_CAPTION = (255, 46)
KEYBOARD_CAPTION = (70, 46)


def picture_file(p, name):
    path = os.path.join(p.state, name + ".png")
    write_png(path, *grab_all(p))
    return path


def click(p, at, button="1", repeat=1):
    args = ["mousemove", "--window", p.window, str(at[0]), str(at[1]), "click"]
    if repeat > 1:
        args += ["--repeat", str(repeat), "--delay", "60"]
    p.xdotool(*(args + [button]))


def menu_after_right_click(p, at):
    """One right click; True when a context menu came up within 5 s."""
    click(p, at, "3")
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        if menu_open(p):
            return True
        time.sleep(0.05)
    return False


def close_menu(p):
    p.xdotool("key", "Escape")
    wait_for("the context menu to close after Escape", 10, lambda: not menu_open(p))


def choose_window_command(p, letter):
    p.press_until(p.window, "alt+w", "the Window menu", lambda: menu_open(p))
    time.sleep(0.2)
    p.xdotool("key", letter)
    wait_for("the Window menu to close", 10, lambda: not menu_open(p))


GROUND = (160, 160, 160)  # the empty document area
WHITE = (255, 255, 255)
FRAME_ICON = (65, 205, 82)  # the icon at the left of each frame's title bar
DOCUMENT_TOP = 45  # below the menu bar and the tool bar


def colour_at(picture, x, y):
    return tuple(picture[2][y][3 * x:3 * x + 3])


def frame_icons(picture):
    """The top-left of each frame icon shown in the document area: one per title bar that shows."""
    w, h, rows = picture
    icons = []
    icon = bytes(FRAME_ICON)
    for y in range(DOCUMENT_TOP, h - 30):
        x = rows[y].find(icon)
        while x >= 0:
            if x % 3 == 0 and not any(abs(x // 3 - ix) < 20 and abs(y - iy) < 20 for ix, iy in icons):
                icons.append((x // 3, y))
            x = rows[y].find(icon, x + 1)
    return icons


def check_frames(p, picture, expected, what):
    """expected frames show their title bars: each an icon with a painted title beside it (the
    bar's ground and its text, not one flat colour nor a white or grey hole), and each frame has
    more than its title bar (what lies under the bar is not the empty area's ground)."""
    w, h, rows = picture
    icons = frame_icons(picture)
    if len(icons) != expected:
        fail("%s: %d frames show a title bar, %d expected (the window is in %s)"
             % (what, len(icons), expected, picture_file(p, "mdi_frames")))
    for ix, iy in icons:
        band = [colour_at(picture, x, y) for y in range(iy, min(iy + 12, h)) for x in range(ix + 20, min(ix + 220, w))]
        flat = max(band.count(c) for c in set(band))
        if len(set(band)) < 4 or flat > 0.9 * len(band) or band.count(WHITE) > len(band) // 2:
            fail("%s: the title bar beside the frame icon at (%d, %d) is not painted (the window is in %s)"
                 % (what, ix, iy, picture_file(p, "mdi_unpainted_title")))
        if iy + 40 < h and colour_at(picture, ix + 4, iy + 40) == GROUND:
            fail("%s: the frame at (%d, %d) is shrunk to its title bar (the window is in %s)"
                 % (what, ix, iy, picture_file(p, "mdi_shrunk")))
    return icons


def view_top(picture):
    """The first row of a maximised view: the first white pixel down the left edge."""
    for y in range(DOCUMENT_TOP, picture[1]):
        if colour_at(picture, 5, y) == WHITE:
            return y
    return None


def maximised_open(d):
    p = d.p
    ox, oy = d.origin
    click(p, (ox + 60, oy - 12), repeat=2)
    wait_for("Main's window maximised (no frame left in the document area)", 30,
             lambda: not frame_icons(grab_all(p)), 0.2)
    origin = wait_for("Main's maximised view", 30, lambda: view_origin(grab_all(p)), 0.2)
    click(p, (origin[0] + VOICES_CAPTION[0], origin[1] + VOICES_CAPTION[1]), repeat=2)
    wait_for("Voices' structure (no container icon left)", 30, lambda: view_origin(grab_all(p)) is None, 0.2)
    picture = settled_grab(p)
    w, h, rows = picture
    # Maximised like Main: no frame of its own, one view reaching the area's right edge and its
    # bottom, with one pair of scroll bars there.
    if frame_icons(picture):
        fail("Voices' window opened with a frame beside maximised Main (the window is in %s)"
             % picture_file(p, "mdi_voices"))
    top = view_top(picture)
    if top is None or colour_at(picture, w - 30, top + 200) != WHITE or colour_at(picture, w // 2, h - 50) != WHITE:
        fail("Voices' maximised view does not fill the document area: a view inside a view or a "
             "hole (the window is in %s)" % picture_file(p, "mdi_voices"))
    # A property pane has a fixed frame: it opens framed, the maximised window restored.
    notes = (258, top + 47)
    closed = grab_all(p)
    if not menu_after_right_click(p, notes):
        fail("no context menu on Notes")
    p.xdotool("key", "Up")
    time.sleep(0.1)
    p.xdotool("key", "Return")
    wait_for("the menu to close", 10, lambda: not menu_open(p))
    wait_for("Notes' property pane", 30, lambda: grab_all(p)[2] != closed[2], 0.2)
    picture = settled_grab(p)
    # Main, restored too, lies behind Voices at the same place: Voices' frame and the pane's show.
    check_frames(p, picture, 2, "after Notes' property pane opened over maximised Voices")


def cascade_tile(d):
    p = d.p
    click(p, d.at(*VOICES_CAPTION), repeat=2)
    wait_for("Voices' structure window over Main's", 30, lambda: view_origin(grab_all(p)) is None, 0.2)
    p.xdotool("mousemove", "--window", p.window, "300", "600", "click", "1")
    time.sleep(0.5)
    choose_window_command(p, "t")  # Main's Keyboard in sight
    picture = settled_grab(p)
    main = view_origin(picture)
    if main is None:
        fail("Main's view not found after Tile (the window is in %s)" % picture_file(p, "mdi_tile"))
    closed = grab_all(p)
    if not menu_after_right_click(p, (main[0] + KEYBOARD_CAPTION[0], main[1] + KEYBOARD_CAPTION[1])):
        fail("no context menu on Keyboard")
    p.xdotool("key", "Up")
    time.sleep(0.1)
    p.xdotool("key", "Return")
    wait_for("the menu to close", 10, lambda: not menu_open(p))
    wait_for("Keyboard's property pane", 30, lambda: grab_all(p)[2] != closed[2], 0.2)
    settled_grab(p)
    choose_window_command(p, "c")
    picture = settled_grab(p)
    check_frames(p, picture, 3, "after Window > Cascade")
    choose_window_command(p, "t")
    picture = settled_grab(p)
    check_frames(p, picture, 3, "after Window > Tile")


def context_menus(d):
    """Clicks on two modules and on the empty ground, the pointer leaving the main window before
    every other click (under a window manager the window loses the focus and gains it again)."""
    p = d.p
    places = [("Keyboard", KEYBOARD_CAPTION), ("Voices", VOICES_CAPTION), ("the ground", (150, 250))]
    missed = []
    for i in range(20):
        name, point = places[i % len(places)]
        if i % 2:
            p.xdotool("mousemove", "1270", "790")
            time.sleep(0.1)
        x, y = d.at(*point)
        if menu_after_right_click(p, (int(x), int(y))):
            close_menu(p)
        else:
            missed.append("%d (%s)" % (i + 1, name))
    if missed:
        fail("%d of 20 right clicks in the structure view opened no context menu: %s"
             % (len(missed), ", ".join(missed)))


def run(case, wm, state, program, source):
    manager = WindowManager(state) if wm == "wm" else None
    d = None
    try:
        d = Document(state, program, source)
        case(d)
    finally:
        if d is not None:
            d.close()
        if manager is not None:
            manager.close()


CASES = {"maximised_open": maximised_open, "cascade_tile": cascade_tile, "context_menus": context_menus}


def main(argv):
    if len(argv) != 6 or argv[1] not in CASES or argv[2] not in ("bare", "wm"):
        fail("usage: mdi_cases.py %s bare|wm STATE PROGRAM SOURCE" % "|".join(CASES))
    if argv[2] == "wm" and shutil.which("openbox") is None:
        print("SKIPPED: openbox is not installed (scripts/deps.sh)")
        return
    run(CASES[argv[1]], argv[2], argv[3], argv[4], argv[5])


if __name__ == "__main__":
    main(sys.argv)
