"""Front panels (window_suite.py runs these): a knob heard through JACK and its values read back,
a tab box inside a group box, and a list entry."""

import os
import shutil
import subprocess
import tempfile
import time

from jack_kit import (JackServer, connect_to_program, judge, start_on_jack, start_recording, start_sequencer,
                      wait_recording)
from window_kit import (PROPERTY_SECTION_BLUE, Program, context_menu_at, fail, grab_all, insert_at, insert_menu_places,
                        knob_on_panel, knob_values, menu_open, open_and_settle, panel_area, pixel, region,
                        release_ratio, save_again, save_and_read, save_as, settled_grab, stop_helpers,
                        type_into_box, until_menu, wait_for, write_png)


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
        server.close()
        if p is not None:
            p.close()
        shutil.rmtree(folder, ignore_errors=True)


# --- a tab box inside a group box on a front panel ------------------------------------------------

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


def until(seconds, probe):
    """probe()'s first true answer within the time, else its last answer."""
    deadline = time.monotonic() + seconds
    while True:
        value = probe()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(0.05)


def entry_document(kind, folder):
    """The panel with an entry above a tab box that kv_list_entry_document (KV_LIST_ENTRY_DOCUMENT)
    makes in the folder, kind "" for the list entry, "_text" for the text entry: (its path, a
    function answering what the saved document holds, None while it is unreadable)."""
    tool = os.environ.get("KV_LIST_ENTRY_DOCUMENT", "")
    if not os.access(tool, os.X_OK):
        fail("KV_LIST_ENTRY_DOCUMENT (%r) names no program making the entry's document: build "
             "kv_list_entry_document" % tool)
    path = os.path.join(folder, "entry.kv1")
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
    made = subprocess.run([tool, "make" + kind, path], capture_output=True, text=True, timeout=60, env=env)
    if made.returncode != 0:
        fail("kv_list_entry_document make%s: %s" % (kind, made.stderr.strip()))

    def stored():
        result = subprocess.run([tool, "read" + kind, path], capture_output=True, text=True, timeout=60, env=env)
        return result.stdout.split() if result.returncode == 0 else None
    return path, stored


def entry_place(state, shown):
    """(left, top) of the entry: 60 pixels above the tab box's outline; the entry is 160 wide and
    24 high."""
    corner = tab_box_corner(shown)
    if corner is None:
        write_png(os.path.join(state, "entry_seen.png"), *shown)
        fail("no tab box on the panel (the window is in %s/entry_seen.png)" % state)
    return corner[0], corner[1] - 60


def save_with_keys(p, path):
    before = os.stat(path).st_mtime_ns
    time.sleep(0.02)  # a new modification time even on coarse clocks
    p.press_until(p.window, "ctrl+s", "the document to be saved", lambda: os.stat(path).st_mtime_ns != before)


def list_entry_pick(state, program, source):
    """A patch whose front panel holds a list entry wired to the page of a tab box with the pages
    "Page 1" and "Page 2", showing the first (made by kv_list_entry_document,
    KV_LIST_ENTRY_DOCUMENT). With the mouse only: a click on the entry puts its drop-down box over
    it with its list dropped down (the box stays while the list has the keyboard), and a click on
    "Page 2" in the list picks it; the box goes with the list. Saved with Ctrl+S and the program
    left through File > Exit, the document holds the second item in the entry and as the tab box's
    page."""
    folder = tempfile.mkdtemp(prefix="kv_list_entry_")
    path, stored = entry_document("", folder)
    if stored() != ["0", "0"]:
        fail("the list entry document was made as %r, not on the first item" % stored())
    try:
        p, shown = open_and_settle(state, program, source, path)
        try:
            left, top = entry_place(state, shown)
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
                save_with_keys(p, path)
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


def text_entry_typed(state, program, source):
    """The same panel with a text entry in the list entry's place, wired to the text of a Text To
    Float that holds "2.5" (made by kv_list_entry_document, KV_LIST_ENTRY_DOCUMENT). A click on the
    entry puts its edit box over it; Ctrl+A, "7.25" typed and Return: the box goes at once, the
    entry shows another text than before, and saved with Ctrl+S the document holds "7.25" in the
    entry and the Text To Float. Left through File > Exit, the document stays so."""
    folder = tempfile.mkdtemp(prefix="kv_text_entry_")
    path, stored = entry_document("_text", folder)
    if stored() != ["2.5", "2.5"]:
        fail("the text entry document was made as %r, not holding 2.5" % stored())
    try:
        p, shown = open_and_settle(state, program, source, path)
        try:
            left, top = entry_place(state, shown)
            area = (left, top, 160, 24)

            def text_points(picture):
                """The light points of the entry's text, between the grips that a click selecting
                the entry draws on its frame, which the selection's green does not count among."""
                rows = region(picture, left + 3, top + 5, 154, 14)
                return frozenset((x, y) for y, row in enumerate(rows) for x in range(154)
                                 if min(row[3 * x:3 * x + 3]) >= 150)
            resting = text_points(shown)
            if not resting:
                write_png(os.path.join(state, "text_entry_seen.png"), *shown)
                fail("the text entry shows no text (the window is in %s/text_entry_seen.png)" % state)

            def box_up():
                """An edit box's white face over at least half of the entry."""
                rows = region(grab_all(p), *area)
                white = sum(row.count(b"\xff\xff\xff") for row in rows)
                return white >= 160 * 24 // 2
            type_into_box(p, (left + 60, top + 12), box_up, "7.25", "the text entry")
            if not until(5, lambda: not box_up()):
                write_png(os.path.join(state, "text_entry_seen.png"), *grab_all(p))
                fail("the edit box stayed over the text entry after Return (the window is in "
                     "%s/text_entry_seen.png)" % state)
            if text_points(grab_all(p)) == resting:
                write_png(os.path.join(state, "text_entry_seen.png"), *grab_all(p))
                fail("the text entry shows what it showed before the typing and Return (the window is in "
                     "%s/text_entry_seen.png)" % state)
            save_with_keys(p, path)
            saved = wait_for("the saved document to be read back", 30, stored, 0.2)
            p.exit_through_the_menu()
        finally:
            p.close()
        if saved != ["7.25", "7.25"]:
            fail("after 7.25 typed and Return the saved document holds entry %s, Text To Float %s"
                 % tuple(saved))
        if stored() != saved:
            fail("leaving the program changed the saved document to %r" % stored())
        print("the text typed into the panel's text entry and Return was shown and saved")
    finally:
        shutil.rmtree(folder, ignore_errors=True)
