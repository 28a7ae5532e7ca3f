// What a headless run says: every message the document, the engine's start and the modules raise
// reaches standard error in both headless programs (the render tool and `korvantis --play`), and
// one that tells of a failure (a part muted, missing or refused) fails the run with its status.

#include "editors/module_families.h"
#include "model/document/objects/ug.h"
#include "support/command.h"
#include "support/temp_dir.h"
#include "tools/patch_builder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A namespace of its own: the folder's tests compile several to a unit.
namespace kv::run_messages_test {
namespace {

using namespace std::chrono_literals;

std::string quoted(const std::string& text) {
    return test::shell_quoted(text);
}

// The program with settings of the test's own folder, playing paced to no device.
std::string program(const test::TempDir& dir, const std::string& arguments) {
    dir.write("config/KORVANTIS.ini", "[KORVANTIS]\nAudio Out GUID=<none>\nSRATE=22050\n");
    return "env KORVANTIS_CONFIG_DIR=" + quoted(dir / "config") + " KORVANTIS_HOME=" + quoted(dir / "home") +
           " " + quoted(KORVANTIS_PATH) + " " + arguments;
}

// A Standard MIDI File of one note; `extra` comes before its track as a chunk of the file.
std::string midi_file(const std::string& extra = {}) {
    const std::string track("\x00\x90\x3C\x40\x60\x80\x3C\x00\x00\xFF\x2F\x00", 12);
    return std::string("MThd\x00\x00\x00\x06\x00\x00\x00\x01\x01\xE0", 14) + extra + "MTrk" +
           std::string("\x00\x00\x00\x0C", 4) + track;
}

struct message_case {
    const char* name;
    // Adds to a patch that plays a tone and records it for a moment (which ends `--play`).
    std::function<void(test::patch_builder&, const test::TempDir&)> add;
    const char* said;  // a part of the line the run must say; empty: no message at all
    int render_status; // kv_render's exit status
    int play_status;   // korvantis --play's
};

void song(test::patch_builder& b, const std::string& file) {
    b.set(b.add("MIDI Player", "Song", 10, 200), "File Name", file);
}

const std::vector<message_case>& cases() {
    static const std::vector<message_case> table = {
        {"nothing to say", [](test::patch_builder&, const test::TempDir&) {}, "", 0, 0},
        {"a MIDI Player whose song is missing",
         [](test::patch_builder& b, const test::TempDir& dir) { song(b, dir / "missing.mid"); },
         "Cannot Find/Load this file", 5, 5},
        {"a MIDI Player whose song is a folder",
         [](test::patch_builder& b, const test::TempDir& dir) { song(b, dir.make_folder("folder.mid")); },
         "Cannot Find/Load this file", 5, 5},
        {"a MIDI Player whose song is a named pipe",
         [](test::patch_builder& b, const test::TempDir& dir) {
             const std::string pipe = dir / "pipe.mid";
             ::mkfifo(pipe.c_str(), 0600);
             song(b, pipe);
         },
         "Cannot Find/Load this file", 5, 5},
        {"a MIDI Player whose song is no MIDI file",
         [](test::patch_builder& b, const test::TempDir& dir) {
             dir.write("text.mid", "just some words\n");
             song(b, dir / "text.mid");
         },
         "This is NOT a Standard MIDI File", 3, 3},
        {"a MIDI Player whose song is mended as it is read (a warning)",
         [](test::patch_builder& b, const test::TempDir& dir) {
             dir.write("mended.mid", midi_file(std::string("XTRA\x00\x00\x00\x02\x00\x00", 10)));
             song(b, dir / "mended.mid");
         },
         "We've hit (and skipped over) an UNKNOWN CHUNK", 0, 0},
        {"two note sources in one container, refused",
         [](test::patch_builder& b, const test::TempDir&) {
             b.add("Midi to CV", "Notes 1", 10, 300);
             b.add("Midi to CV", "Notes 2", 200, 300);
         },
         "Put each in it's own container", 5, 5},
        {"a second sound output, refused",
         [](test::patch_builder& b, const test::TempDir&) { b.add("Audio Out", "Speakers 2", 300, 300); },
         "You have more than 1 Live Audio Out Module", 3, 3},
    };
    return table;
}

TEST(RunMessages, EveryMessageIsSaidAndAFailureFailsTheRunInBothPrograms) {
    register_all_modules();
    for (const message_case& c : cases()) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::string document = dir / "patch.kv1";
        ASSERT_TRUE(test::save_document(document, [&](test::patch_builder& b) {
            CUG* osc = b.add("Oscillator", "Osc", 10, 10);
            b.wire(osc, "Audio Out", b.add("Audio Out", "Speakers", 300, 10), "Left (Mono)");
            CUG* recorder = b.add("Wave Recorder", "Recorder", 200, 100);
            b.wire(osc, "Audio Out", recorder, "Left (Mono)");
            b.set(recorder, "File Name", dir / "take.wav");
            b.set(recorder, "Time Limit", "0.3");
            c.add(b, dir);
        }));
        const struct {
            const char* name;
            std::string command;
            int status;
            bool marks_warnings; // "warning: " before a message that fails nothing
        } runs[] = {
            {"kv_render",
             quoted(KV_RENDER_PATH) + " " + quoted(document) + " " + quoted(dir / "out.wav") + " 0.3",
             c.render_status, true},
            {"korvantis --play", program(dir, "--play " + quoted(document)), c.play_status, false},
        };
        for (const auto& run : runs) {
            SCOPED_TRACE(run.name);
            const test::judge_result result = test::run_judge(run.command, 60s);
            EXPECT_EQ(result.exit_code, run.status) << result.output;
            const size_t said = result.output.find(c.said);
            if (*c.said == '\0') {
                EXPECT_EQ(result.output.find("warning"), std::string::npos) << result.output;
                continue;
            }
            ASSERT_NE(said, std::string::npos) << result.output;
            // The render marks a message that fails nothing as a warning, and only such.
            const size_t mark = result.output.rfind("warning: ", said);
            const bool marked = mark != std::string::npos && result.output.find('\n', mark) > said;
            EXPECT_EQ(marked, run.marks_warnings && run.status == 0) << result.output;
        }
    }
}

} // namespace
} // namespace kv::run_messages_test
