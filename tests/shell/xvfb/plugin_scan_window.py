#!/usr/bin/env python3
"""The first scan of a plug-in folder in the window program, on the case's own X display with
real X input, the display bare or under a window manager of its own.

Usage:
  plugin_scan_window.py CASE bare|wm STATE PROGRAM SOURCE
     CASE: first_scan   a first start with Debian's VST folder (/usr/lib/vst) and no verdicts
                        kept: the main window is up while a "Scanning plug-ins" window counts the
                        libraries judged; the File menu opens meanwhile and the count goes on
                        rising; Escape (its Cancel) ends the scan with some verdicts kept, not all,
                        and File > Exit ends the program.
           scan_from_preferences  Preferences > File Locations names Debian's VST folder, OK: the
                        sheet closes before the "Scanning plug-ins" window comes, and the File
                        menu opens while the scan runs; Escape cancels it and File > Exit ends
                        the program.
     wm: openbox is started on the display for the case and ended after it ("SKIPPED:" when it is
     not installed).

Every wait has a deadline and fails naming what it waited for.
"""

import os
import re
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_kit import Program, fail, from_menu, type_into_sheet_field, wait_for, with_window_manager  # noqa: E402

VST_FOLDER = "/usr/lib/vst"


def korvantis_windows(p):
    return len(p.xdotool("search", "--onlyvisible", "--class", "korvantis", check=False).split())


def judged(p, window):
    """The count in the progress window's title ("Scanning plug-ins: 12 of 151"), or None."""
    match = re.search(r": (\d+) of (\d+)$", p.xdotool("getwindowname", window, check=False))
    return (int(match.group(1)), int(match.group(2))) if match else None


def verdicts(p):
    path = os.path.join(p.config, "plugin_scan.txt")
    return len(open(path).read().splitlines()) if os.path.exists(path) else 0


def first_scan(state, program, source):
    libraries = sum(1 for root, _, files in os.walk(VST_FOLDER) for f in files if f.endswith(".so"))
    if libraries < 20:
        print("SKIPPED: %s holds %d plug-in libraries; the case wants a folder that takes a while"
              % (VST_FOLDER, libraries))
        return

    def with_skins(home):
        shutil.copytree(os.path.join(os.path.dirname(program), "..", "share", "korvantis", "skins"),
                        os.path.join(home, "skins"))

    p = Program(state, program, source,
                "VstPath=%s\nAudio Out GUID=<none>\nLoadLastFile=0\n" % VST_FOLDER, prepare=with_skins)
    try:
        progress = wait_for("the Scanning plug-ins window", 60, lambda: p.find("^Scanning plug-ins"))
        first = wait_for("a count in the progress window's title", 30, lambda: judged(p, progress))
        if first[1] != libraries:
            fail("the progress window counts %d libraries, the folder holds %d" % (first[1], libraries))
        # The main window answers while the scan runs: its File menu opens and closes.
        before = korvantis_windows(p)
        p.press_until(p.window, "alt+f", "the File menu during the scan", lambda: korvantis_windows(p) > before)
        p.xdotool("key", "Escape")
        wait_for("the File menu to close", 30, lambda: korvantis_windows(p) == before or p.find("^Scanning") is None)
        if p.find("^Scanning plug-ins") is None:
            fail("the scan ended before the case could cancel it (%d of %d judged first)" % first)
        wait_for("the count to rise past %d" % first[0], 120,
                 lambda: (judged(p, progress) or (0, 0))[0] > first[0])
        # Cancel: the window goes, what was judged is kept, the rest waits for the next start.
        p.keys(progress, "Escape")
        wait_for("the progress window to close after Escape", 30, lambda: p.find("^Scanning plug-ins") is None)
        kept = wait_for("verdicts kept", 30, lambda: verdicts(p))
        if kept >= libraries:
            fail("all %d libraries were judged although the scan was cancelled" % libraries)
        p.exit_through_the_menu()
    finally:
        p.close()


def scan_from_preferences(state, program, source):
    libraries = sum(1 for root, _, files in os.walk(VST_FOLDER) for f in files if f.endswith(".so"))
    if libraries < 20:
        print("SKIPPED: %s holds %d plug-in libraries; the case wants a folder that takes a while"
              % (VST_FOLDER, libraries))
        return
    empty = tempfile.mkdtemp(prefix="kv_no_plugins_")

    def with_skins(home):
        shutil.copytree(os.path.join(os.path.dirname(program), "..", "share", "korvantis", "skins"),
                        os.path.join(home, "skins"))

    p = Program(state, program, source,
                "VstPath=%s/\nAudio Out GUID=<none>\nLoadLastFile=0\n" % empty, prepare=with_skins)
    try:
        # The Edit menu's last item is "Preferences...": Up from its first item wraps to it.
        sheet = from_menu(p, "alt+e", ("Up", "Return"), "the Preferences sheet", lambda: p.find("^Preferences$"))
        # "File Locations" is the second tab; its third field is the VST folder's.
        type_into_sheet_field(p, sheet, (175, 22), (130, 165), VST_FOLDER + "/")
        p.keys(sheet, "Return")
        progress = wait_for("the Scanning plug-ins window", 60, lambda: p.find("^Scanning plug-ins"))
        if p.find("^Preferences$") is not None:
            fail("the Preferences sheet is still up while the scan runs")
        if p.settings().get("VstPath") != VST_FOLDER + "/":
            fail("VstPath is %r after OK" % p.settings().get("VstPath"))
        before = korvantis_windows(p)
        p.press_until(p.window, "alt+f", "the File menu during the scan", lambda: korvantis_windows(p) > before)
        p.xdotool("key", "Escape")
        wait_for("the File menu to close", 30, lambda: korvantis_windows(p) == before or p.find("^Scanning") is None)
        if p.find("^Scanning plug-ins") is not None:
            p.keys(progress, "Escape")
            wait_for("the progress window to close after Escape", 30, lambda: p.find("^Scanning plug-ins") is None)
        p.exit_through_the_menu()
    finally:
        p.close()
        shutil.rmtree(empty, ignore_errors=True)


def main(argv):
    if len(argv) < 6:
        fail(__doc__)
    case, wm, state, program, source = argv[1:6]
    cases = {"first_scan": first_scan, "scan_from_preferences": scan_from_preferences}
    if case not in cases:
        fail("unknown case " + case)
    run = lambda: cases[case](state, program, source)  # noqa: E731
    if wm == "wm":
        with_window_manager(state, run)
    else:
        run()


if __name__ == "__main__":
    main(sys.argv)
