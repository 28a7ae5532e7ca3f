// Skin images: description texts, loading PNG and BMP files with masks and key colours, and the
// look-up of an image in a skin with its cache and fallbacks.

#include "panels/skin.h"
#include "panels/skin_bitmap.h"
#include "panels/skin_fixture.h"
#include "platform/gui/image/png.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace kv {
namespace {

using test::bmp_bytes;
using test::png_bytes;
using test::SkinTest;

TEST(SkinImageDescription, KeysAndTokens) {
    struct Case {
        std::string text;
        void (*check)(const skin_image_description&);
    };
    const std::vector<Case> cases = {
        {"", [](const skin_image_description& d) { EXPECT_EQ(d, skin_image_description{}); }},
        {"type slider\ntype wheel", [](const skin_image_description& d) { EXPECT_EQ(d.kind, 0); }},
        {"type animated", [](const skin_image_description& d) { EXPECT_EQ(d.kind, 1); }},
        {"type bargraph", [](const skin_image_description& d) { EXPECT_EQ(d.kind, 3); }},
        {"frame_size 30,30",
         [](const skin_image_description& d) {
             EXPECT_EQ(d.frame_width, 30);
             EXPECT_EQ(d.frame_height, 30);
             EXPECT_TRUE(d.frame_size_given);
         }},
        {"padding 1 2 3 4",
         [](const skin_image_description& d) {
             EXPECT_EQ(d.padding_top, 1);
             EXPECT_EQ(d.padding_bottom, 2);
             EXPECT_EQ(d.padding_left, 3);
             EXPECT_EQ(d.padding_right, 4);
         }},
        {"handle_rect 1, 2, 3, 4",
         [](const skin_image_description& d) {
             EXPECT_EQ(d.handle_rect, (platform::Rect{1, 2, 3, 4}));
         }},
        {"handle_range 7",
         [](const skin_image_description& d) {
             EXPECT_EQ(d.handle_range_first, 0);
             EXPECT_EQ(d.handle_range_second, 50);
         }},
        {"handle_range 5 105\nsegment -3 9",
         [](const skin_image_description& d) {
             EXPECT_EQ(d.handle_range_first, -3);
             EXPECT_EQ(d.handle_range_second, 9);
         }},
        {"mouse_response click", [](const skin_image_description& d) { EXPECT_EQ(d.mouse_response, 2); }},
        {"orientation horizontal", [](const skin_image_description& d) { EXPECT_EQ(d.mouse_response, 1); }},
        {"tiled false", [](const skin_image_description& d) { EXPECT_EQ(d.mouse_response, 1); }},
        {"mouse_response step\norientation Horizontal",
         [](const skin_image_description& d) { EXPECT_EQ(d.mouse_response, 4); }},
        {"segment_count 9\nline_end_length 4",
         [](const skin_image_description& d) { EXPECT_EQ(d.segment_count, 4); }},
        {"transparent_pixel 0 0",
         [](const skin_image_description& d) {
             EXPECT_EQ(d.key_x, 0);
             EXPECT_EQ(d.key_y, 0);
         }},
        {"segment_count 3 ;comment 8",
         [](const skin_image_description& d) { EXPECT_EQ(d.segment_count, 3); }},
        {" segment_count 3\nType knob\nsegment_count\t3",
         [](const skin_image_description& d) {
             EXPECT_EQ(d, skin_image_description{}); // leading blank, other case, tab: no key
         }},
        {"segment_count 6\r\n", [](const skin_image_description& d) { EXPECT_EQ(d.segment_count, 6); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        c.check(parse_image_description(c.text));
    }
}

class SkinImageTest : public SkinTest {
  protected:
    // A 2 x 2 picture: red, green / blue, white.
    static std::vector<uint32_t> quad() { return {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}; }
};

TEST_F(SkinImageTest, BmpTransparencyFromMaskOrKeyPixel) {
    dir.write("plain.bmp", bmp_bytes(2, 2, quad()));
    dir.write("masked.bmp", bmp_bytes(2, 2, quad()));
    dir.write("masked_mask.bmp", bmp_bytes(1, 2, {0xFFFFFF, 0x808080})); // narrower: the rest is white
    dir.write("keyed.bmp", bmp_bytes(3, 1, {0xFF0000, 0x00FF00, 0xFF0000}));
    struct Case {
        std::string file;
        int key_x, key_y;
        std::vector<uint32_t> pixels;
    };
    const std::vector<Case> cases = {
        {"plain.bmp", -1, -1, {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}},
        {"masked.bmp", 0, 0, {0xFFFF0000, 0xFF00FF00, 0x800000FF, 0xFFFFFFFF}},
        {"keyed.bmp", 0, 0, {0xFF000000, 0x00FF00, 0xFF000000}},
        {"keyed.bmp", 7, 0, {0xFF0000, 0x00FF00, 0xFF0000}}, // key outside: nothing matches
    };
    for (const Case& c : cases) {
        CSkinBitmap image;
        ASSERT_FALSE(image.Load(dir / c.file, c.key_x, c.key_y)) << c.file;
        EXPECT_EQ(image.GetColourPixels(), c.pixels) << c.file;
    }
}

TEST_F(SkinImageTest, PngPixelsAndFailures) {
    dir.write("half.png", png_bytes(2, 1, {0x7F102030, 0x00FFFFFF}));
    dir.write("broken.png", "\x89PNG\r\n\x1a\nnot really");
    dir.write("broken.bmp", "BMxx");
    CSkinBitmap image;
    EXPECT_FALSE(image.Load(dir / "half.png", -1, -1));
    EXPECT_EQ(image.GetColourPixels(), (std::vector<uint32_t>{0x7F102030, 0x00FFFFFF}));
    EXPECT_EQ(image.GetPixel32(1, 0), 0x00FFFFFFu);
    EXPECT_EQ(image.GetPixel32(2, 0), 0u);
    // A PNG that does not decode is loaded, without pixels; a missing file or a bad BMP fails.
    EXPECT_FALSE(image.Load(dir / "broken.png", -1, -1));
    EXPECT_FALSE(image.HasPixels());
    EXPECT_EQ(image.GetPixel32(0, 0), 0u);
    EXPECT_TRUE(image.Load(dir / "missing.png", -1, -1));
    EXPECT_TRUE(image.Load(dir / "broken.bmp", -1, -1));
}

TEST_F(SkinImageTest, FramesFromTheDescription) {
    struct Case {
        std::string description;
        int w, h;
        int32_t frame_w, frame_h, last;
    };
    const std::vector<Case> cases = {
        {"frame_size 30 30", 30, 95, 30, 30, 2},
        {"", 30, 95, 30, 95, 0},
        {"frame_size 30 0", 30, 95, 30, 0, 0},
        {"frame_size 10 100", 10, 95, 10, 100, -1},
    };
    for (const Case& c : cases) {
        dir.write("strip.png", png_bytes(c.w, c.h, std::vector<uint32_t>(static_cast<size_t>(c.w * c.h))));
        dir.write("strip.txt", c.description);
        skin_image_ref image(new CAnimBitmap("strip", 0));
        ASSERT_FALSE(image->LoadFromFile(dir / "strip.png")) << c.description;
        EXPECT_EQ(image->GetFrameWidth(), c.frame_w) << c.description;
        EXPECT_EQ(image->GetFrameHeight(), c.frame_h) << c.description;
        EXPECT_EQ(image->GetLastFrame(), c.last) << c.description;
    }
    dir.write("keyed.bmp", bmp_bytes(2, 1, {0xFF0000, 0x00FF00}));
    dir.write("keyed.txt", "transparent_pixel 0 0\npadding 1 2 3 4\n");
    skin_image_ref keyed(new CAnimBitmap("keyed", 0));
    ASSERT_FALSE(keyed->LoadFromFile(dir / "keyed.bmp"));
    EXPECT_EQ(keyed->GetPixel32(0, 0), 0xFF000000u);
    EXPECT_EQ(keyed->GetPreferredSize(), (platform::Size{2 + 3 + 4, 1 + 1 + 2}));
    EXPECT_EQ(keyed->GetOrigin(), (platform::Point{3, 1}));
}

TEST_F(SkinImageTest, LookUpCachesAndFallsBack) {
    const std::string red = png_bytes(1, 1, {0xFF0000});
    dir.write("default/global.txt", "");
    dir.write("default/knob.png", red);
    dir.write("default/knob.txt", "frame_size 1 1\n");
    dir.write("mine/own.png", red);
    dir.write("mine/both.png", red);
    dir.write("mine/both.bmp", bmp_bytes(1, 1, {0x00FF00}));
    dir.write("mine/bad.png", "not a png");
    dir.write("loose.png", red);
    SkinList list(skins());
    SkinInfo* mine = list.FindSkin("mine");
    ASSERT_EQ(mine->GetName(), "mine");

    // From the default folder, into this skin's cache, loaded once.
    skin_image_ref knob = mine->GetImage("knob");
    ASSERT_TRUE(knob);
    EXPECT_EQ(knob->GetLastFrame(), 0);
    EXPECT_EQ(knob->GetReferenceCount(), 2);
    EXPECT_EQ(mine->GetImage("knob.bmp").get(), knob.get()); // the key has no extension
    EXPECT_EQ(mine->GetImage("knob.png").get(), knob.get());
    skin_image_ref grey = mine->GetImage("knob", nullptr, 1);
    ASSERT_TRUE(grey);
    EXPECT_NE(grey.get(), knob.get());
    EXPECT_EQ(grey->GetPixel8(0, 0), 255 / 3);
    EXPECT_TRUE(list.FindSkin("default")->GetCachedImages().empty());

    // An explicit .bmp that exists beats the PNG; without it the PNG comes first.
    EXPECT_EQ(mine->GetImage("both.bmp")->GetPixel32(0, 0), 0x00FF00u);
    mine->PurgeUnusedImages();
    EXPECT_EQ(mine->GetImage("both")->GetPixel32(0, 0), 0xFF0000u);

    // Missing everywhere: one message with the last path tried, then a cached failure.
    EXPECT_FALSE(mine->GetImage("nothing"));
    EXPECT_FALSE(mine->GetImage("nothing.png"));
    ASSERT_EQ(ui.message_boxes.size(), 1u);
    EXPECT_EQ(ui.message_boxes[0].text,
              "Error Loading Image.  Check this file exists: " + dir.path() + "/default/nothing.bmp");
    EXPECT_EQ(ui.message_boxes[0].style, platform::mb_ok);
    // A PNG that does not decode: silently empty, cached, never purged.
    EXPECT_FALSE(mine->GetImage("bad"));
    mine->PurgeUnusedImages();
    EXPECT_FALSE(mine->GetImage("bad"));
    EXPECT_EQ(ui.message_boxes.size(), 1u);

    // The pseudo-skin looks in the skins folder itself.
    EXPECT_TRUE(list.GetSkin(0)->GetImage("loose"));
}

TEST_F(SkinImageTest, PurgeDropsOnlyImagesNobodyHolds) {
    dir.write("default/a.png", png_bytes(1, 1, {0}));
    dir.write("default/b.png", png_bytes(1, 1, {0}));
    SkinList list(skins());
    SkinInfo* skin = list.FindSkin("default");
    skin_image_ref a = skin->GetImage("a");
    (void)skin->GetImage("b");
    EXPECT_EQ(skin->GetCachedImages().size(), 2u);
    skin->PurgeUnusedImages();
    ASSERT_EQ(skin->GetCachedImages().size(), 1u);
    EXPECT_EQ(skin->GetCachedImages().front().get(), a.get());
    a.reset();
    list.PurgeUnusedImages();
    EXPECT_TRUE(skin->GetCachedImages().empty());
}

class structure_view_asker final : public skin_image_fallback {
  public:
    explicit structure_view_asker(SkinInfo* skin) : skin_(skin) {}
    SkinInfo* GetFallbackSkin() override { return skin_; }

  private:
    SkinInfo* skin_;
};

TEST_F(SkinImageTest, AskerNamesAnotherSkinInsteadOfTheMessage) {
    dir.write("default/global.txt", "");
    dir.write("outer/only_here.png", png_bytes(1, 1, {0x123456}));
    SkinList list(skins());
    structure_view_asker asker(list.FindSkin("outer"));
    skin_image_ref image = list.FindSkin("default")->GetImage("only_here", &asker);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetPixel32(0, 0), 0x123456u);
    EXPECT_TRUE(ui.message_boxes.empty());
    EXPECT_TRUE(list.FindSkin("default")->GetCachedImages().empty());
}

// Runs body in a child process and gives its exit status, or -1 when it had not ended by the
// deadline (a reader waiting on a pipe for ever): the child is then ended, so the test never hangs.
int exit_status_within_deadline(const std::function<int()>& body) {
    using namespace std::chrono_literals;
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) std::_Exit(body());
    int status = 0;
    const bool ended =
        test::wait_until([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 60s, 1ms);
    if (!ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// What is not a regular file (a named pipe, whose open waits for a writer for ever, a device, a
// folder) is refused at once as a skin image or its mask, as every other reader refuses it, and
// the image reader names it and its cause.
TEST_F(SkinImageTest, WhatIsNotARegularFileIsRefusedAtOnce) {
    for (const char* name : {"pipe.png", "pipe.bmp", "masked_mask.bmp"})
        ASSERT_EQ(::mkfifo((dir / name).c_str(), 0600), 0) << name;
    dir.write("masked.bmp", bmp_bytes(2, 2, quad()));
    dir.make_folder("folder.png");
    struct Case {
        std::string path;
        bool loads;       // the image loads (its mask is left out), or the load fails
        const char* says; // what the image reader's error says of it
    };
    const Case cases[] = {
        {dir / "pipe.png", false, "is a named pipe, not a file"},
        {dir / "pipe.bmp", false, "is a named pipe, not a file"},
        {"/dev/zero", false, "is a character device, not a file"},
        {dir / "folder.png", false, "is a folder"},
        {dir / "masked.bmp", true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const int status = exit_status_within_deadline([&] {
            CSkinBitmap image;
            if (image.Load(c.path, -1, -1) == c.loads) return 1;
            if (c.loads && image.GetColourPixels() != quad()) return 2;
            if (c.says == nullptr) return 0;
            try {
                platform::read_png_file(c.path);
            } catch (const platform::ImageError& e) {
                const std::string what = e.what();
                return what.find(c.path) != std::string::npos && what.find(c.says) != std::string::npos ? 0
                                                                                                        : 3;
            }
            return 4;
        });
        EXPECT_NE(status, -1) << "the reader waited on the pipe";
        EXPECT_EQ(status, 0);
    }
}

} // namespace
} // namespace kv
