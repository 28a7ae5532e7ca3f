#!/usr/bin/env python3
"""List memories ("Patch Mem - List B") wired into each other, worked with real X input on the bare
display and under openbox. The documents are made and read back by KV_LIST_MEMORY_DOCUMENT
(kv_list_memory_document; the test registration names it).

Usage:
  list_memory_cases.py CASE WM STATE PROGRAM SOURCE
     CASE: long_chain or loop_wired; WM: bare, or wm for openbox managing the display (SKIPPED
     where openbox is missing).

  long_chain  a chain of 1,000, each one's List Out into the next one's Value, opened from the
              command line: the first box and its wire to the second painted (within 60 s: a
              chain told with the cube of its length took longer), a click on the first box's
              caption selects it, File > Exit ends the program with 0 and asks nothing. The
              seconds from the start to the painted box are printed (a figure, not a bound).
  loop_wired  "First" wired into "Second", "Alone" wired to nothing and a Patch Select, with Main's
              panel and structure view tiled: Second's List Out dragged to First's Value and
              Alone's List Out to its own Value (two loops), both wires drawn and the program
              running; the next program picked on the panel's bar, a name typed into Alone's Name
              in its property pane and its Value's list opened; Ctrl+S saves the loops and the
              name, File > Exit ends with 0; opened again, the wires are drawn, the next program
              is picked, a click selects and Exit ends with 0.

Every wait has a deadline and fails naming what it waited for.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

from program_bar_cases import BUTTON, bar_of
from window_kit import (Program, box_right, click_field, context_menu_at, drag, fail, from_menu, grab_all, menu_open,
                        new_section_title, open_and_settle, pixel, plug_row, read_xwd_rows, region, save_again,
                        settled_grab, wait_for, with_window_manager, write_png)

WHITE = (255, 255, 255)
CAPTION_GREY = (128, 128, 128)
# Where the documents place their boxes; the first of them at the same place in both.
CHAIN_FIRST = (40, 40)
FIRST, SECOND, ALONE = (40, 40), (40, 200), (240, 40)


def view_origin(picture):
    """The main-window point that shows the document's (0, 0) in Main's structure view, found by
    the top row of the first box's caption, 30 points of its grey in a row on the view's white;
    None while not painted.
    A box's caption is 4 pixels below its top; plug rows follow 11 pixels apart, the first 21 below
    the top."""
    w, h, rows = picture
    grey = bytes(CAPTION_GREY) * 30
    for y in range(1, h):
        x = rows[y].find(grey)
        while x >= 0:
            # On the view's white, unlike the window's grey lines.
            left = x // 3
            if x % 3 == 0 and left >= 1 and WHITE == pixel(picture, left - 1, y) == pixel(picture, left, y - 1):
                return left - CHAIN_FIRST[0], y - CHAIN_FIRST[1]
            x = rows[y].find(grey, x + 1)
    return None


def placed(origin, box):
    """The main-window point of the top-left of the box the document places at box."""
    return origin[0] + box[0], origin[1] + box[1]


def at(box, dx, dy):
    return box[0] + dx, box[1] + dy


def caption(box):
    return at(box, 16, 7)


# A box is as wide as its widest label; the wires leave and reach it 10 pixels out from its sides.
WIRE_REACH = 10


def value_start(box):
    return box[0] + 2, plug_row(box, 1)


def list_out_end(picture, box):
    """The end of the box's List Out dash: its grey ground's last point on that row."""
    return box_right(picture, box, 2) - 1, plug_row(box, 2)


def selected(picture, box):
    """The caption's ground in the selection's dark blue, not the resting grey."""
    r, g, b = pixel(picture, *at(box, 2, 2))
    return b >= 100 and r < 60 and g < 60


def tool_or_fail():
    tool = os.environ.get("KV_LIST_MEMORY_DOCUMENT", "")
    if not os.access(tool, os.X_OK):
        fail("KV_LIST_MEMORY_DOCUMENT (%r) names no program making the documents: build kv_list_memory_document"
             % tool)
    return tool


def run_tool(tool, *args):
    done = subprocess.run([tool] + list(args), capture_output=True, text=True, timeout=120,
                          env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0"))
    if done.returncode != 0:
        fail("kv_list_memory_document %s: %s" % (" ".join(args), done.stderr.strip()))
    return done.stdout


def read_memories(tool, path):
    """{title: (the title of the module feeding its Value or "-", its Name)} of the document."""
    found = {}
    for line in run_tool(tool, "read", path).splitlines():
        title, feeder, name = (line.split("\t") + ["", ""])[:3]
        found[title] = (feeder, name)
    return found


def keep(p, name):
    write_png(os.path.join(p.state, name), *grab_all(p))
    return "%s/%s" % (p.state, name)


def act_until(act, done, tries=3, every=10):
    """act() until done() holds within `every` seconds of it, `tries` times at most: on a busy
    machine a click or a key can go missing. Whether done() came."""
    for attempt in range(tries):
        act()
        deadline = time.monotonic() + every
        while time.monotonic() < deadline:
            if done():
                return True
            time.sleep(0.1)
    return False


def click_until_selected(p, box, what):
    """A click on the box's caption until the caption shows it selected."""
    if not act_until(lambda: p.xdotool("mousemove", "--window", p.window, *map(str, caption(box)), "click", "1"),
                     lambda: selected(grab_all(p), box)):
        fail("%s showed no selection after three clicks on its caption (the window is in %s)"
             % (what, keep(p, "not_selected.png")))


def chain_painted(picture):
    """The first box of the chain once it and its wire to the second are painted: the caption's
    grey, and anything but the view's white between the boxes on the List Out row; or None."""
    origin = view_origin(picture)
    if origin is None:
        return None
    first = placed(origin, CHAIN_FIRST)
    y = at(first, 0, 43)[1]
    if all(pixel(picture, x, y + dy) == WHITE for x in range(at(first, 80, 0)[0], at(first, 120, 0)[0])
           for dy in (-3, -2, -1, 0, 1, 2, 3)):
        return None
    return first


def long_chain(state, program, source):
    tool = tool_or_fail()
    folder = tempfile.mkdtemp(prefix="kv_chain_")
    path = os.path.join(folder, "chain.kv1")
    run_tool(tool, "chain", "1000", path)
    p = None
    try:
        begin = time.monotonic()
        p = Program(state, program, source, "Audio Out GUID=<none>\nLoadLastFile=0\n", [path])
        wait_for("the title naming chain.kv1", 60, lambda: p.title().endswith("chain.kv1"))
        try:
            # Only the view's top-left corner is read: a whole grab takes half a second to read here.
            first = wait_for("the chain's first box and its wire painted", 60,
                             lambda: chain_painted(read_xwd_rows(p.xwd(), 300, 240)), 0.02)
        except SystemExit:
            print("the window is in " + keep(p, "chain_unpainted.png"), file=sys.stderr)
            raise
        print("a chain of 1,000 list memories painted %.2f s after the program's start" % (time.monotonic() - begin))
        settled_grab(p)
        click_until_selected(p, first, "the chain's first box")
        p.exit_through_the_menu()
    finally:
        if p is not None:
            p.close()
        shutil.rmtree(folder, ignore_errors=True)


def line_points(start, end, count):
    return [(start[0] + (end[0] - start[0]) * i // count, start[1] + (end[1] - start[1]) * i // count)
            for i in range(2, count - 1)]


def blank_around(picture, point):
    return all(pixel(picture, point[0] + dx, point[1] + dy) == WHITE for dx in (-2, -1, 0, 1, 2)
               for dy in (-2, -1, 0, 1, 2))


class Pair:
    """The pair's document in the main window with Main's panel and structure view tiled side by
    side: the boxes' top-lefts and the program bar's "next" arrow, as found in the grab blank."""

    def __init__(self, p, what):
        self.p = p
        found = [None, None]

        def tiled():
            picture = grab_all(p)
            found[0], found[1] = view_origin(picture), bar_of(picture)
            return found[0] is not None and found[1] is not None
        # Main's panel opens in front of its structure view: Window > Tile shows both.
        if not act_until(lambda: from_menu(p, "alt+w", ["t"], "Window > Tile", lambda: not menu_open(p), 20), tiled):
            fail("%s: no structure view beside a panel with its program bar after Window > Tile (the window "
                 "is in %s)" % (what, keep(p, "not_tiled.png")))
        origin, (left, top, drop_down) = found
        self.first, self.second, self.alone = (placed(origin, box) for box in (FIRST, SECOND, ALONE))
        self.empty = placed(origin, (400, 400))
        self.next_program = (left + BUTTON + BUTTON // 2, top - BUTTON // 2)
        # Inside the name field's frame, whose corners are drawn a shade differently after a
        # partial repaint.
        self.program_name = (left + 2 * BUTTON + 4, top - BUTTON + 2, drop_down - left - 2 * BUTTON - 8, BUTTON - 6)
        self.blank = settled_grab(p)

    def loop_wire_drawn(self, now):
        """Whether the line from Second's List Out to First's Value is drawn: of its points that
        were blank before the wire (the wire from First to Second crosses it), most are painted now."""
        x, y = list_out_end(self.blank, self.second)
        start = (x + 1 + WIRE_REACH, y)
        x, y = value_start(self.first)
        end = (x - 2 - WIRE_REACH, y)
        points = [pt for pt in line_points(start, end, 24) if blank_around(self.blank, pt)]
        painted = [pt for pt in points if not blank_around(now, pt)]
        return len(points) >= 8 and len(painted) >= len(points) * 3 // 4

    def self_wire_drawn(self, now):
        """The ends of Alone's wire from its List Out to its own Value, left of the Value's dash
        and right of the List Out's: the line between them runs under the box."""
        x, y = value_start(self.alone)
        left = any(pixel(now, x - dx, y + dy) != WHITE for dx in range(4, WIRE_REACH) for dy in (-1, 0, 1))
        x, y = list_out_end(self.blank, self.alone)
        right = any(pixel(now, x + dx, y + dy) != WHITE for dx in range(3, WIRE_REACH) for dy in (-1, 0, 1))
        return left and right

    def grab(self, what):
        """The main window, once the program is known to run still: a loop told for ever ends it."""
        if self.p.process.poll() is not None:
            fail("the program ended (%s) after %s; its output:\n%s"
                 % (self.p.process.returncode, what, self.p.output()[-3000:]))
        return grab_all(self.p)

    def wire_loops(self):
        p = self.p
        what = "the wire from Second's List Out to First's Value"
        drag(p, list_out_end(self.blank, self.second), value_start(self.first))
        wait_for(what, 10, lambda: self.loop_wire_drawn(self.grab(what)), 0.1)
        what = "the wire from Alone's List Out to its own Value"
        drag(p, list_out_end(self.blank, self.alone), value_start(self.alone))
        wait_for(what, 10, lambda: self.self_wire_drawn(self.grab(what)), 0.1)

    def click_empty(self):
        self.p.xdotool("mousemove", "--window", self.p.window, *map(str, self.empty), "click", "1")
        time.sleep(0.3)

    def next_patch(self):
        """The bar's "next" arrow, until the program's name it shows changes."""
        p = self.p
        x, y = self.next_program
        before = region(self.grab("the next program"), *self.program_name)
        if not act_until(lambda: p.xdotool("mousemove", "--window", p.window, str(x), str(y), "click", "1"),
                         lambda: region(self.grab("the next program"), *self.program_name) != before):
            fail("the program bar showed no other program after three clicks on its next arrow (the window is "
                 "in %s)" % keep(p, "no_next_program.png"))

    def name_alone(self, name):
        """Types the name into Alone's Name in its property pane, and opens and closes its Value's
        list: the list memory's Value reads through the loop."""
        p = self.p
        # A click on the empty view first: the context menu of the wire just drawn, which is
        # selected, has no Properties.
        self.click_empty()
        closed = grab_all(p)
        context_menu_at(p, *caption(self.alone), "Alone")
        p.xdotool("key", "Up")  # Properties, the last item
        time.sleep(0.1)
        p.xdotool("key", "Return")
        wait_for("the context menu to close", 10, lambda: not menu_open(p))
        origin = wait_for("Alone's property pane", 30, lambda: new_section_title(closed, grab_all(p)), 0.2)
        field = (origin[0] + PANE_NAME_FIELD[0], origin[1] + PANE_NAME_FIELD[1])
        click_field(p, field)
        p.xdotool("key", "--clearmodifiers", "ctrl+a")
        p.xdotool("type", "--delay", "50", name)
        p.xdotool("key", "Return")
        listed = (origin[0] + PANE_VALUE_LIST[0], origin[1] + PANE_VALUE_LIST[1])
        p.xdotool("mousemove", "--window", p.window, str(listed[0]), str(listed[1]), "click", "1")
        time.sleep(0.5)
        p.xdotool("key", "Escape")
        time.sleep(0.3)
        if menu_open(p):
            p.xdotool("key", "Escape")
        # Nothing of the pane's fields holds the keyboard for the save.
        self.click_empty()
        self.grab("Alone's Value list opened")


# Alone's property pane, from the top-left of its "Module" title: its Name field and its Value's
# list box (points 40 pixels into them).
PANE_NAME_FIELD = (85, 76)
PANE_VALUE_LIST = (85, 97)


def loop_wired(state, program, source):
    tool = tool_or_fail()
    folder = tempfile.mkdtemp(prefix="kv_loop_")
    path = os.path.join(folder, "loop.kv1")
    run_tool(tool, "pair", path)
    p = None
    try:
        p, _ = open_and_settle(state, program, source, path)
        pair = Pair(p, "the new pair")
        pair.wire_loops()
        pair.next_patch()
        pair.name_alone("Looped")
        save_again(p, path)
        saved = read_memories(tool, path)
        expected = {"First": ("Second", "Patch Mem - List B"), "Second": ("First", "Patch Mem - List B"),
                    "Alone": ("Alone", "Looped")}
        if saved != expected:
            fail("the saved document holds %s, not %s (the window is in %s)" % (saved, expected, keep(p, "saved.png")))
        p.exit_through_the_menu()
        p.close()

        p, _ = open_and_settle(state, program, source, path)
        again = Pair(p, "the reopened pair")
        # Found in the new grab, the wires are checked against the blank view of the first open.
        again.blank, shown = pair.blank, again.blank
        if not again.loop_wire_drawn(shown) or not again.self_wire_drawn(shown):
            fail("the reopened document does not show both loops' wires (the window is in %s)"
                 % keep(p, "reopened.png"))
        again.next_patch()
        click_until_selected(p, again.alone, "Alone's box")
        p.exit_through_the_menu()
        reread = read_memories(tool, path)
        if reread != expected:
            fail("after the second open the document holds %s, not %s" % (reread, expected))
    finally:
        if p is not None:
            p.close()
        shutil.rmtree(folder, ignore_errors=True)


CASES = {"long_chain": long_chain, "loop_wired": loop_wired}


def main(argv):
    if len(argv) != 6 or argv[1] not in CASES or argv[2] not in ("bare", "wm"):
        fail(__doc__)
    case, wm, state, program, source = argv[1:6]

    def run():
        CASES[case](state, program, source)

    if wm == "wm":
        with_window_manager(state, run)
    else:
        run()


if __name__ == "__main__":
    main(sys.argv)
