// Skin styles: the style file's tokens and keys, skin look-up with its warning, the shared fonts
// and selecting a style into a device context.

#include "panels/skin.h"
#include "panels/skin_fixture.h"
#include "platform/gui/device_context.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

using test::SkinTest;

// Spaces and commas separate tokens, and either kind of quote opens or closes a quoted one, so
// mixed quotes and a missing end quote still give a token. A semicolon starts a comment only where
// a token would begin: 14;more stays one token.
TEST(SkinStyleTokens, SplitLikeTheStyleFiles) {
    struct Case {
        std::string line;
        std::vector<std::string> tokens;
    };
    const std::vector<Case> cases = {
        {"FONT_CATEGORY Heading 1", {"FONT_CATEGORY", "Heading", "1"}},
        {"FONT_CATEGORY \"Heading 1\"", {"FONT_CATEGORY", "Heading 1"}},
        {"font-family 'Times New Roman', Arial", {"font-family", "Times New Roman", "Arial"}},
        {"font-family \"Mixed quotes'", {"font-family", "Mixed quotes"}},
        {"font-family \"unclosed quote", {"font-family", "unclosed quote"}},
        {"font-size 14 ;a comment", {"font-size", "14"}},
        {"font-size 14;more", {"font-size", "14;more"}},
        {"; whole line comment", {}},
        {"  font-size ,, 9 ", {"font-size", "9"}},
        {"font-size\t9", {"font-size\t9"}}, // tabs do not separate
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(tokenize_style_line(c.line), c.tokens) << c.line;
}

// Whole styles are compared, so a case also proves that the keys it does not name keep their
// defaults: Arial, 12, white, no background and no flags.
TEST(SkinStyleFile, KeysSetTheStyle) {
    // Family names match these without regard to case, and the style takes the spelling given
    // here. Unquoted DejaVu Sans is split into two names that match nothing, so Arial stays.
    const std::vector<std::string> families = {"DejaVu Sans", "Liberation Sans"};
    struct Case {
        std::string lines; // after "FONT_CATEGORY x"
        SkinFontInfo expected;
    };
    auto style = [](std::string family, int32_t size, int32_t colour, int32_t bg, int32_t flags) {
        SkinFontInfo s;
        s.name = "x";
        s.family = std::move(family);
        s.size = size;
        s.colour = colour;
        s.background = bg;
        s.flags = flags;
        return s;
    };
    // Keys are matched exactly, so Font-Size is ignored, while values such as Bold may be in
    // either case. The size 14;note gives 14 and big gives 0, but a key without a value changes
    // nothing. Flags add up, and a later weight does not replace an earlier one: Bold then light
    // gives 0x80 + 0x100 = 0x180. Right, underline and italic together give 0x200 + 0x40 + 0x10 =
    // 0x250.
    const std::vector<Case> cases = {
        {"", style("Arial", 12, 0xFFFFFF, -1, 0)},
        {"font-family Verdana, 'dejavu sans'", style("DejaVu Sans", 12, 0xFFFFFF, -1, 0)},
        {"font-family serif\nfont-family DejaVu Sans", style("Arial", 12, 0xFFFFFF, -1, 0)},
        {"font-size 14 ;note", style("Arial", 14, 0xFFFFFF, -1, 0)},
        {"font-size 14;note", style("Arial", 14, 0xFFFFFF, -1, 0)},
        {"font-size big", style("Arial", 0, 0xFFFFFF, -1, 0)},
        {"font-color #0000ff", style("Arial", 12, 0x0000FF, -1, 0)},
        {"font-color 16777215\nbackground-color #ff0000", style("Arial", 12, 0xFFFFFF, 0xFF0000, 0)},
        {"font-weight 700", style("Arial", 12, 0xFFFFFF, -1, 0x80)},
        {"font-weight 300", style("Arial", 12, 0xFFFFFF, -1, 0x100)},
        {"font-weight 400\nfont-weight normal", style("Arial", 12, 0xFFFFFF, -1, 0)},
        {"font-weight Bold\nfont-weight light", style("Arial", 12, 0xFFFFFF, -1, 0x180)},
        {"text-align Right\ntext-decoration underline\nfont-style Italic",
         style("Arial", 12, 0xFFFFFF, -1, 0x250)},
        {"text-align center", style("Arial", 12, 0xFFFFFF, -1, 0x08)},
        {"Font-Size 20\nFONT-COLOR #00ff00\nfont-size", style("Arial", 12, 0xFFFFFF, -1, 0)},
    };
    for (const Case& c : cases) {
        const auto styles = parse_skin_styles("FONT_CATEGORY x\n" + c.lines, families);
        ASSERT_EQ(styles.size(), 1u) << c.lines;
        EXPECT_EQ(styles[0], c.expected) << c.lines;
    }
}

// font-size 30 comes before a category and goes to a style that is not returned. FONT_CATEGORY
// without a name opens no new style, so font-size 9 lands in the one before it. Names are stored
// in lower case, and both kinds of line end are read.
TEST(SkinStyleFile, CategoriesAndScratchStyle) {
    const auto styles = parse_skin_styles("font-size 30\r\nFONT_CATEGORY \"Heading 1\"\r\nfont-size 20\r\n"
                                          "FONT_CATEGORY Heading 2\nFONT_CATEGORY\nfont-size 9",
                                          {});
    ASSERT_EQ(styles.size(), 2u);
    EXPECT_EQ(styles[0].name, "heading 1");
    EXPECT_EQ(styles[0].size, 20);
    EXPECT_EQ(styles[1].name, "heading"); // the unquoted "2" is a stray value
    EXPECT_EQ(styles[1].size, 9);         // the last line counts without a line end
}

// A lone E9 is not valid UTF-8 and becomes é, bytes C3 A9. The valid name on the next line is
// still read as UTF-8, so one stray byte does not change how the other line is read. Its capital É
// comes back in lower case.
TEST(SkinStyleFile, BytesThatAreNotUtf8ReadAsWindows1252) {
    const auto styles = parse_skin_styles("FONT_CATEGORY caf\xE9\nFONT_CATEGORY \xC3\x89t\xC3\xA9", {});
    ASSERT_EQ(styles.size(), 2u);
    EXPECT_EQ(styles[0].name, "caf\xC3\xA9");
    EXPECT_EQ(styles[1].name, "\xC3\xA9t\xC3\xA9");
}

// global takes index 0 and the folders follow in sorted order, though zeta was written first; the
// plain file is passed over.
TEST_F(SkinTest, ScanSortsFoldersAndStylesFallBackToTheDefaultFile) {
    dir.write("zeta/global.txt", "FONT_CATEGORY normal\nfont-size 20\n");
    dir.write("default/global.txt", "FONT_CATEGORY normal\nfont-size 11\nFONT_CATEGORY tty\n");
    dir.make_folder("Alpha");
    dir.write("not_a_skin.txt", "x");
    SkinList list(skins());
    EXPECT_EQ(list.GetSkinNames(), (std::vector<std::string>{"global", "Alpha", "default", "zeta"}));
    EXPECT_EQ(list.GetSkin(3)->GetIndex(), 3);
    EXPECT_EQ(list.GetSkin(3)->GetFontInfo("normal")->size, 20);
    EXPECT_EQ(list.GetSkin(1)->GetFontInfo("normal")->size, 11); // no file: the default's
    EXPECT_EQ(list.GetSkin(0)->GetFontInfo("normal")->size, 11);
    // The fall-back to the default skin is for a missing file, not for a missing style: zeta has a
    // file without tty, so the default's tty is not used.
    EXPECT_EQ(list.GetSkin(3)->GetFontInfo("tty"), &fallback_skin_font());
    EXPECT_EQ(list.GetSkin(3)->GetFontInfo("Normal"), &fallback_skin_font()); // exact names
    // An index out of range gives the default skin, which is at 2 here.
    EXPECT_EQ(list.GetSkin(99), list.GetSkin(2));
    EXPECT_EQ(list.GetSkin(-1), list.GetSkin(2));
    EXPECT_TRUE(ui.message_boxes.empty());
}

// The list still holds global, so GetSkin(0) works, but with no default style file its styles are
// the built-in fallback.
TEST_F(SkinTest, NoSkinFoldersWarnsAndKeepsGlobal) {
    SkinList list(skins());
    EXPECT_EQ(list.GetCount(), 1);
    ASSERT_EQ(ui.message_boxes.size(), 1u);
    EXPECT_EQ(ui.message_boxes[0].text, "Error: Can't find the default skin directory.  You may need to "
                                        "re-install Korvantis.  " +
                                            skins() + "*.*");
    EXPECT_EQ(list.GetSkin(0)->GetFontInfo("normal"), &fallback_skin_font());
}

// The list remembers the last missing name, without regard to case, and warns only when a new one
// differs: a after A is quiet, while A after B warns again.
TEST_F(SkinTest, FindSkinWarnsOncePerRunOfTheSameMissingName) {
    dir.make_folder("default");
    dir.make_folder("other");
    SkinList list(skins());
    ui.message_boxes.clear();
    struct Step {
        std::string name;
        std::string found;
        bool warns;
    };
    const std::vector<Step> steps = {
        {"", "default", false}, // the remembered name starts empty
        {"Default", "default", false}, {"OTHER", "other", false}, {"A", "default", true},
        {"a", "default", false},       {"B", "default", true},    {"A", "default", true},
    };
    for (const Step& s : steps) {
        const size_t before = ui.message_boxes.size();
        EXPECT_EQ(list.FindSkin(s.name)->GetName(), s.found) << s.name;
        EXPECT_EQ(ui.message_boxes.size() - before, s.warns ? 1u : 0u) << s.name;
    }
    EXPECT_EQ(ui.message_boxes[0].text, "Can't find skin 'A'. Using default");
    EXPECT_EQ(ui.message_boxes[0].style, platform::mb_ok | platform::mb_icon_warning);
}

TEST_F(SkinTest, FontCacheSharesByFaceAndDropsTheOldestMade) {
    // The cache is shared by the whole program, so fonts left by earlier tests would upset the
    // counts.
    skin_fonts().Clear();
    SkinFontInfo plain;
    plain.family = "DejaVu Sans";
    SkinFontInfo bold = plain;
    bold.flags = skin_font_bold | skin_font_centre;
    SkinFontInfo bold_right = bold;
    bold_right.flags = skin_font_bold | skin_font_right;
    const auto regular_font = plain.GetFont();
    const auto bold_font = bold.GetFont();
    EXPECT_NE(regular_font, bold_font); // weight is part of the key
    EXPECT_EQ(bold_font->spec().weight, platform::fw_bold);
    EXPECT_EQ(bold_right.GetFont(), bold_font); // alignment is not
    EXPECT_EQ(skin_fonts().GetEntries().size(), 2u);
    const platform::Size cell = plain.GetCharSize();
    EXPECT_GT(cell.cx, 0);
    EXPECT_GT(cell.cy, 0);

    skin_fonts().Clear();
    // Sizes 8 to 19 need twelve fonts. The first eleven fill the cache with size 8 at the back;
    // the twelfth pushes it out and leaves size 9 there.
    std::vector<SkinFontInfo> styles(12);
    for (size_t i = 0; i < styles.size(); ++i) {
        styles[i].family = "DejaVu Sans";
        styles[i].size = 8 + static_cast<int32_t>(i);
    }
    const auto first = styles[0].GetFont();
    for (size_t i = 1; i < 11; ++i) (void)styles[i].GetFont();
    EXPECT_EQ(skin_fonts().GetEntries().size(), 11u);
    EXPECT_EQ(skin_fonts().GetEntries().back().size, 8);
    (void)styles[11].GetFont();
    EXPECT_EQ(skin_fonts().GetEntries().size(), 11u);
    EXPECT_EQ(skin_fonts().GetEntries().back().size, 9);
    EXPECT_EQ(first->spec().height, -8); // a holder keeps its font after the cache dropped it
    EXPECT_NE(styles[0].GetFont(), nullptr);
}

TEST_F(SkinTest, SelectionPutsEverythingBack) {
    dir.write("default/global.txt",
              "FONT_CATEGORY normal\nfont-color #123456\ntext-align centre\n"
              "FONT_CATEGORY \"user 2\"\nfont-color #0000ff\nbackground-color #00ff00\ntext-align right\n");
    SkinList list(skins());
    SkinInfo* skin = list.FindSkin("default");
    platform::Surface surface(8, 8);
    platform::DeviceContext dc(surface);
    // The context starts with values unlike those of the styles, so a setting that Restore misses
    // shows up.
    const auto font = platform::Font::get({"DejaVu Sans", -20});
    dc.SelectFont(font);
    dc.SetTextColor(0x111111);
    dc.SetBkColor(0x222222);
    dc.SetBkMode(platform::BkMode::opaque);
    dc.SetTextAlign(platform::ta_bottom);

    struct Case {
        int index;
        platform::ColorRef colour;
        unsigned align;
        platform::ColorRef background;
        platform::BkMode mode;
    };
    // Indexes stand for fixed style names: 0 is normal, 1 heading 1 and 5 user 2; 9 gives normal
    // as well. Without a background the mode is transparent and the colour reads 0xFFFFFF.
    const std::vector<Case> cases = {
        {9, 0x123456, platform::ta_center, 0xFFFFFF, platform::BkMode::transparent},
        {0, 0x123456, platform::ta_center, 0xFFFFFF, platform::BkMode::transparent},
        {5, 0x0000FF, platform::ta_right, 0x00FF00, platform::BkMode::opaque},
        {1, 0xFFFFFF, platform::ta_left, 0xFFFFFF, platform::BkMode::transparent}, // missing: fallback
    };
    for (const Case& c : cases) {
        SkinFontSelection sel;
        sel.SelectByIndex(*skin, dc, c.index);
        EXPECT_EQ(dc.GetTextColor(), c.colour) << c.index;
        EXPECT_EQ(dc.GetTextAlign(), c.align) << c.index;
        EXPECT_EQ(dc.GetBkColor(), c.background) << c.index;
        EXPECT_EQ(dc.GetBkMode(), c.mode) << c.index;
        sel.Restore();
        EXPECT_EQ(dc.GetFont(), font);
        EXPECT_EQ(dc.GetTextColor(), 0x111111u);
        EXPECT_EQ(dc.GetBkColor(), 0x222222u);
        EXPECT_EQ(dc.GetBkMode(), platform::BkMode::opaque);
        EXPECT_EQ(dc.GetTextAlign(), platform::ta_bottom);
    }

    SkinFontSelection sel;
    sel.Select(*skin, dc, "normal");
    EXPECT_EQ(dc.GetTextAlign(), platform::ta_left); // the style's alignment is not used here
    EXPECT_EQ(dc.GetBkMode(), platform::BkMode::transparent);
    // Selecting by name leaves the background colour alone when the style has none, where
    // SelectByIndex set 0xFFFFFF.
    EXPECT_EQ(dc.GetBkColor(), 0x222222u);
    EXPECT_EQ(dc.GetTextColor(), 0x123456u);
    sel.Restore();
    EXPECT_EQ(dc.GetTextColor(), 0x111111u);
}

} // namespace
} // namespace kv
