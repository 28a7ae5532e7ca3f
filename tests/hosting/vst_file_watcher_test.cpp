#include "hosting/vst_file_watcher.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

namespace kv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Gives a file a modification time of exactly `seconds` after 1970.
void set_file_time(const std::string& path, int64_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Waits until the condition holds; false when the deadline passed first.
bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds deadline = 10s) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST(FileWatcher, CountsOnlyPluginFilesByTheirLastLetters) {
    const struct {
        const char* name;
        bool counted;
    } cases[] = {
        {"synth.so", true},   {"effect.kvp", true}, {"modules.kvm", true},
        {"lasso", true},      {"synth.SO", false},  {"effect.KVP", false},
        {"synth.dll", false}, {"notes.txt", false}, {"synth.so.bak", false},
    };
    for (const auto& c : cases) EXPECT_EQ(FileWatcher::IsWatchedName(c.name), c.counted) << c.name;
}

TEST(FileWatcher, APassSumsTheSecondsOfThePluginFilesInTheWholeTree) {
    test::TempDir dir;
    const std::string a = dir.write("a.so", "x");
    const std::string b = dir.write("sub/deeper/b.kvp", "x");
    const std::string other = dir.write("sub/readme.txt", "x");
    set_file_time(a, 1700000000);
    set_file_time(b, 1700000123);
    set_file_time(other, 1700005000);
    EXPECT_EQ(FileWatcher::SumFolder(dir.path()), 3400000123U);
    EXPECT_EQ(FileWatcher::SumFolder(dir / "missing"), 0U);
    EXPECT_EQ(FileWatcher::SumFolder(""), 0U);
}

class FileWatcherLoop : public ::testing::Test {
  protected:
    FileWatcher::timing fast{20ms, 0ms, 5ms};
    std::atomic<int> posted{0};
    std::function<void()> count = [this] { ++posted; };
};

TEST_F(FileWatcherLoop, TheFirstPassPostsNothingAndAChangeAfterItPostsOnce) {
    test::TempDir dir;
    const std::string plugin = dir.write("sub/synth.so", "x");
    set_file_time(plugin, 1700000000);
    FileWatcher watcher(fast);
    watcher.Start(dir.path(), count);
    ASSERT_TRUE(wait_for([&] { return watcher.IsRunning(); })) << "the watcher thread never ran";
    std::this_thread::sleep_for(200ms); // several passes
    EXPECT_EQ(posted.load(), 0);

    set_file_time(plugin, 1700000060); // rebuilt a minute later
    ASSERT_TRUE(wait_for([&] { return posted.load() == 1; })) << "no files-changed post after the rebuild";
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(posted.load(), 1);
    watcher.RequestStop();
    EXPECT_FALSE(watcher.IsRunning());
}

TEST_F(FileWatcherLoop, AfterAnEmptyFolderTheFirstFileOnlyStartsTheCount) {
    test::TempDir dir;
    FileWatcher watcher(fast);
    watcher.Start(dir.path(), count);
    std::this_thread::sleep_for(100ms);
    const std::string plugin = dir.write("synth.so", "x");
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(posted.load(), 0);
    set_file_time(plugin, 1700000000);
    ASSERT_TRUE(wait_for([&] { return posted.load() == 1; })) << "no files-changed post after the change";
}

TEST_F(FileWatcherLoop, AStopEndsAPassThatIsUnderWay) {
    test::TempDir dir;
    for (int i = 0; i < 200; ++i) dir.write("p" + std::to_string(i) + ".so", "x");
    // A pass over these files takes ten seconds.
    FileWatcher watcher(FileWatcher::timing{20ms, 50ms, 5ms});
    watcher.Start(dir.path(), count);
    std::this_thread::sleep_for(200ms);
    const auto asked = std::chrono::steady_clock::now();
    watcher.RequestStop();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s) << "the stop waited for the whole pass";
    EXPECT_FALSE(watcher.IsRunning());
    EXPECT_EQ(posted.load(), 0);
}

} // namespace
} // namespace kv
