// The window program's start with plug-ins that the scan refuses: one box names them all, and the next start
// says nothing more of them while their files stay.

#include "hosting/plugin_scan.h"
#include "shell/shell_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace kv {
namespace {

using test::ShellTest;

#if defined(KV_WRAPPER_FIXTURE_CRASH_PATH) && defined(KV_PLUGIN_SCAN_HELPER_PATH)
// Two copies of the crashing fixture stand in the module folder, so a single box has to name both
// of them.
TEST_F(ShellTest, RefusedPluginsAreToldInOneBoxAfterTheWindowIsUpAndNotAgain) {
    const std::string modules = dir.make_folder("modules");
    std::vector<std::string> libraries;
    for (const char* name : {"/first.kvp", "/second.kvp"}) {
        libraries.push_back(modules + name);
        std::filesystem::copy_file(KV_WRAPPER_FIXTURE_CRASH_PATH, libraries.back());
    }
    // The settings and the helper path have to be in place before start, which runs the scan.
    settings("ModulePath=" + modules + "\nLoadLastFile=0\nAudio Out GUID=<none>\n");
    set_plugin_scan_helper(KV_PLUGIN_SCAN_HELPER_PATH);
    // Only boxes about skipped plug-ins are counted, so any other message at the start does not
    // disturb the result.
    const auto told = [this] {
        std::vector<std::string> boxes;
        for (const auto& box : ui.message_boxes)
            if (box.text.find("Plug-in skipped") != std::string::npos) boxes.push_back(box.text);
        return boxes;
    };

    start();
    std::vector<std::string> boxes = told();
    ASSERT_EQ(boxes.size(), 1u);
    for (const std::string& library : libraries)
        EXPECT_NE(boxes[0].find("Plug-in skipped: " + library + " (it "), std::string::npos) << boxes[0];
    EXPECT_TRUE(app->GetMainFrame() != nullptr && app->GetMainFrame()->frame().IsWindowVisible());

    // The first program is ended and destroyed before the second starts on the same folder.
    // Clearing the recorded boxes in between makes told report the second start alone.
    app->ExitInstance();
    app.reset();
    ui.message_boxes.clear();
    start();
    EXPECT_TRUE(told().empty());
    set_plugin_scan_helper("");
}
#endif

} // namespace
} // namespace kv
