#include "platform/framework/safe_write.h"

#include "platform/framework/file.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kv::platform {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAreArray;

std::vector<uint8_t> bytes_of(const std::string& s) {
    return {s.begin(), s.end()};
}

// Every name in the folder, hidden ones included: a leftover temporary file shows up here.
std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    return names;
}

class SafeWriteTest : public ::testing::Test {
  protected:
    test::TempDir dir_;
};

TEST_F(SafeWriteTest, CreatesANewFile) {
    write_file_safely(dir_ / "new.kv1", bytes_of("first"));
    EXPECT_EQ(dir_.read("new.kv1"), "first");
    EXPECT_THAT(names_in(dir_.path()), UnorderedElementsAreArray({"new.kv1"}));

    write_file_safely(dir_ / "empty.kv1", std::vector<uint8_t>{});
    EXPECT_EQ(dir_.read("empty.kv1"), "");
}

TEST_F(SafeWriteTest, WriterReplacesTheFileAndKeepsItsPermissions) {
    const std::string path = dir_.write("song.kv1", "old content that is longer");
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    write_file_safely(path, [](File& f) {
        EXPECT_THAT(f.GetFilePath(), HasSubstr("song.kv1"));
        f.Write("new", 3);
    });
    EXPECT_EQ(dir_.read("song.kv1"), "new");
    EXPECT_EQ(fs::status(path).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_THAT(names_in(dir_.path()), UnorderedElementsAreArray({"song.kv1"}));
}

TEST_F(SafeWriteTest, ThrowingWriterLeavesTheOldFileIntact) {
    const std::string path = dir_.write("song.kv1", "old");
    EXPECT_THROW(write_file_safely(path,
                                   [](File& f) {
                                       f.Write("partial", 7);
                                       throw std::runtime_error("writer failed");
                                   }),
                 std::runtime_error);
    EXPECT_EQ(dir_.read("song.kv1"), "old");
    EXPECT_THAT(names_in(dir_.path()), UnorderedElementsAreArray({"song.kv1"}));

    // No file at all before: still none after.
    EXPECT_THROW(write_file_safely(dir_ / "fresh.kv1", [](File&) { throw std::runtime_error("no"); }),
                 std::runtime_error);
    EXPECT_FALSE(fs::exists(dir_ / "fresh.kv1"));
}

struct FailureCase {
    const char* name;
    const char* target; // inside the temporary folder
    FileException::Cause cause;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class SafeWriteFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(SafeWriteFailure, ThrowsNamingThePathAndLeavesNoTemporaryFile) {
    test::TempDir dir;
    dir.write("keep/inside.txt", "kept");
    dir.write("plain", "x");
    const auto before = names_in(dir.path());
    const std::string path = dir / GetParam().target;
    try {
        write_file_safely(path, bytes_of("data"));
        FAIL() << "expected a FileException";
    } catch (const FileException& e) {
        EXPECT_EQ(e.cause(), GetParam().cause);
        EXPECT_EQ(e.path(), path);
        EXPECT_THAT(e.what(), HasSubstr(path));
    }
    EXPECT_THAT(names_in(dir.path()), UnorderedElementsAreArray(before));
    EXPECT_THAT(names_in(dir / "keep"), UnorderedElementsAreArray({"inside.txt"}));
    EXPECT_EQ(dir.read("keep/inside.txt"), "kept");
}

INSTANTIATE_TEST_SUITE_P(
    SafeWrite, SafeWriteFailure,
    ::testing::Values(FailureCase{"target_is_a_folder", "keep", FileException::Cause::io_error},
                      FailureCase{"folder_missing", "missing/new.kv1", FileException::Cause::not_found},
                      FailureCase{"parent_is_a_file", "plain/new.kv1", FileException::Cause::not_found}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SafeWriteTest, ReadOnlyFolderKeepsTheOldFile) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not apply to root";
    const std::string path = dir_.write("ro/song.kv1", "old");
    fs::permissions(dir_ / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    try {
        write_file_safely(path, bytes_of("new"));
        FAIL() << "expected a FileException";
    } catch (const FileException& e) {
        EXPECT_EQ(e.cause(), FileException::Cause::access_denied);
        EXPECT_EQ(e.path(), path);
    }
    EXPECT_EQ(dir_.read("ro/song.kv1"), "old");
    EXPECT_THAT(names_in(dir_ / "ro"), UnorderedElementsAreArray({"song.kv1"}));
}

TEST_F(SafeWriteTest, ReadOnlyFileIsRefusedAndKept) {
    // Write bits all off: refused even for the superuser, who could otherwise replace it through
    // the folder's permission.
    const std::string path = dir_.write("song.kv1", "old");
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    try {
        write_file_safely(path, bytes_of("new"));
        FAIL() << "expected a FileException";
    } catch (const FileException& e) {
        EXPECT_EQ(e.cause(), FileException::Cause::access_denied);
        EXPECT_EQ(e.path(), path);
    }
    EXPECT_EQ(dir_.read("song.kv1"), "old");
    EXPECT_THAT(names_in(dir_.path()), UnorderedElementsAreArray({"song.kv1"}));
}

TEST_F(SafeWriteTest, LeftoversOfProcessesThatEndedGoAtTheNextSave) {
    // A process that has ended, to name in a leftover.
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ASSERT_GT(gone, 0);
    ::waitpid(gone, nullptr, 0);
    const std::string ended = ".kvsave-" + std::to_string(gone) + "-0badf00d";
    const std::string running = ".kvsave-" + std::to_string(::getppid()) + "-00c0ffee";
    for (const std::string& name : {ended, running, std::string(".kvsave-1a2b3c4d"),
                                    std::string(".kvrec-0000abcd.tmp"), std::string(".hidden")})
        dir_.write(name, "leftover");
    dir_.make_folder(".kvsave-99-folder"); // not a file: not ours to remove

    write_file_safely(dir_ / "song.kv1", bytes_of("saved"));
    EXPECT_THAT(names_in(dir_.path()),
                UnorderedElementsAreArray({"song.kv1", running.c_str(), ".hidden", ".kvsave-99-folder"}));
}

TEST_F(SafeWriteTest, AStreamedFileAppearsWholeOnCommitAndNotAtAllWithout) {
    const std::string path = dir_.write("take.wav", "old take");
    {
        SafeFile file(path);
        file.Write("header--body", 12);
        file.Seek(0, File::SeekFrom::begin);
        file.Write("HEADER", 6);
        EXPECT_EQ(dir_.read("take.wav"), "old take");
        EXPECT_THAT(names_in(dir_.path()), UnorderedElementsAreArray({"take.wav"}));
        file.Commit();
        EXPECT_FALSE(file.IsOpen());
    }
    EXPECT_EQ(dir_.read("take.wav"), "HEADER--body");
    {
        SafeFile dropped(path);
        dropped.Write("never", 5);
    }
    {
        SafeFile fresh(dir_ / "fresh.wav");
        fresh.Write("x", 1);
        fresh.Discard();
    }
    EXPECT_EQ(dir_.read("take.wav"), "HEADER--body");
    EXPECT_THAT(names_in(dir_.path()), UnorderedElementsAreArray({"take.wav"}));
}

} // namespace
} // namespace kv::platform
