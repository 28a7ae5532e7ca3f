/*
 * Checks on the real file system that a library copy and a private temporary file each sit in a
 * folder with mode 0700 that vanishes with the owning object. The lifetime tests build the object
 * in an inner block, keep only its path as a string, and look at the disk again once the block has
 * run the destructor. Reading that path after the block is the point of the test, so the string
 * must be declared outside it.
 */
#include "platform/vst/library_copy.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

#include <filesystem>
#include <string>

#include <sys/stat.h>

namespace kv::platform {
namespace {

namespace fs = std::filesystem;

// The mask drops the file type bits but keeps set-id and sticky bits, so a stray one also breaks
// the comparison with 0700. If stat fails, the zeroed struct gives 0, which cannot pass for 0700.
mode_t mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(LibraryCopy, EachCopyLiesAloneInAFolderOnlyTheUserMayEnterAndGoesWithItsObject) {
    test::TempDir dir;
    const std::string source = dir.write("plugin.so", "the library's bytes");
    std::string first_path;
    {
        library_copy first;
        library_copy second;
        ASSERT_TRUE(first.make(source)) << first.error();
        ASSERT_TRUE(second.make(source)) << second.error();
        first_path = first.path();
        // Both copies of the one source are alive here, so the second may not reuse the first's
        // path.
        EXPECT_NE(first.path(), second.path());
        EXPECT_EQ(fs::path(first.path()).filename(), "plugin.so");
        EXPECT_EQ(mode_of(fs::path(first.path()).parent_path()), 0700U);
        // 19 is the length of the text written to the source; a shorter copy fails the fread
        // count.
        std::string bytes(19, '\0');
        FILE* f = std::fopen(first.path().c_str(), "rb");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
        std::fclose(f);
        EXPECT_EQ(bytes, "the library's bytes");
    }
    EXPECT_FALSE(fs::exists(first_path));
    EXPECT_FALSE(fs::exists(fs::path(first_path).parent_path()));
}

TEST(LibraryCopy, AMissingSourceLeavesNothingBehind) {
    test::TempDir dir;
    library_copy copy;
    EXPECT_FALSE(copy.make(dir / "missing.so"));
    EXPECT_TRUE(copy.path().empty());
    EXPECT_NE(copy.error().find("missing.so"), std::string::npos) << copy.error();
}

// An exported plug-in reads its patch from "<name>.dat" beside the file it was loaded from: the
// copy takes that companion along when it is a plain file, and never what a link points to.
TEST(LibraryCopy, APlainDatCompanionGoesAlongAndLeavesWithTheCopy) {
    // Set at most one of plain_file and link: both create Lead.dat, and create_symlink throws if
    // the name is taken.
    struct companion_case {
        const char* name;
        bool plain_file, link;
        bool copied;
    };
    const companion_case cases[] = {
        {"a plain companion", true, false, true},
        {"no companion", false, false, false},
        {"a link as companion", false, true, false},
    };
    for (const companion_case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::string source = dir.write("Lead.so", "the library's bytes");
        // The link needs an existing target: exists() follows links, so a dangling one would look
        // absent even if it had been copied.
        const std::string secret = dir.write("elsewhere/secret.txt", "not the patch");
        if (c.plain_file) dir.write("Lead.dat", "the patch");
        if (c.link) fs::create_symlink(secret, dir / "Lead.dat");
        std::string companion;
        {
            library_copy copy;
            ASSERT_TRUE(copy.make(source)) << copy.error();
            companion = (fs::path(copy.path()).parent_path() / "Lead.dat").string();
            EXPECT_EQ(fs::exists(companion), c.copied);
            if (c.copied) {
                std::string bytes(9, '\0');
                FILE* f = std::fopen(companion.c_str(), "rb");
                ASSERT_NE(f, nullptr);
                EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
                std::fclose(f);
                EXPECT_EQ(bytes, "the patch");
            }
        }
        // Checking the folder covers the cases without a companion too, where a missing file would
        // prove nothing.
        EXPECT_FALSE(fs::exists(fs::path(companion).parent_path())) << "the folder went with the copy";
    }
}

TEST(PrivateTempFile, ItsFolderIsTheUsersAloneAndGoesWithTheObject) {
    std::string path;
    {
        private_temp_file file("kv.tmp");
        path = file.path();
        ASSERT_FALSE(path.empty());
        EXPECT_EQ(fs::path(path).filename(), "kv.tmp");
        EXPECT_EQ(mode_of(fs::path(path).parent_path()), 0700U);
        // Opening for writing ensures the file exists, so the destructor has to remove a folder
        // that is not empty.
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(fs::path(path).parent_path()));
}

} // namespace
} // namespace kv::platform
