#include "model/document/storage/program_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/app_services.h"
#include "platform/framework/archive.h"
#include "platform/framework/disk_file.h"
#include "platform/framework/file.h"
#include "platform/framework/user_services.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"
#include "tests/model/app_fixture.h"
#include "tests/tools/alloc_counter.h"
#include "tests/tools/save_killer.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using bytes_t = std::vector<uint8_t>;

// A module with programs that logs what the files do to it, in order.
class fake_owner : public program_owner {
  public:
    int32_t GetUniqueId() override { return unique_id; }
    int32_t GetVersion() override { return version; }
    int GetProgramCount() override { return program_count; }
    std::string GetProgramName() override { return name; }
    // Logged before the change, so a name that is put back after a failed load shows up as a
    // second entry.
    void SetProgramName(const std::string& text) override {
        log.push_back("name " + text);
        name = text;
    }
    // The pointer handed out leads into the chunk member itself, so it holds only until that
    // vector is assigned or resized. A refusal returns 0 and leaves the caller's pointer unset,
    // but is still logged.
    int32_t GetChunk(void** data, bool program_only) override {
        log.push_back(program_only ? "get program" : "get bank");
        if (refuse_chunk) return 0;
        *data = chunk.data();
        return static_cast<int32_t>(chunk.size());
    }
    // The call is logged first, so an attempt that throws or is refused can still be seen. The
    // chunk is replaced only when the result is 0, which here means success.
    int SetChunk(void* data, int32_t size, bool program_only) override {
        log.push_back(program_only ? "set program" : "set bank");
        if (throw_on_set)
            throw platform::ArchiveException(platform::ArchiveException::Cause::end_of_file, "");
        if (set_result == 0) {
            const auto* p = static_cast<const uint8_t*>(data);
            chunk.assign(p, p + size);
        }
        return set_result;
    }

    int32_t unique_id = make_four_cc("Abcd");
    // Four different bytes, so a swapped byte order would show in the header.
    int32_t version = 0x01020304;
    int program_count = 128;
    std::string name = "Lead";
    // 259 bytes, so that both low bytes of the size are non-zero and its byte order shows.
    bytes_t chunk = [] {
        bytes_t b(259);
        // The values start 1, 8, 15 and wrap past 255: index 37 gives 260, stored as 4. Since 7 is
        // odd, no value repeats within 256 bytes, so a chunk shifted by a few bytes can't pass as
        // equal.
        for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7 + 1);
        return b;
    }();
    bool refuse_chunk = false;
    bool throw_on_set = false;
    int set_result = 0;
    std::vector<std::string> log;
};

// Most significant byte first: 259 becomes 00 00 01 03.
void put_be(bytes_t& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}
void put_text(bytes_t& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
}
void put_zeros(bytes_t& out, size_t n) {
    out.insert(out.end(), n, 0);
}

bytes_t read_bytes(const std::string& path) {
    platform::DiskFile file(path, platform::DiskFile::Mode::read);
    bytes_t bytes(file.GetLength());
    file.Read(bytes.data(), bytes.size());
    return bytes;
}
void write_bytes(const std::string& path, const bytes_t& bytes) {
    platform::DiskFile file(path, platform::DiskFile::Mode::write);
    file.Write(bytes.data(), bytes.size());
}

class ProgramFileTest : public test::AppServicesTest {
  protected:
    void SetUp() override {
        // The folder is only named here, not created. It is stored before the base SetUp runs, so
        // the setting is already there at that point.
        app.settings["VstPath"] = dir / "banks";
        AppServicesTest::SetUp();
    }
    // Counts direct entries only, folders included. The save tests use it to show that no
    // temporary file stays behind next to the target.
    size_t files_in_dir() const {
        return static_cast<size_t>(
            std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()));
    }

    test::TempDir dir;
};

// The header layouts, built here field by field from the published table.
TEST_F(ProgramFileTest, WritesTheHeaderLayoutsBigEndian) {
    fake_owner owner;
    for (const bool program : {true, false}) {
        SCOPED_TRACE(program ? "program" : "bank");
        bytes_t expected;
        put_text(expected, "CcnK");
        // This field is expected to be zero for both kinds even though the chunk isn't empty. The
        // chunk's own size comes last in the header.
        put_be(expected, 0);
        put_text(expected, program ? "FPCh" : "FBCh");
        put_be(expected, 1);
        put_text(expected, "Abcd");
        put_be(expected, 0x01020304);
        // A program file counts one program, whatever the owner has; a bank file carries the
        // owner's count.
        put_be(expected, program ? 1 : 128);
        if (program) {
            put_text(expected, "Lead");
            // Four letters and 24 zeros fill the 28-byte name field, which puts the chunk size at
            // offset 56.
            put_zeros(expected, 28 - 4);
        } else {
            put_zeros(expected, 128);
        }
        put_be(expected, 259);
        // Seven four-byte fields make 28 bytes. A program adds 28 for the name and 4 for the size,
        // which is 60; a bank adds 128 zeros and 4, which is 160.
        ASSERT_EQ(expected.size(), program ? 60u : 160u);
        expected.insert(expected.end(), owner.chunk.begin(), owner.chunk.end());

        // One owner serves both rounds, so the first round's entry has to go.
        owner.log.clear();
        const std::string path = dir / (program ? "one.fxp" : "all.fxb");
        ASSERT_TRUE(save_program_file(owner, program, path));
        EXPECT_EQ(read_bytes(path), expected);
        // Exactly one entry: the owner is asked for its chunk once, for the right kind, and is
        // never renamed by a save.
        EXPECT_EQ(owner.log, std::vector<std::string>{program ? "get program" : "get bank"});
    }
    EXPECT_TRUE(ui.message_boxes.empty());
}

// The cut to 20 counts bytes after the conversion to Windows-1252, not UTF-8 bytes. Twenty-five
// e-acutes are 50 bytes in UTF-8 but 25 when narrow, so 20 whole letters remain and none is split.
TEST_F(ProgramFileTest, ProgramNameIsNarrowAndCutToTwentyBytes) {
    struct Case {
        std::string name;
        std::string field;   // the Windows-1252 bytes before the zero fill
        std::string read_as; // UTF-8
    };
    const std::string nineteen(19, 'n');
    const std::string thirty = "abcdefghijklmnopqrstuvwxyz0123";
    std::string twenty_five_e_acute;
    for (int i = 0; i < 25; ++i) twenty_five_e_acute += "\xC3\xA9";
    std::string twenty_e_acute;
    for (int i = 0; i < 20; ++i) twenty_e_acute += "\xC3\xA9";
    // The euro sign turns into the single byte 0x80, and a character that Windows-1252 lacks turns
    // into a question mark, which is also what is read back. The letter e is spelled \x65 because
    // a plain e right after \x9F would be taken as another digit of that escape.
    const Case cases[] = {
        {"", "", ""},
        {nineteen, nineteen, nineteen},
        {thirty, thirty.substr(0, 20), thirty.substr(0, 20)},
        {"Gr\xC3\xBC\xC3\x9F\x65 \xE2\x82\xAC", "Gr\xFC\xDF\x65 \x80", "Gr\xC3\xBC\xC3\x9F\x65 \xE2\x82\xAC"},
        {twenty_five_e_acute, std::string(20, '\xE9'), twenty_e_acute},
        {"\xE6\x97\xA5 x", "? x", "? x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char field[PROGRAM_NAME_FIELD_SIZE];
        // Filled with a non-zero byte first, so any byte the encoder leaves unwritten makes the
        // comparison fail.
        std::memset(field, 0x55, sizeof field);
        encode_program_name(c.name, field);
        std::string expected_field = c.field;
        expected_field.resize(PROGRAM_NAME_FIELD_SIZE, '\0');
        // Built with an explicit length, so the zero fill is compared too instead of ending the
        // string.
        EXPECT_EQ(std::string(field, sizeof field), expected_field);
        EXPECT_EQ(decode_program_name(field), c.read_as);
    }
    // A field filled to its end without a zero still reads within its 28 bytes.
    char full[PROGRAM_NAME_FIELD_SIZE];
    // The limit of 20 applies to encoding only. Decoding takes up to the whole field and must not
    // look for a zero beyond it.
    std::memset(full, 'z', sizeof full);
    EXPECT_EQ(decode_program_name(full), std::string(28, 'z'));
}

// A program load renames the owner first and then hands over the chunk; the failure test further
// down relies on the same order when it expects the name to be restored.
TEST_F(ProgramFileTest, RoundTripSetsTheNameBeforeTheChunk) {
    fake_owner writer;
    writer.name = "Bass \xC3\xA9t\xC3\xA9";
    for (const bool program : {true, false}) {
        SCOPED_TRACE(program ? "program" : "bank");
        const std::string path = dir / "x.fx";
        ASSERT_TRUE(save_program_file(writer, program, path));
        fake_owner reader;
        // Every fake owner starts with the same pattern, so without this the comparison below
        // would hold even if nothing had been loaded.
        reader.chunk.clear();
        ASSERT_TRUE(load_program_file(reader, program, path));
        EXPECT_EQ(reader.chunk, writer.chunk);
        // Only the program header has a name field, so loading a bank must leave the owner's name
        // alone. The name arrives as UTF-8 again although the file holds it in Windows-1252.
        if (program)
            EXPECT_EQ(reader.log, (std::vector<std::string>{"name Bass \xC3\xA9t\xC3\xA9", "set program"}));
        else
            EXPECT_EQ(reader.log, std::vector<std::string>{"set bank"});
    }
    EXPECT_TRUE(ui.message_boxes.empty());
}

TEST_F(ProgramFileTest, UniqueIdDecidesWhoMayReadAFile) {
    struct Case {
        int32_t file_id;
        int32_t own_id;
        bool accepted;
    };
    // A file is accepted when the ids match, when it carries the wildcard id, or when either side
    // is "Kvnt". Zero is no wildcard: it matches zero, but an owner with id 0 is refused the
    // "Abcd" file.
    const Case cases[] = {
        {0, 0, true},
        {make_four_cc("Abcd"), make_four_cc("Abcd"), true},
        {ANY_UNIQUE_ID, make_four_cc("Abcd"), true},
        {make_four_cc("Kvnt"), make_four_cc("Abcd"), true},
        {make_four_cc("Wxyz"), make_four_cc("Kvnt"), true},
        {make_four_cc("Wxyz"), make_four_cc("Abcd"), false},
        {make_four_cc("Abcd"), 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(four_cc_to_text(c.file_id) + " read by " + four_cc_to_text(c.own_id));
        ui.message_boxes.clear();
        fake_owner writer;
        writer.unique_id = c.file_id;
        const std::string path = dir / "id.fxp";
        ASSERT_TRUE(save_program_file(writer, true, path));
        fake_owner reader;
        reader.unique_id = c.own_id;
        EXPECT_EQ(load_program_file(reader, true, path), c.accepted);
        if (c.accepted) {
            EXPECT_TRUE(ui.message_boxes.empty());
        } else {
            EXPECT_EQ(messages(),
                      std::vector<std::string>{"This file not compatible - " + four_cc_to_text(c.file_id)});
            // No rename and no chunk: the id is judged before the owner is changed, so nothing has
            // to be undone.
            EXPECT_TRUE(reader.log.empty());
            EXPECT_EQ(reader.name, "Lead");
        }
    }
}

// Each damaged file must give the same single message and leave the owner's log empty, so sizes
// have to be checked against the file before the name or the chunk is passed on.
TEST_F(ProgramFileTest, DamagedFilesAreRefusedBeforeTheOwnerSeesThem) {
    fake_owner writer;
    const std::string program_path = dir / "good.fxp";
    const std::string bank_path = dir / "good.fxb";
    ASSERT_TRUE(save_program_file(writer, true, program_path));
    ASSERT_TRUE(save_program_file(writer, false, bank_path));
    const bytes_t program = read_bytes(program_path);
    const bytes_t bank = read_bytes(bank_path);

    auto cut = [](const bytes_t& b, size_t n) { return bytes_t(b.begin(), b.begin() + n); };
    // Overwrites four bytes in big-endian order on a copy. The size stands in the last four header
    // bytes, so callers pass 56 for a program (60 - 4) and 156 for a bank (160 - 4).
    auto with_size = [](bytes_t b, size_t offset, uint32_t size) {
        for (int i = 0; i < 4; ++i) b[offset + i] = static_cast<uint8_t>(size >> (24 - 8 * i));
        return b;
    };
    struct Case {
        const char* what;
        bool program;
        bytes_t bytes;
    };
    // The cuts sit on both sides of each limit: 59 bytes lack the end of the header, 60 have a
    // full header but no chunk, and one byte short leaves 258 where 259 are promised. 0x80000000
    // is negative as a signed 32-bit number, while 0x7FFFFFFF is positive but far beyond the file.
    // A bank has zeros from offset 28 to 155, so read as a program its size at 56 is 0.
    const Case cases[] = {
        {"empty", true, {}},
        {"program header cut", true, cut(program, 59)},
        {"program without chunk", true, cut(program, 60)},
        {"program chunk one short", true, cut(program, program.size() - 1)},
        {"program size zero", true, with_size(program, 56, 0)},
        {"program size negative", true, with_size(program, 56, 0x80000000u)},
        {"program size huge", true, with_size(program, 56, 0x7FFFFFFFu)},
        {"bank in its first header", true, cut(bank, 30)},
        {"bank header cut", false, cut(bank, 159)},
        {"bank without chunk", false, cut(bank, 160)},
        {"bank chunk one short", false, cut(bank, bank.size() - 1)},
        {"bank size beyond", false, with_size(bank, 156, 260)},
        {"bank size zero", false, with_size(bank, 156, 0)},
        // A bank read as a program finds no chunk size where a program keeps it.
        {"bank read as program", true, bank},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ui.message_boxes.clear();
        const std::string path = dir / "damaged.fx";
        write_bytes(path, c.bytes);
        fake_owner reader;
        EXPECT_FALSE(load_program_file(reader, c.program, path));
        EXPECT_EQ(messages(), std::vector<std::string>{MSG_FILE_DAMAGED});
        EXPECT_TRUE(reader.log.empty());
    }

    // Bytes after the chunk are not the file's business.
    bytes_t longer = program;
    // The size field still says 259, so the five extra bytes are ignored and the load succeeds.
    put_zeros(longer, 5);
    write_bytes(dir / "longer.fxp", longer);
    fake_owner reader;
    EXPECT_TRUE(load_program_file(reader, true, dir / "longer.fxp"));
    EXPECT_EQ(reader.chunk, writer.chunk);
}

// Building and parsing work without a disk file or a message box: the caller passes its own id,
// and the outcome comes back as a value with the contents filled in.
TEST_F(ProgramFileTest, ParseReadsFromAnyFile) {
    fake_owner writer;
    const std::optional<bytes_t> bytes = build_program_file(writer, false);
    ASSERT_TRUE(bytes);
    platform::MemFile file(*bytes);
    program_file_contents contents;
    EXPECT_EQ(parse_program_file(file, false, make_four_cc("Abcd"), contents), program_file_problem::none);
    EXPECT_EQ(contents.unique_id, make_four_cc("Abcd"));
    EXPECT_EQ(contents.chunk, writer.chunk);
}

// An owner that reads its chunk as a stream: it looks at both ends and keeps 32 bytes.
class streaming_owner : public fake_owner {
  public:
    bool ReadsChunkAsStream() override { return true; }
    // The reads only make sense if the file passed in is a view of the chunk alone: its length is
    // the chunk's, and seeking from the end counts from the chunk's last byte. After the tail has
    // been read the position is at that end, so one more read must give 0 bytes.
    int SetChunkFromFile(platform::File& file, bool program_only) override {
        log.push_back(program_only ? "stream program" : "stream bank");
        length = file.GetLength();
        head.resize(16);
        tail.resize(16);
        file.Read(head.data(), head.size());
        file.Seek(-16, platform::File::SeekFrom::end);
        file.Read(tail.data(), tail.size());
        uint8_t past = 0;
        read_past_end = file.Read(&past, 1);
        return 0;
    }
    uint64_t length = 0;
    bytes_t head, tail;
    size_t read_past_end = 0;
};

// A chunk the file really holds, a sparse gigabyte here: an owner reading it as a stream gets it
// straight from the file, bounded to the chunk, and an owner that needs it whole in memory is
// refused. Either way nothing near its size is allocated.
TEST_F(ProgramFileTest, AGigabyteChunkIsStreamedOrRefusedNeverReadWhole) {
    // 2 to the power of 30 still fits a positive signed 32-bit size, so this is a valid header and
    // not one of the damaged cases.
    constexpr uint64_t gigabyte = uint64_t{1} << 30;
    const bytes_t head(16, 0xA1);
    const bytes_t tail(16, 0xB2);
    for (const bool program : {true, false}) {
        fake_owner writer;
        // A small real file supplies a valid header, in which only the size is then replaced.
        const std::optional<bytes_t> small = build_program_file(writer, program);
        ASSERT_TRUE(small);
        const size_t header_size = program ? PROGRAM_FILE_HEADER_SIZE : BANK_FILE_HEADER_SIZE;
        bytes_t start(small->begin(), small->begin() + static_cast<std::ptrdiff_t>(header_size));
        // Drops the four size bytes at the end of the header so that the new size takes their
        // place.
        start.resize(header_size - 4);
        put_be(start, static_cast<uint32_t>(gigabyte));
        start.insert(start.end(), head.begin(), head.end());
        const std::string path = dir / (program ? "huge.fxp" : "huge.fxb");
        {
            platform::DiskFile file(path, platform::DiskFile::Mode::write);
            file.Write(start.data(), start.size());
            // Seeking past the end before writing leaves a hole, so the gigabyte takes hardly any
            // disk space where the file system supports sparse files. For a program the tail
            // starts at 60 + 1073741824 - 16 = 1073741868.
            file.Seek(static_cast<int64_t>(header_size + gigabyte - tail.size()),
                      platform::File::SeekFrom::begin);
            file.Write(tail.data(), tail.size());
            file.Write("after", 5); // not the chunk's
        }
        for (const bool streams : {true, false}) {
            SCOPED_TRACE(std::string(program ? "program" : "bank") +
                         (streams ? ", streamed" : ", in memory"));
            ui.message_boxes.clear();
            streaming_owner streamer;
            fake_owner keeper;
            // Both owners exist in each round, but only the one bound here is loaded, so the
            // checks below may look at either by its own type.
            fake_owner& reader = streams ? streamer : keeper;
            bool loaded = false;
            const size_t largest =
                test::largest_allocation_of([&] { loaded = load_program_file(reader, program, path); });
            // The limit is 4 MiB, 256 times less than the chunk, which leaves room for ordinary
            // buffers but not for a copy of the data.
            EXPECT_LT(largest, size_t{1} << 22);
            EXPECT_EQ(loaded, streams);
            if (streams) {
                EXPECT_TRUE(messages().empty());
                EXPECT_EQ(streamer.length, gigabyte);
                EXPECT_EQ(streamer.head, head);
                EXPECT_EQ(streamer.tail, tail);
                // The word "after" follows the chunk on disk, so a view without an upper bound
                // would have returned a byte here.
                EXPECT_EQ(streamer.read_past_end, 0u);
            } else {
                EXPECT_EQ(messages(), std::vector<std::string>{MSG_CHUNK_TOO_LARGE});
                EXPECT_TRUE(keeper.log.empty());
                // Still the default pattern, which writer and keeper share: the refusal came
                // before anything was replaced.
                EXPECT_EQ(keeper.chunk, writer.chunk);
            }
        }
    }
}

// The name is set before the chunk, so an owner that then turns the chunk down would be left with
// a new name and old sounds unless the loader restored it.
TEST_F(ProgramFileTest, OwnerThatRefusesOrFailsGetsItsNameBack) {
    fake_owner writer;
    writer.name = "From file";
    const std::string path = dir / "p.fxp";
    ASSERT_TRUE(save_program_file(writer, true, path));
    struct Case {
        bool throws;
        int result;
        const char* message;
    };
    // A non-zero result and an exception take different paths: the first reports that the programs
    // were not taken, the second counts as a damaged file. Both must end with the old name.
    for (const Case& c : {Case{false, 1, MSG_PROGRAMS_NOT_TAKEN}, Case{true, 0, MSG_FILE_DAMAGED}}) {
        SCOPED_TRACE(c.message);
        ui.message_boxes.clear();
        fake_owner reader;
        reader.set_result = c.result;
        reader.throw_on_set = c.throws;
        EXPECT_FALSE(load_program_file(reader, true, path));
        EXPECT_EQ(reader.name, "Lead");
        // The third entry is the restoring call; it goes through SetProgramName like the first.
        EXPECT_EQ(reader.log, (std::vector<std::string>{"name From file", "set program", "name Lead"}));
        EXPECT_EQ(messages(), std::vector<std::string>{c.message});
    }
}

TEST_F(ProgramFileTest, MissingFileCannotBeOpened) {
    fake_owner reader;
    EXPECT_FALSE(load_program_file(reader, false, dir / "none.fxb"));
    // Stops the test if there is no message, since the next line indexes the first one.
    ASSERT_EQ(messages().size(), 1u);
    // Searching backwards from position 0 can only match at the start, so this is a prefix test
    // and any further text after "file not found" is left open.
    EXPECT_EQ(messages()[0].rfind(MSG_CANNOT_OPEN_FILE + dir / "none.fxb" + ": file not found", 0), 0u)
        << messages()[0];
    EXPECT_TRUE(reader.log.empty());
}

// The owner is asked for its chunk before the target is touched, so a refusal neither creates a
// file nor empties an existing one.
TEST_F(ProgramFileTest, RefusedChunkWritesNothing) {
    for (const bool old_file : {false, true}) {
        SCOPED_TRACE(old_file ? "over an old file" : "new file");
        ui.message_boxes.clear();
        const std::string path = dir / "kept.fxb";
        if (old_file) dir.write("kept.fxb", "old contents");
        fake_owner owner;
        owner.refuse_chunk = true;
        EXPECT_FALSE(save_program_file(owner, false, path));
        EXPECT_EQ(messages(), std::vector<std::string>{MSG_SAVE_DISABLED});
        EXPECT_EQ(fs::exists(path), old_file);
        if (old_file) {
            EXPECT_EQ(dir.read("kept.fxb"), "old contents");
        }
        // One entry is the old file itself; any more would be a leftover of the save.
        EXPECT_EQ(files_in_dir(), old_file ? 1u : 0u);
    }
}

TEST_F(ProgramFileTest, FailedSaveKeepsTheOldFile) {
    const std::string path = dir.write("kept.fxp", "old contents");
    fake_owner owner;
    {
        // A program file needs 60 + 259 = 319 bytes, so the write fails part way through, after
        // the header would have fitted. The block ends the limit before the checks that follow.
        test::file_size_limit limit(100);
        EXPECT_FALSE(save_program_file(owner, true, path));
    }
    EXPECT_EQ(messages(),
              std::vector<std::string>{MSG_CANNOT_SAVE_PROGRAM + path +
                                       ": the file size limit is reached (cannot write: File too large)"});
    EXPECT_EQ(dir.read("kept.fxp"), "old contents");
    EXPECT_EQ(files_in_dir(), 1u);

    ui.message_boxes.clear();
    // The folders don't exist and the save must not create them; it reports the failure with the
    // bank's message, not the program's.
    const std::string nowhere = dir / "no/such/folder/x.fxb";
    EXPECT_FALSE(save_program_file(owner, false, nowhere));
    EXPECT_EQ(messages(), std::vector<std::string>{MSG_CANNOT_SAVE_BANK + nowhere +
                                                   ": file not found (No such file or directory)"});
}

// Runs body in a child process that sees folder as a read-only file system of its own (a tmpfs in
// a mount namespace of the child's, holding the file "kept.fxp" with "old contents"), and returns
// what body returned; nullopt when this system lets no process make such a mount.
std::optional<std::string> on_read_only_file_system(const std::string& folder,
                                                    const std::function<std::string()>& body) {
    // The child has its own copy of memory, so its answer has to travel through a pipe.
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) return std::nullopt;
    // Read before the child enters its new user namespace, where ids show up as unmapped until the
    // maps are written.
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_ends[0]);
        // Flushing inside the function makes a write the kernel rejects visible in the result;
        // left to the destructor, the error would be lost.
        auto write_to = [](const char* file, const std::string& text) {
            std::ofstream out(file);
            out << text;
            return static_cast<bool>(out.flush());
        };
        // The new user namespace gives an ordinary user the right to mount, and the mount
        // namespace keeps those mounts to the child. Status 77 tells the parent that the system
        // does not allow this, as opposed to a failed test.
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(77);
        // The order matters: the kernel refuses an unprivileged process its gid_map until
        // setgroups is denied. Each map turns the user's own id into 0 inside the namespace.
        if (!write_to("/proc/self/setgroups", "deny") ||
            !write_to("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !write_to("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            ::_exit(77);
        // Making all mounts private first keeps the tmpfs from spreading back to the parent's view
        // of the folder.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("none", folder.c_str(), "tmpfs", 0, nullptr) != 0)
            ::_exit(77);
        // The file must be written while the tmpfs is still writable; the remount then locks it.
        if (!write_to((folder + "/kept.fxp").c_str(), "old contents") ||
            ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            ::_exit(77);
        // Whatever body changes stays in the child, failed expectations included, so everything
        // worth checking must be in the returned text.
        const std::string answer = body();
        const bool sent =
            ::write(pipe_ends[1], answer.data(), answer.size()) == static_cast<ssize_t>(answer.size());
        ::_exit(sent ? 0 : 1);
    }
    ::close(pipe_ends[1]);
    std::string answer;
    char buffer[512];
    // Reading ends when no writer is left, which is why the parent closes its own writing end
    // first; otherwise it would wait for ever. Reading comes before waitpid so that a child
    // blocked on a full pipe can finish.
    for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
        answer.append(buffer, static_cast<size_t>(n));
    ::close(pipe_ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return std::nullopt;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child ended with status " << status;
    return answer;
}

// A read-only file system is named as such, not as a matter of permissions, for a new file and
// for one that is there.
TEST_F(ProgramFileTest, ASaveOnAReadOnlyFileSystemSaysSo) {
    const std::string folder = dir.make_folder("mounted");
    const std::optional<std::string> answer = on_read_only_file_system(folder, [&] {
        fake_owner owner;
        std::string seen;
        for (const char* name : {"kept.fxp", "new.fxp"}) {
            ui.message_boxes.clear();
            const bool saved = save_program_file(owner, true, folder + "/" + name);
            // Outcome and message are joined into text for the parent to compare, because the
            // child's own message boxes are not visible there.
            seen +=
                (saved ? "saved|" : "refused|") + (messages().empty() ? std::string() : messages()[0]) + "\n";
        }
        seen += "kept: " + test::file_bytes(folder + "/kept.fxp");
        return seen;
    });
    // Skipped instead of failed, since containers and hardened systems often forbid such mounts.
    if (!answer) GTEST_SKIP() << "this system lets no process mount a file system of its own";
    EXPECT_EQ(*answer, "refused|" + std::string(MSG_CANNOT_SAVE_PROGRAM) + folder +
                           "/kept.fxp: the file system is read-only\n"
                           "refused|" +
                           MSG_CANNOT_SAVE_PROGRAM + folder +
                           "/new.fxp: the file system is read-only\n"
                           "kept: old contents");
}

TEST_F(ProgramFileTest, ABankSaveKilledAtAnyMomentLeavesAWholeFileAndNothingElse) {
    const std::string path = dir.make_folder("banks") + "/big.fxb";
    fake_owner first, second;
    // A megabyte, so that the kills land in the writing as well as before it.
    first.chunk.assign(1 << 20, 0x11);
    // A different fill byte and one byte more than the first chunk, so a file mixing the two saves
    // would equal neither.
    second.chunk.assign((1 << 20) + 1, 0x22);
    const auto [old_found, new_found] = test::kill_while_saving(
        path,
        [&](bool new_version) {
            // Ends the process at once, without destructors or exit handlers, so a refused save is
            // not taken for a finished one.
            if (!save_program_file(new_version ? second : first, false, path)) std::_Exit(3);
        },
        24, 14);
    // Every counted outcome must be the complete old file or the complete new one.
    EXPECT_EQ(old_found + new_found, 24);
    EXPECT_TRUE(messages().empty());
}

TEST_F(ProgramFileTest, AReadOnlyFileIsRefusedAndKept) {
    const std::string path = dir.write("kept.fxp", "old contents");
    // Only the file is write-protected; its folder is not. Replacing a file by renaming depends on
    // the folder's permissions, so the save has to respect the file's own mode explicitly.
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fake_owner owner;
    EXPECT_FALSE(save_program_file(owner, true, path));
    EXPECT_EQ(messages(), std::vector<std::string>{MSG_CANNOT_SAVE_PROGRAM + path +
                                                   ": access denied (Permission denied)"});
    EXPECT_EQ(dir.read("kept.fxp"), "old contents");
    EXPECT_EQ(files_in_dir(), 1u);
}

TEST_F(ProgramFileTest, PathIsChosenAndCompleted) {
    const std::string banks = dir / "banks";
    struct Case {
        const char* what;
        std::string path;
        bool program;
        std::optional<std::string> dialog_answer; // used for an empty path
        std::optional<std::string> expected;
    };
    // A path that is already complete stays as it is; otherwise the missing extension is added,
    // and a relative name goes below the configured folder. A dialog answer is completed in the
    // same way, while a cancelled dialog gives no path at all.
    const Case cases[] = {
        {"full path kept", "/a/b.fxb", false, {}, "/a/b.fxb"},
        {"extension added", "/a/b", true, {}, "/a/b.fxp"},
        {"relative name in the kind's folder", "sub/b", false, {}, banks + "/sub/b.fxb"},
        {"dialog answer completed", "", true, "/c/d", "/c/d.fxp"},
        {"dialog cancelled", "", true, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ui.file_dialogs.clear();
        ui.file_dialog_answers = {c.dialog_answer};
        EXPECT_EQ(choose_program_file_path(c.path, c.program, true), c.expected);
        // The dialog appears only when no path was given.
        EXPECT_EQ(ui.file_dialogs.size(), c.path.empty() ? 1u : 0u);
    }
    ui.file_dialogs.clear();
    ui.file_dialog_answers = {std::nullopt};
    // The result is ignored, since the prepared answer cancels the dialog; what counts is how the
    // dialog was set up. With false as the last argument it is a save dialog.
    choose_program_file_path("", false, false);
    ASSERT_EQ(ui.file_dialogs.size(), 1u);
    EXPECT_TRUE(ui.file_dialogs[0].save);
    EXPECT_NE(ui.file_dialogs[0].filter.find("*.fxb"), std::string::npos);
    // The trailing slash makes the dialog start inside the folder with no file name suggested.
    EXPECT_EQ(ui.file_dialogs[0].default_name, banks + "/");
    EXPECT_TRUE(ui.message_boxes.empty());
}

} // namespace
} // namespace kv
