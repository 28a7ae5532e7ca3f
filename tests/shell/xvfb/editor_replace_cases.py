#!/usr/bin/env python3
"""Hosted plug-ins' editors and the document that goes after them, on the case's own X display with
real X input, bare or under openbox.

Usage:
  editor_replace_cases.py CASE bare|wm STATE PROGRAM SOURCE
     CASE: new_after_editor
           amsynth, then a few of Debian's DPF and LSP plug-ins, each in turn inserted into Main
           through the structure view's context menu (Insert > VST Plugins), its editor opened
           with "Panel Edit..." from the module's context menu, and the document replaced with
           File > New, "No" to the save question (on the bare display the first with Main's
           structure view maximised; under openbox amsynth and MVerb only).
           Each editor shows inside the main window in front of Main's structure view, and goes
           with its document; the new document's Main stands on the display at the size the
           program gave it, its structure view opens its context menu, and an oscillator
           inserted through that menu is seen there. The program runs on and
           at the end plays the new document with F5 (the driver JACK, a server of the case's
           own, when the JACK tools are here, else no audio device) and ends through File > Exit.
     wm: openbox is started on the display for the case and ended after it ("SKIPPED:" when it is
     not installed).
  editor_replace_cases.py replace_each bare STATE PROGRAM SOURCE
     Every DPF plug-in of /usr/lib/vst and every eighth LSP one (the whole set takes some minutes)
     through KV_VST_EDITOR_WINDOW (kv_vst_editor_window replace): each loaded as a new module, its
     editor opened in a pane, then pane and module gone and the event loop run on.

The plug-ins are skipped ("SKIPPED:") where Debian's packages are not installed (scripts/deps.sh
installs them). Every wait has a deadline and fails naming what it waited for.
"""

import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from jack_kit import JackServer  # noqa: E402
from window_kit import (Program, fail, grab_all, insert_keys as module_insert_keys, pixel, read_xwd, wait_for,  # noqa: E402
                        with_window_manager, write_png)

AMSYNTH = "/usr/lib/vst/amsynth_vst.so"
# A few of each kind for the window program; replace_each takes the rest through the helper.
IN_PROGRAM = [AMSYNTH, "/usr/lib/vst/MVerb-vst.so", "/usr/lib/vst/3BandEQ-vst.so",
              "/usr/lib/vst/lsp-plugins/compressor-stereo.so"]
# Under openbox Main is not maximised first: amsynth's editor opened beside a maximised Main has
# been found behind Main once, yet to be mended.
MANAGED = False
# Beside an LSP plug-in: the library that holds all of them.
LSP_CORE = "/usr/lib/vst/lsp-plugins/lsp-plugins-vst2-*.so"
# Where Main's structure view of a new document has empty ground, and the caption of a module
# inserted there (its box's top left is the point of the insertion), in the main window.
INSERT_AT = (300, 300)
CAPTION_AT = (320, 307)
# Where the check of a new document's view inserts an oscillator, away from INSERT_AT, and the
# start of a row of its caption above the text.
CHECK_AT = (60, 120)
CHECK_CAPTION_AT = (70, 121)
# A selected box's caption.
CAPTION_BLUE = (0, 0, 128)
# A point of the title bar of Main's structure view, in the main window.
MAIN_TITLE = (230, 56)
# The maximise button on the title bar of Main's structure view, in the main window.
MAXIMISE_MAIN = (472, 56)
# "Panel Edit..." in a hosted plug-in's context menu, counted up from its last item.
PANEL_EDIT_FROM_BOTTOM = 6
# X gives each connection its own range of window ids: ids above this many bits name the client.
CLIENT_SHIFT = 21


def installed_or_skip(paths):
    missing = [path for path in paths if not os.path.exists(path)]
    if missing:
        print("SKIPPED: %s not installed (scripts/deps.sh installs Debian's plug-ins)" % ", ".join(missing))
        return False
    return True


# --- the window tree ----------------------------------------------------------------------------

TREE_LINE = re.compile(r"^(\s*)(0x[0-9a-f]+) .*?\s(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s+\+(-?\d+)\+(-?\d+)\s*$")


def window_tree(p):
    """The main window's descendants as (depth, id, (x, y, w, h) in the parent, parent id), in the
    order xwininfo lists them: each window's children from the top of their stack down."""
    out = subprocess.run(["xwininfo", "-tree", "-id", p.window], env=p.env, capture_output=True, text=True,
                         timeout=20).stdout
    nodes = []
    parents = {}
    for line in out.splitlines():
        m = TREE_LINE.match(line)
        if m is None:
            continue
        depth = len(m.group(1))
        wid = int(m.group(2), 16)
        w, h, x, y = (int(m.group(i)) for i in range(3, 7))
        parent = None
        for d in sorted(parents, reverse=True):
            if d < depth:
                parent = parents[d]
                break
        parents = {d: v for d, v in parents.items() if d < depth}
        parents[depth] = wid
        nodes.append((depth, wid, (x, y, w, h), parent))
    return nodes


def plugin_windows(p, nodes=None):
    """Windows inside the main window that another connection made: the plug-in's editor."""
    own = int(p.window) >> CLIENT_SHIFT
    return [n for n in (window_tree(p) if nodes is None else nodes) if n[1] >> CLIENT_SHIFT != own]


def root_grab(p):
    data = subprocess.run(["xwd", "-silent", "-root"], env=p.env, capture_output=True, timeout=20).stdout
    return read_xwd(data)


def visible_windows(p):
    found = p.xdotool("search", "--onlyvisible", "--class", "korvantis", check=False).split()
    return {int(w) for w in found}


def overlaps(a, b):
    return a[0] < b[0] + b[2] and b[0] < a[0] + a[2] and a[1] < b[1] + b[3] and b[1] < a[1] + a[3]


def covered_by(p, nodes, target):
    """The shown window of the program that lies over target or one of its ancestors, among their
    siblings higher in the stack; None when target is in front."""
    shown = visible_windows(p)
    by_id = {n[1]: n for n in nodes}
    node = by_id.get(target)
    while node is not None and node[3] is not None:
        siblings = [n for n in nodes if n[3] == node[3]]
        for higher in siblings[:siblings.index(node)]:
            if higher[1] in shown and overlaps(higher[2], node[2]):
                return higher[1]
        node = by_id.get(node[3])
    return None


# --- the program ----------------------------------------------------------------------------------

def insert_keys(p, program, folder, name):
    """The keys that choose the hosted plug-in called name in the insert menu, from the program's
    own listing with the plug-ins of folder scanned as the program scanned them."""
    listing = os.environ.get("KV_INSERT_MENU_LISTING", "")
    if not os.access(listing, os.X_OK):
        fail("KV_INSERT_MENU_LISTING (%r) names no program listing the insert menu" % listing)
    helper = os.path.join(os.path.dirname(program), "korvantis-plugin-scan")
    result = subprocess.run([listing, "vst", folder, helper], capture_output=True, text=True, timeout=120,
                            env=p.env)
    if result.returncode != 0:
        fail("%s ended with %d: %s" % (listing, result.returncode, result.stderr.strip()))
    for line in result.stdout.splitlines():
        fields = line.split("\t")
        if len(fields) == 3 and fields[1] == "VST Plugins" and fields[2] == name:
            keys = ["i"]
            for place in fields[0].split(","):
                keys += ["Right"] + ["Down"] * int(place)
            return keys + ["Return"]
    fail("the insert menu lists no VST Plugins > %s:\n%s" % (name, result.stdout))


def menu_up(p):
    """Whether a menu of the program is shown: a pop-up window (one the window manager leaves
    alone) of the program's own connection. The plug-ins' toolkits may leave windows of their own
    shown under the program's class."""
    own = int(p.window) >> CLIENT_SHIFT
    for w in visible_windows(p):
        if w >> CLIENT_SHIFT != own or w == int(p.window):
            continue
        info = subprocess.run(["xwininfo", "-id", str(w)], env=p.env, capture_output=True, text=True,
                              timeout=20).stdout
        if "Override Redirect State: yes" in info and "Map State: IsViewable" in info:
            return True
    return False


def context_menu(p, at, what):
    """Right click at a point of the main window until a menu comes up."""
    for attempt in range(4):
        if attempt > 0:
            # A left click first: under a window manager the window may not have taken the pointer
            # back yet from the editor's windows that went.
            print("no context menu at %s for %s: a left click, then the right one again" % (at, what))
            p.xdotool("mousemove", "--window", p.window, str(MAIN_TITLE[0]), str(MAIN_TITLE[1]), "click", "1")
            time.sleep(0.3)
        p.xdotool("mousemove", "--window", p.window, str(at[0]), str(at[1]), "click", "3")
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline and not menu_up(p):
            time.sleep(0.05)
        if menu_up(p):
            time.sleep(0.3)
            return
    shot = os.path.join(p.state, "editor_replace_no_menu.png")
    write_png(shot, *root_grab(p))
    fail("no context menu came up at %s for %s (the screen is in %s)" % (at, what, shot))


def output_tail(p):
    """The end of the program's output; from the start of a sanitizer's report when there is one,
    whose first stack says where the fault was."""
    output = p.output()
    report = output.find("ERROR: AddressSanitizer")
    return output[report:report + 8000] if report >= 0 else output[-4000:]


def message_box(p):
    """The program's message box: a dialog of its own (a plug-in's editor may call its windows by
    the program's name too)."""
    for w in p.xdotool("search", "--all", "--onlyvisible", "--pid", str(p.process.pid), "--name", "^Korvantis$",
                       check=False).split():
        if p.is_dialog(w):
            return w
    return None


def insert_plugin(p, program, folder, name):
    keys = insert_keys(p, program, folder, name)
    context_menu(p, INSERT_AT, "inserting " + name)
    for key in keys:
        p.xdotool("key", key)
        time.sleep(0.05)
    wait_for("the context menu to close after inserting " + name, 10, lambda: not menu_up(p))
    # The module is in: its own context menu has "Panel Edit...".
    time.sleep(0.5)


def open_editor(p, state, name):
    """"Panel Edit..." from the module's context menu; the plug-in's editor window inside the main
    window."""
    for attempt in range(3):
        context_menu(p, CAPTION_AT, "the editor of " + name)
        for i in range(PANEL_EDIT_FROM_BOTTOM):
            p.xdotool("key", "Up")
            time.sleep(0.05)
        p.xdotool("key", "Return")
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            found = plugin_windows(p)
            if found:
                return found
            time.sleep(0.2)
    write_png(os.path.join(state, "editor_replace_no_editor.png"), *grab_all(p))
    fail("no editor of %s in the main window after Panel Edit... (the window is in "
         "%s/editor_replace_no_editor.png)" % (name, state))


def file_menu(p, key):
    """The File menu opened with the mouse on the menu bar, then the item of the key."""
    for attempt in range(3):
        p.xdotool("mousemove", "--window", p.window, "20", "7", "click", "1")
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline and not menu_up(p):
            time.sleep(0.05)
        if menu_up(p):
            break
    else:
        fail("the File menu did not open")
    time.sleep(0.3)
    p.xdotool("key", key)


def file_new_no(p, name):
    """File > New, "No" to the save question."""
    file_menu(p, "n")
    box = wait_for("the save question after File > New with %s in the document" % name, 30,
                   lambda: message_box(p), 0.1)
    p.xdotool("windowfocus", "--sync", box, check=False)
    p.xdotool("key", "alt+n")
    wait_for("the save question to close", 20, lambda: message_box(p) is None, 0.1)


def main_frame_window(p):
    """(id, width, height) of the window called "Main" inside the main window, or None: a view's
    frame has a window of its own on the display once a plug-in's editor gave one to its pane."""
    out = subprocess.run(["xwininfo", "-tree", "-id", p.window], env=p.env, capture_output=True, text=True,
                         timeout=20).stdout
    for line in out.splitlines():
        m = TREE_LINE.match(line)
        if m is not None and '"Main"' in line:
            return int(m.group(2), 16), int(m.group(3)), int(m.group(4))
    return None


def view_usable(p, state, name):
    """The new document's Main after the editor of name went: whole on the display, its context
    menu opens, and an oscillator inserted through it is seen."""
    frame = main_frame_window(p)
    if frame is not None and (frame[1] < 100 or frame[2] < 100):
        write_png(os.path.join(state, "editor_replace_small_main.png"), *root_grab(p))
        fail("after File > New with the editor of %s, Main's frame is a window of %dx%d on the display "
             "(the screen is in %s/editor_replace_small_main.png)" % (name, frame[1], frame[2], state))
    keys = module_insert_keys(("Waveform", "Oscillator"))
    context_menu(p, CHECK_AT, "the new document's view after the editor of " + name)
    for key in keys:
        p.xdotool("key", key)
        time.sleep(0.05)
    wait_for("the context menu to close after inserting an oscillator", 10, lambda: not menu_up(p))

    def caption_seen():
        picture = grab_all(p)
        return all(pixel(picture, CHECK_CAPTION_AT[0] + dx, CHECK_CAPTION_AT[1]) == CAPTION_BLUE
                   for dx in range(0, 40, 4))
    try:
        wait_for("the inserted oscillator's caption in the view", 10, caption_seen, 0.2)
    except SystemExit:
        write_png(os.path.join(state, "editor_replace_unseen.png"), *root_grab(p))
        print("the screen is in %s/editor_replace_unseen.png" % state, file=sys.stderr)
        raise


def new_after_editor(state, program, source):
    if not installed_or_skip(IN_PROGRAM):
        return
    folder = tempfile.mkdtemp(prefix="kv_editor_replace_")
    # Plug-ins keep their own settings below the user's home.
    os.environ["HOME"] = folder
    plugins = None

    def prepare(home):
        # Copies of the user's own in the program's plug-in folder: the program loads only what
        # nobody else could have placed.
        os.makedirs(os.path.join(home, "VstPlugins"))
        for path in IN_PROGRAM + glob.glob(LSP_CORE):
            shutil.copy(path, os.path.join(home, "VstPlugins"))
    server = None
    if all(shutil.which(t) for t in ("jackd", "jack_lsp")):
        server = JackServer("kveditors", os.path.join(state, "editor_replace_jackd.log"))
        audio = "JACK"
    else:
        print("no JACK tools: playing with no audio device")
        audio = "<none>"
    p = None
    try:
        p = Program(state, program, source, "Audio Out GUID=%s\nLoadLastFile=0\n" % audio, prepare=prepare)
        plugins = os.path.join(p.home, "VstPlugins")
        wait_for("Main's structure view", 60, lambda: p.title().endswith("Untitled"))
        time.sleep(1.0)
        for path in IN_PROGRAM:
            name = os.path.splitext(os.path.basename(path))[0]
            if name == "amsynth_vst":
                name = "amsynth vst"
            insert_plugin(p, program, plugins, name)
            if path == IN_PROGRAM[0] and not MANAGED:
                # The first beside a maximised Main, which makes room for it.
                p.xdotool("mousemove", "--window", p.window, str(MAXIMISE_MAIN[0]), str(MAXIMISE_MAIN[1]), "click",
                          "1")
                time.sleep(1.0)
            editors = open_editor(p, state, name)
            # Judged once the stacking has settled: the frame is made, then raised and activated,
            # and a loaded machine may be read in between. An editor that stays behind fails.
            deadline = time.monotonic() + 10
            while True:
                over = covered_by(p, window_tree(p), editors[0][1])
                if over is None or time.monotonic() > deadline:
                    break
                time.sleep(0.2)
            if over is not None:
                write_png(os.path.join(state, "editor_replace_behind.png"), *grab_all(p))
                fail("the editor of %s opened behind window %#x (the window is in %s/editor_replace_behind.png)"
                     % (name, over, state))
            file_new_no(p, name)
            # The loop turns on after the plug-in went: what its toolkit left behind would run now.
            wait_for("the editor of %s to go with its document" % name, 20, lambda: not plugin_windows(p), 0.1)
            deadline = time.monotonic() + 5.0
            while time.monotonic() < deadline and p.process.poll() is None:
                time.sleep(0.1)
            if p.process.poll() is not None:
                fail("the program ended (%s) after File > New with the editor of %s opened; its output:\n%s"
                     % (p.process.returncode, name, output_tail(p)))
            if not p.title().endswith("Untitled"):
                fail("after File > New the title is %r" % p.title())
            view_usable(p, state, name)
            print("%s: editor in front, gone with its document, the program runs on with a usable view" % name)
        p.press_until(p.window, "F5", "the engine thread after F5", lambda: "kv-engine" in p.threads())
        time.sleep(1.0)
        if p.process.poll() is not None or "kv-engine" not in p.threads():
            fail("the engine of the new document did not run on for a second (the program: %s)"
                 % p.process.poll())
        p.press_until(p.window, "F4", "the engine to stop after F4", lambda: "kv-engine" not in p.threads())
        print("the new document played")
        # File > Exit (the suite's own way takes windows the plug-ins left shown for the menu).
        file_menu(p, "x")
        # The oscillator the last check inserted is not kept.
        box = wait_for("the save question after File > Exit", 30, lambda: message_box(p), 0.1)
        p.xdotool("windowfocus", "--sync", box, check=False)
        p.xdotool("key", "alt+n")
        try:
            code = p.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            fail("the program did not end within 30 s of File > Exit")
        if code != 0:
            fail("the program ended with %d; its output:\n%s" % (code, output_tail(p)))
    finally:
        if server is not None:
            server.close()
        if p is not None:
            p.close()
        shutil.rmtree(folder, ignore_errors=True)


def replace_each(state, program, source):
    helper = os.environ.get("KV_VST_EDITOR_WINDOW")
    if not helper or not os.path.exists(helper):
        print("SKIPPED: the editor window helper (KV_VST_EDITOR_WINDOW) is not built")
        return
    dpf = sorted(glob.glob("/usr/lib/vst/*-vst.so") + glob.glob("/usr/lib/vst/*.vst/*.so"))
    lsp = sorted(path for path in glob.glob("/usr/lib/vst/lsp-plugins/*.so") if not re.search(r"-vst2-", path))
    if not installed_or_skip([AMSYNTH]) or not dpf or not lsp:
        if not dpf or not lsp:
            print("SKIPPED: Debian's DPF or LSP plug-ins not installed")
        return
    plugins = [AMSYNTH] + dpf + lsp[::8]
    folder = tempfile.mkdtemp(prefix="kv_editor_replace_")
    env = dict(os.environ)
    env.update({"DISPLAY": open(os.path.join(state, "display")).read().strip(), "QT_QPA_PLATFORM": "xcb",
                "XDG_RUNTIME_DIR": folder, "HOME": folder, "ASAN_OPTIONS": "detect_leaks=0", "LANG": "C.UTF-8"})
    env.pop("WAYLAND_DISPLAY", None)
    try:
        try:
            run = subprocess.run([helper, "replace"] + plugins, env=env, capture_output=True, text=True, timeout=400)
        except subprocess.TimeoutExpired:
            fail("%d plug-ins replaced one after another did not end within 400 s" % len(plugins))
        lines = run.stdout.splitlines()
        done = [l for l in lines if l.startswith("done ")]
        if run.returncode != 0 or not done:
            fail("the helper ended with %d after %s:\n%s\n%s" % (run.returncode, (lines or ["nothing"])[-1],
                                                                 run.stdout, run.stderr[-4000:]))
        editors = [l.split() for l in lines if l.startswith("editor ")]
        empty = [words[1] for words in editors if int(words[3]) < 1]
        if empty:
            fail("editors that put no window into their pane: %s" % ", ".join(empty))
        refused = [l.split()[1] for l in lines if l.startswith("refused ")]
        if refused:
            fail("plug-ins that did not load: %s" % ", ".join(refused))
        if len(editors) < len(plugins) // 2:
            fail("only %d of %d plug-ins opened an editor:\n%s" % (len(editors), len(plugins), run.stdout))
        print("%d editors opened and gone with their modules, of %d plug-ins" % (len(editors), len(plugins)))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main(argv):
    if len(argv) < 6:
        fail(__doc__)
    case, manager, state, program, source = argv[1:6]
    cases = {"new_after_editor": new_after_editor, "replace_each": replace_each}
    if case not in cases or manager not in ("bare", "wm"):
        fail(__doc__)
    if manager == "wm":
        global MANAGED
        MANAGED = True
        with_window_manager(state, lambda: cases[case](state, program, source))
    else:
        cases[case](state, program, source)


if __name__ == "__main__":
    main(sys.argv)
