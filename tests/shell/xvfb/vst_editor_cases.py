"""Hosted plug-in editors in their pane, through kv_vst_editor_window (window_suite.py runs these):
our fixture's editor and an LSP one."""

import os
import shutil
import subprocess
import tempfile

from window_kit import fail, read_xwd, wait_for


LSP_EDITOR_PLUGIN = "/usr/lib/vst/lsp-plugins/compressor-stereo.so"
FIXTURE_EDITOR_GREEN = (0x30, 0xC0, 0x50)


def editor_window_env(state, folder):
    env = dict(os.environ)
    env.update({"DISPLAY": open(os.path.join(state, "display")).read().strip(), "QT_QPA_PLATFORM": "xcb",
                "XDG_RUNTIME_DIR": folder, "HOME": folder, "ASAN_OPTIONS": "detect_leaks=0", "LANG": "C.UTF-8"})
    env.pop("WAYLAND_DISPLAY", None)
    return env


def editor_helper_or_skip(plugin_variable=None, plugin=None):
    """The helper program and the plug-in, or None after printing why the case is skipped."""
    helper = os.environ.get("KV_VST_EDITOR_WINDOW")
    if not helper or not os.path.exists(helper):
        print("SKIPPED: the editor window helper (KV_VST_EDITOR_WINDOW) is not built")
        return None
    if plugin_variable is not None:
        plugin = os.environ.get(plugin_variable)
    if not plugin or not os.path.exists(plugin):
        print("SKIPPED: the plug-in %s is not here (scripts/deps.sh installs Debian's)" % (plugin or plugin_variable))
        return None
    return helper, plugin


def vst_editor_parent(state, program, source):
    """Our fixture's editor opens inside the pane's window, found there by its id on the display,
    and its green shows in a grab of that window."""
    found = editor_helper_or_skip(plugin_variable="KV_VST_FIXTURE_EDITOR")
    if found is None:
        return
    helper, plugin = found
    folder = tempfile.mkdtemp(prefix="kv_vst_editor_")
    env = editor_window_env(state, folder)
    out_path = os.path.join(folder, "out.txt")
    with open(out_path, "w") as out:
        process = subprocess.Popen([helper, "show", plugin], env=env, stdout=out, stderr=subprocess.STDOUT)
    try:
        def pane_line():
            if process.poll() is not None:
                fail("the editor window ended early (%s):\n%s" % (process.returncode, open(out_path).read()))
            return next((l.split() for l in open(out_path) if l.startswith("pane ")), None)
        words = wait_for("the pane with the fixture's editor", 60, pane_line)
        pane, children, width, height = int(words[1]), int(words[3]), int(words[5]), int(words[6])
        if pane == 0:
            fail("the pane's window has no id on the display")
        if children != 1:
            fail("the pane's window holds %d windows, not the editor's one" % children)
        if (width, height) != (290, 202):
            fail("the pane asks for %dx%d, not the editor's 290x202" % (width, height))
        tree = subprocess.run(["xwininfo", "-children", "-id", str(pane)], env=env, capture_output=True,
                              text=True, timeout=20).stdout
        if "290x202" not in tree:
            fail("no 290x202 child window under the pane's:\n" + tree)

        def green_share():
            grab = subprocess.run(["xwd", "-silent", "-id", str(pane)], env=env, capture_output=True, timeout=20)
            if grab.returncode != 0:
                return None
            w, h, rows = read_xwd(grab.stdout)
            green = sum(1 for row in rows for x in range(w) if tuple(row[3 * x:3 * x + 3]) == FIXTURE_EDITOR_GREEN)
            share = green / float(w * h)
            return share if share > 0.9 else None
        share = wait_for("the fixture's green to fill the grab of the pane", 30, green_share, interval=0.5)
        print("pane %d: the editor's green covers %.0f%% of it" % (pane, 100 * share))
    finally:
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        shutil.rmtree(folder, ignore_errors=True)


def vst_editor_cycles(state, program, source):
    """An LSP plug-in's editor opens inside the pane and closes with it, ten times over; the
    connections to the display the program holds while each is open stay as many as while the
    first was (the plug-in opens one for every editor and leaves it open)."""
    found = editor_helper_or_skip(plugin=LSP_EDITOR_PLUGIN)
    if found is None:
        return
    helper, plugin = found
    folder = tempfile.mkdtemp(prefix="kv_vst_editor_")
    try:
        try:
            run = subprocess.run([helper, "cycle", plugin, "10"], env=editor_window_env(state, folder),
                                 capture_output=True, text=True, timeout=240)
        except subprocess.TimeoutExpired:
            fail("ten openings of the LSP editor did not end within 240 s")
        cycles = [l.split() for l in run.stdout.splitlines() if l.startswith("cycle ")]
        if run.returncode != 0 or "closed" not in run.stdout.splitlines():
            fail("the editor window ended with %d after %d openings:\n%s%s" %
                 (run.returncode, len(cycles), run.stdout, run.stderr[-3000:]))
        if len(cycles) != 10:
            fail("%d openings instead of 10:\n%s" % (len(cycles), run.stdout))
        for words in cycles:
            if int(words[5]) < 1 or int(words[7]) != 1:
                fail("opening %s: the editor put %s windows into the pane, open flag %s" % (words[1], words[5], words[7]))
        held = [int(words[9]) for words in cycles]
        if any(n != held[0] for n in held):
            fail("the display connections held while each editor was open grew: %s" % held)
        print("the LSP editor opened and closed 10 times, %d display connections held each time" % held[0])
    finally:
        shutil.rmtree(folder, ignore_errors=True)
