#!/usr/bin/env python3
"""Hosted plug-ins' editors come up in front, on the case's own X display with real X input, bare or
under openbox.

Usage:
  editor_front_cases.py CASE bare|wm STATE PROGRAM SOURCE
     CASE: editor_in_front
           amsynth and MVerb inserted into Main through the structure view's context menu, each
           editor opened with "Panel Edit..." from its module's context menu, with the main window
           maximised and not (which only openbox carries out), and Main's structure view maximised
           and not (the editor's frame, of a size of its own, has Main restored as it opens):
           every editor comes up in front of Main (no window of the program over its document
           window, as X stacks them, and no more than half of its place on the screen Main's
           white ground) and, under openbox, the main window stays the active one; after F6
           brings Main in front of it, "Panel Edit..." again brings the editor to the front again.
     wm: openbox is started on the display for the case and ended after it ("SKIPPED:" when it is
     not installed).

The plug-ins are skipped ("SKIPPED:") where Debian's packages are not installed (scripts/deps.sh
installs them). Every wait has a deadline and fails naming what it waited for.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from editor_replace_cases import (AMSYNTH, MAXIMISE_MAIN, covered_by, installed_or_skip,  # noqa: E402
                                  insert_plugin, open_editor, plugin_windows, root_grab, window_tree)
from window_kit import Program, fail, grab_all, pixel, wait_for, with_window_manager, write_png  # noqa: E402

MVERB = "/usr/lib/vst/MVerb-vst.so"
PLUGINS = [AMSYNTH, MVERB]
# The time given to whatever could still restack the windows after the editor showed.
SETTLE = 1.5
# Right of Main's structure view as it opens, and on its ground once maximised.
WHITE_AT = (900, 300)
# Empty ground of the tool bar, in the main window.
TOOL_BAR_GROUND = (600, 30)


def active_window(p):
    """The window the window manager calls active; None on the bare display."""
    out = subprocess.run(["xprop", "-root", "_NET_ACTIVE_WINDOW"], env=p.env, capture_output=True, text=True,
                         timeout=20).stdout
    if "0x" not in out:
        return None
    return int(out.split()[-1], 16)


def maximise_main(p):
    """Main's structure view maximised with its title bar's button: its white ground then reaches
    the right of the document area."""
    def maximised():
        return pixel(grab_all(p), WHITE_AT[0], WHITE_AT[1]) == (255, 255, 255)
    for attempt in range(3):
        p.xdotool("mousemove", "--window", p.window, str(MAXIMISE_MAIN[0]), str(MAXIMISE_MAIN[1]), "click", "1")
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            if maximised():
                return
            time.sleep(0.2)
    fail("Main's view did not fill the document area after three clicks on its maximise button")


def white_share(p, editor):
    """The share of pure white among the screen's points where the editor lies: Main's ground
    where Main covers it, the editor's own drawing where it is in front."""
    info = subprocess.run(["xwininfo", "-id", str(editor)], env=p.env, capture_output=True, text=True,
                          timeout=20).stdout
    fields = {}
    for line in info.splitlines():
        if ":" in line:
            key, value = line.split(":", 1)
            fields[key.strip()] = value.strip()
    left, top = int(fields["Absolute upper-left X"]), int(fields["Absolute upper-left Y"])
    width, height = int(fields["Width"]), int(fields["Height"])
    picture = root_grab(p)
    points = [(x, y) for y in range(top, top + height, 4) for x in range(left, left + width, 4)
              if 0 <= x < picture[0] and 0 <= y < picture[1]]
    white = sum(1 for x, y in points if pixel(picture, x, y) == (255, 255, 255))
    return white / max(len(points), 1)


def editor_covered(p):
    nodes = window_tree(p)
    editors = plugin_windows(p, nodes)
    return bool(editors) and covered_by(p, nodes, editors[0][1]) is not None


def check_in_front(p, state, name, what, managed):
    time.sleep(SETTLE)
    nodes = window_tree(p)
    editors = plugin_windows(p, nodes)
    if not editors:
        fail("the editor of %s went (%s)" % (name, what))
    over = covered_by(p, nodes, editors[0][1])
    if over is not None:
        shot = os.path.join(state, "editor_front_behind.png")
        write_png(shot, *grab_all(p))
        fail("the editor of %s is behind window %#x %s (the window is in %s)" % (name, over, what, shot))
    share = white_share(p, editors[0][1])
    if share > 0.5:
        shot = os.path.join(state, "editor_front_hidden.png")
        write_png(shot, *root_grab(p))
        fail("the editor of %s does not show %s: %.0f %% of its place on the screen is white (the screen is in "
             "%s)" % (name, what, 100 * share, shot))
    if managed:
        active = active_window(p)
        if active != int(p.window):
            fail("the active window is %s, not the main window, after %s's editor opened %s"
                 % (hex(active) if active else None, name, what))
    print("%s: editor in front %s" % (name, what))


def editor_in_front(state, program, source, managed):
    if not installed_or_skip(PLUGINS):
        return
    folder = tempfile.mkdtemp(prefix="kv_editor_front_")
    os.environ["HOME"] = folder

    def prepare(home):
        os.makedirs(os.path.join(home, "VstPlugins"))
        for path in PLUGINS:
            shutil.copy(path, os.path.join(home, "VstPlugins"))
    try:
        for path in PLUGINS:
            name = os.path.splitext(os.path.basename(path))[0]
            if name == "amsynth_vst":
                name = "amsynth vst"
            for window_maximised in (True, False):
                for view_maximised in (True, False):
                    what = "(main window %s, Main's view %s)" % (
                        "maximised" if window_maximised else "normal", "maximised" if view_maximised else "normal")
                    p = Program(state, program, source, "Audio Out GUID=<none>\nLoadLastFile=0\n"
                                "Window Maximised=%d\n" % (1 if window_maximised else 0), prepare=prepare)
                    try:
                        wait_for("Main's structure view", 60, lambda: p.title().endswith("Untitled"))
                        time.sleep(1.0)
                        insert_plugin(p, program, os.path.join(p.home, "VstPlugins"), name)
                        if view_maximised:
                            maximise_main(p)
                        open_editor(p, state, name)
                        check_in_front(p, state, name, what, managed)
                        # F6 brings Main forward over the editor; "Panel Edit..." again brings
                        # the editor that is open already to the front.
                        # Keys go to the window under the pointer: the editor's would take them.
                        p.xdotool("mousemove", "--window", p.window, str(TOOL_BAR_GROUND[0]),
                                  str(TOOL_BAR_GROUND[1]))
                        p.keys(p.window, "F6")
                        wait_for("Main in front of the editor of %s after F6 %s" % (name, what), 10,
                                 lambda: editor_covered(p), 0.1)
                        open_editor(p, state, name)
                        check_in_front(p, state, name, what + " opened again", managed)
                    finally:
                        p.close()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main(argv):
    if len(argv) < 6:
        fail(__doc__)
    case, manager, state, program, source = argv[1:6]
    cases = {"editor_in_front": editor_in_front}
    if case not in cases or manager not in ("bare", "wm"):
        fail(__doc__)
    if manager == "wm":
        with_window_manager(state, lambda: cases[case](state, program, source, True))
    else:
        cases[case](state, program, source, False)


if __name__ == "__main__":
    main(sys.argv)
