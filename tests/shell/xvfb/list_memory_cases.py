#!/usr/bin/env python3
"""List memories ("Patch Mem - List B") wired into each other, worked with real X input on the bare
display and under openbox. The documents are made and read back by KV_LIST_MEMORY_DOCUMENT
(kv_list_memory_document; the test registration names it).

Usage:
  list_memory_cases.py CASE WM STATE PROGRAM SOURCE
     CASE: long_chain or loop_wired; WM: bare, or wm for openbox managing the display (SKIPPED
     where openbox is missing).

  long_chain  a chain of 1,000, each one's List Out into the next one's Value, opened from the
              command line: the first boxes and their wires painted, a click on the first box's
              caption selects it, File > Exit ends the program with 0 and asks nothing. The
              seconds from the start to the settled window are printed (a figure, not a bound).
  loop_wired  "First" wired into "Second" and "Alone" wired to nothing: Second's List Out dragged
              to First's Value and Alone's List Out to its own Value (two loops), both wires
              drawn; a name typed into Alone's Name in its property pane and its Value's list
              opened; Ctrl+S saves the loops and the name, File > Exit ends with 0; opened again,
              the wires are drawn, a click selects and Exit ends with 0.

Every wait has a deadline and fails naming what it waited for.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

from window_kit import (Program, box_right, click_field, context_menu_at, drag, fail, grab_all, menu_open, new_section_title,
                        open_and_settle, pixel, save_again, settled_grab, wait_for, with_window_manager, write_png)

WHITE = (255, 255, 255)
# Main's structure view shows the document's point (0, 0) at this point of the main window, and a
# box's caption 4 pixels below its top; plug rows follow 11 pixels apart, the first 21 below the top.
VIEW = (4, 69)
CHAIN_FIRST = (40, 40)
FIRST, SECOND, ALONE = (40, 40), (40, 200), (240, 40)


def at(box, dx, dy):
    return VIEW[0] + box[0] + dx, VIEW[1] + box[1] + dy


def caption(box):
    return at(box, 16, 7)


# A box is as wide as its widest label; the wires leave and reach it 10 pixels out from its sides.
WIRE_REACH = 10


def value_start(box):
    return at(box, 2, 32)


def list_out_end(picture, box):
    """The end of the box's List Out dash: its grey ground's last point on that row."""
    return box_right(picture, at(box, 0, 0), 2) - 1, at(box, 0, 43)[1]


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


def click_until_selected(p, box, what):
    """A click on the box's caption until the caption shows it selected (three tries): on a busy
    machine a click can go missing."""
    for attempt in range(3):
        p.xdotool("mousemove", "--window", p.window, *map(str, caption(box)), "click", "1")
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if selected(grab_all(p), box):
                return
            time.sleep(0.1)
    fail("%s showed no selection after three clicks on its caption (the window is in %s)"
         % (what, keep(p, "not_selected.png")))


def chain_painted(picture):
    """Whether the chain's first box and its wire to the second are painted: the caption's grey,
    and anything but the view's white between the boxes on the List Out row."""
    if pixel(picture, *at(CHAIN_FIRST, 2, 2)) == WHITE:
        return False
    y = at(CHAIN_FIRST, 0, 43)[1]
    return any(pixel(picture, x, y + dy) != WHITE for x in range(at(CHAIN_FIRST, 80, 0)[0], at(CHAIN_FIRST, 120, 0)[0])
               for dy in (-3, -2, -1, 0, 1, 2, 3))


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
            wait_for("the chain's first box and its wire painted", 60, lambda: chain_painted(grab_all(p)), 0.05)
        except SystemExit:
            print("the window is in " + keep(p, "chain_unpainted.png"), file=sys.stderr)
            raise
        print("a chain of 1,000 list memories painted %.2f s after the program's start" % (time.monotonic() - begin))
        settled_grab(p)
        click_until_selected(p, CHAIN_FIRST, "the chain's first box")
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


def loop_wire_drawn(before, now):
    """Whether the line from Second's List Out to First's Value is drawn: of its points that were
    blank before the wire (the wire from First to Second crosses it), most are painted now."""
    x, y = list_out_end(before, SECOND)
    start = (x + 1 + WIRE_REACH, y)
    x, y = value_start(FIRST)
    end = (x - 2 - WIRE_REACH, y)
    points = [pt for pt in line_points(start, end, 24) if blank_around(before, pt)]
    painted = [pt for pt in points if not blank_around(now, pt)]
    return len(points) >= 8 and len(painted) >= len(points) * 3 // 4


def self_wire_drawn(blank, now):
    """The ends of Alone's wire from its List Out to its own Value, left of the Value's dash and
    right of the List Out's: the line between them runs under the box."""
    x, y = value_start(ALONE)
    left = any(pixel(now, x - dx, y + dy) != WHITE for dx in range(4, WIRE_REACH) for dy in (-1, 0, 1))
    x, y = list_out_end(blank, ALONE)
    right = any(pixel(now, x + dx, y + dy) != WHITE for dx in range(3, WIRE_REACH) for dy in (-1, 0, 1))
    return left and right


def wire_loops(p, blank):
    drag(p, list_out_end(blank, SECOND), value_start(FIRST))
    wait_for("the wire from Second's List Out to First's Value", 10,
             lambda: loop_wire_drawn(blank, grab_all(p)), 0.1)
    drag(p, list_out_end(blank, ALONE), value_start(ALONE))
    wait_for("the wire from Alone's List Out to its own Value", 10, lambda: self_wire_drawn(blank, grab_all(p)), 0.1)


# Alone's property pane, from the top-left of its "Module" title: its Name field and its Value's
# list box (points 40 pixels into them).
PANE_NAME_FIELD = (85, 76)
PANE_VALUE_LIST = (85, 97)


def name_alone(p, name):
    """Types the name into Alone's Name in its property pane, and opens and closes its Value's
    list: the list memory's Value reads through the loop."""
    # A click on the empty view first: the context menu of the wire just drawn, which is selected,
    # has no Properties.
    p.xdotool("mousemove", "--window", p.window, "300", "380", "click", "1")
    time.sleep(0.3)
    closed = grab_all(p)
    context_menu_at(p, *caption(ALONE), "Alone")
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
    p.xdotool("mousemove", "--window", p.window, "300", "380", "click", "1")
    time.sleep(0.3)


def loop_wired(state, program, source):
    tool = tool_or_fail()
    folder = tempfile.mkdtemp(prefix="kv_loop_")
    path = os.path.join(folder, "loop.kv1")
    run_tool(tool, "pair", path)
    p = None
    try:
        p, blank = open_and_settle(state, program, source, path)
        if pixel(blank, *at(FIRST, 2, 2)) == WHITE:
            fail("First's box is not where the case looks for it (the window is in %s)" % keep(p, "pair.png"))
        wire_loops(p, blank)
        name_alone(p, "Looped")
        save_again(p, path)
        saved = read_memories(tool, path)
        expected = {"First": ("Second", "Patch Mem - List B"), "Second": ("First", "Patch Mem - List B"),
                    "Alone": ("Alone", "Looped")}
        if saved != expected:
            fail("the saved document holds %s, not %s (the window is in %s)" % (saved, expected, keep(p, "saved.png")))
        p.exit_through_the_menu()
        p.close()

        p, shown = open_and_settle(state, program, source, path)
        if not loop_wire_drawn(blank, shown) or not self_wire_drawn(blank, shown):
            fail("the reopened document does not show both loops' wires (the window is in %s)"
                 % keep(p, "reopened.png"))
        click_until_selected(p, ALONE, "Alone's box")
        p.exit_through_the_menu()
        again = read_memories(tool, path)
        if again != expected:
            fail("after the second open the document holds %s, not %s" % (again, expected))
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
