#!/usr/bin/env python3
"""Hosted plug-ins that never return from a call, in the window program on the case's own X
display with real X input, the display bare or under a window manager of its own.

Usage:
  plugin_hang_cases.py CASE bare|wm STATE PROGRAM SOURCE
     CASE: engine_hang  a document playing a plug-in stuck when the engine switches it on: a
                        Sound Out inserted through the context menu, F5; a box comes up while the
                        program names the plug-in, and Return (Yes to saving first) saves the
                        document with the Sound Out; the program ends with status 3 and no crash.
                        The next start shows its box of refused plug-ins, recorded as told, and
                        opens the document without the plug-in.
           open_hang    a document whose plug-in is stuck in its open, opened on the command line:
                        the main window freezes; the record is written at once, and a box from a
                        process of the program's own comes up while the program names the
                        plug-in; Return ends the program with status 3 and no crash. The next
                        start asks whether to load the plug-in again, and No opens the document
                        without it.
           slow_open    a document whose plug-in takes nine seconds to open, opened on the command
                        line: the box comes up after five, and goes by itself once the plug-in has
                        answered; the program goes on, plays the document and ends normally through
                        File > Exit, nothing recorded against the plug-in: the next start asks
                        nothing and opens the document with it.
     wm: openbox is started on the display for the case and ended after it ("SKIPPED:" when it is
     not installed).
  The registration names the fixture plug-ins (KV_VST_FIXTURE_HANG_RESUME, KV_VST_FIXTURE_HANG_OPEN)
  and the document tool (KV_PLUGIN_HANG_DOCUMENT). The boxes' texts cannot be read from outside the
  program: what the program says of the hang is read from its standard error.

Every wait has a deadline and fails naming what it waited for.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_kit import Program, engine_runs, fail, insert_at, wait_for, with_window_manager  # noqa: E402

# Inserted from a group the menu lists before its "VST Plugins" group, whose entries the program's
# own listing of the menu does not know.
SOUND_OUT = "Sound Out".encode("utf-16-le")


def tool(name):
    path = os.environ.get(name, "")
    if not os.access(path, os.R_OK):
        fail("%s (%r) names nothing: build the window suite's helpers" % (name, path))
    return path


def boxes(p, other_programs=False):
    """The visible "Korvantis" boxes: the program's own, or those of other processes (a box the
    program shows from a process of its own while its windows are frozen)."""
    found = p.xdotool("search", "--all", "--onlyvisible", "--name", "^Korvantis$", check=False).split()
    mine = set(p.xdotool("search", "--all", "--onlyvisible", "--pid", str(p.process.pid), "--name", "^Korvantis$",
                         check=False).split())
    return [w for w in found if w != p.window and (w not in mine) == other_programs]


def said_on_stderr(p, line):
    """The program's message boxes cannot be read from outside; what it says of the hang it also
    says on standard error, as the box comes up."""
    wait_for("the program to say %r" % line, 10, lambda: line in p.output(), 0.1)


def refused(p, library, reason):
    """Whether the program's records refuse library for reason, told to the user already."""
    path = os.path.join(p.config, "plugin_scan.txt")
    lines = open(path).read().splitlines() if os.path.exists(path) else []
    return any(line.split("\t")[5:] == ["refused", library, "1", reason] for line in lines)


def answer(p, box, key, what, gone):
    for attempt in range(4):
        p.xdotool("windowfocus", "--sync", box, check=False)
        p.xdotool("key", "--clearmodifiers", key, check=False)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if gone():
                return
            time.sleep(0.1)
    fail("%s: %s did not answer the box" % (what, key))


def ended(p, seconds, what):
    try:
        return p.process.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        fail("the program did not end within %d s of %s; its output:\n%s" % (seconds, what, p.output()[-3000:]))


def no_crash(p):
    output = p.output()
    for sign in ("AddressSanitizer", "Segmentation", "runtime error", "terminate called"):
        if sign in output:
            fail("the program crashed on its way out (%s); its output:\n%s" % (sign, output[-4000:]))


def prepared(fixture_variable, name):
    folder = tempfile.mkdtemp(prefix="kv_plugin_hang_")
    plugins = os.path.join(folder, "plug-ins")
    os.makedirs(plugins)
    library = os.path.join(plugins, name)
    shutil.copyfile(tool(fixture_variable), library)
    document = os.path.join(folder, "stuck.kv1")
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
    made = subprocess.run([tool("KV_PLUGIN_HANG_DOCUMENT"), "make", plugins, name, document], capture_output=True,
                          text=True, timeout=120, env=env)
    if made.returncode != 0:
        fail("the document tool ended with %d: %s" % (made.returncode, made.stderr.strip()))
    return folder, plugins, library, document


def settings(plugins):
    return "VstPath=%s\nAudio Out GUID=<none>\nLoadLastFile=0\n" % plugins


def start(state, program, source, document, ini=None, records=None):
    """The program with the skins it ships, opening document; with the settings and records of
    the folder `records` when given (an earlier run's)."""
    def prepare(home):
        shutil.copytree(os.path.join(os.path.dirname(program), "..", "share", "korvantis", "skins"),
                        os.path.join(home, "skins"))
        if records is None:
            return
        config = os.path.join(os.path.dirname(home), "config")
        for name in os.listdir(records):
            if os.path.isfile(os.path.join(records, name)):
                shutil.copy(os.path.join(records, name), os.path.join(config, name))
    return Program(state, program, source, ini, [document], prepare=prepare)


def engine_hang(state, program, source):
    folder, plugins, library, document = prepared("KV_VST_FIXTURE_HANG_RESUME", "stuck.so")
    p = start(state, program, source, document, settings(plugins))
    q = None
    try:
        wait_for("the title naming stuck.kv1", 60, lambda: p.title().endswith("stuck.kv1"))
        wait_for("the first scan to end", 60, lambda: p.find("^Scanning plug-ins") is None)
        before = open(document, "rb").read().count(SOUND_OUT)
        time.sleep(0.5)
        insert_at(p, 60, 260, ("Input/Output", "Sound Out"))
        pressed = time.monotonic()
        # F5 again only while it has not been taken: a second press once the engine is starting
        # would wait behind the stuck plug-in. The box then has its own deadline.
        p.press_until(p.window, "F5", "the engine to start after F5", lambda: boxes(p) or engine_runs(p))
        box = wait_for("the box about the plug-in that does not answer", 60, lambda: (boxes(p) or [None])[0])
        print("the box came %.1f s after F5" % (time.monotonic() - pressed))
        said_on_stderr(p, "korvantis: The plug-in %s does not answer" % library)
        answer(p, box, "Return", "Yes to saving", lambda: p.process.poll() is not None)
        code = ended(p, 30, "Yes in the box")
        if code != 3:
            fail("the program ended with %d, not 3; its output:\n%s" % (code, p.output()[-3000:]))
        no_crash(p)
        after = open(document, "rb").read().count(SOUND_OUT)
        if after <= before:
            fail("the saved document names Sound Out %d times, as before the insert: not saved" % after)

        q = start(state, program, source, document, records=p.config)
        said = wait_for("the box of refused plug-ins", 60, lambda: (boxes(q) or [None])[0])
        answer(q, said, "Return", "the box of refused plug-ins", lambda: not boxes(q))
        if not refused(q, library, "it stopped answering while playing"):
            fail("the records do not refuse %s as told; they read:\n%s"
                 % (library, open(os.path.join(q.config, "plugin_scan.txt")).read()))
        wait_for("the title naming stuck.kv1 at the next start", 60, lambda: q.title().endswith("stuck.kv1"))
        q.exit_through_the_menu()
    finally:
        p.close()
        if q is not None:
            q.close()
        shutil.rmtree(folder, ignore_errors=True)


def open_hang(state, program, source):
    folder, plugins, library, document = prepared("KV_VST_FIXTURE_HANG_OPEN", "stuck.so")
    saved = open(document, "rb").read()
    p = start(state, program, source, document, settings(plugins))
    q = None
    try:
        box = wait_for("the box about the plug-in the program is stuck in", 60,
                       lambda: (boxes(p, other_programs=True) or [None])[0])
        said_on_stderr(p, "korvantis: The plug-in %s does not answer: it has not returned from a call" % library)
        marker = open(os.path.join(p.config, "plugin_crash.txt")).read()
        if marker != library + "\nstopped answering\n":
            fail("the record written before the box was answered reads %r" % marker)
        answer(p, box, "Return", "OK", lambda: p.process.poll() is not None)
        code = ended(p, 30, "OK in the box")
        if code != 3:
            fail("the program ended with %d, not 3; its output:\n%s" % (code, p.output()[-3000:]))
        no_crash(p)
        if open(document, "rb").read() != saved:
            fail("the document changed")

        q = start(state, program, source, document, records=p.config)
        # The question comes before the main window: it is the first "Korvantis" window there is.
        asked = q.window

        def visible(window):
            return window in q.xdotool("search", "--all", "--onlyvisible", "--pid", str(q.process.pid), "--name",
                                       "^Korvantis", check=False).split()
        answer(q, asked, "Escape", "No to loading it again", lambda: not visible(asked))
        q.window = wait_for("the main window after the question", 60,
                            lambda: (q.xdotool("search", "--onlyvisible", "--pid", str(q.process.pid), "--name",
                                               "^Korvantis", check=False).split() or [None])[0])
        wait_for("the title naming stuck.kv1 at the next start", 60, lambda: q.title().endswith("stuck.kv1"))
        if not refused(q, library, "it stopped answering in the program's last run"):
            fail("the records do not refuse %s; they read:\n%s"
                 % (library, open(os.path.join(q.config, "plugin_scan.txt")).read()))
        q.exit_through_the_menu()
    finally:
        p.close()
        if q is not None:
            q.close()
        shutil.rmtree(folder, ignore_errors=True)


def slow_open(state, program, source):
    folder, plugins, library, document = prepared("KV_VST_FIXTURE_SLOW_OPEN", "slow.so")
    p = start(state, program, source, document, settings(plugins))
    q = None
    try:
        box = wait_for("the box about the plug-in that is slow to open", 60,
                       lambda: (boxes(p, other_programs=True) or [None])[0])
        said_on_stderr(p, "korvantis: The plug-in %s does not answer: it has not returned from a call" % library)
        wait_for("the box to go once the plug-in answered", 60, lambda: not boxes(p, other_programs=True))
        said_on_stderr(p, "korvantis: the plug-in %s answered after all; the program goes on." % library)
        if p.process.poll() is not None:
            fail("the program ended (%d) although the plug-in answered; its output:\n%s"
                 % (p.process.returncode, p.output()[-3000:]))
        if os.path.exists(os.path.join(p.config, "plugin_crash.txt")):
            fail("the record against the plug-in stayed after it answered")
        wait_for("the title naming stuck.kv1", 60, lambda: p.title().endswith("stuck.kv1"))
        p.press_until(p.window, "F5", "the engine thread after F5", lambda: "kv-engine" in p.threads())
        p.exit_through_the_menu()
        no_crash(p)

        q = start(state, program, source, document, records=p.config)
        wait_for("the title naming stuck.kv1 at the next start", 60, lambda: q.title().endswith("stuck.kv1"))
        records = os.path.join(q.config, "plugin_scan.txt")
        if boxes(q) or any("refused\t" + library in line for line in
                           (open(records).read().splitlines() if os.path.exists(records) else [])):
            fail("the next start refuses or asks about %s" % library)
        q.exit_through_the_menu()
    finally:
        p.close()
        if q is not None:
            q.close()
        shutil.rmtree(folder, ignore_errors=True)


def main(argv):
    if len(argv) < 6:
        fail(__doc__)
    case, wm, state, program, source = argv[1:6]
    cases = {"engine_hang": engine_hang, "open_hang": open_hang, "slow_open": slow_open}
    if case not in cases:
        fail("unknown case " + case)
    run = lambda: cases[case](state, program, source)  # noqa: E731
    if wm == "wm":
        with_window_manager(state, run)
    else:
        run()


if __name__ == "__main__":
    main(sys.argv)
