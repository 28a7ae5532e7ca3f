#!/usr/bin/env python3
"""The window program on a real X display: one Xvfb for the whole suite, the program driven by
xdotool and grabbed with xwd.

Usage:
  window_suite.py start STATE            start Xvfb, note its display and pid in the folder STATE
  window_suite.py stop STATE             stop it
  window_suite.py CASE STATE PROGRAM SOURCE [--update-golden]
     CASE: first_start, open_play_stop, placement, menubar_golden, container_opens, drag_undo,
           screenshot_matches, wire_connect, mouse_synth_heard, knob_panel_heard,
           panel_tab_group_roundtrip, list_entry_pick, vst_editor_parent, vst_editor_cycles,
           keys_property_pane, keys_automation_pane, and each of these two with _wm after it
           (run with openbox managing the display)
     The cases that insert modules find them in the insert menu through the program named by
     KV_INSERT_MENU_LISTING (kv_insert_menu_listing; the test registration sets it), and
     knob_panel_heard makes and reads its document through KV_KNOB_PANEL_DOCUMENT
     (kv_knob_panel_document); panel_tab_group_roundtrip makes its tab box prefab and reads its
     document through KV_PANEL_TAB_GROUP_DOCUMENT (kv_panel_tab_group_document), list_entry_pick
     makes and reads its document through KV_LIST_ENTRY_DOCUMENT (kv_list_entry_document), and
     keys_automation_pane reads the release it typed through KV_KNOB_PANEL_DOCUMENT.

Every wait has a deadline and fails naming what it waited for.
"""

import atexit
import math
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
GOLDEN = os.path.join(HERE, "menubar_golden.png")


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def wait_for(what, seconds, probe, interval=0.05):
    deadline = time.monotonic() + seconds
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            fail("waited %.1f s for %s" % (seconds, what))
        time.sleep(interval)


def enter_file_name(p, title, name, what, done):
    """Types name into the file dialog called title and presses Return, until done() holds.

    On a busy machine the name's completion list can open late and swallow a Return, or a key
    typed before the dialog has focus can go missing: while the dialog stays open and done() does
    not hold, the name is typed again over the old one and Return pressed again."""
    dialog = wait_for("the %s dialog" % title, 60, lambda: p.find("^%s$" % title))
    for attempt in range(4):
        if done() or p.find("^%s$" % title) is None:
            break
        p.xdotool("windowfocus", "--sync", dialog, check=False)
        p.xdotool("key", "--clearmodifiers", "ctrl+a", check=False)
        p.xdotool("type", "--delay", "20", name, check=False)
        time.sleep(0.3)
        p.xdotool("key", "Return", check=False)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and not done() and p.find("^%s$" % title) is not None:
            time.sleep(0.05)
    wait_for(what, 60, done)


# --- the display -------------------------------------------------------------------------------

def start(state):
    os.makedirs(state, exist_ok=True)
    for number in range(90, 140):
        if os.path.exists("/tmp/.X%d-lock" % number) or os.path.exists("/tmp/.X11-unix/X%d" % number):
            continue
        log = open(os.path.join(state, "xvfb.log"), "w")
        xvfb = subprocess.Popen(["Xvfb", ":%d" % number, "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                                stdout=log, stderr=log, start_new_session=True)
        socket = "/tmp/.X11-unix/X%d" % number
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and xvfb.poll() is None and not os.path.exists(socket):
            time.sleep(0.05)
        if xvfb.poll() is None and os.path.exists(socket):
            with open(os.path.join(state, "display"), "w") as f:
                f.write(":%d" % number)
            with open(os.path.join(state, "pid"), "w") as f:
                f.write(str(xvfb.pid))
            print("Xvfb on :%d" % number)
            return
        if xvfb.poll() is None:
            xvfb.kill()
    fail("no Xvfb display could be started (see %s/xvfb.log)" % state)


def stop(state):
    try:
        pid = int(open(os.path.join(state, "pid")).read())
    except OSError:
        return
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    for name in ("pid", "display"):
        try:
            os.remove(os.path.join(state, name))
        except OSError:
            pass


# --- the program -------------------------------------------------------------------------------

class DisplayRefused(Exception):
    pass


def stop_helpers(helpers):
    """Ends each helper process still running: asked first, killed after 5 s."""
    for helper in helpers:
        if helper.poll() is None:
            helper.terminate()
            try:
                helper.wait(timeout=5)
            except subprocess.TimeoutExpired:
                helper.kill()
                helper.wait()


# Programs started and not yet closed. A case that fails while a helper is still making its program
# ready has no name for it to close: these end with the case's process, so that no window stays on
# the shared display in the way of the cases after it.
_running_programs = []


def _end_running_programs():
    for program in list(_running_programs):
        program.close()


atexit.register(_end_running_programs)


class Program:
    def __init__(self, state, program, source, ini=None, args=(), prepare=None):
        """prepare, when given, is called with the program's folder before the program starts."""
        self.display = open(os.path.join(state, "display")).read().strip()
        self.state = state
        self.folder = tempfile.mkdtemp(prefix="kv_window_")
        self.home = os.path.join(self.folder, "home")
        self.config = os.path.join(self.folder, "config")
        os.makedirs(self.config)
        if prepare is not None:
            prepare(self.home)
        if ini is not None:
            with open(self.ini_path(), "w") as f:
                f.write("[KORVANTIS]\n" + ini)
        env = dict(os.environ)
        env.update({"DISPLAY": self.display, "QT_QPA_PLATFORM": "xcb", "KORVANTIS_HOME": self.home,
                    "KORVANTIS_CONFIG_DIR": self.config, "XDG_RUNTIME_DIR": self.folder,
                    "FONTCONFIG_FILE": os.path.join(source, "tests/data/gui/fonts.conf"),
                    "ASAN_OPTIONS": "detect_leaks=0", "LANG": "C.UTF-8"})
        env.pop("WAYLAND_DISPLAY", None)
        self.env = env
        # Now and then (about one start in fifty here) Xvfb refuses a new connection; the toolkit
        # then ends the program before it has done anything. That is the display failing, not
        # the program: such a start is tried again, twice at most, and said so.
        for attempt in range(3):
            self.log = open(os.path.join(self.folder, "program.log"), "w")
            self.process = subprocess.Popen([program] + list(args), cwd=source, env=env, stdout=self.log,
                                            stderr=self.log)
            if self not in _running_programs:
                _running_programs.append(self)
            try:
                self.window = wait_for("the main window", 60, lambda: self.find("^Korvantis"))
                return
            except DisplayRefused:
                print("the display refused the program's connection; starting it again", file=sys.stderr)
        fail("the display refused the program's connection three times")

    def ini_path(self):
        return os.path.join(self.config, "KORVANTIS.ini")

    def xdotool(self, *args, check=True):
        result = subprocess.run(["xdotool"] + list(args), env=self.env, capture_output=True, text=True, timeout=20)
        if check and result.returncode != 0:
            fail("xdotool %s: %s" % (" ".join(args), result.stderr.strip()))
        return result.stdout.strip()

    def find(self, name):
        if self.process.poll() is not None:
            output = self.output()
            if "could not connect to display" in output and not hasattr(self, "window"):
                raise DisplayRefused()
            fail("the program ended early (%s); its output:\n%s" % (self.process.returncode, output))
        # Only this program's windows: a program of the case before may still show its window
        # for a moment after it ended, with the same title when it had the same document open.
        found = self.xdotool("search", "--all", "--onlyvisible", "--pid", str(self.process.pid), "--name", name,
                             check=False).split()
        # The main window is called "Korvantis" until its document is open, like the program's
        # message boxes: once known it is never taken for one of them.
        found = [w for w in found if w != getattr(self, "window", None)]
        return found[0] if found else None

    def title(self):
        return self.xdotool("getwindowname", self.window, check=False)

    def keys(self, window, *keys):
        self.xdotool("windowfocus", "--sync", window)
        for key in keys:
            self.xdotool("key", "--clearmodifiers", key)

    def press_until(self, window, key, what, done, tries=6, every=10):
        """Presses key until done() holds. For keys whose effect a second press keeps as it is:
        on a loaded machine a key sent while the window is still taking the focus can be lost."""
        for attempt in range(tries):
            self.keys(window, key)
            deadline = time.monotonic() + every
            while time.monotonic() < deadline:
                value = done()
                if value:
                    return value
                time.sleep(0.05)
        windows = [self.xdotool("getwindowname", w, check=False)
                   for w in self.xdotool("search", "--onlyvisible", "--class", "korvantis", check=False).split()]
        fail("waited %d s for %s (%s pressed %d times); the program's windows: %s; its output:\n%s" %
             (tries * every, what, key, tries, windows, self.output()[-3000:]))

    def threads(self):
        names = []
        task = "/proc/%d/task" % self.process.pid
        for t in os.listdir(task) if os.path.isdir(task) else []:
            try:
                names.append(open(os.path.join(task, t, "comm")).read().strip())
            except OSError:
                pass
        return names

    def settings(self):
        values = {}
        section = None
        if not os.path.exists(self.ini_path()):
            return values
        for line in open(self.ini_path(), encoding="utf-8"):
            line = line.strip()
            if line.startswith("["):
                section = line[1:-1]
            elif "=" in line and section == "KORVANTIS":
                key, value = line.split("=", 1)
                values[key] = value
        return values

    def exit_through_the_menu(self):
        # The menu's own window must be up before "x": a key that comes first goes to the frame.
        # On a loaded machine a menu opened while the start's first document comes in can close
        # again before the key: then the program runs on with no menu up, and the menu is opened
        # again. A program that ignores Exit with its menu up fails at once.
        code = None
        for attempt in range(3):
            self.press_until(self.window, "alt+f", "the File menu", lambda: menu_open(self))
            time.sleep(0.3)
            if not menu_open(self):
                continue
            self.xdotool("key", "x")
            try:
                code = self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                if not menu_open(self):
                    continue
            break
        if code is None:
            self.process.kill()
            fail("the program did not end within 20 s of File > Exit")
        if code != 0:
            fail("the program ended with %d; its output:\n%s" % (code, self.output()))

    def output(self):
        self.log.flush()
        return open(os.path.join(self.folder, "program.log")).read()

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        if self in _running_programs:
            _running_programs.remove(self)
        shutil.rmtree(self.folder, ignore_errors=True)

    def xwd(self):
        """The main window as xwd writes it. While the program rebuilds a view (after an undo, say)
        a grab can fail now and then; it is taken again for up to 10 s."""
        deadline = time.monotonic() + 10
        while True:
            result = subprocess.run(["xwd", "-silent", "-id", self.window], env=self.env, capture_output=True,
                                    timeout=20)
            data = result.stdout
            if result.returncode == 0 and len(data) >= 100:
                fields = struct.unpack(">25I", data[:100])
                # Whole: the header, the colour table and every line of the picture.
                if len(data) >= fields[0] + fields[19] * 12 + fields[5] * fields[12]:
                    return data
            if time.monotonic() > deadline:
                fail("xwd could not grab the main window for 10 s (%d bytes; %s)"
                     % (len(result.stdout), result.stderr.decode(errors="replace").strip()))
            time.sleep(0.2)

    def grab(self):
        return read_xwd_rows(self.xwd(), 640, 45)


# --- pictures ----------------------------------------------------------------------------------

def read_xwd(data):
    """(width, height, rows of (r, g, b) bytes) of a 24/32-bit XWD picture."""
    return read_xwd_rows(data, None, None)


def read_xwd_rows(data, max_width, max_height):
    """As read_xwd, only the top-left max_width x max_height pixels (None: all)."""
    fields = struct.unpack(">25I", data[:100])
    header_size, width, height = fields[0], fields[4], fields[5]
    width = width if max_width is None else min(width, max_width)
    height = height if max_height is None else min(height, max_height)
    byte_order, bits_per_pixel, bytes_per_line, ncolors = fields[7], fields[11], fields[12], fields[19]
    if bits_per_pixel not in (24, 32):
        fail("xwd gave %d bits per pixel (header %s)" % (bits_per_pixel, fields))
    # Packed three-byte pixels as well as padded four-byte ones: which one xwd writes is the
    # display's choice, and one grab under a window manager here came packed.
    size = bits_per_pixel // 8
    offset = header_size + ncolors * 12
    rows = []
    for y in range(height):
        line = data[offset + y * bytes_per_line: offset + y * bytes_per_line + width * size]
        row = bytearray()
        for x in range(width):
            pixel = line[size * x: size * x + size]
            if byte_order == 0:  # least significant first: B G R (x)
                row += bytes((pixel[2], pixel[1], pixel[0]))
            else:  # most significant first: (x) R G B
                row += bytes(pixel[size - 3:size])
        rows.append(bytes(row))
    return width, height, rows


def write_png(path, width, height, rows):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xffffffff)
    raw = b"".join(b"\0" + row for row in rows)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def read_png(path):
    """Reads the 8-bit RGB PNGs write_png makes (filter 0 on every row)."""
    data = open(path, "rb").read()
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height = struct.unpack(">II", body[:8])
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * 3 + 1
    rows = []
    for y in range(height):
        if raw[y * stride] != 0:
            fail("%s: only unfiltered rows are read" % path)
        rows.append(raw[y * stride + 1:(y + 1) * stride])
    return width, height, rows


def crop(picture, width, height):
    w, h, rows = picture
    if w < width or h < height:
        fail("the window is %dx%d, smaller than the %dx%d compared" % (w, h, width, height))
    return width, height, [row[:width * 3] for row in rows[:height]]


# --- the cases ---------------------------------------------------------------------------------

def first_start(state, program, source):
    p = Program(state, program, source)
    try:
        for folder in ("audio", "midi", "VstPlugins", "modules", "prefabs", "skins"):
            if not os.path.isdir(os.path.join(p.home, folder)):
                fail("the first start made no folder " + folder)
        values = p.settings()
        expected = {"AudioPath": os.path.join(p.home, "audio"), "MidiPath": os.path.join(p.home, "midi"),
                    "VstPath": os.path.join(p.home, "VstPlugins"), "ModulePath": os.path.join(p.home, "modules"),
                    "SRATE": "44100", "LanguageID": "9"}
        for key, value in expected.items():
            if values.get(key) != value:
                fail("setting %s is %r, not %r" % (key, values.get(key), value))
        if not os.path.isfile(os.path.join(p.home, "skins/default/global.txt")):
            fail("the default skin was not copied into the program folder")
        # A move is kept in memory and written at the end (or after a quiet time), not at once.
        p.xdotool("windowmove", "--sync", p.window, "200", "150")
        p.exit_through_the_menu()
        values = p.settings()
        for key, value in (("Window Left", "200"), ("Window Top", "150"), ("Window Maximised", "0")):
            if values.get(key) != value:
                fail("the placement (%s) at exit is %r, not %r" % (key, values.get(key), value))
    finally:
        p.close()


def open_play_stop(state, program, source):
    p = Program(state, program, source, "Audio Out GUID=<none>\nLoadLastFile=0\n")
    try:
        p.press_until(p.window, "ctrl+o", "the Open dialog", lambda: p.find("^Open$"))
        # The dialog starts in the documents' folder, not the working one: the full path.
        enter_file_name(p, "Open", os.path.join(os.path.abspath(source), "examples/sine.kv1"),
                        "the title naming sine.kv1",
                        lambda: p.title().endswith("sine.kv1"))
        # The document's open message comes up as a box: Return closes it.
        box = wait_for("the document's open message", 60, lambda: p.find("^Korvantis$"))
        p.press_until(box, "Return", "the open message to close", lambda: p.find("^Korvantis$") is None)
        if "kv-engine" in p.threads():
            fail("the engine runs before F5")
        pressed = time.monotonic()
        p.press_until(p.window, "F5", "the engine thread after F5", lambda: "kv-engine" in p.threads())
        print("engine running %.2f s after F5" % (time.monotonic() - pressed))
        p.press_until(p.window, "F4", "the engine to stop after F4", lambda: "kv-engine" not in p.threads())
        # The tool bar's Play and Stop buttons (below the 17-row menu bar, 306 and 329 pixels in).
        p.xdotool("mousemove", "--window", p.window, "317", "31", "click", "1")
        wait_for("the engine thread after a click on Play", 60, lambda: "kv-engine" in p.threads())
        p.xdotool("mousemove", "--window", p.window, "340", "31", "click", "1")
        wait_for("the engine to stop after a click on Stop", 60, lambda: "kv-engine" not in p.threads())
        p.exit_through_the_menu()
        last = p.settings().get("LastFile", "")
        if not last.endswith("examples/sine.kv1"):
            fail("LastFile is %r" % last)
    finally:
        p.close()


def placement(state, program, source):
    p = Program(state, program, source,
                "Window Left=100\nWindow Top=80\nWindow Right=900\nWindow Bottom=680\nWindow Maximised=0\n")
    try:
        geometry = p.xdotool("getwindowgeometry", p.window)
        if "Position: 100,80" not in geometry or "Geometry: 800x600" not in geometry:
            fail("the stored placement did not return: " + geometry)
    finally:
        p.close()


def menubar_golden(state, program, source, update):
    p = Program(state, program, source, "LoadLastFile=0\n")
    try:
        # Painted once two grabs in a row agree.
        last = [None]

        def settled():
            now = crop(p.grab(), 640, 45)  # the menu bar (17 rows) and the tool bar (28)
            same = now == last[0]
            last[0] = now
            return same
        wait_for("the menu bar and tool bar to be painted", 60, settled, 0.3)
        width, height, rows = last[0]
        if update or not os.path.exists(GOLDEN):
            write_png(GOLDEN, width, height, rows)
            print("wrote " + GOLDEN)
            if not update:
                fail("there was no golden picture; one was written: check it in")
            return
        gw, gh, golden = read_png(GOLDEN)
        if (gw, gh) != (width, height):
            fail("golden is %dx%d, the grab %dx%d" % (gw, gh, width, height))
        # Another version of the font library may smooth a few glyph edges of the menu titles
        # differently: 64 pixels at most, less than one tool-bar icon.
        differing = sum(1 for y in range(height) for x in range(width)
                        if max(abs(rows[y][3 * x + c] - golden[y][3 * x + c]) for c in range(3)) > 48)
        allowed = 64
        if differing > allowed:
            write_png(os.path.join(state, "menubar_seen.png"), width, height, rows)
            fail("%d pixels differ from the golden picture (at most %d); the grab is in %s/menubar_seen.png"
                 % (differing, allowed, state))
        print("%d pixels differ from the golden picture" % differing)
    finally:
        p.close()

# --- the document window ---------------------------------------------------------------------------

# The first pixel (in reading order) of the blue face of a container's type icon, from the top-left
# of the structure view: "Voices" of poly_synth.kv1 lies at (240, 40)-(336, 97), as wide as its
# widest plug label in the default skin's "plug" font, its icon 16 pixels wide against the box's
# right border, the face starting 6 pixels in on the icon's third row.
VOICES_ICON_FACE = (336 - 1 - 16 + 6, 40 + 2)
ICON_BLUE = (0, 0, 160)


def grab_all(p):
    return read_xwd(p.xwd())


def pixel(picture, x, y):
    row = picture[2][y]
    return tuple(row[x * 3:x * 3 + 3])


def view_origin(picture):
    """The top-left of Main's structure view in the main window, found by the container's icon."""
    w, h, rows = picture
    blue = bytes(ICON_BLUE)
    for y in range(h):
        x = rows[y].find(blue)
        while x >= 0 and x % 3 != 0:
            x = rows[y].find(blue, x + 1)
        if x >= 0:
            return x // 3 - VOICES_ICON_FACE[0], y - VOICES_ICON_FACE[1]
    return None


class Document:
    """poly_synth.kv1 copied into a folder of its own and opened on the command line, its open
    message closed and its structure view painted."""

    def __init__(self, state, program, source):
        self.folder = tempfile.mkdtemp(prefix="kv_document_")
        self.path = os.path.join(self.folder, "poly_synth.kv1")
        shutil.copyfile(os.path.join(source, "examples/poly_synth.kv1"), self.path)
        self.p = Program(state, program, source, "Audio Out GUID=<none>\nLoadLastFile=0\n", [self.path])
        box = wait_for("the document's open message", 60, lambda: self.p.find("^Korvantis$"))
        self.p.press_until(box, "Return", "the open message to close", lambda: self.p.find("^Korvantis$") is None)
        self.origin = wait_for("Main's structure view with the container's icon", 60,
                               lambda: view_origin(grab_all(self.p)))

    def close(self):
        self.p.close()
        shutil.rmtree(self.folder, ignore_errors=True)

    def save(self):
        """Ctrl+S; the bytes written."""
        before = os.stat(self.path).st_mtime_ns
        time.sleep(0.02)  # a new modification time even on coarse clocks
        self.p.press_until(self.p.window, "ctrl+s", "the document to be saved",
                           lambda: os.stat(self.path).st_mtime_ns != before)
        return open(self.path, "rb").read()

    def at(self, x, y):
        """Main-window coordinates of a point of the structure view."""
        return str(self.origin[0] + x), str(self.origin[1] + y)


def container_opens(state, program, source):
    d = Document(state, program, source)
    try:
        p = d.p
        before = d.save()
        x, y = d.at(255, 46)  # the caption of "Voices"
        p.xdotool("mousemove", "--window", p.window, x, y, "click", "--repeat", "2", "--delay", "60", "1")
        after = d.save()
        # The container now has an open structure window: its window flags (a 32-bit little-endian
        # int) gain the structure view's bit, 0x100. (The boxes of its modules, opened for the first
        # time, take their sizes too.)
        if len(after) != len(before):
            fail("the document grew from %d to %d bytes after the double click" % (len(before), len(after)))
        differ = [i for i in range(1, len(before) - 2) if before[i] != after[i]]
        flagged = [i for i in differ
                   if int.from_bytes(after[i - 1:i + 3], "little") ==
                   int.from_bytes(before[i - 1:i + 3], "little") | 0x100 and not before[i] & 0x01]
        if not flagged:
            fail("the double click on the container opened no structure window (no window flag changed; "
                 "%d bytes differ)" % len(differ))
    finally:
        d.close()


def drag_undo(state, program, source):
    d = Document(state, program, source)
    try:
        p = d.p
        before = d.save()
        seen = grab_all(p)
        x, y = d.at(70, 46)  # the caption of "Keyboard"
        p.xdotool("mousemove", "--window", p.window, x, y, "mousedown", "1")
        for step in range(1, 9):
            p.xdotool("mousemove", "--window", p.window, str(int(x) + 5 * step), y)
            time.sleep(0.02)
        p.xdotool("mouseup", "1")
        wait_for("the module to move", 60, lambda: grab_all(p)[2] != seen[2])
        p.keys(p.window, "ctrl+z")
        wait_for("the view of the restored patch", 60, lambda: view_origin(grab_all(p)) is not None)
        after = d.save()
        if after != before:
            differ = [i for i in range(min(len(before), len(after))) if before[i] != after[i]]
            fail("after the drag and Ctrl+Z the saved bytes differ from those before (%d and %d bytes, "
                 "first differences at %s)" % (len(before), len(after), differ[:8]))
    finally:
        d.close()


def read_png_rgb(path):
    """(width, height, rows of (r, g, b) bytes) of an 8-bit RGB or RGBA PNG with any row filters."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        fail("%s is no PNG file" % path)
    pos, idat, width, height, channels = 8, b"", 0, 0, 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            if depth != 8 or colour not in (2, 6):
                fail("%s: only 8-bit RGB and RGBA pictures are read" % path)
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                estimate = left + up - corner
                pa, pb, pc = abs(estimate - left), abs(estimate - up), abs(estimate - corner)
                best = left if pa <= pb and pa <= pc else up if pb <= pc else corner
                line[i] = (line[i] + best) & 0xFF
        previous = line
        rows.append(bytes(b for i, b in enumerate(line) if channels == 3 or i % 4 != 3))
    return width, height, rows


def screenshot_matches(state, program, source):
    d = Document(state, program, source)
    try:
        p = d.p
        shot = os.path.join(d.folder, "shot.png")
        # Edit opens on its first enabled item, "Cu&t" while nothing can be undone; in the editable
        # Main structure the seven editing items before "Grab Screenshot..." are all enabled.
        p.press_until(p.window, "alt+e", "the Edit menu",
                      lambda: len(p.xdotool("search", "--onlyvisible", "--class", "korvantis",
                                            check=False).split()) >= 2)
        time.sleep(0.3)
        p.xdotool("key", "--delay", "50", *(["Down"] * 7))
        time.sleep(0.2)
        p.xdotool("key", "Return")
        def saved():
            return os.path.exists(shot) and os.path.getsize(shot) > 0
        enter_file_name(p, "Save As", shot, "the screenshot file", saved)
        wait_for("the save dialog to close", 60, lambda: p.find("^Save As$") is None)
        time.sleep(0.3)
        width, height, rows = read_png_rgb(shot)
        grabbed = grab_all(p)
        ox, oy = view_origin(grabbed)
        differing = 0
        for y in range(height):
            row = grabbed[2][oy + y][ox * 3:(ox + width) * 3]
            if row != rows[y]:
                differing += sum(1 for x in range(width) if row[x * 3:x * 3 + 3] != rows[y][x * 3:x * 3 + 3])
        if differing:
            write_png(os.path.join(state, "screenshot_seen.png"), grabbed[0], grabbed[1], grabbed[2])
            fail("%d pixels of the %dx%d offscreen screenshot differ from the display's (the grab is in "
                 "%s/screenshot_seen.png)" % (differing, width, height, state))
        print("the %dx%d offscreen screenshot equals the display pixel for pixel" % (width, height))
    finally:
        d.close()


# --- wiring ----------------------------------------------------------------------------------------

AUDIO_TEXT = (50, 0, 150)  # the label and wire colour of audio plugs


def audio_pixels(picture, left, top, right, bottom):
    """Points of the area drawn in (nearly) the audio plugs' colour: label text and wires."""
    w, h, rows = picture
    found = []
    for y in range(max(0, top), min(h, bottom)):
        row = rows[y]
        for x in range(max(0, left), min(w, right)):
            r, g, b = row[3 * x:3 * x + 3]
            if abs(r - AUDIO_TEXT[0]) <= 30 and g <= 40 and abs(b - AUDIO_TEXT[2]) <= 40:
                found.append((x, y))
    return found


# Plug labels start below the caption.
CAPTION_ROOM = 16


def output_label_end(picture, box_left, box_top):
    """The end of the only output label of a box whose top-left is given: the rightmost point of
    the audio colour (its dash), right-aligned against the box's edge; inputs read from the left."""
    found = audio_pixels(picture, box_left, box_top + CAPTION_ROOM, box_left + 200, box_top + 200)
    return max(found) if found else None


def first_input_start(picture, box_left, box_top):
    """The start of the first input label of a box whose top-left is given: the leftmost point of
    the topmost row drawn in the audio colour (its dash)."""
    found = audio_pixels(picture, box_left - 2, box_top + CAPTION_ROOM, box_left + 80, box_top + 200)
    if not found:
        return None
    top = min(y for x, y in found)
    return min((x, y) for x, y in found if y == top)


_insert_places = {}


def insert_menu_places(view="structure"):
    """The place of each module in the "&Insert" sub-menu of a view's context menu ("structure"
    or "panel"), from the program's own listing of it (KV_INSERT_MENU_LISTING, the test
    registration names it): {(group, ..., name): [place down each level, from 0]}. The listing
    knows only the catalogue; prefabs the case puts in the program's folder are not in it."""
    if view not in _insert_places:
        listing = os.environ.get("KV_INSERT_MENU_LISTING", "")
        if not os.access(listing, os.X_OK):
            fail("KV_INSERT_MENU_LISTING (%r) names no program listing the insert menu: build "
                 "kv_insert_menu_listing" % listing)
        env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
        result = subprocess.run([listing] + (["panel"] if view == "panel" else []), capture_output=True, text=True,
                                timeout=120, env=env)
        if result.returncode != 0:
            fail("%s ended with %d: %s" % (listing, result.returncode, result.stderr.strip()))
        places = {}
        for line in result.stdout.splitlines():
            fields = line.split("\t")
            if len(fields) >= 2 and fields[-1]:
                places[tuple(fields[1:])] = [int(n) for n in fields[0].split(",")]
        _insert_places[view] = places
    return _insert_places[view]


def insert_keys(path, view="structure"):
    """The keys that choose the module at path ("Waveform", "Oscillator") from an open context
    menu of the view: "&Insert", then down each level to the module's place."""
    places = insert_menu_places(view).get(tuple(path))
    if places is None:
        fail("the insert menu lists no %s" % " > ".join(path))
    keys = ["i"]
    for place in places:
        keys += ["Right"] + ["Down"] * place
    return keys + ["Return"]


def menu_open(p):
    return len(p.xdotool("search", "--onlyvisible", "--class", "korvantis", check=False).split()) >= 2


def from_menu(p, open_key, keys, what, done, seconds=60):
    """Opens a menu of the menu bar by open_key, then presses keys in it, until done() holds (its
    value is returned). On a loaded machine a menu can close again before its keys (the start's
    first document coming in): it is opened again then. A menu still up when done() never came
    fails at once."""
    for attempt in range(3):
        p.press_until(p.window, open_key, "the menu of " + open_key, lambda: menu_open(p))
        time.sleep(0.3)
        if not menu_open(p):
            continue
        for key in keys:
            p.xdotool("key", key)
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            value = done()
            if value:
                return value
            time.sleep(0.05)
        if menu_open(p):
            break
    fail("waited for %s after %s, %s" % (what, open_key, " ".join(keys)))


def until_menu(p, act, attempts):
    """act() (a click or a key) until a menu is up within 5 s of it, at most `attempts` times: on
    a busy machine one can go missing. Whether a menu came up; it is given 0.3 s to take keys."""
    for attempt in range(attempts):
        act()
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline and not menu_open(p):
            time.sleep(0.05)
        if menu_open(p):
            time.sleep(0.3)
            return True
    return False


def insert_at(p, x, y, path, view="structure"):
    """Inserts the module at path of the insert menu at a point of the main window through the
    view's context menu. The right click is given again when no menu comes up: on a busy machine a
    click right after the last menu closed can go missing."""
    what = " > ".join(path)
    keys = insert_keys(path, view)
    if not until_menu(p, lambda: p.xdotool("mousemove", "--window", p.window, str(x), str(y), "click", "3"), 4):
        fail("no context menu came up at (%d, %d) to insert %s" % (x, y, what))
    for key in keys:
        p.xdotool("key", key)
        time.sleep(0.05)
    wait_for("the context menu to close after inserting %s" % what, 10, lambda: not menu_open(p))


def save_as(p, path):
    """Ctrl+S on a document without a file: the Save As dialog takes the path."""
    p.keys(p.window, "ctrl+s")
    dialog = wait_for("the Save As dialog", 30, lambda: p.find("^Save As$"))

    def saved():
        return os.path.exists(path) and os.path.getsize(path) > 0
    # As for the screenshot: a Return swallowed by a late completion list is given again.
    for attempt in range(4):
        if saved() or p.find("^Save As$") is None:
            break
        p.xdotool("windowfocus", "--sync", dialog, check=False)
        p.xdotool("key", "--clearmodifiers", "ctrl+a", check=False)
        p.xdotool("type", "--delay", "20", path, check=False)
        time.sleep(0.3)
        p.xdotool("key", "Return", check=False)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and not saved() and p.find("^Save As$") is not None:
            time.sleep(0.05)
    wait_for("the saved file " + path, 30, saved)
    wait_for("the Save As dialog to close", 10, lambda: p.find("^Save As$") is None)
    return open(path, "rb").read()


def save_again(p, path):
    """Ctrl+S on a document with a file; the bytes written."""
    before = os.stat(path).st_mtime_ns
    time.sleep(0.02)
    p.keys(p.window, "ctrl+s")
    wait_for("the document to be saved again", 10, lambda: os.stat(path).st_mtime_ns != before)
    return open(path, "rb").read()


def region(picture, left, top, width, height):
    w, h, rows = picture
    if left < 0 or top < 0 or left + width > w or top + height > h:
        fail("the compared area (%d, %d, %dx%d) leaves the %dx%d window" % (left, top, width, height, w, h))
    return [rows[y][3 * left:3 * (left + width)] for y in range(top, top + height)]


def wire_connect(state, program, source):
    """A new document: an Oscillator and a Sound Out inserted through the context menu, a wire
    dragged from "Audio Out" to the first channel, undone and redone as one step, saved, and the
    reopened file shows the same and saves the same bytes."""
    folder = tempfile.mkdtemp(prefix="kv_wiring_")
    path = os.path.join(folder, "wired.kv1")
    p = Program(state, program, source, "Audio Out GUID=<none>\nLoadLastFile=0\n")
    try:
        wait_for("the new document's window", 20, lambda: p.title().startswith("Korvantis"))
        time.sleep(0.5)
        osc_at, out_at = (60, 120), (300, 120)  # main-window points inside the empty view
        insert_at(p, osc_at[0], osc_at[1], ("Waveform", "Oscillator"))
        insert_at(p, out_at[0], out_at[1], ("Input/Output", "Sound Out"))
        labels = [None, None]

        def found_labels():
            picture = grab_all(p)
            labels[0] = output_label_end(picture, *osc_at)
            labels[1] = first_input_start(picture, *out_at)
            return labels[0] is not None and labels[1] is not None
        wait_for("the labels of \"Audio Out\" and the first channel", 10, found_labels, 0.2)
        before = save_as(p, path)
        if "Oscillator".encode("utf-16-le") not in before or "Sound Out".encode("utf-16-le") not in before:
            fail("the context menu did not insert an Oscillator and a Sound Out")
        (ox, oy), (ix, iy) = labels
        start, end = (ox - 2, oy), (ix + 3, iy)
        middle = ((ox + ix) // 2, (oy + iy) // 2)
        blank = grab_all(p)
        p.xdotool("mousemove", "--window", p.window, str(start[0]), str(start[1]), "mousedown", "1")
        for step in range(1, 11):
            x = start[0] + (end[0] - start[0]) * step // 10
            y = start[1] + (end[1] - start[1]) * step // 10
            p.xdotool("mousemove", "--window", p.window, str(x), str(y))
            time.sleep(0.02)
        p.xdotool("mouseup", "1")

        def wire_at_middle():
            # Drawn half transparent unless selected: anything but the empty view's white.
            w, h, rows = grab_all(p)
            return any(rows[y][3 * x:3 * x + 3] != b"\xff\xff\xff"
                       for y in range(middle[1] - 2, middle[1] + 3) for x in range(middle[0] - 1, middle[0] + 2))
        wait_for("the wire between the plugs", 10, wire_at_middle, 0.1)
        p.keys(p.window, "ctrl+z")
        wait_for("the wire to go with one Ctrl+Z", 10, lambda: not wire_at_middle(), 0.1)
        # Redo has no key of its own: Edit > Redo, the Edit menu's first enabled item now that
        # nothing is left to undo.
        p.keys(p.window, "alt+e")
        wait_for("the Edit menu", 10, lambda: len(p.xdotool("search", "--onlyvisible", "--class", "korvantis",
                                                             check=False).split()) >= 2)
        time.sleep(0.3)
        p.xdotool("key", "Return")
        wait_for("the Edit menu to close", 10, lambda: len(p.xdotool("search", "--onlyvisible", "--class",
                                                                      "korvantis", check=False).split()) == 1)
        wait_for("the wire to return with Edit > Redo", 10, wire_at_middle, 0.1)
        # A click on the empty view leaves nothing selected, as a reopened file shows it.
        p.xdotool("mousemove", "--window", p.window, "200", "380", "click", "1")
        time.sleep(0.3)
        wired = save_again(p, path)
        if wired == before:
            fail("the saved file did not change with the wire")
        shown = grab_all(p)
        area = (osc_at[0] - 10, osc_at[1] - 10, out_at[0] + 80 - osc_at[0] + 10, 200)
        first = region(shown, *area)
        if first == region(blank, *area):
            fail("the view looks as before the wire")
        p.exit_through_the_menu()
    finally:
        p.close()

    p = Program(state, program, source, "Audio Out GUID=<none>\nLoadLastFile=0\n", [path])
    try:
        wait_for("the title naming wired.kv1", 20, lambda: p.title().endswith("wired.kv1"))
        second = [None]

        def same_view():
            second[0] = region(grab_all(p), *area)
            return second[0] == first
        try:
            wait_for("the reopened view to show what was saved", 10, same_view, 0.3)
        except SystemExit:
            differing = sum(1 for a, b in zip(first, second[0]) for x in range(0, len(a), 3) if a[x:x + 3] != b[x:x + 3])
            write_png(os.path.join(state, "wire_reopened_seen.png"), area[2], area[3], second[0])
            fail("%d pixels of the reopened view differ (the grab is in %s/wire_reopened_seen.png)"
                 % (differing, state))
        again = save_again(p, path)
        if again != wired:
            differ = [i for i in range(min(len(again), len(wired))) if again[i] != wired[i]]
            fail("save, open, save: %d and %d bytes, first differences at %s" % (len(wired), len(again), differ[:8]))
        print("one wire, undone and redone as one step; reopened the same, saved the same %d bytes" % len(again))
    finally:
        p.close()
        shutil.rmtree(folder, ignore_errors=True)


# --- a synth built by mouse, heard through JACK ------------------------------------------------

class JackServer:
    """jackd with the dummy backend under a name of its own: numbered, held through a lock file
    while the server runs, so that parallel runs never share one. Clients started after it
    (the program, jack_rec, jack_midiseq) find it through JACK_DEFAULT_SERVER.

    The server runs its clients in step (synchronous mode) and waits up to 10 s for each period:
    by default it goes on without a client that is late, and on a loaded machine the sequencer or
    the program then misses a period, and with it the MIDI that period carried (a lost note-off
    holds a note). Its messages go to log_path."""

    def __init__(self, base, log_path):
        import fcntl
        self.process = None
        self.log_path = log_path
        for number in range(8):
            name = "%s-%d" % (base, number)
            lock = open(os.path.join(tempfile.gettempdir(), name + ".jack-lock"), "w")
            try:
                fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except OSError:
                lock.close()
                continue
            self.lock = lock
            os.environ["JACK_DEFAULT_SERVER"] = name
            os.environ["JACK_NO_START_SERVER"] = "1"
            with open(log_path, "w") as log:
                self.process = subprocess.Popen(["jackd", "--no-realtime", "--sync", "--timeout", "10000", "-d",
                                                 "dummy", "-r", "48000", "-p", "256"],
                                                stdout=log, stderr=log, start_new_session=True)
            wait_for("the JACK server %s to answer" % name, 10, lambda: self.ports() is not None, 0.1)
            return
        fail("every name for the JACK server is held by other runs")

    def ports(self):
        if self.process.poll() is not None:
            fail("the JACK server ended (%s)" % self.process.returncode)
        result = subprocess.run(["jack_lsp"], capture_output=True, text=True, timeout=20)
        return result.stdout.split("\n") if result.returncode == 0 else None

    def close(self):
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if hasattr(self, "lock"):
            self.lock.close()


# The JACK tools a case that plays and records needs, and those that also sends notes.
JACK_TOOLS = ("jackd", "jack_lsp", "jack_rec")
JACK_MIDI_TOOLS = JACK_TOOLS + ("jack_connect", "jack_midiseq")


def wait_for_program_ports(server, midi=False):
    """Until the program's first JACK output, and with midi its MIDI input too, stand on the server."""
    ports = {"Korvantis:out_1", "Korvantis:midi_in"} if midi else {"Korvantis:out_1"}
    wait_for("the program's JACK ports" if midi else "the program's JACK output", 20,
             lambda: ports <= set(server.ports() or []), 0.1)


def start_on_jack(p, server, midi=False):
    """F5 until the engine's thread runs, then until its JACK ports stand on the server."""
    p.press_until(p.window, "F5", "the engine thread after F5", lambda: engine_runs(p))
    wait_for_program_ports(server, midi)


def start_recording(recording, seconds, helpers=None):
    """jack_rec recording `seconds` of the program's first output into recording."""
    rec = subprocess.Popen(["jack_rec", "-f", recording, "-d", str(seconds), "Korvantis:out_1"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if helpers is not None:
        helpers.append(rec)
    return rec


def wait_recording(rec, seconds, within):
    """Until jack_rec has made its recording of `seconds`; it fails the case after `within` s."""
    try:
        rec.wait(timeout=within)
    except subprocess.TimeoutExpired:
        rec.kill()
        rec.wait()
        fail("jack_rec did not end within %d s of a %d s recording" % (within, seconds))


def start_sequencer(server, name, loop, notes, helpers, recording=None):
    """jack_midiseq as client `name`, looping `loop` samples of notes (start, key, held samples),
    until its port stands on the server (and jack_rec has made its file, with recording)."""
    args = ["jack_midiseq", name, str(loop)]
    for at, key, held in notes:
        args += [str(at), str(key), str(held)]
    seq = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    helpers.append(seq)
    port = name + ":out"
    if recording is None:
        wait_for("the sequencer's port", 20, lambda: port in set(server.ports() or []), 0.1)
    else:
        wait_for("the sequencer's port and the recorder", 20,
                 lambda: port in set(server.ports() or []) and os.path.exists(recording), 0.1)
    return seq


def stop_sequencer(server, seq, name):
    """Ends the sequencer and waits until its port has left the server (a list that could not be
    read says nothing of that: it is asked again)."""
    stop_helpers([seq])
    port = name + ":out"

    def gone():
        ports = server.ports()
        return ports is not None and port not in ports
    wait_for("the sequencer to leave the server", 10, gone, 0.1)


def connect_to_program(port):
    """jack_connect from a sequencer's port to the program's MIDI input."""
    connect = subprocess.run(["jack_connect", port, "Korvantis:midi_in"], capture_output=True, text=True,
                             timeout=20)
    if connect.returncode != 0:
        fail("jack_connect %s Korvantis:midi_in: %s" % (port, connect.stderr.strip()))


def judge(source, script, recording, *args):
    """A judge of tests/shell run on a recording: (exit code, its figures as text, its complaint)."""
    result = subprocess.run(["/usr/bin/python3", os.path.join(source, "tests/shell", script), recording] +
                            [str(a) for a in args], capture_output=True, text=True, timeout=120)
    return result.returncode, result.stdout.strip(), result.stderr.strip()


# A module's box has its top-left where the view was clicked to insert it; its plug labels are
# rows of 11 pixels below a caption, the first centred 21 pixels below the top.
def plug_row(box, row):
    return box[1] + 21 + 11 * row


def box_right(picture, box, row):
    """The last point of the box's grey ground on the row of a plug: outputs end there."""
    y = plug_row(box, row)
    x = box[0] + 4
    while x < picture[0] - 1 and pixel(picture, x + 1, y) != (255, 255, 255):
        x += 1
    return x


def drag(p, start, end):
    p.xdotool("mousemove", "--window", p.window, str(start[0]), str(start[1]), "mousedown", "1")
    for step in range(1, 11):
        p.xdotool("mousemove", "--window", p.window, str(start[0] + (end[0] - start[0]) * step // 10),
                  str(start[1] + (end[1] - start[1]) * step // 10))
        time.sleep(0.02)
    p.xdotool("mouseup", "1")


def box_corner(picture, box):
    """The bottom-right corner of a box whose top-left is given: the last point of its grey ground
    along its first plug row, and down its left side."""
    x = box_right(picture, box, 0)
    y = plug_row(box, 0)
    while y < picture[1] - 1 and pixel(picture, box[0] + 4, y + 1) != (255, 255, 255):
        y += 1
    return x, y


# Where each module goes (main-window points inside the maximised view) and its group in the
# insert menu. The voice's boxes lie apart from MIDI In and Sound Out, with room above them for a
# rubber band round the voice alone.
SYNTH_MODULES = {
    "MIDI In": ((20, 100), "MIDI"),
    "Midi to CV": ((160, 100), "MIDI"),
    "Oscillator": ((340, 100), "Waveform"),
    "ADSR": ((340, 340), "Waveform"),
    "VCA": ((520, 180), "Modifiers"),
    "Sound Out": ((760, 180), "Input/Output"),
}
SYNTH_VOICE = ("Midi to CV", "Oscillator", "ADSR", "VCA")
# (module, plug row) of an output, then of the input it feeds.
SYNTH_WIRES = [
    (("MIDI In", 0), ("Midi to CV", 0)),        # MIDI Data -> MIDI In
    (("Midi to CV", 4), ("Oscillator", 0)),     # Pitch -> Pitch
    (("Midi to CV", 3), ("ADSR", 0)),           # Gate -> Gate
    (("ADSR", 6), ("VCA", 1)),                  # Signal Out -> Volume
    (("Oscillator", 3), ("VCA", 0)),            # Audio Out -> Signal
    (("VCA", 2), ("Sound Out", 0)),             # Output -> first channel
]
# The notes: a loop of two seconds at 48 kHz, each key held half a second.
SYNTH_LOOP, SYNTH_GATE, SYNTH_KEYS = 96000, 24000, (60, 67)


def contain_voice(p, boxes, built):
    """Moves the voice into a container of its own, as a user does: a rubber band round its boxes,
    then Edit > Containerise Selection. The new container plays as many voices as its polyphony
    (6 when made); the wires to MIDI In and Sound Out go through its wall."""
    corners = {name: box_corner(built, boxes[name]) for name in SYNTH_VOICE}
    left = min(boxes[name][0] for name in SYNTH_VOICE) - 8
    top = min(boxes[name][1] for name in SYNTH_VOICE) - 8
    right = max(x for x, y in corners.values()) + 8
    bottom = max(y for x, y in corners.values()) + 8
    for name in ("MIDI In", "Sound Out"):
        x, y = boxes[name]
        if left <= x < right and top <= y < bottom:
            fail("the band (%d, %d)-(%d, %d) round the voice would take %s too" % (left, top, right, bottom, name))
    if pixel(built, left, top) != (255, 255, 255):
        fail("the rubber band would start on a drawn point (%d, %d), not on the empty view" % (left, top))
    white = bytes((255, 255, 255)) * 30

    def captions():
        """The first 30 points of each box's caption, 5 rows down: a selected box's caption
        changes colour; where a box has gone, they are the empty view's white."""
        rows = grab_all(p)[2]
        return {name: rows[y + 5][3 * (x + 2):3 * (x + 32)] for name, (x, y) in boxes.items()}
    plain = captions()

    def voice_selected():
        now = captions()
        return all(now[n] != plain[n] for n in SYNTH_VOICE) and all(
            now[n] == plain[n] for n in ("MIDI In", "Sound Out"))
    # A band whose press went missing on a busy machine selects nothing: it is drawn again.
    for attempt in range(3):
        drag(p, (left, top), (right, bottom))
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline and not voice_selected():
            time.sleep(0.1)
        if voice_selected():
            break
    else:
        fail("a rubber band from (%d, %d) to (%d, %d) did not select the voice's four boxes alone"
             % (left, top, right, bottom))

    def contained():
        now = captions()
        return (sum(1 for n in SYNTH_VOICE if now[n] == white) >= 3 and
                all(now[n] != white for n in ("MIDI In", "Sound Out")))
    p.press_until(p.window, "alt+e", "the Edit menu", lambda: menu_open(p))
    time.sleep(0.3)
    p.xdotool("key", "n")
    wait_for("the voice's boxes to leave Main for a container after Edit > Containerise Selection",
             10, contained, 0.2)


def play_into_program(sequencer_port, rec, seconds):
    """Connects a MIDI sequencer's port to the program's MIDI input and waits for the recording of
    `seconds` that jack_rec is making to end."""
    connect_to_program(sequencer_port)
    wait_recording(rec, seconds, 30)


def hear_chord(p, server, source, state, folder, helpers):
    """Both keys held at once through a fresh start of the engine: a polyphonic container sounds
    each on a voice of its own, where a single voice would sound one of them. Judged by
    tests/shell/chord_pitches.py: the two strongest tones, each within a cent of its key."""
    recording = os.path.join(folder, "chord.wav")
    start_on_jack(p, server, midi=True)
    rec = start_recording(recording, 4, helpers)
    # Both keys start together and are held for all but the last 1000 samples of each loop.
    start_sequencer(server, "kvchord", SYNTH_LOOP, [(0, key, SYNTH_LOOP - 1000) for key in SYNTH_KEYS], helpers,
                    recording)
    play_into_program("kvchord:out", rec, 4)
    code, figures, complaint = judge(source, "chord_pitches.py", recording, len(SYNTH_KEYS))
    print("chord: " + figures + complaint)
    heard = sorted(float(f) for f in figures.split()[:len(SYNTH_KEYS)]) if code == 0 else []
    keys = sorted(SYNTH_KEYS)
    if len(heard) != len(keys) or any(
            abs(1200.0 * math.log2(f / (440.0 * 2.0 ** ((k - 69) / 12.0)))) > 1.0 for f, k in zip(heard, keys)):
        shutil.copyfile(recording, os.path.join(state, "mouse_synth_chord.wav"))
        fail("the held keys %s were not both heard within a cent: %s (the recording is in "
             "%s/mouse_synth_chord.wav)" % (keys, figures + complaint, state))
    p.press_until(p.window, "F4", "the engine to stop after F4", lambda: "kv-engine" not in p.threads())


def mouse_synth_heard(state, program, source):
    """A new document in which a synth is built with the mouse only (context-menu inserts and
    wire drags in Main, then a rubber band round the voice and Edit > Containerise Selection):
    MIDI In -> [Midi to CV -> Oscillator -> VCA with an ADSR, in a polyphonic container] ->
    Sound Out.
    Played through a JACK server of the case's own, notes sent from a sequencer into the
    program's JACK MIDI port are recorded from its audio port and judged by
    tests/shell/note_sequence.py: silence first, each note's pitch within a cent of its key, the
    release heard. Then both keys held together are heard together, each within a cent."""
    if not jack_or_skip(JACK_MIDI_TOOLS, "numpy, scipy"):
        return
    folder = tempfile.mkdtemp(prefix="kv_heard_")
    recording = os.path.join(folder, "heard.wav")
    server = JackServer("kvwindow", os.path.join(state, "mouse_synth_jackd.log"))
    helpers = []
    p = None
    try:
        p = Program(state, program, source, "Audio Out GUID=JACK\nLoadLastFile=0\n")
        wait_for("the new document's window", 20, lambda: p.title().startswith("Korvantis"))
        time.sleep(0.5)
        # The view's own window maximised (its button at the right of the menu bar's row) gives
        # the boxes room.
        def maximised():
            return pixel(grab_all(p), 900, 300) == (255, 255, 255)
        for attempt in range(3):
            p.xdotool("mousemove", "--window", p.window, "464", "56", "click", "1")
            deadline = time.monotonic() + 5
            while time.monotonic() < deadline and not maximised():
                time.sleep(0.2)
            if maximised():
                break
        else:
            fail("Main's view did not fill the window after three clicks on its maximise button")
        for name, (at, group) in SYNTH_MODULES.items():
            insert_at(p, at[0], at[1], (group, name))
        boxes = {name: at for name, (at, group) in SYNTH_MODULES.items()}
        wait_for("the six boxes", 10,
                 lambda: all(pixel(grab_all(p), x + 4, y + 21) != (255, 255, 255) for x, y in boxes.values()), 0.2)
        picture = grab_all(p)
        for (out_box, out_row), (in_box, in_row) in SYNTH_WIRES:
            start = (box_right(picture, boxes[out_box], out_row) - 3, plug_row(boxes[out_box], out_row))
            end = (boxes[in_box][0] + 4, plug_row(boxes[in_box], in_row))
            middle = ((start[0] + end[0]) // 2, (start[1] + end[1]) // 2)

            def wire_drawn():
                shown = grab_all(p)
                return any(pixel(shown, x, y) != (255, 255, 255)
                           for y in range(middle[1] - 3, middle[1] + 4) for x in range(middle[0] - 2, middle[0] + 3))
            # A drag whose press went missing on a busy machine leaves no wire: it is dragged again.
            for attempt in range(3):
                drag(p, start, end)
                deadline = time.monotonic() + 5
                while time.monotonic() < deadline and not wire_drawn():
                    time.sleep(0.1)
                if wire_drawn():
                    break
            else:
                fail("no wire from %s to %s after three drags" % (out_box, in_box))
        p.xdotool("mousemove", "--window", p.window, "900", "500", "click", "1")
        time.sleep(0.5)
        built = grab_all(p)
        write_png(os.path.join(state, "mouse_synth_built.png"), *built)
        contain_voice(p, boxes, built)
        write_png(os.path.join(state, "mouse_synth_contained.png"), *grab_all(p))
        start_on_jack(p, server, midi=True)
        rec = start_recording(recording, 6, helpers)
        start_sequencer(server, "kvseq", SYNTH_LOOP,
                        [(n * SYNTH_LOOP // len(SYNTH_KEYS), key, SYNTH_GATE) for n, key in enumerate(SYNTH_KEYS)],
                        helpers, recording)
        # A second of the program's silence in the recording before the first note can come.
        time.sleep(1.0)
        play_into_program("kvseq:out", rec, 6)
        code, figures, complaint = judge(source, "note_sequence.py", recording, SYNTH_GATE / 48000.0, *SYNTH_KEYS)
        print(figures + "\n" + complaint)
        if code != 0:
            shutil.copyfile(recording, os.path.join(state, "mouse_synth_heard.wav"))
            fail("the judge found a fault (the recording is in %s/mouse_synth_heard.wav, the views in "
                 "%s/mouse_synth_built.png and mouse_synth_contained.png, the server's messages in "
                 "mouse_synth_jackd.log)" % (state, state))
        stop_helpers(helpers)
        p.press_until(p.window, "F4", "the engine to stop after F4", lambda: "kv-engine" not in p.threads())
        hear_chord(p, server, source, state, folder, helpers)
    finally:
        stop_helpers(helpers)
        if p is not None:
            p.close()
        server.close()
        shutil.rmtree(folder, ignore_errors=True)


# --- a knob on a front panel, heard through JACK -----------------------------------------------

# The program box of a container in the default skin: the current patch and "EDIT" in a light
# green, the arrow that pops up the patch names drawn in pure green.
ARROW_GREEN = (0, 255, 0)


def program_box(picture):
    """(EDIT's centre, the patch arrow's centre) of the only program box in the window, or None.
    "EDIT" stands right-aligned under the arrow."""
    w, h, rows = picture
    arrow = []
    for y in range(h):
        x = rows[y].find(bytes(ARROW_GREEN))
        while x >= 0:
            if x % 3 == 0:
                arrow.append((x // 3, y))
            x = rows[y].find(bytes(ARROW_GREEN), x + 1)
    if not arrow:
        return None
    top = min(y for x, y in arrow)
    arrow = [(x, y) for x, y in arrow if y <= top + 6]
    right = max(x for x, y in arrow)
    edit = []
    for y in range(top + 12, min(h, top + 40)):
        for x in range(right - 40, right + 1):
            r, g, b = pixel(picture, x, y)
            if g >= 200 and r <= 120 and b <= 120:
                edit.append((x, y))
    if not edit:
        return None

    def centre(found):
        return ((min(x for x, y in found) + max(x for x, y in found)) // 2,
                (min(y for x, y in found) + max(y for x, y in found)) // 2)
    return centre(edit), centre(arrow)


def brightness(picture, x, y):
    return sum(pixel(picture, x, y))


def knob_on_panel(picture, left, right):
    """The release knob between the window's columns left and right: (its centre, the area of the
    knob and its readout's text as (left, top, width, height)), or None. The readout is the light box
    under the knob on the panel's dark ground; the knob is the run of rows above it that
    stand out from that ground, below a gap that parts it from the control's title."""
    w, h, rows = picture
    for y in range(1, h - 1):
        x = left + 1
        while x < right - 1:
            # The box's edges are smoothed into the ground: a point or two of half brightness.
            if brightness(picture, x, y) < 450 or brightness(picture, x - 1, y) >= 450:
                x += 1
                continue
            end = x
            while end < right - 1 and brightness(picture, end, y) >= 450:
                end += 1
            if 30 <= end - x <= 60:
                found = knob_above(picture, x, end, y)
                if found is not None:
                    return found
            x = end + 1
    return None


def knob_above(picture, readout_left, readout_right, readout_top):
    if readout_top < 60:
        return None
    ground = sorted(brightness(picture, x, readout_top - 2) for x in range(readout_right + 2, readout_right + 14))
    if not ground or ground[-1] - ground[0] > 60:
        return None
    level = ground[len(ground) // 2]

    def busy(y):
        return [x for x in range(readout_left + 1, readout_right - 1) if abs(brightness(picture, x, y) - level) > 60]
    y = readout_top - 1
    while y > readout_top - 12 and not busy(y):
        y -= 1
    bottom = y
    found = []
    while y > readout_top - 60 and busy(y):
        found += busy(y)
        y -= 1
    top = y + 1
    # Round: about as wide as high.
    if not found or top < 1 or not 16 <= bottom - top <= 50 or abs((max(found) - min(found)) - (bottom - top)) > 8:
        return None
    centre = ((min(found) + max(found) + 1) // 2, (top + bottom + 1) // 2)
    # The knob's rows, and the readout's text inside its frame: the toolkit draws the frame's
    # corners a shade differently after a partial repaint.
    area = (readout_left + 3, top - 2, readout_right - readout_left - 6, readout_top + 10 - top)
    return centre, area


def knob_values(tool, path):
    """[the voices' current patch, the release in patch 1, in patch 2, ...] as the document at path
    stores them, read through the tool that made it; None while the file cannot be read whole."""
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
    result = subprocess.run([tool, "read", path], capture_output=True, text=True, timeout=60, env=env)
    if result.returncode != 0:
        return None
    fields = result.stdout.split()
    return [int(fields[0])] + [float(f) for f in fields[1:]] if len(fields) >= 3 else None


def save_and_read(p, tool, path):
    """Ctrl+S, then the values of the bytes written."""
    before = os.stat(path).st_mtime_ns
    time.sleep(0.02)  # a new modification time even on coarse clocks
    p.press_until(p.window, "ctrl+s", "the document to be saved", lambda: os.stat(path).st_mtime_ns != before)
    return wait_for("the saved document to be read back", 30, lambda: knob_values(tool, path), 0.2)


def choose_patch(p, number):
    """Picks patch `number` (from 1) from the names the voices' program box pops up under its arrow:
    a click, then the keys. The first Down marks the first name."""
    def click_arrow():
        box = wait_for("the voices' program box", 10, lambda: program_box(grab_all(p)))
        p.xdotool("mousemove", "--window", p.window, str(box[1][0]), str(box[1][1]), "click", "1")
    if not until_menu(p, click_arrow, 3):
        fail("no list of patches came up after three clicks on the program box's arrow")
    for key in ["Down"] * number + ["Return"]:
        p.xdotool("key", key)
        time.sleep(0.05)
    wait_for("the list of patches to close", 10, lambda: not menu_open(p))


# The voices' release on the envelope's time scale: a doubling per volt.
def release_ratio(short_volts, long_volts):
    return 2.0 ** (long_volts - short_volts)


def knob_panel_heard(state, program, source):
    """examples/poly_synth.kv1, with the voices' release control shown as a knob on their panel
    (a copy made by kv_knob_panel_document, KV_KNOB_PANEL_DOCUMENT), played through a JACK server
    of the case's own: the panel is opened by a click on EDIT in the voices' box and tiled beside
    the structure; a sequencer plays a note every two seconds while jack_rec records, and between
    them the knob is dragged up with Ctrl held (a tenth of a percent of the range per pixel).
    tests/shell/release_tails.py measures each note's release: the tails before the drag and
    after it stand as the release times the saved document holds. Then patch 2 is picked from the
    voices' program box, which shows the second patch's release, and patch 1 again: the knob and
    its readout look as they did after the drag, and the saved document holds the dragged value."""
    if not jack_or_skip(JACK_MIDI_TOOLS):
        return
    tool = os.environ.get("KV_KNOB_PANEL_DOCUMENT", "")
    if not os.access(tool, os.X_OK):
        fail("KV_KNOB_PANEL_DOCUMENT (%r) names no program making the knob document: build "
             "kv_knob_panel_document" % tool)
    folder = tempfile.mkdtemp(prefix="kv_knob_")
    path = os.path.join(folder, "knob_panel.kv1")
    recording = os.path.join(folder, "tails.wav")
    made = subprocess.run([tool, "make", os.path.join(source, "examples/poly_synth.kv1"), path], capture_output=True,
                          text=True, timeout=60, env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0"))
    if made.returncode != 0:
        fail("kv_knob_panel_document make: " + made.stderr.strip())
    stored = knob_values(tool, path)
    if stored is None or stored[0] != 0:
        fail("the knob document reads back as %r" % stored)
    short_volts = stored[1]
    server = JackServer("kvknob", os.path.join(state, "knob_panel_jackd.log"))
    helpers = []
    p = None
    try:
        p = Program(state, program, source, "Audio Out GUID=JACK\nLoadLastFile=0\n", [path])
        box = wait_for("the document's open message", 60, lambda: p.find("^Korvantis$"))
        p.press_until(box, "Return", "the open message to close", lambda: p.find("^Korvantis$") is None)
        # EDIT opens the panel; Window > Tile sets it beside Main's structure. A click that went
        # missing on a busy machine is given again.
        knob = None
        for attempt in range(3):
            edit = wait_for("the voices' program box", 30, lambda: program_box(grab_all(p)))[0]
            p.xdotool("mousemove", "--window", p.window, str(edit[0]), str(edit[1]), "click", "1")
            time.sleep(1.0)
            p.press_until(p.window, "alt+w", "the Window menu", lambda: menu_open(p))
            time.sleep(0.3)
            p.xdotool("key", "t")
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and knob is None:
                shown = grab_all(p)
                found = program_box(shown)
                if found is not None:
                    half = shown[0] // 2
                    knob = knob_on_panel(shown, 0, half) if found[0][0] >= half else knob_on_panel(shown, half, shown[0])
                time.sleep(0.2)
            if knob is not None:
                break
        else:
            write_png(os.path.join(state, "knob_panel_seen.png"), *grab_all(p))
            fail("no knob on a panel beside the structure after three clicks on EDIT and Window > Tile "
                 "(the window is in %s/knob_panel_seen.png)" % state)
        (cx, cy), area = knob

        start_on_jack(p, server, midi=True)
        rec = start_recording(recording, 12, helpers)
        # Four notes two seconds apart, each held 0.6 s, in a loop longer than the recording.
        start_sequencer(server, "kvknobseq", 48000 * 60, [(48000 * start, 67, 28800) for start in (1, 3, 5, 7)],
                        helpers, recording)
        started = time.monotonic()
        connect_to_program("kvknobseq:out")
        # After the first note's tail, before the last note.
        time.sleep(max(0.0, started + 3.0 - time.monotonic()))
        p.xdotool("mousemove", "--window", p.window, str(cx), str(cy))
        p.xdotool("keydown", "ctrl", "mousedown", "1")
        for up in range(1, 21):
            time.sleep(0.01)
            p.xdotool("mousemove", "--window", p.window, str(cx), str(cy - up))
        p.xdotool("mouseup", "1", "keyup", "ctrl")
        dragged_at = time.monotonic() - started
        wait_recording(rec, 12, 40)
        if dragged_at > 6.5:
            fail("the drag ended %.1f s after the notes began, too late to be heard on the last note" % dragged_at)
        values = save_and_read(p, tool, path)
        long_volts = values[1]
        # 20 pixels of a tenth of a percent each over the control's 0 to 100.
        if values[0] != 0 or abs(long_volts - (short_volts + 2.0)) > 0.05:
            fail("after the drag the document holds patch %d, release %.4f V (%.4f V before; 2 V more "
                 "expected)" % (values[0], long_volts, short_volts))
        code, figures, complaint = judge(source, "release_tails.py", recording)
        print("tails: " + figures + complaint)
        tails = [float(t) for t in figures.split()] if code == 0 else []
        expected = release_ratio(short_volts, long_volts)
        between = [t for t in tails[1:-1] if 1.15 * tails[0] < t < 0.85 * tails[-1]] if tails else []
        if (len(tails) < 3 or not 0.85 * expected < tails[-1] / tails[0] < 1.15 * expected or len(between) > 1 or
                any(b < 0.85 * a for a, b in zip(tails, tails[1:]))):
            shutil.copyfile(recording, os.path.join(state, "knob_panel_tails.wav"))
            fail("the tails %s do not go from the release of %.2f V to that of %.2f V (%.2f times as long) "
                 "once, with the drag %.1f s in (the recording is in %s/knob_panel_tails.wav)"
                 % (tails or figures + complaint, short_volts, long_volts, expected,
                    dragged_at, state))
        print("%d notes; the last tail %.2f times the first (%.2f expected)" % (len(tails), tails[-1] / tails[0], expected))

        # The panel's window drawn as inactive, as it will be after the clicks on the program box:
        # a click on the empty structure view below the voices' box.
        edit = wait_for("the voices' program box", 10, lambda: program_box(grab_all(p)))[0]
        p.xdotool("mousemove", "--window", p.window, str(edit[0]), str(edit[1] + 150), "click", "1")
        time.sleep(0.5)
        dragged = region(grab_all(p), *area)
        choose_patch(p, 2)
        wait_for("the knob to show the second patch's release", 10, lambda: region(grab_all(p), *area) != dragged, 0.2)
        values = save_and_read(p, tool, path)
        if values[0] != 1 or abs(values[2] - short_volts) > 1e-4 or abs(values[1] - long_volts) > 1e-4:
            fail("on patch 2 the document holds patch %d, releases %.4f and %.4f V" % (values[0] + 1, values[1],
                                                                                        values[2]))
        choose_patch(p, 1)
        back = [None]

        def as_dragged():
            back[0] = region(grab_all(p), *area)
            return back[0] == dragged
        try:
            wait_for("the knob to look as dragged back on patch 1", 10, as_dragged, 0.2)
        except SystemExit:
            write_png(os.path.join(state, "knob_panel_dragged.png"), area[2], area[3], dragged)
            write_png(os.path.join(state, "knob_panel_back.png"), area[2], area[3], back[0])
            raise
        values = save_and_read(p, tool, path)
        if values[0] != 0 or abs(values[1] - long_volts) > 1e-4:
            fail("back on patch 1 the document holds patch %d, release %.4f V, not the dragged %.4f V"
                 % (values[0] + 1, values[1], long_volts))
        print("patch 2 and back: the knob is drawn and stored as dragged (%.2f V)" % long_volts)
        p.press_until(p.window, "F4", "the engine to stop after F4", lambda: "kv-engine" not in p.threads())
    finally:
        stop_helpers(helpers)
        if p is not None:
            p.close()
        server.close()
        shutil.rmtree(folder, ignore_errors=True)


# --- a tab box inside a group box on a front panel ------------------------------------------------

def close_open_message(p, seconds):
    """Closes the document's open message with Return, where one comes up within `seconds`."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        box = p.find("^Korvantis$")
        if box is not None:
            p.press_until(box, "Return", "the open message to close", lambda: p.find("^Korvantis$") is None)
            return
        time.sleep(0.1)


def open_and_settle(state, program, source, path):
    """The program with the document at path on its command line, any open message closed, and
    the main window once two grabs half a second apart look the same: (the program, that grab)."""
    p = Program(state, program, source, "Audio Out GUID=<none>\nLoadLastFile=0\n", [path])
    name = os.path.basename(path)
    wait_for("the title naming " + name, 60, lambda: p.title().endswith(name))
    close_open_message(p, 3)
    return p, settled_grab(p)


# The dark grain of the default skin's panel ground: each channel within a few steps of these.
PANEL_GROUND = (48, 53, 58)
# The blue of a property pane's section titles ("Module" first, at the pane's top-left).
PROPERTY_SECTION_BLUE = (0, 0, 255)


def is_panel_ground(colour):
    return all(abs(c - g) <= 3 for c, g in zip(colour, PANEL_GROUND))


def panel_area(picture):
    """(left, top, right, bottom) of the largest stretch of panel ground in the window: the first
    point in reading order that starts 40 points of ground to the right and 40 down, and how far the
    ground runs from it along its row and column; None when there is none."""
    w, h, rows = picture
    for y in range(h - 40):
        for x in range(w - 40):
            if not is_panel_ground(pixel(picture, x, y)):
                continue
            if all(is_panel_ground(pixel(picture, x + d, y)) and is_panel_ground(pixel(picture, x, y + d))
                   for d in range(1, 40)):
                right, bottom = x, y
                while right + 1 < w and is_panel_ground(pixel(picture, right + 1, y)):
                    right += 1
                while bottom + 1 < h and is_panel_ground(pixel(picture, x, bottom + 1)):
                    bottom += 1
                return x, y, right + 1, bottom + 1
    return None


def property_pane_origin(picture, within=None):
    """The top-left of the first section title of a property pane in the window (the "Module"
    title of the only pane), or None; within (left, top, right, bottom) limits the search."""
    w, h, rows = picture
    left, top, right, bottom = within if within is not None else (0, 0, w, h)
    blue = bytes(PROPERTY_SECTION_BLUE)
    for y in range(top, bottom):
        x = rows[y].find(blue, 3 * left, 3 * right)
        while x >= 0 and x % 3 != 0:
            x = rows[y].find(blue, x + 1, 3 * right)
        if x >= 0:
            return x // 3, y
    return None


def context_menu_at(p, x, y, what):
    """A right click at (x, y) of the main window until a context menu is up."""
    if until_menu(p, lambda: p.xdotool("mousemove", "--window", p.window, str(x), str(y), "click", "3"), 4):
        return
    write_png(os.path.join(p.state, "no_context_menu.png"), *grab_all(p))
    fail("no context menu came up at (%d, %d) on %s (the window is in %s/no_context_menu.png)"
         % (x, y, what, p.state))


def choose_in_properties(p, x, y, what, row, steps):
    """Opens the properties of the item under (x, y) through its context menu ("Properties..." is
    its last item) and moves the drop-down list at row (offset from the pane's "Module" title) by
    steps items. The pane opens in a window of its own, in front of the panel."""
    closed = grab_all(p)
    context_menu_at(p, x, y, what)
    p.xdotool("key", "Up")
    time.sleep(0.1)
    p.xdotool("key", "Return")
    wait_for("the menu to close", 10, lambda: not menu_open(p))

    def new_pane():
        """The first section title in the window that was not there before: panes opened earlier
        may still show beside the panel."""
        now = grab_all(p)
        w, h, rows = now
        blue = bytes(PROPERTY_SECTION_BLUE)
        for row in range(h):
            at = rows[row].find(blue)
            while at >= 0:
                if at % 3 == 0 and closed[2][row][at:at + 3] != blue:
                    return at // 3, row
                at = rows[row].find(blue, at + 1)
        return None
    origin = wait_for("the property pane of " + what, 30, new_pane, 0.2)
    time.sleep(0.5)  # its controls placed
    before = grab_all(p)
    if not until_menu(p, lambda: p.xdotool("mousemove", "--window", p.window, str(origin[0] + row[0]),
                                           str(origin[1] + row[1]), "click", "1"), 3):
        fail("the drop-down list of %s did not open" % what)
    for key in ["Down"] * steps + ["Return"]:
        p.xdotool("key", key)
        time.sleep(0.1)
    wait_for("the drop-down list of %s to close" % what, 10, lambda: not menu_open(p))
    wait_for("the property pane of %s to show the choice" % what, 10, lambda: grab_all(p)[2] != before[2], 0.2)


def bring_panel_to_front(p, title, area):
    """A click on the panel window's title bar, at title (main-window coordinates), until no
    property pane shows inside the panel's area: the panes that opened over it go behind it."""
    for attempt in range(4):
        p.xdotool("mousemove", "--window", p.window, str(title[0]), str(title[1]), "click", "1")
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            if property_pane_origin(grab_all(p), area) is None:
                return
            time.sleep(0.2)
    write_png(os.path.join(p.state, "panel_behind_properties.png"), *grab_all(p))
    fail("the panel window did not come in front of the property panes (the window is in "
         "%s/panel_behind_properties.png)" % p.state)


def drag_slowly(p, start, end):
    """Press, ten moves, release: the drags of a user."""
    p.xdotool("mousemove", "--window", p.window, str(start[0]), str(start[1]), "mousedown", "1")
    for step in range(1, 11):
        p.xdotool("mousemove", "--window", p.window, str(start[0] + (end[0] - start[0]) * step // 10),
                  str(start[1] + (end[1] - start[1]) * step // 10))
        time.sleep(0.03)
    time.sleep(0.1)
    p.xdotool("mouseup", "1")


def settled_grab(p):
    """A grab of the main window once two grabs half a second apart look the same."""
    last = [grab_all(p)]

    def settled():
        time.sleep(0.5)
        now = grab_all(p)
        same = now == last[0]
        last[0] = now
        return same
    wait_for("the window to stop changing", 60, settled, 0.0)
    return last[0]


def panel_tab_group_roundtrip(state, program, source):
    """A front panel built as a user builds it: in a new patch, Main's panel is opened through the
    structure's context menu ("Panel Edit...", its last item). Through the panel's "&Insert" menu a
    group box goes onto it (then made larger by its corner), a tab box, shown on its second page
    through its property pane and dragged by its edit ring into the group box, and a slider,
    dragged by its box onto the tab box's page and made a knob there through its property pane.
    Saved through File > Save As and the program left, the document opened again: the panel looks
    as it did when built, and saving again writes the same bytes.

    The catalogue keeps tab boxes off the insert menus, so the tab box comes from a prefab the user
    keeps in the program's prefab folder, under "Controls" (kv_panel_tab_group_document makes it
    and reads the saved document back, KV_PANEL_TAB_GROUP_DOCUMENT)."""
    tool = os.environ.get("KV_PANEL_TAB_GROUP_DOCUMENT", "")
    if not os.access(tool, os.X_OK):
        fail("KV_PANEL_TAB_GROUP_DOCUMENT (%r) names no program making the tab box prefab: build "
             "kv_panel_tab_group_document" % tool)
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
    folder = tempfile.mkdtemp(prefix="kv_tab_group_")
    path = os.path.join(folder, "tab_group.kv1")

    def keep_prefab(home):
        os.makedirs(os.path.join(home, "prefabs", "Controls"))
        made = subprocess.run([tool, "prefab", os.path.join(home, "prefabs", "Controls", "Tab_Box.kv1")],
                              capture_output=True, text=True, timeout=60, env=env)
        if made.returncode != 0:
            fail("kv_panel_tab_group_document prefab: " + made.stderr.strip())

    def stored():
        result = subprocess.run([tool, "read", path], capture_output=True, text=True, timeout=60, env=env)
        if result.returncode != 0:
            return "unreadable: " + result.stderr.strip()
        return result.stdout

    # "Tab Box" among the catalogue's panel controls, in the menu's order.
    controls = [name[1] for name in insert_menu_places("panel") if len(name) == 2 and name[0] == "Controls"]
    controls_place = insert_menu_places("panel")[("Controls", "Slider")][0]
    tab_place = sorted(controls + ["Tab Box"], key=str.lower).index("Tab Box")
    tab_keys = ["i", "Right"] + ["Down"] * controls_place + ["Right"] + ["Down"] * tab_place + ["Return"]
    try:
        p = Program(state, program, source, "Audio Out GUID=<none>\nLoadLastFile=0\n", prepare=keep_prefab)
        try:
            wait_for("the new document's window", 20, lambda: p.title().startswith("Korvantis"))
            time.sleep(0.5)
            context_menu_at(p, 250, 250, "Main's structure")
            p.xdotool("key", "Up")
            time.sleep(0.1)
            p.xdotool("key", "Return")
            area = wait_for("Main's panel window", 30, lambda: panel_area(grab_all(p)), 0.2)
            ox, oy = area[0], area[1]
            # The panel window's title bar lies above its view.
            title = (ox + 100, oy - 12)
            # Points are of the panel, from its top-left (ox, oy). A new item comes selected.
            insert_at(p, ox + 10, oy + 10, ("Controls", "Panel Group"), "panel")
            # The group box made larger by its bottom-right corner: (10, 10)-(260, 262).
            drag_slowly(p, (ox + 207, oy + 157), (ox + 257, oy + 259))
            context_menu_at(p, ox + 300, oy + 110, "the panel")
            for key in tab_keys:
                p.xdotool("key", key)
                time.sleep(0.05)
            wait_for("the context menu to close after inserting the tab box", 10, lambda: not menu_open(p))
            # The tab box, (300, 110)-(480, 270), by the left band of its 8-point edit ring (away from
            # the handle at the band's middle), into the group box: (40, 60)-(220, 220).
            choose_in_properties(p, ox + 296, oy + 140, "the tab box", (112, 79), 1)  # "Page 2"
            bring_panel_to_front(p, title, area)
            drag_slowly(p, (ox + 296, oy + 140), (ox + 36, oy + 90))
            # The slider, (300, 20)-(342, 147), by its box beside the track (a press on the track moves
            # the slider's value) onto the tab box's page: (100, 76)-(142, 203).
            insert_at(p, ox + 300, oy + 20, ("Controls", "Slider"), "panel")
            drag_slowly(p, (ox + 302, oy + 80), (ox + 102, oy + 136))
            # There it becomes a knob.
            choose_in_properties(p, ox + 120, oy + 140, "the slider", (188, 219), 2)  # "Knob"
            bring_panel_to_front(p, title, area)
            # Nothing selected, as a reopened document shows it.
            p.xdotool("mousemove", "--window", p.window, str(ox + 400), str(oy + 60), "click", "1")
            built = settled_grab(p)
            saved = save_as(p, path)
            held = stored()
            lines = held.splitlines() + ["", ""]
            # The names, the page shown (the second), then the one entry: the slider on that page.
            box, fields = lines[0], lines[1].split()
            if (not box.startswith("Page 1,Page 2 1 Slider@1:") or box.count("@") != 1 or
                    "appearance:3" not in fields):
                write_png(os.path.join(state, "tab_group_built.png"), *built)
                fail("the saved document holds %r, not a knob on the second page of the tab box (the window "
                     "is in %s/tab_group_built.png)" % (held, state))
            rects = {f.split(":")[0]: [int(n) for n in f.split(":")[1].split(",")] for f in fields
                     if f.startswith(("group:", "tabs:"))}
            group, tabs = rects.get("group"), rects.get("tabs")
            if (group is None or tabs is None or not (group[0] <= tabs[0] and group[1] <= tabs[1] and
                                                       tabs[2] <= group[2] and tabs[3] <= group[3])):
                fail("the tab box %r does not lie inside the group box %r" % (tabs, group))
            p.exit_through_the_menu()
        finally:
            p.close()
        p, reopened = open_and_settle(state, program, source, path)
        try:
            # The panel opens where it was: the same area of the window is compared.
            first, second = region(built, *box_of(area)), region(reopened, *box_of(area))
            if second != first:
                write_png(os.path.join(state, "tab_group_built.png"), *built)
                write_png(os.path.join(state, "tab_group_reopened.png"), *reopened)
                differing = sum(1 for a, b in zip(first, second) for x in range(0, len(a), 3) if a[x:x + 3] != b[x:x + 3])
                fail("the reopened panel differs from the one built (%d points; the windows are in "
                     "%s/tab_group_*.png)" % (differing, state))
            again = save_again(p, path)
            if again != saved:
                differ = [i for i in range(min(len(again), len(saved))) if again[i] != saved[i]]
                fail("save, open, save: %d and %d bytes, first differences at %s" % (len(saved), len(again), differ[:8]))
            print("the panel built by mouse reopened the same and saved the same %d bytes" % len(again))
        finally:
            p.close()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def box_of(area):
    """(left, top, width, height) of a (left, top, right, bottom) area."""
    return area[0], area[1], area[2] - area[0], area[3] - area[1]


# --- a list entry on a front panel ---------------------------------------------------------------

def is_tab_box_outline(colour):
    """The tab box's outline: green drawn translucent over the panel's ground, whatever the ground."""
    r, g, b = colour
    return g >= 80 and g >= max(r, b) + 30


def tab_box_corner(picture):
    """The top-left corner of the tab box's outline: the first point in reading order that starts
    a run of 40 outline points (its top edge; nothing else in the window is that green)."""
    w, h, rows = picture
    for y in range(h):
        for x in range(w - 40):
            if all(is_tab_box_outline(pixel(picture, x + d, y)) for d in range(40)):
                return x, y
    return None


def program_windows(p):
    """The ids of the program's visible windows, its pop-up lists included."""
    return set(p.xdotool("search", "--onlyvisible", "--class", "korvantis", check=False).split())


def list_entry_pick(state, program, source):
    """A patch whose front panel holds a list entry wired to the page of a tab box with the pages
    "Page 1" and "Page 2", showing the first (made by kv_list_entry_document,
    KV_LIST_ENTRY_DOCUMENT). With the mouse only: a click on the entry puts its drop-down box over
    it with its list dropped down (the box stays while the list has the keyboard), and a click on
    "Page 2" in the list picks it; the box goes with the list. Saved with Ctrl+S and the program
    left through File > Exit, the document holds the second item in the entry and as the tab box's
    page."""
    tool = os.environ.get("KV_LIST_ENTRY_DOCUMENT", "")
    if not os.access(tool, os.X_OK):
        fail("KV_LIST_ENTRY_DOCUMENT (%r) names no program making the list entry document: build "
             "kv_list_entry_document" % tool)
    folder = tempfile.mkdtemp(prefix="kv_list_entry_")
    path = os.path.join(folder, "list_entry.kv1")
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
    made = subprocess.run([tool, "make", path], capture_output=True, text=True, timeout=60, env=env)
    if made.returncode != 0:
        fail("kv_list_entry_document make: " + made.stderr.strip())

    def stored():
        """The entry's value and the tab box's page as the file holds them; None while unreadable."""
        result = subprocess.run([tool, "read", path], capture_output=True, text=True, timeout=60, env=env)
        return result.stdout.split() if result.returncode == 0 else None
    if stored() != ["0", "0"]:
        fail("the list entry document was made as %r, not on the first item" % stored())

    def until(seconds, probe):
        """probe()'s first true answer within the time, else None."""
        deadline = time.monotonic() + seconds
        while True:
            value = probe()
            if value or time.monotonic() > deadline:
                return value
            time.sleep(0.05)
    try:
        p, shown = open_and_settle(state, program, source, path)
        try:
            corner = tab_box_corner(shown)
            if corner is None:
                write_png(os.path.join(state, "list_entry_seen.png"), *shown)
                fail("no tab box on the panel (the window is in %s/list_entry_seen.png)" % state)
            # The entry lies 60 pixels above the box, 160 wide and 24 high.
            left, top = corner[0], corner[1] - 60
            entry = (left + 60, top + 12)
            resting = region(shown, left, top, 160, 24)
            saved = None
            # A click lost on a busy machine is given again; picking the second item twice leaves
            # it picked.
            for attempt in range(3):
                if attempt > 0:
                    # What the last try left, a list or a box, goes: the list with Escape, the box
                    # when a click on the empty panel beside the entry takes the focus.
                    p.xdotool("key", "Escape", check=False)
                    p.xdotool("mousemove", "--window", p.window, str(left + 200), str(top + 12), "click", "1")
                    until(10, lambda: region(grab_all(p), left, top, 160, 24) == resting)
                windows = program_windows(p)
                p.xdotool("mousemove", "--window", p.window, str(entry[0]), str(entry[1]), "click", "1")
                popup = until(10, lambda: sorted(program_windows(p) - windows))
                if not popup:
                    continue
                popup = popup[0]
                geometry = dict(line.split("=", 1) for line in
                                p.xdotool("getwindowgeometry", "--shell", popup, check=False).split())
                # Two items: the second fills the lower half of the list.
                item = (int(geometry.get("WIDTH", "0")) // 2, int(geometry.get("HEIGHT", "0")) * 3 // 4)
                # The toolkit takes a click within a double-click time of the one that dropped the
                # list down for the end of that one: the item is clicked until the list closes.
                for click in range(10):
                    if popup not in program_windows(p):
                        break
                    p.xdotool("mousemove", "--window", popup, str(item[0]), str(item[1]), "click", "1",
                              check=False)
                    until(1, lambda: popup not in program_windows(p))
                if popup in program_windows(p):
                    fail("the drop-down list stayed open after ten clicks on its second item")
                before = os.stat(path).st_mtime_ns
                time.sleep(0.02)  # a new modification time even on coarse clocks
                p.press_until(p.window, "ctrl+s", "the document to be saved",
                              lambda: os.stat(path).st_mtime_ns != before)
                saved = wait_for("the saved document to be read back", 30, stored, 0.2)
                if saved[0] != "0":
                    break
            if saved is None:
                picture = grab_all(p)
                write_png(os.path.join(state, "list_entry_seen.png"), *picture)
                fail("in three tries no drop-down list came down after a click on the entry (the "
                     "window is in %s/list_entry_seen.png)" % state)

            def no_box():
                """Inside the entry, right of the item's text and clear of any outline, where a
                box would show its face and arrow, the panel shows as before the click."""
                now = region(grab_all(p), left, top, 160, 24)
                return all(row[3 * 104:3 * 150] == rest[3 * 104:3 * 150]
                           for row, rest in list(zip(now, resting))[4:20])
            # The box goes with its list once the pick is made, not when the focus leaves it.
            if saved[0] != "0" and not until(5, no_box):
                write_png(os.path.join(state, "list_entry_seen.png"), *grab_all(p))
                fail("the drop-down box stayed over the entry after the pick (the window is in "
                     "%s/list_entry_seen.png)" % state)
            p.exit_through_the_menu()
        finally:
            p.close()
        if saved != ["1", "1"]:
            fail("after picking the second item the document holds entry %s, page %s (1 and 1 expected)"
                 % tuple(saved))
        if stored() != saved:
            fail("leaving the program changed the saved document to %r" % stored())
        print("the second item picked with the mouse reached the entry and the tab box's page")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


# --- keys typed into the panes' fields -------------------------------------------------------------

class ManagerEnded(Exception):
    """openbox ended before it managed the display."""


class WindowManager:
    """openbox on the suite's display for one case, as a desktop runs one; gone again on close.
    None of the other cases runs with it."""

    def __init__(self, state):
        env = dict(os.environ, DISPLAY=open(os.path.join(state, "display")).read().strip())
        self.env = env
        path = os.path.join(state, "openbox.log")
        # Every case's start stays in the log: a failed one is read after the later cases ran.
        self.log = open(path, "a")
        # On a busy two-core machine openbox has ended at once now and then (one start of the
        # some forty in a run of the test command); that is the manager failing, not the program:
        # it is started again, twice at most, and said so.
        for attempt in range(3):
            self.log.write("--- %s, start %d\n" % (" ".join(sys.argv[1:3]), attempt + 1))
            self.log.flush()
            self.process = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=self.log,
                                            stderr=self.log, start_new_session=True)

            def managing():
                if self.process.poll() is not None:
                    raise ManagerEnded()
                # Answered only once a window manager keeps the desktop hints.
                return subprocess.run(["xdotool", "get_desktop"], env=env, capture_output=True,
                                      timeout=20).returncode == 0
            try:
                wait_for("openbox to manage the display", 30, managing, 0.1)
                return
            except ManagerEnded:
                if attempt < 2:
                    print("openbox ended with %s at its start; starting it again" % self.process.returncode,
                          file=sys.stderr)
        self.log.flush()
        with open(path, errors="replace") as f:
            tail = f.read()[-2000:]
        fail("openbox ended at its start three times (%s); the end of %s:\n%s"
             % (self.process.returncode, path, tail))

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


def with_window_manager(state, case):
    """Runs case() with openbox on the display when the case's name ends in _wm; SKIPPED when
    openbox is not installed (scripts/deps.sh installs it)."""
    if shutil.which("openbox") is None:
        print("SKIPPED: openbox not installed")
        return
    wm = WindowManager(state)
    try:
        case()
    finally:
        wm.close()


def jack_or_skip(tools=JACK_TOOLS, modules="numpy"):
    """True when the tools and the judge's Python modules (none: no judge) are here; else prints
    why the case is skipped."""
    missing = [t for t in tools if shutil.which(t) is None]
    if missing:
        print("SKIPPED: %s not installed" % ", ".join(missing))
        return False
    if modules and subprocess.run(["/usr/bin/python3", "-c", "import " + modules], capture_output=True).returncode != 0:
        print("SKIPPED: %s missing for the judge" % " or ".join(modules.split(", ")))
        return False
    return True


def open_for_play(state, program, source, path, more_settings=""):
    """The program playing through JACK, with the document at path on its command line and its
    open message closed."""
    p = Program(state, program, source, "Audio Out GUID=JACK\nLoadLastFile=0\n" + more_settings, [path])
    name = os.path.basename(path)
    wait_for("the title naming " + name, 60, lambda: p.title().endswith(name))
    close_open_message(p, 3)
    settled_grab(p)
    return p


# The judge of a recording's pitch: the strongest tone of its last second, by a Hann-windowed
# spectrum and the parabola through the peak and its neighbours. Prints the frequency in Hz.
PITCH_JUDGE = """
import sys, wave, numpy
w = wave.open(sys.argv[1])
rate, width, channels = w.getframerate(), w.getsampwidth(), w.getnchannels()
raw = w.readframes(w.getnframes())
kinds = {2: numpy.int16, 4: numpy.int32}
if width not in kinds:
    sys.exit("%d-byte samples are not read" % width)
data = numpy.frombuffer(raw, dtype=kinds[width]).astype(float)[::channels]
second = data[-rate:]
if len(second) < rate or numpy.max(numpy.abs(second)) == 0:
    sys.exit("no second of sound in the recording")
spectrum = numpy.abs(numpy.fft.rfft(second * numpy.hanning(len(second))))
k = int(numpy.argmax(spectrum[1:-1])) + 1
a, b, c = numpy.log(spectrum[k - 1:k + 2] + 1e-12)
print("%.3f" % ((k + 0.5 * (a - c) / (a - 2 * b + c)) * rate / len(second)))
"""


def heard_frequency(p, server, folder, name, state):
    """Records two seconds of the program's first output and judges the pitch of the last one."""
    recording = os.path.join(folder, name + ".wav")
    wait_for_program_ports(server)
    wait_recording(start_recording(recording, 2), 2, 30)
    judge = subprocess.run(["/usr/bin/python3", "-c", PITCH_JUDGE, recording], capture_output=True, text=True,
                           timeout=120)
    if judge.returncode != 0:
        shutil.copyfile(recording, os.path.join(state, name + ".wav"))
        fail("the pitch judge found no tone: %s (the recording is in %s/%s.wav)"
             % (judge.stderr.strip(), state, name))
    return float(judge.stdout.split()[0])


def click_field(p, at):
    """A click into a pane's field, the main window holding the keyboard, until the field shows
    that it has the focus (its text selected, its caret or its frame change; a click into the
    field that has the focus already moves its caret off the selection): on a busy machine a click
    can go missing, and the keys meant for the field would go to the view behind it. at: a point
    40 pixels into the field."""
    area = (at[0] - 42, at[1] - 7, 80, 14)
    for attempt in range(3):
        resting = region(grab_all(p), *area)
        p.xdotool("windowfocus", "--sync", p.window, check=False)
        p.xdotool("mousemove", "--window", p.window, str(at[0]), str(at[1]), "click", "1")
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            if region(grab_all(p), *area) != resting:
                time.sleep(0.2)
                return
            time.sleep(0.1)
    write_png(os.path.join(p.state, "field_not_focused.png"), *grab_all(p))
    fail("the field at (%d, %d) showed no focus after three clicks (the window is in "
         "%s/field_not_focused.png)" % (at[0], at[1], p.state))


def press_keys(p, *keys):
    for key in keys:
        p.xdotool("key", "--clearmodifiers", key)
        time.sleep(0.08)


def type_text(p, text):
    p.xdotool("type", "--delay", "80", text)
    time.sleep(0.2)


def new_section_title(before, now):
    """The first point of a property pane's section-title blue in now that was not that blue in
    before, or None."""
    blue = bytes(PROPERTY_SECTION_BLUE)
    for y in range(now[1]):
        x = now[2][y].find(blue)
        while x >= 0:
            if x % 3 == 0 and before[2][y][x:x + 3] != blue:
                return x // 3, y
            x = now[2][y].find(blue, x + 1)
    return None


def open_pane(p, at, lifts, what):
    """Opens a pane of the item under at through its context menu (the item `lifts` up from its
    last) and gives the top-left of its first section title once it shows."""
    closed = grab_all(p)
    context_menu_at(p, at[0], at[1], what)
    for _ in range(lifts):
        p.xdotool("key", "Up")
        time.sleep(0.1)
    p.xdotool("key", "Return")
    wait_for("the menu to close", 10, lambda: not menu_open(p))

    origin = wait_for("the pane of " + what, 30, lambda: new_section_title(closed, grab_all(p)), 0.2)
    settled_grab(p)
    return origin


def engine_runs(p):
    return "kv-engine" in p.threads()


def engine_stays_off(p, what):
    """The engine does not start within a second of what was typed."""
    deadline = time.monotonic() + 1.0
    while time.monotonic() < deadline:
        if engine_runs(p):
            fail("the engine started after %s: Space went to play, not to the field" % what)
        time.sleep(0.1)


# sine.kv1 in Main's structure view: the oscillator's caption ("Sine") from its top-left, and its
# box's plug rows below. Points of the main window.
SINE_CAPTION = (60, 117)
SINE_CAPTION_AREA = (45, 111, 60, 12)
SINE_PLUG_ROWS = (45, 125, 60, 75)
# The oscillator's property pane, from the top-left of its "Module" title: the Title field and
# the Pitch field (the first plug row).
PANE_TITLE_FIELD = (210, 26)
PANE_PITCH_FIELD = (210, 76)


def keys_property_pane(state, program, source):
    """examples/sine.kv1 (a 5 V, 440 Hz oscillator, "Sine", into both speakers), its oscillator's
    Properties opened through its context menu, typed into with real keys. The Title field:
    End, BackSpace twice, Home, Delete, then "T o" (Space typed into a field is a space: the engine
    does not start), Return: the box's caption changes, its plugs stay. The Pitch field: Ctrl+A,
    "6", Return. F5 from the pane plays through a JACK server of the case's own: the oscillator
    sounds at 880 Hz (1 V an octave up). While it plays, a click into Title and Tab go on to Pitch,
    whose text the field selects: "7" and Return, and 1760 Hz is heard without Play/Reset. Ctrl+S
    from a field saves the title "T oi"."""
    if not jack_or_skip():
        return
    folder = tempfile.mkdtemp(prefix="kv_keys_")
    path = os.path.join(folder, "sine.kv1")
    shutil.copyfile(os.path.join(source, "examples/sine.kv1"), path)
    server = JackServer("kvkeys", os.path.join(state, "keys_property_pane_jackd.log"))
    p = None
    try:
        p = open_for_play(state, program, source, path)
        before = grab_all(p)
        origin = open_pane(p, SINE_CAPTION, 1, "the oscillator")
        title = (origin[0] + PANE_TITLE_FIELD[0], origin[1] + PANE_TITLE_FIELD[1])
        pitch = (origin[0] + PANE_PITCH_FIELD[0], origin[1] + PANE_PITCH_FIELD[1])

        click_field(p, title)
        press_keys(p, "End", "BackSpace", "BackSpace", "Home", "Delete")
        type_text(p, "T o")
        engine_stays_off(p, "Space in the Title field")
        press_keys(p, "Return")
        wait_for("the box's caption to show the new title", 10,
                 lambda: region(grab_all(p), *SINE_CAPTION_AREA) != region(before, *SINE_CAPTION_AREA), 0.2)
        if region(grab_all(p), *SINE_PLUG_ROWS) != region(before, *SINE_PLUG_ROWS):
            write_png(os.path.join(state, "keys_property_pane.png"), *grab_all(p))
            fail("the oscillator's box lost its plugs after the title was typed (the window is in "
                 "%s/keys_property_pane.png)" % state)

        click_field(p, pitch)
        press_keys(p, "ctrl+a")
        type_text(p, "6")
        press_keys(p, "Return")
        engine_stays_off(p, "the pitch was typed")
        # F5 from the field: keys a field has no use for still reach the program.
        start_on_jack(p, server)
        heard = heard_frequency(p, server, folder, "keys_pitch_6", state)
        print("Pitch 6: %.3f Hz" % heard)
        if abs(heard - 880.0) > 1.0:
            fail("Pitch typed as 6 sounds at %.3f Hz, not 880 Hz" % heard)

        # Still playing: a value typed now is heard without Play/Reset.
        click_field(p, title)
        press_keys(p, "Tab")
        type_text(p, "7")
        press_keys(p, "Return")
        if not engine_runs(p):
            fail("the engine stopped while the pitch was typed")
        heard = heard_frequency(p, server, folder, "keys_pitch_7", state)
        print("Pitch 7 after Tab, typed while playing: %.3f Hz" % heard)
        if abs(heard - 1760.0) > 1.0:
            write_png(os.path.join(state, "keys_property_pane.png"), *grab_all(p))
            fail("after Tab from Title and 7, the oscillator sounds at %.3f Hz, not 1760 Hz: Tab did not "
                 "reach the Pitch field (the window is in %s/keys_property_pane.png)" % (heard, state))

        written = os.stat(path).st_mtime_ns
        time.sleep(0.02)
        p.xdotool("windowfocus", "--sync", p.window, check=False)
        press_keys(p, "ctrl+s")
        wait_for("the document to be saved", 30, lambda: os.stat(path).st_mtime_ns != written, 0.1)
        saved = open(path, "rb").read()
        if "T oi".encode("utf-16-le") not in saved or "Sine".encode("utf-16-le") in saved:
            fail("the saved document does not hold the title typed, \"T oi\", in place of \"Sine\"")
        p.press_until(p.window, "F4", "the engine to stop after F4", lambda: not engine_runs(p))
    finally:
        if p is not None:
            p.close()
        server.close()
        shutil.rmtree(folder, ignore_errors=True)


# The voices' automation pane in poly_synth.kv1, from the top-left of its "Automation" title: the
# release control's value field and its RPN field.
AUTOMATION_VALUE_FIELD = (192, 44)
AUTOMATION_RPN_FIELD = (368, 44)
AUTOMATION_RPN_TEXT = (352, 37, 20, 14)


def keys_automation_pane(state, program, source):
    """examples/poly_synth.kv1, the Automation pane of its "Voices" container opened through the
    container's context menu, typed into with real keys. The release control's value field:
    Ctrl+A, "2", Space (typed into the field: the engine does not start), BackSpace, ".5"; Tab to
    the controller entry and Tab on to the RPN field, "7" and Return: the RPN field shows it.
    Ctrl+S writes the release as 2.5 (read back by kv_knob_panel_document,
    KV_KNOB_PANEL_DOCUMENT)."""
    tool = os.environ.get("KV_KNOB_PANEL_DOCUMENT", "")
    if not os.access(tool, os.X_OK):
        fail("KV_KNOB_PANEL_DOCUMENT (%r) names no program reading the voices' release: build "
             "kv_knob_panel_document" % tool)
    folder = tempfile.mkdtemp(prefix="kv_keys_")
    path = os.path.join(folder, "poly_synth.kv1")
    shutil.copyfile(os.path.join(source, "examples/poly_synth.kv1"), path)
    p = None
    try:
        p, shown = open_and_settle(state, program, source, path)
        origin = wait_for("Main's structure view with the container's icon", 60,
                          lambda: view_origin(grab_all(p)))
        voices = (origin[0] + 255, origin[1] + 46)
        pane = open_pane(p, voices, 2, "the voices' automation")
        value = (pane[0] + AUTOMATION_VALUE_FIELD[0], pane[1] + AUTOMATION_VALUE_FIELD[1])
        rpn_text = (pane[0] + AUTOMATION_RPN_TEXT[0], pane[1] + AUTOMATION_RPN_TEXT[1]) + AUTOMATION_RPN_TEXT[2:]
        rpn_before = region(grab_all(p), *rpn_text)

        click_field(p, value)
        press_keys(p, "ctrl+a")
        type_text(p, "2 ")
        engine_stays_off(p, "Space in the release field")
        press_keys(p, "BackSpace")
        type_text(p, ".5")
        press_keys(p, "Tab", "Tab")
        type_text(p, "7")
        press_keys(p, "Return")
        wait_for("the RPN field to show the 7 typed after two Tabs", 10,
                 lambda: region(grab_all(p), *rpn_text) != rpn_before, 0.2)

        written = os.stat(path).st_mtime_ns
        time.sleep(0.02)
        p.xdotool("windowfocus", "--sync", p.window, check=False)
        press_keys(p, "ctrl+s")
        wait_for("the document to be saved", 30, lambda: os.stat(path).st_mtime_ns != written, 0.1)
        values = wait_for("the saved document to be read back", 30, lambda: knob_values(tool, path), 0.2)
        release = values[1 + values[0]]
        if abs(release - 2.5) > 1e-6:
            write_png(os.path.join(state, "keys_automation_pane.png"), *grab_all(p))
            fail("the release typed as 2.5 was saved as %r (the window is in %s/keys_automation_pane.png)"
                 % (release, state))
        print("the release typed into the automation pane was saved as %g" % release)
    finally:
        if p is not None:
            p.close()
        shutil.rmtree(folder, ignore_errors=True)


# --- hosted plug-in editors (kv_vst_editor_window) ---------------------------------------------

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
    """An LSP plug-in's editor opens inside the pane and closes with it, ten times over."""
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
        print("the LSP editor opened and closed 10 times")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def jack_lost_while_playing(state, program, source):
    """sine.kv1 plays through a JACK server of the case's own; the server is ended while it plays.
    The program shows a message box; once it is closed with Return the engine has stopped (its
    thread ends) and the program stays: File > Exit ends it with status 0."""
    if not jack_or_skip():
        return
    folder = tempfile.mkdtemp(prefix="kv_lost_")
    path = os.path.join(folder, "sine.kv1")
    shutil.copyfile(os.path.join(source, "examples/sine.kv1"), path)
    server = JackServer("kvlost", os.path.join(state, "jack_lost_jackd.log"))
    p = None
    try:
        p = open_for_play(state, program, source, path)
        start_on_jack(p, server)
        server.close()
        box = wait_for("a message box saying the device stopped", 30, lambda: p.find("^Korvantis$"))
        p.press_until(box, "Return", "the message box to close", lambda: p.find("^Korvantis$") is None)
        wait_for("the engine to stop", 30, lambda: not engine_runs(p))
        if p.process.poll() is not None:
            fail("the program ended when the server went away:\n" + p.output())
        p.exit_through_the_menu()
    finally:
        if p is not None:
            p.close()
        server.close()
        shutil.rmtree(folder, ignore_errors=True)


def release_tail_heard(p, server, folder, name, state, source):
    """F5, then two notes two seconds apart played into the program's MIDI input while jack_rec
    records; the release tails release_tails.py measures."""
    recording = os.path.join(folder, name + ".wav")
    helpers = []
    try:
        start_on_jack(p, server, midi=True)
        rec = start_recording(recording, 6, helpers)
        sequencer = "kvreopen" + name
        start_sequencer(server, sequencer, 48000 * 60, [(48000, 67, 28800), (48000 * 3, 67, 28800)], helpers,
                        recording)
        connect_to_program(sequencer + ":out")
        wait_recording(rec, 6, 40)
    finally:
        stop_helpers(helpers)
    code, figures, complaint = judge(source, "release_tails.py", recording)
    tails = [float(t) for t in figures.split()] if code == 0 else []
    if not tails:
        shutil.copyfile(recording, os.path.join(state, "reopen_" + name + ".wav"))
        fail("no release heard in the %s recording: %s" % (name, figures + complaint))
    return tails


def reopen_release(state, program, source):
    """examples/poly_synth.kv1 played through a JACK server of the case's own: its release tail
    after a fresh start, and again in a program that played examples/sine.kv1 (F5) and then opened
    the synth from File's recent list while that played, and pressed F5. The tails agree within 5 %."""
    if not jack_or_skip(JACK_MIDI_TOOLS):
        return
    folder = tempfile.mkdtemp(prefix="kv_reopen_")
    synth = os.path.join(folder, "poly_synth.kv1")
    sine = os.path.join(folder, "sine.kv1")
    shutil.copyfile(os.path.join(source, "examples/poly_synth.kv1"), synth)
    shutil.copyfile(os.path.join(source, "examples/sine.kv1"), sine)
    server = JackServer("kvreopen", os.path.join(state, "reopen_jackd.log"))
    p = None
    try:
        p = open_for_play(state, program, source, synth)
        fresh = release_tail_heard(p, server, folder, "fresh", state, source)
        # A server of its own for the second program: the first one's end may leave this one
        # waiting a period out for a client that has gone.
        p.close()
        p = None
        server.close()
        server = JackServer("kvreopen", os.path.join(state, "reopen_jackd.log"))
        p = open_for_play(state, program, source, sine, "[Recent File List]\nFile1=%s\n" % synth)
        p.press_until(p.window, "F5", "the engine thread after F5", lambda: "kv-engine" in p.threads())
        time.sleep(0.5)
        # The synth from the recent list: the second entry once sine.kv1 heads it.
        p.press_until(p.window, "alt+f", "the File menu", lambda: menu_open(p))
        time.sleep(0.3)
        p.xdotool("key", "2")
        wait_for("the title naming poly_synth.kv1", 30, lambda: p.title().endswith("poly_synth.kv1"))
        close_open_message(p, 3)
        settled_grab(p)
        reopened = release_tail_heard(p, server, folder, "reopened", state, source)
        print("tails: fresh %s, opened while another played %s" % (fresh, reopened))
        if len(fresh) != 2 or len(reopened) != 2:
            fail("two notes expected in each recording: fresh %s, reopened %s" % (fresh, reopened))
        for a, b in zip(fresh, reopened):
            if abs(b - a) > 0.05 * a:
                fail("the synth's release lasts %.3f s after a fresh start but %.3f s opened while another "
                     "document played" % (a, b))
    finally:
        if p is not None:
            p.close()
        server.close()
        shutil.rmtree(folder, ignore_errors=True)


def main(argv):
    if len(argv) >= 3 and argv[1] == "start":
        return start(argv[2])
    if len(argv) >= 3 and argv[1] == "stop":
        return stop(argv[2])
    if len(argv) < 5:
        fail(__doc__)
    case, state, program, source = argv[1:5]
    if case == "first_start":
        first_start(state, program, source)
    elif case == "open_play_stop":
        open_play_stop(state, program, source)
    elif case == "placement":
        placement(state, program, source)
    elif case == "menubar_golden":
        menubar_golden(state, program, source, "--update-golden" in argv)
    elif case == "container_opens":
        container_opens(state, program, source)
    elif case == "drag_undo":
        drag_undo(state, program, source)
    elif case == "screenshot_matches":
        screenshot_matches(state, program, source)
    elif case == "wire_connect":
        wire_connect(state, program, source)
    elif case == "mouse_synth_heard":
        mouse_synth_heard(state, program, source)
    elif case == "knob_panel_heard":
        knob_panel_heard(state, program, source)
    elif case == "reopen_release":
        reopen_release(state, program, source)
    elif case == "reopen_release_wm":
        with_window_manager(state, lambda: reopen_release(state, program, source))
    elif case == "panel_tab_group_roundtrip":
        panel_tab_group_roundtrip(state, program, source)
    elif case == "list_entry_pick":
        list_entry_pick(state, program, source)
    elif case == "keys_property_pane":
        keys_property_pane(state, program, source)
    elif case == "keys_property_pane_wm":
        with_window_manager(state, lambda: keys_property_pane(state, program, source))
    elif case == "keys_automation_pane":
        keys_automation_pane(state, program, source)
    elif case == "keys_automation_pane_wm":
        with_window_manager(state, lambda: keys_automation_pane(state, program, source))
    elif case == "jack_lost_while_playing":
        jack_lost_while_playing(state, program, source)
    elif case == "jack_lost_while_playing_wm":
        with_window_manager(state, lambda: jack_lost_while_playing(state, program, source))
    elif case in ("vst_editor_parent", "vst_editor_cycles"):
        globals()[case](state, program, source)
    else:
        fail("unknown case " + case)


if __name__ == "__main__":
    main(sys.argv)
