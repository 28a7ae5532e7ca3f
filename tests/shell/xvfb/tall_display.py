#!/usr/bin/env python3
"""Runs a test program with the toolkit drawing on a real X display (QT_QPA_PLATFORM=xcb): an Xvfb
display of its own, started and stopped as for the window cases, but 1280 x 1600 pixels, so that a
pane with a long table stands on the screen whole.

Usage:
  tall_display.py STATE PROGRAM [ARGUMENT...]
     starts Xvfb, notes its display and pid in STATE, runs PROGRAM on it and stops Xvfb again;
     ends as PROGRAM ended.
"""

import os
import subprocess
import sys

import window_kit

HERE = os.path.dirname(os.path.abspath(__file__))
SCREEN = "1280x1600x24"


def main(argv):
    if len(argv) < 3:
        window_kit.fail(__doc__)
    state, command = argv[1], argv[2:]
    # The window cases' display, only taller: its screen is the one argument that differs.
    popen = subprocess.Popen
    subprocess.Popen = lambda args, **kw: popen([SCREEN if a == "1280x800x24" else a for a in args], **kw)
    try:
        window_kit.start(state)
    finally:
        subprocess.Popen = popen
    with open(os.path.join(state, "display")) as f:
        display = f.read().strip()
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb")
    # The display's message-bus library keeps a buffer to the end; the leak check still covers ours.
    suppressions = "suppressions=" + os.path.join(HERE, "display_leaks.supp")
    env["LSAN_OPTIONS"] = ":".join(filter(None, [os.environ.get("LSAN_OPTIONS"), suppressions]))
    sys.stdout.flush()
    try:
        code = subprocess.call(command, env=env)
    finally:
        window_kit.stop(state)
    sys.exit(code)


if __name__ == "__main__":
    main(sys.argv)
