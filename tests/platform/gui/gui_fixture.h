#pragma once
// What every GUI test needs before its first font or window: the font set of tests/data/gui
// (so text renders the same on every machine) and the application object.

#include "platform/gui/gui_application.h"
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

} // namespace kv::test
