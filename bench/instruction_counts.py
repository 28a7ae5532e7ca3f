#!/usr/bin/env python3
"""Engine overhead in instructions, which a machine busy with other work does not disturb: runs
engine_bench under callgrind and prints the instructions of

- one module for one block of the 1,000-multiplier chain (BM_MultiplierChain: the scheduler's
  loop, the module's dispatch and its 64-sample multiply), with the first-level data-cache misses
  callgrind's cache model counts for it;
- one queued plug event's whole life (BM_QueuedEvents: transmitted, queued, cutting the block,
  applied, handled, returned to the pool; the module's own processing of the pieces left out).

Wall-clock figures from engine_bench itself are only worth reading on a quiet machine; these
counts are, to the instruction, the same on any.

    bench/instruction_counts.py --build build/plain
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

def number(text):
    return int(text.replace(",", ""))


def callgrind(bench, name, folder, cache):
    out = os.path.join(folder, name + ".out")
    command = ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out]
    if cache:
        command.append("--cache-sim=yes")
    command += [bench, "--benchmark_filter=%s/0$" % name, "--benchmark_min_time=0.02"]
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return out


def tree(out, events):
    """Blocks of (cost, function, calls) per function: its own line first, then its callees."""
    text = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--tree=calling", "--show=" + events, out],
                          check=True, capture_output=True, text=True).stdout
    blocks, current = [], None
    for line in text.splitlines():
        m = re.search(r"([*>])\s+(\S.*?)(?: \(([\d,]+)x\))?(?: \[.*)?$", line)
        if not m:
            continue
        columns = re.sub(r"\(\s*[\d.]+%\)", " ", line[:m.start()]).split()
        if not columns or not all(re.fullmatch(r"[\d,]+|\.", c) for c in columns):
            continue
        costs = [0 if c == "." else number(c) for c in columns]
        entry = (costs, m.group(2), number(m.group(3)) if m.group(3) else 0)
        if m.group(1) == "*":
            current = [entry, []]
            blocks.append(current)
        elif current:
            current[1].append(entry)
    return blocks


def find(blocks, pattern):
    """The function's block; of several (code inlined from other files has blocks of its own),
    the one that calls most."""
    found = [b for b in blocks if re.search(pattern, b[0][1])]
    if not found:
        raise RuntimeError("no function matching %s in the profile" % pattern)
    return max(found, key=lambda b: len(b[1]))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build/plain", help="an optimised build folder with engine_bench")
    args = parser.parse_args()
    bench = os.path.join(args.build, "bench", "engine_bench")
    with tempfile.TemporaryDirectory(prefix="kv_counts.") as folder:
        chain = tree(callgrind(bench, "BM_MultiplierChain", folder, True), "Ir,D1mr,D1mw")
        # The timed blocks only: the blocks that settle a new chain carry its start-up events.
        _, steps = find(chain, r"time_steps\(")
        timed = [c for c in steps if re.search(r"KvAudioMaster::process_span\(", c[1])]
        if not timed:
            raise RuntimeError("process_span not found under time_steps")
        costs, _, blocks = timed[0]
        module_blocks = blocks * 1000
        print("chain: %.0f instructions, %.1f first-level data misses (%.1f reads, %.1f writes) per module per block"
              % (costs[0] / module_blocks, (costs[1] + costs[2]) / module_blocks, costs[1] / module_blocks,
                 costs[2] / module_blocks))

        events = tree(callgrind(bench, "BM_QueuedEvents", folder, False), "Ir")
        _, callees = find(events, r"BM_QueuedEvents\(")
        sent = [c for c in callees if re.search(r"UPlug::transmit_state\(", c[1])]
        if not sent:
            raise RuntimeError("transmit_state not found under BM_QueuedEvents")
        (sent_cost, _, count) = sent[0]
        (handled, _, _), pieces = find(events, r"ug_base::process_block_with_events\(")
        processing = sum(c[0][0] for c in pieces if "sub_process" in c[1])
        print("queued event: %.0f instructions (%d events)" % ((sent_cost[0] + handled[0] - processing) / count, count))
    return 0


if __name__ == "__main__":
    sys.exit(main())
