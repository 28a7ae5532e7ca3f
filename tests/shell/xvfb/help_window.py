#!/usr/bin/env python3
"""A module's "Help..." on a real X display, on the case's own Xvfb display
(own_display.py), with the suite's program driver.

Usage:
  help_window.py CASE STATE PROGRAM SOURCE
     CASE: module_help_page

Every wait has a deadline and fails naming what it waited for.
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_kit as kit  # noqa: E402


def grab_window(p, window):
    """(width, height, rows) of a window of the program, taken again for up to 10 s while it is
    still being mapped."""
    deadline = time.monotonic() + 10
    while True:
        result = subprocess.run(["xwd", "-silent", "-id", window], env=p.env, capture_output=True, timeout=20)
        if result.returncode == 0 and len(result.stdout) >= 100:
            return kit.read_xwd(result.stdout)
        if time.monotonic() > deadline:
            kit.fail("xwd could not grab window %s for 10 s: %s"
                       % (window, result.stderr.decode(errors="replace").strip()))
        time.sleep(0.2)


def dark_pixels(picture):
    """Pixels of text and rules: every channel below half."""
    width, height, rows = picture
    count = 0
    for row in rows:
        for x in range(0, 3 * width, 3):
            if row[x] < 128 and row[x + 1] < 128 and row[x + 2] < 128:
                count += 1
    return count


def module_help_page(state, program, source):
    """The context menu of the "MIDI In" module in Main's structure view, its third item
    "Help...": the help window opens and shows a page (the type's name and its plug table), not
    an empty window."""
    d = kit.Document(state, program, source)
    try:
        p = d.p
        x, y = d.at(70, 46)  # the caption of "MIDI In"
        kit.context_menu_at(p, int(x), int(y), "the MIDI In module")
        # A module's own items come first: "Connect...", "Mute", "Help...".
        for key in ("Down", "Down", "Down", "Return"):
            p.xdotool("key", key)
            time.sleep(0.1)
        window = kit.wait_for("the help window", 60, lambda: p.find("^Korvantis Help$"))

        def page_shown():
            # An empty window is all ground; a page draws its heading, its text and its table.
            return dark_pixels(grab_window(p, window)) > 400

        try:
            kit.wait_for("the help window to show a page", 30, page_shown, 0.3)
        except SystemExit:
            kit.write_png(os.path.join(state, "help_window.png"), *grab_window(p, window))
            print("the help window is in %s/help_window.png" % state, file=sys.stderr)
            raise
        p.exit_through_the_menu()
    finally:
        d.close()


def main(argv):
    if len(argv) < 5:
        kit.fail(__doc__)
    case, state, program, source = argv[1:5]
    if case == "module_help_page":
        module_help_page(state, program, source)
    else:
        kit.fail("unknown case " + case)


if __name__ == "__main__":
    main(sys.argv)
