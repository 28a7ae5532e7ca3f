/*
 * Gives a test its own temporary skins folder and a recorder that receives the message boxes while
 * the test runs. SetUp installs the recorder as the program's user services and TearDown takes it
 * out again, so a fixture that overrides either must call it. The image writers return strings of
 * raw bytes, ready for dir.write.
 */
#pragma once
// A skins folder of its own for each test, a message-box recorder, and writers for small image
// fixtures.

#include "platform/framework/user_services.h"
#include "platform/gui/gui_fixture.h"
#include "platform/gui/image/png.h"
#include "support/temp_dir.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kv::test {

// A 24-bit bottom-up BMP of 0x00RRGGBB pixels, rows top first.
inline std::string bmp_bytes(int w, int h, const std::vector<uint32_t>& pixels) {
    // Rows are padded to a multiple of 4 bytes: 3 pixels take 9 bytes and 12 with padding.
    const int row = (w * 3 + 3) / 4 * 4;
    const uint32_t size = 54 + static_cast<uint32_t>(row * h);
    std::string b;
    auto u16 = [&](uint32_t v) { b.push_back(static_cast<char>(v)), b.push_back(static_cast<char>(v >> 8)); };
    auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
    b += "BM";
    u32(size), u32(0), u32(54), u32(40), u32(static_cast<uint32_t>(w)), u32(static_cast<uint32_t>(h));
    u16(1), u16(24), u32(0), u32(static_cast<uint32_t>(row * h)), u32(2835), u32(2835), u32(0), u32(0);
    for (int y = h - 1; y >= 0; --y) {
        for (int x = 0; x < w; ++x) {
            const uint32_t p =
                pixels[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)];
            // The format stores blue, green, red.
            b.push_back(static_cast<char>(p)), b.push_back(static_cast<char>(p >> 8)),
                b.push_back(static_cast<char>(p >> 16));
        }
        b.append(static_cast<size_t>(row - w * 3), '\0');
    }
    return b;
}

inline std::string png_bytes(int w, int h, const std::vector<uint32_t>& argb) {
    platform::Image image;
    image.width = w;
    image.height = h;
    image.argb = argb;
    const std::vector<uint8_t> png = platform::write_png(image);
    return {png.begin(), png.end()};
}

class SkinTest : public GuiTest {
  protected:
    void SetUp() override { platform::set_user_services(&ui); }
    // ui is a member and dies with the fixture, so the services must not point at it afterwards.
    void TearDown() override { platform::set_user_services(nullptr); }
    std::string skins() const { return dir.path() + "/"; }

    TempDir dir;
    platform::RecordingUserServices ui;
};

} // namespace kv::test
