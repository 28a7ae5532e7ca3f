#!/usr/bin/env python3
"""Drawn panel controls on a real X display, on the case's own Xvfb display
(own_display.py), with the suite's program driver.

Usage:
  panel_cases.py CASE STATE PROGRAM SOURCE
     CASE: cpu_history_playing, cpu_history_voices, cpu_history_voices_wm, envelope_row_typed
     cpu_history_playing inserts its module through the insert menu, found by the program named
     by KV_INSERT_MENU_LISTING (kv_insert_menu_listing); envelope_row_typed makes and reads its
     document through KV_ENVELOPE_DOCUMENT (kv_envelope_document). The test registration sets
     both. cpu_history_voices_wm runs cpu_history_voices with openbox managing the display
     ("SKIPPED:" when it is not installed).

Every wait has a deadline and fails naming what it waited for.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import jack_kit  # noqa: E402
import window_kit as kit  # noqa: E402

MID_LINE = (0, 100, 0)        # the CPU history's middle line and the envelope's axes
BRIGHT_GREEN = (0, 255, 0)    # the CPU history's samples and the envelope's curve
WHITE = (255, 255, 255)       # the envelope's selected segment
# The squares of a module's engine copies in its CPU history, one letter each.
COPY_STATES = {(0, 255, 55): "G", (155, 90, 0): "O", (155, 0, 0): "R"}  # running, sleeping, suspended


def insert_path(name):
    """The insert-menu path of the module called name, from the program's own listing."""
    for path in kit.insert_menu_places():
        if path and path[-1] == name:
            return path
    kit.fail("the insert menu lists no module called %s" % name)


def green_runs(picture, length, within=None):
    """(left, y, run length) of every horizontal run of at least length points of the middle
    line's colour, top to bottom; within (left, top, right, bottom) limits the search."""
    w, h, rows = picture
    left, top, right, bottom = within if within is not None else (0, 0, w, h)
    colour = bytes(MID_LINE)
    found = []
    for y in range(max(0, top), min(h, bottom)):
        row = rows[y]
        x = left
        while x < right:
            if row[3 * x:3 * x + 3] == colour:
                start = x
                while x < right and row[3 * x:3 * x + 3] == colour:
                    x += 1
                if x - start >= length:
                    found.append((start, y, x - start))
            else:
                x += 1
    return found


def points_of(picture, colour, left, top, right, bottom):
    return sum(1 for y in range(top, bottom) for x in range(left, right) if kit.pixel(picture, x, y) == colour)


def save_region(state, name, picture):
    path = os.path.join(state, name)
    kit.write_png(path, *picture)
    return path


def open_properties(p, x, y, what):
    """Opens the properties of the module under (x, y) through its context menu ("Properties..."
    is its last item): the top-left of the new pane's first section title."""
    closed = kit.grab_all(p)
    kit.context_menu_at(p, x, y, what)
    p.xdotool("key", "Up")
    time.sleep(0.1)
    p.xdotool("key", "Return")
    kit.wait_for("the menu to close", 10, lambda: not kit.menu_open(p))

    def new_pane():
        now = kit.grab_all(p)
        w, h, rows = now
        blue = bytes(kit.PROPERTY_SECTION_BLUE)
        for row in range(h):
            at = rows[row].find(blue)
            while at >= 0:
                if at % 3 == 0 and closed[2][row][at:at + 3] != blue:
                    return at // 3, row
                at = rows[row].find(blue, at + 1)
        return None
    return kit.wait_for("the property pane of " + what, 30, new_pane, 0.2)


def cpu_history_playing(state, program, source):
    """examples/sine.kv1 played through a JACK server of the case's own, with an Oscillator added
    and its property pane open: the pane's "CPU" row shows the oscillator's history, a black
    picture with the dark green middle line and the average in its top right corner, the line on
    the bottom edge while nothing plays. Once F5 has started the engine the line rises off the
    bottom edge in bright green and the picture keeps changing."""
    if not jack_kit.jack_or_skip(("jackd", "jack_lsp"), None):
        return
    folder = tempfile.mkdtemp(prefix="kv_cpu_")
    path = os.path.join(folder, "sine.kv1")
    shutil.copy(os.path.join(source, "examples/sine.kv1"), path)
    server = jack_kit.JackServer("kvcpu", os.path.join(state, "cpu_history_jackd.log"))
    p = None
    try:
        p = kit.Program(state, program, source, "Audio Out GUID=JACK\nLoadLastFile=0\n", [path])
        kit.wait_for("the title naming sine.kv1", 60, lambda: p.title().endswith("sine.kv1"))
        kit.close_open_message(p, 5)
        time.sleep(0.5)
        # Right of and below what the example shows; the new box's top-left lies at the click.
        osc = (420, 330)
        kit.insert_at(p, osc[0], osc[1], insert_path("Oscillator"))
        time.sleep(0.5)
        origin = open_properties(p, osc[0] + 12, osc[1] + 6, "the Oscillator")

        def history_line():
            picture = kit.grab_all(p)
            w, h, rows = picture
            runs = green_runs(picture, 60, (origin[0], origin[1], w, h))
            return (runs[-1], picture) if runs else None
        (left, mid, length), stopped = kit.wait_for("the CPU history's middle line in the pane", 20, history_line, 0.2)
        # The average is drawn over the middle line's right end: the picture's edges are where its
        # black ground ends, seen a few rows under the middle line and a few points in.
        black = (0, 0, 0)
        right = left + length
        while right < stopped[0] - 1 and kit.pixel(stopped, right, mid + 3) == black:
            right += 1
        top, bottom = mid, mid + 1
        while top > 0 and kit.pixel(stopped, left + 5, top - 1) == black:
            top -= 1
        while bottom < stopped[1] - 1 and kit.pixel(stopped, left + 5, bottom) == black:
            bottom += 1
        if mid != top + (bottom - top) // 2 or right - left < 100:
            fail_with(state, stopped, "the CPU history's picture runs from (%d, %d) to (%d, %d) with its middle "
                      "line on row %d" % (left, top, right, bottom, mid))
        if points_of(stopped, BRIGHT_GREEN, left, top, right, bottom):
            fail_with(state, stopped, "the CPU history shows a load before the engine runs")
        ground = [(x, y) for y in range(top, bottom) for x in range(left, left + 40) if y != mid]
        if any(kit.pixel(stopped, x, y) != (0, 0, 0) for x, y in ground):
            fail_with(state, stopped, "the CPU history's picture is not black around its middle line")
        text = [(x, y) for y in range(top, bottom) for x in range(right - 50, right)
                if kit.pixel(stopped, x, y)[0] > 120 and kit.pixel(stopped, x, y)[2] > 150]
        if len(text) < 10:
            fail_with(state, stopped, "no average printed in the CPU history's top right corner")

        jack_kit.start_on_jack(p, server)

        def risen():
            picture = kit.grab_all(p)
            return picture if points_of(picture, BRIGHT_GREEN, left, top, right, bottom) else None
        first = kit.wait_for("the CPU history to show the oscillator's load while playing", 30, risen, 0.3)

        def moved():
            picture = kit.grab_all(p)
            changed = any(picture[2][y][3 * left:3 * right] != first[2][y][3 * left:3 * right]
                          for y in range(top, bottom))
            return picture if changed else None
        kit.wait_for("the CPU history to change while playing", 30, moved, 0.5)
        p.press_until(p.window, "F4", "the engine to stop after F4", lambda: "kv-engine" not in p.threads())
        print("the CPU history at (%d, %d) rose and moved while the engine played" % (left, top))
    finally:
        server.close()
        if p is not None:
            p.close()
        shutil.rmtree(folder, ignore_errors=True)


def copy_squares(picture, left, top):
    """The squares along the top edge of a CPU history whose picture starts at (left, top): a
    letter per square of COPY_STATES, up to the first place without one; "?" for a square that is
    not whole, of one of those colours, with black right of it and under it."""
    found = ""
    for i in range(10):
        x0 = left + 5 * i
        colours = {kit.pixel(picture, x, y) for x in range(x0, x0 + 4) for y in range(top, top + 4)}
        if colours == {(0, 0, 0)}:
            break
        edge = {kit.pixel(picture, x0 + 4, y) for y in range(top, top + 5)} | \
            {kit.pixel(picture, x, top + 4) for x in range(x0, x0 + 4)}
        if len(colours) != 1 or edge != {(0, 0, 0)}:
            return found + "?"
        found += COPY_STATES.get(colours.pop(), "?")
    return found


# examples/poly_synth.kv1: the caption of its voices' container in Main's structure view, and in
# the container's own view, the captions of the saw oscillator and the envelope, and the saw's box
# (where Main's view shows the speakers); points of the view.
VOICES_CAPTION = (255, 46)
SAW_CAPTION = (455, 46)
ENVELOPE_CAPTION = (455, 166)
SAW_BOX = (440, 40, 45, 60)
VOICE_COUNT = 8
NOTE_RATE = 48000
# One key in the sequencer's minute-long loop: two seconds in, held for four.
NOTE_AT, NOTE_HELD = 2 * NOTE_RATE, 4 * NOTE_RATE


def cpu_history_voices(state, program, source):
    """examples/poly_synth.kv1 played through a JACK server of the case's own, its voices'
    container (eight voices) opened with a double click. A module's CPU history in its property
    pane (opened from the module's context menu) shows a square per engine copy of the module along
    its top edge, at x = 0, 5, 10 ..., in the colour of the copy's state, while the program plays:
    none before the engine runs; eight red ones (suspended) while no key is held. A key held by
    jack_midiseq: the envelope's history shows one orange square (its voice's envelope sleeps at the
    sustain level) and seven red; the saw oscillator's, for the next key, one green (its voice's
    oscillator runs) and seven red. Once each note has ended and its voice has been suspended, all
    eight are red again."""
    if not jack_kit.jack_or_skip(("jackd", "jack_lsp", "jack_connect", "jack_midiseq"), None):
        return
    folder = tempfile.mkdtemp(prefix="kv_cpu_voices_")
    path = os.path.join(folder, "poly_synth.kv1")
    shutil.copy(os.path.join(source, "examples/poly_synth.kv1"), path)
    server = jack_kit.JackServer("kvcpuvoices", os.path.join(state, "cpu_history_voices_jackd.log"))
    helpers = []
    seen = {}
    p = None
    try:
        p = jack_kit.open_for_play(state, program, source, path)
        origin = kit.wait_for("Main's structure view with the container's icon", 30,
                                lambda: kit.view_origin(kit.grab_all(p)))

        def at(point):
            return origin[0] + point[0], origin[1] + point[1]

        def saw_place():
            return kit.region(kit.grab_all(p), *at(SAW_BOX[:2]), *SAW_BOX[2:])
        main_view = saw_place()
        for attempt in range(3):
            p.xdotool("mousemove", "--window", p.window, *[str(c) for c in at(VOICES_CAPTION)], "click", "--repeat",
                      "2", "--delay", "60", "1")
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and saw_place() == main_view:
                time.sleep(0.2)
            if saw_place() != main_view:
                break
        else:
            fail_with(state, kit.grab_all(p), "the voices' container did not open after three double clicks")
        time.sleep(0.5)  # its boxes drawn

        def history_of(what, caption):
            """The top-left of the CPU history in the pane of the module at caption: the picture's
            middle line, 60 points or longer, lies nine rows below its top and starts at its left
            edge, under the squares."""
            pane = open_properties(p, *at(caption), what)

            def line():
                picture = kit.grab_all(p)
                w, h, rows = picture
                runs = green_runs(picture, 60, (pane[0], pane[1], w, h))
                return (runs[-1], picture) if runs else None
            (left, mid, length), picture = kit.wait_for("the CPU history's middle line in the pane of " + what, 20,
                                                          line, 0.2)
            return left, mid - 9, picture

        def squares_are(left, top, check):
            def probe():
                picture = kit.grab_all(p)
                seen["squares"], seen["picture"] = copy_squares(picture, left, top), picture
                return check(seen["squares"])
            return probe

        def all_suspended(squares):
            return squares == "R" * VOICE_COUNT

        def one_of(letter):
            return lambda squares: (len(squares) == VOICE_COUNT and squares.count(letter) == 1 and
                                    squares.count("R") == VOICE_COUNT - 1)

        def hold_key(key, left, top, check, what):
            """A key held by jack_midiseq until the history shows what check wants, then let go until
            every voice is suspended again; what it showed. On a busy machine the sequencer's port
            may be connected only after its note has gone by: then it starts again, once."""
            for attempt in range(2):
                seq = jack_kit.start_sequencer(server, "kvcpuvoicesseq", NOTE_RATE * 60, [(NOTE_AT, key, NOTE_HELD)],
                                            helpers)
                jack_kit.connect_to_program("kvcpuvoicesseq:out")
                deadline = time.monotonic() + (NOTE_AT + NOTE_HELD) / NOTE_RATE + 4
                probe = squares_are(left, top, check)
                while time.monotonic() < deadline and not probe():
                    time.sleep(0.1)
                held = seen["squares"]
                if check(held):
                    kit.wait_for("all eight squares red again once the note has ended", NOTE_HELD / NOTE_RATE + 15,
                                   squares_are(left, top, all_suspended), 0.2)
                jack_kit.stop_sequencer(server, seq, "kvcpuvoicesseq")
                if check(held):
                    return held
                print("the key held from the sequencer's start never showed %s; started again" % what)
            kit.fail("the key held never showed %s (last seen: %r)" % (what, seen["squares"]))

        left, top, stopped = history_of("the envelope", ENVELOPE_CAPTION)
        line_top = top
        while line_top > 0 and kit.pixel(stopped, left + 5, line_top - 1) == (0, 0, 0):
            line_top -= 1
        if line_top != top:
            fail_with(state, stopped, "the CPU history's picture at x %d starts on row %d, not nine rows above its "
                      "middle line (%d)" % (left, line_top, top))
        if copy_squares(stopped, left, top):
            fail_with(state, stopped, "the CPU history shows engine copies before the engine runs")

        jack_kit.start_on_jack(p, server, midi=True)
        kit.wait_for("the envelope's eight red squares, every voice suspended, while no key is held", 20,
                       squares_are(left, top, all_suspended), 0.2)
        sleeping = hold_key(60, left, top, one_of("O"), "one orange square, its voice's envelope sleeping")

        left, top, _ = history_of("the saw oscillator", SAW_CAPTION)
        kit.wait_for("the saw's eight red squares while no key is held", 20, squares_are(left, top, all_suspended),
                       0.2)
        running = hold_key(64, left, top, one_of("G"), "one green square, its voice's oscillator running")
        p.press_until(p.window, "F4", "the engine to stop after F4", lambda: not kit.engine_runs(p))
        print("with a key held, the envelope's CPU history showed %s and the saw's %s; all red before and after"
              % (sleeping, running))
    except SystemExit:
        if "picture" in seen:
            print("the squares last seen: %r (the window is in %s)"
                  % (seen["squares"], save_region(state, "panel_case_seen.png", seen["picture"])), file=sys.stderr)
        raise
    finally:
        kit.stop_helpers(helpers)
        server.close()
        if p is not None:
            p.close()
        shutil.rmtree(folder, ignore_errors=True)


def fail_with(state, picture, message):
    kit.fail("%s (the window is in %s)" % (message, save_region(state, "panel_case_seen.png", picture)))


def envelope_points(tool, path):
    result = subprocess.run([tool, "read", path], capture_output=True, text=True, timeout=60,
                            env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0"))
    if result.returncode != 0:
        kit.fail("kv_envelope_document read: " + result.stderr.strip())
    return result.stdout.strip()


def envelope_row_typed(state, program, source):
    """A document holding a Multistage Env (made by kv_envelope_document, KV_ENVELOPE_DOCUMENT):
    its box shows the picture with the row of edit boxes under it. A click into the first box,
    then typed with real keys: "1" and Return selects the second point (the other boxes show the
    new point's values); "0.5" and Return in the next box sets it half a second after the first
    point; "-3" and Return in the last puts it at -3 V, below the time axis, drawn white as the
    selected segment ends there. A press and release on the point keeps it where it is and puts
    the points into the patch, which the saved document holds."""
    tool = os.environ.get("KV_ENVELOPE_DOCUMENT", "")
    if not os.access(tool, os.X_OK):
        kit.fail("KV_ENVELOPE_DOCUMENT (%r) names no program making the envelope document: build "
                   "kv_envelope_document" % tool)
    folder = tempfile.mkdtemp(prefix="kv_env_")
    path = os.path.join(folder, "envelope.kv1")
    made = subprocess.run([tool, "make", path], capture_output=True, text=True, timeout=60,
                          env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0"))
    if made.returncode != 0:
        kit.fail("kv_envelope_document make: " + made.stderr.strip())
    p = None
    try:
        p, before = kit.open_and_settle(state, program, source, path)

        long_runs = green_runs(before, 60)
        if not long_runs:
            fail_with(state, before, "no envelope picture with its time axis in the window")
        # The time axis crosses the whole width; points on it and the level axis break it up.
        mid = long_runs[0][1]
        on_axis = [(x, n) for x, y, n in green_runs(before, 1) if y == mid]
        left = min(x for x, n in on_axis)
        right = max(x + n for x, n in on_axis)
        width = right - left
        # Three quarters across, the picture holds only the time axis and its ticks and labels
        # (within 20 points above it): black up to its top and down to its bottom edge.
        column = left + 3 * width // 4
        top = mid - 20
        while top > 0 and kit.pixel(before, column, top - 1) == (0, 0, 0):
            top -= 1
        bottom = mid + 5
        while bottom < before[1] and kit.pixel(before, column, bottom) == (0, 0, 0):
            bottom += 1
        half = (bottom - top) // 2

        # The row lies under the picture; the first box is the first white stretch below it.
        def first_box():
            for y in range(bottom, bottom + 40):
                for x in range(left, left + 30):
                    if all(kit.pixel(before, x + d, y) == WHITE for d in range(4)):
                        return x + 3, y + 4
            return None
        box = first_box()
        if box is None:
            fail_with(state, before, "no edit box under the envelope's picture")
        row_area = (left, bottom, left + 200, bottom + 40)

        def row_pixels(picture):
            return [picture[2][y][3 * row_area[0]:3 * row_area[2]] for y in range(row_area[1], row_area[3])]

        def below_axis_white(picture):
            return points_of(picture, WHITE, left, mid + 4, right, bottom)
        if below_axis_white(before):
            fail_with(state, before, "the envelope shows a selected segment below its axis before any typing")
        p.xdotool("mousemove", "--window", p.window, str(box[0]), str(box[1]), "click", "1")
        time.sleep(0.3)

        def typed(keys, what, done):
            p.xdotool("key", "--clearmodifiers", "ctrl+a")
            p.xdotool("type", "--delay", "30", "--", keys)
            p.xdotool("key", "Return")
            try:
                return kit.wait_for(what, 15, lambda: (lambda picture: picture if done(picture) else None)(
                    kit.grab_all(p)), 0.2)
            except SystemExit:
                print("the window is in " + save_region(state, "panel_case_seen.png", kit.grab_all(p)),
                      file=sys.stderr)
                raise

        # The selected segment is drawn white: it ends at the first point, then at the second, so
        # the middle of the line from the first point to the second turns white. Points lie at
        # (time / 3 s x width, mid - level x half).
        def at(seconds, level):
            return left + int(seconds / 3.0 * width), mid - int(level * half)
        first, second = at(0.1, 1.0), at(0.4, 0.8)
        between = ((first[0] + second[0]) // 2, (first[1] + second[1]) // 2)

        def white_between(picture):
            return WHITE in [kit.pixel(picture, between[0] + dx, between[1] + dy)
                             for dx in range(-2, 3) for dy in range(-2, 3)]
        if white_between(before):
            fail_with(state, before, "the segment to the second point is white before it is selected")
        shown_row = row_pixels(before)
        selected = typed("1", "the second point selected after \"1\" and Return", white_between)
        # Right of the first box: the time and level boxes now show the second point's values.
        if all(a[3 * 40:] == b[3 * 40:] for a, b in zip(row_pixels(selected), shown_row)):
            fail_with(state, selected, "the time and level boxes did not follow the selection")
        typed("0.5", "the second point half a second after the first after \"0.5\" and Return",
              lambda picture: picture[2][top:bottom] != selected[2][top:bottom])
        moved = typed("-3", "the second point below the axis after \"-3\" and Return", below_axis_white)
        # 3 s across the picture's width: the point at 0.6 s, -0.3 of the half height below the axis.
        x = left + int(0.6 / 3.0 * width)
        y = mid + int(0.3 * half)
        near = [kit.pixel(moved, x + dx, y + dy) for dx in range(-4, 5) for dy in range(-4, 5)]
        if WHITE not in near:
            fail_with(state, moved, "the selected point is not drawn at 0.6 s and -3 V (%d, %d)" % (x, y))

        # A press and release on the point, which stays: the edited points go into the patch.
        p.xdotool("mousemove", "--window", p.window, str(x), str(y), "mousedown", "1")
        time.sleep(0.1)
        p.xdotool("mouseup", "1")
        time.sleep(0.3)
        kit.save_again(p, path)
        stored = envelope_points(tool, path)
        if "(0.600000,-0.300000)" not in stored:
            kit.fail("the saved patch holds %r, not the second point at (0.6 s, -0.3)" % stored)
        print("the envelope's row moved its second point to 0.6 s and -3 V: %s" % stored)
    finally:
        if p is not None:
            p.close()
        shutil.rmtree(folder, ignore_errors=True)


def main(argv):
    if len(argv) < 5:
        kit.fail(__doc__)
    case, state, program, source = argv[1:5]
    if case == "cpu_history_playing":
        cpu_history_playing(state, program, source)
    elif case == "cpu_history_voices":
        cpu_history_voices(state, program, source)
    elif case == "cpu_history_voices_wm":
        kit.with_window_manager(state, lambda: cpu_history_voices(state, program, source))
    elif case == "envelope_row_typed":
        envelope_row_typed(state, program, source)
    else:
        kit.fail("unknown case " + case)


if __name__ == "__main__":
    main(sys.argv)
