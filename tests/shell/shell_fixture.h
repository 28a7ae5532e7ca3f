#pragma once
// A window program of the tests' own: a fresh program folder and settings file per test, the
// recording user services answering the questions, and the application object with its frame
// (offscreen).

#include "editors/editor_registration.h"
#include "model/document.h"
#include "platform/framework/user_services.h"
#include "platform/gui/gui_fixture.h"
#include "platform/gui/gui_thread.h"
#include "platform/settings/profile.h"
#include "shell/korvantis_app.h"
#include "support/temp_dir.h"

#include <cstdlib>
#include <memory>
#include <string>

namespace kv::test {

inline std::string example(const std::string& name) {
    const char* root = std::getenv("KV_TEST_DATA");
    return std::string(root ? root : "tests/data") + "/../../examples/" + name;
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
        platform::set_user_services(&ui);
        set_document_link(&link);
    }
    void TearDown() override {
        platform::process_gui_events();
        app.reset();
        platform::process_gui_events();
        set_document_link(nullptr);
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

    TempDir dir;
    platform::RecordingUserServices ui;
    document_core_link link;
    std::unique_ptr<test_app> app;
};

} // namespace kv::test
