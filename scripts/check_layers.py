#!/usr/bin/env python3
"""Fails on any include that runs up the program's layering, and on any circle of includes.

Every source folder belongs to a layer, and a layer may include only from itself and from the
layers it lists below. Only platform/ may include toolkit or operating-system headers, so that
everything above it builds and runs headless and the engine core never sees a document.

Files include one another one way too: a circle of files that include each other (which the
include guards hide, leaving each file's meaning to whichever of them a reader includes first) is
reported with the files that make it, once per circle.

In the folders of ROOM_CHECKED the rooms include one another one way as well: a room is a source
file with the header of its name, and a group of rooms whose files reach each other (a.cpp includes
b.h, b.cpp includes a.h) is a tangle no file-level circle shows, so neither half can be read,
built or tested without the other. It is reported once per group, with the rooms in it. One
group is the engine's core by design (ONE_GROUP) and passes while it is exactly that group.

The editors never write into a running engine module: its words have one writer, the engine
thread, and the editor's values travel as notifications or snapshots. A call from editors/ to one
of the engine modules' setters in ENGINE_ONLY_SETTERS is reported where it stands.

Usage: check_layers.py [ROOT]   (ROOT defaults to the repository holding this script)
Prints one line per offending include or circle and exits 1 when there is any; exits 0 otherwise.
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
    # The document model, a folder per role, each including only the ones listed before it:
    # bindings, observers and the model's services record; the catalogue of module types; the one
    # parameter interface; the document and what it stores (three folders); patches; undo.
    "model/base": ["protocol", "common", "platform/framework", "platform/settings", "platform/dynlib"],
    # The engine core sits beside the model: it sees the shared descriptors and the messages,
    # never a document.
    "engine": ["protocol", "common", "platform/framework", "platform/settings", "platform/audio",
               "platform/midi"],
}


def _above(layer, *below):
    """A layer that may include everything the given layers may, and those layers themselves."""
    allowed = set()
    for b in below:
        allowed.add(b)
        allowed.update(ALLOWED[b])
    ALLOWED[layer] = sorted(allowed)


_above("model/catalogue", "model/base")
_above("model/parameters", "model/base")
# The document by what it holds: its objects (modules, plugs, wires and what they ask of the
# engine and of their container); then what modules store beside their plugs (patch storage,
# skin blocks, embedded files, program and bank files); then the containers' storage, child lists
# and parameters, and the document itself.
_above("model/document/objects", "model/catalogue", "model/parameters")
_above("model/document/storage", "model/document/objects")
_above("model/document", "model/document/storage")
_above("model/patches", "model/document")
_above("model/undo", "model/patches")
# Only the engine's bridge sees both the engine core and documents.
_above("engine/bridge", "engine", "model/undo")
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
# Folders whose rooms must include one another one way (see above).
ROOM_CHECKED = ("model", "hosting", "shell", "protocol", "engine")
# The engine's core, one group of rooms by design: the scheduler runs the modules and a module
# asks it to run or rest; a module runs its plugs and lane group, and they call back into it; an
# event list orders plug events by the plug they are for and takes its events from the
# scheduler's pool. These calls are made for every block and event, where a call through an
# interface between the rooms would cost an indirect call each time. The group passes only as it
# stands: a room more (a file that joins the core) or less (one drawn out of it, which this list
# then loses) is reported like any other group.
ONE_GROUP = {
    frozenset({"engine/scheduler", "engine/ug_base", "engine/ug_event", "engine/uplug", "engine/voice_lanes"}),
}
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


def quoted_includes(root, source):
    """The root-relative files a source file includes with quotes and that exist, in order."""
    found = []
    with open(os.path.join(root, source), encoding="utf-8", errors="replace") as f:
        for line in f:
            m = INCLUDE.match(line)
            if m and m.group(1) == '"':
                target = resolve(root, source, m.group(2))
                if os.path.isfile(os.path.join(root, target)):
                    found.append(target)
    return found


def strongly_connected(graph):
    """The groups of nodes that reach each other (Tarjan's algorithm without recursion: the tree
    holds thousands of files); a node alone counts only when it reaches itself."""
    index, low, on_stack, stack, groups = {}, {}, set(), [], []
    counter = 0
    for start in sorted(graph):
        if start in index:
            continue
        work = [(start, 0)]
        while work:
            node, child = work.pop()
            if child == 0:
                index[node] = low[node] = counter
                counter += 1
                stack.append(node)
                on_stack.add(node)
            targets = graph[node]
            if child < len(targets):
                work.append((node, child + 1))
                target = targets[child]
                if target not in index:
                    work.append((target, 0))
                elif target in on_stack:
                    low[node] = min(low[node], index[target])
                continue
            if low[node] == index[node]:
                group = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    group.append(member)
                    if member == node:
                        break
                if len(group) > 1 or node in graph[node]:
                    groups.append(set(group))
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
    return groups


def include_graph(root, sources):
    graph = {s: [] for s in sources}
    for source in sources:
        for target in quoted_includes(root, source):
            if target in graph and target not in graph[source]:
                graph[source].append(target)
    return graph


def find_circles(root, sources):
    """One printable line per circle of files that include each other: the strongly connected
    groups of the file-level include graph (a file including itself is one too), each shown as a
    path from its first file round to it again."""
    graph = include_graph(root, sources)
    lines = []
    for group in strongly_connected(graph):
        first = min(group)
        lines.append("include circle: " + " -> ".join(circle_path(graph, group, first)))
    return sorted(lines)


def room_of(path):
    """A file's room: its path without the suffix, so a source and its header share one."""
    return os.path.splitext(path)[0]


def find_room_tangles(root, sources):
    """One printable line per group of rooms in ROOM_CHECKED that include one another, but for
    a group that is just the rooms of a circle of files, which is reported as that."""
    files = include_graph(root, sources)
    circles = [{room_of(f) for f in group} for group in strongly_connected(files)]
    graph = {}
    for source, targets in files.items():
        room = room_of(source)
        edges = graph.setdefault(room, [])
        for target in targets:
            if room_of(target) != room and room_of(target) not in edges:
                edges.append(room_of(target))
    graph = {room: [t for t in edges if t in graph] for room, edges in graph.items()}
    lines = []
    for group in strongly_connected(graph):
        if any(room.split("/")[0] in ROOM_CHECKED for room in group) and group not in circles \
                and frozenset(group) not in ONE_GROUP:
            lines.append("rooms include one another: " + ", ".join(sorted(group)))
    return sorted(lines)


def circle_path(graph, group, first):
    """A shortest way from first through files of the group back to first."""
    previous = {first: None}
    queue = [first]
    while queue:
        node = queue.pop(0)
        for target in graph[node]:
            if target == first:
                path = [node]
                while previous[path[-1]] is not None:
                    path.append(previous[path[-1]])
                return list(reversed(path)) + [first]
            if target in group and target not in previous:
                previous[target] = node
                queue.append(target)
    return [first, first]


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


# Setters only the engine thread calls on a module it runs (a SoundFont bank's selection, the
# Patch Select's program, the step sequencer's tempo, the SoundFont player's choices).
ENGINE_ONLY_SETTERS = re.compile(
    r"(->|\.)\s*(SetBank|SetProgram|set_enabled|set_tempo|choose|set_current_channel)\s*\(|current_program_?\.store\b")
EDITOR_FOLDERS = ("editors/",)


def find_engine_writes(root, source):
    """Lines of an editor source that call a setter only the engine thread may call."""
    if not source.startswith(EDITOR_FOLDERS):
        return []
    problems = []
    with open(os.path.join(root, source), encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            code = line.split("//", 1)[0]
            m = ENGINE_ONLY_SETTERS.search(code)
            if m:
                name = m.group(2) or m.group(0)
                problems.append(f"{source}:{number}: the editor calls {name}, "
                                f"which only the engine thread may; send the value as a notification or snapshot")
    return problems


def check_tree(root):
    problems = []
    sources = sorted(source_files(root))
    for source in sources:
        problems.extend(check_file(root, source))
        problems.extend(find_engine_writes(root, source))
    problems.extend(find_circles(root, sources))
    problems.extend(find_room_tangles(root, sources))
    return problems


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    problems = check_tree(os.path.abspath(root))
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} include(s) run up the layering or close a circle, or editor(s) write into the engine",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
