// The report a program gives before it plays a document whose hosted plug-ins did not all load:
// one line for each, inside containers too, naming the module's file and what is known of why.

#include "hosting/plugins_not_loaded.h"

#include "editors/module_families.h"
#include "hosting/plugin_scan.h"
#include "hosting/vst_plugin_module.h"
#include "model/app_fixture.h"
#include "model/catalogue/file_kinds.h"
#include "model/catalogue/module_factory.h"
#include "model/document/container.h"
#include "model/document/document.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace kv {
namespace {

namespace fs = std::filesystem;

// The lines in an order of their own: the report follows the document's order of modules.
std::vector<std::string> sorted(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

class PluginsNotLoadedTest : public test::AppServicesTest {
  protected:
    void SetUp() override {
        register_all_modules();
        // The scan keeps its verdicts in the profile folder: this test's own.
        setenv("KORVANTIS_CONFIG_DIR", (dir / "config").c_str(), 1);
        app.settings["VstPath"] = vst_folder;
        AppServicesTest::SetUp();
    }
    void TearDown() override {
        set_plugin_scan_helper("");
        ModuleFactory::Instance().RemovePathsOfKind(KIND_PLUGIN_LIBRARY);
        unsetenv("KORVANTIS_CONFIG_DIR");
        AppServicesTest::TearDown();
    }
    // Puts a fixture library into the plug-in folder under a name.
    void place(const char* fixture, const std::string& name) const {
        fs::create_directories(vst_folder);
        fs::copy_file(fixture, vst_folder + "/" + name, fs::copy_options::overwrite_existing);
    }

    test::TempDir dir;
    const std::string vst_folder = dir / "vst";
};

// A library found but refused when the document opens, a file the folder does not hold (inside a
// container), and one the last scan skipped, which a document may name in another case: each is
// told apart. Without a folder set, the missing one says so.
TEST_F(PluginsNotLoadedTest, EachPluginThatDidNotLoadIsNamedWithWhatIsKnownOfWhy) {
    place(KV_VST_FIXTURE_PATH, "Fixture.so");
    ModuleFactory::Instance().ScanModuleFolder(vst_folder, KIND_PLUGIN_LIBRARY, VST_SUB_PATH);
    const std::string saved = dir / "saved.kv1";
    {
        CKorvantisDocBase document;
        ASSERT_TRUE(document.OnNewDocument());
        CContainer& main = *document.GetMainContainer();
        auto* fixture = dynamic_cast<Ctl_VST_Plugin*>(
            main.InsertModule(VIEW_STRUCTURE, "*P=VST Plugins\\Fixture.so", 10, 10));
        ASSERT_TRUE(fixture != nullptr && fixture->GetWrapper().IsLoaded());
        ASSERT_NE(main.InsertModule(VIEW_STRUCTURE, "*P=VST Plugins\\REFUSED.so", 10, 200), nullptr);
        auto* box = dynamic_cast<CContainer*>(main.InsertModule(VIEW_STRUCTURE, "Container", 200, 10));
        ASSERT_NE(box, nullptr);
        ASSERT_NE(box->InsertModule(VIEW_STRUCTURE, "*P=VST Plugins\\Gone.so", 10, 10), nullptr);
        EXPECT_EQ(sorted(plugins_not_loaded(main)),
                  (std::vector<std::string>{
                      "VST plug-in Gone.so was not found in the VST folder " + vst_folder,
                      "VST plug-in REFUSED.so was not found in the VST folder " + vst_folder}));
        ASSERT_TRUE(document.OnSaveDocument(saved));
    }

    // The scan's helper refuses a library of that name; the found one is then replaced by a
    // library the document's opening refuses.
    place(KV_VST_FIXTURE_HUGE_PARAMS_PATH, "Refused.so");
    set_plugin_scan_helper(KV_PLUGIN_SCAN_HELPER_PATH);
    ASSERT_TRUE(scan_files_of_kind(KIND_PLUGIN_LIBRARY));
    place(KV_VST_FIXTURE_HUGE_PARAMS_PATH, "Fixture.so");
    const std::string refused = vst_folder + "/Refused.so";
    const std::string found = vst_folder + "/Fixture.so";

    CKorvantisDocBase reopened;
    ASSERT_TRUE(reopened.OnOpenDocument(saved));
    CContainer& main = *reopened.GetMainContainer();
    const std::vector<std::string> lines = sorted(plugins_not_loaded(main));
    ASSERT_EQ(lines.size(), 3U) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0],
              "VST plug-in Fixture.so did not load: Can't open VST Plugin Fixture. (it states 2147483647 "
              "parameters; at most 16384 are accepted). (" +
                  found + ").");
    EXPECT_EQ(lines[1], "VST plug-in Gone.so was not found in the VST folder " + vst_folder);
    EXPECT_EQ(lines[2].rfind("VST plug-in REFUSED.so was skipped: " + refused + ": ", 0), 0U) << lines[2];
    EXPECT_NE(lines[2].find("parameters"), std::string::npos) << lines[2];

    // Counts raised only by opening the plug-in are named as those its entry states.
    place(KV_VST_FIXTURE_OPEN_PARAMS_PATH, "Fixture.so");
    CKorvantisDocBase opened;
    ASSERT_TRUE(opened.OnOpenDocument(saved));
    EXPECT_EQ(sorted(plugins_not_loaded(*opened.GetMainContainer()))[0],
              "VST plug-in Fixture.so did not load: Can't open VST Plugin Fixture. (once opened, it states "
              "20000000 parameters; at most 16384 are accepted). (" +
                  found + ").");

    app.settings["VstPath"] = "";
    EXPECT_EQ(sorted(plugins_not_loaded(main))[1],
              "VST plug-in Gone.so was not found in the VST folder (none set)");
}

// A library beside the plug-ins with no plug-in entry (their shared code) is no plug-in: the scan
// lists it nowhere and says nothing of it, on this scan and the next.
TEST_F(PluginsNotLoadedTest, ALibraryWithNoPluginEntryIsPassedOverQuietly) {
    place(KV_VST_FIXTURE_PATH, "Fixture.so");
    place(KV_VST_FIXTURE_NO_ENTRY_PATH, "shared-core.so");
    set_plugin_scan_helper(KV_PLUGIN_SCAN_HELPER_PATH);
    for (int scan = 0; scan < 2; ++scan) {
        SCOPED_TRACE(scan == 0 ? "the first scan" : "the next scan");
        ModuleFactory::Instance().RemovePathsOfKind(KIND_PLUGIN_LIBRARY);
        ui.message_boxes.clear();
        ASSERT_TRUE(scan_files_of_kind(KIND_PLUGIN_LIBRARY));
        EXPECT_EQ(ModuleFactory::Instance().GetFoundPaths(),
                  std::vector<std::string>{"VST Plugins\\Fixture.so"});
        EXPECT_EQ(messages(), std::vector<std::string>{});
    }
}

} // namespace
} // namespace kv
