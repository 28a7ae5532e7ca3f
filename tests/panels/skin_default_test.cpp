// The committed default skin is what its generator draws, every part of it loads quietly, and
// its pictures look as they did (a gallery compared with a committed picture; KV_UPDATE_GOLDEN=1
// rewrites it after an intended change: look at it before committing).

#include "panels/skin.h"
#include "panels/skin_default.h"
#include "panels/skin_fixture.h"
#include "platform/gui/device_context.h"
#include "platform/gui/image/png.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace kv {
namespace {

// Without KV_TEST_DATA the path is relative, so the tests must start in the folder that holds
// tests/data. The result ends in a slash because callers append folder names to it directly.
std::string committed_skins() {
    const char* root = std::getenv("KV_TEST_DATA");
    return std::string(root ? root : "tests/data") + "/../../resources/skins/";
}

class DefaultSkinTest : public test::SkinTest {};

// The comparison runs both ways: each generated file must be committed with the same bytes, and a
// committed file that the generator does not make, such as one left after a rename, fails too.
TEST_F(DefaultSkinTest, CommittedFilesAreWhatTheGeneratorDraws) {
    const std::string folder = committed_skins() + "default/";
    std::set<std::string> generated;
    for (const default_skin_file& f : make_default_skin()) {
        generated.insert(f.name);
        // Text mode would change bytes on platforms that translate line ends.
        std::ifstream in(folder + f.name, std::ios::binary);
        ASSERT_TRUE(in) << f.name << " is not committed; run kv_make_default_skin";
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                         std::istreambuf_iterator<char>()};
        EXPECT_TRUE(bytes == f.bytes) << f.name << " differs from what the generator draws";
    }
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        EXPECT_TRUE(generated.count(entry.path().filename().string()) == 1)
            << entry.path() << " is not generated";

    // Written out, the files are the same again.
    ASSERT_TRUE(write_default_skin(dir / "again"));
    for (const default_skin_file& f : make_default_skin()) {
        const std::string text = dir.read("again/" + f.name);
        EXPECT_TRUE(std::vector<uint8_t>(text.begin(), text.end()) == f.bytes) << f.name;
    }
}

// frames is a count; GetLastFrame is an index from zero, so 32 frames are checked against 31 + 1.
struct expected_image {
    const char* name;
    int kind;
    int mouse_response;
    int frames;
};

const std::vector<expected_image>& widget_images() {
    static const std::vector<expected_image> images = {
        {"knob_sm", 1, 0, 32},    {"knob_med", 1, 0, 48},   {"switch_rotary", 1, 3, 36},
        {"vslider_med", 0, 0, 1}, {"hslider_med", 0, 1, 1}, {"button", 1, 2, 2},
        {"button_sm", 1, 2, 2},   {"led", 1, 2, 2},         {"bar_graph1", 3, -1, 2},
        {"arrow_left", 1, 2, 2},  {"arrow_right", 1, 2, 2}, {"drop_down", 1, 2, 2},
        {"lines", 1, -1, 1},      {"background", 1, 0, 1},
    };
    return images;
}

TEST_F(DefaultSkinTest, EveryImageAndStyleLoadsQuietly) {
    SkinList list(committed_skins());
    SkinInfo* skin = list.FindSkin("default");
    ASSERT_EQ(skin->GetName(), "default");
    for (const expected_image& e : widget_images()) {
        skin_image_ref image = skin->GetImage(e.name);
        ASSERT_TRUE(image) << e.name;
        EXPECT_EQ(image->GetKind(), e.kind) << e.name;
        EXPECT_EQ(image->GetMouseResponse(), e.mouse_response) << e.name;
        EXPECT_EQ(image->GetLastFrame() + 1, e.frames) << e.name;
        // Argument 1 asks for the grey form, which must load too.
        EXPECT_TRUE(skin->GetImage(e.name, nullptr, 1)) << e.name;
    }
    skin_image_ref slider = skin->GetImage("vslider_med");
    EXPECT_EQ(slider->GetHandleRect(), (platform::Rect{0, 100, 20, 112}));
    // The handle picture takes rows 100 to 111, so the travel of 88 is 100 less its 12 rows.
    EXPECT_EQ(slider->GetHandleRange(), (std::pair<int32_t, int32_t>{0, 88}));
    skin_image_ref bar = skin->GetImage("bar_graph1");
    // Every segment count fits the lit frame: (segments + 1) x pitch + first - 1 rows at full scale.
    EXPECT_EQ((bar->GetSegmentCount() + 1) * bar->GetHandleRange().second + bar->GetHandleRange().first - 1,
              bar->GetFrameHeight());
    skin_image_ref lines = skin->GetImage("lines");
    EXPECT_EQ(lines->GetWidth() - lines->GetFrameWidth(), 2); // the line thickness

    const std::vector<std::string> installed = {"DejaVu Sans", "DejaVu Sans Mono", "DejaVu Serif"};
    for (const char* style : {"normal", "heading 1", "heading 2", "heading 3", "user 1", "user 2", "user 3",
                              "control_label", "control_edit", "panel_group", "module_title", "plug", "tty",
                              "sdk", "selector_text", "switch_label"}) {
        const SkinFontInfo* info = skin->GetFontInfo(style);
        // A missing style comes back as the one shared fallback, so the address tells it apart.
        ASSERT_NE(info, &fallback_skin_font()) << style;
        // A style with no available family keeps Arial, which is not in this list.
        EXPECT_TRUE(std::find(installed.begin(), installed.end(), info->family) != installed.end())
            << style << ": " << info->family;
        EXPECT_GT(info->GetCharSize().cy, 0) << style;
    }
    EXPECT_EQ(skin->GetFontInfoByIndex(1)->name, "heading 1");
    EXPECT_EQ(skin->GetFontInfo("control_edit")->background, 0xFFFFFF);
    EXPECT_TRUE(ui.message_boxes.empty());
}

// Every widget image as the controls show it, on the tiled background.
platform::Surface gallery(SkinInfo& skin) {
    platform::Surface sheet(360, 200);
    platform::DeviceContext dc(sheet);
    skin_image_ref back = skin.GetImage("background");
    for (int y = 0; y < sheet.height(); y += back->GetHeight())
        for (int x = 0; x < sheet.width(); x += back->GetWidth())
            back->Blit(dc, x, y, back->GetWidth(), back->GetHeight(), 0, 0);

    int x = 4;
    int y = 4;
    // x and y are shared by reference, so each call goes on where the last ended. Frames are
    // stacked downwards in the image: frame f starts at row f * fh.
    auto frames = [&](const char* name, const std::vector<int>& which) {
        skin_image_ref image = skin.GetImage(name);
        const int fw = image->GetFrameWidth(), fh = image->GetFrameHeight();
        // A group moves to the next row whole. Three frames 30 wide need 3 x 34 = 102 pixels, so
        // they fit at x = 258 but not at 259.
        if (x + static_cast<int>(which.size()) * (fw + 4) > sheet.width()) {
            x = 4;
            y += 44;
        }
        for (int f : which) {
            image->Blit(dc, x, y, fw, fh, 0, f * fh);
            x += fw + 4;
        }
        x += 6;
    };
    frames("knob_sm", {0, 16, 31});
    frames("knob_med", {0, 24, 47});
    frames("switch_rotary", {0, 9, 27});
    frames("button", {0, 1});
    frames("button_sm", {0, 1});
    frames("led", {0, 1});
    frames("arrow_left", {0, 1});
    frames("arrow_right", {0, 1});
    frames("drop_down", {0, 1});

    // Sliders: the track, then the handle at 25 %.
    skin_image_ref v = skin.GetImage("vslider_med");
    const platform::Rect vh = v->GetHandleRect();
    const int vx = 8, vy = 92;
    v->Blit(dc, vx, vy, v->GetFrameWidth(), v->GetFrameHeight(), 0, 0);
    // A vertical slider counts from the bottom: 25 % of 88 is 22, which leaves 66 rows above the
    // handle. The handle picture is cut from the same image.
    v->Blit(dc, vx + vh.left, vy + 66, vh.width(), vh.height(), vh.left, vh.top);
    skin_image_ref h = skin.GetImage("hslider_med");
    const platform::Rect hh = h->GetHandleRect();
    const int hx = 40, hy = 92;
    h->Blit(dc, hx, hy, h->GetFrameWidth(), h->GetFrameHeight(), 0, 0);
    h->Blit(dc, hx + 22, hy + hh.top, hh.width(), hh.height(), hh.left, hh.top);

    // The bar graph with five of its segments lit.
    skin_image_ref bar = skin.GetImage("bar_graph1");
    const int fw = bar->GetFrameWidth(), fh = bar->GetFrameHeight(), lit = 5 * bar->GetHandleRange().second;
    // The lowest rows come from frame 0, the lit one, and the rest from frame 1 at matching
    // heights. With 100 rows and 40 lit, rows 60 to 99 are copied from frame 0 and rows 0 to 59
    // from image rows 100 to 159.
    bar->Blit(dc, 160, 92 + fh - lit, fw, lit, 0, fh - lit);
    bar->Blit(dc, 160, 92, fw, fh - lit, 0, fh);

    // A group frame 160 x 80 from the corner and edge pieces.
    skin_image_ref lines = skin.GetImage("lines");
    const int FW = lines->GetFrameWidth(), FH = lines->GetFrameHeight(), T = lines->GetWidth() - FW;
    const int S = lines->GetSegmentCount();
    const int L = 190, Y = 100, R = 350, B = 190;
    // Corners are half a frame each way; the + 1 skips the middle line of an odd size: of 21
    // columns, 0 to 9 and 11 to 20 are used.
    lines->Blit(dc, L, Y, FW / 2, FH / 2, 0, 0);
    lines->Blit(dc, R - FW / 2, Y, FW / 2, FH / 2, FW / 2 + 1, 0);
    lines->Blit(dc, L, B - FH / 2, FW / 2, FH / 2, 0, FH / 2 + 1);
    lines->Blit(dc, R - FW / 2, B - FH / 2, FW / 2, FH / 2, FW / 2 + 1, FH / 2 + 1);
    // Each piece leaves out S pixels at both ends of the strip, and the last is cut short of the
    // right corner. With FW 21 and S 2, eight pieces of 17 cover 136 of 140 pixels and the ninth
    // is 4 wide. FW must exceed 2 * S, or the loop would not end.
    for (int ex = L + FW / 2; ex < R - FW / 2; ex += FW - 2 * S) {
        lines->Blit(dc, ex, Y, std::min(FW - 2 * S, R - FW / 2 - ex), T, S, FH);
        lines->Blit(dc, ex, B - T, std::min(FW - 2 * S, R - FW / 2 - ex), T, S, FH);
    }
    // The side strips start at column FW of the image and stop at the lower corners in the same
    // way.
    for (int ey = Y + FH / 2; ey < B - FH / 2; ey += FH - 2 * S) {
        lines->Blit(dc, R - T, ey, T, std::min(FH - 2 * S, B - FH / 2 - ey), FW, S);
        lines->Blit(dc, L, ey, T, std::min(FH - 2 * S, B - FH / 2 - ey), FW, S);
    }
    return sheet;
}

TEST_F(DefaultSkinTest, GalleryMatchesTheCommittedPicture) {
    SkinList list(committed_skins());
    const platform::Surface sheet = gallery(*list.FindSkin("default"));
    EXPECT_TRUE(ui.message_boxes.empty());
    test::expect_golden(sheet, "default_skin_gallery.png");
}

} // namespace
} // namespace kv
