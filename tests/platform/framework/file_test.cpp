/*
 * Checks MemFile, a File kept in memory, in its two states. It either owns bytes that grow as they
 * are written, or is attached to a caller's buffer of fixed size and writes straight into it.
 * Attach drops the former content, and Detach brings the file back to the owning state, empty and
 * at position 0. Errors arrive as FileException, whose cause, path and message are checked too.
 */
#include "platform/framework/file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace kv::platform {
namespace {

using Bytes = std::vector<uint8_t>;
using ::testing::HasSubstr;

void write_file_text(File& f, const std::string& s) {
    f.Write(s.data(), s.size());
}

std::string read_file_text(File& f, size_t count) {
    std::string s(count, '\0');
    s.resize(f.Read(s.data(), count));
    return s;
}

// Gives generic when Seek does not throw. The caller expects bad_seek, so a missing exception
// shows up as a mismatch.
FileException::Cause seek_cause(File& f, int64_t offset, File::SeekFrom from) {
    try {
        f.Seek(offset, from);
    } catch (const FileException& e) {
        return e.cause();
    }
    return FileException::Cause::generic;
}

TEST(MemFile, GrowsAndReadsBack) {
    MemFile f;
    write_file_text(f, "abc");
    write_file_text(f, "defgh");
    EXPECT_EQ(f.GetLength(), 8u);
    EXPECT_EQ(f.GetPosition(), 8u);
    // Overwriting inside keeps the length.
    f.Seek(2, File::SeekFrom::begin);
    write_file_text(f, "XY");
    EXPECT_EQ(f.GetLength(), 8u);
    EXPECT_EQ(f.Seek(0, File::SeekFrom::begin), 0u);
    EXPECT_EQ(read_file_text(f, 100), "abXYefgh");
    EXPECT_EQ(read_file_text(f, 1), "");
}

TEST(MemFile, SeekPastEndThenWriteFillsZeros) {
    MemFile f(Bytes{'a', 'b'});
    // Three past the length of 2 is 5. The later write puts "c" there and fills offsets 2 to 4
    // with zeros.
    EXPECT_EQ(f.Seek(3, File::SeekFrom::end), 5u);
    EXPECT_EQ(f.GetLength(), 2u); // seeking alone does not grow
    EXPECT_EQ(read_file_text(f, 4), "");
    write_file_text(f, "c");
    EXPECT_EQ(f.bytes(), (Bytes{'a', 'b', 0, 0, 0, 'c'}));
}

TEST(MemFile, SeekFromEachOrigin) {
    // The parentheses matter: this is ten bytes of value 7, while braces would make two bytes, 10
    // and 7.
    MemFile f(Bytes(10, 7));
    EXPECT_EQ(f.Seek(4, File::SeekFrom::begin), 4u);
    EXPECT_EQ(f.Seek(-3, File::SeekFrom::current), 1u);
    EXPECT_EQ(f.Seek(-2, File::SeekFrom::end), 8u);
    EXPECT_EQ(f.Seek(0, File::SeekFrom::end), 10u);
}

TEST(MemFile, SeekOutOfRangeThrowsAndKeepsPosition) {
    MemFile f(Bytes(10, 7));
    f.Seek(5, File::SeekFrom::begin);
    // With length 10 and position 5 the first three cases all land on -1, just before the start.
    // Adding 10 to the largest int64_t does not fit the type, so that case must be refused without
    // relying on the sum. The smallest offset lands far below zero.
    const struct {
        int64_t offset;
        File::SeekFrom from;
    } cases[] = {
        {-1, File::SeekFrom::begin},
        {-6, File::SeekFrom::current},
        {-11, File::SeekFrom::end},
        {std::numeric_limits<int64_t>::max(), File::SeekFrom::end},
        {std::numeric_limits<int64_t>::min(), File::SeekFrom::current},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(seek_cause(f, c.offset, c.from), FileException::Cause::bad_seek) << c.offset;
        EXPECT_EQ(f.GetPosition(), 5u);
    }
}

TEST(MemFile, AttachedBufferIsWrittenInPlaceAndNeverGrows) {
    // Only the first five bytes are attached. The "#" is a guard behind them that shows any write
    // past the end.
    uint8_t buffer[6] = {'-', '-', '-', '-', '-', '#'};
    MemFile f;
    // Owned content from before, so that the length and position after Attach prove it was
    // dropped.
    write_file_text(f, "old");
    f.Attach(buffer, 5);
    EXPECT_EQ(f.GetLength(), 5u);
    EXPECT_EQ(f.GetPosition(), 0u);
    write_file_text(f, "abcd");
    // Writing across the end fails as a whole: nothing of it lands.
    EXPECT_THROW(write_file_text(f, "ef"), FileException);
    EXPECT_EQ(std::string(buffer, buffer + 6), "abcd-#");
    // Fits only because the failed write left the position at 4, the last free byte.
    write_file_text(f, "e");
    EXPECT_EQ(std::string(buffer, buffer + 6), "abcde#");

    // Seeking past the end is allowed on an attached buffer too; it is the write that fails, as
    // there is no room to fill the gap.
    f.Seek(10, File::SeekFrom::begin);
    try {
        write_file_text(f, "x");
        FAIL() << "writing past an attached buffer must throw";
    } catch (const FileException& e) {
        EXPECT_EQ(e.cause(), FileException::Cause::disk_full);
    }
    EXPECT_EQ(f.GetLength(), 5u);
    EXPECT_EQ(buffer[5], '#');

    f.Seek(1, File::SeekFrom::begin);
    EXPECT_EQ(read_file_text(f, 10), "bcde");
}

TEST(MemFile, DetachGivesUpAttachedBufferWithoutTouchingIt) {
    uint8_t buffer[3] = {'x', 'y', 'z'};
    MemFile f;
    f.Attach(buffer, 3);
    // The result is empty because the bytes belong to the caller; Detach does not copy them out.
    EXPECT_TRUE(f.Detach().empty());
    EXPECT_EQ(f.GetLength(), 0u);
    EXPECT_EQ(f.GetPosition(), 0u);
    // From now on the file owns and grows its own bytes.
    write_file_text(f, "abcdef");
    EXPECT_EQ(std::string(buffer, buffer + 3), "xyz");
    EXPECT_EQ(f.GetLength(), 6u);
}

TEST(MemFile, DetachMovesOutOwnedBytes) {
    MemFile f;
    write_file_text(f, "abc");
    EXPECT_EQ(f.Detach(), (Bytes{'a', 'b', 'c'}));
    EXPECT_EQ(f.GetLength(), 0u);
    EXPECT_EQ(f.GetPosition(), 0u);
    // The first Detach took the bytes, so a second one finds nothing and does not throw.
    EXPECT_TRUE(f.Detach().empty());
}

TEST(FileException, MessageNamesPathCauseAndDetail) {
    const FileException e(FileException::Cause::not_found, "/tmp/x/patch.kv1", "cannot open");
    EXPECT_EQ(e.path(), "/tmp/x/patch.kv1");
    EXPECT_EQ(e.cause(), FileException::Cause::not_found);
    EXPECT_THAT(e.what(), HasSubstr("/tmp/x/patch.kv1"));
    EXPECT_THAT(e.what(), HasSubstr("not found"));
    EXPECT_THAT(e.what(), HasSubstr("cannot open"));

    MemFile f;
    // A memory file has no path on disk, but the name set here is the one its errors carry.
    f.SetFilePath("clip.kv1");
    try {
        f.Seek(-1, File::SeekFrom::begin);
        FAIL();
    } catch (const FileException& e) {
        EXPECT_EQ(e.path(), "clip.kv1");
        EXPECT_THAT(e.what(), HasSubstr("clip.kv1"));
    }
}

} // namespace
} // namespace kv::platform
