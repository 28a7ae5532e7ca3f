// Text labels and text buttons: the style colour taken at opening, the preferred size, alignment
// and transparency against tests/data/gui/text_labels.png (KV_UPDATE_GOLDEN=1 rewrites it; look at
// it before committing), the watched parameter, and the press and release of text buttons.

#include "panels/text_label.h"

#include "model/base/model_services.h"
#include "model/parameters/generic_parameter.h"
#include "panels/group.h"
#include "panels/skin.h"
#include "platform/gui/gui_thread.h"
#include "platform/gui/image/png.h"
#include "platform/gui/input.h"
#include "support/temp_dir.h"

#include "tests/panels/panel_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace kv::test {
namespace {

using platform::rgb;

// A switch: "on" or "off", normalised 1 or 0.
class switch_parameter : public generic_parameter {
  public:
    float get_normalised() override { return value; }
    // Snaps the input to one of two states: exactly 0.5 counts as off, 0.51 as on. The value is
    // stored before the notification, so an observer that reads it back sees the new state. The
    // counter rises even when the state stays the same.
    void set_normalised(float x) override {
        value = x > 0.5f ? 1.0f : 0.0f;
        ++sets;
        notify_value_changed();
    }
    std::string get_value_text() override { return value > 0.5f ? "on" : "off"; }
    std::string get_units_text() override { return {}; }
    bool follows_programs() override { return false; }
    bool is_renamable() override { return false; }
    bool is_editable() override { return true; }
    void set_value_text(const std::string&) override {}
    std::string get_name() override { return "Switch"; }
    void set_name(const std::string&) override {}
    int get_datatype() override { return 4; }
    std::string get_metadata_text() override { return {}; }
    std::string get_hint() override { return {}; }
    std::string get_file_extension() override { return {}; }
    bool wants_browse_button() override { return false; }

    float value = 0.0f;
    // Counts writes rather than changes, so a test can tell "never written" from "written with the
    // value it already had".
    int sets = 0;
};

// The part of a panel that knows its skin.
class skinned_group : public GroupLoose {
  public:
    SkinInfo* GetSkin() override { return skin; }
    // Borrowed from the skin list and null until the test fills it in; set it before opening
    // labels that should find their style.
    SkinInfo* skin = nullptr;
};

// Stands in for the real popup menus: it notes which button asked for the bank menu and returns at
// once, so a test needs no menu on screen.
class recording_menus : public control_mapper_menus {
  public:
    void PopupBankMenu(mapped_text_button* button) override { bank_menus.push_back(button); }
    std::vector<mapped_text_button*> bank_menus;
};

// Receives the menu commands that a mapper passes on and keeps them in order as pairs of view type
// and command id.
class menu_module : public CUG {
  public:
    void OnMenuCommand(int view_kind, int command_id) override {
        commands.push_back({view_kind, command_id});
    }
    std::vector<std::pair<int, int>> commands;
};

// Gives each test a panel of 400 by 300 with a skin loaded from a temporary folder. The skin text
// is written first, then loaded, then handed to the panel before it opens. The folder is declared
// before the skin list, so it is destroyed after it.
class TextLabelTest : public PanelTest {
  protected:
    TextLabelTest() {
        // The two styles differ in both size and colour, so a label that picked the wrong one
        // shows up in either check. #00FFFF also tells the byte order apart, which #FF00FF cannot,
        // as it reads the same both ways.
        dir.write(
            "default/global.txt",
            "FONT_CATEGORY control_label\nfont-family \"DejaVu Sans\"\nfont-size 12\nfont-color #00FFFF\n"
            "FONT_CATEGORY big\nfont-family \"DejaVu Sans\"\nfont-size 20\nfont-color #FF00FF\n");
        skins = std::make_unique<SkinList>(dir.path() + "/");
        panel = new skinned_group;
        panel->skin = skins->FindSkin("default");
        panel->SetFlags(VF_OWNED, true);
        panel->SetRect({0, 0, 400, 300});
        view.AddChild(panel, true);
        panel->Open();
    }

    // A label in the panel, opened.
    template <class Label>
    Label* Place(Label* label) {
        // The label joins the panel before it opens because opening is when it looks up its style
        // colour, and the skin for that is held by the panel.
        label->SetFlags(VF_OWNED, true);
        panel->AddItem(label);
        label->Open();
        return label;
    }

    TempDir dir;
    std::unique_ptr<SkinList> skins;
    skinned_group* panel = nullptr;
};

TEST_F(TextLabelTest, ALabelTakesItsStylesColourWhenItOpensUnlessItWasGivenOne) {
    auto* label = Place(new CMyTextLabel("Cutoff", {10, 10, 80, 26}));
    // Skin colours are stored as given: #00FFFF is red and green, that is yellow.
    EXPECT_EQ(label->GetTextColor(), rgb(255, 255, 0));
    // One round on a single shared label: the colour and style to set, then the colour expected
    // once it has been closed and opened again.
    struct Step {
        platform::ColorRef set;
        std::string style;
        platform::ColorRef after_reopening;
    };
    const Step steps[] = {
        {rgb(1, 2, 3), "control_label", rgb(1, 2, 3)}, // an explicit colour stays
        {0xFFFFFF, "control_label", rgb(255, 255, 0)}, // white stands for the style's colour
        {0xFFFFFF, "big", rgb(255, 0, 255)},
        {0xFFFFFF, "missing", rgb(255, 255, 255)}, // the fallback style is white
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.style);
        // Each round sets the colour afresh, since the previous reopening may have replaced it.
        // Closing and opening again is what makes a new style's colour take effect.
        label->SetTextColor(s.set);
        label->SetFontStyle(s.style);
        label->Close();
        label->Open();
        EXPECT_EQ(label->GetTextColor(), s.after_reopening);
    }
}

TEST_F(TextLabelTest, ThePreferredSizeIsTheTextInTheStylesFontAndOneBlankWhenEmpty) {
    const SkinInfo& skin = *panel->skin;
    // Measures the text independently of the label, with the same skin font. Nothing is drawn, so
    // a surface of one pixel is enough.
    auto extent = [&](const std::string& style, const std::string& text) {
        platform::Surface scratch(1, 1);
        platform::DeviceContext dc(scratch);
        dc.SelectFont(skin.GetFontByName(style));
        return dc.GetTextExtent(text);
    };
    struct Case {
        std::string text;
        std::string style;
        VisualSize expected;
    };
    const Case cases[] = {
        {"", "control_label", extent("control_label", " ")},
        {"Resonance", "control_label", extent("control_label", "Resonance")},
        {"Resonance", "big", extent("big", "Resonance")},
    };
    for (const Case& c : cases) {
        // The rectangle of 10 by 10 is far too small for "Resonance", so a size taken from the
        // rectangle instead of the text would fail.
        auto* label = Place(new CMyTextLabel(c.text, {0, 0, 10, 10}));
        label->SetFontStyle(c.style);
        EXPECT_EQ(label->GetPreferredSize(), c.expected) << '"' << c.text << "\" " << c.style;
    }
    // The blank has a size of its own, and a bigger font makes a bigger label.
    EXPECT_GT(cases[0].expected.cx, 0);
    // The equality checks alone would still pass if each measurement came out as zero or the style
    // were ignored on both sides; these two comparisons rule that out.
    EXPECT_GT(cases[2].expected.cy, cases[1].expected.cy);
}

TEST_F(TextLabelTest, AlignmentAndTransparencyMatchTheCommittedPicture) {
    // A root view of its own, with its own window, makes the rendered picture exactly 160 by 110
    // pixels.
    test_view root;
    root.SetRect({0, 0, 160, 110});
    root.CreateWnd(nullptr);
    root.Open();
    auto* group = new skinned_group;
    group->skin = panel->skin;
    group->SetFlags(VF_OWNED, true);
    group->SetRect({0, 0, 160, 110});
    root.AddChild(group, true);
    const platform::ColorRef back = rgb(0, 0, 120);
    // Places a label 140 wide and 20 high, covering columns 10 to 149. The settings are applied
    // before the label joins the group, which opens only once all items are in.
    auto add = [&](const std::string& text, int top, auto configure) {
        auto* label = new CMyTextLabel(text, {10, top, 150, top + 20});
        label->SetFlags(VF_OWNED, true);
        label->SetBackColor(back);
        configure(*label);
        group->AddItem(label);
    };
    add("Left", 5, [](CMyTextLabel&) {});
    add("Centre", 30, [](CMyTextLabel& l) { l.SetCentered(true); });
    add("Right", 55, [](CMyTextLabel& l) { l.SetRightAligned(true); });
    add("Over red", 85, [](CMyTextLabel& l) { l.SetTransparent(true); });
    // Behind the transparent label: items added later lie further back.
    auto* red = new box(nullptr, rgb(200, 0, 0));
    red->SetFlags(VF_OWNED, true);
    // Rows 80 to 109 enclose the transparent label's rows 85 to 104, so red lies behind the whole
    // of it.
    red->SetRect({0, 80, 160, 110});
    group->AddItem(red);
    group->Open();
    root.GetWnd()->ShowWindow(true);
    platform::process_gui_events();
    const platform::Surface rendered = root.GetWnd()->RenderOffscreen();

    expect_golden(rendered, "text_labels.png");

    // Where the text lies, worked out from the pixels that are not the background.
    const uint32_t fill = platform::to_pixel(back);
    // Finds the first and last column, both inclusive, that hold a pixel other than the ground
    // colour in a label's 20 rows. If there is none the result is 1000 and -1, which fails the
    // checks below, so missing text cannot pass.
    auto ink_columns = [&](int top, uint32_t ground) {
        int first = 1000, last = -1;
        for (int y = top; y < top + 20; ++y)
            for (int x = 10; x < 150; ++x)
                if (rendered.at(x, y) != ground) first = std::min(first, x), last = std::max(last, x);
        return std::pair{first, last};
    };
    const auto [left_first, left_last] = ink_columns(5, fill);
    EXPECT_LE(left_first, 12); // starts at the left edge
    const auto [centre_first, centre_last] = ink_columns(30, fill);
    // The last column is inclusive, hence the added 1: ink from column 60 to 99 gives (60 + 99 +
    // 1) / 2 = 80, the middle of a label that spans 10 to 150.
    EXPECT_NEAR((centre_first + centre_last + 1) / 2.0, 80.0, 2.0); // around the middle
    const auto [right_first, right_last] = ink_columns(55, fill);
    EXPECT_GE(right_last, 147); // ends at the right edge
    EXPECT_GT(right_first, 100);
    // Opaque labels fill their rectangle; the transparent one leaves the red box showing.
    EXPECT_EQ(rendered.at(149, 24), fill);
    EXPECT_EQ(rendered.at(149, 104), platform::to_pixel(rgb(200, 0, 0)));
    // Red is the ground here, so a label that painted its blue background would count as ink up to
    // column 149 and fail the limit of 100.
    const auto [red_first, red_last] = ink_columns(85, platform::to_pixel(rgb(200, 0, 0)));
    EXPECT_LE(red_first, 12);
    EXPECT_LT(red_last, 100);
}

TEST_F(TextLabelTest, ALabelShowsTheWatchedValueAndTakesANewName) {
    switch_parameter parameter;
    auto* label = Place(new CMyTextLabel("", {0, 0, 50, 20}));
    label->SetParameter(&parameter);
    // Attaching is enough to show the current value; the parameter has sent no notification yet.
    EXPECT_EQ(label->GetText(), "off");
    parameter.set_normalised(1.0f);
    EXPECT_EQ(label->GetText(), "on");
    const std::string name = "Renamed";
    // The new name travels as the address of a string, which must stay alive during the call. The
    // label shows that string, not the parameter's own name, which is still "Switch".
    label->OnNotify(&parameter, NOTIFY_NAME_CHANGED, reinterpret_cast<intptr_t>(&name));
    EXPECT_EQ(label->GetText(), "Renamed");
    // The parameter is a local that ends with this test while the label stays in the panel, so the
    // label must let go of it first.
    label->SetParameter(nullptr);
}

TEST_F(TextLabelTest, ATextButtonDrivesItsParameterByMouseAndSpaceBar) {
    enum Event { press, release, space_down, space_up };
    struct Case {
        const char* name;
        bool latched;
        bool read_only;
        std::vector<Event> events;
        // Must be as long as the event list, because both are read with the same index.
        std::vector<float> values; // after each event
    };
    // A momentary button is on only while held. A latched one changes on the press and ignores the
    // release: from 0 the first press gives 1, its release keeps 1, the second press gives 0 and
    // its release keeps 0.
    const Case cases[] = {
        {"momentary, mouse", false, false, {press, release}, {1, 0}},
        {"latched, mouse", true, false, {press, release, press, release}, {1, 1, 0, 0}},
        {"momentary, space", false, false, {space_down, space_up}, {1, 0}},
        {"latched, space", true, false, {space_down, space_up, space_down, space_up}, {1, 1, 0, 0}},
        {"a release without a press", false, false, {release}, {0}},
        {"read-only", false, true, {press, release}, {0, 0}},
    };
    const platform::ColorRef on = rgb(0, 200, 0), off = rgb(90, 90, 90);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clock.advance_ms(1000); // no double clicks between cases
        switch_parameter parameter;
        auto* button = Place(new CMyTextButton("Run", {40, 40, 90, 60}, on, off));
        button->SetLatch(c.latched);
        button->SetFlags(VF_READ_ONLY, c.read_only);
        button->SetParameter(&parameter);
        EXPECT_EQ(button->GetTextColor(), off);
        for (size_t i = 0; i < c.events.size(); ++i) {
            switch (c.events[i]) {
            case press:
                // Mouse events enter through the view and must find the button by position, so
                // (45, 45) has to lie inside its rectangle; the space bar events below go to the
                // button directly.
                view.OnLButtonDownRoute(0, 45, 45);
                break;
            case release:
                view.OnLButtonUpRoute(0, 45, 45);
                break;
            case space_down:
                button->OnKeyDown(platform::vk_space, 1, 0);
                break;
            case space_up:
                button->OnKeyUp(platform::vk_space, 1, 0);
                break;
            }
            EXPECT_EQ(parameter.value, c.values[i]) << "after event " << i;
            EXPECT_EQ(button->GetTextColor(), c.values[i] > 0.5f ? on : off) << "after event " << i;
        }
        // After the last event no control may still hold the mouse, including after a lone release
        // and on a read-only button.
        EXPECT_EQ(CVisualOb::GetCaptureObject(), nullptr);
        if (c.read_only) {
            // The value stays 0 in this case, so only the write count shows that the button did
            // not write at all.
            EXPECT_EQ(parameter.sets, 0);
        }
        // Detach first, as the parameter ends with this round. Removing the button then leaves the
        // spot free, since the next round puts its own at the same place.
        button->SetParameter(nullptr);
        panel->DestroyChild(button);
    }
}

TEST_F(TextLabelTest, ATextButtonHandsPressReleaseAndChosenCommandsToItsMenuMapper) {
    recording_menus menus;
    // The mapper reaches the menus through these program-wide services, so the recorder has to be
    // in place before the button is released.
    program_model_services().mapper_menus = &menus;
    menu_module module;
    auto mapper =
        std::make_unique<control_mapper_bmc_menu>(control_mapper_bmc_menu::kind_bank_menu, &module, nullptr);
    auto* button = Place(new CMyTextButton("Bank", {40, 40, 90, 60}, 0, 0, std::move(mapper)));
    // The mapper acts on the release, at the button it was given.
    view.OnLButtonDownRoute(0, 45, 45);
    EXPECT_TRUE(menus.bank_menus.empty());
    view.OnLButtonUpRoute(0, 45, 45);
    EXPECT_EQ(menus.bank_menus, std::vector<mapped_text_button*>{button});
    // The command chosen from that menu reaches the mapper's module with the view type.
    button->OnMenuCommand(34909, 0, 0);
    EXPECT_EQ(module.commands, (std::vector<std::pair<int, int>>{{VIEW_STRUCTURE, 34909}}));
    // The recorder is a local, so the shared pointer is cleared before it would be left dangling
    // for later tests.
    program_model_services().mapper_menus = nullptr;
}

} // namespace
} // namespace kv::test
