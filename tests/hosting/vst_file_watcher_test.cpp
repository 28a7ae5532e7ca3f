/*
 * Checks the plug-in folder watcher on two levels. The first tests call its static functions
 * directly on temporary folders whose plug-in files carry fixed times, so a sum moves only through
 * what the test changed. The later ones run the real watcher thread and follow it from outside
 * through inotify: they wait for a number of folder listings, not for a guessed time, before they
 * look at the count of posts. For that the inotify watch has to be set before the watcher starts,
 * or its first pass goes unseen.
 */
#include "hosting/vst_file_watcher.h"

#include <gtest/gtest.h>

#include "platform/vst/watch_support.h"
#include "support/temp_dir.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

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
    // The condition is tested before the clock, so it runs at least once even with a deadline of
    // zero.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// "lasso" counts because the match is on the bare ending "so", without a dot; case matters, so
// "synth.SO" does not count.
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

TEST(FileWatcher, APassCountsThePluginFilesOfTheWholeTreeAndNothingElse) {
    test::TempDir dir;
    const std::string a = dir.write("a.so", "x");
    const std::string b = dir.write("sub/deeper/b.kvp", "x");
    const std::string other = dir.write("sub/readme.txt", "x");
    set_file_time(a, 1700000000);
    set_file_time(b, 1700000123);
    const uint64_t sum = FileWatcher::SumFolder(dir.path());
    // Zero is the answer for a missing folder or an empty path, checked below, so a folder with
    // plug-ins must give something else.
    EXPECT_NE(sum, 0U);
    set_file_time(other, 1700005000);
    EXPECT_EQ(FileWatcher::SumFolder(dir.path()), sum) << "a file that is no plug-in counted";
    set_file_time(b, 1700000124);
    EXPECT_NE(FileWatcher::SumFolder(dir.path()), sum) << "a plug-in two folders down went unseen";
    EXPECT_EQ(FileWatcher::SumFolder(dir / "missing"), 0U);
    EXPECT_EQ(FileWatcher::SumFolder(""), 0U);
}

// In the first case a plain total stays the same: 1700000000 + 1700001000 and 1700000060 +
// 1700000940 are both 3400001000. The swap keeps even the set of times, so the sum has to tie each
// time to its file.
TEST(FileWatcher, ChangesASumOfTimesWouldMissAreSeen) {
    struct Case {
        const char* what;
        std::function<void(test::TempDir&)> change;
    } cases[] = {
        {"one rebuilt a minute later, the other put back a minute",
         [](test::TempDir& d) {
             set_file_time(d / "a.so", 1700000060);
             set_file_time(d / "b.so", 1700000940);
         }},
        {"the two times swapped",
         [](test::TempDir& d) {
             set_file_time(d / "a.so", 1700001000);
             set_file_time(d / "b.so", 1700000000);
         }},
        {"rebuilt within the same second",
         [](test::TempDir& d) {
             // Only the nanoseconds differ from the starting time, so a sum built on whole seconds
             // would not move.
             const timespec t[2] = {{1700000000, 500000000}, {1700000000, 500000000}};
             ASSERT_EQ(::utimensat(AT_FDCWD, (d / "a.so").c_str(), t, 0), 0);
         }},
        {"rebuilt to another size at the same time",
         [](test::TempDir& d) {
             d.write("a.so", "a longer library");
             // Writing moved the modification time to now; putting it back leaves the size as the
             // difference to find.
             set_file_time(d / "a.so", 1700000000);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        set_file_time(dir.write("a.so", "x"), 1700000000);
        set_file_time(dir.write("b.so", "y"), 1700001000);
        const uint64_t before = FileWatcher::SumFolder(dir.path());
        c.change(dir);
        EXPECT_NE(FileWatcher::SumFolder(dir.path()), before);
    }
}

// Counts the watcher's passes over one folder from outside: each pass lists the folder, and the
// kernel reports every opening of the folder itself (events without a name) to an inotify watch.
class folder_listings {
  public:
    // fd_ is set first because it is declared first, and watch_ needs it. A failure of either call
    // leaves watch_ at -1. Non-blocking mode lets count() stop at an empty queue instead of
    // waiting for the next event.
    explicit folder_listings(const std::string& folder)
        : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
          watch_(fd_ < 0 ? -1 : ::inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_ONLYDIR)) {}
    ~folder_listings() {
        if (fd_ >= 0) ::close(fd_);
    }
    folder_listings(const folder_listings&) = delete;
    folder_listings& operator=(const folder_listings&) = delete;
    bool watching() const { return watch_ >= 0; }
    // Drains the queue into a running total, since the kernel hands out each event once. Identical
    // events that wait unread in a row are merged into one, so this has to be polled often to tell
    // passes apart.
    int count() {
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;)
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len == 0 && (event->mask & IN_OPEN) != 0) ++listed_;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        return listed_;
    }
    // Waits until `passes` passes have begun since the watch was set, or `passes` more than have
    // begun so far; the last but one of them has ended by then.
    bool wait_listed(int passes) {
        return wait_for([&] { return count() >= passes; }, 60s);
    }
    // With 4 counted so far, wait_more(3) returns once 7 have begun; passes 5 and 6 then both
    // started and ended after the call, and so saw changes made before it.
    bool wait_more(int passes) { return wait_listed(count() + passes); }

  private:
    int fd_;
    int watch_;
    int listed_ = 0;
};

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
    folder_listings passes(dir.path());
    ASSERT_TRUE(passes.watching());
    FileWatcher watcher(fast);
    watcher.Start(dir.path(), count);
    // Three listings mean two finished passes: one that sets the starting sum and one that finds
    // it unchanged.
    ASSERT_TRUE(passes.wait_listed(3)) << "the watcher made no passes";
    EXPECT_EQ(posted.load(), 0);

    set_file_time(plugin, 1700000060); // rebuilt a minute later
    ASSERT_TRUE(wait_for([&] { return posted.load() == 1; })) << "no files-changed post after the rebuild";
    // Further passes over the unchanged files show that the new sum became the one to compare
    // with, so the post is not repeated.
    ASSERT_TRUE(passes.wait_more(3)) << "the watcher made no passes after the post";
    EXPECT_EQ(posted.load(), 1);
    watcher.RequestStop();
    EXPECT_FALSE(watcher.IsRunning());
}

TEST_F(FileWatcherLoop, AfterAnEmptyFolderTheFirstFileOnlyStartsTheCount) {
    test::TempDir dir;
    folder_listings passes(dir.path());
    ASSERT_TRUE(passes.watching());
    FileWatcher watcher(fast);
    watcher.Start(dir.path(), count);
    // The second listing proves that a whole pass ended while the folder was still empty.
    ASSERT_TRUE(passes.wait_listed(2)) << "the watcher made no pass over the empty folder";
    const std::string plugin = dir.write("synth.so", "x");
    ASSERT_TRUE(passes.wait_more(3)) << "the watcher made no passes over the first file";
    EXPECT_EQ(posted.load(), 0);
    set_file_time(plugin, 1700000000);
    ASSERT_TRUE(wait_for([&] { return posted.load() == 1; })) << "no files-changed post after the change";
}

TEST_F(FileWatcherLoop, AStopEndsAPassThatIsUnderWayAtItsNextFile) {
    test::TempDir dir;
    for (int i = 0; i < 5; ++i) dir.write("p" + std::to_string(i) + ".so", "x");
    // The pause before each file lasts a minute: a stop that waited for it would take that long.
    folder_listings passes(dir.path());
    ASSERT_TRUE(passes.watching());
    FileWatcher watcher(FileWatcher::timing{20ms, 60000ms, 5ms});
    watcher.Start(dir.path(), count);
    // Once the listing has begun, the stop meets the thread inside a pass with pauses of a minute
    // still ahead of it.
    ASSERT_TRUE(passes.wait_listed(1)) << "the watcher's pass never began";
    const auto asked = std::chrono::steady_clock::now();
    watcher.RequestStop();
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    EXPECT_LT(took, 10s) << "the stop waited for the file's pause";
    std::printf("stop mid-scan took %lld ms\n", static_cast<long long>(took.count()));
    EXPECT_FALSE(watcher.IsRunning());
    EXPECT_EQ(posted.load(), 0);
}

TEST_F(FileWatcherLoop, TheThreadRunsBelowThePriorityOfTheOneThatStartedIt) {
    // 19 is the highest niceness Linux has, so the thread could not go below the tests' own
    // priority.
    if (platform::current_thread_niceness() >= 19)
        GTEST_SKIP() << "the tests already run at the lowest priority";
    test::TempDir dir;
    FileWatcher watcher(fast);
    watcher.Start(dir.path(), count);
    ASSERT_TRUE(wait_for([&] { return watcher.ThreadNiceness() != 0; }))
        << "the watcher thread never lowered its priority";
    EXPECT_GT(watcher.ThreadNiceness(), platform::current_thread_niceness());
}

} // namespace
} // namespace kv
