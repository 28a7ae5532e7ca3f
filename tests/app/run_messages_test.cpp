// What a headless run says: every message the document, the engine's start and the modules raise
// reaches standard error in both headless programs (the render tool and `korvantis --play`), and
// one that tells of a failure (a part muted, missing or refused) fails the run with its status.

#include "editors/module_families.h"
#include "editors/soundfont_editor.h"
#include "hosting/plugin_scan.h"
#include "model/catalogue/file_kinds.h"
#include "model/document/container.h"
#include "model/document/objects/ug.h"
#include "support/command.h"
#include "support/temp_dir.h"
#include "tests/app/hosted_plugin_document.h"
#include "tools/patch_builder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// A namespace of its own: the folder's tests compile several to a unit.
namespace kv::run_messages_test {
namespace {

using namespace std::chrono_literals;

// Each path that goes into a command passes through here, because the command is one string in
// which a blank or a special character of the path would otherwise split or change an argument.
std::string quoted(const std::string& text) {
    return test::shell_quoted(text);
}

// Settings and home of the test's own folder, playing paced to no device, hosted plug-ins from its
// folder "vst" and plug-in modules from "modules"; the plug-ins' own leaks are theirs. Each program has
// settings of its own: a plug-in one run refused is remembered there, and the other run must meet it afresh.
std::string in_own_settings(const test::TempDir& dir, const std::string& program,
                            const std::string& arguments) {
    // The folder is named after the last part of the program's path, so /build/bin/korvantis gets
    // "config-korvantis". Two programs with the same file name would share one folder and with it
    // what each remembers.
    const std::string config = "config-" + std::filesystem::path(program).filename().string();
    dir.write(config + "/KORVANTIS.ini", "[KORVANTIS]\nAudio Out GUID=<none>\nSRATE=22050\nVstPath=" +
                                             (dir / "vst") + "\nModulePath=" + (dir / "modules") + "\n");
    // Only the settings, the home and the program are quoted here; `arguments` goes in as it
    // stands, so the caller quotes the paths in it and can still pass several options. The
    // ASAN_OPTIONS part means something only to programs built with AddressSanitizer: no leak
    // check at exit, and no abort on an error it finds.
    return "env ASAN_OPTIONS=detect_leaks=0:abort_on_error=0 KORVANTIS_CONFIG_DIR=" + quoted(dir / config) +
           " KORVANTIS_HOME=" + quoted(dir / "home") + " " + quoted(program) + " " + arguments;
}

// A Standard MIDI File of one note; `extra` comes before its track as a chunk of the file.
std::string midi_file(const std::string& extra = {}) {
    // The lengths of these literals are given by hand because they hold zero bytes, at the first
    // of which a plain conversion to std::string would stop. The 12 here must agree with the 0x0C
    // in the track's chunk length below; a longer or shorter track changes both.
    const std::string track("\x00\x90\x3C\x40\x60\x80\x3C\x00\x00\xFF\x2F\x00", 12);
    // The 14 bytes are the four of "MThd", four of length and the six that this length announces.
    // `extra` follows them directly, so it must be a whole chunk with its own name and length, or
    // the reader would look for "MTrk" in the wrong place.
    return std::string("MThd\x00\x00\x00\x06\x00\x00\x00\x01\x01\xE0", 14) + extra + "MTrk" +
           std::string("\x00\x00\x00\x0C", 4) + track;
}

// The patch every case adds to: a tone played and recorded for a moment (which ends `--play`).
struct tone_patch {
    // Already fed by the oscillator at "Left (Mono)" when a case receives it; a case may wire more
    // into it.
    CUG* speakers;
    // Already fed by the oscillator, with its file name and a time limit of 0.3 set, so a case
    // only sets what it wants different.
    CUG* recorder;
};

// One row of the table: how to spoil or extend the tone patch, and what both programs must then
// say and return. The two statuses are apart because the programs can end differently over the
// same document, as with the MIDI Recorder whose folder is missing (3 and 5).
struct message_case {
    const char* name;
    // Called last while the document is built, after the tone is wired and the recorder set, so
    // what it sets on them stands. Files it puts in the folder are still there when the programs
    // run.
    std::function<void(test::patch_builder&, const test::TempDir&, const tone_patch&)> add;
    const char* said;  // a part of the line the run must say; empty: no message at all
    int render_status; // kv_render's exit status
    int play_status;   // korvantis --play's
};

// The player is wired to nothing; the message is expected from its file name alone. The file need
// not exist.
void song(test::patch_builder& b, const std::string& file) {
    b.set(b.add("MIDI Player", "Song", 10, 200), "File Name", file);
}

void wave_player(test::patch_builder& b, const std::string& file) {
    CUG* player = b.add("Wave Player", "Sample", 10, 200);
    b.set(player, "File Name", file);
}

// A hosted plug-in copied into the settings' folder from the fixture `library`, inserted; the
// programs find `then` there instead (nothing when null).
void hosted(test::patch_builder& b, const test::TempDir& dir, const char* library, const char* then = "") {
    // The copy fails if the name is taken, so a case can call this once per folder, and "vst" must
    // have been made before.
    const std::string file = dir / "vst/Fixture.so";
    std::filesystem::copy_file(library, file);
    test::insert_vst(b, dir / "vst", "Fixture.so");
    // `then` has three meanings: left out (an empty text) the fixture stays, null removes it, and
    // a path puts that library in its place. The removal comes first in the last case too, since
    // copy_file refuses an existing target. It also leaves the library this process has mapped
    // untouched, where writing into the same file would change it underneath.
    if (then == nullptr || *then != '\0') std::filesystem::remove(file);
    if (then != nullptr && *then != '\0') std::filesystem::copy_file(then, file);
}

// A plug-in module inserted from the fixture library, which the programs find in the settings'
// module folder.
CUG* module_plugin(test::patch_builder& b, const test::TempDir& dir) {
    std::filesystem::copy_file(KV_WRAPPER_FIXTURE_NEW_PATH, dir / "modules/gain.kvp");
    set_plugin_folders("", dir / "modules");
    // The scan has to come before the insertion: it makes the module known in this process, where
    // `add` finds it by name. The folders can be cleared right after it, as the programs read
    // theirs from their own settings or arguments.
    scan_files_of_kind(KIND_MODULE_PLUGIN);
    set_plugin_folders("", "");
    return b.add("Wrapper Fixture New", "Gain", 300, 300);
}

// The table is built once, on the first call, and handed out by reference. Its functions capture
// nothing: builder, folder and tone arrive as arguments, so each case works on the folder made for
// it. The expected texts start after the temporary folder's path, which differs from run to run;
// "missing.mid file not found" matches the end of the full path and what follows.
const std::vector<message_case>& cases() {
    static const std::vector<message_case> table = {
        {"nothing to say", [](test::patch_builder&, const test::TempDir&, const tone_patch&) {}, "", 0, 0},
        {"a MIDI Player whose song is missing",
         [](test::patch_builder& b, const test::TempDir& dir, const tone_patch&) {
             song(b, dir / "missing.mid");
         },
         "missing.mid file not found (cannot open: No such file or directory)", 5, 5},
        {"a MIDI Player whose song is a folder",
         [](test::patch_builder& b, const test::TempDir& dir, const tone_patch&) {
             song(b, dir.make_folder("folder.mid"));
         },
         "folder.mid access denied (is a folder)", 5, 5},
        {"a MIDI Player whose song is a named pipe",
         [](test::patch_builder& b, const test::TempDir& dir, const tone_patch&) {
             // Opening a pipe for reading waits until somebody writes to it, and nobody does here.
             // A program that opened it before looking at its kind would hang instead of giving
             // the message.
             const std::string pipe = dir / "pipe.mid";
             ::mkfifo(pipe.c_str(), 0600);
             song(b, pipe);
         },
         "pipe.mid access denied (is a named pipe, not a file)", 5, 5},
        {"a MIDI Player whose song is no MIDI file",
         [](test::patch_builder& b, const test::TempDir& dir, const tone_patch&) {
             dir.write("text.mid", "just some words\n");
             song(b, dir / "text.mid");
         },
         "This is NOT a Standard MIDI File", 3, 3},
        {"a MIDI Player whose song is past the size read",
         [](test::patch_builder& b, const test::TempDir& dir, const tone_patch&) {
             // A sparse file, which is its header and nothing: refused by its size, unread.
             const std::string big = dir.write("big.mid", "MThd");
             // 65 << 20 is 65 * 1048576 = 68157440, the number the expected message quotes; change
             // both together.
             std::filesystem::resize_file(big, 65 << 20);
             song(b, big);
         },
         "This MIDI file holds 68157440 bytes; at most", 3, 3},
        {"a MIDI Player whose song is mended as it is read (a warning)",
         [](test::patch_builder& b, const test::TempDir& dir, const tone_patch&) {
             // An unknown chunk between header and track: four bytes of name, a length of 2 and
             // two bytes of content, ten in all. The song after it is whole, which is why the run
             // still ends with 0.
             dir.write("mended.mid", midi_file(std::string("XTRA\x00\x00\x00\x02\x00\x00", 10)));
             song(b, dir / "mended.mid");
         },
         "We've hit (and skipped over) an UNKNOWN CHUNK", 0, 0},
        {"two note sources in one container, refused",
         [](test::patch_builder& b, const test::TempDir&, const tone_patch&) {
             b.add("Midi to CV", "Notes 1", 10, 300);
             b.add("Midi to CV", "Notes 2", 200, 300);
         },
         "Put each in it's own container", 5, 5},
        {"a second sound output, refused",
         [](test::patch_builder& b, const test::TempDir&, const tone_patch&) {
             // One more is enough here because the tone patch has its own "Audio Out"; the input
             // cases below must add two.
             b.add("Audio Out", "Speakers 2", 300, 300);
         },
         "You have more than 1 Live Audio Out Module", 3, 3},
        {"a second sound input, ignored",
         [](test::patch_builder& b, const test::TempDir&, const tone_patch&) {
             b.add("Sound In", "Line 1", 300, 300);
             b.add("Sound In", "Line 2", 300, 400);
         },
         "You can't use more than 1 Sound In Module", 5, 5},
        {"a second live MIDI input, ignored",
         [](test::patch_builder& b, const test::TempDir&, const tone_patch&) {
             b.add("MIDI In", "Keys 1", 300, 300);
             b.add("MIDI In", "Keys 2", 300, 400);
         },
         "You can't use more than 1 Live MIDI In Module", 5, 5},
        {"a hosted plug-in with more inputs than it had when opened, muted",
         [](test::patch_builder& b, const test::TempDir& dir, const tone_patch&) {
             hosted(b, dir, KV_VST_FIXTURE_LATE_INPUTS_PATH);
         },
         "(since it was opened it states 3 inputs instead of 2). It stays muted.", 5, 5},
        {"a hosted plug-in with more outputs than it had when opened, muted",
         [](test::patch_builder& b, const test::TempDir& dir, const tone_patch&) {
             hosted(b, dir, KV_VST_FIXTURE_LATE_OUTPUTS_PATH);
         },
         "(since it was opened it states 3 outputs instead of 2). It stays muted.", 5, 5},
        {"a hosted plug-in whose library is gone",
         [](test::patch_builder& b, const test::TempDir& dir, const tone_patch&) {
             hosted(b, dir, KV_VST_FIXTURE_PATH, nullptr);
         },
         "VST plug-in Fixture.so was not found in the VST folder", 5, 5},
        {"a hosted plug-in that states counts past the limits once opened",
         [](test::patch_builder& b, const test::TempDir& dir, const tone_patch&) {
             hosted(b, dir, KV_VST_FIXTURE_PATH, KV_VST_FIXTURE_OPEN_INPUTS_PATH);
         },
         "once opened, it states 100000 inputs; at most", 5, 5},
        {"a plug-in module whose library is not installed",
         [](test::patch_builder& b, const test::TempDir& dir, const tone_patch&) {
             // The document is made while the library is there and keeps the module; only the
             // programs, started later, meet the empty folder.
             module_plugin(b, dir);
             std::filesystem::remove(dir / "modules/gain.kvp");
         },
         "module plug-in 'Wrapper Fixture New' is not installed", 5, 5},
        {"a text too long for a plug-in module, cut",
         [](test::patch_builder& b, const test::TempDir& dir, const tone_patch&) {
             // 5000 bytes lie above the 4095 that the message names; a text of 4095 or fewer would
             // not bring it.
             b.set(module_plugin(b, dir), "Label", std::string(5000, 'x'));
         },
         "Gain : a text longer than 4095 bytes was cut for this module.", 5, 5},
        {"a Wave Player whose file is missing",
         [](test::patch_builder& b, const test::TempDir& dir, const tone_patch&) {
             wave_player(b, dir / "missing.wav");
         },
         "(Audio/Preferences) file not found (cannot open: No such file or directory)", 5, 5},
        {"a Wave Player whose file is a named pipe",
         [](test::patch_builder& b, const test::TempDir& dir, const tone_patch&) {
             const std::string pipe = dir / "pipe.wav";
             ::mkfifo(pipe.c_str(), 0600);
             wave_player(b, pipe);
         },
         "is a named pipe", 5, 5},
        {"a second recorder whose folder is missing",
         [](test::patch_builder& b, const test::TempDir& dir, const tone_patch&) {
             // "no folder" is never made. The tone's own recorder still writes its take, so the
             // failure comes from this second one alone.
             b.set(b.add("Wave Recorder", "Recorder 2", 300, 300), "File Name", dir / "no folder/take.wav");
         },
         "no folder/take.wav", 3, 3},
        {"a MIDI Recorder whose folder is missing",
         [](test::patch_builder& b, const test::TempDir& dir, const tone_patch&) {
             b.set(b.add("MIDI Recorder", "Notes", 300, 300), "File Name", dir / "no folder/notes.mid");
         },
         "no folder/notes.mid: No such file or directory", 3, 5},
        {"a MIDI Recorder whose file cannot be written",
         [](test::patch_builder& b, const test::TempDir& dir, const tone_patch&) {
             // A disk that is always full.
             std::filesystem::create_symlink("/dev/full", dir / "full.mid");
             // Opening the link succeeds and writing to it fails with "No space left on device",
             // so this case reaches the write, where the one before stops at the missing folder.
             b.set(b.add("MIDI Recorder", "Notes", 300, 300), "File Name", dir / "full.mid");
         },
         "full.mid: No space left on device", 5, 5},
        {"a GenProg with no synth to clone",
         [](test::patch_builder& b, const test::TempDir&, const tone_patch&) {
             b.add("GenProg", "Synths", 300, 300);
         },
         "GenProg needs a synth connected to 'Clone' input", 5, 5},
        {"a GenProg without its trigger",
         [](test::patch_builder& b, const test::TempDir&, const tone_patch&) {
             CUG* synths = b.add("GenProg", "Synths", 300, 300);
             b.set(synths, "Mode", "1");
             // With "Clone" wired, the complaint of the case above no longer applies, and the
             // missing trigger is what remains to be told.
             b.wire(b.add("Oscillator", "Clone", 300, 400), "Audio Out", synths, "Clone");
         },
         "You need a 'GenProg Trigger unit'", 3, 5},
        {"samples that are not numbers, played as silence",
         [](test::patch_builder& b, const test::TempDir&, const tone_patch& tone) {
             // Zero divided by zero is NaN in floating point. The oscillator stays wired to the
             // same input, but a NaN added to a number is still NaN.
             CUG* nothing = b.add("Divide", "Nothing by nothing", 300, 300);
             b.set(nothing, "Input 1", "0");
             b.set(nothing, "Input 2", "0");
             b.wire(nothing, "Output", tone.speakers, "Left (Mono)");
         },
         "not numbers (NaN)", 5, 5},
        {"samples that are not numbers, recorded as silence",
         [](test::patch_builder& b, const test::TempDir&, const tone_patch& tone) {
             CUG* nothing = b.add("Divide", "Nothing by nothing", 300, 300);
             b.set(nothing, "Input 1", "0");
             b.set(nothing, "Input 2", "0");
             b.wire(nothing, "Output", tone.recorder, "Left (Mono)");
         },
         "samples were not numbers (NaN) or were infinite: they were written as silence", 5, 5},
        {"a live MIDI input with no MIDI device set up (a warning)",
         [](test::patch_builder& b, const test::TempDir&, const tone_patch&) {
             b.add("MIDI In", "Keys", 300, 300);
         },
         "No MIDI Input device set up, MIDI In disabled.", 0, 0},
        {"a SoundFont player whose bank is missing (a note in the window)",
         [](test::patch_builder& b, const test::TempDir& dir, const tone_patch&) {
             auto* player = dynamic_cast<Ctl_SamplePlay2*>(b.add("Soundfont Player", "Piano", 300, 300));
             // A failed ASSERT leaves only this function, not the test: the document is still
             // saved and both programs still run on it.
             ASSERT_NE(player, nullptr);
             player->SetPatchValueText(-1, dir / "missing.sf2");
         },
         "Piano: Can't load file: ", 5, 5},
        {"a MIDI Automator in a container without Patch Select (a warning in the window)",
         [](test::patch_builder& b, const test::TempDir&, const tone_patch&) {
             // The second builder works inside the new container, so the Automator lands there and
             // not beside the tone; nothing else is put in with it.
             test::patch_builder inner{*dynamic_cast<CContainer*>(b.add("Container", "Synth", 300, 300))};
             inner.add("MIDI Automator", "Automation", 10, 10);
         },
         "Midi Automator will not function without Patch select module", 5, 5},
        {"the recorder's figures asked for (a note)",
         [](test::patch_builder& b, const test::TempDir&, const tone_patch& tone) {
             // Status 0 together with the rule on marks below means that the render must print
             // this note as a warning too.
             b.set(tone.recorder, "Report Stats", "1");
         },
         "seconds of sound rendered", 0, 0},
    };
    return table;
}

TEST(RunMessages, EveryMessageIsSaidAndAFailureFailsTheRunInBothPrograms) {
    // Must precede the first `add`, which looks modules up by their names.
    register_all_modules();
    for (const message_case& c : cases()) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so fixed names such as "vst/Fixture.so" or "pipe.mid" never
        // collide between cases. Both programs of a case share it, apart from their settings.
        test::TempDir dir;
        dir.make_folder("vst");
        dir.make_folder("modules");
        const std::string document = dir / "patch.kv1";
        // A document that cannot be saved ends the whole test, the later cases included, whereas
        // the EXPECTs below only note a failure and go on to the next program.
        ASSERT_TRUE(test::save_document(document, [&](test::patch_builder& b) {
            CUG* osc = b.add("Oscillator", "Osc", 10, 10);
            const tone_patch tone{b.add("Audio Out", "Speakers", 300, 10),
                                  b.add("Wave Recorder", "Recorder", 200, 100)};
            b.wire(osc, "Audio Out", tone.speakers, "Left (Mono)");
            b.wire(osc, "Audio Out", tone.recorder, "Left (Mono)");
            b.set(tone.recorder, "File Name", dir / "take.wav");
            b.set(tone.recorder, "Time Limit", "0.3");
            c.add(b, dir, tone);
        }));
        const struct {
            const char* name;
            std::string command;
            int status;
            bool marks_warnings; // "warning: " before a message that fails nothing
        } runs[] = {
            {"kv_render",
             in_own_settings(dir, KV_RENDER_PATH,
                             "--vst " + quoted(dir / "vst") + " --modules " + quoted(dir / "modules") + " " +
                                 quoted(document) + " " + quoted(dir / "out.wav") + " 0.3"),
             c.render_status, true},
            {"korvantis --play", in_own_settings(dir, KORVANTIS_PATH, "--play " + quoted(document)),
             c.play_status, false},
        };
        // The render takes its length and plug-in folders as arguments; the player has only its
        // settings for the folders and the recorder's time limit for its end.
        for (const auto& run : runs) {
            SCOPED_TRACE(run.name);
            const test::judge_result result = test::run_judge(run.command, 60s);
            EXPECT_EQ(result.exit_code, run.status) << result.output;
            if (*c.said == '\0') {
                // With nothing to find, the output is searched for "warning" instead; other lines
                // are allowed.
                EXPECT_EQ(result.output.find("warning"), std::string::npos) << result.output;
                continue;
            }
            // The render marks a message that fails nothing as a warning, and only such: a run
            // that ends 0 says it only in warnings, one that fails says it once unmarked at least
            // (a plug-in the scan skipped is a warning there, the document's line the failure).
            size_t said = 0;
            size_t unmarked = 0;
            for (size_t at = result.output.find(c.said); at != std::string::npos;
                 at = result.output.find(c.said, at + 1), ++said) {
                const size_t line = result.output.rfind('\n', at);
                // The search starts at the beginning of the line that holds the message. In
                // "warning: X" the mark is at 0 and X at 9, so it counts as marked; a mark found
                // only on a later line, or none at all (npos, the largest value), lies beyond `at`
                // and counts as unmarked.
                const size_t mark = result.output.find("warning: ", line == std::string::npos ? 0 : line);
                if (mark > at) ++unmarked;
            }
            EXPECT_GT(said, 0U) << "not said: " << c.said << "\n" << result.output;
            // Without a match there is nothing to judge, and the check above has already reported
            // it.
            if (run.marks_warnings && said > 0) {
                EXPECT_EQ(unmarked > 0, run.status != 0) << result.output;
            }
        }
    }
}

} // namespace
} // namespace kv::run_messages_test
