// A container's panel window: the patch selector bar above its scrolling frame when the container
// holds a "Patch Select" module, and the panel size a panel view records when asked with
// notification 42 (a structure view never does; the size is never stored in the file).

#include "drawn_elements.h"
#include "model/document/container.h"
#include "model/document/document.h"
#include "panels/bmp_ctrl.h"
#include "panels/patch_sel_decorator.h"
#include "panels/scroll_decorator.h"
#include "panels/text_label.h"
#include "shell/my_view.h"
#include "shell/views.h"
#include "shell_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kv::test {
namespace {

// Fixture that builds containers in Main, opens their windows and digs the scrolling frame out of
// whatever the window hosts. The helpers work through app, so a test calls start() before any of
// them. Those that can find nothing return null, and the tests stop on that with ASSERT_NE.
class PanelViewTest : public ShellTest {
  protected:
    // A container in Main, with a "Patch Select" module inside when asked.
    CContainer* AddContainer(bool patch_select) {
        CContainer& main = *app->GetDocument()->GetMainContainer();
        // The checks here are EXPECT, since gtest's ASSERT macros return without a value and
        // cannot stand in a function that returns a pointer. A failed insertion therefore reaches
        // the caller as null.
        auto* inner = dynamic_cast<CContainer*>(main.InsertModule(VIEW_STRUCTURE, "Container", 100, 100));
        EXPECT_NE(inner, nullptr);
        if (inner != nullptr && patch_select) {
            EXPECT_NE(inner->InsertModule(VIEW_STRUCTURE, "Patch Select", -1, -1), nullptr);
        }
        return inner;
    }
    // The view of that kind the container's menu command opens.
    CKorvantisView* Open(CContainer& container, int kind) {
        container.OnMenuCommand(VIEW_STRUCTURE,
                                kind == VIEW_PANEL ? ID_CONTAINER_PANEL_EDIT : ID_CONTAINER_STRUCTURE);
        // Both conditions are needed: one container can have a structure and a panel view open at
        // once, and views of other containers stay in the same list.
        for (CKorvantisView* view : app->GetViews())
            if (view->GetShown() == &container && view->GetViewKind() == kind) return view;
        ADD_FAILURE() << "no view of kind " << kind;
        return nullptr;
    }
    // Finds the frame in either layout: hosted directly when there is no bar, otherwise as the
    // bar's item in row 1. Row 0 holds the bar's own elements. Null means neither layout was
    // found.
    static ScrollDecorator* FrameIn(CVisualOb* hosted) {
        if (auto* frame = dynamic_cast<ScrollDecorator*>(hosted)) return frame;
        auto* bar = dynamic_cast<CPatchSelDecorator*>(hosted);
        if (bar == nullptr) return nullptr;
        for (const CGroup::group_item& item : bar->GetItems())
            if (item.row == 1) return dynamic_cast<ScrollDecorator*>(item.visual);
        return nullptr;
    }
    // Saves the document and returns the file's raw bytes, so two states can be compared exactly.
    // Each call writes to the same path, so only the returned string keeps an earlier state.
    std::string SavedBytes() {
        const std::string path = dir / "saved.kv1";
        EXPECT_TRUE(app->GetDocument()->OnSaveDocument(path));
        std::ifstream in(path, std::ios::binary);
        // Stream buffer iterators read every byte, white space included; the empty braces are the
        // end iterator.
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

TEST_F(PanelViewTest, APanelOfAContainerWithPatchSelectHasTheBarAboveItsFrame) {
    start();
    struct bar_case {
        const char* what;
        bool patch_select;
        int kind;
        bool bar;
    };
    // The bar needs both conditions, so each of the last two cases drops one of them.
    const bar_case cases[] = {
        {"panel with Patch Select", true, VIEW_PANEL, true},
        {"panel without", false, VIEW_PANEL, false},
        {"structure with Patch Select", true, VIEW_STRUCTURE, false},
    };
    // The program is started once for all cases, so the containers and windows of earlier cases
    // are still there in later ones.
    for (const bar_case& c : cases) {
        SCOPED_TRACE(c.what);
        CContainer* container = AddContainer(c.patch_select);
        ASSERT_NE(container, nullptr);
        CKorvantisView* view = Open(*container, c.kind);
        ASSERT_NE(view, nullptr);
        auto* bar = dynamic_cast<CPatchSelDecorator*>(view->GetHosted());
        ScrollDecorator* frame = FrameIn(view->GetHosted());
        ASSERT_NE(frame, nullptr);
        EXPECT_NE(dynamic_cast<CMyView*>(frame->GetRoot()), nullptr);
        EXPECT_EQ(bar != nullptr, c.bar);
        // The two cases without a bar end here; everything below is about the bar's contents and
        // layout.
        if (bar == nullptr) continue;
        // The container's own program parameters: arrows, the name and its drop-down, then FILE, COPY.
        std::vector<std::string> shown;
        // Buttons are listed by text and bitmaps by image name; whatever is neither becomes
        // "control". The comparison covers order too, and the space in " COPY" is part of the
        // expected text.
        for (const CGroup::group_item& item : bar->GetItems()) {
            if (item.row != 0) continue;
            if (auto* button = dynamic_cast<CMyTextButton*>(item.visual))
                shown.push_back(button->GetText());
            else if (auto* bitmap = dynamic_cast<CMyBmpCtrl*>(item.visual))
                shown.push_back(bitmap->GetImageName());
            else
                shown.emplace_back("control");
        }
        EXPECT_EQ(shown, (std::vector<std::string>{"arrow_left", "arrow_right", "control", "drop_down",
                                                   "FILE", " COPY"}));
        EXPECT_EQ(frame->GetTabIndex(), 0);
        const VisualRect client = view->GetFrame()->View().GetClientRect();
        EXPECT_EQ(bar->GetRect(), (VisualRect{0, 0, client.width(), client.height()}))
            << "the bar fills the window";
        EXPECT_GT(bar->GetBarBottom(), 0);
        // The frame starts where the bar ends and shares its other edges with the window: with a
        // client area of 400 by 300 and a bar bottom of 24 it would be {0, 24, 400, 300}.
        EXPECT_EQ(frame->GetRect(), (VisualRect{0, bar->GetBarBottom(), client.width(), client.height()}))
            << "the frame takes what the bar leaves";
        // Every element of the bar shows on its white, in the window as it is shown.
        platform::process_gui_events();
        EXPECT_EQ(
            elements_drawing_nothing(*bar, view->GetRoot(), view->GetFrame()->View().Grab(), 0xFFFFFF, frame),
            std::vector<std::string>{});
        // The next arrow, clicked in the view window, steps the container's program; the
        // previous one steps it back.
        auto click = [&](int index) {
            // The index counts all of GetItems(), not just row 0, so 0 and 1 are the arrows only
            // while these come first in the list. The click lands on the middle of the item, in
            // the root's coordinates.
            const VisualRect r =
                rect_in(*bar->GetItems()[static_cast<size_t>(index)].visual, view->GetRoot());
            const int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
            view->OnLButtonDown(platform::mk_lbutton, x, y);
            view->OnLButtonUp(0, x, y);
        };
        // Stepping forward first matters: the program has to go from 0 to 1 before the step back
        // can be seen.
        click(1);
        EXPECT_EQ(container->GetCurrentPatch(), 1);
        click(0);
        EXPECT_EQ(container->GetCurrentPatch(), 0);
    }
}

TEST_F(PanelViewTest, OnlyAPanelViewRecordsThePanelSizeAndTheFileNeverHoldsIt) {
    start();
    CContainer* container = AddContainer(true);
    ASSERT_NE(container, nullptr);
    CKorvantisDocBase& document = *app->GetDocument();

    // The structure view is opened and asked while the container has no panel view yet, since an
    // open panel would answer the same notification.
    CKorvantisView* structure = Open(*container, VIEW_STRUCTURE);
    ASSERT_NE(structure, nullptr);
    // The document's address travels as a plain integer, which loses its type; the pointer
    // converted here is a CKorvantisDocBase*.
    container->Notify(CMyView::notify_take_panel_size, reinterpret_cast<intptr_t>(&document));
    EXPECT_EQ(document.GetPanelWidth(), 0) << "a structure view does not answer";
    EXPECT_EQ(document.GetPanelHeight(), 0);

    CKorvantisView* panel = Open(*container, VIEW_PANEL);
    ASSERT_NE(panel, nullptr);
    ScrollDecorator* frame = FrameIn(panel->GetHosted());
    ASSERT_NE(frame, nullptr);
    // Taken after the panel is open, so that only the notification lies between the two saves.
    const std::string before = SavedBytes();
    container->Notify(CMyView::notify_take_panel_size, reinterpret_cast<intptr_t>(&document));
    EXPECT_EQ(SavedBytes(), before) << "the panel size lives in memory only";
    const VisualRect seen = frame->GetViewRect();
    // Rules out an empty match, as the document's size was still 0 by 0 a moment ago.
    EXPECT_GT(seen.width(), 0);
    EXPECT_EQ(document.GetPanelWidth(), seen.width());
    EXPECT_EQ(document.GetPanelHeight(), seen.height());
    EXPECT_LT(document.GetPanelHeight(), panel->GetFrame()->View().GetClientRect().height())
        << "the bar above the frame is not part of the panel";

    // A larger window: asked again, the panel view records the new size.
    const platform::Rect outer = panel->GetFrame()->GetFrameRect();
    // Left and top stay put, so the window grows by 40 in width and 30 in height.
    panel->GetFrame()->MoveFrame({outer.left, outer.top, outer.right + 40, outer.bottom + 30});
    platform::process_gui_events();
    panel->OnSize(0, 0);
    container->Notify(CMyView::notify_take_panel_size, reinterpret_cast<intptr_t>(&document));
    // The document keeps the size it was last given, so this holds only because the notification
    // was sent again after the resize.
    EXPECT_EQ(document.GetPanelWidth(), frame->GetViewRect().width());
    // The width follows the window one to one: a frame 300 wide before has to be 340 now.
    EXPECT_EQ(document.GetPanelWidth(), seen.width() + 40);
}

} // namespace
} // namespace kv::test
