#!/usr/bin/env python3
"""The commands a user is shown, chosen in the window program on the case's own X display with real
X input (xdotool clicks and keys), with the display bare or under a window manager of its own.

Usage:
  command_cases.py CASE bare|wm STATE PROGRAM SOURCE
     CASE: prefab_insert   Insert > Prefab... cancelled, then a prefab typed into the file dialog
                           by its bare name (the dialog opens on the prefab folder); the import is
                           seen in the view and in the saved document
           prefab_in_view  Insert > Prefab... with a prefab two boxes wide, 1400 pixels apart: the
                           boxes keep their spacing and none starts left of or above the view,
                           where no scroll bar reaches (the saved document's boxes)
           lock_module     the tool bar's Lock Module shows pressed in and the structure refuses a
                           delete and a drag; Edit > Lock Module unlocks and a delete works again
           insert_drag_undo  Insert > (the menu bar's first module) into the example, then a
                           drag of the Keyboard, then Ctrl+Z: the drag is undone and the inserted
                           module stays (the saved document's boxes)
           undo_enabled    Edit > Undo Enabled off: a delete leaves nothing that Ctrl+Z undoes;
                           on again: a delete is named by Edit's Undo item, Ctrl+Z brings it back
                           (Redo then names it) and Ctrl+Y deletes it again
     wm: openbox is started on the display for the case and ended after it ("SKIPPED:" when it is
     not installed).
     The documents are made and read back through KV_COMMAND_DOCUMENT (kv_command_document); the
     Insert menu's places come from KV_INSERT_MENU_LISTING (kv_insert_menu_listing).

Every wait has a deadline and fails naming what it waited for.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_kit import (Document, Program, enter_file_name, fail, grab_all, menu_open, pixel, read_xwd,  # noqa: E402
                        save_as, until_menu, wait_for, with_window_manager, write_png)

# The tool bar lies under the menu bar (17 rows high); its "Lock Module" button is the seventh,
# 23 pixels wide from x = 150 after three buttons, a separator of 8 and three more, 22 high from
# 3 rows into the bar. A point of the button outside its 16 x 15 icon shows its ground.
MENU_BAR_HEIGHT = 17
LOCK_BUTTON = (150 + 11, MENU_BAR_HEIGHT + 3 + 11)
LOCK_GROUND = (150 + 21, MENU_BAR_HEIGHT + 3 + 20)


def tool(*args):
    program = os.environ.get("KV_COMMAND_DOCUMENT", "")
    if not os.access(program, os.X_OK):
        fail("KV_COMMAND_DOCUMENT (%r) names no program: build kv_command_document" % program)
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
    result = subprocess.run([program] + list(args), capture_output=True, text=True, timeout=120, env=env)
    if result.returncode != 0:
        fail("kv_command_document %s ended with %d: %s" % (" ".join(args), result.returncode,
                                                           result.stderr.strip()))
    return result.stdout


def listing(path):
    """(locked, {title: (left, top, right, bottom)}) of Main in the document at path."""
    locked, modules = None, {}
    for line in tool("list", path).splitlines():
        fields = line.split("\t")
        if line.startswith("locked "):
            locked = line.split()[1] == "1"
        elif fields[0] == "module" and len(fields) == 6:
            modules[fields[1]] = tuple(int(v) for v in fields[2:])
    return locked, modules


# --- input -------------------------------------------------------------------------------------

def click(p, x, y, button="1"):
    p.xdotool("mousemove", "--window", p.window, str(x), str(y), "click", button)


def open_menu(p, key):
    """Opens a menu of the bar by its Alt key; it opens on its first enabled item."""
    if not until_menu(p, lambda: p.keys(p.window, key), 4):
        fail("the menu of %s did not open" % key)


def choose(p, key, downs, what, done):
    """Opens the menu, goes down to the item and presses Return, until done() holds."""
    for attempt in range(3):
        open_menu(p, key)
        if downs:
            p.xdotool("key", "--delay", "60", *(["Down"] * downs))
        time.sleep(0.2)
        p.xdotool("key", "Return")
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if done():
                return
            time.sleep(0.05)
        if menu_open(p):
            p.xdotool("key", "Escape")
    fail("waited for %s" % what)


def popup_window(p):
    for w in p.xdotool("search", "--onlyvisible", "--class", "korvantis", check=False).split():
        if w != p.window:
            return w
    return None


def grab_window(p, window):
    result = subprocess.run(["xwd", "-silent", "-id", window], env=p.env, capture_output=True, timeout=20)
    if result.returncode != 0:
        fail("xwd could not grab the menu: " + result.stderr.decode(errors="replace"))
    return read_xwd(result.stdout)


def menu_labels(p, key):
    """The ink width of each item's label in the menu opened by key, top to bottom: a label ends
    where a gap of 10 pixels or more begins (the shortcut sits far to its right). Each row's own
    commonest colour is its ground, so the highlighted item reads like the others."""
    open_menu(p, key)
    window = wait_for("the open menu's window", 10, lambda: popup_window(p))
    time.sleep(0.3)
    width, height, rows = grab_window(p, window)
    p.xdotool("key", "Escape")
    wait_for("the menu to close", 10, lambda: not menu_open(p))
    inked = []
    for y in range(height):
        row = rows[y]
        pixels = [tuple(row[3 * x:3 * x + 3]) for x in range(width)]
        ground = max(set(pixels), key=pixels.count)
        ink = [x for x in range(4, width - 4) if sum(abs(a - b) for a, b in zip(pixels[x], ground)) > 120]
        # A separator line crosses the menu: not text.
        inked.append(ink if len(ink) < width // 2 else [])
    labels, y = [], 0
    while y < height:
        if not inked[y]:
            y += 1
            continue
        columns, top = set(), y
        while y < height and inked[y]:
            columns.update(inked[y])
            y += 1
        # A mnemonic's underline or a separator's shade is a band of a row or two: no text.
        if y - top < 4:
            continue
        ordered = sorted(columns)
        end = ordered[0]
        for x in ordered[1:]:
            if x - end >= 10:
                break
            end = x
        labels.append(end - ordered[0] + 1)
    return labels


def expect_named(before, after, word, what):
    """after is the label of before followed by a space and word (widths in pixels)."""
    space = after - before - word
    if not 2 <= space <= 8:
        fail("%s: %d pixels wide, from %d without the step's name and %d for the name: not one word more"
             % (what, after, before, word))


# --- the cases ---------------------------------------------------------------------------------

def view_rows(picture):
    """The rows of the document area: below the menu bar and the tool bar, above the status bar."""
    return picture[2][MENU_BAR_HEIGHT + 28 + 4:picture[1] - 30]


def settled_view(p):
    """The document area once three grabs a moment apart agree: on a loaded machine the first
    paint of a window can come more than a moment late."""
    last = [None]
    same = [0]

    def settled():
        now = view_rows(grab_all(p))
        same[0] = same[0] + 1 if now == last[0] else 0
        last[0] = now
        return same[0] >= 2
    wait_for("the window to be painted", 60, settled, 0.3)
    return last[0]


def main_insert_items():
    """The plain items of the top level of the menu bar's Insert menu, top to bottom: "Prefab..."
    heads it, then the names the structure view's and the panel's menus list, sorted together."""
    listing_program = os.environ.get("KV_INSERT_MENU_LISTING", "")
    if not os.access(listing_program, os.X_OK):
        fail("KV_INSERT_MENU_LISTING (%r) names no program" % listing_program)
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
    names = set()
    for view in ([], ["panel"]):
        out = subprocess.run([listing_program] + view, capture_output=True, text=True, timeout=120,
                             env=env).stdout
        for line in out.splitlines():
            fields = line.split("\t")
            if len(fields) == 2:  # a plain item of the top level
                names.add(fields[1])
    if "Prefab..." not in names:
        fail("the insert menu lists no Prefab...")
    names.discard("Prefab...")
    return ["Prefab..."] + sorted(names, key=lambda n: n.lower())


def prefab_place():
    """Down presses from the first item of the main Insert menu to "Prefab..."."""
    return main_insert_items().index("Prefab...")


def prefab_insert(state, program, source, folder):
    p = Program(state, program, source, "Audio Out GUID=<none>\nLoadLastFile=0\n")
    try:
        wait_for("the program's folders", 30, lambda: os.path.isdir(os.path.join(p.home, "prefabs")))
        tool("prefab", os.path.join(p.home, "prefabs", "Swell.kv1"), "Swell")
        downs = prefab_place()
        empty = settled_view(p)
        # Cancelled: nothing comes in.
        choose(p, "alt+i", downs, "the Open dialog", lambda: p.find("^Open$"))
        dialog = p.find("^Open$")
        p.press_until(dialog, "Escape", "the Open dialog to close", lambda: p.find("^Open$") is None)
        # The ground the dialog covered may be painted late; an inserted module would stay.
        deadline = time.monotonic() + 10
        while view_rows(grab_all(p)) != empty:
            if time.monotonic() > deadline:
                write_png(os.path.join(state, "cancelled_prefab.png"), *grab_all(p))
                fail("a cancelled Prefab... changed the view (the window is in %s/cancelled_prefab.png)" % state)
            time.sleep(0.3)
        # The dialog opens on the prefab folder: the bare name finds the file.
        choose(p, "alt+i", downs, "the Open dialog", lambda: p.find("^Open$"))
        enter_file_name(p, "Open", "Swell.kv1", "the Open dialog to close", lambda: p.find("^Open$") is None)
        wait_for("the imported module in the view", 30, lambda: view_rows(grab_all(p)) != empty)
        path = os.path.join(folder, "imported.kv1")
        save_as(p, path)
        locked, modules = listing(path)
        if list(modules) != ["Swell"]:
            fail("the saved document holds %s, not the prefab's one module Swell" % sorted(modules))
        print("Insert > Prefab... brought Swell into the view and the saved document")
    finally:
        p.close()


def prefab_in_view(state, program, source, folder):
    p = Program(state, program, source, "Audio Out GUID=<none>\nLoadLastFile=0\n")
    try:
        wait_for("the program's folders", 30, lambda: os.path.isdir(os.path.join(p.home, "prefabs")))
        tool("wide", os.path.join(p.home, "prefabs", "Wide.kv1"))
        downs = prefab_place()
        empty = settled_view(p)
        choose(p, "alt+i", downs, "the Open dialog", lambda: p.find("^Open$"))
        enter_file_name(p, "Open", "Wide.kv1", "the Open dialog to close", lambda: p.find("^Open$") is None)
        wait_for("the imported modules in the view", 30, lambda: view_rows(grab_all(p)) != empty)
        path = os.path.join(folder, "imported.kv1")
        save_as(p, path)
        locked, modules = listing(path)
        if sorted(modules) != ["Far", "Near"]:
            fail("the saved document holds %s, not the prefab's Near and Far" % sorted(modules))
        near, far = modules["Near"], modules["Far"]
        if min(near[0], far[0], near[1], far[1]) < 0:
            fail("a box of the prefab starts outside the view: Near %s, Far %s" % (near, far))
        if far[0] - near[0] != 1400 or far[1] != near[1]:
            fail("the prefab's boxes lost their spacing: Near %s, Far %s" % (near, far))
        if near[0] > 640:
            fail("Near starts at x = %d, right of the middle of the view the prefab was asked into" % near[0])
        print("Insert > Prefab... placed Near at %s and Far at %s" % (near[:2], far[:2]))
    finally:
        p.close()


def caption(d, box):
    """The main-window point of a module's caption, from its stored box."""
    return d.at(box[0] + 30, box[1] + 6)


def lock_module(state, program, source, folder):
    d = Document(state, program, source)
    try:
        p = d.p
        # The boxes take their sizes once shown: the document as the window has it.
        d.save()
        locked, modules = listing(d.path)
        keyboard = modules["Keyboard"]
        ground = grab_all(p)
        unlocked_ground = pixel(ground, *LOCK_GROUND)
        click(p, *LOCK_BUTTON)
        wait_for("the Lock Module button to show pressed in", 30,
                 lambda: pixel(grab_all(p), *LOCK_GROUND) != unlocked_ground)
        # The locked structure selects nothing, deletes nothing and moves nothing.
        x, y = caption(d, keyboard)
        p.xdotool("mousemove", "--window", p.window, x, y, "click", "1")
        p.keys(p.window, "Delete")
        p.xdotool("mousemove", "--window", p.window, x, y, "mousedown", "1")
        for step in range(1, 9):
            p.xdotool("mousemove", "--window", p.window, str(int(x) + 5 * step), y)
            time.sleep(0.02)
        p.xdotool("mouseup", "1")
        time.sleep(0.5)
        d.save()
        locked, after = listing(d.path)
        if not locked:
            fail("the saved document is not locked after Lock Module")
        if after != modules:
            fail("the locked structure changed: %s became %s" % (modules, after))
        # Edit > Lock Module unlocks: the editing items are greyed, so the Edit menu opens on
        # "Select..."; then "Grab Screenshot...", "Snap to Grid", "Undo Enabled", "Lock Module".
        choose(p, "alt+e", 4, "the Lock Module button to come up again",
               lambda: pixel(grab_all(p), *LOCK_GROUND) == unlocked_ground)
        p.xdotool("mousemove", "--window", p.window, x, y, "click", "1")
        time.sleep(0.3)
        p.keys(p.window, "Delete")
        wait_for("the unlocked Keyboard to be deleted", 30, lambda: "Keyboard" not in listing(save_now(d))[1])
        if listing(d.path)[0]:
            fail("the saved document stayed locked")
        print("Lock Module locked the structure from the tool bar and unlocked it from the Edit menu")
    finally:
        d.close()


def save_now(d):
    d.save()
    return d.path


def structure_area(d, picture):
    """The structure view's pixels from its origin, 600 x 140: the three modules of the document."""
    ox, oy = d.origin
    return [row[3 * ox:3 * (ox + 600)] for row in picture[2][oy:oy + 140]]


def insert_drag_undo(state, program, source, folder):
    d = Document(state, program, source)
    try:
        p = d.p
        # A save starts the undo history afresh: the document is read back only at the end.
        locked, modules = listing(d.path)
        items = main_insert_items()
        # "Container" goes into Main from the menu bar (an "IO Mod" only goes inside a container).
        if "Container" not in items:
            fail("the menu bar's Insert menu lists no Container: %s" % items)
        shown = settled_view(p)
        choose(p, "alt+i", items.index("Container"), "the inserted module in the view",
               lambda: view_rows(grab_all(p)) != shown)
        inserted = settled_view(p)
        x, y = caption(d, modules["Keyboard"])
        p.xdotool("mousemove", "--window", p.window, x, y, "mousedown", "1")
        for step in range(1, 9):
            p.xdotool("mousemove", "--window", p.window, str(int(x) + 5 * step), y)
            time.sleep(0.02)
        p.xdotool("mouseup", "1")
        wait_for("the Keyboard to move", 30, lambda: view_rows(grab_all(p)) != inserted)
        dragged = settled_view(p)
        p.keys(p.window, "ctrl+z")
        wait_for("Ctrl+Z to change the view", 30, lambda: view_rows(grab_all(p)) != dragged)
        locked, after = listing(save_now(d))
        added = sorted(set(after) - set(modules))
        if len(added) != 1 or set(modules) - set(after):
            fail("after Insert > Container, a drag and Ctrl+Z the document holds %s; before, %s"
                 % (sorted(after), sorted(modules)))
        # The stored size is the one the example was written with until the box is shown: the
        # place is what the drag and its undo change.
        if after["Keyboard"][:2] != modules["Keyboard"][:2]:
            fail("Ctrl+Z left the Keyboard at %s, not where it was before the drag, %s"
                 % (after["Keyboard"], modules["Keyboard"]))
        print("Insert > Container, a drag and Ctrl+Z: the drag undone, %s kept" % added[0])
    finally:
        d.close()


def undo_enabled(state, program, source, folder):
    d = Document(state, program, source)
    try:
        p = d.p
        locked, modules = listing(d.path)
        # Edit opens on "Cu&t" while nothing can be undone; "Undo Enabled" is nine items below.
        choose(p, "alt+e", 9, "UndoEnable=0 in the settings", lambda: p.settings().get("UndoEnable") == "0")
        p.xdotool("mousemove", "--window", p.window, *caption(d, modules["Keyboard"]), "click", "1")
        time.sleep(0.3)
        selected = structure_area(d, grab_all(p))
        p.keys(p.window, "Delete")
        wait_for("the Keyboard to go", 30, lambda: structure_area(d, grab_all(p)) != selected)
        deleted = structure_area(d, grab_all(p))
        p.keys(p.window, "ctrl+z")
        time.sleep(1.0)
        if structure_area(d, grab_all(p)) != deleted:
            fail("Ctrl+Z changed the patch though undo was off when the Keyboard was deleted")
        if "Keyboard" in listing(save_now(d))[1]:
            fail("the Keyboard is back after Ctrl+Z with undo off")

        choose(p, "alt+e", 9, "UndoEnable=1 in the settings", lambda: p.settings().get("UndoEnable") == "1")
        plain = menu_labels(p, "alt+e")
        before = structure_area(d, grab_all(p))
        p.xdotool("mousemove", "--window", p.window, *caption(d, modules["Speakers"]), "click", "1")
        time.sleep(0.3)
        selected = structure_area(d, grab_all(p))
        p.keys(p.window, "Delete")
        wait_for("the Speakers to go", 30, lambda: structure_area(d, grab_all(p)) != selected)
        gone = structure_area(d, grab_all(p))
        named = menu_labels(p, "alt+e")
        # Undo, Redo, then Cut, Copy, Paste and Delete: "&Undo Delete" is "&Undo" and "Delete".
        expect_named(plain[0], named[0], named[5], "Edit's Undo item after a delete (labels %s, then %s)"
                     % (plain, named))
        p.keys(p.window, "ctrl+z")
        wait_for("Ctrl+Z to bring the Speakers back", 30, lambda: structure_area(d, grab_all(p)) == before)
        redo = menu_labels(p, "alt+e")
        expect_named(plain[1], redo[1], redo[5], "Edit's Redo item after the undo")
        p.keys(p.window, "ctrl+y")
        wait_for("Ctrl+Y to delete the Speakers again", 30, lambda: structure_area(d, grab_all(p)) == gone)
        locked, after = listing(save_now(d))
        if "Speakers" in after or "Keyboard" in after or "Voices" not in after:
            fail("the saved document holds %s after Ctrl+Y" % sorted(after))
        print("undo off left no step; on again, Undo and Redo named the delete and Ctrl+Z, Ctrl+Y worked")
    finally:
        d.close()


def main(argv):
    if len(argv) < 6:
        fail(__doc__)
    case, manager, state, program, source = argv[1:6]
    cases = {"prefab_insert": prefab_insert, "prefab_in_view": prefab_in_view, "lock_module": lock_module,
             "undo_enabled": undo_enabled, "insert_drag_undo": insert_drag_undo}
    if case not in cases or manager not in ("bare", "wm"):
        fail(__doc__)
    folder = tempfile.mkdtemp(prefix="kv_commands_")
    try:
        run = lambda: cases[case](state, program, source, folder)  # noqa: E731
        if manager == "wm":
            with_window_manager(state, run)
        else:
            run()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main(sys.argv)
