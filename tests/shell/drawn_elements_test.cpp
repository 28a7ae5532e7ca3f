// Every element of every property pane draws something where it stands: the pane of each module
// type of the catalogue, opened in the window as the user opens it, grabbed as the toolkit shows
// it. An element that leaves its area the colour under it (a skin image not found, a transparent
// button without its text, a control that never opened) is named with its module type.

#include "model/catalogue/module_factory.h"
#include "model/catalogue/module_info.h"
#include "model/document/container.h"
#include "model/document/document.h"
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

class DrawnElementsTest : public ShellTest {};

TEST_F(DrawnElementsTest, EveryElementOfEveryModulesPropertyPaneDrawsSomething) {
    settings("Audio Out GUID=<none>\n");
    start();
    CContainer& main = *app->GetDocument()->GetMainContainer();
    const uint32_t window = platform::to_pixel(platform::sys_color(platform::SysColor::window));
    std::vector<std::string> blank;
    int panes = 0;
    for (const auto& [id, record] : ModuleFactory::Instance().GetRecords()) {
        if ((record->GetFlags() & (MI_OBSOLETE | MI_CONTAINER_IO)) != 0) continue;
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
                 elements_drawing_nothing(*pane, *frame, frame->GetWnd()->Grab(), window))
                blank.push_back(id + ": " + element);
        }
        module->Delete();
        platform::process_gui_events();
    }
    EXPECT_GT(panes, 40) << "too few module types reached";
    EXPECT_EQ(blank, std::vector<std::string>{});
}

} // namespace
} // namespace kv::test
