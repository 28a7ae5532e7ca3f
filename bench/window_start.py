#!/usr/bin/env python3
"""Start-up and idle cost of the window program on an Xvfb display.

For each of RUNS starts (the first on an empty program folder and settings, the others on the
folders that start made): the time from starting the process to the first paint of the main
window's menu bar and tool bar (the grab of their rows equals the suite's golden picture), then
the CPU the idle window takes with the engine stopped, over IDLE seconds.

Usage: bench/window_start.py PROGRAM [RUNS=5] [IDLE=10]
Needs Xvfb, xdotool and xwd (scripts/deps.sh installs them).
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(SOURCE, "tests/shell/xvfb"))
import window_kit as suite  # noqa: E402

WIDTH, HEIGHT = 640, 45


def grab_rows(env, window):
    data = subprocess.run(["xwd", "-silent", "-id", window], env=env, capture_output=True, timeout=20).stdout
    if len(data) < 100:
        return None
    try:
        width, height, rows = suite.read_xwd_rows(data, WIDTH, HEIGHT)
    except Exception:
        return None
    return rows


def cpu_seconds(pid):
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def one_start(program, display, folder, golden, idle):
    env = dict(os.environ)
    env.update({"DISPLAY": display, "QT_QPA_PLATFORM": "xcb", "KORVANTIS_HOME": os.path.join(folder, "home"),
                "KORVANTIS_CONFIG_DIR": os.path.join(folder, "config"), "XDG_RUNTIME_DIR": folder,
                "FONTCONFIG_FILE": os.path.join(SOURCE, "tests/data/gui/fonts.conf"), "LANG": "C.UTF-8"})
    os.makedirs(os.path.join(folder, "config"), exist_ok=True)
    started = time.monotonic()
    process = subprocess.Popen([program], cwd=SOURCE, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = started + 30
        window = None
        while time.monotonic() < deadline:
            if window is None:
                found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Korvantis"], env=env,
                                       capture_output=True, text=True).stdout.split()
                window = found[0] if found else None
            if window is not None and grab_rows(env, window) == golden:
                break
        else:
            raise SystemExit("no first paint within 30 s")
        painted = time.monotonic() - started
        time.sleep(2)
        before = cpu_seconds(process.pid)
        time.sleep(idle)
        load = (cpu_seconds(process.pid) - before) / idle * 100
        return painted, load
    finally:
        process.terminate()
        process.wait()


def main(argv):
    if len(argv) < 2:
        raise SystemExit(__doc__)
    program = os.path.abspath(argv[1])
    runs = int(argv[2]) if len(argv) > 2 else 5
    idle = float(argv[3]) if len(argv) > 3 else 10.0
    state = tempfile.mkdtemp(prefix="kv_bench_xvfb_")
    folder = tempfile.mkdtemp(prefix="kv_bench_home_")
    suite.start(state)
    try:
        display = open(os.path.join(state, "display")).read().strip()
        _, _, golden = suite.read_png(suite.GOLDEN)
        results = [one_start(program, display, folder, golden, idle) for _ in range(runs)]
    finally:
        suite.stop(state)
        shutil.rmtree(state, ignore_errors=True)
        shutil.rmtree(folder, ignore_errors=True)
    first, rest = results[0], results[1:]
    print("first start (empty folders): first paint %.3f s, idle CPU %.2f %% of a core" % first)
    if rest:
        print("later starts (median of %d): first paint %.3f s, idle CPU %.2f %% of a core"
              % (len(rest), statistics.median(r[0] for r in rest), statistics.median(r[1] for r in rest)))


if __name__ == "__main__":
    main(sys.argv)
