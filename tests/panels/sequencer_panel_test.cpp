// The sequencer panel: which parameter's widget sits in which cell with which tab index for the
// drum and the step layout, the panel's size and place kept in the module, and the "Clear" and
// "Copy" buttons acting when released.
#include "editors/editor_services.h"
#include "model/base/model_services.h"
#include "panels/sequencer_panel.h"

#include "editors/module_families.h"
#include "editors/pattern_sequencer.h"
#include "model/catalogue/module_factory.h"
#include "model/parameters/param_services.h"
#include "panels/param_controls.h"
#include "panels/skin.h"
#include "panels/text_label.h"
#include "platform/gui/font.h"
#include "platform/gui/native_control.h"

#include "panels/panel_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kv::test {
namespace {

// A stand-in widget that remembers whose it is.
class seq_named_box final : public box {
  public:
    explicit seq_named_box(std::string n) : name(std::move(n)) {}
    std::string name;
};

// Makes named boxes for the parameters, and the real groups the spin edits come in.
class seq_widget_factory final : public PanelWidgetFactory {
  public:
    CVisualOb* make_bitmap_control(generic_parameter& p, std::string_view, bool) override { return named(p); }
    CVisualOb* make_edit(generic_parameter& p, int, int) override { return named(p); }
    // With no spin button made, the edit is what remains in a spin group; seq_cell_name relies on
    // this when it reads item 0 for the group's name.
    CVisualOb* make_spin_button(generic_parameter&, CVisualOb*) override { return nullptr; }
    CVisualOb* make_combobox(generic_parameter& p, int) override { return named(p); }
    CVisualOb* make_browse_button(generic_parameter&) override { return nullptr; }
    CVisualOb* make_text_label(generic_parameter& p) override { return named(p); }
    CVisualOb* make_list_entry(generic_feature*, generic_feature*) override { return nullptr; }
    CVisualOb* make_group() override { return new CGroup(); }
    void add_group_item(CVisualOb* group, CVisualOb* item, int row, int column) override {
        // A null item is skipped because several makers above return null. The static_cast holds
        // as long as the group came from make_group, which makes a CGroup.
        if (item != nullptr) static_cast<CGroup*>(group)->AddItem(item, row, column);
    }
    // The map arrives by value and is not kept, so it is destroyed when the call ends.
    void adopt_param_msg_map(CVisualOb*, std::unique_ptr<ParamMsgMap>) override {}
    void set_flags(CVisualOb* visual, unsigned bits, bool on) override {
        if (visual != nullptr) visual->SetFlags(bits, on);
    }
    void set_tab_index(CVisualOb* visual, int index) override {
        if (visual != nullptr) visual->SetTabIndex(index);
    }
    CVisualOb* make_text_button(generic_parameter&, const std::string& label, uint32_t, uint32_t) override {
        // The "row " prefix keeps a button's label from being mistaken for a parameter of the same
        // name.
        return new seq_named_box("row " + label);
    }

  private:
    static CVisualOb* named(generic_parameter& p) { return new seq_named_box(p.get_name()); }
};

// What a cell shows: a widget's parameter, a label's text, a button's caption or "group".
std::string seq_cell_name(CVisualOb* v) {
    if (auto* b = dynamic_cast<seq_named_box*>(v)) return b->name;
    if (auto* l = dynamic_cast<CMyTextLabel*>(v)) return "label " + l->GetText();
    if (auto* g = dynamic_cast<CGroup*>(v)) {
        // The edit and spin groups (filling their cells' height) stand for their parameter.
        if (g->IsFlagSet(VF_FILL_HEIGHT) && !g->GetItems().empty())
            return seq_cell_name(g->GetItems()[0].visual);
        // A group that is empty or does not fill its cell's height is not looked into; a test
        // reaches its contents through seq_group_at.
        return "group";
    }
    if (dynamic_cast<CMyButton*>(v) != nullptr) return "button";
    return "?";
}

// The defaulted comparison lets whole vectors be compared, so a wrong row, column, name, tab index
// or order of items fails the test.
struct seq_cell {
    int row, column;
    std::string name;
    int tab;
    bool operator==(const seq_cell&) const = default;
};

// Lists one level in the group's own item order. Each item needs a visual, since its tab index is
// read without a null check.
std::vector<seq_cell> seq_cells(const CGroup& g) {
    std::vector<seq_cell> out;
    for (const auto& item : g.GetItems())
        out.push_back({item.row, item.column, seq_cell_name(item.visual), item.visual->GetTabIndex()});
    return out;
}

// The index is the item's position in the list, not its row. Null means either that the position
// is past the end or that the item is no group, so callers check before dereferencing.
CGroup* seq_group_at(const CGroup& g, size_t i) {
    return i < g.GetItems().size() ? dynamic_cast<CGroup*>(g.GetItems()[i].visual) : nullptr;
}

// A global, because the copy hook is a plain function pointer and cannot carry the fixture along.
// It keeps its value between tests, so a test sets it to null before using it.
CPattSeq* seq_copied = nullptr;
void seq_record_copy(CPattSeq& s) {
    seq_copied = &s;
}

class SequencerPanelTest : public GuiTest {
  protected:
    static void SetUpTestSuite() {
        // This static function hides the base's, so the base's set-up has to be called by name.
        // The modules must be registered before open() asks the factory for one by its id.
        GuiTest::SetUpTestSuite();
        register_all_modules();
    }
    void SetUp() override {
        // The services keep a raw pointer to a member of this fixture, which is why TearDown sets
        // it back to null.
        program_model_services().panel_widgets = &factory;
        install_sequencer_panel();
        view.SetRect({0, 0, 400, 300});
        view.CreateWnd(nullptr);
        view.Open();
    }
    void TearDown() override {
        // Null when a test opened no panel. The panel leaves the view before it is deleted, so the
        // view keeps no dangling child, and it goes while the module it was made from still
        // exists.
        if (panel != nullptr) {
            panel->Close();
            view.RemoveChild(panel);
            delete panel;
        }
        program_model_services().panel_widgets = nullptr;
        program_editor_services().sequencer_panels = nullptr;
        program_editor_services().pattern_copy = nullptr;
    }
    // The module's panel visual, opened in the view.
    ctl_step_seq& open(const char* id, const DocRect* place = nullptr) {
        // Call this once per test: a second call would destroy the first module while its panel is
        // still in the view.
        module = ModuleFactory::Instance().CreateModule(id);
        // The place has to be in the module before the visual is made and built, as that is where
        // the panel finds it.
        if (place != nullptr) module->SetViewRect(VIEW_PANEL, *place);
        seq = dynamic_cast<CPattSeq*>(module.get());
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this function
        // returns a reference.
        EXPECT_NE(seq, nullptr) << id;
        CVisualOb* made = module->CreateVisual(VIEW_PANEL);
        panel = dynamic_cast<ctl_step_seq*>(made);
        EXPECT_NE(panel, nullptr);
        module->BuildVisual(made);
        view.AddChild(made, true);
        made->Open();
        return *panel;
    }

    seq_widget_factory factory;
    test_view view{VIEW_PANEL};
    // Owns the module; seq points to the same object and is valid only as long as this is.
    std::unique_ptr<CUG> module;
    CPattSeq* seq = nullptr;
    ctl_step_seq* panel = nullptr;
};

// -1: no tab index.
const std::vector<seq_cell> seq_first_group = {
    {0, 0, "Beat", -1},          {1, 0, "label BPM", -1}, {1, 1, "BPM", 1},
    {1, 2, "label Bar", -1},     {1, 3, "Bar", 2},        {1, 4, "Mode", 3},
    {2, 0, "label Pattern", -1}, {2, 1, "Pattern", 4},    {2, 2, "label Steps", -1},
    {2, 3, "StepCount", 5},      {2, 4, "group", 6},
};

TEST_F(SequencerPanelTest, TheDrumPanelHoldsTheSettingsTheRowButtonsAndTheStepButtons) {
    ctl_step_seq& p = open("Drum Sequencer");
    ASSERT_EQ(p.GetItems().size(), 3u);
    EXPECT_EQ(seq_cells(p),
              (std::vector<seq_cell>{{0, 0, "group", 1}, {1, 0, "group", 2}, {2, 0, "group", 3}}));
    CGroup* a = seq_group_at(p, 0);
    CGroup* b = seq_group_at(p, 1);
    CGroup* c = seq_group_at(p, 2);
    ASSERT_TRUE(a != nullptr && b != nullptr && c != nullptr);
    EXPECT_EQ(seq_cells(*a), seq_first_group);
    // Nine row buttons in the first row, eight in the second starting under "BD".
    const char* labels[] = {"AC", "BD", "SD", "LT", "MT", "HT", "RS", "CP", "CB",
                            "CR", "RD", "CH", "OH", "HC", "LC", "TB", "CL"};
    std::vector<seq_cell> rows;
    // The tab index is k itself, starting at 0. For example k = 8 ("CB") ends the first row at
    // column 8, k = 9 ("CR") opens the second at column 1, and k = 16 ("CL") ends it at column 8.
    for (int k = 0; k < 17; ++k)
        rows.push_back({k <= 8 ? 0 : 1, k <= 8 ? k : k - 8, std::string("row ") + labels[k], k});
    EXPECT_EQ(seq_cells(*b), rows);
    std::vector<seq_cell> steps;
    // The sixteen buttons share one parameter name, so column and tab index alone tell them apart;
    // here the tab indexes run from 1 to 16.
    for (int k = 0; k < 16; ++k) steps.push_back({0, k, "DB", k + 1});
    EXPECT_EQ(seq_cells(*c), steps);
}

TEST_F(SequencerPanelTest, TheStepPanelHoldsTheStepEditorAndNoGrid) {
    ctl_step_seq& p = open("Step Sequencer");
    ASSERT_EQ(p.GetItems().size(), 2u);
    CGroup* a = seq_group_at(p, 0);
    CGroup* b = seq_group_at(p, 1);
    ASSERT_TRUE(a != nullptr && b != nullptr);
    EXPECT_EQ(seq_cells(*a), seq_first_group);
    // Tab indexes start again at 1 in this group, and "Slide" has none. The headings over the
    // fields come first in item order.
    const std::vector<seq_cell> want = {
        {0, 2, "label Note", -1}, {0, 3, "label Vel", -1}, {0, 4, "label Mod", -1}, {0, 5, "label Slide", -1},
        {1, 0, "label Step", -1}, {1, 1, "StepNum", 1},    {1, 2, "Note", 2},       {1, 3, "Velocity", 3},
        {1, 4, "Modulation", 4},  {1, 5, "Slide", -1},
    };
    EXPECT_EQ(seq_cells(*b), want);
}

TEST_F(SequencerPanelTest, ThePanelTakesItsPreferredSizeAtThePlaceTheModuleKeeps) {
    // The place is 5 wide and 5 high, so the final check that the preferred width exceeds 5 shows
    // that the stored size was replaced and not merely kept.
    const DocRect place{30, 40, 35, 45};
    ctl_step_seq& p = open("Step Sequencer", &place);
    const VisualSize size = p.GetPreferredSize();
    const DocRect stored = module->GetViewRect(VIEW_PANEL);
    EXPECT_EQ(stored.left, 30);
    EXPECT_EQ(stored.top, 40);
    EXPECT_EQ(stored.right - stored.left, size.cx);
    EXPECT_EQ(stored.bottom - stored.top, size.cy);
    EXPECT_GT(size.cx, 5);
}

TEST_F(SequencerPanelTest, ClearAndCopyActWhenTheirButtonsAreReleased) {
    program_editor_services().pattern_copy = &seq_record_copy;
    seq_copied = nullptr;
    ctl_step_seq& p = open("Drum Sequencer");
    auto* d = dynamic_cast<CDrumSeq*>(seq);
    ASSERT_NE(d, nullptr);
    CGroup* a = seq_group_at(p, 0);
    ASSERT_NE(a, nullptr);
    // The button group is the last item of the first group, at row 2, column 4 in seq_first_group.
    CGroup* buttons = seq_group_at(*a, a->GetItems().size() - 1);
    ASSERT_NE(buttons, nullptr);
    ASSERT_EQ(buttons->GetItems().size(), 2u);
    auto* clear = dynamic_cast<CMyButton*>(buttons->GetItems()[0].visual);
    auto* copy = dynamic_cast<CMyButton*>(buttons->GetItems()[1].visual);
    ASSERT_TRUE(clear != nullptr && copy != nullptr);
    ASSERT_NE(clear->GetControl(), nullptr);
    clear->GetControl()->UserClick();
    for (int s = 0; s < CPattSeq::max_steps; ++s) EXPECT_EQ(d->GetStepWord(1, s), 0u) << s;
    // The test writes no steps itself: 0x2 is what a new drum module already holds at the first
    // step of pattern 2.
    EXPECT_EQ(d->GetStepWord(2, 0), 0x2u) << "only the current pattern";
    // Checked between the two clicks, so that a "Clear" which also called the copy hook would be
    // noticed.
    EXPECT_EQ(seq_copied, nullptr);
    copy->GetControl()->UserClick();
    EXPECT_EQ(seq_copied, seq);
}

// The tempo field, built while it shows the slowest tempo, still shows the fastest whole once it is
// typed; what lies outside the tempi that play is held at their ends.
TEST_F(SequencerPanelTest, TheTempoFieldShowsItsWholeRangeAndTakesNoMore) {
    open("Step Sequencer");
    generic_parameter* tempo = seq->Param("BPM");
    ASSERT_NE(tempo, nullptr);
    param_widget_factory widgets;
    program_model_services().panel_widgets = &widgets;
    // The shortest text has to be set before the field is made; a width taken from the current
    // text would then be too small for "300.0".
    tempo->set_value_text("1");
    // This field is never added to a view, so the test owns it.
    std::unique_ptr<CVisualOb> made(tempo->create_panel_control());
    program_model_services().panel_widgets = &factory;
    auto* field = dynamic_cast<CMyEdit*>(made.get());
    ASSERT_NE(field, nullptr);
    const std::shared_ptr<const platform::Font> font = fallback_skin_font().GetFont();
    ASSERT_NE(font, nullptr);
    EXPECT_GT(field->GetPreferredSize().cx, font->text_extent("300.0").cx);
    const struct {
        const char* typed;
        const char* shown;
    } cases[] = {{"2500.2", "300.0"}, {"-5", "1.0"}, {"300", "300.0"}, {"140.5", "140.5"}};
    // The value is read back from the parameter, not the field: 2500.2 is held at 300.0, -5 at
    // 1.0, and 140.5 passes unchanged.
    for (const auto& c : cases) {
        tempo->set_value_text(c.typed);
        EXPECT_EQ(tempo->get_value_text(), c.shown) << c.typed;
    }
}

} // namespace
} // namespace kv::test
