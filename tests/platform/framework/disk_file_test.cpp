/*
 * Exercises DiskFile on real files and devices: reading, writing, seeking, resizing, moving, and
 * the static helpers for existence, time, renaming and removal. Written files are closed before
 * their content is compared through the temporary folder object, so those checks do not lean on
 * DiskFile's own reading. Failures go through thrown_by, which hands the FileException back so
 * that its cause, path and message can be checked. Tests that need an ordinary user or a special
 * device skip themselves where that is not given.
 */
#include "platform/framework/disk_file.h"

#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace kv::platform {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using FileCause = FileException::Cause;
using Mode = DiskFile::Mode;

void write_disk_text(File& f, const std::string& s) {
    f.Write(s.data(), s.size());
}

// Read returns the number of bytes it delivered and the string is cut to it, so a short read gives
// a shorter string instead of one padded with zeros.
std::string read_disk_text(File& f, size_t count) {
    std::string s(count, '\0');
    s.resize(f.Read(s.data(), count));
    return s;
}

// Runs the action and returns the FileException it raised; fails the test when there is none.
FileException thrown_by(const std::function<void()>& action) {
    try {
        action();
    } catch (const FileException& e) {
        return e;
    }
    // ADD_FAILURE marks the test as failed but does not leave the function, so a placeholder
    // exception still has to be returned for the caller's checks.
    ADD_FAILURE() << "no FileException";
    return FileException(FileCause::generic, "", "");
}

// GoogleTest builds a new fixture object for each test, so tests do not share dir_.
class DiskFileTest : public ::testing::Test {
  protected:
    test::TempDir dir_;
};

TEST_F(DiskFileTest, WritesAndReadsBack) {
    const std::string path = dir_ / "patch.kv1";
    {
        DiskFile f(path, Mode::write);
        EXPECT_TRUE(f.IsOpen());
        EXPECT_EQ(f.GetFilePath(), path);
        write_disk_text(f, "hello ");
        write_disk_text(f, "world");
        EXPECT_EQ(f.GetPosition(), 11u);
        EXPECT_EQ(f.GetLength(), 11u);
        f.Flush();
        f.Close();
        EXPECT_FALSE(f.IsOpen());
    }
    EXPECT_EQ(dir_.read("patch.kv1"), "hello world");

    DiskFile f(path, Mode::read);
    EXPECT_EQ(f.GetLength(), 11u);
    EXPECT_EQ(read_disk_text(f, 5), "hello");
    // Five back from the length of 11 is 6, the first byte after "hello ".
    EXPECT_EQ(f.Seek(-5, File::SeekFrom::end), 6u);
    EXPECT_EQ(read_disk_text(f, 100), "world"); // fewer only at the end
    EXPECT_EQ(read_disk_text(f, 100), "");
    // The reads above stopped at the end, 11, so three back is 8, the "r" of "world".
    EXPECT_EQ(f.Seek(-3, File::SeekFrom::current), 8u);
    EXPECT_EQ(read_disk_text(f, 1), "r");
}

TEST_F(DiskFileTest, CreatingTruncatesAnExistingFile) {
    for (Mode mode : {Mode::write, Mode::read_write}) {
        // Written anew in each round, so that both modes meet an existing longer file and not the
        // "ab" of the round before.
        const std::string path = dir_.write("old.bin", "a much longer earlier content");
        DiskFile f(path, mode);
        EXPECT_EQ(f.GetLength(), 0u);
        write_disk_text(f, "ab");
        f.Close();
        EXPECT_EQ(dir_.read("old.bin"), "ab");
    }
}

TEST_F(DiskFileTest, ReadWriteSeeksBackAndFillsGapsWithZeros) {
    DiskFile f(dir_ / "rw.bin", Mode::read_write);
    write_disk_text(f, "abc");
    // Two past the length of 3 is 5. The write then puts "z" at offset 5, which makes the length 6
    // and leaves offsets 3 and 4 as the gap.
    EXPECT_EQ(f.Seek(2, File::SeekFrom::end), 5u);
    write_disk_text(f, "z");
    EXPECT_EQ(f.GetLength(), 6u);
    f.Seek(0, File::SeekFrom::begin);
    // The explicit length of 6 is needed: built from the literal alone, the string would end at
    // the first zero byte.
    EXPECT_EQ(read_disk_text(f, 10), std::string("abc\0\0z", 6));
}

TEST_F(DiskFileTest, BadSeekNamesThePathAndKeepsThePosition) {
    const std::string path = dir_.write("s.bin", "0123456789");
    DiskFile f(path, Mode::read);
    f.Seek(4, File::SeekFrom::begin);
    // With position 4 and length 10 the targets are -100, -96 and -90, so each origin leads to a
    // place before the start of the file.
    for (auto from : {File::SeekFrom::begin, File::SeekFrom::current, File::SeekFrom::end}) {
        const FileException e = thrown_by([&] { f.Seek(-100, from); });
        EXPECT_EQ(e.cause(), FileCause::bad_seek);
        EXPECT_EQ(e.path(), path);
        EXPECT_EQ(f.GetPosition(), 4u);
    }
}

// One failing open. The name becomes part of the test's name, so it must be unique in the list and
// hold only letters, digits and underscores.
struct OpenErrorCase {
    const char* name;
    const char* path; // inside the temporary folder
    Mode mode;
    FileCause cause;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// OpenErrorCase. Without it a failure would show the raw bytes of the struct.
void PrintTo(const OpenErrorCase& c, std::ostream* os) {
    *os << c.name;
}

class DiskFileOpenError : public ::testing::TestWithParam<OpenErrorCase> {};

TEST_P(DiskFileOpenError, NamesThePathAndCause) {
    test::TempDir dir;
    // This folder and the plain file below are the two entries counted at the end. A failed open
    // that created something in the folder would make it three.
    dir.make_folder("folder");
    dir.write("plain", "x");
    const std::string path = dir / GetParam().path;
    const FileException e = thrown_by([&] { DiskFile f(path, GetParam().mode); });
    EXPECT_EQ(e.cause(), GetParam().cause);
    EXPECT_EQ(e.path(), path);
    EXPECT_THAT(e.what(), HasSubstr(path));
    // Nothing is left behind by a failed open.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

// A path that leads through a plain file counts as not_found, just like one through a missing
// folder. Opening a folder itself is access_denied in all three modes.
INSTANTIATE_TEST_SUITE_P(
    DiskFile, DiskFileOpenError,
    ::testing::Values(
        OpenErrorCase{"missing_file", "missing.kv1", Mode::read, FileCause::not_found},
        OpenErrorCase{"missing_folder", "nowhere/new.kv1", Mode::write, FileCause::not_found},
        OpenErrorCase{"file_used_as_folder", "plain/new.kv1", Mode::write, FileCause::not_found},
        OpenErrorCase{"folder_for_reading", "folder", Mode::read, FileCause::access_denied},
        OpenErrorCase{"folder_for_writing", "folder", Mode::write, FileCause::access_denied},
        OpenErrorCase{"folder_for_read_write", "folder", Mode::read_write, FileCause::access_denied}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DiskFileTest, PermissionDeniedNamesThePath) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not apply to root";
    const std::string file = dir_.write("locked.kv1", "x");
    fs::permissions(file, fs::perms::none);
    const std::string folder = dir_.make_folder("closed");
    // Read permission alone lets the owner list the folder but not reach or create entries in it,
    // so opening new.kv1 there must fail.
    fs::permissions(folder, fs::perms::owner_read);

    for (const auto& [path, mode] : {std::pair{file, Mode::read}, std::pair{file, Mode::write},
                                     std::pair{folder + "/new.kv1", Mode::write}}) {
        const FileException e = thrown_by([&] { DiskFile f(path, mode); });
        EXPECT_EQ(e.cause(), FileCause::access_denied) << path;
        EXPECT_THAT(e.what(), HasSubstr(path));
    }
}

TEST_F(DiskFileTest, FullDiskIsReported) {
    // On Linux /dev/full is a device that can be opened but answers writes with "no space left",
    // which gives a full disk without filling one.
    if (!DiskFile::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    DiskFile f("/dev/full", Mode::write);
    // Only the write runs inside thrown_by, so the error has to come out of Write itself and not
    // of the open before it or a later Close.
    const FileException e = thrown_by([&] { write_disk_text(f, "x"); });
    EXPECT_EQ(e.cause(), FileCause::disk_full);
    EXPECT_THAT(e.what(), HasSubstr("/dev/full"));
}

// Only regular files are read: a named pipe without a writer (whose open would wait for one for
// ever), a device or a socket is refused at once, saying what it is. Writing may still go to a
// device; a pipe that nobody reads is refused at once too.
TEST_F(DiskFileTest, WhatIsNotARegularFileIsRefusedAtOnceForReading) {
    const std::string pipe = dir_ / "pipe.kv1";
    // Mode 0600 lets the owner read and write the pipe, so the refusal comes from the kind of file
    // and not from its permissions.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    struct refused {
        std::string path;
        Mode mode;
        const char* says;
    };
    for (const refused& r : {refused{pipe, Mode::read, "is a named pipe, not a file"},
                             refused{pipe, Mode::write, "is a named pipe, not a file"},
                             refused{"/dev/null", Mode::read, "is a character device, not a file"}}) {
        // Adds the path to any failure message from this round, since the checks are shared by all
        // cases.
        SCOPED_TRACE(r.path);
        const FileException e = thrown_by([&] { DiskFile f(r.path, r.mode); });
        EXPECT_EQ(e.cause(), FileCause::access_denied);
        EXPECT_EQ(e.path(), r.path);
        EXPECT_THAT(e.what(), HasSubstr(r.says));
    }
    // There is no explicit check here: an exception from the open or the write would fail the
    // test.
    DiskFile sink("/dev/null", Mode::write);
    write_disk_text(sink, "still written");
}

// SetLength cuts a file to the bytes wanted (and extends it with zeros); the position stays.
TEST_F(DiskFileTest, SetLengthCutsAndExtends) {
    DiskFile f(dir_ / "cut.bin", Mode::read_write);
    write_disk_text(f, "0123456789");
    // The position stays at 10 although the file now ends at 4, so it may lie beyond the end.
    f.SetLength(4);
    EXPECT_EQ(f.GetLength(), 4u);
    EXPECT_EQ(f.GetPosition(), 10u);
    // Bytes 4 and 5 come back as zeros, not as the "45" that stood there before the cut.
    f.SetLength(6);
    f.Close();
    EXPECT_EQ(dir_.read("cut.bin"), std::string("0123\0\0", 6));
}

TEST_F(DiskFileTest, WrongDirectionAndClosedFileThrow) {
    const std::string path = dir_.write("r.bin", "abc");
    DiskFile reader(path, Mode::read);
    EXPECT_EQ(thrown_by([&] { write_disk_text(reader, "x"); }).path(), path);
    EXPECT_EQ(dir_.read("r.bin"), "abc");

    DiskFile writer(dir_ / "w.bin", Mode::write);
    char c;
    EXPECT_THROW(writer.Read(&c, 1), FileException);

    reader.Close();
    reader.Close(); // closing twice is harmless
    // The path outlives Close, so errors on a closed file can still name it.
    EXPECT_EQ(thrown_by([&] { reader.Read(&c, 1); }).path(), path);
    EXPECT_THROW(reader.GetLength(), FileException);
    EXPECT_THROW(reader.Seek(0, File::SeekFrom::begin), FileException);

    DiskFile never_opened;
    EXPECT_FALSE(never_opened.IsOpen());
    EXPECT_THROW(write_disk_text(never_opened, "x"), FileException);
}

TEST_F(DiskFileTest, MovesOwnershipOfTheOpenFile) {
    const std::string a_path = dir_ / "a.bin";
    const std::string b_path = dir_ / "b.bin";
    DiskFile a(a_path, Mode::write);
    DiskFile moved(std::move(a));
    // Looking at a after the move is intended: the source must report itself closed, because only
    // one object may own the open file.
    EXPECT_FALSE(a.IsOpen());
    EXPECT_TRUE(moved.IsOpen());
    EXPECT_EQ(moved.GetFilePath(), a_path);
    write_disk_text(moved, "A");

    DiskFile b(b_path, Mode::write);
    write_disk_text(b, "B");
    moved = std::move(b); // closes a.bin
    EXPECT_FALSE(b.IsOpen());
    EXPECT_EQ(moved.GetFilePath(), b_path);
    // The position moves along with the file, so this lands after the "B" and b.bin ends up as
    // "B2".
    write_disk_text(moved, "2");
    moved.Close();
    EXPECT_EQ(dir_.read("a.bin"), "A");
    EXPECT_EQ(dir_.read("b.bin"), "B2");
}

TEST_F(DiskFileTest, OpeningAgainClosesTheFormerFile) {
    const std::string first = dir_.write("first", "1");
    const std::string second = dir_.write("second", "22");
    DiskFile f(first, Mode::read);
    f.Open(second, Mode::read);
    EXPECT_EQ(f.GetFilePath(), second);
    EXPECT_EQ(read_disk_text(f, 10), "22");
    // A failed open leaves the file closed, not on the former file.
    EXPECT_THROW(f.Open(dir_ / "missing", Mode::read), FileException);
    EXPECT_FALSE(f.IsOpen());
}

TEST_F(DiskFileTest, LastWriteTime) {
    const std::string path = dir_.write("plugin.so", "x");
    // A missing file gives 0 rather than an exception, even when its folder is missing as well.
    EXPECT_EQ(DiskFile::last_write_time(dir_ / "missing.so"), 0);
    EXPECT_EQ(DiskFile::last_write_time(dir_ / "missing/deeper.so"), 0);

    // Move the time an exact hour back; both readings must show exactly that step.
    const int64_t now = DiskFile::last_write_time(path);
    EXPECT_GT(now, 0);
    fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(1));
    const int64_t earlier = DiskFile::last_write_time(path);
    // One hour is 3'600'000'000'000 ns, so the times are in nanoseconds. The int64_t operand keeps
    // the product from being computed in a 32-bit int.
    EXPECT_EQ(now - earlier, int64_t{3600} * 1'000'000'000);

    DiskFile f(path, Mode::read_write);
    EXPECT_EQ(f.GetLastWriteTime(), DiskFile::last_write_time(path));
    write_disk_text(f, "new");
    // The step of an hour back makes the new time clearly later, even where the file system keeps
    // coarse times.
    EXPECT_GT(f.GetLastWriteTime(), earlier);
    f.Close();
    EXPECT_GT(DiskFile::last_write_time(path), earlier);
}

TEST_F(DiskFileTest, ExistsRemoveRename) {
    const std::string a = dir_.write("a.kv1", "A");
    const std::string b = dir_.write("b.kv1", "B");
    EXPECT_TRUE(DiskFile::exists(a));
    EXPECT_TRUE(DiskFile::exists(dir_.path()));
    EXPECT_FALSE(DiskFile::exists(dir_ / "c.kv1"));
    EXPECT_FALSE(DiskFile::exists(""));

    DiskFile::rename(a, b); // replaces b
    EXPECT_FALSE(DiskFile::exists(a));
    EXPECT_EQ(dir_.read("b.kv1"), "A");

    // The rename above moved a away, so it is now a missing source, and the error names the source
    // and not the target.
    FileException e = thrown_by([&] { DiskFile::rename(a, dir_ / "c.kv1"); });
    EXPECT_EQ(e.cause(), FileCause::not_found);
    EXPECT_EQ(e.path(), a);

    DiskFile::remove(b);
    EXPECT_FALSE(DiskFile::exists(b));
    e = thrown_by([&] { DiskFile::remove(b); });
    EXPECT_EQ(e.cause(), FileCause::not_found);
    EXPECT_THAT(e.what(), HasSubstr(b));

    const std::string folder = dir_.make_folder("sub");
    // remove is for files: a folder is refused and stays in place.
    EXPECT_THROW(DiskFile::remove(folder), FileException);
    EXPECT_TRUE(DiskFile::exists(folder));
}

} // namespace
} // namespace kv::platform
