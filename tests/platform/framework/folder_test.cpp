/*
 * Checks list_files, which turns a folder into an ordered list of FolderEntry records, and the two
 * functions that locate the running program. The fixture builds one fixed tree on disk for each
 * test that uses it, so adding a name there changes the expected lists of several tests at once.
 * The cases on links, permissions and missing paths build small trees of their own. Order is part
 * of the contract here: ElementsAre compares position by position, so a list with the right files
 * in another order fails.
 */
#include "platform/framework/folder.h"

#include "platform/framework/disk_file.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace kv::platform {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

ListOptions recursive() {
    ListOptions options;
    options.recursive = true;
    return options;
}

// Keeps the order of the entries, since the callers compare positions as well as names.
std::vector<std::string> relative_paths(const std::vector<FolderEntry>& entries) {
    std::vector<std::string> out;
    for (const FolderEntry& e : entries) out.push_back(e.relative_path);
    return out;
}

// Names chosen so that byte order differs from a case-blind or a whole-path order:
// "A.kv1" < "a" < "a.txt" as bytes, "a/..." is walked where "a" falls, "é" sorts after "z".
class FolderTest : public ::testing::Test {
  protected:
    FolderTest() {
        for (const char* name : {"b.txt", "a.txt", "A.kv1", "a/z.so", "a/y.SO", "a/deeper/x.Kv1",
                                 "c/d/e/f.txt", "é.txt", "Makefile", "x.tar.gz", "empty/.hidden.so"})
            dir_.write(name, "x");
        // A folder with no file in it must add no entry to any list.
        dir_.make_folder("empty/nothing");
    }
    test::TempDir dir_;
};

TEST_F(FolderTest, TopLevelOnlyByDefault) {
    // The folders "a", "c" and "empty" stand in the same place but are absent from the result, as
    // entries stand for files.
    const auto entries = list_files(dir_.path());
    EXPECT_THAT(relative_paths(entries),
                ElementsAre("A.kv1", "Makefile", "a.txt", "b.txt", "x.tar.gz", "é.txt"));
    // Ends the test on an empty list, because entries[0] below would then read out of bounds.
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries[0].path, dir_.path() + "/A.kv1");
}

TEST_F(FolderTest, RecursiveWalksFoldersInSortedOrder) {
    // "a/..." comes before "a.txt" because a folder sorts by its bare name, and "a" is shorter
    // than "a.txt". Sorting whole paths would turn this round, as '.' is 0x2E and '/' is 0x2F.
    const auto entries = list_files(dir_.path(), recursive());
    EXPECT_THAT(relative_paths(entries),
                ElementsAre("A.kv1", "Makefile", "a/deeper/x.Kv1", "a/y.SO", "a/z.so", "a.txt", "b.txt",
                            "c/d/e/f.txt", "empty/.hidden.so", "x.tar.gz", "é.txt"));
    for (const FolderEntry& e : entries) {
        EXPECT_EQ(e.path, dir_.path() + "/" + e.relative_path);
        EXPECT_TRUE(DiskFile::exists(e.path)) << e.path;
    }
    // A trailing '/' on the folder makes no double separator.
    EXPECT_EQ(list_files(dir_.path() + "/", recursive())[0].path, dir_.path() + "/A.kv1");
}

struct FilterCase {
    // Becomes the last part of the test's name, so it must be unique and made of letters, digits
    // and underscores.
    const char* name;
    std::vector<std::string> extensions;
    std::vector<std::string> expected;
};

// GoogleTest finds this by argument type and uses it in messages; without it a failure would dump
// the raw bytes of the struct.
void PrintTo(const FilterCase& c, std::ostream* os) {
    *os << c.name;
}

class FolderFilter : public FolderTest, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(FolderFilter, MatchesWholeExtensionIgnoringCase) {
    ListOptions options = recursive();
    options.extensions = GetParam().extensions;
    EXPECT_THAT(relative_paths(list_files(dir_.path(), options)), ElementsAreArray(GetParam().expected));
}

// The extension is what follows the last dot: "x.tar.gz" is found by "gz" but not by "tar". "s"
// and "o" find nothing although "a/z.so" contains both, and "Makefile" has no dot and so no
// extension to match.
INSTANTIATE_TEST_SUITE_P(
    Folder, FolderFilter,
    ::testing::Values(FilterCase{"lower", {"so"}, {"a/y.SO", "a/z.so", "empty/.hidden.so"}},
                      FilterCase{"upper", {"SO"}, {"a/y.SO", "a/z.so", "empty/.hidden.so"}},
                      FilterCase{"with_dot", {".so"}, {"a/y.SO", "a/z.so", "empty/.hidden.so"}},
                      FilterCase{"several",
                                 {"kv1", "txt"},
                                 {"A.kv1", "a/deeper/x.Kv1", "a.txt", "b.txt", "c/d/e/f.txt", "é.txt"}},
                      FilterCase{"last_dot_only", {"gz"}, {"x.tar.gz"}},
                      FilterCase{"no_partial_match", {"s", "o", "tar", "kv"}, {}},
                      FilterCase{"no_extension_never_matches_text", {"Makefile"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Folder, MissingOrNonFolderGivesNothing) {
    test::TempDir dir;
    const std::string file = dir.write("plain.txt", "x");
    // A wrong path comes back as an empty list and not as an exception, so a caller cannot tell it
    // from a folder without files.
    EXPECT_THAT(list_files(dir / "missing", recursive()), IsEmpty());
    EXPECT_THAT(list_files(file, recursive()), IsEmpty());
    EXPECT_THAT(list_files(dir.path()),
                ElementsAre(::testing::Field(&FolderEntry::relative_path, "plain.txt")));
}

TEST(Folder, SymbolicLinksAreFollowedAndLoopsWalkedOnce) {
    test::TempDir dir;
    dir.write("top.so", "x");
    dir.write("a/in_a.so", "x");
    dir.write("b/in_b.so", "x");
    // A relative target is resolved from the folder holding the link, so ".." seen from "a" is the
    // top folder.
    fs::create_directory_symlink("..", dir / "a/up");           // loop back to the top
    fs::create_directory_symlink(dir / "b", dir / "a/to_b");    // b reached twice
    fs::create_directory_symlink(".", dir / "b/self");          // a folder inside itself
    fs::create_symlink(dir / "top.so", dir / "b/link.so");      // a link to a file is a file
    fs::create_symlink(dir / "gone.so", dir / "b/dangling.so"); // a dangling link is nothing

    // "up" and "self" lead to folders already entered and add nothing, and "b" itself is passed
    // over later for the same reason. Files are not merged like that: top.so is listed under its
    // own name and again as link.so.
    const auto entries = list_files(dir.path(), recursive());
    // "a" is walked first, so b's files appear under the first way that reached them.
    EXPECT_THAT(relative_paths(entries),
                ElementsAre("a/in_a.so", "a/to_b/in_b.so", "a/to_b/link.so", "top.so"));
}

TEST(Folder, UnreadableSubFolderIsSkipped) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not apply to root";
    test::TempDir dir;
    dir.write("a/hidden.so", "x");
    dir.write("b/seen.so", "x");
    // Access goes away after the file is written, since nothing could be created in "a"
    // afterwards. The walk must still go on to "b".
    fs::permissions(dir / "a", fs::perms::none);
    EXPECT_THAT(relative_paths(list_files(dir.path(), recursive())), ElementsAre("b/seen.so"));
}

TEST(Folder, ExecutablePathAndFolder) {
    const std::string exe = executable_path();
    const std::string folder = executable_folder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.front(), '/');
    EXPECT_NE(folder.back(), '/');
    // The folder is the program's path up to, but without, the last slash.
    EXPECT_EQ(exe.substr(0, folder.size() + 1), folder + "/");
    // Tied to the name of the test program in the build, so renaming that program means changing
    // this line.
    EXPECT_EQ(fs::path(exe).filename(), "kv_platform_framework_tests");
    EXPECT_TRUE(DiskFile::exists(exe));
    EXPECT_TRUE(fs::is_directory(folder));
}

} // namespace
} // namespace kv::platform
