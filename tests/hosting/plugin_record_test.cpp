// What the programs remember about plug-in libraries from run to run: a library that crashes the
// program itself (not the scan helper) while it loads is named by the crash marker and skipped at
// the next start until its file changes; the records go to a fallback folder when the settings
// folder cannot take them, and a render goes on; a file put in a library's place is judged anew
// even with the same size and modification time; refusals are said once, in one message; Ctrl+C
// during a first scan ends it with a message and keeps the verdicts made; a plug-in that writes
// past its buffers is muted and skipped, and one that faults on its own thread or after an overrun
// is named by its library.

#include "editors/module_families.h"
#include "hosting/plugin_crash_marker.h"
#include "hosting/plugin_record.h"
#include "hosting/plugin_scan.h"
#include "model/app_fixture.h"
#include "model/catalogue/file_kinds.h"
#include "model/catalogue/module_factory.h"
#include "model/document/container.h"
#include "platform/dynlib/dynlib.h"
#include "platform/framework/user_services.h"
#include "support/command.h"
#include "support/temp_dir.h"
#include "tools/patch_builder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kv {
namespace {

using test::shell_quoted;

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// An oscillator recorded for a fifth of a second, and the hosted plug-in `vst_file` of `vst_folder`
// when one is given (loaded here so that it is stored with its plugs).
void write_document(const std::string& path, const std::string& recording, const std::string& vst_folder = {},
                    const std::string& vst_file = {}) {
    register_all_modules();
    static auto* held = new std::vector<std::unique_ptr<platform::DynamicLibrary>>();
    ASSERT_TRUE(test::save_document(path, [&](test::patch_builder& b) {
        CUG* osc = b.add("Oscillator", "Osc", 10, 10);
        CUG* recorder = b.add("Wave Recorder", "Recorder", 400, 10);
        b.wire(osc, "Audio Out", recorder, "Left (Mono)");
        b.set(recorder, "File Name", recording);
        b.set(recorder, "Time Limit", "0.2");
        if (vst_file.empty()) return;
        held->push_back(std::make_unique<platform::DynamicLibrary>());
        ASSERT_TRUE(held->back()->open(vst_folder + "/" + vst_file)) << held->back()->error();
        set_plugin_folders(vst_folder, "");
        scan_files_of_kind(KIND_PLUGIN_LIBRARY);
        CUG* vst = b.main.InsertModule(VIEW_STRUCTURE, "*P=VST Plugins\\" + vst_file, 200, 10);
        set_plugin_folders("", "");
        ModuleFactory::Instance().RemovePathsOfKind(KIND_PLUGIN_LIBRARY);
        ASSERT_NE(vst, nullptr);
        b.wire(vst, "Signal Out", recorder, "Right");
    }));
}

// The two programs that start headless: the render tool with its folders on the command line,
// the player with them in its settings. Each run has its own home and settings folder.
struct program_runs {
    const test::TempDir& dir;
    bool render = true;
    std::string config_dir;
    std::string module_folder;
    std::string vst_folder;

    std::string environment() const {
        return "env HOME=" + shell_quoted(dir.path()) + " KORVANTIS_CONFIG_DIR=" + shell_quoted(config_dir) +
               " KORVANTIS_HOME=" + shell_quoted(dir / "home") +
               " ASAN_OPTIONS=detect_leaks=0:abort_on_error=0 ";
    }

    test::judge_result run(const std::string& document) const {
        if (render) {
            std::string options;
            if (!module_folder.empty()) options += " --modules " + shell_quoted(module_folder);
            if (!vst_folder.empty()) options += " --vst " + shell_quoted(vst_folder);
            return test::run_judge(environment() + shell_quoted(KV_RENDER_PATH) + options + " " +
                                   shell_quoted(document) + " " + shell_quoted(dir / "out.wav") + " 0.1");
        }
#ifdef KORVANTIS_PATH
        std::error_code ignored;
        std::filesystem::create_directories(config_dir, ignored);
        std::ofstream(config_dir + "/KORVANTIS.ini")
            << "[KORVANTIS]\nAudio Out GUID=<none>\nSRATE=22050\nModulePath=" << module_folder
            << "\nVstPath=" << vst_folder << "\n";
        return test::run_judge(environment() + shell_quoted(KORVANTIS_PATH) + " --play " +
                               shell_quoted(document));
#else
        return {};
#endif
    }
};

// A library that passes the scan and crashes the program while it loads there: the first start
// dies and leaves the marker, the next names the library and goes on without it, the one after
// says nothing more of it; once its file changes it loads again.
TEST(PluginRecord, ALibraryThatCrashesOnlyOutsideTheScanIsRecordedAndSkippedUntilItsFileChanges) {
    struct Case {
        const char* name;
        bool render;
        bool module;
    } cases[] = {
        {"module plug-in, kv_render --modules", true, true},
        {"module plug-in, korvantis --play", false, true},
        {"hosted plug-in, kv_render --vst", true, false},
        {"hosted plug-in, korvantis --play", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
#ifndef KORVANTIS_PATH
        if (!c.render) continue;
#endif
        test::TempDir dir;
        const std::string folder = dir.make_folder("plug-ins");
        const std::string library = folder + (c.module ? "/outside.kvp" : "/outside.so");
        const std::string document = dir / "doc.kv1";
        if (c.module) {
            // The document does not use the library: only the start loads it.
            write_document(document, dir / "take.wav");
            std::filesystem::copy_file(KV_WRAPPER_FIXTURE_CRASH_OUTSIDE_PATH, library);
        } else {
            // Saved with a harmless library of that name, which is then replaced.
            std::filesystem::copy_file(KV_VST_FIXTURE_PATH, library);
            write_document(document, dir / "take.wav", folder, "outside.so");
            // A new file: this process still maps the old one.
            std::filesystem::remove(library);
            std::filesystem::copy_file(KV_VST_FIXTURE_CRASH_OUTSIDE_PATH, library);
        }
        program_runs program{dir, c.render, dir / "config", c.module ? folder : "", c.module ? "" : folder};
        const int plays_without_it = c.module ? 0 : 5;

        const test::judge_result crashed = program.run(document);
        EXPECT_NE(crashed.exit_code, 0) << crashed.output;
        EXPECT_NE(crashed.exit_code, plays_without_it) << crashed.output;
        EXPECT_EQ(file_text(dir / "config/plugin_crash.txt"), library + "\n");

        const test::judge_result next = program.run(document);
        EXPECT_EQ(next.exit_code, plays_without_it) << next.output;
        EXPECT_EQ(count_of(next.output, "stopped last time inside the plug-in " + library), 1u)
            << next.output;
        EXPECT_FALSE(std::filesystem::exists(dir / "config/plugin_crash.txt"));
        EXPECT_NE(file_text(dir / "config/plugin_scan.txt").find("\trefused\t" + library + "\t"),
                  std::string::npos);

        const test::judge_result third = program.run(document);
        EXPECT_EQ(third.exit_code, plays_without_it) << third.output;
        EXPECT_EQ(third.output.find("stopped last time"), std::string::npos) << third.output;
        if (c.module) {
            EXPECT_EQ(third.output.find(library), std::string::npos) << "said once\n" << third.output;
        }

        // Mended: another file, loaded again.
        std::filesystem::copy_file(c.module ? KV_WRAPPER_FIXTURE_NEW_PATH : KV_VST_FIXTURE_PATH, library,
                                   std::filesystem::copy_options::overwrite_existing);
        const test::judge_result mended = program.run(document);
        EXPECT_EQ(mended.exit_code, 0) << mended.output;
        EXPECT_EQ(mended.output.find("skipped"), std::string::npos) << mended.output;
    }
}

// Where the profile folder cannot take the records, they go to the user's state folder, which is
// said once a run as a warning: a crash is still recorded and skipped next time, and a render
// with a harmless plug-in beside it goes on.
TEST(PluginRecord, RecordsThatCannotBeKeptInTheSettingsFolderGoToAFallbackAndTheRenderGoesOn) {
    // Obstacles that hold even for root, who may write anywhere else; a read-only folder is
    // below, in process.
    struct Case {
        const char* name;
        bool record_name_taken;
    } cases[] = {
        {"the crash record's name is taken by a folder", true},
        {"the settings folder's name is taken by a file", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::string folder = dir.make_folder("modules");
        std::filesystem::copy_file(KV_WRAPPER_FIXTURE_NEW_PATH, folder + "/gain.kvp");
        const std::string library = folder + "/outside.kvp";
        std::filesystem::copy_file(KV_WRAPPER_FIXTURE_CRASH_OUTSIDE_PATH, library);
        const std::string document = dir / "doc.kv1";
        write_document(document, dir / "take.wav");
        std::string config = dir / "config";
        if (c.record_name_taken) {
            dir.make_folder("config/plugin_crash.txt");
        } else {
            config = dir.write("config-file", "not a folder");
        }
        const std::string fallback = dir / ".local/state/Korvantis/";
        program_runs program{dir, true, config, folder, ""};

        const test::judge_result crashed = program.run(document);
        EXPECT_NE(crashed.exit_code, 0) << crashed.output;
        EXPECT_EQ(file_text(fallback + "plugin_crash.txt"), library + "\n") << crashed.output;

        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE(run);
            const test::judge_result result = program.run(document);
            EXPECT_EQ(result.exit_code, 0) << result.output;
            EXPECT_EQ(count_of(result.output, "they are kept in " + fallback), 1u) << result.output;
            EXPECT_EQ(count_of(result.output, "stopped last time inside the plug-in " + library),
                      run == 0 ? 1u : 0u)
                << result.output;
            const std::string verdicts = file_text(fallback + "plugin_scan.txt");
            EXPECT_NE(verdicts.find("\trefused\t" + library + "\t"), std::string::npos) << verdicts;
            EXPECT_NE(verdicts.find("\tok\t" + folder + "/gain.kvp\t"), std::string::npos) << verdicts;
        }
    }
}

class PluginVerdictTest : public test::AppServicesTest {
  protected:
    void SetUp() override {
        AppServicesTest::SetUp();
        setenv("KORVANTIS_CONFIG_DIR", (dir / "config").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("KORVANTIS_CONFIG_DIR");
        AppServicesTest::TearDown();
    }
    test::TempDir dir;
};

// A settings folder nobody may write to: the records go to the state folder, said once, and what
// is recorded there counts at the next start.
TEST_F(PluginVerdictTest, AReadOnlySettingsFolderKeepsTheRecordsInTheStateFolderSaidOnce) {
    if (geteuid() == 0) GTEST_SKIP() << "root may write to a read-only folder";
    const std::string config = dir.make_folder("config");
    const char* home = std::getenv("HOME");
    const std::string saved_home = home != nullptr ? home : "";
    setenv("HOME", dir.path().c_str(), 1);
    unsetenv("XDG_STATE_HOME");
    std::filesystem::permissions(config,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    const std::string library = dir.write("lib/crashing.so", "a library");
    const std::string fallback = dir / ".local/state/Korvantis/";

    EXPECT_EQ(plugin_record_folder(), fallback);
    EXPECT_EQ(plugin_crash_marker_path(), fallback + "plugin_crash.txt");
    refuse_plugin(library, "it crashed the program's last run");
    refuse_plugin(library, "it crashed the program's last run");
    EXPECT_EQ(plugin_refusal(library), "it crashed the program's last run");
    EXPECT_NE(file_text(fallback + "plugin_scan.txt").find("\trefused\t" + library + "\t"),
              std::string::npos);
    // A crash left a marker there: the next start finds it.
    std::ofstream(fallback + "plugin_crash.txt") << library << "\n";
    const std::optional<plugin_crash_marker> taken = take_plugin_crash_marker();
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->path, library);
    EXPECT_FALSE(taken->hung);
    EXPECT_FALSE(std::filesystem::exists(fallback + "plugin_crash.txt"));

    const std::vector<std::string> said = messages();
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("cannot be kept in " + config + "/"), std::string::npos) << said[0];
    EXPECT_NE(said[0].find("they are kept in " + fallback), std::string::npos) << said[0];
    EXPECT_EQ(ui.message_boxes[0].style & platform::mb_icon_mask, platform::mb_icon_warning);

    std::filesystem::permissions(config, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add);
    setenv("HOME", saved_home.c_str(), 1);
}

// A refusal holds for the file judged, not for whatever has its size and time later: a file put
// in its place, by a rename or written over in place, with the size and the modification time of
// the old one, is another library.
TEST_F(PluginVerdictTest, AFileReplacedWithTheSameSizeAndTimeIsJudgedAnew) {
    struct Case {
        const char* name;
        bool in_place;
    } cases[] = {{"renamed over it", false}, {"written over in place", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.write(std::string(c.name) + ".so", "the first library....");
        const auto modified = std::filesystem::last_write_time(path);
        refuse_plugin(path, "it crashed");
        ASSERT_EQ(plugin_refusal(path), "it crashed");
        // The system stamps a change in steps of its clock tick.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        if (c.in_place) {
            std::fstream(path, std::ios::in | std::ios::out | std::ios::binary) << "the other library....";
        } else {
            const std::string other = dir.write("other.so", "the other library....");
            std::filesystem::rename(other, path);
        }
        std::filesystem::last_write_time(path, modified);
        ASSERT_EQ(std::filesystem::file_size(path), std::string("the first library....").size());
        EXPECT_EQ(plugin_refusal(path), "") << "the replacement is not the refused library";
    }
}

// Refused libraries are said when their verdict changes, all in one message, and not again while
// it stays.
TEST(PluginRecord, RefusalsAreSaidOnceInOneMessage) {
    struct Case {
        const char* name;
        bool render;
    } cases[] = {{"kv_render", true}, {"korvantis --play", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
#ifndef KORVANTIS_PATH
        if (!c.render) continue;
#endif
        test::TempDir dir;
        const std::string folder = dir.make_folder("modules");
        std::vector<std::string> libraries;
        for (const char* name : {"/first.kvp", "/second.kvp", "/third.kvp"}) {
            libraries.push_back(folder + name);
            std::filesystem::copy_file(KV_WRAPPER_FIXTURE_CRASH_PATH, libraries.back());
        }
        const std::string document = dir / "doc.kv1";
        write_document(document, dir / "take.wav");
        program_runs program{dir, c.render, dir / "config", folder, ""};
        const test::judge_result first = program.run(document);
        EXPECT_EQ(first.exit_code, 0) << first.output;
        // One line of output names them all.
        size_t line_start = first.output.find("Plug-in skipped: ");
        ASSERT_NE(line_start, std::string::npos) << first.output;
        line_start = first.output.rfind('\n', line_start);
        const std::string line =
            first.output.substr(line_start + 1, first.output.find('\n', line_start + 1) - line_start - 1);
        for (const std::string& library : libraries) {
            EXPECT_EQ(count_of(first.output, library), 1u) << first.output;
            EXPECT_NE(line.find("Plug-in skipped: " + library + " (it "), std::string::npos) << line;
        }
        const test::judge_result second = program.run(document);
        EXPECT_EQ(second.exit_code, 0) << second.output;
        EXPECT_EQ(second.output.find("skipped"), std::string::npos) << second.output;
    }
}

#ifdef KORVANTIS_PATH
// Ctrl+C during a first scan of Debian's VST folder ends the player with a message saying so; the
// verdicts made until then are kept for the next start.
TEST(PluginRecord, CtrlCDuringAFirstScanEndsWithAMessageAndKeepsTheVerdictsMade) {
    const char* folder = "/usr/lib/vst";
    if (!std::filesystem::exists(std::string(folder) + "/amsynth_vst.so")) GTEST_SKIP() << "no " << folder;
    test::TempDir dir;
    const std::string document = dir / "doc.kv1";
    write_document(document, dir / "take.wav");
    program_runs program{dir, false, dir / "config", "", folder};
    dir.write("config/KORVANTIS.ini",
              std::string("[KORVANTIS]\nAudio Out GUID=<none>\nSRATE=22050\nVstPath=") + folder + "\n");
    const std::string verdicts = dir / "config/plugin_scan.txt";
    // The signal comes once the first verdicts are kept, within a minute.
    const test::judge_result result = test::run_judge(
        program.environment() + shell_quoted(KORVANTIS_PATH) + " --play " + shell_quoted(document) + " > " +
        shell_quoted(dir / "log") + " 2>&1 & pid=$!; i=0; while [ ! -s " + shell_quoted(verdicts) +
        " ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done; kill -INT $pid; wait $pid; echo \"status "
        "$?\"; cat " +
        shell_quoted(dir / "log"));
    EXPECT_NE(result.output.find("status 130"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("korvantis: interrupted while scanning the plug-in folders"),
              std::string::npos)
        << result.output;
    const std::string kept = file_text(verdicts);
    const size_t lines = count_of(kept, "\n");
    EXPECT_GT(lines, 0u);
    EXPECT_LT(lines, 151u) << "the scan was to be interrupted before its end";
    EXPECT_EQ(kept.find("\trefused\t"), std::string::npos) << "nothing refused for the interrupt\n" << kept;
}
#endif

} // namespace
} // namespace kv

// Plug-ins that damage memory or die where no call of the program's is under way.
namespace kv::test {
namespace {

// A program that died of a signal (the shell's 128 + n, or no status at all), or that a checking
// runtime ended on a fault.
bool died(const judge_result& run) {
    return run.exit_code < 0 || run.exit_code > 128 || run.output.find("Sanitizer") != std::string::npos ||
           run.output.find("corruption") != std::string::npos;
}

struct fault_case {
    const char* name;
    bool render; // kv_render, else korvantis --play
    bool hosted; // a VST, else a module plug-in
    const char* fixture;
};

// One plug-in between an oscillator and a recorder, in a document of its own, with the commands
// that play it. Each run has its own home and settings folder.
class fault_run {
  public:
    explicit fault_run(const fault_case& c) : c_(c) {
        register_all_modules();
        folder_ = dir_.make_folder("plug-ins");
        config_ = dir_.make_folder("config");
        library_ = folder_ + (c.hosted ? "/faulty.so" : "/faulty.kvp");
        std::filesystem::copy_file(c.fixture, library_);
    }

    void write_document() {
        platform::RecordingUserServices ui;
        platform::set_user_services(&ui);
        set_plugin_folders(c_.hosted ? folder_ : "", c_.hosted ? "" : folder_);
        scan_files_of_kind(c_.hosted ? KIND_PLUGIN_LIBRARY : KIND_MODULE_PLUGIN);
        const bool saved = save_document(document(), [&](patch_builder& b) {
            CUG* plugin = c_.hosted
                              ? b.main.InsertModule(VIEW_STRUCTURE, "*P=VST Plugins\\faulty.so", 200, 10)
                              : b.add("Wrapper Fixture Fault", "Gain", 200, 10);
            ASSERT_NE(plugin, nullptr);
            CUG* recorder = b.add("Wave Recorder", "Recorder", 400, 10);
            b.wire(b.add("Oscillator", "Osc", 10, 10), "Audio Out", plugin, c_.hosted ? "Signal in" : "In");
            b.wire(plugin, c_.hosted ? "Signal Out" : "Out", recorder, "Left (Mono)");
            b.wire(plugin, c_.hosted ? "Signal Out" : "Out", b.add("Audio Out", "Speakers", 400, 100),
                   "Left (Mono)");
            b.set(recorder, "File Name", dir_ / "take.wav");
            b.set(recorder, "Time Limit", "0.2");
        });
        set_plugin_folders("", "");
        ModuleFactory::Instance().RemovePathsOfKind(KIND_PLUGIN_LIBRARY);
        ModuleFactory::Instance().RemovePathsOfKind(KIND_MODULE_PLUGIN);
        platform::set_user_services(nullptr);
        ASSERT_TRUE(saved);
    }

    judge_result play() const {
        const std::string environment = "env HOME=" + shell_quoted(dir_.path()) +
                                        " KORVANTIS_CONFIG_DIR=" + shell_quoted(config_) +
                                        " KORVANTIS_HOME=" + shell_quoted(dir_ / "home") +
                                        " ASAN_OPTIONS=detect_leaks=0:abort_on_error=0 ";
        if (c_.render)
            return run_judge(environment + shell_quoted(KV_RENDER_PATH) +
                                 (c_.hosted ? " --vst " : " --modules ") + shell_quoted(folder_) + " " +
                                 shell_quoted(document()) + " " + shell_quoted(dir_ / "out.wav") + " 0.1",
                             std::chrono::seconds(60));
#ifdef KORVANTIS_PATH
        std::ofstream(config_ + "/KORVANTIS.ini")
            << "[KORVANTIS]\nAudio Out GUID=<none>\nSRATE=22050\n"
            << (c_.hosted ? "VstPath=" : "ModulePath=") << folder_ << "\n";
        return run_judge(environment + shell_quoted(KORVANTIS_PATH) + " --play " + shell_quoted(document()),
                         std::chrono::seconds(60));
#else
        return {};
#endif
    }

    const std::string& library() const {
        return library_;
    }
    std::string document() const {
        return dir_ / "faulty.kv1";
    }
    std::string record(const char* name) const {
        return config_ + "/" + name;
    }

  private:
    fault_case c_;
    TempDir dir_;
    std::string folder_;
    std::string config_;
    std::string library_;
};

// A plug-in that writes past its buffers or before them, by a few samples, by a block or by 64 Ki
// samples: the run goes on without it and fails naming it, nothing of the program's memory is
// harmed, and the next start skips it.
TEST(PluginFault, APluginThatWritesOutsideItsBuffersIsNamedMutedAndSkippedNextStart) {
    const fault_case cases[] = {
        {"hosted, 8 past, kv_render", true, true, KV_VST_FIXTURE_OVERRUN_8_PATH},
        {"hosted, 1024 past, kv_render", true, true, KV_VST_FIXTURE_OVERRUN_1024_PATH},
        {"hosted, 4096 past, kv_render", true, true, KV_VST_FIXTURE_OVERRUN_4096_PATH},
        {"hosted, 65536 past, kv_render", true, true, KV_VST_FIXTURE_OVERRUN_65536_PATH},
        {"hosted, 8 before, kv_render", true, true, KV_VST_FIXTURE_UNDERRUN_8_PATH},
        {"hosted, 1024 before, kv_render", true, true, KV_VST_FIXTURE_UNDERRUN_1024_PATH},
        {"hosted, 65536 before, kv_render", true, true, KV_VST_FIXTURE_UNDERRUN_65536_PATH},
        {"hosted, 1024 before, korvantis --play", false, true, KV_VST_FIXTURE_UNDERRUN_1024_PATH},
        {"hosted, 1024 past, korvantis --play", false, true, KV_VST_FIXTURE_OVERRUN_1024_PATH},
        {"module, 65536 past, kv_render", true, false, KV_WRAPPER_FIXTURE_OVERRUN_PATH},
        {"module, 65536 past, korvantis --play", false, false, KV_WRAPPER_FIXTURE_OVERRUN_PATH},
    };
    for (const fault_case& c : cases) {
        SCOPED_TRACE(c.name);
#ifndef KORVANTIS_PATH
        if (!c.render) continue;
#endif
        fault_run run(c);
        run.write_document();

        const judge_result first = run.play();
        EXPECT_FALSE(died(first)) << first.output;
        EXPECT_NE(first.exit_code, 0) << first.output;
        EXPECT_NE(first.output.find("The plug-in " + run.library() + " wrote outside the sample buffers"),
                  std::string::npos)
            << first.output;
        EXPECT_FALSE(std::filesystem::exists(run.record("plugin_crash.txt")));
        EXPECT_NE(file_text(run.record("plugin_scan.txt")).find("\trefused\t" + run.library() + "\t"),
                  std::string::npos);

        const judge_result next = run.play();
        EXPECT_FALSE(died(next)) << next.output;
        EXPECT_NE(
            next.output.find("Plug-in skipped: " + run.library() + " (it wrote outside its sample buffers)"),
            std::string::npos)
            << next.output;
        EXPECT_EQ(next.output.find("wrote outside the sample buffers"), std::string::npos) << next.output;
    }
}

// A plug-in that dies where the program is in none of its calls (a thread of its own, 50 ms after
// it was opened, in its own code or in a library it loaded itself) or after it damaged memory
// past its buffer: the record names the plug-in's library, and the next start skips it.
TEST(PluginFault, AFaultOnAPluginsOwnThreadOrAfterAnOverrunNamesItsLibraryForTheNextStart) {
    const fault_case cases[] = {
        {"hosted, its own thread, korvantis --play", false, true, KV_VST_FIXTURE_THREAD_CRASH_PATH},
        {"hosted, a library it loaded, its thread, korvantis --play", false, true,
         KV_VST_FIXTURE_HELPER_CRASH_PATH},
        {"module, 64 Ki past then a fault, kv_render", true, false, KV_WRAPPER_FIXTURE_OVERRUN_CRASH_PATH},
        {"module, 64 Ki past then a fault, korvantis --play", false, false,
         KV_WRAPPER_FIXTURE_OVERRUN_CRASH_PATH},
    };
    for (const fault_case& c : cases) {
        SCOPED_TRACE(c.name);
#ifndef KORVANTIS_PATH
        if (!c.render) continue;
#endif
        fault_run run(c);
        run.write_document();

        const judge_result crashed = run.play();
        EXPECT_NE(crashed.exit_code, 0) << crashed.output;
        EXPECT_EQ(file_text(run.record("plugin_crash.txt")), run.library() + "\n");

        const judge_result next = run.play();
        EXPECT_FALSE(died(next)) << next.output;
        EXPECT_NE(next.output.find("stopped last time inside the plug-in " + run.library()),
                  std::string::npos)
            << next.output;
        EXPECT_NE(file_text(run.record("plugin_scan.txt")).find("\trefused\t" + run.library() + "\t"),
                  std::string::npos);
    }
}

} // namespace
} // namespace kv::test
