/*
 * Checks how the skins stored inside a document are read, kept and written back, for old and
 * current document revisions. An encoder builds the documents byte by byte, the fixture opens them
 * through a temporary file, and the skins then turn up in a list shared by the whole process.
 * Saving takes them from that list or from an installed store, so the tests clear the list
 * whenever a reread must not find skins that are already known.
 */
#include <gtest/gtest.h>

#include "model/document/container.h"
#include "model/document/container_registration.h"
#include "model/document/document.h"
#include "model/document/storage/skin_block.h"
#include "platform/framework/archive.h"
#include "platform/framework/file.h"
#include "platform/framework/user_services.h"
#include "support/message_texts.h"
#include "support/temp_dir.h"
#include "tests/model/document_encoder.h"
#include "tests/model/patch_fixture.h"
#include "tests/tools/document_probe.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace kv::test {
namespace {

// The skin list, the user services and the environment variable outlive a test, so the constructor
// sets them up and the destructor resets them. The destructor's body runs before the members are
// destroyed, which keeps the services from pointing at a dead object.
class SkinBlockTest : public ::testing::Test {
  protected:
    TypesRegistered types;
    TempDir dir;
    platform::RecordingUserServices ui;

    SkinBlockTest() {
        register_type<wall_plugs>("IO Mod", MI_CONTAINER_LIKE | MI_CONTAINER_IO | MI_STRUCTURE_VIEW);
        register_container_module(ModuleFactory::Instance());
        register_document_classes();
        // Points the configuration at the temporary folder, away from the user's own settings.
        setenv("KORVANTIS_CONFIG_DIR", (dir / "config").c_str(), 1);
        platform::set_user_services(&ui);
        skin_block_list::Instance().Clear();
    }
    std::string last_error;
    ~SkinBlockTest() override {
        skin_block_list::Instance().Clear();
        platform::set_user_services(nullptr);
        unsetenv("KORVANTIS_CONFIG_DIR");
    }

    // Opens the bytes as a document; false when the reader refused them (why: last_error).
    bool open(CKorvantisDocBase& document, const std::vector<uint8_t>& bytes) {
        const std::string path = dir.write("doc.kv1", std::string(bytes.begin(), bytes.end()));
        ui.message_boxes.clear();
        if (document.OnOpenDocument(path)) return true;
        last_error = ::testing::PrintToString(message_texts(ui));
        return false;
    }
};

// A 2 x 1 image: an opaque red pixel and a half-transparent green one.
constexpr uint32_t red = 0x00FF0000, green_half = 0x8000FF00;
// Only the beginning of a PNG, not a complete image. Getting exactly these bytes back shows that
// they are carried along unchanged.
const std::vector<uint8_t> png_bytes = {0x89, 'P', 'N', 'G', 1, 2, 3};

// One skin record at revision r: an image with pixels, optionally one without, two styles.
void encode_skin(doc_encoder& e, int r, const std::string& name, bool empty_image) {
    e.text(name);
    auto image = [&](const std::string& image_name, bool with_pixels) {
        e.new_object("CAnimBitmap", 1);
        e.i32(1); // height
        e.i32(2); // width
        e.text(image_name);
        if (r >= 95163) e.i32(0);
        // From revision 94961 the pixels are a PNG with its length in front; before that they are
        // a pixel count, a zero and the raw 32-bit values. The count is 2 for the 2 x 1 image.
        if (r >= 94961) {
            const size_t n = with_pixels ? png_bytes.size() : 0;
            e.i32(static_cast<uint32_t>(n));
            e.bytes.insert(e.bytes.end(), png_bytes.begin(), png_bytes.begin() + static_cast<long>(n));
        } else {
            e.i32(with_pixels ? 2 : 0);
            e.i32(0);
            if (with_pixels)
                for (uint32_t p : {red, green_half}) e.i32(p);
        }
        // Consecutive values, so two fields swapped on reading or writing change the saved bytes.
        for (int i = 0; i < 12; ++i) e.i32(static_cast<uint32_t>(i + 1));
        if (r >= 95061)
            for (int i = 0; i < 4; ++i) e.i32(static_cast<uint32_t>(20 + i));
    };
    // From revision 94720 the images run until a null object; older records give their number
    // first.
    if (r >= 94720) {
        image("knob", true);
        if (empty_image) image("empty", false);
        e.null_object();
    } else {
        e.count(empty_image ? 2 : 1);
        image("knob", true);
        if (empty_image) image("empty", false);
    }
    e.count(2);
    for (const char* style : {"normal", "tty"}) {
        e.new_object("SkinFontInfo", 1);
        e.text(style);
        e.text("Arial");
        e.i32(14);
        e.i32(0xFF);
        if (r >= 95130) {
            e.i32(0x10);
            e.i32(0x80);
        }
    }
}

std::vector<uint8_t> document_with_skins(int r, const std::vector<std::string>& skins,
                                         bool empty_image = false) {
    doc_encoder e;
    encode_header(e, r, doc_header{}, {}, [&](doc_encoder& block) {
        // Revision 58 and older have no skin count, so a document of that age needs exactly one
        // name here.
        if (r >= 59) block.i32(static_cast<uint32_t>(skins.size()));
        for (const std::string& name : skins) encode_skin(block, r, name, empty_image);
    });
    e.container(r, -1, "Main", 0, [] {});
    return e.bytes;
}

// An empty needle counts as found, as std::search defines it.
bool contains(const std::vector<uint8_t>& haystack, const std::vector<uint8_t>& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

TEST_F(SkinBlockTest, CurrentDocumentsWithSkinsOpenAndSaveBackByteForByte) {
    const std::vector<uint8_t> bytes = document_with_skins(110000, {"Chrome", "Wood"});
    CKorvantisDocBase document;
    ASSERT_TRUE(open(document, bytes)) << last_error;
    const auto& skins = skin_block_list::Instance().GetSkins();
    ASSERT_EQ(skins.size(), 2u);
    EXPECT_EQ(skins[1]->name, "Wood");
    ASSERT_EQ(skins[0]->images.size(), 1u);
    EXPECT_EQ(skins[0]->images[0]->GetPng(), png_bytes);
    ASSERT_EQ(skins[0]->styles.size(), 2u);
    EXPECT_EQ(skins[0]->styles[1]->name, "tty");
    EXPECT_EQ(skins[0]->styles[1]->flags, 0x80);

    // The block is written back as it was read (the encoder's header differs from the writer's
    // in a text the reader skips), and the whole document saves the same bytes again.
    doc_encoder block;
    // The expected block is encoded afresh, count first, and must appear in the saved stream as
    // one unbroken run.
    block.i32(2);
    for (const char* name : {"Chrome", "Wood"}) encode_skin(block, 110000, name, false);
    const std::vector<uint8_t> saved = stream_of(document);
    EXPECT_TRUE(contains(saved, block.bytes));
    // Without this the reread would meet skins that are already known, and the saved bytes would
    // prove nothing about reading.
    skin_block_list::Instance().Clear();
    CKorvantisDocBase reread;
    ASSERT_TRUE(open(reread, saved)) << last_error;
    EXPECT_EQ(stream_of(reread), saved);
}

TEST_F(SkinBlockTest, OlderBlocksOpenAndAreSavedInTheNewestForm) {
    // 58 is the last revision without a skin count; each of the others is the first one at which
    // the encoder adds or changes something.
    for (int r : {58, 59, 94720, 94961, 95061, 95130, 95163}) {
        SCOPED_TRACE(r);
        skin_block_list::Instance().Clear();
        CKorvantisDocBase document;
        ASSERT_TRUE(open(document, document_with_skins(r, {"Chrome"}, true)));
        const auto& skins = skin_block_list::Instance().GetSkins();
        ASSERT_EQ(skins.size(), 1u);
        EXPECT_EQ(skins[0]->name, "Chrome");
        ASSERT_EQ(skins[0]->images.size(), 2u);
        EXPECT_EQ(skins[0]->images[0]->GetName(), "knob");
        // The image without pixels is kept in memory after opening and only dropped on saving,
        // which is why the reread document has one image.
        EXPECT_FALSE(skins[0]->images[1]->HasPixels());
        const std::vector<uint8_t>& png = skins[0]->images[0]->GetPng();
        // The top byte of a raw pixel is transparency: 0x00FF0000 becomes FF 00 00 FF, and
        // 0x8000FF00 becomes 00 FF 00 7F, since 255 - 128 = 127. The zero before them is the PNG
        // row filter. The row is searched for as plain bytes, so this holds only while it is
        // stored uncompressed.
        if (r < 94961) {
            // Raw pixels become a PNG whose only row holds them as RGBA, alpha the opacity.
            EXPECT_TRUE(contains(png, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
            EXPECT_TRUE(contains(png, {0, 0xFF, 0, 0, 0xFF, 0, 0xFF, 0, 0x7F}));
        } else {
            EXPECT_EQ(png, png_bytes);
        }
        // Fields an old record lacks get fixed values: -1 for the background and 0 for the flags.
        EXPECT_EQ(skins[0]->styles[0]->background, r >= 95130 ? 0x10 : -1);
        EXPECT_EQ(skins[0]->styles[0]->flags, r >= 95130 ? 0x80 : 0);

        // Saved in the newest form, which reads back to the same bytes; the image without pixels
        // is not stored.
        const std::vector<uint8_t> saved = stream_of(document);
        skin_block_list::Instance().Clear();
        CKorvantisDocBase reread;
        ASSERT_TRUE(open(reread, saved)) << last_error;
        EXPECT_EQ(skin_block_list::Instance().GetSkins()[0]->images.size(), 1u);
        EXPECT_EQ(stream_of(reread), saved);
    }
}

TEST_F(SkinBlockTest, AKnownSkinKeepsItsOwnImagesAndADamagedBlockAddsNothing) {
    CKorvantisDocBase first;
    ASSERT_TRUE(open(first, document_with_skins(110000, {"Chrome"})));
    // The address is remembered, not the contents, to show later that the first image object was
    // never replaced.
    const skin_block_image* kept = skin_block_list::Instance().GetSkins()[0]->images[0].get();

    CKorvantisDocBase second;
    // "CHROME" differs from the known skin only in case and is dropped, so just "Wood" is added.
    // Revision 94000 also brings in the counted image list and raw pixels.
    ASSERT_TRUE(open(second, document_with_skins(94000, {"Wood", "CHROME"})));
    const auto& skins = skin_block_list::Instance().GetSkins();
    ASSERT_EQ(skins.size(), 2u);
    EXPECT_EQ(skins[0]->images[0].get(), kept);
    EXPECT_EQ(skins[1]->name, "Wood");

    // Cut inside the last skin record: the open fails and the list stays as it was.
    std::vector<uint8_t> damaged = document_with_skins(110000, {"Glass", "Steel"});
    // Encoded only to learn its length, so that the cut can be measured back from the end of the
    // skin block.
    doc_encoder container;
    container.container(110000, -1, "Main", 0, [] {});
    damaged.resize(damaged.size() - container.bytes.size() - 10);
    CKorvantisDocBase third;
    EXPECT_FALSE(open(third, damaged));
    EXPECT_EQ(skins.size(), 2u);
    // "Glass" was complete before the cut, yet it must not appear: a block is added as a whole or
    // not at all.
    EXPECT_EQ(skin_block_list::Instance().FindSkin("glass"), nullptr);
}

// Stands in for the panels' skin list: keeps what documents bring and gives it back on saving.
class keeping_store final : public skin_block_store {
  public:
    // Gives the skins away, so the store has nothing left for a second save.
    skin_block_skins CollectSkins() override { return std::move(kept); }
    void AdoptSkins(skin_block_skins skins) override {
        // Counts calls, not skins, so even handing over an empty list would show.
        ++adoptions;
        for (auto& skin : skins) kept.push_back(std::move(skin));
    }
    skin_block_skins kept;
    int adoptions = 0;
};

TEST_F(SkinBlockTest, AnInstalledStoreTakesTheSkinsDocumentsCarryAndGivesTheSavedOnes) {
    keeping_store store;
    skin_block_list::Instance().SetStore(&store);
    CKorvantisDocBase document;
    const bool opened = open(document, document_with_skins(110000, {"Chrome", "Wood"}));
    std::vector<uint8_t> damaged = document_with_skins(110000, {"Glass"});
    doc_encoder container;
    container.container(110000, -1, "Main", 0, [] {});
    damaged.resize(damaged.size() - container.bytes.size() - 10); // inside the skin record
    CKorvantisDocBase broken;
    const bool broken_opened = open(broken, damaged);
    // Has to happen while the store is installed, since that is where the skins to save come from.
    const std::vector<uint8_t> saved = stream_of(document);
    // Taken out before the first assertion: a failed ASSERT leaves the function, and the shared
    // list would then keep a pointer to a destroyed local.
    skin_block_list::Instance().SetStore(nullptr);

    ASSERT_TRUE(opened) << last_error;
    EXPECT_FALSE(broken_opened);
    // Two skins arrive in one call, and the damaged document causes none.
    EXPECT_EQ(store.adoptions, 1);
    // With a store installed the list keeps no skins of its own.
    EXPECT_TRUE(skin_block_list::Instance().GetSkins().empty());
    doc_encoder block;
    block.i32(2);
    for (const char* name : {"Chrome", "Wood"}) encode_skin(block, 110000, name, false);
    EXPECT_TRUE(contains(saved, block.bytes));
}

} // namespace
} // namespace kv::test
