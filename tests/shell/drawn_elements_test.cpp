// Every element of every property pane, and of the panel of a container holding each module type of
// the catalogue (with the program selector bar over a Patch Select's container), draws something
// where it stands: the pane or panel opened in the window as the user opens it, grabbed as the
// toolkit shows it, or as the display shows it when the tests run on a real one. An element that
// leaves its area as what lies under it (a skin image not found, a transparent button without its
// text, a control that never opened) is named with its module type.

#include "model/catalogue/module_factory.h"
#include "model/catalogue/module_info.h"
#include "model/document/container.h"
#include "model/document/document.h"
#include "panels/patch_sel_decorator.h"
#include "panels/scroll_decorator.h"
#include "shell/property_pane.h"
#include "shell/views.h"

#include "drawn_elements.h"
#include "shell_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv::test {
namespace {

// Each check goes over one half of the catalogue, so that the halves run side by side.
class DrawnElementsTest : public ShellTest, public testing::WithParamInterface<int> {
  protected:
    // Whether the n-th module type reached belongs to this half.
    bool in_half(int n) const { return n % 2 == GetParam(); }
};

TEST_P(DrawnElementsTest, EveryElementOfEveryModulesPropertyPaneDrawsSomething) {
    settings("Audio Out GUID=<none>\n");
    start();
    make_room(app->GetMainFrame()->frame());
    CContainer& main = *app->GetDocument()->GetMainContainer();
    const uint32_t window = platform::to_pixel(platform::sys_color(platform::SysColor::window));
    std::vector<std::string> blank;
    int panes = 0;
    int types = 0;
    for (const auto& [id, record] : ModuleFactory::Instance().GetRecords()) {
        if ((record->GetFlags() & (MI_OBSOLETE | MI_CONTAINER_IO)) != 0 || !in_half(types++)) continue;
        CUG* module = main.InsertModule(VIEW_STRUCTURE, id, 10, 10);
        if (module == nullptr) continue;
        module->OnMenuCommand(VIEW_STRUCTURE, ID_DOC_OB_PROPERTIES);
        platform::process_gui_events();
        for (CKorvantisView* view : app->GetViews()) {
            if (view->GetShown() != module || view->GetViewKind() != VIEW_PROPERTIES) continue;
            auto* frame = dynamic_cast<ScrollDecorator*>(view->GetHosted());
            ASSERT_NE(frame, nullptr) << id;
            auto* pane = dynamic_cast<CControlClient_properties*>(frame->GetRoot());
            ASSERT_NE(pane, nullptr) << id;
            ASSERT_NE(frame->GetWnd(), nullptr) << id;
            ++panes;
            // The whole table in sight.
            view->GetFrame()->MoveFrame({0, 0, 900, 1400});
            platform::process_gui_events();
            for (const std::string& element :
                 elements_drawing_nothing(*pane, *frame, picture_of(*frame->GetWnd()), window))
                blank.push_back(id + ": " + element);
        }
        module->Delete();
        platform::process_gui_events();
    }
    EXPECT_GT(panes, 20) << "too few module types reached";
    EXPECT_EQ(blank, std::vector<std::string>{});
}

// The panel view a container's menu command opens, the frame that scrolls it (below the program
// selector bar when there is one) and the grab of the frame's window, the whole panel in sight.
struct panel_shown {
    CKorvantisView* view = nullptr;
    ScrollDecorator* frame = nullptr;
};

panel_shown open_panel(CKorvantisApp& app, CContainer& container) {
    container.OnMenuCommand(VIEW_STRUCTURE, ID_CONTAINER_PANEL_EDIT);
    panel_shown shown;
    for (CKorvantisView* view : app.GetViews())
        if (view->GetShown() == &container && view->GetViewKind() == VIEW_PANEL) shown.view = view;
    if (shown.view == nullptr) return shown;
    shown.frame = dynamic_cast<ScrollDecorator*>(shown.view->GetHosted());
    if (auto* bar = dynamic_cast<CPatchSelDecorator*>(shown.view->GetHosted()))
        for (const CGroup::group_item& item : bar->GetItems())
            if (item.row == 1) shown.frame = dynamic_cast<ScrollDecorator*>(item.visual);
    shown.view->GetFrame()->MoveFrame({0, 0, 900, 900});
    platform::process_gui_events();
    return shown;
}

TEST_P(DrawnElementsTest, EveryElementOfThePanelOfEveryModuleTypeDrawsSomething) {
    settings("Audio Out GUID=<none>\n");
    start();
    make_room(app->GetMainFrame()->frame());
    CContainer& main = *app->GetDocument()->GetMainContainer();
    // The panel's ground: an empty container's panel, as large.
    auto* empty = dynamic_cast<CContainer*>(main.InsertModule(VIEW_STRUCTURE, "Container", 10, 10));
    ASSERT_NE(empty, nullptr);
    const panel_shown bare = open_panel(*app, *empty);
    ASSERT_TRUE(bare.frame != nullptr && bare.frame->GetWnd() != nullptr);
    const platform::Surface under = picture_of(*bare.frame->GetWnd());
    empty->Delete();
    platform::process_gui_events();

    std::vector<std::string> blank;
    int panels = 0;
    int types = 0;
    for (const auto& [id, record] : ModuleFactory::Instance().GetRecords()) {
        if ((record->GetFlags() & (MI_OBSOLETE | MI_CONTAINER_IO)) != 0 || !in_half(types++)) continue;
        auto* holder = dynamic_cast<CContainer*>(main.InsertModule(VIEW_STRUCTURE, "Container", 10, 10));
        ASSERT_NE(holder, nullptr);
        if (holder->InsertModule(VIEW_STRUCTURE, id, 10, 10) == nullptr) {
            holder->Delete();
            continue;
        }
        // As the user meets it again later: not selected, so that no grab handles draw over it.
        holder->SelectAllExcept(false, nullptr);
        const panel_shown shown = open_panel(*app, *holder);
        ASSERT_TRUE(shown.frame != nullptr && shown.frame->GetWnd() != nullptr) << id;
        ++panels;
        for (const std::string& element :
             elements_drawing_nothing(*shown.frame->GetRoot(), *shown.frame,
                                      picture_of(*shown.frame->GetWnd()), ground{0, &under}))
            blank.push_back(id + ": " + element);
        // The program selector bar above the panel of a container holding Patch Select, on its white.
        auto* bar = dynamic_cast<CPatchSelDecorator*>(shown.view->GetHosted());
        EXPECT_EQ(bar != nullptr, id == "Patch Select") << id;
        if (bar != nullptr) {
            for (const std::string& element :
                 elements_drawing_nothing(*bar, shown.view->GetRoot(),
                                          picture_of(shown.view->GetFrame()->View()), 0xFFFFFF, shown.frame))
                blank.push_back(id + ": the bar's " + element);
        }
        holder->Delete();
        platform::process_gui_events();
    }
    EXPECT_GT(panels, 20) << "too few module types reached";
    EXPECT_EQ(blank, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(CatalogueHalves, DrawnElementsTest, testing::Values(0, 1));

} // namespace
} // namespace kv::test
