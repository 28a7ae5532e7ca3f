#pragma once
// What every GUI test needs before its first font or window: the font set of tests/data/gui
// (so text renders the same on every machine) and the application object.

#include "platform/gui/gui_application.h"
#include "platform/gui/image/png.h"
#include "platform/gui/image/surface.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace kv::test {

inline std::string gui_data(const std::string& name) {
    const char* root = std::getenv("KV_TEST_DATA");
    return std::string(root ? root : "tests/data") + "/gui/" + name;
}

class GuiTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // fontconfig reads this once, when the application object starts it.
        setenv("FONTCONFIG_FILE", gui_data("fonts.conf").c_str(), 1);
        platform::ensure_gui_application();
    }
};

// Pixels of the surface that differ from a plain fill, as a count.
inline int count_not(const platform::Surface& s, uint32_t fill) {
    int n = 0;
    for (int y = 0; y < s.height(); ++y)
        for (int x = 0; x < s.width(); ++x) n += s.at(x, y) != fill;
    return n;
}

// Compares a picture with the committed tests/data/gui/<name> pixel for pixel; on a difference the
// picture drawn now is left in the test's temporary folder. KV_UPDATE_GOLDEN=1 rewrites the
// committed picture instead, after an intended change (look at it before committing).
inline void expect_golden(const platform::Surface& drawn, const std::string& name) {
    const std::string golden = gui_data(name);
    if (const char* update = std::getenv("KV_UPDATE_GOLDEN"); update && *update == '1') {
        platform::save_surface_png(drawn, golden);
        GTEST_SKIP() << "rewrote " << golden;
    }
    const platform::Image expected = platform::read_png_file(golden);
    const platform::Image actual = platform::image_from_surface(drawn);
    ASSERT_EQ(expected.width, actual.width) << golden;
    ASSERT_EQ(expected.height, actual.height) << golden;
    if (actual.argb == expected.argb) return;
    int differing = 0;
    for (size_t i = 0; i < actual.argb.size(); ++i) differing += actual.argb[i] != expected.argb[i];
    const std::string out = ::testing::TempDir() + name.substr(0, name.rfind('.')) + "_actual.png";
    platform::save_surface_png(drawn, out);
    ADD_FAILURE() << differing << " pixels differ from " << golden << "; the picture drawn now is in " << out;
}

} // namespace kv::test
