/*
 * Checks write_file_safely and SafeFile, which put new content under a name only once it is
 * complete. The content comes as bytes, from a writer callback that is handed an open File, or in
 * pieces through a SafeFile that ends in Commit or Discard. The tests work on real files in a
 * temporary folder and look at two things after a save: what the target holds, and which names the
 * folder holds, so that a forgotten temporary file is noticed. Failures arrive as a FileException
 * with a cause and the path the caller gave. Some cases depend on permissions or ownership and
 * look at the effective user first.
 */
#include "platform/framework/safe_write.h"

#include "platform/framework/file.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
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
    // Names come in whatever order the file system gives, so callers must compare them without
    // regard to order.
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

    // Saving no bytes is a valid save that makes an empty file. It comes after the check of the
    // names, which expects a single file.
    write_file_safely(dir_ / "empty.kv1", std::vector<uint8_t>{});
    EXPECT_EQ(dir_.read("empty.kv1"), "");
}

TEST_F(SafeWriteTest, WriterReplacesTheFileAndKeepsItsPermissions) {
    const std::string path = dir_.write("song.kv1", "old content that is longer");
    // Mode 0640 gives others no access, so a replacement left with the common default of 0644
    // would be noticed.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    write_file_safely(path, [](File& f) {
        // The file handed to the writer carries the target's name in its path, even though the
        // target is not touched yet.
        EXPECT_THAT(f.GetFilePath(), HasSubstr("song.kv1"));
        // 3 bytes replace 26, so any tail of the old content would show up in the comparison
        // below.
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
                                       // Seven bytes are already written when the exception comes;
                                       // none of them may reach the target. The exception itself
                                       // must pass through to the caller with its type unchanged.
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
    // The reason the exception must give. Both a missing parent and a parent that is a plain file
    // count as not found, while a folder in the target's place is an I/O error.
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
    // Taken before the save, so the comparison afterwards finds both an added name and a lost one.
    const auto before = names_in(dir.path());
    const std::string path = dir / GetParam().target;
    try {
        write_file_safely(path, bytes_of("data"));
        // FAIL leaves the test function at once, so the checks after the try block run only when
        // the exception was caught.
        FAIL() << "expected a FileException";
    } catch (const FileException& e) {
        EXPECT_EQ(e.cause(), GetParam().cause);
        // The path must be the caller's own, not that of a temporary file.
        EXPECT_EQ(e.path(), path);
        EXPECT_THAT(e.what(), HasSubstr(path));
    }
    EXPECT_THAT(names_in(dir.path()), UnorderedElementsAreArray(before));
    // The first case aims at this folder itself, so its content shows whether the failed save
    // disturbed it.
    EXPECT_THAT(names_in(dir / "keep"), UnorderedElementsAreArray({"inside.txt"}));
    EXPECT_EQ(dir.read("keep/inside.txt"), "kept");
}

INSTANTIATE_TEST_SUITE_P(
    SafeWrite, SafeWriteFailure,
    ::testing::Values(FailureCase{"target_is_a_folder", "keep", FileException::Cause::io_error},
                      FailureCase{"folder_missing", "missing/new.kv1", FileException::Cause::not_found},
                      FailureCase{"parent_is_a_file", "plain/new.kv1", FileException::Cause::not_found}),
    [](const auto& info) { return std::string(info.param.name); });

// A read-only folder, or a file with its write bits all off: refused as access denied, the old
// file kept and nothing left beside it. The file is refused even for the superuser, who could
// otherwise replace it through the folder's permission.
TEST_F(SafeWriteTest, ReadOnlyFolderOrFileIsRefusedAndTheOldFileKept) {
    struct row {
        const char* name;
        const char* file;
        bool folder_read_only; // else the file
    };
    // Each row uses a folder of its own, so taking write access from "ro" cannot affect the second
    // row.
    for (const row r :
         {row{"read-only folder", "ro/song.kv1", true}, row{"read-only file", "rw/song.kv1", false}}) {
        SCOPED_TRACE(r.name);
        // Passes over the folder row alone; the file row still runs for root.
        if (r.folder_read_only && ::geteuid() == 0) continue; // permissions do not apply to root
        // The old file has to be written before permissions are taken away, or this step would be
        // refused too.
        const std::string path = dir_.write(r.file, "old");
        const std::string folder = fs::path(path).parent_path();
        // A read-only folder keeps its read and search bits, which the checks below need to list
        // it and read the file. Losing the write bit is what stops new names from being made in
        // it.
        if (r.folder_read_only)
            fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
        else
            fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        try {
            write_file_safely(path, bytes_of("new"));
            // ADD_FAILURE records the failure and goes on, so the checks below and the next row
            // still run.
            ADD_FAILURE() << "expected a FileException";
        } catch (const FileException& e) {
            EXPECT_EQ(e.cause(), FileException::Cause::access_denied);
            EXPECT_EQ(e.path(), path);
        }
        EXPECT_EQ(dir_.read(r.file), "old");
        EXPECT_THAT(names_in(folder), UnorderedElementsAreArray({"song.kv1"}));
    }
}

TEST_F(SafeWriteTest, LeftoversOfProcessesThatEndedGoAtTheNextSave) {
    // A process that has ended, to name in a leftover.
    const pid_t gone = ::fork();
    // The child leaves through _exit, which skips exit handlers and the buffers it inherited from
    // the test program. The wait that follows is needed too: until the parent collects it, an
    // ended child still occupies its process id.
    if (gone == 0) ::_exit(0);
    ASSERT_GT(gone, 0);
    ::waitpid(gone, nullptr, 0);
    const std::string ended = ".kvsave-" + std::to_string(gone) + "-0badf00d";
    // The parent of the test program stands in for another live process, whose temporary file must
    // be left alone.
    const std::string running = ".kvsave-" + std::to_string(::getppid()) + "-00c0ffee";
    // Besides the two names with a process id there are two temporary names without one, which are
    // expected to go, and an unrelated hidden file, which has to stay.
    for (const std::string& name : {ended, running, std::string(".kvsave-1a2b3c4d"),
                                    std::string(".kvrec-0000abcd.tmp"), std::string(".hidden")})
        dir_.write(name, "leftover");
    dir_.make_folder(".kvsave-99-folder"); // not a file: not ours to remove

    write_file_safely(dir_ / "song.kv1", bytes_of("saved"));
    // Three of the five leftovers are gone: the ended process's file and the two names without a
    // process id. c_str() is needed because the braces must hold one type, and the literals are
    // const char pointers.
    EXPECT_THAT(names_in(dir_.path()),
                UnorderedElementsAreArray({"song.kv1", running.c_str(), ".hidden", ".kvsave-99-folder"}));
}

TEST_F(SafeWriteTest, AStreamedFileAppearsWholeOnCommitAndNotAtAllWithout) {
    const std::string path = dir_.write("take.wav", "old take");
    {
        SafeFile file(path);
        file.Write("header--body", 12);
        // Going back to rewrite the first six bytes must work before the commit, as for a header
        // whose values are known only at the end.
        file.Seek(0, File::SeekFrom::begin);
        file.Write("HEADER", 6);
        // Until Commit, readers of the name still get the old content, and the folder shows no
        // second name for the new one.
        EXPECT_EQ(dir_.read("take.wav"), "old take");
        EXPECT_THAT(names_in(dir_.path()), UnorderedElementsAreArray({"take.wav"}));
        file.Commit();
        // Commit also closes the file, so nothing can be written to it afterwards.
        EXPECT_FALSE(file.IsOpen());
    }
    EXPECT_EQ(dir_.read("take.wav"), "HEADER--body");
    {
        // Goes out of scope without Commit, which must drop the data and leave the earlier take in
        // place.
        SafeFile dropped(path);
        dropped.Write("never", 5);
    }
    {
        SafeFile fresh(dir_ / "fresh.wav");
        fresh.Write("x", 1);
        // Gives up the data explicitly; as there was no fresh.wav before, none may exist
        // afterwards.
        fresh.Discard();
    }
    EXPECT_EQ(dir_.read("take.wav"), "HEADER--body");
    EXPECT_THAT(names_in(dir_.path()), UnorderedElementsAreArray({"take.wav"}));
}

// What a save through a name does to the files behind it: each row builds a folder, saves "new"
// through one name, and states what every name holds afterwards and which names are links.
struct LinkCase {
    const char* name;
    std::function<void(const test::TempDir&)> build; // makes "song.kv1" (and whatever it names)
    // follow writes to the file at the end of the links, and replace puts a new file where the
    // link was.
    Links links;
    std::vector<std::pair<std::string, std::string>> contents; // name, content after the save
    // An empty list also makes the test check that "song.kv1" itself is not a symbolic link.
    std::vector<std::string> still_links;
    bool refused; // the save throws hard_linked and nothing changes
};

void PrintTo(const LinkCase& c, std::ostream* os) {
    *os << c.name;
}

class SafeWriteLinks : public ::testing::TestWithParam<LinkCase> {};

// A new file put under one of several hard links would leave the other names with the old content,
// so that save has to be refused. Symbolic links have no such problem: the file they lead to can
// be replaced and the links keep pointing at its name.
TEST_P(SafeWriteLinks, SavesThroughLinksAndRefusesToSplitHardLinks) {
    const LinkCase& c = GetParam();
    test::TempDir dir;
    c.build(dir);
    const std::string path = dir / "song.kv1";
    if (c.refused) {
        try {
            write_file_safely(path, bytes_of("new"), c.links);
            FAIL() << "expected a FileException";
        } catch (const FileException& e) {
            EXPECT_EQ(e.cause(), FileException::Cause::hard_linked);
            // The exception names the path that was asked for, even where the hard-linked file
            // lies behind a symbolic link.
            EXPECT_EQ(e.path(), path);
            EXPECT_THAT(e.what(), HasSubstr("hard links"));
            EXPECT_THAT(e.what(), HasSubstr("nothing was written"));
        }
    } else {
        write_file_safely(path, bytes_of("new"), c.links);
    }
    // Runs after a refusal as well, where the listed contents are the old ones and prove that
    // nothing was written.
    for (const auto& [name, content] : c.contents) EXPECT_EQ(dir.read(name), content) << name;
    for (const std::string& name : c.still_links) EXPECT_TRUE(fs::is_symlink(dir / name)) << name;
    if (c.still_links.empty()) {
        EXPECT_FALSE(fs::is_symlink(path));
    }
    // No temporary file is left in any folder involved.
    for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".kvsave-")) << entry.path();
}

// The target is stored as given, so a relative one is resolved from the folder of the link and not
// from the working directory. The folder for the link is made first, as creating a link does not
// make its parents.
void link(const test::TempDir& dir, const std::string& target, const std::string& name) {
    fs::create_directories(fs::path(dir / name).parent_path());
    fs::create_symlink(target, dir / name);
}

INSTANTIATE_TEST_SUITE_P(SafeWrite, SafeWriteLinks,
                         ::testing::Values(LinkCase{"link_in_the_same_folder",
                                                    [](const test::TempDir& d) {
                                                        d.write("real.kv1", "old");
                                                        link(d, "real.kv1", "song.kv1");
                                                    },
                                                    Links::follow,
                                                    {{"real.kv1", "new"}, {"song.kv1", "new"}},
                                                    {"song.kv1"},
                                                    false},
                                           LinkCase{"link_into_another_folder",
                                                    [](const test::TempDir& d) {
                                                        d.write("elsewhere/real.kv1", "old");
                                                        // An absolute target. The save has to work in the
                                                        // folder of the real file, which is not the folder
                                                        // of the name that was given.
                                                        link(d, d / "elsewhere/real.kv1", "song.kv1");
                                                    },
                                                    Links::follow,
                                                    {{"elsewhere/real.kv1", "new"}},
                                                    {"song.kv1"},
                                                    false},
                                           LinkCase{"chain_of_relative_links",
                                                    [](const test::TempDir& d) {
                                                        d.write("deep/real.kv1", "old");
                                                        // From "song.kv1" the way leads to "mid/step.kv1"
                                                        // and from there to "../deep/real.kv1", which seen
                                                        // from "mid" is "deep/real.kv1". Resolving it from
                                                        // the top folder instead would lead out of the
                                                        // temporary folder.
                                                        link(d, "../deep/real.kv1", "mid/step.kv1");
                                                        link(d, "mid/step.kv1", "song.kv1");
                                                    },
                                                    Links::follow,
                                                    {{"deep/real.kv1", "new"}},
                                                    {"song.kv1", "mid/step.kv1"},
                                                    false},
                                           LinkCase{"link_to_a_file_not_made_yet",
                                                    [](const test::TempDir& d) {
                                                        // The link dangles before the save. The save makes
                                                        // "later.kv1" and keeps the link, instead of failing
                                                        // or putting a plain file in the link's place.
                                                        link(d, "later.kv1", "song.kv1");
                                                    },
                                                    Links::follow,
                                                    {{"later.kv1", "new"}},
                                                    {"song.kv1"},
                                                    false},
                                           LinkCase{"hard_link_is_refused",
                                                    [](const test::TempDir& d) {
                                                        d.write("song.kv1", "old");
                                                        fs::create_hard_link(d / "song.kv1", d / "other.kv1");
                                                    },
                                                    Links::follow,
                                                    {{"song.kv1", "old"}, {"other.kv1", "old"}},
                                                    {},
                                                    true},
                                           LinkCase{"hard_link_behind_a_symbolic_link_is_refused",
                                                    [](const test::TempDir& d) {
                                                        d.write("real.kv1", "old");
                                                        fs::create_hard_link(d / "real.kv1", d / "other.kv1");
                                                        // The path given is a symbolic link, so the second
                                                        // hard link is found only by looking at the file it
                                                        // leads to.
                                                        link(d, "real.kv1", "song.kv1");
                                                    },
                                                    Links::follow,
                                                    {{"real.kv1", "old"}, {"other.kv1", "old"}},
                                                    {"song.kv1"},
                                                    true},
                                           // Files a document carries never write through a name they find.
                                           LinkCase{"extraction_replaces_the_link_itself",
                                                    [](const test::TempDir& d) {
                                                        d.write("real.kv1", "old");
                                                        // With replace, the link is swapped for a plain file
                                                        // holding "new", and "real.kv1", which it pointed
                                                        // to, keeps "old".
                                                        link(d, "real.kv1", "song.kv1");
                                                    },
                                                    Links::replace,
                                                    {{"real.kv1", "old"}, {"song.kv1", "new"}},
                                                    {},
                                                    false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Root saving another user's file leaves it that user's, with its group and mode.
TEST_F(SafeWriteTest, KeepsOwnerGroupAndModeOfTheReplacedFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "only the superuser may give a file to another user";
    const std::string path = dir_.write("theirs.kv1", "old");
    // chown takes plain numbers, so no such accounts need to exist. User and group differ from
    // each other, so mixing them up would be noticed.
    constexpr uid_t other_user = 65534;
    constexpr gid_t other_group = 65533;
    ASSERT_EQ(::chown(path.c_str(), other_user, other_group), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    write_file_safely(path, bytes_of("new"));
    // Read by path after the save, so these are the values of whatever file now stands under the
    // name.
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, other_user);
    EXPECT_EQ(st.st_gid, other_group);
    // The mask drops the bits for the file type and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(dir_.read("theirs.kv1"), "new");
}

} // namespace
} // namespace kv::platform
