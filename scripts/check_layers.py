#!/usr/bin/env python3
"""Fails on any include that runs up the program's layering.

Every source folder belongs to a layer, and a layer may include only from itself and from the
layers it lists below. Only platform/ may include toolkit or operating-system headers, so that
everything above it builds and runs headless and the engine core never sees a document.

Usage: check_layers.py [ROOT]   (ROOT defaults to the repository holding this script)
Prints one line per offending include and exits 1 when there is any; exits 0 otherwise.
"""

import os
import re
import sys

# Layer -> the layers it may include from (besides itself). A file belongs to the layer of the
# longest folder prefix of its path. Tests and benchmarks sit above everything and are not checked.
ALLOWED = {
    "platform/framework": [],
    "platform/settings": ["platform/framework"],
    "platform/dynlib": ["platform/framework"],
    "platform/process": ["platform/framework"],
    "platform/vst": ["platform/framework"],
    "platform/audio": ["platform/framework"],
    "platform/midi": ["platform/framework", "platform/audio"],
    "platform/gui": ["platform/framework"],
    "common": ["platform/framework", "platform/settings"],
    "protocol": ["common", "platform/framework"],
    # The formula evaluator: the modules build their curves with it, and so will the editors.
    "expr": ["platform/framework"],
    "model": ["protocol", "common", "platform/framework", "platform/settings", "platform/dynlib"],
    # The engine core sits beside the model: it sees the shared descriptors and the messages,
    # never a document.
    "engine": ["protocol", "common", "platform/framework", "platform/settings", "platform/audio",
               "platform/midi"],
    "engine/bridge": ["engine", "model", "protocol", "common", "platform/framework",
                      "platform/settings", "platform/audio", "platform/midi"],
}


def _above(layer, *below):
    """A layer that may include everything the given layers may, and those layers themselves."""
    allowed = set()
    for b in below:
        allowed.add(b)
        allowed.update(ALLOWED[b])
    ALLOWED[layer] = sorted(allowed)


_above("modules/sound", "engine/bridge", "expr")
_above("modules/control", "modules/sound")
_above("hosting", "modules/control", "platform/vst", "platform/process", "platform/dynlib")
_above("editors", "hosting", "platform/gui")
# The exported plug-in's runtime: documents, engine and modules without a display.
_above("vst_runtime", "editors", "platform/vst", "platform/dynlib")
_above("panels", "editors")
_above("shell", "panels")
_above("app", "shell")

# Angle-bracket headers of the toolkit and the operating system; only platform/ includes them.
SYSTEM_HEADER = re.compile(
    r"^(Q|Qt|alsa/|jack/|sys/|linux/|X11/|unistd\.h$|pthread\.h$|dlfcn\.h$|fcntl\.h$|poll\.h$"
    r"|spawn\.h$|sched\.h$|signal\.h$|semaphore\.h$|time\.h$|execinfo\.h$|png\.h$|zlib\.h$)")

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cpp")
UNCHECKED = ("tests", "bench", "build", "cmake", "scripts", "resources")


def layer_of(path):
    """The layer of a root-relative path, or None when no layer holds it."""
    best = None
    for layer in ALLOWED:
        if path == layer or path.startswith(layer + "/"):
            if best is None or len(layer) > len(best):
                best = layer
    return best


def resolve(root, source, included):
    """Root-relative path of a quoted include: beside the including file when it is there, else
    from the root (the include path every target uses)."""
    beside = os.path.normpath(os.path.join(os.path.dirname(source), included))
    if os.path.exists(os.path.join(root, beside)) and not beside.startswith(".."):
        return beside
    return os.path.normpath(included)


def check_file(root, source):
    """The problems of one root-relative source file, as printable lines."""
    problems = []
    layer = layer_of(source)
    if layer is None:
        return [f"{source}: folder has no place in the layering table of scripts/check_layers.py"]
    allowed = set(ALLOWED[layer]) | {layer}
    with open(os.path.join(root, source), encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            kind, included = m.groups()
            where = f"{source}:{number}"
            if kind == "<":
                if SYSTEM_HEADER.match(included) and not layer.startswith("platform/"):
                    problems.append(f"{where}: <{included}> is a toolkit or system header; "
                                    f"only platform/ includes those")
                continue
            target = resolve(root, source, included)
            target_layer = layer_of(target)
            if target_layer is None:
                problems.append(f'{where}: "{included}" lies outside every layer')
            elif target_layer not in allowed:
                problems.append(f'{where}: {layer} may not include "{included}" ({target_layer})')
    return problems


def source_files(root):
    for folder, dirs, files in os.walk(root):
        rel = os.path.relpath(folder, root)
        if rel == ".":
            dirs[:] = [d for d in dirs if not d.startswith(".") and d not in UNCHECKED]
            continue
        dirs[:] = [d for d in dirs if not d.startswith(".")]
        for name in files:
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.normpath(os.path.join(rel, name))


def check_tree(root):
    problems = []
    for source in sorted(source_files(root)):
        problems.extend(check_file(root, source))
    return problems


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    problems = check_tree(os.path.abspath(root))
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} include(s) run up the layering", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
