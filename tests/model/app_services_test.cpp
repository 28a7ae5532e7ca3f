#include "common/app_services.h"

#include "platform/settings/profile.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace kv {
namespace {

namespace fs = std::filesystem;

std::string setting(const char* key) {
    return platform::GetProfileString(platform::profile_section, key);
}

// A user's first start and the ones after it, in a home and a settings folder of the test's own,
// with read-only defaults installed beside the program.
class FirstStartTest : public ::testing::Test {
  protected:
    FirstStartTest() {
        setenv("KORVANTIS_HOME", (dir / "home").c_str(), 1);
        setenv("KORVANTIS_CONFIG_DIR", (dir / "config").c_str(), 1);
        dir.write("share/skins/default/knob.png", "knob");
        dir.write("share/prefabs/Bass.kv1", "bass");
        dir.write("share/help/index.htm", "help");
    }
    ~FirstStartTest() override {
        unsetenv("KORVANTIS_HOME");
        unsetenv("KORVANTIS_CONFIG_DIR");
    }

    test::TempDir dir;
    const std::string home = dir / "home/";
    const std::string defaults = dir / "share";
};

TEST_F(FirstStartTest, MakesTheFoldersWritesTheirSettingsAndCopiesTheDefaults) {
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
    fs::remove(dir / "home/skins/default/knob.png");
    fs::remove_all(dir / "home/midi");
    ASSERT_TRUE(platform::WriteProfileString(platform::profile_section, "AudioPath", "/elsewhere"));

    EXPECT_TRUE(create_first_start_folders(defaults).empty());
    EXPECT_TRUE(fs::is_directory(home + "midi")); // a missing folder is made again
    EXPECT_EQ(dir.read("home/prefabs/Bass.kv1"), "my bass");
    EXPECT_FALSE(fs::exists(dir / "home/skins/default/knob.png")); // defaults only on the first start
    EXPECT_EQ(setting("AudioPath"), "/elsewhere");
}

TEST_F(FirstStartTest, WithThePluginFolderSetOnlyAnUnsetModuleFolderIsWritten) {
    ASSERT_TRUE(platform::WriteProfileString(platform::profile_section, "VstPath", "/plugins"));
    EXPECT_TRUE(create_first_start_folders(dir / "not-installed").empty());
    EXPECT_EQ(setting("VstPath"), "/plugins");
    EXPECT_EQ(setting("AudioPath"), "");
    EXPECT_EQ(setting("MidiPath"), "");
    EXPECT_EQ(setting("ModulePath"), home + "modules");
    EXPECT_FALSE(fs::exists(home + "prefabs/Bass.kv1"));
}

TEST_F(FirstStartTest, FoldersThatCannotBeMadeAreReported) {
    dir.write("home/midi", "a file where a folder belongs");
    EXPECT_EQ(create_first_start_folders(defaults), std::vector<std::string>{home + "midi"});
    EXPECT_TRUE(fs::is_directory(home + "audio"));
}

} // namespace
} // namespace kv
