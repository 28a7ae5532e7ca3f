#!/usr/bin/env python3
"""A hosted plug-in's panel worked with real X input, on the case's own X display, bare or under
openbox: our fixture plug-in (KV_VST_FIXTURE, no editor of its own: its panel is the table of its
parameters under the program selector bar) inserted through the structure view's context menu, and
its panel opened with "Panel Edit..." from the module's context menu.

Usage:
  plugin_pane_cases.py CASE bare|wm STATE PROGRAM SOURCE
     CASE: table_heard
             An Oscillator wired through the plug-in to Sound Out's first channel, played through a
             JACK server of the case's own. The plug-in's output is its input times twice its
             "Gain" (0.5 at first: the oscillator's level). Gain's knob dragged up 60 pixels
             raises the level heard (1.2 to 2.1 times); then 0.25 typed into the box that a click on the value beside
             the knob opens, with Return, halves the first level (0.45 to 0.55 of it); the value
             shown beside the knob changes each time. Judged with numpy on jack_rec's recordings.
             "SKIPPED:" where the JACK tools, numpy or scipy are missing.
           program_bar
             The bar's next arrow clicked twice, the previous one once, then the list's fourth
             entry picked from the drop-down with the keyboard: after each, the program's name the
             bar shows changes, and the plug-in's own answer for its program, its second
             parameter's value beside its knob (a quarter per program in the fixture), shows the
             program's (the same picture each time the program is the same, another for another).
     wm: openbox is started on the display for the case and ended after it ("SKIPPED:" when it is
     not installed).

Every wait has a deadline and fails naming what it waited for.
"""

import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from jack_kit import JackServer, jack_or_skip  # noqa: E402
from plugin_kit import (WHITE, context_insert, maximise_main, panel_edit, pick_from_list, selected_box,  # noqa: E402
                        start_with_plugins, wait_for_quietly)
from vst_live_cases import (OSCILLATOR_AT, OSCILLATOR_OUT, PLUGIN_AT, SOUND_OUT_AT,  # noqa: E402
                            SOUND_OUT_LEFT, record, wire)
from window_kit import (drag, fail, grab_all, pixel, plug_row, region, type_into_box, wait_for,  # noqa: E402
                        with_window_manager, write_png)

BLACK = (0, 0, 0)
# Ground of Main's maximised structure view where no box stands.
EMPTY_GROUND = (600, 550)
# The bar's buttons are 14 pixels square; the upper part of a button's face in the default skin.
BUTTON = 14
BUTTON_FACE = (0x6D, 0x75, 0x7E)
# The plug-in's box: its first Signal In (after MIDI In, Channel and MIDI Out) and its first
# Signal Out.
PLUGIN_IN = 3
PLUGIN_OUT = 5


def near(colour, expected, tolerance):
    return all(abs(c - e) <= tolerance for c, e in zip(colour, expected))


def fixture_or_fail():
    plugin = os.environ.get("KV_VST_FIXTURE", "")
    if not os.path.isfile(plugin):
        fail("KV_VST_FIXTURE (%r) names no plug-in: build kv_vst_fixture" % plugin)
    return plugin


def arrows_of(picture):
    """The top-left of the bar's left arrow: two button faces side by side on the bar's white, the
    topmost such pair in the window; None while there is none."""
    w, h, rows = picture
    for y in range(60, h - BUTTON):
        for x in range(0, w - 2 * BUTTON):
            if not near(pixel(picture, x + 3, y), BUTTON_FACE, 16):
                continue
            if near(pixel(picture, x + BUTTON + 3, y), BUTTON_FACE, 16) and \
                    pixel(picture, x + 3, y - 4) == WHITE and pixel(picture, x + BUTTON + 3, y - 4) == WHITE:
                # Back to the button's left edge and top.
                while x > 0 and near(pixel(picture, x - 1, y), BUTTON_FACE, 40):
                    x -= 1
                while y > 0 and pixel(picture, x + 3, y - 1) != WHITE:
                    y -= 1
                return x, y
    return None


def open_panel(p, state, box):
    """The plug-in's panel through its context menu, maximised: the bar's left arrow."""
    for attempt in range(3):
        panel_edit(p, box)
        found = [None]

        def bar():
            found[0] = arrows_of(grab_all(p))
            return found[0] is not None
        if wait_for_quietly(10, bar):
            return found[0]
    write_png(os.path.join(state, "plugin_pane_no_bar.png"), *grab_all(p))
    fail("no program selector bar after three tries of Panel Edit... (the window is in "
         "%s/plugin_pane_no_bar.png)" % state)


def with_plugin(state, program, source, jack, body):
    """The program with the fixture in its plug-in folder and inserted into Main's maximised
    structure view, with an Oscillator and Sound Out before it when it plays through JACK:
    body(p, places, plug-in box, folder, JACK server)."""
    plugin = fixture_or_fail()
    folder = tempfile.mkdtemp(prefix="kv_plugin_pane_")
    server = JackServer("kvpluginpane", os.path.join(state, "plugin_pane_jackd.log")) if jack else None
    p = None
    try:
        p, places = start_with_plugins(state, program, source, "JACK" if jack else "<none>", {"Fixture.so": plugin})
        maximise_main(p)
        name = next((path[-1] for path in places if path[0] == "VST Plugins"), None)
        if name is None:
            fail("the insert menu lists no plug-in under VST Plugins: %s" % sorted(places))
        if jack:
            context_insert(p, places, OSCILLATOR_AT, ("Waveform", "Oscillator"))
            context_insert(p, places, SOUND_OUT_AT, ("Input/Output", "Sound Out"))
            wait_for("the boxes", 10, lambda: all(pixel(grab_all(p), x + 4, y + 21) != WHITE
                                                   for x, y in (OSCILLATOR_AT, SOUND_OUT_AT)), 0.2)
        context_insert(p, places, PLUGIN_AT, ("VST Plugins", name))
        box = wait_for("the plug-in's box, selected", 30, lambda: selected_box(grab_all(p)), 0.2)
        body(p, places, box, folder, server)
    finally:
        if server is not None:
            server.close()
        if p is not None:
            p.close()
        shutil.rmtree(folder, ignore_errors=True)


# The mark on a knob of the default skin, and how far it reaches from the knob's centre at most.
KNOB_MARK = (0xF0, 0xA0, 0x30)
KNOB_RADIUS = 12


def knobs_below(picture, arrows):
    """The centres of the table's knobs below the bar, top to bottom: each found by its mark, its
    centre halfway between the edges of its body around the mark."""
    w, h, rows = picture
    left, top = arrows
    marks = []
    for y in range(top + BUTTON, min(h, top + 400)):
        for x in range(left, min(w, left + 400)):
            if pixel(picture, x, y) == KNOB_MARK and not any(abs(x - mx) <= 2 * KNOB_RADIUS and
                                                             abs(y - my) <= 2 * KNOB_RADIUS for mx, my in marks):
                marks.append((x, y))
    centres = []
    for x, y in marks:
        row = y + 2
        lo, hi = x, x
        while lo > x - 2 * KNOB_RADIUS and pixel(picture, lo - 1, row) != WHITE:
            lo -= 1
        while hi < x + 2 * KNOB_RADIUS and pixel(picture, hi + 1, row) != WHITE:
            hi += 1
        cx = (lo + hi) // 2
        lo, hi = row, row
        while lo > row - 2 * KNOB_RADIUS and pixel(picture, cx, lo - 1) != WHITE:
            lo -= 1
        while hi < row + 2 * KNOB_RADIUS and pixel(picture, cx, hi + 1) != WHITE:
            hi += 1
        centres.append((cx, (lo + hi) // 2))
    return centres


def value_area(knob):
    """Where the parameter's display text stands beside its knob: (left, top, width, height)."""
    return (knob[0] + KNOB_RADIUS + 2, knob[1] - 6, 30, 13)


def settled_panel(p, state):
    """The bar's left arrow and the table's knobs once two grabs agree on them."""
    seen = [None]

    def steady():
        picture = grab_all(p)
        arrows = arrows_of(picture)
        now = (arrows, tuple(knobs_below(picture, arrows))) if arrows is not None else None
        same = now is not None and now == seen[0] and len(now[1]) == 3
        seen[0] = now
        return same
    try:
        wait_for("the plug-in's panel to stand still with its three knobs", 20, steady, 0.3)
    except SystemExit:
        write_png(os.path.join(state, "plugin_pane_unsettled.png"), *grab_all(p))
        raise
    return seen[0][0], list(seen[0][1])


def table_heard(state, program, source):
    if not jack_or_skip(modules="numpy, scipy"):
        return

    def body(p, places, box, folder, server):
        # A hint over the plug-in's box goes when the pointer leaves it.
        p.xdotool("mousemove", "--window", p.window, str(EMPTY_GROUND[0]), str(EMPTY_GROUND[1]))
        wait_for("the plug-in's plugs in sight", 20,
                 lambda: pixel(grab_all(p), box[0] + 4, plug_row(box, PLUGIN_OUT)) not in (BLACK, WHITE), 0.2)
        wire(p, OSCILLATOR_AT, OSCILLATOR_OUT, box, PLUGIN_IN, "from the oscillator to the plug-in")
        wire(p, box, PLUGIN_OUT, SOUND_OUT_AT, SOUND_OUT_LEFT, "from the plug-in to Sound Out")
        p.press_until(p.window, "F5", "the engine thread after F5", lambda: "kv-engine" in p.threads())
        wait_for("the program's JACK output", 20, lambda: "Korvantis:out_1" in set(server.ports() or []), 0.1)
        time.sleep(1.0)
        first = record(server, folder, "first", 2)[1][1]
        if first <= 0.01:
            fail("the oscillator was not heard through the plug-in (level %.4g)" % first)
        open_panel(p, state, box)
        arrows, knobs = settled_panel(p, state)
        gain = knobs[0]
        shown = region(grab_all(p), *value_area(gain))
        drag(p, gain, (gain[0], gain[1] - 60))
        wait_for("the value beside Gain's knob to change after the drag", 10,
                 lambda: region(grab_all(p), *value_area(gain)) != shown, 0.2)
        time.sleep(1.0)
        dragged = record(server, folder, "dragged", 2)[1][1]
        print("level at first %.5g, after the drag %.5g (%.2f times)" % (first, dragged, dragged / first))
        if not 1.2 * first < dragged < 2.1 * first:
            fail("Gain's knob dragged 60 pixels up took the level from %.5g to %.5g, not 1.2 to 2.1 times it"
                 % (first, dragged))
        shown = region(grab_all(p), *value_area(gain))
        area = value_area(gain)
        type_into_box(p, (area[0] + 8, gain[1]), lambda: region(grab_all(p), *area) != shown, "0.25",
                      "Gain's value")
        wait_for("the value beside Gain's knob to change after Return", 10,
                 lambda: region(grab_all(p), *area) not in (shown,), 0.2)
        time.sleep(1.0)
        typed = record(server, folder, "typed", 2)[1][1]
        print("level after 0.25 typed %.5g (%.3f of the first)" % (typed, typed / first))
        if not 0.45 * first < typed < 0.55 * first:
            write_png(os.path.join(state, "plugin_pane_typed.png"), *grab_all(p))
            fail("0.25 typed for Gain took the level to %.5g, not half the first %.5g (the window is in "
                 "%s/plugin_pane_typed.png)" % (typed, first, state))
    with_plugin(state, program, source, True, body)


def program_bar(state, program, source):
    def body(p, places, box, folder, server):
        open_panel(p, state, box)
        arrows, knobs = settled_panel(p, state)
        left, top = arrows
        y = top + BUTTON // 2
        picture = grab_all(p)
        drop_down = left + 2 * BUTTON + 4
        while drop_down < left + 400 and not near(pixel(picture, drop_down, top + 3), BUTTON_FACE, 16):
            drop_down += 1
        if drop_down >= left + 400:
            fail("no drop-down button on the bar after the program's name")
        while near(pixel(picture, drop_down - 1, top + 3), BUTTON_FACE, 40):
            drop_down -= 1
        name_area = (left + 2 * BUTTON + 4, top + 2, drop_down - left - 2 * BUTTON - 8, BUTTON - 6)
        cutoff_area = value_area(knobs[1])
        names = {0: region(picture, *name_area)}
        cutoffs = {0: region(picture, *cutoff_area)}
        steps = [("next", left + BUTTON + BUTTON // 2, None, 1),
                 ("next", left + BUTTON + BUTTON // 2, None, 2),
                 ("previous", left + BUTTON // 2, None, 1),
                 ("the list's fourth entry", drop_down + BUTTON // 2, 4, 3)]
        for what, x, entry, program_index in steps:
            before = region(grab_all(p), *name_area)
            p.xdotool("mousemove", "--window", p.window, str(x), str(y), "click", "1")
            if entry is not None:
                pick_from_list(p, entry)
            shown = [None, None]

            def name_changed():
                picture = grab_all(p)
                shown[0] = region(picture, *name_area)
                shown[1] = region(picture, *cutoff_area)
                return shown[0] != before
            try:
                wait_for("the bar to show another name after %s" % what, 10, name_changed, 0.2)
                time.sleep(0.5)
                name_changed()
            except SystemExit:
                write_png(os.path.join(state, "plugin_pane_name.png"), *grab_all(p))
                raise
            for kind, seen, now in (("name", names, shown[0]), ("second parameter's value", cutoffs, shown[1])):
                known = seen.get(program_index)
                if known is not None and known != now:
                    write_png(os.path.join(state, "plugin_pane_program.png"), *grab_all(p))
                    fail("after %s program %d shows another %s than before (the window is in "
                         "%s/plugin_pane_program.png)" % (what, program_index + 1, kind, state))
                if known is None and any(other == now for index, other in seen.items() if index != program_index):
                    write_png(os.path.join(state, "plugin_pane_program.png"), *grab_all(p))
                    fail("after %s program %d shows the %s of another program: the plug-in's program did "
                         "not change (the window is in %s/plugin_pane_program.png)"
                         % (what, program_index + 1, kind, state))
                seen[program_index] = now
            print("%s: program %d" % (what, program_index + 1))
    with_plugin(state, program, source, False, body)


def main(argv):
    if len(argv) < 6:
        fail(__doc__)
    case, manager, state, program, source = argv[1:6]
    cases = {"table_heard": table_heard, "program_bar": program_bar}
    if case not in cases or manager not in ("bare", "wm"):
        fail(__doc__)
    run = lambda: cases[case](state, program, source)  # noqa: E731
    if manager == "wm":
        with_window_manager(state, run)
    else:
        run()


if __name__ == "__main__":
    main(sys.argv)
