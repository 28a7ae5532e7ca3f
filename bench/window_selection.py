#!/usr/bin/env python3
"""The window program on a real X display, timed from an X event to the last change of the window's
pixels, as a user sees it:

  start      start to the last paint of an empty program
  open_cmd   start with a document of COUNT modules on the command line to its last paint
  open_menu  File > Open of that document (Return pressed in the file dialog) to the last paint
  select_all Ctrl+A in its structure view, deselect (a click on empty ground), and a rubber band
             from empty ground over every box (in a document laid out to fit the screen)
  edit       in the document opened from the command line, with every module selected (Ctrl+A):
             Delete, its Undo (Ctrl+Z), Cut (Ctrl+X), Paste (Ctrl+V) and the Undo of the paste,
             each from its key to the last paint

For each figure the program's own CPU time over the same span is given beside it, and the display's
(Xvfb's, which draws what the program sends it): on one core the figure is about the two added up,
and what is left is time neither ran, waiting on each other or on this script's grabs. The window is
grabbed again and again (XGetImage through libX11, about 10 to 30 ms a grab at 1920 x 1200); the
time of a change is the end of the first grab that shows it, so each figure may be late by one grab
and never early. A figure ends once the pixels stayed the same for QUIET seconds.

Usage: bench/window_selection.py PROGRAM MAKE_BENCH [--counts 1000,8000] [--runs 3] [--wm]
  PROGRAM     the window program (build/plain/app/korvantis)
  MAKE_BENCH  kv_make_bench (build/plain/tests/kv_make_bench), which writes the documents
  --wm        with openbox managing the display, as a desktop runs one
The display and the program run pinned to --cores (6,7), the grabs of this script on --grab-core (5).
Needs Xvfb, xdotool and openbox (scripts/deps.sh installs them).
"""

import argparse
import ctypes
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(SOURCE, "tests/shell/xvfb"))
import window_kit as suite  # noqa: E402

WIDTH, HEIGHT = 1920, 1200
QUIET = 1.5
# Wider than any message box of the program, narrower than its main window.
MESSAGE_WIDTH = 600
GRAB_PAUSE = 0.01

# The rubber band's document: every box inside the screen, in rows of COLUMNS boxes DX apart, DY
# between rows (the boxes overlap; a band over the screen then covers every one of them).
COLUMNS, DX, DY = 100, 14, 10


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class Grabber:
    """Pictures of one window, straight from the X server."""

    def __init__(self, display):
        self.x = ctypes.CDLL("libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XGetImage.restype = ctypes.POINTER(XImage)
        self.x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                     ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x.XFree.argtypes = [ctypes.c_void_p]
        self.x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x.XSetErrorHandler.argtypes = [ctypes.c_void_p]
        # A window that goes away between two grabs is an error the program must live through.
        self.handler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)
        self.x.XSetErrorHandler(ctypes.cast(self.handler, ctypes.c_void_p))
        self.display = self.x.XOpenDisplay(display.encode())
        if not self.display:
            raise SystemExit("cannot open display " + display)

    def grab(self, window, width, height):
        """The window's pixels as bytes, or None when it cannot be grabbed."""
        image = self.x.XGetImage(self.display, int(window), 0, 0, width, height, 0xFFFFFFFF, 2)
        if not image:
            self.x.XSync(self.display, 0)
            return None
        im = image.contents
        data = ctypes.string_at(im.data, im.bytes_per_line * im.height)
        self.x.XFree(im.data)
        self.x.XFree(image)
        return data


def cpu_seconds(pid):
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def geometry(p, window):
    out = p.xdotool("getwindowgeometry", "--shell", window, check=False)
    values = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
    return int(values.get("WIDTH", WIDTH)), int(values.get("HEIGHT", HEIGHT))


def last_change(grabber, p, since, limit=60.0, first=None, cpu_from_start=False, ready=None, display_cpu=None):
    """Seconds from since to the end of the first grab showing the final picture, and the
    program's and the display's CPU seconds over the same span (display_cpu: the display's CPU
    seconds at since, when since was before this call). first: the picture before the event (None: the
    first grab counts as a change). ready, when given, must hold as well before a quiet window
    counts as final: on a loaded machine a document may still be read for longer than QUIET after
    the empty frame was painted."""
    cpu_before = 0.0 if cpu_from_start else cpu_seconds(p.process.pid)
    display_before = cpu_seconds(DISPLAY_PID) if display_cpu is None else display_cpu
    width, height = geometry(p, p.window)
    last, changed_at, cpu_at, display_at = first, None, cpu_before, display_before
    previous = first
    while True:
        picture = grabber.grab(p.window, width, height)
        now = time.monotonic()
        # The display and the program share the cores: a grab on the heels of the last one would
        # keep the display from serving the program's paint.
        time.sleep(GRAB_PAUSE)
        if picture is not None and picture != last:
            last, changed_at, cpu_at, display_at = picture, now, cpu_seconds(p.process.pid), cpu_seconds(DISPLAY_PID)
            if os.environ.get("KV_BENCH_TRACE"):
                print("    change at %.3f s%s" % (now - since, changed_area(previous, picture, width)))
            previous = picture
        if changed_at is not None and now - changed_at > QUIET and (ready is None or ready()):
            if os.environ.get("KV_BENCH_SHOTS"):
                save_picture(last, width, os.path.join(os.environ["KV_BENCH_SHOTS"], "%.3f.png" % time.time()))
            return changed_at - since, cpu_at - cpu_before, display_at - display_before
        if now - since > limit:
            raise SystemExit("the window kept changing or never changed for %.0f s" % limit)


def save_picture(picture, width, path):
    line = len(picture) // (len(picture) // (4 * width))
    rows = [b"".join(picture[y * line + 4 * x:y * line + 4 * x + 3][::-1] for x in range(width))
            for y in range(len(picture) // line)]
    suite.write_png(path, width, len(rows), rows)


def changed_area(before, after, width):
    """ (left, top, right, bottom) of the pixels that differ, as text; empty without a picture before."""
    if before is None or len(before) != len(after):
        return ""
    line = len(after) // (len(after) // (4 * width)) if width else 0
    rows = [y for y in range(len(after) // line) if before[y * line:(y + 1) * line] != after[y * line:(y + 1) * line]]
    if not rows:
        return ""
    columns = [x for x in range(width) if any(before[y * line + 4 * x:y * line + 4 * x + 4] !=
                                              after[y * line + 4 * x:y * line + 4 * x + 4] for y in rows[::4])]
    return " in %s" % ((min(columns), rows[0], max(columns) + 1, rows[-1] + 1) if columns else (rows[0], rows[-1]),)


def settle(grabber, p):
    """Waits for the window to stop changing; its picture then."""
    last_change(grabber, p, time.monotonic())
    width, height = geometry(p, p.window)
    return grabber.grab(p.window, width, height)


CORES = "6,7"
# The display's process, whose CPU is given beside the program's.
DISPLAY_PID = None


def start_display(state, wm):
    os.makedirs(state, exist_ok=True)
    for number in range(140, 190):
        if os.path.exists("/tmp/.X%d-lock" % number) or os.path.exists("/tmp/.X11-unix/X%d" % number):
            continue
        xvfb = subprocess.Popen(["taskset", "-c", CORES, "Xvfb", ":%d" % number, "-screen", "0", "%dx%dx24" % (WIDTH, HEIGHT),
                                 "-nolisten", "tcp"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                start_new_session=True)
        socket = "/tmp/.X11-unix/X%d" % number
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and xvfb.poll() is None and not os.path.exists(socket):
            time.sleep(0.05)
        if xvfb.poll() is None and os.path.exists(socket):
            globals()["DISPLAY_PID"] = xvfb.pid
            with open(os.path.join(state, "display"), "w") as f:
                f.write(":%d" % number)
            manager = suite.WindowManager(state) if wm else None
            return xvfb, manager
        if xvfb.poll() is None:
            xvfb.kill()
    raise SystemExit("no Xvfb display could be started")


def start_program(state, program, args=()):
    return suite.Program(state, "/usr/bin/taskset", SOURCE, ini="", args=["-c", CORES, program] + list(args))


def view_point(p, x, y):
    """Screen coordinates of a point of the main window."""
    out = p.xdotool("getwindowgeometry", "--shell", p.window, check=False)
    values = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
    return int(values["X"]) + x, int(values["Y"]) + y


def titled(p, path):
    """Whether a window of the program is titled with the document's name: it has been read."""
    pattern = re.escape(os.path.basename(path)) + "$"
    return bool(p.xdotool("search", "--onlyvisible", "--pid", str(p.process.pid), "--name", pattern,
                          check=False).strip())


def program_windows(p):
    """The program's visible windows whose title starts with Korvantis, smallest first."""
    found = p.xdotool("search", "--all", "--onlyvisible", "--pid", str(p.process.pid), "--name", "^Korvantis",
                      check=False).split()
    areas = {w: geometry(p, w) for w in found}
    return sorted(found, key=lambda w: areas[w][0] * areas[w][1])


def dismiss_open_message(grabber, p):
    """The document's open message box, when it shows one, closed with Return. The box is called
    Korvantis like the main window before its document is open, and on a loaded machine it may be
    the first of the two to show: the main window is the larger one, found again afterwards."""
    deadline = time.monotonic() + 5
    box = None
    while box is None and time.monotonic() < deadline:
        windows = program_windows(p)
        box = next((w for w in windows if geometry(p, w)[0] <= MESSAGE_WIDTH), None)
        if box is None:
            time.sleep(0.1)
    if box is not None:
        p.xdotool("windowfocus", "--sync", box, check=False)
        p.xdotool("key", "Return", check=False)
        suite.wait_for("the open message to close", 30, lambda: box not in program_windows(p))
    suite.wait_for("the main window", 30,
                   lambda: any(geometry(p, w)[0] > MESSAGE_WIDTH for w in program_windows(p)))
    p.window = program_windows(p)[-1]


def time_selection(grabber, p):
    """Select All (Ctrl+A) and a click on empty ground that deselects everything, each timed."""
    results = {}
    p.xdotool("windowfocus", "--sync", p.window, check=False)
    # The view takes the keys once it has been clicked: a click on empty ground right of the
    # Oscillator selects nothing.
    ground = view_point(p, 90, 200)
    p.xdotool("mousemove", "--sync", str(ground[0]), str(ground[1]), "click", "1")
    before = settle(grabber, p)
    t = time.monotonic()
    p.xdotool("key", "ctrl+a")
    results["select_all"] = last_change(grabber, p, t, first=before)
    before = settle(grabber, p)
    t = time.monotonic()
    p.xdotool("click", "1")
    results["deselect"] = last_change(grabber, p, t, first=before)
    return results


def time_edits(grabber, p):
    """With the view holding the keys (time_selection clicked it): Delete, Undo, Cut, Paste and
    the Undo of the paste, each of everything (Ctrl+A first, untimed), each timed from its key."""
    results = {}

    def timed(name, key, select_first):
        if select_first:
            p.xdotool("key", "ctrl+a")
        before = settle(grabber, p)
        t = time.monotonic()
        p.xdotool("key", key)
        results[name] = last_change(grabber, p, t, first=before)

    timed("delete", "Delete", True)
    timed("undo_delete", "ctrl+z", False)
    timed("cut", "ctrl+x", True)
    timed("paste", "ctrl+v", False)
    timed("undo_paste", "ctrl+z", False)
    return results


def time_band(grabber, p):
    """A rubber band from empty ground below and right of every box to beyond the view's top-left
    corner, in a main window as large as the screen with its one view tiled over the whole
    workspace: the release is timed."""
    p.xdotool("windowmove", "--sync", p.window, "0", "0", check=False)
    p.xdotool("windowsize", "--sync", p.window, str(WIDTH - 20), str(HEIGHT - 20), check=False)
    settle(grabber, p)
    p.keys(p.window, "alt+w")
    time.sleep(0.5)
    p.xdotool("key", "t")
    settle(grabber, p)
    width, height = geometry(p, p.window)
    start = view_point(p, width - 80, height - 90)
    end = view_point(p, 1, 1)
    p.xdotool("mousemove", "--sync", str(start[0]), str(start[1]))
    p.xdotool("mousedown", "1")
    p.xdotool("mousemove", "--sync", str((start[0] + end[0]) // 2), str((start[1] + end[1]) // 2))
    p.xdotool("mousemove", "--sync", str(end[0]), str(end[1]))
    before = settle(grabber, p)
    t = time.monotonic()
    p.xdotool("mouseup", "1")
    return {"band": last_change(grabber, p, t, first=before)}


def make_document(make_bench, folder, count, dense):
    path = os.path.join(folder, "%s%d.kv1" % ("grid" if dense else "chain", count))
    if not os.path.exists(path):
        args = [make_bench, "chain", str(count), path]
        if dense:
            args += [str(COLUMNS), str(DX), str(DY)]
        subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
    return path


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("program")
    parser.add_argument("make_bench")
    parser.add_argument("--counts", default="1000,8000")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--wm", action="store_true")
    parser.add_argument("--only", default="start,open_cmd,open_menu,select,band,edit")
    parser.add_argument("--cores", default=CORES, help="the cores of the display and the program (6,7)")
    parser.add_argument("--grab-core", type=int, default=5, help="the core of this script's grabs (5)")
    parser.add_argument("--quiet", type=float, default=QUIET,
                        help="seconds without a change that end a figure (%.1f); more on a loaded machine" % QUIET)
    args = parser.parse_args()
    globals()["CORES"] = args.cores
    globals()["QUIET"] = args.quiet
    # The grabs run beside the program, not in its place, as a desktop's compositor would.
    os.sched_setaffinity(0, {args.grab_core})
    program = os.path.abspath(args.program)
    counts = [int(c) for c in args.counts.split(",")]
    only = set(args.only.split(","))
    state = tempfile.mkdtemp(prefix="kv_bench_sel_")
    folder = tempfile.mkdtemp(prefix="kv_bench_docs_")
    xvfb, manager = start_display(state, args.wm)
    figures = {}

    def note(name, value):
        figures.setdefault(name, []).append(value)
        print("  %-24s %7.3f s  (CPU %.3f s, display %.3f s)" % (name, value[0], value[1], value[2]), flush=True)

    try:
        grabber = Grabber(open(os.path.join(state, "display")).read().strip())
        for run in range(args.runs):
            print("run %d" % (run + 1), flush=True)
            if "start" in only:
                t, display = time.monotonic(), cpu_seconds(DISPLAY_PID)
                p = start_program(state, program)
                note("start", last_change(grabber, p, t, cpu_from_start=True, display_cpu=display))
                p.close()
            for count in counts:
                chain = make_document(args.make_bench, folder, count, False)
                if only & {"open_cmd", "select", "edit"}:
                    t, display = time.monotonic(), cpu_seconds(DISPLAY_PID)
                    p = start_program(state, program, [chain])
                    note("open_cmd %d" % count, last_change(grabber, p, t, cpu_from_start=True, display_cpu=display,
                                                            ready=lambda: titled(p, chain)))
                    dismiss_open_message(grabber, p)
                    if only & {"select", "edit"}:
                        for name, value in time_selection(grabber, p).items():
                            note("%s %d" % (name, count), value)
                    if "edit" in only:
                        for name, value in time_edits(grabber, p).items():
                            note("%s %d" % (name, count), value)
                    p.close()
                if "open_menu" in only:
                    p = start_program(state, program)
                    before = settle(grabber, p)
                    p.keys(p.window, "ctrl+o")
                    dialog = suite.wait_for("the open dialog", 60, lambda: p.find("^Open"))
                    p.xdotool("windowfocus", "--sync", dialog, check=False)
                    p.xdotool("type", "--delay", "10", chain, check=False)
                    time.sleep(0.5)
                    t = time.monotonic()
                    p.xdotool("key", "Return", check=False)
                    note("open_menu %d" % count, last_change(grabber, p, t, first=before))
                    p.close()
                if "band" in only:
                    grid = make_document(args.make_bench, folder, count, True)
                    p = start_program(state, program, [grid])
                    settle(grabber, p)
                    dismiss_open_message(grabber, p)
                    for name, value in time_band(grabber, p).items():
                        note("%s %d" % (name, count), value)
                    p.close()
    finally:
        if manager is not None:
            manager.close()
        xvfb.send_signal(signal.SIGTERM)
        xvfb.wait()
        shutil.rmtree(state, ignore_errors=True)
        shutil.rmtree(folder, ignore_errors=True)
    print("\nmedians (seconds to the last paint, the program's and the display's CPU seconds):")
    for name, values in figures.items():
        print("  %-24s %7.3f  (CPU %.3f, display %.3f)  of %d" % (name, statistics.median(v[0] for v in values),
                                                                 statistics.median(v[1] for v in values),
                                                                 statistics.median(v[2] for v in values), len(values)))


if __name__ == "__main__":
    main()
