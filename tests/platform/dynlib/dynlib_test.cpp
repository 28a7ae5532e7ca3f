#include "platform/dynlib/dynlib.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kv::platform {
namespace {

TEST(DynamicLibrary, LoadsALibraryAndFindsItsExports) {
    DynamicLibrary library;
    ASSERT_TRUE(library.open(KV_SCAN_PLUGIN_PATH)) << library.error();
    EXPECT_TRUE(library.is_open());
    EXPECT_TRUE(library.error().empty());

    // The test library's entry answers 0 for a module index it does not have.
    const auto get_properties = library.function<int32_t (*)(int32_t, void*)>("getModuleProperties");
    ASSERT_NE(get_properties, nullptr);
    EXPECT_EQ(get_properties(99, nullptr), 0);

    EXPECT_EQ(library.symbol("main"), nullptr); // the library makes its objects through "makeModule"
    EXPECT_EQ(library.symbol(nullptr), nullptr);

    // Moving hands the library over; the moved-from object holds nothing.
    DynamicLibrary moved = std::move(library);
    EXPECT_FALSE(library.is_open());
    EXPECT_EQ(library.symbol("getModuleProperties"), nullptr);
    EXPECT_NE(moved.symbol("getModuleProperties"), nullptr);
    moved.close();
    EXPECT_FALSE(moved.is_open());
    EXPECT_EQ(moved.symbol("getModuleProperties"), nullptr);
}

// A library finds its own file from the address of its code; what lies in no loaded file has none.
TEST(DynamicLibrary, TheFileHoldingAnAddressIsTheOneTheLoaderMapped) {
    DynamicLibrary library;
    ASSERT_TRUE(library.open(KV_SCAN_PLUGIN_PATH)) << library.error();
    const void* entry = library.symbol("getModuleProperties");
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(std::filesystem::equivalent(library_path_of(entry), KV_SCAN_PLUGIN_PATH))
        << library_path_of(entry);
    EXPECT_TRUE(std::filesystem::equivalent(library_path_of(reinterpret_cast<const void*>(&library_path_of)),
                                            "/proc/self/exe"));
    int on_the_stack = 0;
    EXPECT_EQ(library_path_of(&on_the_stack), "");
    EXPECT_EQ(library_path_of(nullptr), "");
}

TEST(DynamicLibrary, FailedLoadsExplainThemselves) {
    test::TempDir dir;
    const std::string not_a_library = dir.write("garbage.so", "this is text, not a shared library");
    struct Case {
        std::string path;
        std::string expected_in_error;
    } cases[] = {
        {dir / "missing.so", "missing.so"},
        {not_a_library, "garbage.so"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        DynamicLibrary library;
        EXPECT_FALSE(library.open(c.path));
        EXPECT_FALSE(library.is_open());
        EXPECT_NE(library.error().find(c.expected_in_error), std::string::npos) << library.error();
        EXPECT_EQ(library.path(), c.path);
    }
}

TEST(DynamicLibrary, ABareNameIsNotLookedUpInTheSystemFolders) {
    // "libm.so.6" exists in the system folders; a plug-in is only ever loaded from where it lies.
    DynamicLibrary library;
    EXPECT_FALSE(library.open("libm.so.6"));
    EXPECT_FALSE(library.error().empty());
}

TEST(DynamicLibrary, OpeningAgainReleasesTheFormerLibrary) {
    DynamicLibrary library;
    ASSERT_TRUE(library.open(KV_SCAN_PLUGIN_PATH));
    EXPECT_FALSE(library.open("/nonexistent/x.so"));
    EXPECT_EQ(library.symbol("getModuleProperties"), nullptr);
}

// Whether the process maps a file of that name (the loader's own record of what is loaded).
bool is_mapped(const std::string& file) {
    std::ifstream maps("/proc/self/maps");
    std::stringstream all;
    all << maps.rdbuf();
    return all.str().find(file) != std::string::npos;
}

TEST(DynamicLibrary, APrivateCopyIsALoadOfItsOwnThatLeavesNothingOnDisk) {
    test::TempDir dir;
    // The library sits in a folder of its own, so that the test can replace it.
    const std::string original = dir / "plugin.kvp";
    std::filesystem::copy_file(KV_SCAN_PLUGIN_PATH, original);

    DynamicLibrary first;
    ASSERT_TRUE(first.open_private_copy(original)) << first.error();
    EXPECT_EQ(first.path(), original);
    ASSERT_NE(first.loaded_from(), original);
    // The copy and its folder are gone at once; the mapping lives on.
    EXPECT_FALSE(std::filesystem::exists(first.loaded_from()));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(first.loaded_from()).parent_path()));
    EXPECT_TRUE(is_mapped(first.loaded_from()));

    // The original may now be replaced on disk; a second private copy is a load of its own
    // (the loader would hand the first library back for the same name).
    std::filesystem::remove(original);
    std::filesystem::copy_file(KV_SCAN_PLUGIN_PATH, original);
    DynamicLibrary second;
    ASSERT_TRUE(second.open_private_copy(original)) << second.error();
    EXPECT_NE(second.loaded_from(), first.loaded_from());
    EXPECT_NE(second.symbol("getModuleProperties"), first.symbol("getModuleProperties"));

    // Each is unmapped with its own last holder.
    const std::string first_copy = first.loaded_from();
    first.close();
    EXPECT_FALSE(is_mapped(first_copy));
    EXPECT_TRUE(is_mapped(second.loaded_from()));
}

TEST(DynamicLibrary, APrivateCopyThatCannotBeMadeSaysWhy) {
    test::TempDir dir;
    DynamicLibrary missing;
    EXPECT_FALSE(missing.open_private_copy(dir / "missing.kvp"));
    EXPECT_NE(missing.error().find("missing.kvp"), std::string::npos) << missing.error();
    // Nothing is left in the temporary folder by a failed copy either.
    const std::string garbage = dir.write("garbage.kvp", "not a library");
    DynamicLibrary bad;
    const char* before = std::getenv("TMPDIR");
    const std::string kept = before != nullptr ? before : "";
    ::setenv("TMPDIR", dir.path().c_str(), 1);
    EXPECT_FALSE(bad.open_private_copy(garbage));
    if (before != nullptr)
        ::setenv("TMPDIR", kept.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    EXPECT_FALSE(bad.error().empty());
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1u) << "only garbage.kvp stays";
}

} // namespace
} // namespace kv::platform
