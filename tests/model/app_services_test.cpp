/*
 * Checks what create_first_start_folders leaves on disk and in the profile settings, on a first
 * start and on later ones. The fixture puts the user's home, the settings folder and the installed
 * defaults under one temporary folder, and points the program at the first two through environment
 * variables. A test sets up earlier state by writing files or settings, or by an extra call, then
 * runs the function and compares folders, copied files and settings.
 */
#include "common/app_services.h"

#include "platform/settings/profile.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace kv {
namespace {

namespace fs = std::filesystem;

// Reads the stored profile directly. The tests count on an unset key reading as empty.
std::string setting(const char* key) {
    return platform::GetProfileString(platform::profile_section, key);
}

// A user's first start and the ones after it, in a home and a settings folder of the test's own,
// with read-only defaults installed beside the program.
class FirstStartTest : public ::testing::Test {
  protected:
    // The variables must be set before a test body first asks for the program folder or a setting.
    // setenv copies its strings, so the temporary paths may go at once.
    FirstStartTest() {
        setenv("KORVANTIS_HOME", (dir / "home").c_str(), 1);
        setenv("KORVANTIS_CONFIG_DIR", (dir / "config").c_str(), 1);
        dir.write("share/skins/default/knob.png", "knob");
        dir.write("share/prefabs/Bass.kv1", "bass");
        dir.write("share/help/index.htm", "help");
    }
    // The environment belongs to the whole process, so later tests would otherwise still be
    // pointed at this test's folders.
    ~FirstStartTest() override {
        unsetenv("KORVANTIS_HOME");
        unsetenv("KORVANTIS_CONFIG_DIR");
    }

    // Must stay the first member: home and defaults are initialised from it, in order of
    // declaration.
    test::TempDir dir;
    // Ends in a slash, so names are appended directly: home + "audio".
    const std::string home = dir / "home/";
    const std::string defaults = dir / "share";
};

TEST_F(FirstStartTest, MakesTheFoldersWritesTheirSettingsAndCopiesTheDefaults) {
    // Stops the test before any folder is made if the program would use a home other than the
    // test's own.
    ASSERT_EQ(application().get_program_folder(), home);
    EXPECT_TRUE(create_first_start_folders(defaults).empty());
    for (const char* sub : {"audio", "midi", "VstPlugins", "modules", "prefabs", "skins"})
        EXPECT_TRUE(fs::is_directory(home + sub)) << sub;
    EXPECT_EQ(setting("AudioPath"), home + "audio");
    EXPECT_EQ(setting("MidiPath"), home + "midi");
    EXPECT_EQ(setting("VstPath"), home + "VstPlugins");
    EXPECT_EQ(setting("ModulePath"), home + "modules");
    EXPECT_EQ(dir.read("home/skins/default/knob.png"), "knob");
    EXPECT_EQ(dir.read("home/prefabs/Bass.kv1"), "bass");
    EXPECT_FALSE(fs::exists(dir / "home/help")); // the help pages are read where they are installed
}

TEST_F(FirstStartTest, LaterStartsKeepWhatTheUserChanged) {
    ASSERT_TRUE(create_first_start_folders(defaults).empty());
    dir.write("home/prefabs/Bass.kv1", "my bass");
    // Only the file goes; skins/default itself stays, and that keeps the skin from being copied
    // again. The table test below removes the folder, and there the skin returns.
    fs::remove(dir / "home/skins/default/knob.png");
    fs::remove_all(dir / "home/midi");
    ASSERT_TRUE(platform::WriteProfileString(platform::profile_section, "AudioPath", "/elsewhere"));

    EXPECT_TRUE(create_first_start_folders(defaults).empty());
    EXPECT_TRUE(fs::is_directory(home + "midi")); // a missing folder is made again
    EXPECT_EQ(dir.read("home/prefabs/Bass.kv1"), "my bass");
    EXPECT_FALSE(fs::exists(dir / "home/skins/default/knob.png")); // a skin the user changed stays so
    EXPECT_EQ(setting("AudioPath"), "/elsewhere");
}

// The default skin and the prefabs come in wherever they are missing, at any start: also when the
// settings name a plug-in folder already (written by hand, or brought from another machine).
TEST_F(FirstStartTest, TheDefaultSkinAndPrefabsComeInWhereverTheyAreMissing) {
    const struct {
        const char* name;
        bool plugin_folder_set;
        bool started_before;
        std::vector<const char*> removed; // below home/, after the earlier start
    } cases[] = {
        {"a first start with the plug-in folder set", true, false, {}},
        {"a later start after the default skin was removed", false, true, {"skins/default"}},
        {"a later start after every prefab was removed", false, true, {"prefabs/Bass.kv1"}},
        {"a later start with the plug-in folder set, both removed",
         true,
         true,
         {"skins", "prefabs/Bass.kv1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so each must begin without the folders and settings of the
        // one before.
        fs::remove_all(dir / "home");
        fs::remove_all(dir / "config");
        if (c.started_before) {
            ASSERT_TRUE(create_first_start_folders(defaults).empty());
        }
        for (const char* gone : c.removed) fs::remove_all(fs::path(home) / gone);
        // Written after the earlier start, so in the last case it replaces the home + "VstPlugins"
        // which that start stored.
        if (c.plugin_folder_set) {
            ASSERT_TRUE(platform::WriteProfileString(platform::profile_section, "VstPath", "/plugins"));
        }
        EXPECT_TRUE(create_first_start_folders(defaults).empty());
        EXPECT_EQ(dir.read("home/skins/default/knob.png"), "knob");
        EXPECT_EQ(dir.read("home/prefabs/Bass.kv1"), "bass");
        EXPECT_EQ(setting("VstPath"), c.plugin_folder_set ? "/plugins" : home + "VstPlugins");
    }
}

TEST_F(FirstStartTest, WithThePluginFolderSetOnlyAnUnsetModuleFolderIsWritten) {
    ASSERT_TRUE(platform::WriteProfileString(platform::profile_section, "VstPath", "/plugins"));
    // Nothing was written at this path, so there are no defaults to copy; the result is still
    // empty, as it lists only folders that could not be made.
    EXPECT_TRUE(create_first_start_folders(dir / "not-installed").empty());
    EXPECT_EQ(setting("VstPath"), "/plugins");
    EXPECT_EQ(setting("AudioPath"), "");
    EXPECT_EQ(setting("MidiPath"), "");
    EXPECT_EQ(setting("ModulePath"), home + "modules");
    EXPECT_FALSE(fs::exists(home + "prefabs/Bass.kv1"));
}

TEST_F(FirstStartTest, FoldersThatCannotBeMadeAreReported) {
    // A plain file at this path keeps a directory of the same name from being made.
    dir.write("home/midi", "a file where a folder belongs");
    EXPECT_EQ(create_first_start_folders(defaults), std::vector<std::string>{home + "midi"});
    EXPECT_TRUE(fs::is_directory(home + "audio"));
}

} // namespace
} // namespace kv
