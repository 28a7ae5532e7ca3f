"""Documents playing through a JACK server of the case's own (window_suite.py runs these): the
server lost while playing, and a synth's release after it was opened while another played."""

import os
import shutil
import tempfile
import time

from jack_kit import (JackServer, connect_to_program, judge, open_for_play, start_on_jack, start_recording,
                      start_sequencer, wait_recording)
from window_kit import (close_open_message, engine_runs, fail, grab_all, menu_open, settled_grab, stop_helpers,
                        wait_for)


def status_text(p):
    """The left part of the main window's status bar, the bottom rows: its text's pixels."""
    width, height, rows = grab_all(p)
    return [row[:3 * min(width, 240)] for row in rows[height - 20:height - 2]]


def jack_lost_while_playing(state, program, source):
    """sine.kv1 plays through a JACK server of the case's own; the server is ended while it plays.
    The program shows a message box, and while it is up the status bar no longer says the engine
    plays; once the box is closed with Return the engine has stopped (its thread ends) and the
    program stays: File > Exit ends it with status 0."""
    folder = tempfile.mkdtemp(prefix="kv_lost_")
    path = os.path.join(folder, "sine.kv1")
    shutil.copyfile(os.path.join(source, "examples/sine.kv1"), path)
    server = JackServer("kvlost", os.path.join(state, "jack_lost_jackd.log"))
    p = None
    try:
        p = open_for_play(state, program, source, path)
        idle = status_text(p)
        start_on_jack(p, server)
        wait_for("the status bar to tell the engine plays", 30, lambda: status_text(p) != idle)
        server.close()
        box = wait_for("a message box saying the device stopped", 30, lambda: p.find("^Korvantis$"))
        wait_for("the status bar to stop telling the engine plays while the box is up", 30,
                 lambda: status_text(p) == idle)
        if not p.find("^Korvantis$"):
            fail("the box went before the status bar was seen")
        p.press_until(box, "Return", "the message box to close", lambda: p.find("^Korvantis$") is None)
        wait_for("the engine to stop", 30, lambda: not engine_runs(p))
        if p.process.poll() is not None:
            fail("the program ended when the server went away:\n" + p.output())
        p.exit_through_the_menu()
    finally:
        server.close()
        if p is not None:
            p.close()
        shutil.rmtree(folder, ignore_errors=True)


def release_tail_heard(p, server, folder, name, state, source):
    """F5, then two notes two seconds apart played into the program's MIDI input while jack_rec
    records; the release tails release_tails.py measures."""
    recording = os.path.join(folder, name + ".wav")
    helpers = []
    try:
        start_on_jack(p, server, midi=True)
        rec = start_recording(recording, 6, helpers)
        sequencer = "kvreopen" + name
        start_sequencer(server, sequencer, 48000 * 60, [(48000, 67, 28800), (48000 * 3, 67, 28800)], helpers,
                        recording)
        connect_to_program(sequencer + ":out")
        wait_recording(rec, 6, 40)
    finally:
        stop_helpers(helpers)
    code, figures, complaint = judge(source, "release_tails.py", recording)
    tails = [float(t) for t in figures.split()] if code == 0 else []
    if not tails:
        shutil.copyfile(recording, os.path.join(state, "reopen_" + name + ".wav"))
        fail("no release heard in the %s recording: %s" % (name, figures + complaint))
    return tails


def reopen_release(state, program, source):
    """examples/poly_synth.kv1 played through a JACK server of the case's own: its release tail
    after a fresh start, and again in a program that played examples/sine.kv1 (F5) and then opened
    the synth from File's recent list while that played, and pressed F5. The tails agree within 5 %."""
    folder = tempfile.mkdtemp(prefix="kv_reopen_")
    synth = os.path.join(folder, "poly_synth.kv1")
    sine = os.path.join(folder, "sine.kv1")
    shutil.copyfile(os.path.join(source, "examples/poly_synth.kv1"), synth)
    shutil.copyfile(os.path.join(source, "examples/sine.kv1"), sine)
    server = JackServer("kvreopen", os.path.join(state, "reopen_jackd.log"))
    p = None
    try:
        p = open_for_play(state, program, source, synth)
        fresh = release_tail_heard(p, server, folder, "fresh", state, source)
        # A server of its own for the second program, the first one's ended before its program
        # is killed (see JackServer.close).
        server.close()
        p.close()
        p = None
        server = JackServer("kvreopen", os.path.join(state, "reopen_jackd.log"))
        p = open_for_play(state, program, source, sine, "[Recent File List]\nFile1=%s\n" % synth)
        p.press_until(p.window, "F5", "the engine thread after F5", lambda: "kv-engine" in p.threads())
        time.sleep(0.5)
        # The synth from the recent list: the second entry once sine.kv1 heads it.
        p.press_until(p.window, "alt+f", "the File menu", lambda: menu_open(p))
        time.sleep(0.3)
        p.xdotool("key", "2")
        wait_for("the title naming poly_synth.kv1", 30, lambda: p.title().endswith("poly_synth.kv1"))
        close_open_message(p, 3)
        settled_grab(p)
        reopened = release_tail_heard(p, server, folder, "reopened", state, source)
        print("tails: fresh %s, opened while another played %s" % (fresh, reopened))
        if len(fresh) != 2 or len(reopened) != 2:
            fail("two notes expected in each recording: fresh %s, reopened %s" % (fresh, reopened))
        for a, b in zip(fresh, reopened):
            if abs(b - a) > 0.05 * a:
                fail("the synth's release lasts %.3f s after a fresh start but %.3f s opened while another "
                     "document played" % (a, b))
    finally:
        server.close()
        if p is not None:
            p.close()
        shutil.rmtree(folder, ignore_errors=True)
