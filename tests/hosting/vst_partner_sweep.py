"""Runs every plug-in of the given Debian packages through kv_vst_partner_probe, a batch of
plug-ins per process, two processes at a time, and judges what they wrote with numpy: each
plug-in must load, report its channels and give finite output for a second of noise. A plug-in
that takes its process down or hangs it is named; the rest of its batch runs in a new process.

usage: vst_partner_sweep.py <probe> <package>..."""

import concurrent.futures
import os
import subprocess
import sys
import tempfile

import numpy as np

BATCH = 12
BATCH_SECONDS = 120


def with_entry(paths):
    """The libraries that export a plug-in entry; a package's shared code that its plug-ins load
    exports none and is no plug-in. One nm for all of them: a start of nm costs a tenth of a
    second, and there are a hundred and fifty libraries."""
    if not paths:
        return set()
    # -A puts the library's path before each of its symbols: "<path>:<address> T <name>".
    symbols = subprocess.run(["nm", "-D", "--defined-only", "-A", *paths], capture_output=True, text=True)
    found = set()
    for line in symbols.stdout.splitlines():
        path, _, rest = line.rpartition(":")
        fields = rest.split()
        if path and fields and fields[-1] in ("VSTPluginMain", "main"):
            found.add(path)
    return found


def installed_plugins(packages):
    listing = subprocess.run(["dpkg", "-L", *packages], capture_output=True, text=True, check=True)
    files = [p for p in listing.stdout.split() if p.endswith(".so") and "/vst/" in p and os.path.isfile(p)]
    return sorted(with_entry(files))


def judge(line):
    """Checks one "done" line; returns a problem text or None."""
    _, path, ins, outs, data = line.split(" ")
    ins, outs = int(ins), int(outs)
    if outs <= 0 or ins < 0:
        return f"{path}: reports {ins} inputs, {outs} outputs"
    samples = np.fromfile(data, dtype="<f4")
    os.remove(data)
    if samples.size < outs * 48000:
        return f"{path}: only {samples.size} samples for {outs} outputs"
    if not np.all(np.isfinite(samples)):
        return f"{path}: {np.count_nonzero(~np.isfinite(samples))} samples are NaN or infinite"
    return None


def run_batch(probe, folder, batch):
    """Runs the batch, restarting after a plug-in that ends the process; returns (results, problems)."""
    results, problems = [], []
    todo = list(batch)
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0:" + os.environ.get("ASAN_OPTIONS", ""))
    while todo:
        try:
            own = tempfile.mkdtemp(dir=folder)  # the probe numbers its files from 1 each run
            run = subprocess.run([probe, own, *todo], capture_output=True, text=True,
                                 timeout=BATCH_SECONDS, env=env)
            out, ended = run.stdout, f"exit status {run.returncode}"
        except subprocess.TimeoutExpired as e:
            out = e.stdout.decode() if isinstance(e.stdout, bytes) else (e.stdout or "")
            ended = f"no end within {BATCH_SECONDS} s"
        begun = None
        finished = set()
        for line in out.splitlines():
            if line.startswith("begin "):
                begun = line[6:]
            elif line.startswith("done "):
                finished.add(line.split(" ")[1])
                results.append(line)
                problem = judge(line)
                if problem:
                    problems.append(problem)
            elif line.startswith("fail "):
                finished.add(line.split(" ")[1])
                problems.append(line[5:])
        if begun is not None and begun not in finished:
            problems.append(f"{begun}: the process ended inside it ({ended})")
            finished.add(begun)
        elif begun is None:
            problems.append(f"{todo[0]}: the probe never started ({ended})")
            finished.add(todo[0])
        todo = [p for p in todo if p not in finished]
    return results, problems


def main():
    probe, packages = sys.argv[1], sys.argv[2:]
    plugins = installed_plugins(packages)
    if not plugins:
        print(f"no plug-ins installed from {' '.join(packages)}")
        return 1
    batches = [plugins[i:i + BATCH] for i in range(0, len(plugins), BATCH)]
    results, problems = [], []
    with tempfile.TemporaryDirectory() as folder:
        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
            for r, p in pool.map(lambda b: run_batch(probe, folder, b), batches):
                results += r
                problems += p
    print(f"{len(plugins)} plug-ins, {len(results)} ran through noise, {len(problems)} problems")
    for p in problems:
        print("  " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
