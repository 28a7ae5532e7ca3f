"""The main window (window_suite.py runs these): the first start, a document opened, played and
stopped, the frame's placement, the menu bar against its golden picture, a container's window, a
drag undone, and a screenshot of the view."""

import os
import shutil
import struct
import tempfile
import time
import zlib

from window_kit import (GOLDEN, Document, Program, enter_file_name, fail, grab_all, read_png, view_origin, wait_for,
                        write_png)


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


def first_start_plugin_folder_set(state, program, source):
    """A first start whose settings already name a plug-in folder (written by hand, or brought
    from another machine): the default skin still comes in, no box says it is missing, and the
    folder named stays."""
    plugins = tempfile.mkdtemp(prefix="kv_plugins_")
    p = Program(state, program, source, "VstPath=%s\n" % plugins)
    try:
        if not os.path.isfile(os.path.join(p.home, "skins/default/global.txt")):
            fail("the default skin was not copied into the program folder")
        p.exit_through_the_menu()
        if p.settings().get("VstPath") != plugins:
            fail("the plug-in folder named in the settings became %r" % p.settings().get("VstPath"))
        with open(os.path.join(p.folder, "program.log"), errors="replace") as log:
            said = log.read()
        if "skin" in said.lower():
            fail("the program spoke of the skin: %s" % said.strip())
    finally:
        p.close()
        shutil.rmtree(plugins, ignore_errors=True)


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


def crop(picture, width, height):
    w, h, rows = picture
    if w < width or h < height:
        fail("the window is %dx%d, smaller than the %dx%d compared" % (w, h, width, height))
    return width, height, [row[:width * 3] for row in rows[:height]]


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
