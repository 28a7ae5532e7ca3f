// Plug-ins that damage memory or die where no call of the program's is under way, run by the render
// tool and the player as a user would: one that writes past the end of its buffers is caught after
// its call, named and muted, and the run ends without harm; one whose own thread dies, or that dies
// after such an overrun, is named in the crash record by the library its code lies in. Either way
// the next start skips the plug-in, named.

#include <gtest/gtest.h>

#include "editors/module_families.h"
#include "hosting/plugin_scan.h"
#include "model/catalogue/file_kinds.h"
#include "model/catalogue/module_factory.h"
#include "model/document/container.h"
#include "platform/framework/user_services.h"
#include "support/command.h"
#include "support/temp_dir.h"
#include "tools/patch_builder.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace kv::test {
namespace {

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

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

// A plug-in that writes past its buffers, by a few samples, by a block or by 64 Ki samples: the
// run goes on without it and fails naming it, nothing of the program's memory is harmed, and the
// next start skips it.
TEST(PluginFault, APluginThatWritesPastItsBuffersIsNamedMutedAndSkippedNextStart) {
    const fault_case cases[] = {
        {"hosted, 8 past, kv_render", true, true, KV_VST_FIXTURE_OVERRUN_8_PATH},
        {"hosted, 1024 past, kv_render", true, true, KV_VST_FIXTURE_OVERRUN_1024_PATH},
        {"hosted, 4096 past, kv_render", true, true, KV_VST_FIXTURE_OVERRUN_4096_PATH},
        {"hosted, 65536 past, kv_render", true, true, KV_VST_FIXTURE_OVERRUN_65536_PATH},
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
        EXPECT_NE(
            first.output.find("The plug-in " + run.library() + " wrote past the end of the sample buffers"),
            std::string::npos)
            << first.output;
        EXPECT_FALSE(std::filesystem::exists(run.record("plugin_crash.txt")));
        EXPECT_NE(file_text(run.record("plugin_scan.txt")).find("\trefused\t" + run.library() + "\t"),
                  std::string::npos);

        const judge_result next = run.play();
        EXPECT_FALSE(died(next)) << next.output;
        EXPECT_NE(next.output.find("Plug-in skipped: " + run.library() +
                                   " (it wrote past the end of its sample "
                                   "buffers)"),
                  std::string::npos)
            << next.output;
        EXPECT_EQ(next.output.find("wrote past the end of the sample buffers"), std::string::npos)
            << next.output;
    }
}

// A plug-in that dies where the program is in none of its calls (a thread of its own, 50 ms after
// it was opened) or after it damaged memory past its buffer: the record names the library, and
// the next start skips it.
TEST(PluginFault, AFaultOnAPluginsOwnThreadOrAfterAnOverrunNamesItsLibraryForTheNextStart) {
    const fault_case cases[] = {
        {"hosted, its own thread, korvantis --play", false, true, KV_VST_FIXTURE_THREAD_CRASH_PATH},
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
