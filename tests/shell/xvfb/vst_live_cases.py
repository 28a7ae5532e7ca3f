#!/usr/bin/env python3
"""A hosted plug-in inserted and wired while the window program plays is heard at once, through a
JACK server of the case's own, on the case's own X display with real X input, bare or under openbox.

Usage:
  vst_live_cases.py CASE bare|wm STATE PROGRAM SOURCE
     CASE: context_menu
             A new document, built with the mouse: an Oscillator wired to Sound Out's first
             channel, then played with F5. While it plays, Debian's 3 Band EQ is inserted through
             the structure view's context menu (Insert > VST Plugins), the oscillator wired to its
             first input, and its first output to Sound Out's second channel.
           menu_bar
             The same with the plug-in inserted through the menu bar's Insert > VST Plugins, and
             its output wired before its input.
           instrument
             As context_menu with amsynth, fed from a MIDI In module that the new document held
             before F5, while jack_midiseq holds a key (A below middle C) in the program's MIDI
             port.
           Before the plug-in's last wire the second channel is silent; after it, with no key
           pressed, it carries the plug-in's sound: the equaliser passes the oscillator's tone (the
           first channel's frequency, at least half its level: the band gains are 0 dB), the synth
           sounds the key's pitch (within 3 %) at a twentieth of the oscillator's level or more.
           polyphonic
             examples/poly_synth.kv1 playing a held key; its voices (a container of eight)
             opened with a double click, the equaliser inserted there and wired from the Amp's
             output to the voices' output beside the Amp: the voices sound twice as loud (1.6 to
             2.4 times), the key's pitch the same.
     wm: openbox is started on the display for the case and ended after it ("SKIPPED:" when it is
     not installed).

"SKIPPED:" where the JACK tools, numpy or Debian's plug-ins are missing. Every wait has a
deadline and fails naming what it waited for.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from jack_kit import JackServer, jack_or_skip  # noqa: E402
from plugin_kit import (WHITE, context_insert, maximise_main, menu_bar_insert, selected_box,  # noqa: E402
                        start_with_plugins)
from window_kit import (box_right, drag, fail, grab_all, pixel, plug_row, stop_helpers, view_origin,  # noqa: E402
                        wait_for, with_window_manager, write_png)

EQ = "/usr/lib/vst/3BandEQ-vst.so"
AMSYNTH = "/usr/lib/vst/amsynth_vst.so"
# Main-window points inside the maximised structure view: each box's top-left is where the view
# was clicked to insert it.
OSCILLATOR_AT = (60, 100)
SOUND_OUT_AT = (700, 100)
MIDI_IN_AT = (60, 400)
PLUGIN_AT = (360, 250)
# Plug rows: the oscillator's Audio Out; MIDI In's MIDI Data; Sound Out's first two channels.
OSCILLATOR_OUT = 3
MIDI_IN_OUT = 0
SOUND_OUT_LEFT = 0
SOUND_OUT_RIGHT = 1
# Each case: the plug-in, its name in the insert menu, the plug rows of the input that feeds it
# (the equaliser's first Signal In after MIDI In and Channel; the synth's MIDI In) and of its
# first output, where the feed comes from, whether it is inserted through the menu bar and
# whether its output is wired first.
CASES = {
    "context_menu": (EQ, "3BandEQ-vst", 2, 4, "oscillator", False, False),
    "menu_bar": (EQ, "3BandEQ-vst", 2, 4, "oscillator", True, True),
    "instrument": (AMSYNTH, "amsynth vst", 0, 2, "midi", False, False),
}
# The note the synth is played: held for all but the last 1000 samples of each second.
KEY = 57

JUDGE = """
import sys
import numpy as np
from scipy.io import wavfile
rate, data = wavfile.read(sys.argv[1])
x = data.astype(np.float64)
if x.ndim != 2 or x.shape[1] < 2:
    sys.exit("not two channels")
x = x[len(x) // 4:]
def level(c):
    return float(np.sqrt(np.mean(c * c)))
def frequency(c):
    spectrum = np.abs(np.fft.rfft(c * np.hanning(len(c))))
    return float(np.argmax(spectrum[1:]) + 1) * rate / len(c)
left, right = x[:, 0], x[:, 1]
print("%.1f %.6g %.1f %.6g" % (frequency(left), level(left), frequency(right), level(right)))
"""


def installed_or_skip(plugin, midi):
    if not jack_or_skip():
        return False
    missing = [t for t in ("jack_rec",) + (("jack_midiseq", "jack_connect") if midi else ())
               if shutil.which(t) is None] + ([plugin] if not os.path.exists(plugin) else [])
    if missing:
        print("SKIPPED: %s not installed (scripts/deps.sh installs them)" % ", ".join(missing))
        return False
    if subprocess.run(["/usr/bin/python3", "-c", "import numpy, scipy"], capture_output=True).returncode != 0:
        print("SKIPPED: numpy or scipy missing for the judge")
        return False
    return True


def wire(p, out_box, out_row, in_box, in_row, what):
    picture = grab_all(p)
    # The box's right side measured on its first row, an input's: a wire that leaves an output
    # already would carry the measure on along itself.
    start = (box_right(picture, out_box, 0) - 3, plug_row(out_box, out_row))
    end = (in_box[0] + 4, plug_row(in_box, in_row))
    middle = ((start[0] + end[0]) // 2, (start[1] + end[1]) // 2)

    def drawn():
        shown = grab_all(p)
        return any(pixel(shown, x, y) != WHITE for y in range(middle[1] - 3, middle[1] + 4)
                   for x in range(middle[0] - 2, middle[0] + 3))
    for attempt in range(3):
        drag(p, start, end)
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline and not drawn():
            time.sleep(0.1)
        if drawn():
            return
    shot = os.path.join(p.state, "vst_live_no_wire.png")
    write_png(shot, *grab_all(p))
    fail("no wire %s after three drags, from %s to %s (the view is in %s)" % (what, start, end, shot))


def record(server, folder, name, seconds):
    """Both of the program's outputs recorded for the seconds: (left frequency, level, right
    frequency, level)."""
    path = os.path.join(folder, name + ".wav")
    rec = subprocess.Popen(["jack_rec", "-f", path, "-d", str(seconds), "Korvantis:out_1", "Korvantis:out_2"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        rec.wait(timeout=30 + seconds)
    except subprocess.TimeoutExpired:
        stop_helpers([rec])
        fail("jack_rec did not end within %d s of a %d s recording" % (30 + seconds, seconds))
    judged = subprocess.run(["/usr/bin/python3", "-c", JUDGE, path], capture_output=True, text=True, timeout=120)
    if judged.returncode != 0:
        fail("the judge could not read %s: %s" % (path, judged.stderr.strip()))
    return path, [float(f) for f in judged.stdout.split()]


def heard_while_playing(state, program, source, case):
    plugin, name, in_row, out_row, feed, through_menu_bar, output_first = CASES[case]
    if not installed_or_skip(plugin, feed == "midi"):
        return
    folder = tempfile.mkdtemp(prefix="kv_vst_live_")
    os.environ["HOME"] = folder
    server = JackServer("kvvstlive", os.path.join(state, "vst_live_jackd.log"))
    helpers = []
    p = None
    try:
        p, places = start_with_plugins(state, program, source, "JACK", {os.path.basename(plugin): plugin})
        maximise_main(p)
        boxes = [OSCILLATOR_AT, SOUND_OUT_AT]
        context_insert(p, places, OSCILLATOR_AT, ("Waveform", "Oscillator"))
        context_insert(p, places, SOUND_OUT_AT, ("Input/Output", "Sound Out"))
        if feed == "midi":
            context_insert(p, places, MIDI_IN_AT, ("MIDI", "MIDI In"))
            boxes.append(MIDI_IN_AT)
        wait_for("the boxes", 10, lambda: all(pixel(grab_all(p), x + 4, y + 21) != WHITE for x, y in boxes), 0.2)
        wire(p, OSCILLATOR_AT, OSCILLATOR_OUT, SOUND_OUT_AT, SOUND_OUT_LEFT, "from the oscillator to Sound Out")
        p.press_until(p.window, "F5", "the engine thread after F5", lambda: "kv-engine" in p.threads())
        ports = {"Korvantis:out_1", "Korvantis:out_2"} | ({"Korvantis:midi_in"} if feed == "midi" else set())
        wait_for("the program's JACK ports", 20, lambda: ports <= set(server.ports() or []), 0.1)
        if feed == "midi":
            helpers.append(subprocess.Popen(["jack_midiseq", "kvlivekey", "48000", "0", str(KEY), "47000"],
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            wait_for("the sequencer's port", 20, lambda: "kvlivekey:out" in set(server.ports() or []), 0.1)
            connect = subprocess.run(["jack_connect", "kvlivekey:out", "Korvantis:midi_in"], capture_output=True,
                                     text=True, timeout=20)
            if connect.returncode != 0:
                fail("jack_connect kvlivekey:out Korvantis:midi_in: %s" % connect.stderr.strip())
        # Nothing but the keys of the menus and the mouse from here on: no F5.
        if through_menu_bar:
            menu_bar_insert(p, places, ("VST Plugins", name))
        else:
            context_insert(p, places, PLUGIN_AT, ("VST Plugins", name))
        box = wait_for("the plug-in's box, selected", 30, lambda: selected_box(grab_all(p)), 0.2)
        write_png(os.path.join(state, "vst_live_inserted.png"), *grab_all(p))
        source_box, source_row = (MIDI_IN_AT, MIDI_IN_OUT) if feed == "midi" else (OSCILLATOR_AT, OSCILLATOR_OUT)
        wires = [lambda: wire(p, source_box, source_row, box, in_row, "from the %s to the plug-in" % feed),
                 lambda: wire(p, box, out_row, SOUND_OUT_AT, SOUND_OUT_RIGHT, "from the plug-in to Sound Out")]
        if output_first:
            wires.reverse()
        wires[0]()
        path, before = record(server, folder, "before", 2)
        wires[1]()
        write_png(os.path.join(state, "vst_live_wired.png"), *grab_all(p))
        print("before the last wire: left %.1f Hz at %.4g, right %.1f Hz at %.4g" % tuple(before))
        if before[1] <= 0.01:
            shutil.copyfile(path, os.path.join(state, "vst_live_before.wav"))
            fail("the oscillator was not heard on the first channel while playing (level %.4g; the "
                 "recording is in %s/vst_live_before.wav)" % (before[1], state))
        if before[3] > 0.01 * before[1]:
            shutil.copyfile(path, os.path.join(state, "vst_live_before.wav"))
            fail("the second channel was not silent before the plug-in's wires were complete (level %.4g; "
                 "the recording is in %s/vst_live_before.wav)" % (before[3], state))
        # A second for the edit to reach the engine, as a built-in module's does.
        time.sleep(1.0)
        path, after = record(server, folder, "after", 3)
        print("after the last wire: left %.1f Hz at %.4g, right %.1f Hz at %.4g" % tuple(after))
        # The equaliser passes the oscillator's tone as it is; the synth plays a tone of its own.
        if feed == "oscillator":
            heard = after[3] >= 0.5 * after[1] and abs(after[2] - after[0]) <= 2.0
        else:
            heard = after[3] >= 0.05 * after[1] and abs(after[2] / (440.0 * 2.0 ** ((KEY - 69) / 12.0)) - 1) < 0.03
        if not heard:
            shutil.copyfile(path, os.path.join(state, "vst_live_after.wav"))
            fail("the plug-in inserted while playing was not heard: the second channel %.1f Hz at %.4g, the "
                 "first %.1f Hz at %.4g (the recording is in %s/vst_live_after.wav, the view in "
                 "%s/vst_live_wired.png)" % (after[2], after[3], after[0], after[1], state, state))
        if p.process.poll() is not None:
            fail("the program ended (%s)" % p.process.returncode)
        print("the plug-in inserted and wired while playing was heard without a restart")
    finally:
        stop_helpers(helpers)
        server.close()
        if p is not None:
            p.close()
        shutil.rmtree(folder, ignore_errors=True)


# examples/poly_synth.kv1's voices, opened from Main's maximised view by a double click on their
# caption (from the view's top-left): the Amp's Output and the container's own output (IO Mod's
# first input), which the Amp feeds, in the voices' maximised view.
VOICES_CAPTION = (255, 46)
AMP_AT = (640, 88)
AMP_OUT = 2
IO_MOD_AT = (40, 88)
IO_MOD_IN = 1
VOICE_PLUGIN_AT = (600, 380)


def polyphonic(state, program, source):
    """The equaliser inserted into the voices of examples/poly_synth.kv1 while a held key plays,
    fed from the Amp and feeding the voices' output beside it: the voices sound twice as loud."""
    if not installed_or_skip(EQ, True):
        return
    folder = tempfile.mkdtemp(prefix="kv_vst_live_")
    os.environ["HOME"] = folder
    document = os.path.join(folder, "poly_synth.kv1")
    shutil.copy(os.path.join(source, "examples", "poly_synth.kv1"), document)
    server = JackServer("kvvstlive", os.path.join(state, "vst_live_jackd.log"))
    helpers = []
    p = None
    try:
        p, places = start_with_plugins(state, program, source, "JACK", {os.path.basename(EQ): EQ}, [document])
        maximise_main(p, lambda picture: view_origin(picture) is not None)
        origin = view_origin(grab_all(p))
        p.press_until(p.window, "F5", "the engine thread after F5", lambda: "kv-engine" in p.threads())
        wait_for("the program's JACK ports", 20,
                 lambda: {"Korvantis:out_1", "Korvantis:out_2", "Korvantis:midi_in"} <= set(server.ports() or []),
                 0.1)
        helpers.append(subprocess.Popen(["jack_midiseq", "kvlivekey", "48000", "0", str(KEY), "47000"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        wait_for("the sequencer's port", 20, lambda: "kvlivekey:out" in set(server.ports() or []), 0.1)
        connect = subprocess.run(["jack_connect", "kvlivekey:out", "Korvantis:midi_in"], capture_output=True,
                                 text=True, timeout=20)
        if connect.returncode != 0:
            fail("jack_connect kvlivekey:out Korvantis:midi_in: %s" % connect.stderr.strip())
        path, before = record(server, folder, "before", 2)
        print("the voices alone: %.1f Hz at %.4g" % (before[0], before[1]))
        if before[1] <= 0.01:
            shutil.copyfile(path, os.path.join(state, "vst_live_before.wav"))
            fail("the held key was not heard (level %.4g; the recording is in %s/vst_live_before.wav)"
                 % (before[1], state))
        # Nothing but the mouse and the menus' keys from here on: no F5.
        p.xdotool("mousemove", "--window", p.window, str(origin[0] + VOICES_CAPTION[0]),
                  str(origin[1] + VOICES_CAPTION[1]), "click", "--repeat", "2", "--delay", "60", "1")
        wait_for("the voices' structure over Main's", 30, lambda: view_origin(grab_all(p)) is None, 0.2)
        time.sleep(0.5)
        context_insert(p, places, VOICE_PLUGIN_AT, ("VST Plugins", "3BandEQ-vst"))
        box = wait_for("the plug-in's box, selected", 30, lambda: selected_box(grab_all(p)), 0.2)
        wire(p, AMP_AT, AMP_OUT, box, 2, "from the Amp to the plug-in")
        wire(p, box, 4, IO_MOD_AT, IO_MOD_IN, "from the plug-in to the voices' output")
        write_png(os.path.join(state, "vst_live_voices.png"), *grab_all(p))
        time.sleep(1.0)
        path, after = record(server, folder, "after", 3)
        print("the voices with the plug-in beside the Amp: %.1f Hz at %.4g" % (after[0], after[1]))
        if not 1.6 <= after[1] / before[1] <= 2.4 or abs(after[0] - before[0]) > 2.0:
            shutil.copyfile(path, os.path.join(state, "vst_live_after.wav"))
            fail("the plug-in inserted into the voices while playing was not heard: %.1f Hz at %.4g before, %.1f Hz "
                 "at %.4g after (the recording is in %s/vst_live_after.wav, the view in %s/vst_live_voices.png)"
                 % (before[0], before[1], after[0], after[1], state, state))
        print("the plug-in inserted into the voices while playing was heard without a restart")
    finally:
        stop_helpers(helpers)
        server.close()
        if p is not None:
            p.close()
        shutil.rmtree(folder, ignore_errors=True)


def main(argv):
    if len(argv) < 6:
        fail(__doc__)
    case, manager, state, program, source = argv[1:6]
    if (case not in CASES and case != "polyphonic") or manager not in ("bare", "wm"):
        fail(__doc__)
    if case == "polyphonic":
        run = lambda: polyphonic(state, program, source)  # noqa: E731
    else:
        run = lambda: heard_while_playing(state, program, source, case)  # noqa: E731
    if manager == "wm":
        with_window_manager(state, run)
    else:
        run()


if __name__ == "__main__":
    main(sys.argv)
