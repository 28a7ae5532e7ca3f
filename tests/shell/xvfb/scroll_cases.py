#!/usr/bin/env python3
"""A structure view scrolled with real X input, on the case's own X display, bare or under openbox.

Usage:
  scroll_cases.py child_window_scrolls bare|wm STATE PROGRAM SOURCE
     A "Soundfont Player" inserted into a new document's Main through the view's context menu
     shows its display (a child window of its own, black) inside its box, below the caption.
     The view is scrolled down and back up with the mouse wheel over it, and left with a click
     on the horizontal bar's arrow: after each, the display lies where it lay in its box, and
     the box did move.
     wm: openbox is started on the display for the case and ended after it ("SKIPPED:" when it is
     not installed).

Every wait has a deadline and fails naming what it waited for.
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_kit import Program, fail, grab_all, insert_at, pixel, wait_for, with_window_manager, write_png  # noqa: E402

# Where the module goes in the main window: low and to the right in Main's structure view, so
# that the view has room to scroll.
INSERT_AT = (300, 300)
# The caption of a selected box, and the display's ground.
CAPTION_BLUE = (0, 0, 128)
DISPLAY_BLACK = (0, 0, 0)
# The face of the scroll bars' buttons.
BAR_GREY = (192, 192, 192)
# A point of Main's structure view away from the box, for the wheel.
WHEEL_AT = (150, 150)


def first_run(picture, colour, length, area):
    """The top-left of the first run of `length` points of colour in reading order inside
    area (left, top, right, bottom), or None."""
    w, h, rows = picture
    left, top, right, bottom = area
    needle = bytes(colour) * length
    for y in range(max(top, 0), min(bottom, h)):
        x = rows[y].find(needle, 3 * max(left, 0), 3 * min(right, w))
        while x >= 0 and x % 3 != 0:
            x = rows[y].find(needle, x + 1, 3 * min(right, w))
        if x >= 0:
            return x // 3, y
    return None


def box_and_display(p):
    """(the caption's top-left, the display's top-left) in a grab of the main window, the display
    looked for below the caption within the box's width; None while either is not there."""
    picture = grab_all(p)
    caption = first_run(picture, CAPTION_BLUE, 60, (0, 40, picture[0], picture[1]))
    if caption is None:
        return None
    display = first_run(picture, DISPLAY_BLACK, 60, (caption[0] - 2, caption[1] + 10, caption[0] + 110,
                                                    caption[1] + 200))
    return (caption, display) if display is not None else None


def settled_places(p, what):
    """box_and_display once two looks half a second apart agree."""
    last = [None]

    def settled():
        time.sleep(0.5)
        now = box_and_display(p)
        same = now is not None and now == last[0]
        last[0] = now
        return same
    try:
        wait_for(what, 30, settled, 0.0)
    except SystemExit:
        shot = os.path.join(p.state, "scroll_no_display.png")
        write_png(shot, *grab_all(p))
        print("the window is in " + shot, file=sys.stderr)
        raise
    return last[0]


def offset_of(places):
    (cx, cy), (dx, dy) = places
    return dx - cx, dy - cy


def horizontal_arrow(p, caption):
    """The right arrow of Main's horizontal scroll bar: the bar is the band of grey rows below the
    box at the view's left edge, its right arrow the last black point on the band's middle row."""
    picture = grab_all(p)
    w, h, rows = picture
    band = [y for y in range(caption[1] + 150, h) if pixel(picture, 8, y) == BAR_GREY]
    if not band:
        return None
    middle = (band[0] + band[-1]) // 2 if band[-1] - band[0] < 30 else band[0] + 7
    blacks = [x for x in range(w) if pixel(picture, x, middle) == (0, 0, 0)]
    return (max(blacks), middle) if blacks else None


def child_window_scrolls(state, program, source):
    p = Program(state, program, source, "Audio Out GUID=<none>\nLoadLastFile=0\n")
    try:
        wait_for("Main's structure view", 60, lambda: p.title().endswith("Untitled"))
        time.sleep(1.0)
        insert_at(p, INSERT_AT[0], INSERT_AT[1], ("MIDI", "Soundfont Player"))
        resting = settled_places(p, "the Soundfont Player's box with its display")
        inside = offset_of(resting)
        print("box at %s, display at %s" % resting)

        def scrolled(button, what, expect):
            p.xdotool("mousemove", "--window", p.window, str(WHEEL_AT[0]), str(WHEEL_AT[1]), "click", button)
            return check(what, expect)

        def check(what, expect):
            places = settled_places(p, "the view to settle after " + what)
            moved = (places[0][0] - resting[0][0], places[0][1] - resting[0][1])
            if not expect(moved):
                write_png(os.path.join(state, "scroll_not_scrolled.png"), *grab_all(p))
                fail("after %s the box moved by %s (the window is in %s/scroll_not_scrolled.png)"
                     % (what, moved, state))
            if offset_of(places) != inside:
                write_png(os.path.join(state, "scroll_display_left_behind.png"), *grab_all(p))
                fail("after %s the box moved by %s, and its display lies at %s from its caption, not at %s "
                     "(the window is in %s/scroll_display_left_behind.png)"
                     % (what, moved, offset_of(places), inside, state))
            print("%s: the box moved by %s, its display with it" % (what, moved))
            return places
        scrolled("5", "a wheel turn down", lambda m: m[0] == 0 and m[1] < 0)
        scrolled("4", "a wheel turn back up", lambda m: m == (0, 0))
        arrow = horizontal_arrow(p, resting[0])
        if arrow is None:
            fail("no horizontal scroll bar below the box")
        for attempt in range(3):
            p.xdotool("mousemove", "--window", p.window, str(arrow[0]), str(arrow[1]), "click", "1")
            time.sleep(0.5)
            now = box_and_display(p)
            if now is not None and now[0] != resting[0]:
                break
        check("a click on the horizontal bar's arrow", lambda m: m[0] < 0 and m[1] == 0)
    finally:
        p.close()


def main(argv):
    cases = {"child_window_scrolls": child_window_scrolls}
    if len(argv) < 6 or argv[1] not in cases or argv[2] not in ("bare", "wm"):
        fail(__doc__)
    case, manager, state, program, source = argv[1:6]
    if manager == "wm":
        with_window_manager(state, lambda: cases[case](state, program, source))
    else:
        cases[case](state, program, source)


if __name__ == "__main__":
    main(sys.argv)
