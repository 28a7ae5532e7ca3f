// Pressing the widgets of a front panel: in edit mode a press on a knob, slider or button picks up
// the item it belongs to and a drag moves the item, leaving the value alone; out of edit mode the
// same drag works the widget. An item whose widgets were rebuilt (its appearance changed while it
// was selected) still moves. Main's own panel leaves and re-enters edit mode by Lock Module chosen
// while the panel is the active window.

#include "editors/control.h"
#include "model/document/container.h"
#include "model/document/objects/plug.h"
#include "panels/bmp_ctrl.h"
#include "panels/bmp_elements.h"
#include "panels/scroll_decorator.h"
#include "panels/skin_default.h"
#include "panels/text_label.h"
#include "platform/framework/clock.h"
#include "platform/gui/input.h"
#include "shell/commands.h"
#include "shell/my_view.h"
#include "shell/views.h"
#include "shell_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>

namespace kv::test {
namespace {

class PanelEditTest : public ShellTest {
  protected:
    // The knobs, sliders and buttons need the program's own skin pictures.
    void SetUp() override {
        ShellTest::SetUp();
        ASSERT_TRUE(write_default_skin(dir / "home/skins/default"));
    }
    void TearDown() override {
        ShellTest::TearDown();
        latest_clock_ns() = std::max(latest_clock_ns(), clock.now_ns());
    }
    // Each test's clock starts well after the time the earlier test's clock reached, and after the
    // system clock that earlier tests of other fixtures pressed on, so that the program-wide last
    // press of an earlier test is never within a double-click interval.
    static int64_t& latest_clock_ns() {
        static int64_t latest = 0;
        latest = std::max(latest, platform::SystemClock().now_ns());
        return latest;
    }
    // The panel view of Main, opened for editing or not.
    CKorvantisView* panel_view(test_app& a) {
        for (CKorvantisView* view : a.GetViews())
            if (view->GetViewKind() == VIEW_PANEL) return view;
        return nullptr;
    }
    static ScrollDecorator* frame_of(CKorvantisView& view) {
        return dynamic_cast<ScrollDecorator*>(view.GetHosted());
    }
    // The first open visual of the type in the visual's subtree.
    template <class T>
    static CVisualOb* find_open(CVisualOb* visual) {
        if (visual == nullptr) return nullptr;
        if (dynamic_cast<T*>(visual) != nullptr && visual->IsOpen()) return visual;
        auto it = visual->CreateChildIterator();
        for (it->First(); !it->IsDone(); it->Next())
            if (CVisualOb* found = find_open<T>(it->CurrentItem())) return found;
        return nullptr;
    }
    static CVisualOb* bitmap_widget(CVisualOb* visual) {
        if (CVisualOb* found = find_open<CMyBmpCtrl>(visual)) return found;
        return find_open<CMyBmpCtrl2>(visual);
    }
    // Press in the middle of the widget, drag by (dx, dy) in small steps, release.
    void drag(ScrollDecorator& frame, CVisualOb& widget, int dx, int dy,
              const std::function<void()>& while_held = {}) {
        const VisualRect r = widget.GetRectInWindow();
        const VisualPoint p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        frame.OnLButtonDownRoute(platform::mk_lbutton, p.x, p.y);
        for (int step = 1; step <= 4; ++step)
            frame.OnMouseMoveRoute(platform::mk_lbutton, p.x + dx * step / 4, p.y + dy * step / 4);
        if (while_held) while_held();
        frame.OnLButtonUpRoute(0, p.x + dx, p.y + dy);
        platform::process_gui_events();
        clock.advance_ms(2000); // the next press is no double click
    }
    platform::FakeClock clock{latest_clock_ns() += 10'000'000'000};
    platform::ScopedClock scoped{clock};

    static std::string value_of(CControl& control) {
        return control.GetPatchValueText(control.GetCurrentPatchIndex());
    }
};

// The slider's appearances that show a skinned widget.
struct WidgetCase {
    const char* name;
    const char* appearance;
};

const WidgetCase widget_cases[] = {
    {"knob", "3"},   {"small knob", "7"},   {"vertical slider", "1"}, {"horizontal slider", "2"},
    {"button", "4"}, {"small button", "8"}, {"toggle button", "5"},
};

TEST_F(PanelEditTest, InEditModeAPressOnAWidgetPicksUpItsItemAndADragMovesIt) {
    for (const WidgetCase& c : widget_cases) {
        SCOPED_TRACE(c.name);
        test_app& a = start();
        CContainer& main = *a.GetDocument()->GetMainContainer();
        auto* control = dynamic_cast<CControl*>(main.InsertModule(VIEW_STRUCTURE, "Slider", 10, 10));
        ASSERT_NE(control, nullptr);
        control->FindPlug("Appearance")->SetValueText(c.appearance);
        control->SetViewRect(VIEW_PANEL, {40, 40, 40 + 20, 40 + 20});
        main.OnMenuCommand(VIEW_STRUCTURE, ID_CONTAINER_PANEL_EDIT);
        CKorvantisView* view = panel_view(a);
        ASSERT_NE(view, nullptr);
        ScrollDecorator* frame = frame_of(*view);
        ASSERT_NE(frame, nullptr);
        auto* shown = dynamic_cast<CMyView*>(frame->GetRoot());
        ASSERT_NE(shown, nullptr);
        ASSERT_TRUE(shown->InEditMode());
        CVisualOb* widget = bitmap_widget(shown->FindVisualOf(control));
        ASSERT_NE(widget, nullptr);
        control->SetSelected(false, true);
        const std::string value = value_of(*control);
        const VisualRect before = control->GetViewRect(VIEW_PANEL);

        drag(*frame, *widget, 30, 20);
        EXPECT_TRUE(control->IsSelected());
        EXPECT_EQ(value_of(*control), value) << "the press worked the widget";
        const VisualRect after = control->GetViewRect(VIEW_PANEL);
        EXPECT_NE(after, before) << "the item did not move";
        EXPECT_EQ(after.width(), before.width());

        // A selected item moves just the same.
        widget = bitmap_widget(shown->FindVisualOf(control));
        ASSERT_NE(widget, nullptr);
        drag(*frame, *widget, 0, 24);
        EXPECT_EQ(control->GetViewRect(VIEW_PANEL).top, after.top + 24);
        EXPECT_EQ(value_of(*control), value);
        app.reset();
        platform::process_gui_events();
    }
}

TEST_F(PanelEditTest, OutOfEditModeADragWorksTheWidgetAndTheItemStays) {
    for (const WidgetCase& c : widget_cases) {
        SCOPED_TRACE(c.name);
        test_app& a = start();
        CContainer& main = *a.GetDocument()->GetMainContainer();
        auto* control = dynamic_cast<CControl*>(main.InsertModule(VIEW_STRUCTURE, "Slider", 10, 10));
        ASSERT_NE(control, nullptr);
        control->FindPlug("Appearance")->SetValueText(c.appearance);
        main.OnMenuCommand(VIEW_STRUCTURE, ID_CONTAINER_PANEL_EDIT);
        main.ToggleLocked();
        platform::process_gui_events();
        CKorvantisView* view = panel_view(a);
        ASSERT_NE(view, nullptr);
        ScrollDecorator* frame = frame_of(*view);
        ASSERT_NE(frame, nullptr);
        auto* shown = dynamic_cast<CMyView*>(frame->GetRoot());
        ASSERT_NE(shown, nullptr);
        ASSERT_FALSE(shown->InEditMode());
        CVisualOb* widget = bitmap_widget(shown->FindVisualOf(control));
        ASSERT_NE(widget, nullptr);
        const std::string value = value_of(*control);
        const VisualRect before = control->GetViewRect(VIEW_PANEL);
        // Up and to the right: every slider and knob answers that; a button answers the press
        // itself, and a momentary one springs back on the release.
        std::string held;
        drag(*frame, *widget, 30, -30, [&] { held = value_of(*control); });
        EXPECT_NE(held, value) << "the widget did not take the press";
        EXPECT_EQ(control->GetViewRect(VIEW_PANEL), before);
        app.reset();
        platform::process_gui_events();
    }
}

// The user's way: a press selects the item, its appearance is changed (the panel rebuilds its
// widgets), and the item is dragged by its new widget or by its title.
TEST_F(PanelEditTest, AnItemWhoseAppearanceChangedWhileSelectedStillMoves) {
    for (const bool by_title : {false, true}) {
        SCOPED_TRACE(by_title ? "by its title" : "by its knob");
        test_app& a = start();
        CContainer& main = *a.GetDocument()->GetMainContainer();
        auto* control = dynamic_cast<CControl*>(main.InsertModule(VIEW_STRUCTURE, "Slider", 10, 10));
        ASSERT_NE(control, nullptr);
        control->FindPlug("Appearance")->SetValueText("1");
        control->SetViewRect(VIEW_PANEL, {40, 40, 60, 60});
        main.OnMenuCommand(VIEW_STRUCTURE, ID_CONTAINER_PANEL_EDIT);
        CKorvantisView* view = panel_view(a);
        ASSERT_NE(view, nullptr);
        ScrollDecorator* frame = frame_of(*view);
        ASSERT_NE(frame, nullptr);
        auto* shown = dynamic_cast<CMyView*>(frame->GetRoot());
        ASSERT_NE(shown, nullptr);
        CVisualOb* slider = bitmap_widget(shown->FindVisualOf(control));
        ASSERT_NE(slider, nullptr);
        drag(*frame, *slider, 0, 0);
        ASSERT_TRUE(control->IsSelected());

        control->FindPlug("Appearance")->SetValueText("3");
        platform::process_gui_events();
        ASSERT_TRUE(control->IsSelected());
        CVisualOb* box = shown->FindVisualOf(control);
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->IsSelected());
        const VisualRect before = control->GetViewRect(VIEW_PANEL);
        CVisualOb* target = by_title ? find_open<CMyTextLabel>(box) : bitmap_widget(box);
        ASSERT_NE(target, nullptr);
        const std::string value = value_of(*control);
        drag(*frame, *target, 16, 24);
        EXPECT_EQ(control->GetViewRect(VIEW_PANEL).top, before.top + 24);
        EXPECT_EQ(value_of(*control), value);
        app.reset();
        platform::process_gui_events();
    }
}

// Main has no box to lock it by: the panel window's own Lock Module (the Edit menu's item and the
// tool bar's button are one command) switches its panel between editing and playing, and back.
TEST_F(PanelEditTest, LockModuleFromMainsPanelSwitchesBetweenMovingAndPlayingItsKnob) {
    test_app& a = start();
    CContainer& main = *a.GetDocument()->GetMainContainer();
    auto* control = dynamic_cast<CControl*>(main.InsertModule(VIEW_STRUCTURE, "Slider", 10, 10));
    ASSERT_NE(control, nullptr);
    control->FindPlug("Appearance")->SetValueText("3");
    control->SetViewRect(VIEW_PANEL, {40, 40, 60, 60});
    main.OnMenuCommand(VIEW_STRUCTURE, ID_CONTAINER_PANEL_EDIT);
    platform::process_gui_events();
    CKorvantisView* view = panel_view(a);
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(a.GetActiveView(), view) << "the panel opened behind another window";
    ASSERT_TRUE(a.IsCommandEnabled(ID_LOCK_MODULE));

    struct step {
        const char* what;
        bool locked; // after Lock Module
        int dy;      // of the drag: up turns the knob up, down keeps the item off the panel's edge
    };
    const step steps[] = {{"locked from the panel", true, -30}, {"unlocked from the panel", false, 30}};
    for (const step& s : steps) {
        SCOPED_TRACE(s.what);
        a.OnCommand(ID_LOCK_MODULE);
        platform::process_gui_events();
        ASSERT_EQ(main.IsLocked(), s.locked);
        EXPECT_EQ(a.IsCommandChecked(ID_LOCK_MODULE), s.locked);
        ASSERT_EQ(a.GetActiveView(), view);
        // The panel rebuilt itself for the new state.
        ScrollDecorator* frame = frame_of(*view);
        ASSERT_NE(frame, nullptr);
        auto* shown = dynamic_cast<CMyView*>(frame->GetRoot());
        ASSERT_NE(shown, nullptr);
        ASSERT_EQ(shown->InEditMode(), !s.locked);
        CVisualOb* knob = bitmap_widget(shown->FindVisualOf(control));
        ASSERT_NE(knob, nullptr);
        const std::string value = value_of(*control);
        const VisualRect before = control->GetViewRect(VIEW_PANEL);

        drag(*frame, *knob, 0, s.dy);
        if (s.locked) {
            EXPECT_NE(value_of(*control), value) << "the locked panel did not play its knob";
            EXPECT_EQ(control->GetViewRect(VIEW_PANEL), before);
        } else {
            EXPECT_EQ(value_of(*control), value) << "the unlocked panel played its knob";
            EXPECT_GT(control->GetViewRect(VIEW_PANEL).top, before.top) << "the item did not move";
        }
    }
}

} // namespace
} // namespace kv::test
