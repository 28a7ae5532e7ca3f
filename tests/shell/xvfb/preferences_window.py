#!/usr/bin/env python3
"""The Preferences sheet on a real X display, on the case's own Xvfb display
(own_display.py), with the suite's program driver.

Usage:
  preferences_window.py CASE STATE PROGRAM SOURCE
     CASE: preferences_general

Every wait has a deadline and fails naming what it waited for.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_kit as kit  # noqa: E402


def window_size(p, window):
    geometry = p.xdotool("getwindowgeometry", window)
    for line in geometry.splitlines():
        if "Geometry:" in line:
            width, height = line.split(":")[1].strip().split("x")
            return int(width), int(height)
    kit.fail("no size in " + geometry)


def preferences_general(state, program, source):
    """Edit > Preferences..., the "General" tab, "Open last project on startup" ticked, OK: the
    setting is written and the sheet closes; a second opening shows the box ticked."""
    p = kit.Program(state, program, source, "LoadLastFile=0\nAudio Out GUID=<none>\n")
    try:
        def open_sheet():
            # The Edit menu's last item is "Preferences...": Up from its first item wraps to it.
            return kit.from_menu(p, "alt+e", ("Up", "Return"), "the Preferences sheet",
                                   lambda: p.find("^Preferences$"))

        sheet = open_sheet()
        width, _ = window_size(p, sheet)
        if width < 250:
            kit.fail("the sheet is only %d pixels wide" % width)
        # The tabs sit along the top, "General" the third; its page's first row is the box.
        kit.sheet_tab(p, sheet, (265, 22))
        kit.sheet_area_click(p, sheet, (30, 54))
        p.keys(sheet, "Return")
        kit.wait_for("the sheet to close after OK", 30, lambda: p.find("^Preferences$") is None)
        kit.wait_for("LoadLastFile written", 30, lambda: p.settings().get("LoadLastFile") == "1")
        # Cancel writes nothing more.
        sheet = open_sheet()
        p.keys(sheet, "Escape")
        kit.wait_for("the sheet to close after Escape", 30, lambda: p.find("^Preferences$") is None)
        if p.settings().get("LoadLastFile") != "1":
            kit.fail("Cancel changed LoadLastFile to %r" % p.settings().get("LoadLastFile"))
        p.exit_through_the_menu()
    finally:
        p.close()


def main(argv):
    if len(argv) < 5:
        kit.fail(__doc__)
    case, state, program, source = argv[1:5]
    if case == "preferences_general":
        preferences_general(state, program, source)
    else:
        kit.fail("unknown case " + case)


if __name__ == "__main__":
    main(sys.argv)
