"""Steps the window cases with hosted plug-ins share: the program started with plug-ins in its
folder and Main's structure view maximised, a module inserted through the view's context menu or
the menu bar's Insert menu by its place in the program's own listing of the insert menu, the box
of a module just inserted, "Panel Edit..." from a plug-in's context menu, and an item picked from
a drop-down list with the keys."""

import os
import shutil
import time

from window_kit import (Program, close_open_message, fail, grab_all, listed_insert_places, menu_open, pixel,
                        wait_for)

WHITE = (255, 255, 255)
# The maximise button on Main's title bar as it opens, in the main window.
MAXIMISE_MAIN = (464, 56)
# The title "Insert" on the menu bar, in the main window.
INSERT_TITLE = (150, 7)
# The caption of a box just inserted, selected.
SELECTED_CAPTION = (0, 0, 128)
# "Panel Edit..." in a hosted plug-in's context menu, counted up from its last item.
PANEL_EDIT_FROM_BOTTOM = 6


def wait_for_quietly(seconds, probe):
    """Whether probe() answers true within the time; unlike wait_for, no failure when it does not."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if probe():
            return True
        time.sleep(0.2)
    return False


def menu_places(p, program):
    """{(group, ..., name): [place down each level]} of the insert menu as the program lists it
    with the plug-ins of its folder scanned: the plug-ins' group moves the built-in ones."""
    helper = os.path.join(os.path.dirname(program), "korvantis-plugin-scan")
    return listed_insert_places(["vst", os.path.join(p.home, "VstPlugins"), helper], p.env)


def menu_keys(places, path):
    if tuple(path) not in places:
        fail("the insert menu lists no %s" % " > ".join(path))
    keys = []
    for place in places[tuple(path)]:
        keys += ["Right"] + ["Down"] * place
    return keys[1:] + ["Return"]


def type_keys(p, keys):
    for key in keys:
        p.xdotool("key", key)
        time.sleep(0.05)
    wait_for("the menu to close", 10, lambda: not menu_open(p))


def click_until_menu(p, at, button, what):
    """Clicks at a point of the main window until a menu is up, four times at most."""
    for attempt in range(4):
        p.xdotool("mousemove", "--window", p.window, str(at[0]), str(at[1]), "click", button)
        if wait_for_quietly(5, lambda: menu_open(p)):
            time.sleep(0.3)
            return
    fail("no menu came up after four clicks at %s %s" % (at, what))


def context_insert(p, places, at, path):
    """Through the structure view's context menu: Insert, then the module's place."""
    click_until_menu(p, at, "3", "to insert " + " > ".join(path))
    type_keys(p, ["i", "Right"] + menu_keys(places, path))


def menu_bar_insert(p, places, path):
    """Through the menu bar's Insert menu, opened with a click on its title."""
    click_until_menu(p, INSERT_TITLE, "1", "on the Insert menu's title to insert " + " > ".join(path))
    # Opened by a click, the bar's menu has no item chosen yet: the first Down takes its first.
    type_keys(p, ["Down"] + menu_keys(places, path))


def selected_box(picture):
    """The top-left of the box whose caption shows it selected (a module just inserted)."""
    w, h, rows = picture
    for y in range(50, h - 30):
        for x in range(0, w - 20):
            if pixel(picture, x, y) == SELECTED_CAPTION and pixel(picture, x + 10, y + 5) == SELECTED_CAPTION:
                return (x, y)
    return None


def maximise_main(p, maximised=lambda picture: pixel(picture, 900, 300) == WHITE):
    """Main's view made to fill the window with its title bar's maximise button: maximised(grab)
    tells when it does."""
    for attempt in range(3):
        p.xdotool("mousemove", "--window", p.window, str(MAXIMISE_MAIN[0]), str(MAXIMISE_MAIN[1]), "click", "1")
        if wait_for_quietly(5, lambda: maximised(grab_all(p))):
            return
    fail("Main's view did not fill the window after three clicks on its maximise button")


def start_with_plugins(state, program, source, audio, plugins, args=()):
    """The program playing through the audio device named, with the plug-ins in its folder
    ({file name there: the library}), on a new document (or the documents of args, whose open
    message goes): (the program, the insert menu's places)."""
    def prepare(home):
        os.makedirs(os.path.join(home, "VstPlugins"))
        for name, library in plugins.items():
            shutil.copy(library, os.path.join(home, "VstPlugins", name))
    p = Program(state, program, source, "Audio Out GUID=%s\nLoadLastFile=0\n" % audio, list(args), prepare=prepare)
    if args:
        name = os.path.basename(args[0])
        wait_for("the title naming " + name, 60, lambda: p.title().endswith(name))
        close_open_message(p, 3)
    else:
        wait_for("Main's structure view", 60, lambda: p.title().endswith("Untitled"))
        time.sleep(1.0)
    return p, menu_places(p, program)


def panel_edit(p, box):
    """"Panel Edit..." from the context menu of the module whose box has its top-left at box."""
    click_until_menu(p, (box[0] + 20, box[1] + 5), "3", "on the caption of the box at %s" % (box,))
    for _ in range(PANEL_EDIT_FROM_BOTTOM):
        p.xdotool("key", "Up")
        time.sleep(0.05)
    p.xdotool("key", "Return")


def pick_from_list(p, entry):
    """The entry'th item (from 1) of the drop-down list that a click has just asked for."""
    wait_for("the drop-down's list", 10, lambda: menu_open(p))
    time.sleep(0.3)
    for _ in range(entry):
        p.xdotool("key", "Down")
        time.sleep(0.05)
    p.xdotool("key", "Return")
    wait_for("the list to close", 10, lambda: not menu_open(p))
