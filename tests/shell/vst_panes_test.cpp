// The panes of a hosted plug-in's panel around our fixture plug-in: the parameter table, the
// editor pane's size, and the module's choice between them, under the program selector bar; and
// the editor's end when its document goes.

#include "shell/vst_panes.h"

#include "hosting/vst_plugin_module.h"
#include "hosting/vst_test_host.h"
#include "model/document/container.h"
#include "panels/bmp_ctrl.h"
#include "panels/feature_elements.h"
#include "panels/group.h"
#include "panels/param_controls.h"
#include "panels/patch_sel_decorator.h"
#include "panels/scroll_decorator.h"
#include "panels/text_label.h"
#include "platform/dynlib/dynlib.h"

#include "shell/drawn_elements.h"
#include "shell/shell_fixture.h"
#include "shell/views.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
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

// The plug-in's panel opened as the user opens it, in the panel window: the view, the program
// selector bar over the frame that scrolls the parameter table, and the table, drawn.
class VstPanelWindowTest : public VstPaneTest {
  protected:
    void SetUp() override {
        VstPaneTest::SetUp();
        if (HasFatalFailure()) return;
        make_room(app->GetMainFrame()->frame());
        vst->OnMenuCommand(VIEW_STRUCTURE, ID_VST_PANEL_EDIT);
        for (CKorvantisView* v : app->GetViews())
            if (v->GetShown() == vst) view = v;
        ASSERT_NE(view, nullptr);
        bar = dynamic_cast<CPatchSelDecorator*>(view->GetHosted());
        ASSERT_NE(bar, nullptr);
        for (const CGroup::group_item& item : bar->GetItems())
            if (item.row == 1) frame = dynamic_cast<ScrollDecorator*>(item.visual);
        ASSERT_NE(frame, nullptr);
        table = dynamic_cast<CControlClient_vst1*>(frame->GetRoot());
        ASSERT_NE(table, nullptr);
        platform::process_gui_events();
    }
    // The first parameter's value cell: its knob and the label with the plug-in's display text.
    void first_value(CMyBmpCtrl*& knob, CMyTextLabel*& shown) const {
        knob = nullptr;
        shown = nullptr;
        for (const CGroup::group_item& item : table->GetItems())
            if (item.row == 1 && item.column == 1)
                for (const CGroup::group_item& part : dynamic_cast<CGroup&>(*item.visual).GetItems()) {
                    if (knob == nullptr) knob = dynamic_cast<CMyBmpCtrl*>(part.visual);
                    if (shown == nullptr) shown = dynamic_cast<CMyTextLabel*>(part.visual);
                }
    }

    CKorvantisView* view = nullptr;
    CPatchSelDecorator* bar = nullptr;
    ScrollDecorator* frame = nullptr;
    CControlClient_vst1* table = nullptr;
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

// The bar over the plug-in's panel as the user meets it in the panel window: every element shows on
// the bar, the arrows clicked step the plug-in's program and the drop-down's list picks one, and the
// name shown follows.
TEST_F(VstPanelWindowTest, TheBarOfThePanelWindowShowsEveryElementAndItsControlsChangeThePluginsProgram) {
    std::vector<CVisualOb*> elements;
    for (const CGroup::group_item& item : bar->GetItems())
        if (item.row != 1) elements.push_back(item.visual);
    // The arrows, the name and its drop-down, the channel group, FILE and COPY.
    ASSERT_EQ(elements.size(), 7U);
    EXPECT_EQ(elements_drawing_nothing(*bar, view->GetRoot(), picture_of(view->GetFrame()->View()), 0xFFFFFF,
                                       frame),
              std::vector<std::string>{});
    // "Chan" stands on the bar's white, as FILE and COPY do: its text, and the white around it.
    CMyTextLabel* chan = nullptr;
    if (auto* group = dynamic_cast<CGroup*>(elements[4]))
        for (const CGroup::group_item& part : group->GetItems())
            if (auto* label = dynamic_cast<CMyTextLabel*>(part.visual);
                label != nullptr && label->GetText() == "Chan")
                chan = label;
    ASSERT_NE(chan, nullptr);
    {
        const platform::Surface shot = picture_of(view->GetFrame()->View());
        const VisualRect r = rect_in(*chan, view->GetRoot());
        int other = 0;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) {
                const uint32_t c = shot.at(x, y) & 0xFFFFFFu;
                // Black text, anti-aliased on white: every channel alike.
                other += ((c >> 16) & 0xFF) != (c & 0xFF) || ((c >> 8) & 0xFF) != (c & 0xFF) ? 1 : 0;
            }
        EXPECT_EQ(other, 0) << "Chan on a ground of its own";
    }

    auto click = [&](CVisualOb& element) {
        const VisualRect r = rect_in(element, view->GetRoot());
        const int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
        view->OnLButtonDown(platform::mk_lbutton, x, y);
        view->OnLButtonUp(0, x, y);
        platform::process_gui_events();
    };
    auto* name = dynamic_cast<CMyEdit*>(elements[2]);
    ASSERT_NE(name, nullptr);
    struct step {
        const char* what;
        size_t element;
        int answer;
        int program;
    };
    const step steps[] = {
        {"next", 1, 0, 1},
        {"next", 1, 0, 2},
        {"previous", 0, 0, 1},
        {"picked from the list", 3, ID_CHOICE_FIRST + 3, 3},
        {"next at the last program", 1, 0, 3},
        {"picked from the list", 3, ID_CHOICE_FIRST + 0, 0},
        {"previous at the first program", 0, 0, 0},
    };
    const char* names[] = {"Init", "Bright", "Dark", "Wide"};
    for (const step& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.answer != 0) ui.popup_menu_answers.push_back(s.answer);
        click(*elements[s.element]);
        EXPECT_EQ(vst->GetWrapper().GetProgram(), s.program);
        ASSERT_NE(name->GetControl(), nullptr);
        EXPECT_EQ(name->GetControl()->GetWindowText(), names[s.program]);
    }
    ASSERT_FALSE(ui.popup_menus.empty());
    EXPECT_EQ(ui.popup_menus.back().size(), 4U) << "the list holds every program";
    // FILE offers the bank and instrument files (left unchosen here).
    ui.popup_menu_answers.push_back(0);
    click(*elements[5]);
    std::vector<std::string> file_menu;
    for (const platform::PopupMenuItem& item : ui.popup_menus.back()) file_menu.push_back(item.text);
    EXPECT_EQ(file_menu, (std::vector<std::string>{"Load Bank", "Save Bank", "Load Inst", "Save Inst"}));
}

// The table's knobs in the panel window: each shows beside its value, and a drag, the wheel and the
// arrow keys turn the plug-in's parameter, which the value beside the knob follows.
TEST_F(VstPanelWindowTest, TheTablesKnobsShowAndTurnThePluginsParametersByDragWheelAndKeys) {
    ASSERT_NE(frame->GetWnd(), nullptr);
    EXPECT_EQ(elements_drawing_nothing(*table, *frame, picture_of(*frame->GetWnd()),
                                       platform::to_pixel(platform::sys_color(platform::SysColor::window))),
              std::vector<std::string>{});

    CMyBmpCtrl* knob = nullptr;
    CMyTextLabel* shown = nullptr;
    first_value(knob, shown);
    ASSERT_NE(knob, nullptr) << "no knob beside the value";
    ASSERT_NE(shown, nullptr);
    ASSERT_TRUE(knob->IsOpen()) << "the knob found no image";
    const VisualRect r = rect_in(*knob, *frame);
    const int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
    auto value = [&] { return vst->GetWrapper().GetParameter(0); };
    float before = value();
    std::string text = shown->GetText();

    struct turn {
        const char* what;
        std::function<void()> act;
        float change;
    };
    const turn turns[] = {
        {"dragged 20 pixels up",
         [&] {
             frame->OnLButtonDownRoute(platform::mk_lbutton, x, y);
             for (int up = 1; up <= 20; ++up) frame->OnMouseMoveRoute(platform::mk_lbutton, x, y - up);
             frame->OnLButtonUpRoute(0, x, y - 20);
         },
         0.10f},
        {"the wheel three notches towards the user", [&] { frame->OnMouseWheelRoute(0, -360, x, y); },
         -0.03f},
        {"the up key twice",
         [&] {
             knob->SetFocus();
             for (int i = 0; i < 2; ++i) frame->OnKeyDownRoute(platform::vk_up, 1, 0);
         },
         0.02f},
        {"the wheel off the knob, over the names", [&] { frame->OnMouseWheelRoute(0, 120, 5, y); }, 0.0f},
    };
    for (const turn& t : turns) {
        SCOPED_TRACE(t.what);
        t.act();
        platform::process_gui_events();
        EXPECT_NEAR(value() - before, t.change, 0.002f);
        EXPECT_EQ(shown->GetText() != text, t.change != 0.0f) << shown->GetText();
        before = value();
        text = shown->GetText();
    }
}

// A value typed into the table: a click on the text beside the knob opens a box holding the
// knob's value, 0 to 1; what is typed there reaches the plug-in at Return, held at 0 to 1, and the
// text beside the knob follows. The box goes away. It opens over the text, though the table lies
// in a window of its own below the program selector bar.
TEST_F(VstPanelWindowTest, AValueTypedIntoTheTableIsThePluginsHeldAtItsRange) {
    CMyBmpCtrl* knob = nullptr;
    CMyTextLabel* shown = nullptr;
    first_value(knob, shown);
    ASSERT_NE(shown, nullptr);
    vst->GetWrapper().SetParameter(0, 0.5f);

    struct typed {
        const char* text; // null: Return without typing
        float value;
        const char* shown;
    };
    const typed cases[] = {
        {"0.25", 0.25f, "0.25"}, {nullptr, 0.25f, "0.25"}, {"7", 1.0f, "1.00"},
        {"-3", 0.0f, "0.00"},    {"0.8", 0.8f, "0.80"},    {"many", 0.0f, "0.00"},
    };
    for (const typed& c : cases) {
        SCOPED_TRACE(c.text != nullptr ? c.text : "(nothing typed)");
        const VisualRect r = rect_in(*shown, *frame);
        const int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
        frame->OnLButtonDownRoute(platform::mk_lbutton, x, y);
        frame->OnLButtonUpRoute(0, x, y);
        platform::process_gui_events();
        auto* box = dynamic_cast<feature_window_element*>(CVisualOb::GetFocusObject());
        ASSERT_TRUE(box != nullptr && box->GetControl() != nullptr) << "no box opened over the value";
        CVisualOb* holder = box->GetParent();
        ASSERT_NE(holder, nullptr);
        EXPECT_EQ(rect_in(*box, view->GetRoot()), rect_in(*shown, view->GetRoot())) << "not over the value";
        platform::NativeControl& native = *box->GetControl();
        native.UserFocus(true);
        if (c.text != nullptr) {
            native.SetWindowText({});
            native.UserType(c.text);
        }
        // Return alone: no loss of the focus follows it here.
        native.UserPressKey(platform::vk_return);
        platform::process_gui_events();
        EXPECT_FLOAT_EQ(vst->GetWrapper().GetParameter(0), c.value);
        EXPECT_EQ(shown->GetText(), c.shown);
        const std::vector<CVisualOb*> left = children_of(*holder);
        EXPECT_EQ(std::count(left.begin(), left.end(), box), 0) << "the box stays";
    }
}

// A windowing toolkit that a plug-in's editor started leaves code of the library in the program's
// main loop: the library must stay mapped after its module went, and the plug-in must hear its
// editor close before it is closed. A library whose editor never opened goes with its module.
TEST_F(VstPaneTest, ADocumentReplacedAfterTheEditorOpenedClosesTheEditorFirstAndKeepsTheLibrary) {
    // Never opened first: a library once kept stays for the rest of the process.
    for (const bool editor_opened : {false, true}) {
        SCOPED_TRACE(editor_opened ? "editor opened" : "editor never opened");
        if (editor_opened) {
            vst = dynamic_cast<Ctl_VST_Plugin*>(app->GetDocument()->GetMainContainer()->InsertModule(
                VIEW_STRUCTURE, "*P=VST Plugins\\Fixture.so", 10, 10));
            ASSERT_TRUE(vst != nullptr && vst->GetWrapper().IsLoaded());
            vst->GetWrapper().OpenEditor(nullptr);
        }
        vst_fixture_log* log = fixture_log_of(vst->GetWrapper().GetEffect());
        ASSERT_NE(log, nullptr);
        const int32_t mark = log->count;
        // "No" to the save question, asked once the windows' last turn is over, as between two
        // commands of the user.
        platform::process_gui_events();
        ui.message_box_answers = {platform::MessageBoxResult::no};
        ASSERT_TRUE(app->OnFileNew());
        ASSERT_EQ(!platform::library_path_of(log).empty(), editor_opened);
        if (!editor_opened) continue;
        std::vector<int32_t> calls;
        for (int32_t i = mark; i < log->count; ++i) calls.push_back(log->entries[i].opcode);
        const auto edit_close = std::find(calls.begin(), calls.end(), vst2::effEditClose);
        const auto close = std::find(calls.begin(), calls.end(), vst2::effClose);
        ASSERT_NE(close, calls.end());
        EXPECT_LT(edit_close, close) << "the plug-in was closed before its editor";
    }
}

} // namespace
} // namespace kv::test
