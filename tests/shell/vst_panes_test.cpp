// The panes of a hosted plug-in's panel around our fixture plug-in: the parameter table, the
// editor pane's size, and the module's choice between them, under the program selector bar.

#include "shell/vst_panes.h"

#include "hosting/vst_plugin_module.h"
#include "model/document/container.h"
#include "panels/bmp_ctrl.h"
#include "panels/group.h"
#include "panels/patch_sel_decorator.h"
#include "panels/scroll_decorator.h"
#include "panels/text_label.h"

#include "shell/shell_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kv::test {
namespace {

// A visual that keeps what is added to it.
class vst_pane_host final : public CGroup {
  public:
    void AddChild(CVisualOb* child, bool at_front) override {
        added.push_back(child);
        CGroup::AddChild(child, at_front);
    }
    std::vector<CVisualOb*> added;
};

class VstPaneTest : public ShellTest {
  protected:
    void SetUp() override {
        ShellTest::SetUp();
        dir.write("home/skins/default/global.txt", "");
        std::filesystem::create_directories(dir / "home/VstPlugins");
        std::filesystem::copy_file(KV_VST_FIXTURE_PATH, dir / "home/VstPlugins/Fixture.so");
        settings("Audio Out GUID=<none>\n");
        start();
        CUG* module = app->GetDocument()->GetMainContainer()->InsertModule(
            VIEW_STRUCTURE, "*P=VST Plugins\\Fixture.so", 10, 10);
        vst = dynamic_cast<Ctl_VST_Plugin*>(module);
        ASSERT_TRUE(vst != nullptr && vst->GetWrapper().IsLoaded());
    }
    static std::string text_at(CGroup& pane, int row, int column) {
        for (const CGroup::group_item& item : pane.GetItems())
            if (item.row == row && item.column == column) {
                auto* label = dynamic_cast<CMyTextLabel*>(item.visual);
                return label != nullptr ? label->GetText() : "(control)";
            }
        return "(empty)";
    }

    Ctl_VST_Plugin* vst = nullptr;
};

TEST_F(VstPaneTest, TheTableHoldsThePluginsParametersOnlyWithTheValuesTabbedInRowOrder) {
    CControlClient_vst1 pane(*vst);
    // The header, then the fixture's three parameters; not the programs, not the module's plugs.
    EXPECT_EQ(pane.GetRowCount(), 4);
    const std::vector<std::string> header = {text_at(pane, 0, 0), text_at(pane, 0, 1), text_at(pane, 0, 2)};
    EXPECT_EQ(header, (std::vector<std::string>{"Name", "Value", "Units"}));
    for (int row = 1; row < 4; ++row) {
        SCOPED_TRACE(row);
        EXPECT_NE(text_at(pane, row, 0), "(empty)");
        EXPECT_EQ(text_at(pane, row, 1), "(control)");
        EXPECT_EQ(text_at(pane, row, 2), row == 1 ? "dB" : "");
    }
    std::vector<int> value_tabs;
    for (const CGroup::group_item& item : pane.GetItems()) {
        if (item.column == 1 && item.row > 0)
            value_tabs.push_back(item.visual->GetTabIndex());
        else
            EXPECT_EQ(item.visual->GetTabIndex(), -1)
                << "only the values take tab stops: " << item.row << "," << item.column;
    }
    EXPECT_EQ(value_tabs, (std::vector<int>{0, 1, 2}));
}

TEST_F(VstPaneTest, TheEditorPaneTakesThePluginsRectangleOrTwentyByTwenty) {
    CControlClient_vst2 fixture_pane(vst->GetWrapper());
    EXPECT_EQ(fixture_pane.GetPreferredSize(), (VisualSize{290, 202}));
    Ctl_VST_Plugin empty;
    CControlClient_vst2 empty_pane(empty.GetWrapper());
    EXPECT_EQ(empty_pane.GetPreferredSize(), (VisualSize{20, 20}));
}

TEST_F(VstPaneTest, ThePanelIsTheTableForAPluginWithoutAnEditorAndRefusedWhileTheEditorIsOpen) {
    {
        vst_pane_host host;
        vst->CreateScrollFrame(&host);
        ASSERT_EQ(host.added.size(), 1U);
        // The program selector bar above the scrolling frame, with the plug-in's program controls.
        auto* bar = dynamic_cast<CPatchSelDecorator*>(host.added.front());
        ASSERT_NE(bar, nullptr);
        ScrollDecorator* frame = nullptr;
        std::vector<std::string> arrows;
        for (const CGroup::group_item& item : bar->GetItems()) {
            if (item.row == 1) frame = dynamic_cast<ScrollDecorator*>(item.visual);
            if (auto* bitmap = dynamic_cast<CMyBmpCtrl*>(item.visual))
                arrows.push_back(bitmap->GetImageName());
        }
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->GetTabIndex(), 0);
        EXPECT_EQ(arrows, (std::vector<std::string>{"arrow_left", "arrow_right", "drop_down"}));
        EXPECT_NE(dynamic_cast<CControlClient_vst1*>(frame->GetRoot()), nullptr);
    }
    vst->GetWrapper().OpenEditor(nullptr);
    vst_pane_host host;
    vst->CreateScrollFrame(&host);
    EXPECT_TRUE(host.added.empty());
    ASSERT_FALSE(ui.message_boxes.empty());
    EXPECT_EQ(ui.message_boxes.back().text, "Can't open VST Panel twice");
    vst->GetWrapper().CloseEditor();
}

} // namespace
} // namespace kv::test
