// The envelope editor's row of edit boxes under its picture, shown by the panels: the selected
// point's number, its time since the point before and its level, each following the selection
// and each changing the point (and what the engine plays) when the user types a value and
// presses Return.

#include "editors/envelope_editor.h"
#include "editors/module_families.h"
#include "model/base/model_services.h"
#include "model/parameters/generic_parameter.h"
#include "panels/drawn_editor_visuals.h"
#include "panels/group.h"
#include "panels/owner_drawn.h"
#include "panels/param_controls.h"
#include "panels/text_label.h"
#include "platform/gui/gui_thread.h"
#include "platform/gui/input.h"

#include "tests/panels/panel_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kv::test {
namespace {

class row_box_factory final : public visual_factory {
  public:
    CVisualOb* CreateModuleVisual(CUG&, int) override { return new GroupLoose; }
};

class EnvelopeRowTest : public PanelTest {
  protected:
    EnvelopeRowTest() {
        register_all_modules();
        program_model_services().owner_drawn_hosts = &hosts;
        program_model_services().owner_drawn_visuals = &visuals;
        program_model_services().object_visuals = &boxes;
        program_model_services().engine_twins = &engine;
        std::unique_ptr<CUG> module{CDocOb::CreateModuleByName("Multistage Env")};
        env.reset(dynamic_cast<Ctl_Env_Edit*>(module.get()));
        if (env) (void)module.release();
    }
    ~EnvelopeRowTest() override {
        root.Close();
        if (env) env->ClearDspObject(); // the twin dies first
        program_model_services().engine_twins = before;
        program_model_services().object_visuals = nullptr;
        program_model_services().owner_drawn_visuals = nullptr;
        program_model_services().owner_drawn_hosts = nullptr;
    }

    // Shows the module in a window and finds its row.
    CGroup* show() {
        root.SetRect({0, 0, 320, 140});
        root.CreateWnd(nullptr);
        root.Open();
        CVisualOb* frame = env->CreateVisual(VIEW_PANEL);
        if (frame == nullptr) return nullptr;
        frame->SetRect({0, 0, 300, 130});
        root.AddOwnedChild(frame, true);
        env->BuildVisual(frame);
        frame->Open();
        root.GetWnd()->ShowWindow(true);
        platform::process_gui_events();
        auto it = frame->CreateChildIterator();
        for (it->First(); !it->IsDone(); it->Next())
            if (auto* group = dynamic_cast<CGroup*>(it->CurrentItem())) return group;
        return nullptr;
    }
    static std::string text_of(CMyEdit* edit) {
        return edit != nullptr && edit->GetControl() != nullptr ? edit->GetControl()->GetWindowText()
                                                                : "(none)";
    }
    // What a user does: clicks into the box, replaces its text and presses Return, which moves
    // the focus on. The offscreen window is never the active one, so the box's loss of the focus
    // that follows is given here, as the window system gives it.
    static void type_and_return(CMyEdit& edit, const std::string& text) {
        platform::NativeControl& native = *edit.GetControl();
        native.UserFocus(true);
        native.SetWindowText({});
        native.UserType(text);
        native.UserPressKey(platform::vk_return);
        EXPECT_NE(CVisualOb::GetFocusObject(), &edit) << "Return moves the focus on";
        native.UserFocus(false);
        platform::process_gui_events();
    }

    owner_drawn_hosts hosts;
    drawn_editor_visuals visuals;
    row_box_factory boxes;
    // The twin takes its tables here; no engine runs to be told of them.
    engine_link engine;
    engine_link* before = program_model_services().engine_twins;
    test_view root;
    std::unique_ptr<Ctl_Env_Edit> env;
};

TEST_F(EnvelopeRowTest, TheRowHoldsThreeBoxesAndTwoLabelsInTabOrder) {
    ASSERT_NE(env, nullptr);
    CGroup* row = show();
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->GetTabIndex(), 1);
    const auto& items = row->GetItems();
    ASSERT_EQ(items.size(), 5u);
    const char* names[] = {"Cur Segment", nullptr, "Segment Rate", nullptr, "Segment Level"};
    const char* labels[] = {nullptr, "T", nullptr, "L", nullptr};
    int tab = 1;
    for (size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(items[i].column, static_cast<int>(i));
        EXPECT_EQ(items[i].row, 0);
        if (names[i] != nullptr) {
            auto* edit = dynamic_cast<CMyEdit*>(items[i].visual);
            ASSERT_NE(edit, nullptr);
            ASSERT_NE(edit->GetParameter(), nullptr);
            EXPECT_EQ(edit->GetParameter()->get_name(), names[i]);
            EXPECT_EQ(edit->GetTabIndex(), tab++);
        } else {
            auto* label = dynamic_cast<CMyTextLabel*>(items[i].visual);
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(label->GetText(), labels[i]);
        }
    }
    EXPECT_EQ(dynamic_cast<CMyEdit*>(items[0].visual)->widthChars, 2);
}

TEST_F(EnvelopeRowTest, BoxesFollowTheSelectionAndTypedValuesMoveThePoint) {
    ASSERT_NE(env, nullptr);
    std::unique_ptr<engine_module> twin = env->CreateDspObject();
    ASSERT_NE(twin, nullptr);
    CGroup* row = show();
    ASSERT_NE(row, nullptr);
    ASSERT_EQ(row->GetItems().size(), 5u);
    auto* cur = dynamic_cast<CMyEdit*>(row->GetItems()[0].visual);
    auto* rate = dynamic_cast<CMyEdit*>(row->GetItems()[2].visual);
    auto* level = dynamic_cast<CMyEdit*>(row->GetItems()[4].visual);
    ASSERT_TRUE(cur != nullptr && rate != nullptr && level != nullptr);

    // The default points (0.1, 1.0) (0.4, 0.8) (1.0, 0.0), the first selected.
    EXPECT_EQ(text_of(cur), "0");
    EXPECT_EQ(text_of(rate), "0.1");
    EXPECT_EQ(text_of(level), "10");

    // The selection changes elsewhere (the picture, a key): the boxes follow.
    env->SetCurSegment(2);
    EXPECT_EQ(text_of(cur), "2");
    EXPECT_EQ(text_of(rate), "0.6");
    EXPECT_EQ(text_of(level), "0");

    // Typed into the first box: another point is selected.
    type_and_return(*cur, "1");
    EXPECT_EQ(env->GetSelected(), 1);
    EXPECT_EQ(text_of(rate), "0.3");
    EXPECT_EQ(text_of(level), "8");

    // Its time and level typed: the point moves and the engine gets a new table each time.
    const int sent = env->GetTablesSent();
    type_and_return(*rate, "0.5");
    EXPECT_FLOAT_EQ(env->GetPoints()[1].time, 0.6f);
    EXPECT_EQ(env->GetTablesSent(), sent + 1);
    type_and_return(*level, "-3");
    EXPECT_FLOAT_EQ(env->GetPoints()[1].level, -0.3f);
    EXPECT_EQ(env->GetTablesSent(), sent + 2);
    EXPECT_EQ(text_of(level), "-3");

    // Past the next point the time stops there; a number that is none changes nothing of the
    // time's neighbours; an index past the end selects nothing new.
    type_and_return(*rate, "50");
    EXPECT_FLOAT_EQ(env->GetPoints()[1].time, 1.0f);
    EXPECT_EQ(text_of(rate), "0.9");
    type_and_return(*cur, "7");
    EXPECT_EQ(env->GetSelected(), 1);
    EXPECT_EQ(text_of(cur), "1");
    EXPECT_FLOAT_EQ(env->GetPoints()[0].time, 0.1f);
    EXPECT_FLOAT_EQ(env->GetPoints()[2].time, 1.0f);
}

} // namespace
} // namespace kv::test
