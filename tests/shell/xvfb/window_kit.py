"""The machinery the window cases share: an Xvfb display of the case's own, the program on it
driven by xdotool and grabbed with xwd, pictures, the document window with its menus and module
boxes, front panels and panes, and openbox managing the display for a case.

Every wait has a deadline and fails naming what it waited for.
"""

import atexit
import ctypes
import os
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
# The top 640 x 45 of a fresh main window: its menu bar and tool bar (menubar_golden, which writes
# it anew with --update-golden).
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

# The display each case's Xvfb runs on, with the lock that reserves its number.
_displays = {}


def _reserve_display():
    """A display number that no other case holds and no X server uses, reserved by a lock held
    until stop(). Xvfb's own choice of a free number (-displayfd without one) tries every number
    below it, and trying a number in use unlinks that server's socket file: on a busy machine,
    with many cases starting and stopping displays, a program then found its display gone."""
    import fcntl
    for number in range(64, 1024):
        lock = open("/tmp/kv-display-%d.lock" % number, "w")
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            lock.close()
            continue
        if os.path.exists("/tmp/.X%d-lock" % number) or os.path.exists("/tmp/.X11-unix/X%d" % number):
            lock.close()
            continue
        return number, lock
    fail("every display number from 64 to 1023 is in use")


def start(state):
    """Starts an Xvfb display for the caller and notes its name and pid in the folder state.

    The display's number is reserved first (_reserve_display), and the server tells it once it
    takes connections. It ends when its starter does, even one killed at a time limit."""
    os.makedirs(state, exist_ok=True)
    number, lock = _reserve_display()
    told, tell = os.pipe()
    with open(os.path.join(state, "xvfb.log"), "w") as log:
        xvfb = subprocess.Popen(["Xvfb", ":%d" % number, "-displayfd", str(tell), "-screen", "0", "1280x800x24",
                                 "-nolisten", "tcp"],
                                stdout=log, stderr=log, pass_fds=(tell,), start_new_session=True,
                                preexec_fn=_end_with_parent)
    os.close(tell)
    _displays[state] = (xvfb, lock)
    said = b""
    deadline = time.monotonic() + 30
    while not said.endswith(b"\n") and time.monotonic() < deadline:
        ready, _, _ = select.select([told], [], [], max(0.0, deadline - time.monotonic()))
        chunk = os.read(told, 16) if ready else b""
        if ready and not chunk:
            break
        said += chunk
    os.close(told)
    if not said.endswith(b"\n"):
        if xvfb.poll() is None:
            xvfb.kill()
        fail("no Xvfb display could be started on :%d (see %s/xvfb.log)" % (number, state))
    with open(os.path.join(state, "display"), "w") as f:
        f.write(":%d" % number)
    with open(os.path.join(state, "pid"), "w") as f:
        f.write(str(xvfb.pid))
    print("Xvfb on :%d" % number)


def _end_with_parent():
    # PR_SET_PDEATHSIG: SIGTERM when the process that started it ends.
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)


def stop(state):
    try:
        pid = int(open(os.path.join(state, "pid")).read())
    except OSError:
        return
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    # The number is given back once the server has gone, sockets and all.
    xvfb, lock = _displays.pop(state, (None, None))
    if xvfb is not None:
        try:
            xvfb.wait(timeout=10)
        except subprocess.TimeoutExpired:
            xvfb.kill()
            xvfb.wait()
        lock.close()
    for name in ("pid", "display"):
        try:
            os.remove(os.path.join(state, name))
        except OSError:
            pass


# --- the program -------------------------------------------------------------------------------

class DisplayRefused(Exception):
    pass


def _server_state(state):
    """Whether the case's Xvfb still runs, for the message of a display that refused."""
    try:
        pid = int(open(os.path.join(state, "pid")).read())
        os.kill(pid, 0)
    except (OSError, ValueError):
        return "is gone"
    return "runs, pid %d" % pid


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
# the display after the case.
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
        # the program: such a start is tried again, four times at most and two seconds apart (on a
        # loaded machine two cases' displays refused every start for a second at once), and said so.
        for attempt in range(5):
            if attempt:
                time.sleep(2)
            self.log = open(os.path.join(self.folder, "program.log"), "w")
            self.process = subprocess.Popen([program] + list(args), cwd=source, env=env, stdout=self.log,
                                            stderr=self.log)
            if self not in _running_programs:
                _running_programs.append(self)
            try:
                self.window = wait_for("the main window", 60, self._main_window)
                return
            except DisplayRefused as refused:
                print("the display refused the program's connection (its server %s); starting it again; its "
                      "output:\n%s" % (_server_state(state), refused), file=sys.stderr)
        fail("the display refused the program's connection five times")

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
                raise DisplayRefused(output[-2000:])
            fail("the program ended early (%s); its output:\n%s" % (self.process.returncode, output))
        # Only this program's windows: a program of the case before may still show its window
        # for a moment after it ended, with the same title when it had the same document open.
        found = self.xdotool("search", "--all", "--onlyvisible", "--pid", str(self.process.pid), "--name", name,
                             check=False).split()
        # The main window is called "Korvantis" until its document is open, like the program's
        # message boxes: once known it is never taken for one of them.
        found = [w for w in found if w != getattr(self, "window", None)]
        return found[0] if found else None

    def _main_window(self):
        """The first of the program's windows: its main window where that is up, though a box shown
        just after it (one the start raises) may come first in the display's list on a loaded
        machine; a box shown before the main window when that is all there is."""
        first = self.find("^Korvantis")
        if first is None:
            return None
        found = [w for w in self.xdotool("search", "--all", "--onlyvisible", "--pid", str(self.process.pid), "--name",
                                         "^Korvantis", check=False).split() if w != getattr(self, "window", None)]
        for w in found:
            if not self.is_dialog(w):
                return w
        return first

    def is_dialog(self, window):
        kind = subprocess.run(["xprop", "-id", str(window), "_NET_WM_WINDOW_TYPE"], env=self.env,
                              capture_output=True, text=True, timeout=20).stdout
        return "_NET_WM_WINDOW_TYPE_DIALOG" in kind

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

    def xwd(self, window=None):
        """The main window (or another of the program's) as xwd writes it. While the program
        rebuilds a view (after an undo, say) a grab can fail now and then; it is taken again for up
        to 10 s."""
        deadline = time.monotonic() + 10
        while True:
            result = subprocess.run(["xwd", "-silent", "-id", window or self.window], env=self.env,
                                    capture_output=True, timeout=20)
            data = result.stdout
            if result.returncode == 0 and len(data) >= 100:
                fields = struct.unpack(">25I", data[:100])
                # Whole: the header, the colour table and every line of the picture.
                if len(data) >= fields[0] + fields[19] * 12 + fields[5] * fields[12]:
                    return data
            if time.monotonic() > deadline:
                fail("xwd could not grab the window for 10 s (%d bytes; %s)"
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


# --- menus and module boxes ----------------------------------------------------------------------

_insert_places = {}


def listed_insert_places(arguments, env):
    """{(group, ..., name): [place down each level, from 0]} of the insert menu as the program's
    own listing of it (KV_INSERT_MENU_LISTING, the test registration names it) gives it when run
    with the arguments."""
    listing = os.environ.get("KV_INSERT_MENU_LISTING", "")
    if not os.access(listing, os.X_OK):
        fail("KV_INSERT_MENU_LISTING (%r) names no program listing the insert menu: build "
             "kv_insert_menu_listing" % listing)
    result = subprocess.run([listing] + list(arguments), capture_output=True, text=True, timeout=120, env=env)
    if result.returncode != 0:
        fail("%s ended with %d: %s" % (listing, result.returncode, result.stderr.strip()))
    places = {}
    for line in result.stdout.splitlines():
        fields = line.split("\t")
        if len(fields) >= 2 and fields[-1]:
            places[tuple(fields[1:])] = [int(n) for n in fields[0].split(",")]
    return places


def insert_menu_places(view="structure"):
    """The place of each module in the "&Insert" sub-menu of a view's context menu ("structure"
    or "panel"), from the program's own listing of it (KV_INSERT_MENU_LISTING, the test
    registration names it): {(group, ..., name): [place down each level, from 0]}. The listing
    knows only the catalogue; prefabs the case puts in the program's folder are not in it."""
    if view not in _insert_places:
        _insert_places[view] = listed_insert_places(["panel"] if view == "panel" else [],
                                                    dict(os.environ, ASAN_OPTIONS="detect_leaks=0"))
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


# --- front panels and panes --------------------------------------------------------------------

def type_into_box(p, at, opened, text, what):
    """A click at a point of the main window until opened() tells that a box came up there (three
    tries), then the box's text replaced by the text typed and Return pressed."""
    for attempt in range(3):
        p.xdotool("windowfocus", "--sync", p.window, check=False)
        p.xdotool("mousemove", "--window", p.window, str(at[0]), str(at[1]), "click", "1")
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline and not opened():
            time.sleep(0.05)
        if opened():
            break
    else:
        write_png(os.path.join(p.state, "no_box.png"), *grab_all(p))
        fail("no box over %s after three clicks on it (the window is in %s/no_box.png)" % (what, p.state))
    time.sleep(0.3)
    p.xdotool("key", "ctrl+a")
    p.xdotool("type", "--delay", "50", text)
    p.xdotool("key", "Return")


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


# The voices' release on the envelope's time scale: a doubling per volt.
def release_ratio(short_volts, long_volts):
    return 2.0 ** (long_volts - short_volts)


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


def context_menu_at(p, x, y, what):
    """A right click at (x, y) of the main window until a context menu is up."""
    if until_menu(p, lambda: p.xdotool("mousemove", "--window", p.window, str(x), str(y), "click", "3"), 4):
        return
    write_png(os.path.join(p.state, "no_context_menu.png"), *grab_all(p))
    fail("no context menu came up at (%d, %d) on %s (the window is in %s/no_context_menu.png)"
         % (x, y, what, p.state))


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


def _sheet_picture(p, sheet):
    return read_xwd(p.xwd(sheet))


def click_in_sheet(p, sheet, at, what, changed):
    """A click at a point of a dialog or sheet, repeated until changed(picture before, picture
    now) holds: on a busy machine a click can go missing, and the next click, meant for the page
    the first should have shown, would press whatever stands on the page still shown."""
    resting = _sheet_picture(p, sheet)
    for attempt in range(3):
        p.xdotool("mousemove", "--window", sheet, str(at[0]), str(at[1]), "click", "1")
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            if changed(resting, _sheet_picture(p, sheet)):
                time.sleep(0.2)
                return
            time.sleep(0.1)
    write_png(os.path.join(p.state, "sheet.png"), *_sheet_picture(p, sheet))
    fail("%s showed nothing of a click at (%d, %d) three times (the sheet is in %s/sheet.png)"
         % (what, at[0], at[1], p.state))


def sheet_tab(p, sheet, tab):
    """Shows a page of a sheet by a click on its tab: the page below the tabs changes."""
    click_in_sheet(p, sheet, tab, "the sheet's tab", lambda before, now: before[2][40:] != now[2][40:])


def sheet_area_click(p, sheet, at):
    """A click at a point of a sheet's page until the 80 x 14 pixels around it change (a check
    box ticked, a field's frame or caret)."""
    def area(picture):
        return region(picture, max(0, at[0] - 42), at[1] - 7, 80, 14)
    click_in_sheet(p, sheet, at, "the sheet's control", lambda before, now: area(before) != area(now))


def type_into_sheet_field(p, sheet, tab, field, text):
    """Shows a page of a sheet, gives a field of it the focus and types text over what the field
    holds. tab, field: points in the sheet; field 40 pixels into the field."""
    sheet_tab(p, sheet, tab)
    sheet_area_click(p, sheet, field)
    focused = region(_sheet_picture(p, sheet), field[0] - 42, field[1] - 7, 80, 14)
    p.xdotool("key", "--clearmodifiers", "ctrl+a")
    p.xdotool("type", "--delay", "20", text)
    wait_for("the typed text in the sheet's field", 10,
             lambda: region(_sheet_picture(p, sheet), field[0] - 42, field[1] - 7, 80, 14) != focused, 0.1)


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


# sine.kv1 in Main's structure view: the oscillator's caption ("Sine"), a point of the main window.
SINE_CAPTION = (60, 117)


# --- a window manager --------------------------------------------------------------------------

class ManagerEnded(Exception):
    """openbox ended before it managed the display."""


class WindowManager:
    """openbox on the case's own display, as a desktop runs one; gone again on close."""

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
