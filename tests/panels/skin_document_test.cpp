// The skins a document carries: written from the skin list with the images in use, adopted into
// another program's list on reading.

#include "model/document/objects/doc_ob.h"
#include "model/document/storage/skin_block.h"
#include "panels/skin.h"
#include "panels/skin_fixture.h"
#include "platform/framework/archive.h"
#include "platform/framework/file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace kv {
namespace {

using test::png_bytes;
using test::SkinTest;

// Skins folders of two machines: "source" has the skin "glass", "target" only "default".
class SkinDocumentTest : public SkinTest {
  protected:
    void SetUp() override {
        SkinTest::SetUp();
        register_skin_block_classes();
        for (const char* machine : {"source", "target"})
            dir.write(std::string(machine) + "/default/global.txt", "FONT_CATEGORY normal\nfont-size 10\n");
        dir.write("source/glass/global.txt",
                  "FONT_CATEGORY normal\nfont-size 20\nFONT_CATEGORY tty\nfont-size 9\n");
        // Two frames of 2 x 2, one pixel half transparent.
        dir.write("source/glass/knob.png",
                  png_bytes(2, 4, {0xFF0000, 0x80FF00, 0x0000FF, 0xFFFFFF, 1, 2, 3, 0xFF000000}));
        dir.write("source/glass/knob.txt",
                  "frame_size 2 2\nhandle_rect 1 2 3 4\npadding 5 6 7 8\ntype slider\n");
        dir.write("source/glass/led.png", png_bytes(3, 1, {0x303030, 0x102030, 0xFFFFFF}));
        dir.write("source/default/back.png", png_bytes(1, 1, {0x123456}));
    }

    std::string folder(const char* machine) const { return skins() + machine + "/"; }

    static std::vector<uint8_t> store(SkinList& list) {
        platform::MemFile file;
        platform::Archive ar(file, platform::Archive::Mode::store);
        list.Serialize(ar);
        ar.Close();
        return file.bytes();
    }
    static void load(SkinList& list, std::vector<uint8_t> bytes) {
        platform::MemFile file(std::move(bytes));
        platform::Archive ar(file, platform::Archive::Mode::load);
        ar.SetRevision(CDocOb::current_file_version);
        list.Serialize(ar);
    }

    // The block of a document whose panels show glass's knob (colour) and led (grey).
    std::vector<uint8_t> glass_block() {
        SkinList source(folder("source"));
        SkinInfo* glass = source.FindSkin("glass");
        const skin_image_ref knob = glass->GetImage("knob");
        const skin_image_ref led = glass->GetImage("led.png", nullptr, 1);
        EXPECT_TRUE(knob && led);
        // Cached but shown by nobody: "default" is not stored.
        EXPECT_TRUE(source.FindSkin("default")->GetImage("back"));
        original_knob = knob->GetColourPixels();
        original_led = led->GetGreyPixels();
        original_description = knob->GetDescription();
        return store(source);
    }

    std::vector<uint32_t> original_knob;
    std::vector<uint8_t> original_led;
    skin_image_description original_description;
};

TEST_F(SkinDocumentTest, StoredSkinIsAdoptedAndSavedAgainByteForByte) {
    const std::vector<uint8_t> saved = glass_block();
    ui.message_boxes.clear();

    SkinList target(folder("target"));
    const int32_t before = target.GetCount();
    load(target, saved);
    ASSERT_EQ(target.GetCount(), before + 1);
    SkinInfo* glass = target.FindSkin("Glass");
    ASSERT_EQ(glass->GetName(), "glass");

    // The document's images survive a purge: no file could bring them back.
    target.PurgeUnusedImages();
    const skin_image_ref knob = glass->GetImage("knob.bmp");
    const skin_image_ref led = glass->GetImage("led", nullptr, 1);
    ASSERT_TRUE(knob && led);
    EXPECT_TRUE(ui.message_boxes.empty());
    EXPECT_EQ(knob->GetColourPixels(), original_knob);
    EXPECT_EQ(led->GetGreyPixels(), original_led);
    skin_image_description expected = original_description;
    expected.frame_size_given = false; // a fact of the description file, not of the image
    EXPECT_EQ(knob->GetDescription(), expected);
    EXPECT_EQ(knob->GetLastFrame(), 1);

    // The stored styles come after those of the target's own style file: look-up takes the first.
    EXPECT_EQ(glass->GetFontInfo("normal")->size, 10);
    EXPECT_EQ(glass->GetFontInfo("tty")->size, 9);

    EXPECT_EQ(store(target), saved);
}

TEST_F(SkinDocumentTest, InstalledSkinWinsOverTheStoredOne) {
    const std::vector<uint8_t> saved = glass_block();
    SkinList source(folder("source"));
    const int32_t before = source.GetCount();
    load(source, saved);
    EXPECT_EQ(source.GetCount(), before);
    EXPECT_TRUE(source.FindSkin("glass")->GetCachedImages().empty());
}

TEST_F(SkinDocumentTest, DamagedBlocksFailAndAdoptNothing) {
    const std::vector<uint8_t> saved = glass_block();
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> huge_count = saved;
    huge_count[0] = 0xFF, huge_count[1] = 0xFF, huge_count[2] = 0xFF, huge_count[3] = 0x7F;
    const std::vector<Case> cases = {
        {"count only", {saved.begin(), saved.begin() + 4}},
        {"cut inside the first image", {saved.begin(), saved.begin() + static_cast<long>(saved.size() / 3)}},
        {"cut before the last style", {saved.begin(), saved.end() - 6}},
        {"count beyond the skins", huge_count},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SkinList target(folder("target"));
        const std::vector<std::string> names = target.GetSkinNames();
        EXPECT_THROW(load(target, c.bytes), platform::ArchiveException);
        EXPECT_EQ(target.GetSkinNames(), names);
    }
}

} // namespace
} // namespace kv
