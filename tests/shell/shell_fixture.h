#pragma once
// A window program of the tests' own: a fresh program folder and settings file per test, the
// recording user services answering the questions, and the application object with its frame
// (offscreen). Hearing it: its first JACK output recorded by jack_rec into a WAV file while the test
// drives it, and the recording judged by a numpy script of tests/shell; the engine's messages are
// pumped while the test waits, as the program's timer would.

#include "editors/module_families.h"
#include "model/base/model_services.h"
#include "model/document/document.h"
#include "output_recording.h"
#include "panels/skin_default.h"
#include "platform/framework/user_services.h"
#include "platform/gui/gui_fixture.h"
#include "platform/gui/gui_thread.h"
#include "platform/settings/profile.h"
#include "shell/korvantis_app.h"
#include "shell/main_frame.h"
#include "support/command.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

namespace kv::test {

inline std::string example(const std::string& name) {
    const char* root = std::getenv("KV_TEST_DATA");
    return std::string(root ? root : "tests/data") + "/../../examples/" + name;
}

// jack_rec records for the seconds given and ends by itself; its timeout only guards a hang.
inline judge_result record_first_output(const std::string& path, int seconds) {
    return run_judge("timeout 30 jack_rec -f '" + path + "' -d " + std::to_string(seconds) +
                     " -b 32 Korvantis:out_1 2>&1");
}

// A judge script of tests/shell run on a recording, with its further arguments.
inline judge_result judge_recording(const std::string& script, const std::string& path,
                                    const std::string& arguments = {}) {
    return run_judge("/usr/bin/python3 '" + std::string(KV_SOURCE_DIR) + "/tests/shell/" + script + "' '" +
                     path + "'" + (arguments.empty() ? "" : " " + arguments));
}

// The strongest frequency of a recording and its level (dominant_frequency.py).
struct heard_tone {
    judge_result judged;
    double frequency = 0.0;
    double rms = 0.0;
};
inline heard_tone judge_tone(const std::string& path) {
    heard_tone tone{judge_recording("dominant_frequency.py", path)};
    std::istringstream figures(tone.judged.output);
    figures >> tone.frequency >> tone.rms;
    return tone;
}

// The pump sees the engine this test says, when told to.
class test_app : public CKorvantisApp {
  public:
    bool fake_engine = false;
    bool running = false;
    float load = 0.0f;

  protected:
    bool engine_running() const override { return fake_engine ? running : CKorvantisApp::engine_running(); }
    float engine_cpu_load() const override { return fake_engine ? load : CKorvantisApp::engine_cpu_load(); }
};

class ShellTest : public GuiTest {
  protected:
    static void SetUpTestSuite() {
        GuiTest::SetUpTestSuite();
        static const bool registered = [] {
            register_all_modules();
            return true;
        }();
        (void)registered;
    }
    void SetUp() override {
        setenv("KORVANTIS_HOME", (dir / "home").c_str(), 1);
        setenv("KORVANTIS_CONFIG_DIR", (dir / "config").c_str(), 1);
        // The default skin, as the first start of an installed program copies it.
        ASSERT_TRUE(write_default_skin(dir / "home/skins/default"));
        platform::set_user_services(&ui);
        program_model_services().document_links = &link;
    }
    void TearDown() override {
        platform::process_gui_events();
        app.reset();
        platform::process_gui_events();
        program_model_services().document_links = nullptr;
        platform::set_user_services(nullptr);
        unsetenv("KORVANTIS_HOME");
        unsetenv("KORVANTIS_CONFIG_DIR");
    }
    // The settings file before start-up.
    void settings(const std::string& lines) { dir.write("config/KORVANTIS.ini", "[KORVANTIS]\n" + lines); }
    std::string setting(const std::string& key) {
        return platform::GetProfileString(platform::profile_section, key, "(unset)");
    }
    test_app& start(const std::string& command_line_file = {}) {
        app = std::make_unique<test_app>();
        EXPECT_TRUE(app->InitInstance(command_line_file, ""));
        // Message boxes asked for while the frame was laid out are shown after it.
        platform::process_gui_events();
        return *app;
    }
    void pump_for(std::chrono::milliseconds span) {
        const auto until = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < until) {
            app->PumpEngineMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // The first output recorded from here until finish_recording has taken the seconds of sound
    // it is given past its call; the engine's messages are pumped meanwhile.
    testing::AssertionResult start_recording(const std::string& path) {
        return recorder.start(path, [this] { app->PumpEngineMessages(); });
    }
    // Waits while the recording takes the seconds of sound given: a key held, a gap between notes.
    testing::AssertionResult hear_for(double seconds) {
        return recorder.wait(seconds, [this] { app->PumpEngineMessages(); });
    }
    testing::AssertionResult finish_recording(double seconds_after) {
        return recorder.stop_after(seconds_after, [this] { app->PumpEngineMessages(); });
    }

    TempDir dir;
    platform::RecordingUserServices ui;
    document_core_link link;
    std::unique_ptr<test_app> app;
    first_output_recording recorder;
};

} // namespace kv::test
