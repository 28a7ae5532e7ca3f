#!/usr/bin/env python3
"""The layering check fails on includes that run up or close a circle, and passes on the project."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
SCRIPT = os.path.join(ROOT, "scripts", "check_layers.py")
sys.path.insert(0, os.path.dirname(SCRIPT))
import check_layers  # noqa: E402


def run(root):
    done = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
    return done.returncode, done.stdout


def write_tree(root, files):
    """Writes each file of the tree with a pragma and its quoted includes."""
    for name, includes in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write("#pragma once\n" + "".join(f'#include "{i}"\n' for i in includes))


class CheckLayers(unittest.TestCase):
    def test_fixture_tree_with_an_engine_core_header_seeing_a_document_fails(self):
        code, out = run(os.path.join(HERE, "layers_fixture"))
        self.assertEqual(code, 1)
        self.assertEqual(out.splitlines(),
                         ['engine/scheduler.h:6: engine may not include "model/document/document.h" (model/document)'])

    def test_project_passes(self):
        code, out = run(ROOT)
        self.assertEqual((code, out), (0, ""))

    def test_one_include_per_tree(self):
        # (file, include line, passes)
        cases = [
            ("engine/a.cpp", '#include "model/document/container.h"', False),
            ("engine/a.cpp", '#include "engine/bridge/graph_builder.h"', False),
            ("engine/a.cpp", '#include "../model/document/container.h"', False),
            ("engine/a.cpp", '#include "modules/sound/adder.h"', False),
            ("engine/a.cpp", '#include "common/interface_object.h"', True),
            ("engine/a.cpp", '#include "protocol/message_stream.h"', True),
            ("engine/bridge/a.cpp", '#include "model/document/container.h"', True),
            ("protocol/a.h", '#include "model/base/ui_msg_target.h"', False),
            ("protocol/a.h", '#include "engine/scheduler.h"', False),
            ("common/a.h", '#include "protocol/lock_free_fifo.h"', False),
            ("model/base/a.h", '#include "engine/ug_base.h"', False),
            ("model/base/a.h", '#include "protocol/message_stream.h"', True),
            # The model's folders include one way: base, then the catalogue and parameters, the
            # document, patches, undo; a file directly in model/ has no place.
            ("model/document/a.cpp", '#include "model/patches/patch_manager.h"', False),
            # The document's folders include one way: objects, storage, then the document itself.
            ("model/document/storage/a.cpp", '#include "model/document/objects/ug.h"', True),
            ("model/document/objects/a.cpp", '#include "model/document/storage/ug_with_patches.h"', False),
            ("model/document/objects/a.cpp", '#include "model/document/container.h"', False),
            ("model/document/a.cpp", '#include "model/document/storage/program_file.h"', True),
            ("model/patches/a.cpp", '#include "model/document/objects/plug.h"', True),
            ("model/patches/a.cpp", '#include "model/document/container.h"', True),
            ("model/catalogue/a.h", '#include "model/parameters/generic_parameter.h"', False),
            ("model/parameters/a.h", '#include "model/base/notifier.h"', True),
            ("model/base/a.h", '#include "model/undo/command_mgr.h"', False),
            ("model/a.h", '#include "protocol/message_stream.h"', False),
            ("modules/sound/a.cpp", '#include "engine/ug_base.h"', True),
            ("modules/sound/a.cpp", '#include "modules/control/adder_midi.h"', False),
            ("platform/framework/a.cpp", '#include "model/base/notifier.h"', False),
            ("hosting/a.cpp", '#include "editors/editor.h"', False),
            ("app/a.cpp", '#include "shell/main_frame.h"', True),
            ("engine/a.cpp", "#include <QWidget>", False),
            ("model/base/a.cpp", "#include <unistd.h>", False),
            ("platform/gui/a.cpp", "#include <QWidget>", True),
            ("engine/a.cpp", "#include <vector>", True),
            ("elsewhere/a.cpp", "#include <vector>", False),
        ]
        for source, line, passes in cases:
            with self.subTest(source=source, line=line), tempfile.TemporaryDirectory() as root:
                path = os.path.join(root, source)
                os.makedirs(os.path.dirname(path))
                with open(path, "w") as f:
                    f.write("#pragma once\n" + line + "\n")
                problems = check_layers.check_tree(root)
                self.assertEqual(not problems, passes, problems)
                if not passes:
                    self.assertTrue(problems[0].startswith(source), problems)

    def test_editors_never_call_the_engine_modules_setters(self):
        # (file, line, reported)
        cases = [
            ("editors/a.cpp", "bank_->SetProgram(0, 1);", True),
            ("editors/a.cpp", "bank->SetBank(c, ch.bank);", True),
            ("editors/a.cpp", "choices.set_enabled(c, on);", True),
            ("editors/a.cpp", "twin->set_tempo(120.0);", True),
            ("editors/a.cpp", "twin->current_program.store(3);", True),
            ("editors/a.cpp", "twin->start_with_choices(choices, 0);", False),
            ("editors/a.cpp", "SendToDspClones(5, program); // not twin->SetProgram(0, 1)", False),
            ("modules/sound/a.cpp", "bank_->SetProgram(0, 1);", False),
        ]
        for source, line, reported in cases:
            with self.subTest(source=source, line=line), tempfile.TemporaryDirectory() as root:
                path = os.path.join(root, source)
                os.makedirs(os.path.dirname(path))
                with open(path, "w") as f:
                    f.write("void f() {\n    " + line + "\n}\n")
                problems = check_layers.check_tree(root)
                self.assertEqual(bool(problems), reported, problems)
                if reported:
                    self.assertTrue(problems[0].startswith(source + ":2:"), problems)

    def test_circles_of_files(self):
        # (files and what they include, the circles reported)
        cases = [
            ({"model/base/a.h": ["model/base/b.h"], "model/base/b.h": ["model/base/a.h"]},
             ["include circle: model/base/a.h -> model/base/b.h -> model/base/a.h"]),
            ({"model/base/a.h": ["model/base/a.h"]}, ["include circle: model/base/a.h -> model/base/a.h"]),
            # Reached from a source and closed by an include beside the file.
            ({"model/base/a.cpp": ["model/base/b.h"], "model/base/b.h": ["model/base/c.h"], "model/base/c.h": ["d.h"],
              "model/base/d.h": ["model/base/b.h"]},
             ["include circle: model/base/b.h -> model/base/c.h -> model/base/d.h -> model/base/b.h"]),
            # Two apart, each once.
            ({"model/base/a.h": ["model/base/b.h"], "model/base/b.h": ["model/base/a.h"], "engine/x.h": ["engine/y.h"],
              "engine/y.h": ["engine/x.h"]},
             ["include circle: engine/x.h -> engine/y.h -> engine/x.h",
              "include circle: model/base/a.h -> model/base/b.h -> model/base/a.h"]),
            # A diamond and a source including its header are no circle.
            ({"model/base/a.h": ["model/base/b.h", "model/base/c.h"], "model/base/b.h": ["model/base/d.h"],
              "model/base/c.h": ["model/base/d.h"], "model/base/d.h": [], "model/base/d.cpp": ["model/base/d.h"]}, []),
        ]
        for files, circles in cases:
            with self.subTest(files=files), tempfile.TemporaryDirectory() as root:
                write_tree(root, files)
                problems = check_layers.check_tree(root)
                self.assertEqual(problems, circles)
                code, out = run(root)
                self.assertEqual((code, out.splitlines()), (1 if circles else 0, circles))

    def test_rooms_including_one_another(self):
        core = ["engine/scheduler", "engine/ug_base", "engine/ug_event", "engine/uplug", "engine/voice_lanes"]

        def ring(rooms):
            """Each room's source includes the next room's header, the last the first's."""
            files = {}
            for room, after in zip(rooms, rooms[1:] + rooms[:1]):
                files[room + ".h"] = []
                files[room + ".cpp"] = [room + ".h", after + ".h"]
            return files

        # (files and what they include, the tangles reported). A room is a source with the header
        # of its name; model/, hosting/, shell/, protocol/ and engine/ are held to rooms including
        # one way, but for the engine's core, which passes only as the one group it is.
        cases = [
            # Each header alone is fine, but each source reaches the other's header.
            ({"model/base/a.h": [], "model/base/a.cpp": ["model/base/a.h", "model/base/b.h"],
              "model/base/b.h": [], "model/base/b.cpp": ["model/base/b.h", "model/base/a.h"]},
             ["rooms include one another: model/base/a, model/base/b"]),
            # Three rooms round, through a header in hosting/.
            ({"hosting/a.cpp": ["hosting/b.h"], "hosting/b.h": [], "hosting/b.cpp": ["hosting/c.h"],
              "hosting/c.h": [], "hosting/c.cpp": ["hosting/a.h"], "hosting/a.h": []},
             ["rooms include one another: hosting/a, hosting/b, hosting/c"]),
            # One way is no tangle, and a source including its own header is none either.
            ({"model/base/a.cpp": ["model/base/a.h", "model/base/b.h"], "model/base/a.h": ["model/base/b.h"],
              "model/base/b.cpp": ["model/base/b.h"], "model/base/b.h": []}, []),
            # The application and its frame, each using the other's header.
            ({"shell/app.h": [], "shell/app.cpp": ["shell/app.h", "shell/frame.h"], "shell/frame.h": [],
              "shell/frame.cpp": ["shell/frame.h", "shell/app.h"]},
             ["rooms include one another: shell/app, shell/frame"]),
            # A queue whose source needs the store, whose header needs the queue.
            ({"protocol/fifo.h": [], "protocol/fifo.cpp": ["protocol/fifo.h", "protocol/store.h"],
              "protocol/store.h": ["protocol/fifo.h"], "protocol/store.cpp": ["protocol/store.h"]},
             ["rooms include one another: protocol/fifo, protocol/store"]),
            # Two engine rooms each using the other's header.
            ({"engine/a.cpp": ["engine/b.h"], "engine/a.h": [], "engine/b.cpp": ["engine/a.h"], "engine/b.h": []},
             ["rooms include one another: engine/a, engine/b"]),
            # Outside those folders such a group is not (yet) reported.
            ({"panels/a.cpp": ["panels/b.h"], "panels/a.h": [], "panels/b.cpp": ["panels/a.h"], "panels/b.h": []},
             []),
            # The engine's core as it stands passes; with a room more or a room less it is reported.
            (ring(core), []),
            (ring(core + ["engine/voice"]),
             ["rooms include one another: " + ", ".join(sorted(core + ["engine/voice"]))]),
            (ring(core[1:]), ["rooms include one another: " + ", ".join(core[1:])]),
        ]
        for files, tangles in cases:
            with self.subTest(files=files), tempfile.TemporaryDirectory() as root:
                write_tree(root, files)
                self.assertEqual(check_layers.check_tree(root), tangles)
                code, out = run(root)
                self.assertEqual((code, out.splitlines()), (1 if tangles else 0, tangles))


if __name__ == "__main__":
    unittest.main()
