#include "platform/dynlib/dynlib.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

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

} // namespace
} // namespace kv::platform
