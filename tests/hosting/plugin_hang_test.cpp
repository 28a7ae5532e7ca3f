// Plug-ins that never return from a call, run by the render tool and the player as a user would:
// the program names the plug-in within seconds and fails instead of running for ever, writes no
// file, and the next start skips the plug-in, named, and plays the document without it.

#include <gtest/gtest.h>

#include "editors/module_families.h"
#include "hosting/plugin_crash_marker.h"
#include "hosting/plugin_scan.h"
#include "hosting/vst_plugin_module.h"
#include "model/catalogue/file_kinds.h"
#include "model/catalogue/module_factory.h"
#include "model/document/container.h"
#include "platform/framework/clock.h"
#include "platform/framework/user_services.h"
#include "support/command.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "tools/patch_builder.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

namespace kv::test {
namespace {

TEST(PluginHang, ARenderWithAPluginThatHangsNamesItFailsAndSkipsItNextTime) {
    struct Case {
        const char* name;
        bool hosted;
        const char* fixture;
    } cases[] = {
        {"hosted", true, KV_VST_FIXTURE_HANG_PATH},
        {"module", false, KV_WRAPPER_FIXTURE_HANG_PROCESS_PATH},
    };
    register_all_modules();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string folder = dir.make_folder("plug-ins");
        dir.make_folder("config");
        const std::string library = folder + (c.hosted ? "/hanging.so" : "/hanging.kvp");
        std::filesystem::copy_file(c.fixture, library);
        platform::RecordingUserServices ui;
        platform::set_user_services(&ui);
        set_plugin_folders(c.hosted ? folder : "", c.hosted ? "" : folder);
        scan_files_of_kind(c.hosted ? KIND_PLUGIN_LIBRARY : KIND_MODULE_PLUGIN);
        const std::string document = dir / "hanging.kv1";
        const bool saved = save_document(document, [&](patch_builder& b) {
            CUG* plugin = c.hosted
                              ? b.main.InsertModule(VIEW_STRUCTURE, "*P=VST Plugins\\hanging.so", 200, 10)
                              : b.add("Wrapper Fixture Hang", "Gain", 200, 10);
            ASSERT_NE(plugin, nullptr);
            CUG* speakers = b.add("Audio Out", "Speakers", 400, 10);
            b.wire(b.add("Oscillator", "Osc", 10, 10), "Audio Out", plugin, c.hosted ? "Signal in" : "In");
            b.wire(plugin, c.hosted ? "Signal Out" : "Out", speakers, "Left (Mono)");
        });
        set_plugin_folders("", "");
        ModuleFactory::Instance().RemovePathsOfKind(KIND_PLUGIN_LIBRARY);
        ModuleFactory::Instance().RemovePathsOfKind(KIND_MODULE_PLUGIN);
        platform::set_user_services(nullptr);
        ASSERT_TRUE(saved);

        const std::string out = dir / "out.wav";
        const std::string command =
            "env ASAN_OPTIONS=detect_leaks=0 KORVANTIS_CONFIG_DIR=" + shell_quoted(dir / "config") +
            " KORVANTIS_HOME=" + shell_quoted(dir / "home") + " " + shell_quoted(KV_RENDER_PATH) +
            (c.hosted ? " --vst " : " --modules ") + shell_quoted(folder) + " " + shell_quoted(document) +
            " " + shell_quoted(out) + " 30";
        // A deadline far below the 30 s asked for: the render ends on the hang.
        const judge_result hung = run_judge(command, std::chrono::seconds(25));
        EXPECT_EQ(hung.exit_code, 3) << hung.output;
        EXPECT_NE(hung.output.find("kv_render: The plug-in " + library + " does not answer"),
                  std::string::npos)
            << hung.output;
        EXPECT_NE(hung.output.find("the engine stopped answering"), std::string::npos) << hung.output;
        EXPECT_FALSE(std::filesystem::exists(out));
        EXPECT_FALSE(std::filesystem::exists(out + ".part"));

        // The document plays without it: the render is written and marked as missing a plug-in.
        const judge_result next = run_judge(command, std::chrono::seconds(120));
        EXPECT_EQ(next.exit_code, 5) << next.output;
        EXPECT_NE(next.output.find("Plug-in skipped: " + library + " (it stopped answering while playing)"),
                  std::string::npos)
            << next.output;
    }
}

// Stuck where no processing runs: in the hosted plug-in's open while the document loads (the
// main thread, which never comes back), or while the engine switches a plug-in on (the engine
// thread). Either way the program says which plug-in and ends with status 3, and the record
// outlives it: the next start names the plug-in as skipped and plays the document without it.
TEST(PluginHang, APluginStuckOutsideItsProcessingIsNamedRecordedAndSkippedNextStart) {
    struct Case {
        const char* name;
        bool render;
        bool hosted;
        const char* fixture;
        const char* skipped; // what the next start says, after the library's path
    } cases[] = {
        {"hosted, open, kv_render", true, true, KV_VST_FIXTURE_HANG_OPEN_PATH, " did not answer."},
        {"hosted, open, korvantis --play", false, true, KV_VST_FIXTURE_HANG_OPEN_PATH, " did not answer."},
        {"hosted, switched on, kv_render", true, true, KV_VST_FIXTURE_HANG_RESUME_PATH,
         " (it stopped answering while playing)"},
        {"hosted, switched on, korvantis --play", false, true, KV_VST_FIXTURE_HANG_RESUME_PATH,
         " (it stopped answering while playing)"},
        {"module, switched on, kv_render", true, false, KV_WRAPPER_FIXTURE_HANG_OPEN_PATH,
         " (it stopped answering while playing)"},
        {"module, switched on, korvantis --play", false, false, KV_WRAPPER_FIXTURE_HANG_OPEN_PATH,
         " (it stopped answering while playing)"},
    };
    register_all_modules();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
#ifndef KORVANTIS_PATH
        if (!c.render) continue;
#endif
        TempDir dir;
        const std::string folder = dir.make_folder("plug-ins");
        const std::string config = dir.make_folder("config");
        const std::string library = folder + (c.hosted ? "/stuck.so" : "/stuck.kvp");
        std::filesystem::copy_file(c.fixture, library);
        platform::RecordingUserServices ui;
        platform::set_user_services(&ui);
        set_plugin_folders(c.hosted ? folder : "", c.hosted ? "" : folder);
        scan_files_of_kind(c.hosted ? KIND_PLUGIN_LIBRARY : KIND_MODULE_PLUGIN);
        const std::string document = dir / "stuck.kv1";
        const bool saved = save_document(document, [&](patch_builder& b) {
            CUG* plugin = c.hosted ? b.main.InsertModule(VIEW_STRUCTURE, "*P=VST Plugins\\stuck.so", 200, 10)
                                   : b.add("Wrapper Fixture Hang", "Gain", 200, 10);
            ASSERT_NE(plugin, nullptr);
            CUG* recorder = b.add("Wave Recorder", "Recorder", 400, 10);
            b.wire(b.add("Oscillator", "Osc", 10, 10), "Audio Out", plugin, c.hosted ? "Signal in" : "In");
            b.wire(plugin, c.hosted ? "Signal Out" : "Out", recorder, "Left (Mono)");
            b.set(recorder, "File Name", dir / "take.wav");
            b.set(recorder, "Time Limit", "0.2");
        });
        set_plugin_folders("", "");
        ModuleFactory::Instance().RemovePathsOfKind(KIND_PLUGIN_LIBRARY);
        ModuleFactory::Instance().RemovePathsOfKind(KIND_MODULE_PLUGIN);
        platform::set_user_services(nullptr);
        ASSERT_TRUE(saved);

        const std::string environment = "env HOME=" + shell_quoted(dir.path()) +
                                        " KORVANTIS_CONFIG_DIR=" + shell_quoted(config) +
                                        " KORVANTIS_HOME=" + shell_quoted(dir / "home") +
                                        " ASAN_OPTIONS=detect_leaks=0:abort_on_error=0 ";
        std::string command;
        if (c.render) {
            command = environment + shell_quoted(KV_RENDER_PATH) + (c.hosted ? " --vst " : " --modules ") +
                      shell_quoted(folder) + " " + shell_quoted(document) + " " +
                      shell_quoted(dir / "out.wav") + " 0.1";
        } else {
#ifdef KORVANTIS_PATH
            std::ofstream(config + "/KORVANTIS.ini")
                << "[KORVANTIS]\nAudio Out GUID=<none>\nSRATE=22050\n"
                << (c.hosted ? "VstPath=" : "ModulePath=") << folder << "\n";
            command = environment + shell_quoted(KORVANTIS_PATH) + " --play " + shell_quoted(document);
#endif
        }
        const std::string program = c.render ? "kv_render: " : "korvantis: ";

        // A deadline far above the time the program gives a stuck call (the engine's two seconds,
        // the main thread's longer bound): it ends on the hang.
        const judge_result stuck = run_judge(command, std::chrono::seconds(120));
        EXPECT_EQ(stuck.exit_code, 3) << stuck.output;
        EXPECT_NE(stuck.output.find(program + "The plug-in " + library + " does not answer"),
                  std::string::npos)
            << stuck.output;
        EXPECT_FALSE(std::filesystem::exists(dir / "out.wav"));

        const judge_result next = run_judge(command, std::chrono::seconds(45));
        EXPECT_EQ(next.exit_code, 5) << next.output;
        EXPECT_NE(next.output.find(library + c.skipped), std::string::npos) << next.output;
        EXPECT_EQ(next.output.find("does not answer"), std::string::npos) << next.output;
    }
}

constexpr const char* k_slow_library = "/plug-ins/slow.so";

// What the render tool does at start, then a main-thread call into a plug-in that comes back
// back_ms after it began (never, for 0), timed on a clock the test moves. Ends the process: with 0
// at once after the call came back, with whatever the program ends with otherwise.
[[noreturn]] void run_a_long_call(int64_t back_ms) {
    constexpr int64_t start = 1'000'000;
    // Never destroyed: the watch thread may still sleep on it as the process ends.
    static test::manual_clock& clock = *new test::manual_clock(start);
    platform::set_current_clock(&clock);
    arm_plugin_crash_marker();
    std::atomic<bool> entered{false};
    std::atomic<bool> leave{false};
    std::thread main_thread([&] {
        arm_plugin_hang_watch_ending("kv_render");
        const platform::plugin_scope inside(k_slow_library);
        entered.store(true);
        test::wait_until([&] { return leave.load(); });
    });
    test::wait_until([&] { return entered.load(); });
    clock.set_ms(start + plugin_call_hang_ms);
    // Told, and waiting for the call: it sleeps until its next look.
    if (!clock.slept_until(start + plugin_call_hang_ms + 100)) std::_Exit(10);
    if (back_ms == 0) {
        clock.set_ms(start + plugin_call_give_up_ms);
        test::wait_until([] { return false; }); // the program ends meanwhile
        std::_Exit(11);
    }
    clock.set_ms(start + back_ms);
    leave.store(true);
    main_thread.join();
    // The run ends as soon as the call is back (a short render after a slow open), before the
    // watch looks again: the record went as the call came back.
    if (std::filesystem::exists(plugin_crash_marker_path())) std::_Exit(12);
    std::fflush(nullptr);
    std::_Exit(0);
}

// A program with no window gives a main-thread call that outlasts the first bound the longer
// bound, as the window program's box waits for the plug-in: slow once (5.2 s), it is said and the
// run goes on, and the next start does not refuse it; not back by then, it is said to be stuck,
// recorded, and the run ends with status 3.
TEST(PluginHang, AHeadlessRunTellsACallSlowOnceFromOneThatHangs) {
    struct Case {
        const char* name;
        int64_t back_ms;
        int exit_code;
        const char* said; // a regular expression
        bool refused_next;
    } cases[] = {
        {"slow once", 5200, 0,
         "kv_render: the plug-in /plug-ins/slow\\.so answered after 5\\.2 seconds: slow, not stuck", false},
        {"stuck", 0, 3,
         "kv_render: The plug-in /plug-ins/slow\\.so does not answer: it has not returned from a call for 30 "
         "seconds",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ::setenv("KORVANTIS_CONFIG_DIR", dir.make_folder("config").c_str(), 1);
        ::setenv("XDG_STATE_HOME", dir.make_folder("state").c_str(), 1);
        EXPECT_EXIT(run_a_long_call(c.back_ms), testing::ExitedWithCode(c.exit_code), c.said);
        const std::optional<plugin_crash_marker> marker = take_plugin_crash_marker();
        ::unsetenv("KORVANTIS_CONFIG_DIR");
        ::unsetenv("XDG_STATE_HOME");
        ASSERT_EQ(marker.has_value(), c.refused_next);
        if (marker) {
            EXPECT_EQ(marker->path, k_slow_library);
            EXPECT_TRUE(marker->hung);
        }
    }
}

} // namespace
} // namespace kv::test
