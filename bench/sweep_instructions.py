#!/usr/bin/env python3
"""The sweep's growth per item in instructions, which a machine busy with other work does not
disturb: runs sweep_bench under callgrind for each type and size (its save step, for the open, the
save and the close, and its render step, for the engine start and the periods) and prints the
instructions per module of each step and their growth from the smallest size to the largest.

    bench/sweep_instructions.py --build build/plain --sizes 1000,4000 "Midi to CV" Slider

With --cache, callgrind also models a 4 MB last-level cache and the misses per module are printed
beside the instructions: where the instructions stay level and the misses grow, the step's time
grows because the document no longer fits in the cache, not because of the work it does.
Wall-clock figures from sweep_bench itself are only worth reading on a quiet machine.
"""

import argparse
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile

# Step: the function whose inclusive cost is the step's, and the sweep step that runs it.
STEPS = [
    ("open", r"^kv::CKorvantisDocBase::OnOpenDocument\(", "save"),
    ("start", r"^kv::CKorvantisAppBase::StartEngine\(", "render"),
    ("periods", r"^kv::KvAudioMaster::run\(", "render"),
    ("save", r"^kv::CKorvantisDocBase::OnSaveDocument\(std", "save"),
    ("close", r"^kv::CKorvantisDocBase::~CKorvantisDocBase\(\)$", "save"),
]


def number(text):
    return 0 if text == "." else int(text.replace(",", ""))


def blocks(out, events):
    """Per function: its inclusive costs and how often it was called (the sum over its callers)."""
    text = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--tree=caller", "--show=" + events, out],
                          check=True, capture_output=True, text=True).stdout
    found, calls = {}, 0
    for line in text.splitlines():
        m = re.search(r"([*<])\s+(\S.*?)(?: \(([\d,]+)x\))?(?: \[.*)?$", line)
        if not m:
            continue
        columns = re.sub(r"\(\s*[\d.]+%\)", " ", line[:m.start()]).split()
        if not columns or not all(re.fullmatch(r"[\d,]+|\.", c) for c in columns):
            continue
        if m.group(1) == "<":
            calls += number(m.group(3)) if m.group(3) else 0
            continue
        name = re.sub(r"^\S*?:(?=kv::|std::)", "", m.group(2))
        costs = [number(c) for c in columns]
        # Code inlined from other files has blocks of its own: the largest is the function's.
        if name not in found or found[name][0][0] < costs[0]:
            found[name] = (costs, max(calls, 1))
        calls = 0
    return found


def run(bench, folder, kind, size, step, cache):
    out = os.path.join(folder, "%s-%d-%s.out" % (re.sub(r"\W", "_", kind), size, step))
    command = ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out]
    if cache:
        command += ["--cache-sim=yes", "--LL=4194304,16,64"]
    command += [bench, "--sweep_full", "--sweep_types=" + kind, "--benchmark_filter=/%s/%d/" % (step, size),
                "--benchmark_min_time=0.000001"]
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    found = blocks(out, "Ir,DLmr,DLmw" if cache else "Ir")
    os.remove(out)
    result = {}
    for name, pattern, wanted in STEPS:
        if wanted != step:
            continue
        matches = [v for k, v in found.items() if re.search(pattern, k)]
        if not matches:
            raise RuntimeError("%s: no function matching %s in the profile" % (kind, pattern))
        costs, calls = max(matches, key=lambda v: v[0][0])
        # The document the sweep builds is saved and closed once before the step's own.
        result[name] = (costs[0] / calls / size, sum(costs[1:]) / calls / size)
    return kind, size, result


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build/plain", help="an optimised build folder with sweep_bench")
    parser.add_argument("--sizes", default="1000,4000", help="module counts, comma-separated")
    parser.add_argument("--jobs", type=int, default=2, help="callgrind runs at a time")
    parser.add_argument("--cache", action="store_true", help="also count last-level cache misses")
    parser.add_argument("types", nargs="+", help="module types of the catalogue")
    args = parser.parse_args()
    bench = os.path.join(args.build, "bench", "sweep_bench")
    sizes = sorted(int(s) for s in args.sizes.split(","))
    table = {}
    with tempfile.TemporaryDirectory(prefix="kv_sweep.") as folder, \
            concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        work = [pool.submit(run, bench, folder, kind, size, step, args.cache)
                for kind in args.types for size in sizes for step in ("save", "render")]
        for done in work:
            kind, size, result = done.result()
            table.setdefault(kind, {}).setdefault(size, {}).update(result)
    rows = []
    for kind, by_size in table.items():
        for name, _, _ in STEPS:
            figures = [by_size[s][name] for s in sizes]
            rows.append((figures[-1][0] / figures[0][0], kind, name, figures))
    print("instructions per module (last-level misses per module), growth from %d to %d, worst first:"
          % (sizes[0], sizes[-1]))
    for growth, kind, name, figures in sorted(rows, reverse=True):
        shown = " / ".join("%.0f" % f[0] + (" (%.1f)" % f[1] if args.cache else "") for f in figures)
        print("%-24s %-8s %5.2f  %s" % (kind, name, growth, shown))
    return 0


if __name__ == "__main__":
    sys.exit(main())
