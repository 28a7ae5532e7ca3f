"""The window program heard through a JACK server of a case's own: the server, recordings by
jack_rec, notes sent by jack_midiseq, and the judges of tests/shell that measure a recording."""

import os
import shutil
import subprocess
import sys
import tempfile
import time

from window_kit import Program, close_open_message, engine_runs, fail, settled_grab, stop_helpers, wait_for


class JackServer:
    """jackd with the dummy backend under a name of its own: numbered, held through a lock file
    while the server runs, so that parallel runs never share one. Clients started after it
    (the program, jack_rec, jack_midiseq) find it through JACK_DEFAULT_SERVER.

    The server runs its clients in step (synchronous mode) and waits up to 10 s for each period:
    by default it goes on without a client that is late, and on a loaded machine the sequencer or
    the program then misses a period, and with it the MIDI that period carried (a lost note-off
    holds a note). Its messages go to log_path."""

    def __init__(self, base, log_path):
        import fcntl
        self.process = None
        self.log_path = log_path
        for number in range(8):
            name = "%s-%d" % (base, number)
            lock = open(os.path.join(tempfile.gettempdir(), name + ".jack-lock"), "w")
            try:
                fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except OSError:
                lock.close()
                continue
            self.lock = lock
            self.name = name
            os.environ["JACK_DEFAULT_SERVER"] = name
            os.environ["JACK_NO_START_SERVER"] = "1"
            with open(log_path, "w") as log:
                self.process = subprocess.Popen(["jackd", "--no-realtime", "--sync", "--timeout", "10000", "-d",
                                                 "dummy", "-r", "48000", "-p", "256"],
                                                stdout=log, stderr=log, start_new_session=True)
            wait_for("the JACK server %s to answer" % name, 10, lambda: self.ports() is not None, 0.1)
            return
        fail("every name for the JACK server is held by other runs")

    def ports(self):
        if self.process.poll() is not None:
            fail("the JACK server ended (%s)" % self.process.returncode)
        result = subprocess.run(["jack_lsp"], capture_output=True, text=True, timeout=20)
        return result.stdout.split("\n") if result.returncode == 0 else None

    def close(self):
        """Ends the server. A case ends it before it kills its program: a server running its clients
        in step waits on a killed one's period for as long as it allows, and does not end while it
        waits. Killed then, it keeps its slot in the machine's JACK registry (eight of them, taken
        back only by a server of the same name), and a later server of another name finds none."""
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                print("the JACK server %s did not end within 5 s of being asked and was killed"
                      % self.name, file=sys.stderr)
                self.process.kill()
                self.process.wait()
                self._give_back_the_name()
        if hasattr(self, "lock"):
            self.lock.close()

    def _give_back_the_name(self):
        """A server started under the killed one's name takes its slot in the registry over, and
        gives it back when it ends as asked (it has no clients to wait for). Only told of when it
        fails: the case's own result stands."""
        env = dict(os.environ, JACK_DEFAULT_SERVER=self.name)
        with open(self.log_path, "a") as log:
            server = subprocess.Popen(["jackd", "--no-realtime", "-d", "dummy", "-r", "48000", "-p", "256"],
                                      stdout=log, stderr=log, start_new_session=True, env=env)
        deadline = time.monotonic() + 10
        while server.poll() is None and time.monotonic() < deadline:
            if subprocess.run(["jack_lsp"], capture_output=True, timeout=20, env=env).returncode == 0:
                break
            time.sleep(0.1)
        stop_helpers([server])
        if server.returncode != 0:
            print("the JACK server %s could not be started again to give its name back (%s)"
                  % (self.name, server.returncode), file=sys.stderr)


# The JACK tools a case that plays and records needs, and those that also sends notes.
JACK_TOOLS = ("jackd", "jack_lsp", "jack_rec")
JACK_MIDI_TOOLS = JACK_TOOLS + ("jack_connect", "jack_midiseq")


def wait_for_program_ports(server, midi=False):
    """Until the program's first JACK output, and with midi its MIDI input too, stand on the server."""
    ports = {"Korvantis:out_1", "Korvantis:midi_in"} if midi else {"Korvantis:out_1"}
    wait_for("the program's JACK ports" if midi else "the program's JACK output", 20,
             lambda: ports <= set(server.ports() or []), 0.1)


def start_on_jack(p, server, midi=False):
    """F5 until the engine's thread runs, then until its JACK ports stand on the server."""
    p.press_until(p.window, "F5", "the engine thread after F5", lambda: engine_runs(p))
    wait_for_program_ports(server, midi)


def start_recording(recording, seconds, helpers=None):
    """jack_rec recording `seconds` of the program's first output into recording."""
    rec = subprocess.Popen(["jack_rec", "-f", recording, "-d", str(seconds), "Korvantis:out_1"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if helpers is not None:
        helpers.append(rec)
    return rec


def wait_recording(rec, seconds, within):
    """Until jack_rec has made its recording of `seconds`; it fails the case after `within` s."""
    try:
        rec.wait(timeout=within)
    except subprocess.TimeoutExpired:
        rec.kill()
        rec.wait()
        fail("jack_rec did not end within %d s of a %d s recording" % (within, seconds))


def start_sequencer(server, name, loop, notes, helpers, recording=None):
    """jack_midiseq as client `name`, looping `loop` samples of notes (start, key, held samples),
    until its port stands on the server (and jack_rec has made its file, with recording)."""
    args = ["jack_midiseq", name, str(loop)]
    for at, key, held in notes:
        args += [str(at), str(key), str(held)]
    seq = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    helpers.append(seq)
    port = name + ":out"
    if recording is None:
        wait_for("the sequencer's port", 20, lambda: port in set(server.ports() or []), 0.1)
    else:
        wait_for("the sequencer's port and the recorder", 20,
                 lambda: port in set(server.ports() or []) and os.path.exists(recording), 0.1)
    return seq


def stop_sequencer(server, seq, name):
    """Ends the sequencer and waits until its port has left the server (a list that could not be
    read says nothing of that: it is asked again)."""
    stop_helpers([seq])
    port = name + ":out"

    def gone():
        ports = server.ports()
        return ports is not None and port not in ports
    wait_for("the sequencer to leave the server", 10, gone, 0.1)


def connect_to_program(port):
    """jack_connect from a sequencer's port to the program's MIDI input."""
    connect = subprocess.run(["jack_connect", port, "Korvantis:midi_in"], capture_output=True, text=True,
                             timeout=20)
    if connect.returncode != 0:
        fail("jack_connect %s Korvantis:midi_in: %s" % (port, connect.stderr.strip()))


def judge(source, script, recording, *args):
    """A judge of tests/shell run on a recording: (exit code, its figures as text, its complaint)."""
    result = subprocess.run(["/usr/bin/python3", os.path.join(source, "tests/shell", script), recording] +
                            [str(a) for a in args], capture_output=True, text=True, timeout=120)
    return result.returncode, result.stdout.strip(), result.stderr.strip()


def play_into_program(sequencer_port, rec, seconds):
    """Connects a MIDI sequencer's port to the program's MIDI input and waits for the recording of
    `seconds` that jack_rec is making to end."""
    connect_to_program(sequencer_port)
    wait_recording(rec, seconds, 30)


def jack_or_skip(tools=JACK_TOOLS, modules="numpy"):
    """True when the tools and the judge's Python modules (none: no judge) are here; else prints
    why the case is skipped."""
    missing = [t for t in tools if shutil.which(t) is None]
    if missing:
        print("SKIPPED: %s not installed" % ", ".join(missing))
        return False
    if modules and subprocess.run(["/usr/bin/python3", "-c", "import " + modules], capture_output=True).returncode != 0:
        print("SKIPPED: %s missing for the judge" % " or ".join(modules.split(", ")))
        return False
    return True


def open_for_play(state, program, source, path, more_settings=""):
    """The program playing through JACK, with the document at path on its command line and its
    open message closed."""
    p = Program(state, program, source, "Audio Out GUID=JACK\nLoadLastFile=0\n" + more_settings, [path])
    name = os.path.basename(path)
    wait_for("the title naming " + name, 60, lambda: p.title().endswith(name))
    close_open_message(p, 3)
    settled_grab(p)
    return p


# The judge of a recording's pitch: the strongest tone of its last second, by a Hann-windowed
# spectrum and the parabola through the peak and its neighbours. Prints the frequency in Hz.
PITCH_JUDGE = """
import sys, wave, numpy
w = wave.open(sys.argv[1])
rate, width, channels = w.getframerate(), w.getsampwidth(), w.getnchannels()
raw = w.readframes(w.getnframes())
kinds = {2: numpy.int16, 4: numpy.int32}
if width not in kinds:
    sys.exit("%d-byte samples are not read" % width)
data = numpy.frombuffer(raw, dtype=kinds[width]).astype(float)[::channels]
second = data[-rate:]
if len(second) < rate or numpy.max(numpy.abs(second)) == 0:
    sys.exit("no second of sound in the recording")
spectrum = numpy.abs(numpy.fft.rfft(second * numpy.hanning(len(second))))
k = int(numpy.argmax(spectrum[1:-1])) + 1
a, b, c = numpy.log(spectrum[k - 1:k + 2] + 1e-12)
print("%.3f" % ((k + 0.5 * (a - c) / (a - 2 * b + c)) * rate / len(second)))
"""


def heard_frequency(p, server, folder, name, state):
    """Records two seconds of the program's first output and judges the pitch of the last one."""
    recording = os.path.join(folder, name + ".wav")
    wait_for_program_ports(server)
    wait_recording(start_recording(recording, 2), 2, 30)
    judge = subprocess.run(["/usr/bin/python3", "-c", PITCH_JUDGE, recording], capture_output=True, text=True,
                           timeout=120)
    if judge.returncode != 0:
        shutil.copyfile(recording, os.path.join(state, name + ".wav"))
        fail("the pitch judge found no tone: %s (the recording is in %s/%s.wav)"
             % (judge.stderr.strip(), state, name))
    return float(judge.stdout.split()[0])
