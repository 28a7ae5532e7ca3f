#!/usr/bin/env python3
"""What a hosted plug-in's editors leave of their display connections, in the window program on
the case's own X display with real X input, bare or under openbox.

Usage:
  editor_connection_cases.py left_connections bare|wm STATE PROGRAM SOURCE
     Our fixture plug-in whose editors each open a display connection of their own and forget it,
     open, as they close (KV_VST_FIXTURE_EDITOR_LEAVES_DISPLAY; each such connection holds a
     window that xlsclients lists under the command "kv-fixture-editor"), three times inserted
     into Main, its editor opened with "Panel Edit..." and the document replaced with File > New.
     The first editor's connection may still be the one the plug-in draws its next editor
     through, so it stays until the second editor opens a connection of its own; from then on
     the display holds only the open editor's, and none once that editor closed.
     wm: openbox manages the display for the case ("SKIPPED:" when it is not installed).

Every wait has a deadline and fails naming what it waited for.
"""

import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from editor_replace_cases import file_new_no, insert_plugin, open_editor, plugin_windows  # noqa: E402
from window_kit import Program, fail, wait_for, with_window_manager  # noqa: E402

# The command the fixture's connections name on the display, one window each.
FIXTURE_COMMAND = "kv-fixture-editor"
OPENINGS = 3


def fixture_clients(p):
    """How many of the fixture's connections the display holds, as xlsclients lists them."""
    listed = subprocess.run(["xlsclients", "-display", p.display, "-a", "-l"], env=p.env, capture_output=True,
                            text=True, timeout=20).stdout
    return sum(1 for line in listed.splitlines() if line.strip().endswith(FIXTURE_COMMAND))


def left_connections(state, program, source):
    fixture = os.environ.get("KV_VST_FIXTURE_EDITOR_LEAVES_DISPLAY", "")
    if not os.path.exists(fixture):
        fail("KV_VST_FIXTURE_EDITOR_LEAVES_DISPLAY (%r) names no fixture plug-in" % fixture)
    if shutil.which("xlsclients") is None:
        print("SKIPPED: xlsclients not installed (scripts/deps.sh installs x11-utils)")
        return
    name = "KvLeaves"

    def prepare(home):
        # A copy of the user's own: the program loads only what nobody else could have placed.
        os.makedirs(os.path.join(home, "VstPlugins"))
        shutil.copy(fixture, os.path.join(home, "VstPlugins", name + ".so"))
    p = None
    try:
        p = Program(state, program, source, "Audio Out GUID=<none>\nLoadLastFile=0\n", prepare=prepare)
        wait_for("Main's structure view", 60, lambda: p.title().endswith("Untitled"))
        plugins = os.path.join(p.home, "VstPlugins")
        after = []
        for opening in range(OPENINGS):
            insert_plugin(p, program, plugins, name)
            open_editor(p, state, name)
            if opening > 0:
                # A connection of its own again: the earlier one was left, and is ended now.
                wait_for("the display to hold the open editor's connection alone (opening %d)" % (opening + 1), 20,
                         lambda: fixture_clients(p) == 1, 0.1)
            file_new_no(p, name)
            wait_for("the editor to go with its document", 20, lambda: not plugin_windows(p), 0.1)
            if opening > 0:
                wait_for("the display to hold none of the fixture's connections after its editor %d closed"
                         % (opening + 1), 20, lambda: fixture_clients(p) == 0, 0.1)
            after.append(fixture_clients(p))
            if p.process.poll() is not None:
                fail("the program ended (%s) after the editor closed" % p.process.returncode)
        if after[0] > 1:
            fail("the first editor left %d connections on the display" % after[0])
        print("the fixture's connections on the display after each editor closed: %s" % after)
    finally:
        if p is not None:
            p.close()


if __name__ == "__main__":
    if len(sys.argv) < 6 or sys.argv[1] != "left_connections" or sys.argv[2] not in ("bare", "wm"):
        fail(__doc__)
    run = lambda: left_connections(*sys.argv[3:6])  # noqa: E731
    if sys.argv[2] == "wm":
        with_window_manager(sys.argv[3], run)
    else:
        run()
