// A hosted plug-in's editor pane in the panel window, on a real display: the plug-in's own window
// fills the pane. The fixture's window is filled with its green by the display server, never by
// the toolkit, so only the display's pixels show it. Run by tall_display.py alone: offscreen there
// is no display for the plug-in to open its window on.

#include "hosting/vst_plugin_module.h"
#include "model/document/container.h"
#include "panels/patch_sel_decorator.h"
#include "panels/scroll_decorator.h"
#include "shell/views.h"
#include "shell/vst_panes.h"

#include "shell/drawn_elements.h"
#include "shell/shell_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace kv::test {
namespace {

class EditorPaneDisplayTest : public ShellTest {};

TEST_F(EditorPaneDisplayTest, ThePluginsOwnWindowFillsTheEditorPane) {
    ASSERT_TRUE(on_real_display()) << "run with QT_QPA_PLATFORM=xcb on a display (tall_display.py)";
    dir.write("home/skins/default/global.txt", "");
    std::filesystem::create_directories(dir / "home/VstPlugins");
    std::filesystem::copy_file(KV_VST_FIXTURE_EDITOR_PATH, dir / "home/VstPlugins/Fixture.so");
    settings("Audio Out GUID=<none>\n");
    start();
    make_room(app->GetMainFrame()->frame());
    auto* vst = dynamic_cast<Ctl_VST_Plugin*>(app->GetDocument()->GetMainContainer()->InsertModule(
        VIEW_STRUCTURE, "*P=VST Plugins\\Fixture.so", 10, 10));
    ASSERT_TRUE(vst != nullptr && vst->GetWrapper().IsLoaded());

    vst->OnMenuCommand(VIEW_STRUCTURE, ID_VST_PANEL_EDIT);
    CKorvantisView* view = nullptr;
    for (CKorvantisView* v : app->GetViews())
        if (v->GetShown() == vst) view = v;
    ASSERT_NE(view, nullptr);
    auto* bar = dynamic_cast<CPatchSelDecorator*>(view->GetHosted());
    ASSERT_NE(bar, nullptr);
    ScrollDecorator* frame = nullptr;
    for (const CGroup::group_item& item : bar->GetItems())
        if (item.row == 1) frame = dynamic_cast<ScrollDecorator*>(item.visual);
    ASSERT_NE(frame, nullptr);
    auto* pane = dynamic_cast<CControlClient_vst2*>(frame->GetRoot());
    ASSERT_TRUE(pane != nullptr && pane->GetWnd() != nullptr);
    ASSERT_TRUE(vst->GetWrapper().IsEditorOpen());

    const platform::Surface shot = picture_of(*pane->GetWnd());
    EXPECT_EQ(shot.width(), 290);
    EXPECT_EQ(shot.height(), 202);
    EXPECT_EQ(count_not(shot, 0x30C050), 0) << "the plug-in's window does not fill the pane";
}

} // namespace
} // namespace kv::test
