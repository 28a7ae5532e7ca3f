// The plug-ins a run finds, as the render tool finds them: from the settings' folders or the
// folders its command line names, each library first loaded by the scan helper; a library that
// crashes there is named and skipped until its file changes, and a document's plug-in that is
// missing is named with a non-zero exit instead of a silent render.

#include "editors/module_families.h"
#include "hosting/plugin_scan.h"
#include "hosting/vst_plugin_module.h"
#include "model/app_fixture.h"
#include "model/catalogue/file_kinds.h"
#include "model/catalogue/module_factory.h"
#include "model/document/container.h"
#include "platform/dynlib/dynlib.h"
#include "platform/process/process.h"
#include "support/command.h"
#include "support/temp_dir.h"
#include "tools/patch_builder.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kv {
namespace {

using test::shell_quoted;

constexpr const char* k_system_vst_folder = "/usr/lib/vst";

// A song of one note, A3, held from the start for ten seconds (96 ticks a beat at 120 beats a
// minute).
std::string held_note_song() {
    std::string track("\x00\x90\x39\x64", 4);
    track += std::string("\x87\x40\x80\x39\x00", 5); // 960 ticks later: off
    track += std::string("\x00\xFF\x2F\x00", 4);
    std::string song("MThd\0\0\0\6\0\0\0\1\0\x60", 14);
    song += "MTrk";
    song += std::string(1, '\0') + std::string(1, '\0') + std::string(1, '\0') +
            std::string(1, static_cast<char>(track.size()));
    return song + track;
}

// The libraries a document built here loaded stay mapped until the process ends, so that what
// they leave behind is known as theirs when the leak check runs.
void keep_library_mapped(const std::string& path) {
    static auto* held = new std::vector<std::unique_ptr<platform::DynamicLibrary>>();
    held->push_back(std::make_unique<platform::DynamicLibrary>());
    ASSERT_TRUE(held->back()->open(path)) << held->back()->error();
}

// How the scan learns what a library did to its helper: an exit with its status and words, a
// death by a signal, a hang cut at the deadline, or a program that never started.
TEST(PluginScanRunner, EachEndingOfTheHelperIsToldApart) {
    using ending = platform::run_result::ending;
    struct Case {
        const char* name;
        std::vector<std::string> words;
        int deadline_ms;
        ending how;
        int code;
        std::string output;
    } cases[] = {
        {"exits",
         {"/bin/sh", "-c", "echo refused; echo why >&2; exit 2"},
         60000,
         ending::exited,
         2,
         "refused\nwhy\n"},
        {"crashes", {"/bin/sh", "-c", "kill -SEGV $$"}, 60000, ending::signalled, 11, ""},
        {"hangs", {"/bin/sh", "-c", "exec sleep 60"}, 300, ending::timed_out, 0, ""},
        {"hangs without a word after closing its output",
         {"/bin/sh", "-c", "exec sleep 60 >&- 2>&-"},
         300,
         ending::timed_out,
         0,
         ""},
        {"is not there", {"/nonexistent/korvantis-plugin-scan"}, 60000, ending::not_started, ENOENT, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto started = std::chrono::steady_clock::now();
        const platform::run_result result = platform::run_program(c.words, c.deadline_ms);
        EXPECT_EQ(result.how, c.how);
        if (c.how != ending::timed_out) {
            EXPECT_EQ(result.code, c.code);
        }
        EXPECT_EQ(result.output, c.output);
        // A hang costs its deadline, not the minute it asked for.
        if (c.how == ending::timed_out) {
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
        }
    }
}

// The default number of helpers at once is counted from the processors the scanning thread may
// run on, so a run pinned to a few cores of a large machine starts no more helpers than it can
// feed. A thread of its own is pinned here, and each mask is one the test can really have.
TEST(PluginScanRunner, ProcessorsAreCountedFromWhereTheThreadMayRun) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    EXPECT_EQ(platform::usable_processors(), static_cast<unsigned>(CPU_COUNT(&allowed)));
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 2; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
    for (size_t pinned = 1; pinned <= cpus.size(); ++pinned) {
        SCOPED_TRACE(pinned);
        unsigned counted = 0;
        std::thread([&] {
            cpu_set_t few;
            CPU_ZERO(&few);
            for (size_t i = 0; i < pinned; ++i) CPU_SET(cpus[i], &few);
            if (sched_setaffinity(0, sizeof few, &few) == 0) counted = platform::usable_processors();
        }).join();
        EXPECT_EQ(counted, pinned);
    }
}

// The helper's own verdicts, the words the scan reads: loaded (0), refused with the reason (2),
// no plug-in at all (3), a library with no plug-in entry (4), or the library's own death; a library whose
// load fails is no plug-in for either kind, and one that crashes anywhere but in the helper still passes
// there.
TEST(PluginScanHelper, EachLibraryGetsItsVerdictFromTheHelper) {
    const test::TempDir dir;
    dir.write("not_a_library.so", "plain text\n");
    const std::string text_file = dir / "not_a_library.so";
    // Module libraries are known by their extension.
    const auto as_module = [&dir](const std::string& library, const std::string& name) {
        std::filesystem::copy_file(library, dir / name);
        return dir / name;
    };
    using ending = platform::run_result::ending;
    struct Case {
        const char* kind;
        std::string library;
        ending how;
        int code; // for an exit; -1: a death of any kind (a signal, or a checking runtime's exit)
        std::string said;
    } cases[] = {
        {"vst", KV_VST_FIXTURE_PATH, ending::exited, 0, ""},
        {"vst", KV_VST_FIXTURE_CRASH_OUTSIDE_PATH, ending::exited, 0, ""},
        {"vst", text_file, ending::exited, 3, ""},
        {"vst", dir / "missing.so", ending::exited, 3, ""},
        {"vst", KV_VST_FIXTURE_NO_ENTRY_PATH, ending::exited, no_plugin_entry_status, ""},
        {"vst", KV_VST_FIXTURE_BAD_MAGIC_PATH, ending::exited, 3, ""},
        {"vst", KV_VST_FIXTURE_HUGE_PARAMS_PATH, ending::exited, 2, "parameters"},
        {"vst", KV_VST_FIXTURE_OPEN_PARAMS_PATH, ending::exited, 2,
         "once opened, it states 20000000 parameters"},
        {"module", as_module(KV_WRAPPER_FIXTURE_NEW_PATH, "loads.kvp"), ending::exited, 0, ""},
        {"module", as_module(KV_WRAPPER_FIXTURE_CRASH_OUTSIDE_PATH, "outside.kvp"), ending::exited, 0, ""},
        {"module", as_module(text_file, "text.kvp"), ending::exited, 3, ""},
        {"module", as_module(KV_WRAPPER_FIXTURE_CRASH_PATH, "crashes.kvp"), ending::signalled, -1, ""},
        {"neither", KV_VST_FIXTURE_PATH, ending::exited, 1, "usage"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.library);
        const platform::run_result run =
            platform::run_program({KV_PLUGIN_SCAN_HELPER_PATH, c.kind, c.library}, 60000);
        if (c.code == -1) {
            // A sanitizer in the helper turns the fault into an exit of its own.
            EXPECT_TRUE(run.how == ending::signalled ||
                        (run.how == ending::exited && run.code != 0 && run.code != 2 && run.code != 3))
                << static_cast<int>(run.how) << " " << run.code << " " << run.output;
            continue;
        }
        EXPECT_EQ(run.how, c.how) << run.output;
        EXPECT_EQ(run.code, c.code) << run.output;
        EXPECT_NE(run.output.find(c.said), std::string::npos) << run.output;
    }
}

class PluginScanTest : public test::AppServicesTest {
  protected:
    void SetUp() override {
        register_all_modules();
        AppServicesTest::SetUp();
    }
    void TearDown() override {
        set_plugin_folders("", "");
        ModuleFactory::Instance().RemovePathsOfKind(KIND_PLUGIN_LIBRARY);
        AppServicesTest::TearDown();
    }

    // The settings file of the runs, naming the folders given (an empty text leaves it out).
    void write_settings(const std::string& vst_folder, const std::string& module_folder) const {
        std::string text = "[KORVANTIS]\n";
        if (!vst_folder.empty()) text += "VstPath=" + vst_folder + "\n";
        if (!module_folder.empty()) text += "ModulePath=" + module_folder + "\n";
        dir.write("config/KORVANTIS.ini", text);
    }

    // kv_render with the test's settings, home and program folders; the plug-ins' own leaks are
    // theirs, so the leak check is off for the run.
    test::judge_result render(const std::string& options, const std::string& document, const std::string& out,
                              const std::string& seconds) const {
        return test::run_judge(
            "env HOME=" + shell_quoted(dir.path()) + " KORVANTIS_CONFIG_DIR=" + shell_quoted(dir / "config") +
            " KORVANTIS_HOME=" + shell_quoted(dir / "home") +
            " ASAN_OPTIONS=detect_leaks=0:abort_on_error=0 " + shell_quoted(KV_RENDER_PATH) + " " + options +
            " " + shell_quoted(document) + " " + shell_quoted(out) + " " + seconds);
    }

    test::TempDir dir;
};

// The peak of a float WAV file from a tenth of a second on.
double peak_of(const std::string& wav) {
    const test::judge_result judged =
        test::run_judge("/usr/bin/python3 -c 'import sys, numpy as np; d = open(sys.argv[1], \"rb\").read(); "
                        "f = np.frombuffer(d[d.find(b\"data\") + 8:], dtype=\"<f4\").reshape(-1, 2)[4410:]; "
                        "print(float(np.max(np.abs(f))) if f.size else -1.0)' " +
                        shell_quoted(wav));
    std::istringstream in(judged.output);
    double peak = -2;
    in >> peak;
    return peak;
}

TEST_F(PluginScanTest, ADebianSynthIsHeardFromTheSettingsFolderOrTheCommandLinesAndNamedWhenMissing) {
    // The document: a held note from the song into amsynth, amsynth to the speakers.
    set_plugin_folders(k_system_vst_folder, "");
    scan_files_of_kind(KIND_PLUGIN_LIBRARY);
    keep_library_mapped(std::string(k_system_vst_folder) + "/amsynth_vst.so");
    const std::string document = dir / "synth.kv1";
    ASSERT_TRUE(test::save_document(document, [](test::patch_builder& b) {
        CUG* in = b.add("MIDI In", "Keys", 10, 10);
        CUG* synth = b.main.InsertModule(VIEW_STRUCTURE, "*P=VST Plugins\\amsynth_vst.so", 200, 10);
        ASSERT_TRUE(synth != nullptr && dynamic_cast<Ctl_VST_Plugin&>(*synth).GetWrapper().IsLoaded());
        b.wire(in, "MIDI Data", synth, "MIDI In");
        b.wire(synth, "Signal Out", b.add("Audio Out", "Speakers", 400, 10), "Left (Mono)");
    }));
    set_plugin_folders("", "");
    const std::string song = dir.write("held.mid", held_note_song());
    const std::string empty_folder = dir.make_folder("no plug-ins");

    struct Case {
        const char* name;
        std::string settings_folder;
        std::string option;
        int status;
    } cases[] = {
        {"the settings' folder", k_system_vst_folder, "", 0},
        {"the command line's folder", empty_folder, "--vst " + shell_quoted(k_system_vst_folder), 0},
        {"neither", empty_folder, "", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_settings(c.settings_folder, "");
        const std::string out = dir / "synth.wav";
        std::filesystem::remove(out);
        const test::judge_result run =
            render("--midi " + shell_quoted(song) + " " + c.option, document, out, "1");
        EXPECT_EQ(run.exit_code, c.status) << run.output;
        if (c.status == 0) {
            EXPECT_GT(peak_of(out), 0.01) << "the note is heard";
        } else {
            EXPECT_NE(
                run.output.find("VST plug-in amsynth_vst.so was not found in the VST folder " + empty_folder),
                std::string::npos)
                << run.output;
            EXPECT_NE(run.output.find("written without what is named above"), std::string::npos)
                << run.output;
        }
    }
}

TEST_F(PluginScanTest, AModulePluginThatCrashesWhenLoadedIsNamedAndSkippedUntilItsFileChanges) {
    const std::string modules = dir.make_folder("modules");
    const std::string library = modules + "/crashing.kvp";
    std::filesystem::copy_file(KV_WRAPPER_FIXTURE_CRASH_PATH, library);
    write_settings("", modules);
    const std::string document = dir / "sine.kv1";
    ASSERT_TRUE(test::save_document(document, [](test::patch_builder& b) {
        b.wire(b.add("Oscillator", "Sine", 10, 10), "Audio Out", b.add("Audio Out", "Speakers", 200, 10),
               "Left (Mono)");
    }));
    const std::string out = dir / "sine.wav";
    const std::string named = "Plug-in skipped: " + library + " (it ";
    // Named on the run that found it; the next asks the helper nothing new and says nothing more.
    std::string verdicts;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const test::judge_result result = render("", document, out, "0.1");
        EXPECT_EQ(result.exit_code, 0) << result.output;
        EXPECT_EQ(result.output.find(named) != std::string::npos, run == 0) << result.output;
        std::ifstream in(dir / "config/plugin_scan.txt");
        std::stringstream text;
        text << in.rdbuf();
        if (run == 0) verdicts = text.str();
        EXPECT_NE(text.str().find("\trefused\t" + library + "\t"), std::string::npos) << text.str();
        EXPECT_EQ(text.str(), verdicts);
    }
    // A mended library (another file now) is scanned again and loads.
    std::filesystem::copy_file(KV_WRAPPER_FIXTURE_NEW_PATH, library,
                               std::filesystem::copy_options::overwrite_existing);
    const test::judge_result mended = render("", document, out, "0.1");
    EXPECT_EQ(mended.exit_code, 0) << mended.output;
    EXPECT_EQ(mended.output.find("Plug-in skipped"), std::string::npos) << mended.output;
}

// The render tool names a Wave Player whose file it cannot play, missing or no WAV file, and says
// the render lacks it, with the system's reason where it gave one; a playable one renders without
// a word.
TEST_F(PluginScanTest, AWavePlayersFileThatCannotBePlayedIsNamed) {
    write_settings("", "");
    const std::string good = dir / "tone.wav";
    ASSERT_EQ(
        test::run_judge("sox -n -r 44100 -c 1 -b 16 " + shell_quoted(good) + " synth 0.2 sine 440").exit_code,
        0);
    const std::string fifo = dir / "pipe.wav";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::string file;
        int status;
        const char* cause; // said after the file's name
    } cases[] = {
        {"missing", dir / "missing.wav", 5, "file not found"},
        {"not a WAV file", dir.write("notes.wav", "these are notes, not sound"), 5, "Can't open"},
        {"named pipe", fifo, 5, "access denied (is a named pipe, not a file)"},
        {"folder", dir.make_folder("sounds.wav"), 5, "access denied (is a folder)"},
        {"playable", good, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string document = dir / "player.kv1";
        ASSERT_TRUE(test::save_document(document, [&](test::patch_builder& b) {
            CUG* player = b.add("Wave Player", "Loop", 10, 10);
            b.set(player, "File Name", c.file);
            b.wire(player, "Left Out", b.add("Audio Out", "Speakers", 200, 10), "Left (Mono)");
        }));
        const test::judge_result run = render("", document, dir / "player.wav", "0.1");
        EXPECT_EQ(run.exit_code, c.status) << run.output;
        const std::string named = "Wave Player 'Loop' cannot play " + c.file + ": ";
        EXPECT_EQ(run.output.find(named) != std::string::npos, c.status != 0) << run.output;
        EXPECT_NE(run.output.find(c.cause), std::string::npos) << run.output;
    }
}

} // namespace
} // namespace kv
