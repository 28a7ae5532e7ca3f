// Pressing the widgets of a front panel: in edit mode a press on a knob, slider or button picks up
// the item it belongs to and a drag moves the item, leaving the value alone; out of edit mode the
// same drag works the widget. An item whose widgets were rebuilt (its appearance changed while it
// was selected) still moves.

#include "editors/control.h"
#include "model/container.h"
#include "model/plug.h"
#include "panels/bmp_ctrl.h"
#include "panels/bmp_elements.h"
#include "panels/scroll_decorator.h"
#include "panels/skin_default.h"
#include "panels/text_label.h"
#include "platform/framework/clock.h"
#include "platform/gui/input.h"
#include "shell/my_view.h"
#include "shell/views.h"
#include "shell_fixture.h"

#include <gtest/gtest.h>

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
    platform::FakeClock clock{1'000'000'000'000};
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

} // namespace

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

} // namespace kv::test
