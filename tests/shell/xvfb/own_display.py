#!/usr/bin/env python3
"""Runs one window case on an Xvfb display of its own, so that cases which share nothing run side
by side: the case finds the display in its folder STATE as it found the suite's one before.

Usage:
  own_display.py STATE COMMAND [ARGUMENT...]
     starts Xvfb, notes its display and pid in STATE, runs COMMAND and stops Xvfb again; ends as
     COMMAND ended.
"""

import subprocess
import sys

from window_kit import fail, start, stop


def main(argv):
    if len(argv) < 3:
        fail(__doc__)
    state, command = argv[1], argv[2:]
    start(state)
    sys.stdout.flush()
    try:
        code = subprocess.call(command)
    finally:
        stop(state)
    sys.exit(code)


if __name__ == "__main__":
    main(sys.argv)
