// Blending skin images into the painting tile, bit for bit.

#include "panels/gamma.h"
#include "panels/skin_bitmap.h"
#include "platform/gui/device_context.h"

#include <gtest/gtest.h>

#include <memory>

namespace kv {
namespace {

using platform::DeviceContext;
using platform::Surface;

// Checks the table from levels to linear light and its inverse against each other. Levels 0 to 2
// all map to 0, so only levels from 3 up can come back unchanged.
TEST(Gamma, TablesAndInverse) {
    const auto& g = gamma_table();
    EXPECT_EQ(g[0], 0);
    EXPECT_EQ(g[255], 16384);
    EXPECT_EQ(g[1], 0);
    EXPECT_EQ(g[2], 0);
    for (int i = 3; i < 256; ++i) EXPECT_EQ(gamma_to_level(g[static_cast<size_t>(i)]), i) << i;
    // The three lowest levels share the entry 0, and the inverse settles on the lowest of them.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(gamma_to_level(g[static_cast<size_t>(i)]), 0);
    EXPECT_EQ(gamma_to_level(16384), 255);
    // Input outside 0 to 16384 is held to the end levels, so a sum that overshoots still gives a
    // valid level.
    EXPECT_EQ(gamma_to_level(1 << 20), 255);
    EXPECT_EQ(gamma_to_level(-5), 0);
    const auto& m = gamma_thresholds();
    EXPECT_EQ(gamma_to_level(m[100]), 99); // a midpoint goes to the lower level
    EXPECT_EQ(gamma_to_level(m[100] + 1), 100);
    // One below the midpoint of entries 100 and 101 is still nearer to 100, so the inverse rounds
    // to the nearest level.
    EXPECT_EQ(gamma_to_level((g[100] + g[101]) / 2 - 1), 100);
}

// Takes w * h pixels row by row. The top byte is transparency, not opacity: 0x00 covers the tile
// and 0xFF leaves it alone.
std::unique_ptr<CSkinBitmap> colour_image(int w, int h, std::vector<uint32_t> pixels) {
    auto image = std::make_unique<CSkinBitmap>();
    image->SetColourPixels(w, h, std::move(pixels));
    return image;
}

TEST(Blit, PixelRules) {
    struct Case {
        uint32_t source;
        uint32_t tile;
        uint32_t plain;
        uint32_t gamma;
    };
    // The plain results fit weights out of 256, rounded down. For 0x40FF0000 over 0x0000FF the
    // source weighs 192 and the tile 64: red is 255 * 192 / 256 = 191 (BF), blue 255 * 64 / 256 =
    // 63 (3F).
    const std::vector<Case> cases = {
        {0x00FFFFFF, 0x000000, 0xFFFFFF, 0xFFFFFF}, // opaque copies
        {0xFF123456, 0x654321, 0x654321, 0x654321}, // fully transparent leaves the tile
        {0x80FFFFFF, 0x000000, 0x7F7F7F, 0xBABABA}, // the mix in linear light is brighter
        {0x80000000, 0xFFFFFF, 0x7F7F7F, 0xBABABA}, {0x40FF0000, 0x0000FF, 0xBF003F, 0xE00088},
        {0x01102030, 0xFFFFFF, 0x102030, 0x192533},
    };
    for (const Case& c : cases) {
        const auto image = colour_image(1, 1, {c.source});
        Surface tile(1, 1, c.tile);
        DeviceContext dc(tile);
        image->Blit(dc, 0, 0, 1, 1, 0, 0);
        EXPECT_EQ(tile.at(0, 0), c.plain) << std::hex << c.source;
        // Blit has already changed the pixel, so the tile is reset before the gamma blend reads
        // it.
        tile.fill(c.tile);
        image->BlitGamma(dc, 0, 0, 1, 1, 0, 0);
        EXPECT_EQ(tile.at(0, 0), c.gamma) << std::hex << c.source;
    }
}

TEST(Blit, ColourCoverage) {
    CSkinBitmap coverage;
    // Here a higher value means more paint, the reverse of a colour image's top byte: 255 gives
    // the full colour and 0 keeps the tile.
    coverage.SetGreyPixels(4, 1, {255, 0, 128, 64});
    Surface tile(4, 1, 0x000000);
    DeviceContext dc(tile);
    coverage.BlitColour(dc, 0, 0, 4, 1, 0, 0, platform::rgb(0xFF, 0x80, 0x00));
    EXPECT_EQ(tile.at(0, 0), 0xFF8000u);
    EXPECT_EQ(tile.at(1, 0), 0x000000u);
    // Half coverage takes FF to BA, not 7F, because the mix is made in linear light as in
    // BlitGamma.
    EXPECT_EQ(tile.at(2, 0), 0xBA5E00u);
    EXPECT_EQ(tile.at(3, 0), 0x884400u);
    // A colour image is not coverage, and coverage is not a colour image.
    const auto colour = colour_image(1, 1, {0});
    // Both mismatched calls must draw nothing, so the grey fill has to survive them.
    tile.fill(0x777777);
    colour->BlitColour(dc, 0, 0, 1, 1, 0, 0, 0xFFFFFF);
    coverage.Blit(dc, 0, 0, 1, 1, 0, 0);
    EXPECT_EQ(tile.at(0, 0), 0x777777u);
}

// A cut on the left or top must move the source start by the same amount. Drawn at (-1, -1), the
// image loses its first row and column, and 0x21 lands at (0, 0).
TEST(Blit, ClippingAndPlacement) {
    // 3 x 2 opaque image, pixel value = 0x10 * (row + 1) + column.
    const auto image = colour_image(3, 2, {0x10, 0x11, 0x12, 0x20, 0x21, 0x22});
    struct Case {
        const char* what;
        platform::Point origin;
        platform::Rect clip; // logical, empty: none
        int x, y, w, h, sx, sy;
        std::vector<uint32_t> tile; // 4 x 3
    };
    // Marks untouched pixels; no image pixel has this value.
    constexpr uint32_t o = 0xEEEEEE;
    const std::vector<Case> cases = {
        {"whole", {0, 0}, {}, 1, 1, 3, 2, 0, 0, {o, o, o, o, o, 0x10, 0x11, 0x12, o, 0x20, 0x21, 0x22}},
        {"viewport", {1, 1}, {}, 0, 0, 3, 2, 0, 0, {o, o, o, o, o, 0x10, 0x11, 0x12, o, 0x20, 0x21, 0x22}},
        {"part of the image", {0, 0}, {}, 0, 0, 2, 1, 1, 1, {0x21, 0x22, o, o, o, o, o, o, o, o, o, o}},
        {"left and top cut", {0, 0}, {}, -1, -1, 3, 2, 0, 0, {0x21, 0x22, o, o, o, o, o, o, o, o, o, o}},
        {"right and bottom cut", {0, 0}, {}, 2, 2, 3, 2, 0, 0, {o, o, o, o, o, o, o, o, o, o, 0x10, 0x11}},
        {"clip box", {0, 0}, {2, 0, 3, 3}, 0, 0, 3, 2, 0, 0, {o, o, 0x12, o, o, o, 0x22, o, o, o, o, o}},
        {"wholly outside", {0, 0}, {}, 4, 0, 3, 2, 0, 0, std::vector<uint32_t>(12, o)},
        {"above", {0, 0}, {}, 0, -2, 3, 2, 0, 0, std::vector<uint32_t>(12, o)},
        {"beyond the image", {0, 0}, {}, 0, 0, 4, 3, 1, 1, {0x21, 0x22, o, o, o, o, o, o, o, o, o, o}},
        {"before the image", {0, 0}, {}, 0, 0, 2, 2, -1, 0, {o, 0x10, o, o, o, 0x20, o, o, o, o, o, o}},
        {"empty", {0, 0}, {}, 0, 0, 0, 2, 0, 0, std::vector<uint32_t>(12, o)},
    };
    for (const Case& c : cases) {
        // Every image pixel is opaque, so both blends must copy it exactly and one expected tile
        // serves both.
        for (int mode = 0; mode < 2; ++mode) {
            Surface tile(4, 3, o);
            DeviceContext dc(tile);
            dc.SetViewportOrg(c.origin);
            if (!c.clip.empty()) dc.PushClip(c.clip);
            if (mode == 0)
                image->Blit(dc, c.x, c.y, c.w, c.h, c.sx, c.sy);
            else
                image->BlitGamma(dc, c.x, c.y, c.w, c.h, c.sx, c.sy);
            EXPECT_EQ(std::vector<uint32_t>(tile.pixels(), tile.pixels() + 12), c.tile)
                << c.what << " " << mode;
        }
    }
}

TEST(Blit, ClipToDcArithmetic) {
    Surface tile(128, 128);
    DeviceContext dc(tile);
    // The box is given by its edges, left, top, right and bottom, with the last two outside it.
    dc.PushClip({10, 20, 50, 60});
    int x = 5, y = 15, w = 100, h = 100, sx = 0, sy = 0;
    // The arguments are changed in place, and false means something is left to draw. Moving x from
    // 5 to 10 and y from 15 to 20 advances sx and sy by 5, and the width becomes 50 - 10 = 40.
    EXPECT_FALSE(CSkinBitmap::ClipToDC(dc, x, y, w, h, sx, sy));
    EXPECT_EQ((std::vector<int>{x, y, w, h, sx, sy}), (std::vector<int>{10, 20, 40, 40, 5, 5}));
    x = 0, y = 0, w = 10, h = 10, sx = 0, sy = 0;
    // This rectangle ends at 10, where the box begins, so nothing is left and the result is true.
    EXPECT_TRUE(CSkinBitmap::ClipToDC(dc, x, y, w, h, sx, sy));
}

// Only pixels with a zero top byte keep their colour; even the slightest transparency, 0x01, turns
// white into black.
TEST(MaskedDeviceBitmap, TransparencyBlacksOut) {
    const auto image = colour_image(3, 1, {0x00123456, 0x01FFFFFF, 0xFF000000});
    const Surface* device = image->GetMaskedDeviceBitmap();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->at(0, 0), 0x123456u);
    EXPECT_EQ(device->at(1, 0), 0u);
    EXPECT_EQ(device->at(2, 0), 0u);
    EXPECT_EQ(image->GetMaskedDeviceBitmap(), device); // made once
    CSkinBitmap grey;
    grey.SetGreyPixels(1, 1, {9});
    EXPECT_EQ(grey.GetMaskedDeviceBitmap(), nullptr);
}

TEST(GreyPixels, AverageOfTheChannels) {
    platform::Image source;
    source.width = 3;
    source.height = 1;
    source.argb = {0x00FFFFFF, 0x00FF0000, 0x00010203};
    CSkinBitmap image;
    image.MakeGreyPixels(source);
    EXPECT_EQ(image.GetFormat(), 1);
    // The mean is unweighted: pure red gives 255 / 3 = 85, and (1 + 2 + 3) / 3 = 2.
    EXPECT_EQ(image.GetGreyPixels(), (std::vector<uint8_t>{255, 85, 2}));
    EXPECT_EQ(image.GetPixel8(1, 0), 85);
    // A grey image has no colour pixels, so the 32-bit read gives 0 even where the grey value is
    // 85.
    EXPECT_EQ(image.GetPixel32(1, 0), 0u);
}

} // namespace
} // namespace kv
