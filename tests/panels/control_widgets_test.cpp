// The slider, list and text controls on a front panel: the widgets each "Appearance" builds, the
// rotary switch's label layout, what a press on the list's widgets selects, widgets following the
// patch, and pictures of every kind at the start, middle and end of its range against
// tests/data/gui/panel_sliders.png and panel_lists.png (KV_UPDATE_GOLDEN=1 rewrites them; look
// at them before committing). The skin is the program's own default skin.

#include "editors/editor_services.h"
#include "model/base/model_services.h"
#include "panels/control_widgets.h"

#include "editors/module_families.h"
#include "model/document/objects/plug.h"
#include "panels/bmp_ctrl.h"
#include "panels/group.h"
#include "panels/module_box.h"
#include "panels/multi_line.h"
#include "panels/my_view_base.h"
#include "panels/param_controls.h"
#include "panels/skin.h"
#include "panels/skin_default.h"
#include "panels/text_label.h"
#include "platform/gui/gui_thread.h"
#include "platform/gui/input.h"
#include "support/temp_dir.h"

#include "tests/panels/panel_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace kv::test {
namespace {

// A list entry whose input offers A, B and C (values 0, 1, 2).
class abc_list final : public Ctl_Combo {
  public:
    explicit abc_list(Module_Info* record) : Ctl_Combo(record) {}
    std::string get_metadata_text() override { return list; }
    std::string list = "A,B,C";
};

// The root of a panel window that shows the container's skin.
class skinned_view final : public test_view {
  public:
    skinned_view() : test_view(VIEW_PANEL) {}
    SkinInfo* GetSkin() override { return skin; }
    // A dark panel, so that the skin's light label colours show.
    void PaintChildren(platform::DeviceContext& dc) override {
        dc.FillSolidRect({0, 0, 4000, 4000}, platform::rgb(48, 52, 60));
        CWndOb::PaintChildren(dc);
    }
    SkinInfo* skin = nullptr;
};

// Every visual under a root, depth first, front first.
void collect(CVisualOb* root, std::vector<CVisualOb*>& out) {
    auto it = root->CreateChildIterator();
    for (it->First(); !it->IsDone(); it->Next()) {
        out.push_back(it->CurrentItem());
        collect(it->CurrentItem(), out);
    }
}

template <class T>
std::vector<T*> all_of(CVisualOb* root) {
    std::vector<CVisualOb*> visuals;
    collect(root, visuals);
    std::vector<T*> found;
    for (CVisualOb* v : visuals)
        if (auto* t = dynamic_cast<T*>(v)) found.push_back(t);
    return found;
}

// A base of its own so that the modules (and the patch managers with them) are registered before
// the panel fixture makes its document: a main container made earlier has no patch manager and
// never changes patch.
struct widget_modules_registered {
    widget_modules_registered() {
        static const bool registered = [] {
            register_all_modules();
            register_editor_modules(ModuleFactory::Instance());
            return true;
        }();
        (void)registered;
    }
};

class ControlWidgetsTest : private widget_modules_registered, public PanelTest {
  protected:
    ControlWidgetsTest() {
        install_control_widgets();
        EXPECT_TRUE(write_default_skin(dir.path() + "/default"));
        skins = std::make_unique<SkinList>(dir.path() + "/");
        panel.skin = skins->FindSkin("default");
        panel.SetRect({0, 0, 700, 520});
        panel.CreateWnd(nullptr);
        panel.Open();
    }
    ~ControlWidgetsTest() override {
        platform::process_gui_events();
        panel.Close();
        program_editor_services().control_visuals = nullptr;
    }

    CContainer* Main() { return document.GetMainContainer(); }

    template <class T = CControl>
    T* Add(const char* id, const char* appearance = nullptr) {
        auto* c = dynamic_cast<T*>(Main()->AddChild(CDocOb::CreateModuleByName(id)));
        EXPECT_NE(c, nullptr) << id;
        if (c == nullptr) return nullptr;
        c->Initialise(false);
        if (appearance != nullptr) c->FindPlug("Appearance")->SetValueText(appearance);
        return c;
    }
    abc_list* AddAbc(const char* appearance) {
        auto* list = static_cast<abc_list*>(
            Main()->AddChild(std::make_unique<abc_list>(ModuleFactory::Instance().FindModule("List Entry"))));
        list->Initialise(false);
        list->SetTitle("Wave");
        list->FindPlug("Appearance")->SetValueText(appearance);
        return list;
    }
    // The control's panel box at (x, y), opened in the panel window.
    CVisualOb* Show(CControl* control, int x, int y) {
        control->SetViewRect(VIEW_PANEL, {x, y, x + 10, y + 10});
        CVisualOb* box = control->CreateVisual(VIEW_PANEL);
        EXPECT_NE(box, nullptr);
        if (box == nullptr) return nullptr;
        panel.AddChild(box, true);
        box->Open();
        return box;
    }
    platform::Surface Render(int w, int h) {
        panel.SetRect({0, 0, w, h});
        panel.GetWnd()->ShowWindow(true);
        platform::process_gui_events();
        // The window-backed widgets draw themselves in the toolkit: the window is grabbed whole.
        return panel.GetWnd()->Grab();
    }

    TempDir dir;
    std::unique_ptr<SkinList> skins;
    skinned_view panel;
};

TEST_F(ControlWidgetsTest, EachSliderAppearanceBuildsItsWidget) {
    const struct {
        const char* appearance;
        const char* image; // empty: a window-backed widget or none
        bool latched;
        int bitmaps, sliders, buttons;
    } cases[] = {
        {"0", "", false, 0, 1, 0},
        {"1", "vslider_med", false, 1, 0, 0},
        {"2", "hslider_med", false, 1, 0, 0},
        {"3", "knob_med", false, 1, 0, 0},
        {"4", "button", false, 1, 0, 0},
        {"5", "button", true, 1, 0, 0},
        {"6", "", false, 0, 0, 1},
        {"7", "knob_sm", false, 1, 0, 0},
        {"8", "button_sm", false, 1, 0, 0},
        {"9", "button_sm", true, 1, 0, 0},
        {"-1", "", false, 0, 0, 0}, // None
    };
    int y = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.appearance);
        auto* slider = Add<Ctl_Slider>("Slider", c.appearance);
        CVisualOb* box = Show(slider, 0, y += 10);
        const auto bitmaps = all_of<CMyBmpCtrl>(box);
        ASSERT_EQ(static_cast<int>(bitmaps.size()), c.bitmaps);
        EXPECT_EQ(static_cast<int>(all_of<CMySliderCtrl>(box).size()), c.sliders);
        EXPECT_EQ(static_cast<int>(all_of<CMyButton>(box).size()), c.buttons);
        if (c.bitmaps == 1) {
            EXPECT_EQ(bitmaps[0]->GetImageName(), c.image);
            EXPECT_EQ(bitmaps[0]->GetLatch(), c.latched);
            EXPECT_EQ(bitmaps[0]->GetTabIndex(), 1);
            EXPECT_TRUE(bitmaps[0]->IsOpen()) << "the default skin has the image";
        }
        const auto edits = all_of<CMyEdit>(box);
        ASSERT_EQ(edits.size(), 1u) << "a readout follows every appearance";
        EXPECT_EQ(edits[0]->GetTabIndex(), 2);
        EXPECT_EQ(edits[0]->widthChars, 5);
        EXPECT_EQ(edits[0]->GetParameter(), static_cast<generic_parameter*>(slider));
        const auto labels = all_of<CMyTextLabel>(box);
        ASSERT_FALSE(labels.empty());
        EXPECT_EQ(labels[0]->GetText(), "Slider") << "the title comes first";
    }
    auto* quiet = Add<Ctl_Slider>("Slider", "3");
    quiet->FindPlug("Show Readout")->SetValueText("0");
    quiet->FindPlug("Show Title On Panel")->SetValueText("0");
    CVisualOb* box = Show(quiet, 200, 0);
    EXPECT_TRUE(all_of<CMyEdit>(box).empty());
    EXPECT_EQ(all_of<CMyTextLabel>(box)[0]->GetText(), "") << "a blank title";
}

TEST_F(ControlWidgetsTest, AnLedStackSelectsAndItsStepButtonWraps) {
    abc_list* list = AddAbc("1");
    CVisualOb* box = Show(list, 0, 0);
    const auto bitmaps = all_of<CMyBmpCtrl>(box);
    ASSERT_EQ(bitmaps.size(), 4u);
    CMyBmpCtrl* step = bitmaps[0];
    EXPECT_EQ(step->GetImageName(), "button_sm");
    EXPECT_EQ(step->GetTabIndex(), 1);
    std::vector<int> tabs;
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(bitmaps[i]->GetImageName(), "led");
        EXPECT_TRUE(bitmaps[i]->IsFlagSet(VF_READ_ONLY));
        tabs.push_back(bitmaps[i]->GetTabIndex());
    }
    EXPECT_EQ(tabs, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(box->IsFlagSet(VF_RESIZABLE));
    // The step button sits left of the LEDs.
    EXPECT_LT(step->GetRectInWindow().left, bitmaps[1]->GetRectInWindow().left);

    list->SetPatchValue(-1, 2); // C
    EXPECT_EQ(bitmaps[3]->GetValue(), 100.0f) << "C's LED is lit";
    EXPECT_EQ(bitmaps[1]->GetValue(), 0.0f);
    step->OnLButtonDown(platform::mk_lbutton, 2, 2);
    step->OnLButtonUp(0, 2, 2);
    EXPECT_EQ(list->GetPatchValue(-1), 0) << "after the last item the first";
    EXPECT_EQ(bitmaps[1]->GetValue(), 100.0f);
}

TEST_F(ControlWidgetsTest, EachListAppearanceBuildsItsWidgets) {
    const struct {
        const char* appearance;
        std::vector<std::string> images;
        int labels; // besides the title
        int combos;
    } cases[] = {
        {"0", {}, 0, 1},
        {"2", {"button_sm", "led", "led", "led"}, 3, 0},
        {"3", {"button_sm"}, 1, 0},
        {"4", {"button_sm", "button_sm", "button_sm"}, 3, 0},
        {"5", {"switch_rotary"}, 3, 0},
        {"6", {"switch_rotary"}, 0, 0},
        {"7", {"arrow_left", "arrow_right"}, 1, 0},
        {"8", {}, 0, 0}, // outside the kinds: nothing
    };
    int x = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.appearance);
        CVisualOb* box = Show(AddAbc(c.appearance), x += 20, 0);
        std::vector<std::string> images;
        for (CMyBmpCtrl* b : all_of<CMyBmpCtrl>(box)) images.push_back(b->GetImageName());
        EXPECT_EQ(images, c.images);
        EXPECT_EQ(static_cast<int>(all_of<CMyTextLabel>(box).size()) - 1, c.labels);
        EXPECT_EQ(static_cast<int>(all_of<CMyCombobox>(box).size()), c.combos);
    }
    // The button stack's buttons latch and are pressed, the LEDs only show.
    for (CMyBmpCtrl* b : all_of<CMyBmpCtrl>(Show(AddAbc("4"), 300, 0))) {
        EXPECT_TRUE(b->GetLatch());
        EXPECT_FALSE(b->IsFlagSet(VF_READ_ONLY));
    }
}

TEST_F(ControlWidgetsTest, AnUnconnectedListOffersNone) {
    auto* list = Add<Ctl_Combo>("List Entry", "2");
    CVisualOb* box = Show(list, 0, 0);
    const auto labels = all_of<CMyTextLabel>(box);
    ASSERT_EQ(labels.size(), 2u);
    EXPECT_EQ(labels[1]->GetText(), "<none>");
}

// Label rows and angles of the rotary switch (knob 32 pixels wide: rays from 12.8).
TEST_F(ControlWidgetsTest, RotarySwitchLabelsFollowTheLayout) {
    const float pi = std::numbers::pi_v<float>;
    const struct {
        int n;
        float h;
        int columns, k;
        float radius, height, start, step;
    } cases[] = {
        {3, 14, 1, 3, 35, 70.0f / 3, -std::asin(2.0f / 3), std::asin(2.0f / 3)},
        {12, 14, 2, 6, 42, 14, -5 * pi / 12, pi / 6},
        {1, 14, 1, 1, 35, 70, 0, 0},
        {11, 14, 2, 5, 35, 14, -2 * pi / 6, pi / 6}, // odd: step pi / (K + 1)
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        const rotary_switch_layout l = layout_rotary_switch(c.n, c.h, 32);
        EXPECT_EQ(l.columns, c.columns);
        EXPECT_EQ(l.per_column, c.k);
        EXPECT_FLOAT_EQ(l.radius, c.radius);
        EXPECT_NEAR(l.label_height, c.height, 1e-4);
        EXPECT_NEAR(l.start, c.start, 1e-5);
        EXPECT_NEAR(l.step, c.step, 1e-5);
        ASSERT_EQ(static_cast<int>(l.items.size()), c.n);
    }
    const rotary_switch_layout three = layout_rotary_switch(3, 14, 32);
    const float h = 70.0f / 3;
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(three.items[static_cast<size_t>(i)].y, h * static_cast<float>(i - 1), 1e-4);
        EXPECT_GT(three.items[static_cast<size_t>(i)].x, 0.0f) << "one column on the right";
    }
    const rotary_switch_layout twelve = layout_rotary_switch(12, 14, 32);
    for (int i = 0; i < 12; ++i) {
        const auto& it = twelve.items[static_cast<size_t>(i)];
        EXPECT_EQ(it.x > 0.0f, i < 6) << "items 0 to 5 on the right, 6 to 11 on the left: " << i;
        EXPECT_NEAR(it.xi, 12.8f * std::cos(static_cast<float>(i) * pi / 6 - 5 * pi / 12), 1e-4);
    }
    EXPECT_LT(twelve.items[6].y, twelve.items[6 - 1].y + 1e-3f) << "the left side runs up";
    EXPECT_GT(twelve.items[6].y, twelve.items[11].y);
}

// The widgets show the value of the container's current patch and follow a change of patch;
// a slider wired to an input takes over its name, range and value.
TEST_F(ControlWidgetsTest, WidgetsFollowThePatchAndTheDrivenInput) {
    auto* knob = Add<Ctl_Slider>("Slider", "3");
    CUG* osc = static_cast<CUG*>(Main()->AddChild(CDocOb::CreateModuleByName("Oscillator")));
    osc->Initialise(false);
    osc->FindPlug("Pitch")->SetValueText("5");
    ASSERT_NE(Main()->AddWire(knob->FindPlug("Signal Out"), osc->FindPlug("Pitch")), nullptr);
    EXPECT_EQ(knob->GetTitle(), "Pitch");
    CVisualOb* box = Show(knob, 0, 0);
    CMyBmpCtrl* bmp = all_of<CMyBmpCtrl>(box).at(0);
    const float lo = knob->GetLo(), hi = knob->GetHi();
    EXPECT_NEAR(bmp->GetValue(), 100.0f * (5.0f - lo) / (hi - lo), 1e-3);
    EXPECT_EQ(all_of<CMyTextLabel>(box).at(0)->GetText(), "Pitch");

    knob->SetPatchValueDouble(3, lo);
    Main()->SelectPatch(3);
    EXPECT_EQ(bmp->GetValue(), 0.0f) << "patch 3's value";
    bmp->SetValue(100.0f); // the user turns it all the way
    EXPECT_DOUBLE_EQ(knob->GetPatchValueDouble(3), hi);
    EXPECT_NE(knob->GetPatchValueDouble(0), hi) << "other patches keep theirs";
    Main()->SelectPatch(0);
    EXPECT_NEAR(bmp->GetValue(), 100.0f * (5.0f - lo) / (hi - lo), 1e-3);
}

// In the container's panel view a control gets its box when it is added, and the box is built
// again whenever what it shows changes.
TEST_F(ControlWidgetsTest, ThePanelRebuildsAControlWhenItsLookChanges) {
    auto* shown = new CMyView_base(Main());
    shown->SetFlags(VF_OWNED, true);
    shown->SetRect({0, 0, 400, 300});
    panel.AddOwnedChild(shown, true);
    shown->Open();
    auto* slider = Add<Ctl_Slider>("Slider", "3");
    const auto images = [&] {
        std::vector<std::string> names;
        if (CVisualOb* box = shown->FindVisualOf(slider))
            for (CMyBmpCtrl* b : all_of<CMyBmpCtrl>(box)) names.push_back(b->GetImageName());
        return names;
    };
    const auto title = [&] {
        CVisualOb* box = shown->FindVisualOf(slider);
        const auto labels = box != nullptr ? all_of<CMyTextLabel>(box) : std::vector<CMyTextLabel*>{};
        return labels.empty() ? std::string("(none)") : labels[0]->GetText();
    };
    const auto edits = [&] {
        CVisualOb* box = shown->FindVisualOf(slider);
        return box != nullptr ? all_of<CMyEdit>(box).size() : 0u;
    };
    EXPECT_EQ(images(), (std::vector<std::string>{"knob_med"}));
    slider->FindPlug("Appearance")->SetValueText("2");
    EXPECT_EQ(images(), (std::vector<std::string>{"hslider_med"}));
    slider->SetTitle("Cutoff");
    EXPECT_EQ(title(), "Cutoff");
    slider->FindPlug("Show Title On Panel")->SetValueText("0");
    EXPECT_EQ(title(), "");
    EXPECT_EQ(edits(), 1u);
    slider->FindPlug("Show Readout")->SetValueText("0");
    EXPECT_EQ(edits(), 0u);
}

// Pictures: every slider kind at 0, half and full range, one column each.
TEST_F(ControlWidgetsTest, SliderPicturesMatchTheCommittedOnes) {
    const char* appearances[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
    const double values[] = {0.0, 5.0, 10.0};
    int x = 4;
    for (const char* a : appearances) {
        int y = 4;
        int widest = 0;
        for (double v : values) {
            auto* s = Add<Ctl_Slider>("Slider", a);
            s->SetTitle(std::string("K") + a);
            s->SetPatchValueDouble(-1, v);
            CVisualOb* box = Show(s, x, y);
            y += box->GetRect().height() + 6;
            widest = std::max(widest, box->GetRect().width());
        }
        x += widest + 8;
    }
    expect_golden(Render(x, 420), "panel_sliders.png");
}

TEST_F(ControlWidgetsTest, ListPicturesMatchTheCommittedOnes) {
    const char* appearances[] = {"0", "1", "2", "3", "4", "5", "6", "7"};
    int x = 4;
    int bottom = 0;
    for (const char* a : appearances) {
        int y = 4;
        int widest = 0;
        for (int v : {0, 1, 2}) {
            abc_list* list = AddAbc(a);
            list->SetPatchValue(-1, v);
            CVisualOb* box = Show(list, x, y);
            y += box->GetRect().height() + 6;
            widest = std::max(widest, box->GetRect().width());
        }
        x += widest + 8;
        bottom = std::max(bottom, y);
    }
    expect_golden(Render(x, bottom), "panel_lists.png");
}

TEST_F(ControlWidgetsTest, ATextEntryShowsAnEditBox) {
    auto* text = Add<Ctl_Text>("Text Entry");
    text->SetPatchValueText(-1, "hello");
    CVisualOb* box = Show(text, 0, 0);
    const auto edits = all_of<CMyEdit>(box);
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(edits[0]->GetParameter(), static_cast<generic_parameter*>(text));
    EXPECT_TRUE(box->IsFlagSet(VF_RESIZABLE));
}

// A text entry that drives a file-name input carries a file name: its panel box gets the browse
// button beside the edit, asking for the input's file kind; driving any other input, none.
TEST_F(ControlWidgetsTest, ATextEntryDrivingAFileNameGetsABrowseButton) {
    param_widget_factory widgets;
    program_model_services().panel_widgets = &widgets;
    const struct {
        const char* module;
        const char* input;
        bool browse;
        const char* kind;
    } cases[] = {
        {nullptr, nullptr, false, ""},
        {"WaveShaper", "shape", false, ""},
        {"MIDI Player", "File Name", true, "mid"},
    };
    int y = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.module != nullptr ? c.input : "unwired");
        auto* text = Add<Ctl_Text>("Text Entry");
        ASSERT_NE(text, nullptr);
        if (c.module != nullptr) {
            CUG* target = Add<CUG>(c.module);
            ASSERT_NE(target, nullptr);
            ASSERT_NE(Main()->AddWire(text->FindPlug("Text Out"), target->FindPlug(c.input)), nullptr);
        }
        EXPECT_EQ(text->wants_browse_button(), c.browse);
        EXPECT_EQ(text->get_file_extension(), c.kind);
        CVisualOb* box = Show(text, 0, y);
        ASSERT_NE(box, nullptr);
        y += box->GetRect().height() + 4;
        EXPECT_EQ(all_of<CMyEdit>(box).size(), 1u);
        const auto buttons = all_of<CMyBrowseButton>(box);
        ASSERT_EQ(buttons.size(), c.browse ? 1u : 0u);
        if (c.browse) {
            EXPECT_EQ(buttons[0]->GetParameter(), static_cast<generic_parameter*>(text));
        }
    }
    program_model_services().panel_widgets = nullptr;
}

} // namespace
} // namespace kv::test
