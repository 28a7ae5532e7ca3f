#!/usr/bin/env python3
"""Lists every test that skipped in the given ctest logs and fails on one not expected.

    check_skips.py EXPECTED_LIST [--also PATTERN:PATTERN...] LOG...

A gtest program reports a skipped test as "[  SKIPPED ] Suite.Name (N ms)", and ctest counts the
program's entry as passed: a test that stopped running for a missing tool or device would go
unseen. EXPECTED_LIST names, one a line, the tests that may skip and why ("PATTERN  reason",
gtest's * and ? allowed, # starts a comment); --also adds patterns without a reason of their own
(the tests the permission phase runs again as another user). Each LOG is a ctest log holding the
whole output of every test (Testing/Temporary/LastTest.log).
"""

import fnmatch
import os
import re
import sys

RUN = re.compile(r"^\[ RUN      \] (\S+)$")
SKIPPED = re.compile(r"^\[  SKIPPED \] (\S+) \(\d+ ms\)$")
SAID = re.compile(r"^.*:\d+: Skipped$")


def expected_patterns(path):
    patterns = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            pattern, _, reason = line.partition(" ")
            if not reason.strip():
                sys.exit(f"{path}: the expected skip {pattern} gives no reason")
            patterns.append((pattern, reason.strip()))
    return patterns


def skips_in(log):
    """(test, why) for each skip in the log, the why as the test said it."""
    found = []
    why, saying = [], False
    with open(log, encoding="utf-8", errors="replace") as f:
        for raw in f:
            line = raw.rstrip("\n")
            if RUN.match(line):
                why, saying = [], False
            elif SAID.match(line):
                saying = True
            elif (m := SKIPPED.match(line)) is not None:
                found.append((m.group(1), " ".join(w for w in why if w) or "(no reason given)"))
                why, saying = [], False
            elif saying:
                why.append(line.strip())
    return found


def main(argv):
    if len(argv) < 2:
        sys.exit(__doc__)
    expected = expected_patterns(argv[0])
    rest = argv[1:]
    if rest[:1] == ["--also"]:
        expected += [(p, "runs again as an unprivileged user") for p in rest[1].split(":") if p]
        rest = rest[2:]
    seen = {}
    for log in rest:
        if not os.path.exists(log):
            continue
        for test, why in skips_in(log):
            seen.setdefault(test, why)
    unexpected = []
    print(f"skipped tests: {len(seen)}")
    for test in sorted(seen):
        reason = next((r for p, r in expected if fnmatch.fnmatchcase(test, p)), None)
        if reason is None:
            unexpected.append(test)
        print(f"  {test}: {seen[test]}" + (f" (expected: {reason})" if reason else " (NOT EXPECTED)"))
    if unexpected:
        print(f"!! {len(unexpected)} tests skipped that tests/expected_skips.txt does not expect: "
              + " ".join(unexpected))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
