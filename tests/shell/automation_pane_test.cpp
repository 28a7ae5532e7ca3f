// The automation pane: the automation table of any object (header only when something can be
// automated, the controller column widened by its header, column 2 empty) and a container's
// patch-parameter table (only its own modules, with "Ignore PC" and "Private" cells bound to the
// flags both ways), shown together in one scrolling frame.

#include "shell/automation_pane.h"

#include "common/interface_object.h"
#include "engine/ug_base.h"
#include "engine/uplug.h"
#include "model/base/iterator.h"
#include "model/catalogue/module_factory.h"
#include "model/catalogue/module_info.h"
#include "model/document/container.h"
#include "model/document/objects/plug.h"
#include "model/document/objects/ug.h"
#include "model/patches/patch_manager.h"
#include "model/patches/patch_parameter.h"
#include "panels/feature_elements.h"
#include "panels/scroll_decorator.h"
#include "panels/text_label.h"
#include "panels/text_labels2.h"
#include "platform/gui/native_control.h"

#include "shell/shell_fixture.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kv::test {
namespace {

// Builds automation tables from fake parameters and from real modules in a started program, then
// reads them back as short texts keyed by row and column. The fakes reach
// CControlClient_automation through the iterator of automation_subject, while
// CControlClient_automation2 is given a container whose modules come from the "K Automated"
// catalogue entry. The fixture registers that entry and starts the program before it takes main
// from the document, so the tests that insert modules depend on that order. Edits go in through
// the cell's control and are checked on the value behind it; the last test also goes the other
// way.
constexpr plug_table_entry automation_plugs[] = {
    {"Cutoff", DR_IN, DT_FLOAT, "5", "", IO_PATCH_STORE | IO_UI_COMMUNICATION},
    {"Mode", DR_IN, DT_ENUM, "1", "Low,Band,High", IO_PATCH_STORE | IO_UI_COMMUNICATION},
    {"Out", DR_OUT, DT_FSAMPLE, "", "", 0},
};

class automation_engine : public ug_base {
  public:
    // The idle routine serves as the process, since nothing in these tests reads what "Out"
    // carries.
    automation_engine() { set_sub_process(&ug_base::sub_process_idle); }
    std::unique_ptr<ug_base> create_new() override { return std::make_unique<automation_engine>(); }
    // Plugs are appended in table order, with a hint made from the name, such as "Cutoff hint".
    // The tests look plugs up by these names, and only "Cutoff" and "Mode" carry IO_PATCH_STORE,
    // which is why two rows per module are expected in the patch table.
    void list_plugs(InterfaceObjectArray& plugs) override {
        for (const plug_table_entry& p : automation_plugs)
            plugs.emplace_back(nullptr, p.name, p.direction, p.datatype, p.default_text, p.metadata, p.flags,
                               std::string(p.name) + " hint", nullptr);
    }
};

// A plain function, because the catalogue entry takes the address of its maker.
std::unique_ptr<engine_module> make_automation_engine() {
    return std::make_unique<automation_engine>();
}

// A value that answers as told and keeps the controller it is given.
class automation_value final : public generic_parameter {
  public:
    automation_value(std::string name, bool automated) : name_(std::move(name)), automated_(automated) {}
    bool can_be_automated() override { return automated_; }
    int get_midi_controller() override { return controller; }
    // Counts each call, even one that repeats the current number, so that a controller written
    // twice by one edit shows up in the count.
    void set_midi_controller(int c) override {
        controller = c;
        ++controller_writes;
    }
    std::string get_units_text() override { return {}; }
    bool follows_programs() override { return false; }
    bool is_renamable() override { return false; }
    bool is_editable() override { return true; }
    std::string get_value_text() override { return "0"; }
    void set_value_text(const std::string&) override {}
    std::string get_name() override { return name_; }
    void set_name(const std::string&) override {}
    int get_datatype() override { return DT_TEXT; }
    std::string get_metadata_text() override { return {}; }
    std::string get_hint() override { return {}; }
    std::string get_file_extension() override { return {}; }
    bool wants_browse_button() override { return false; }

    int controller = -1;
    int controller_writes = 0;

  private:
    std::string name_;
    bool automated_;
};

// A value that is also an object with features, as a panel control is: its name cell edits its
// "Short Name".
class automation_named_value final : public generic_parameter, public has_features {
  public:
    bool can_be_automated() override { return true; }
    // Index 0 is the one feature offered; other indexes answer false and leave info untouched. The
    // target is the address of short_name, so an edit in the table lands in this object, which
    // therefore has to outlive the table.
    bool GetFeature(int index, feature_info& info) override {
        if (index != 0) return false;
        info.SetTarget("Short Name", &short_name, 1, "");
        return true;
    }
    std::string get_units_text() override { return {}; }
    bool follows_programs() override { return false; }
    bool is_renamable() override { return true; }
    bool is_editable() override { return true; }
    std::string get_value_text() override { return "0"; }
    void set_value_text(const std::string&) override {}
    std::string get_name() override { return "Knob"; }
    void set_name(const std::string&) override {}
    int get_datatype() override { return DT_TEXT; }
    std::string get_metadata_text() override { return {}; }
    std::string get_hint() override { return {}; }
    std::string get_file_extension() override { return {}; }
    bool wants_browse_button() override { return false; }

    // Differs from get_name(), which answers "Knob", so the name cell's "Cut" can only have come
    // from the feature.
    variable<std::string, MetaData_filename> short_name{"Cut"};
};

// An object whose values are the test's.
class automation_subject final : public CUG {
  public:
    // Each call makes a new iterator, so one walk over the values does not use up another.
    std::unique_ptr<GenericIterator<generic_parameter>> GetParameterIterator() override {
        return std::make_unique<it_parameter_list>(values);
    }
    // Not owned. The tests declare the values before the subject and the table, so they are
    // destroyed last.
    std::vector<generic_parameter*> values;
};

// What stands in a cell, in words.
std::string describe_automation_cell(CVisualOb* visual) {
    // A failed cast gives null and falls through to the next class, and a null visual falls
    // through all of them to "none". The prefix or the quotes keep controls of different classes
    // apart even when they show the same text.
    if (auto* entry = dynamic_cast<CMyBoolEntry*>(visual)) return "bool:" + entry->GetShownText();
    if (auto* entry = dynamic_cast<CMyListEntry*>(visual)) return "list:" + entry->GetShownText();
    if (auto* text = dynamic_cast<CMyTextLabel2*>(visual)) return "text:" + text->TextControl().get_value();
    if (auto* label = dynamic_cast<CMyTextLabel*>(visual)) return "'" + label->GetText() + "'";
    if (dynamic_cast<CMyEdit2*>(visual) != nullptr) return "edit2";
    // "control" means that something is there, but of a class not named above.
    return visual != nullptr ? "control" : "none";
}

// Two items in one place leave a single entry, the later one. A place without an item has no key,
// so at() throws and fails the test, while contains() can ask for its absence.
std::map<std::pair<int, int>, std::string> automation_cells(CGroup& table) {
    std::map<std::pair<int, int>, std::string> cells;
    for (const CGroup::group_item& item : table.GetItems())
        cells[{item.row, item.column}] = describe_automation_cell(item.visual);
    return cells;
}

// Looks at the first item in that place only. Null means either that the place is empty or that
// its control is not a T.
template <class T>
T* automation_cell(CGroup& table, int row, int column) {
    for (const CGroup::group_item& item : table.GetItems())
        if (item.row == row && item.column == column) return dynamic_cast<T*>(item.visual);
    return nullptr;
}

class AutomationPaneTest : public ShellTest {
  protected:
    void SetUp() override {
        ShellTest::SetUp();
        ModuleFactory& catalogue = ModuleFactory::Instance();
        // The factory is shared by the whole process, so a later test in the same run finds the
        // module registered already and must not add it twice.
        if (catalogue.FindModule("K Automated") == nullptr)
            catalogue.RegisterModule(std::make_unique<Module_Info>(
                "K Automated", "Test", 0, 0, nullptr, &make_automation_engine, MI_STRUCTURE_VIEW, "", -1));
        // The skin file and the settings are written before start(), so that they are on disk when
        // the program comes up.
        dir.write("home/skins/default/global.txt", "");
        settings("Audio Out GUID=<none>\n");
        start();
        main = app->GetDocument()->GetMainContainer();
    }
    // The view is looked for only after the pending events have run, and both its container and
    // its kind must match. A miss is recorded as a failure without ending the test, so callers
    // still check for null.
    CKorvantisView* open_automation(CContainer& container) {
        container.OnMenuCommand(VIEW_STRUCTURE, ID_CONTAINER_AUTOMATION);
        platform::process_gui_events();
        for (CKorvantisView* view : app->GetViews())
            if (view->GetShown() == &container && view->GetViewKind() == VIEW_AUTOMATION) return view;
        ADD_FAILURE() << "no automation view opened";
        return nullptr;
    }
    // Asks the patch manager of main even for a module inside a nested container, as the test of
    // the container's own modules does. Null if main has no patch manager.
    PatchParameter_base* patch_parameter_of(CUG& module, const char* plug) {
        CPatchManager* manager = main->GetPatchManager();
        return manager != nullptr ? manager->FindParameterByPlug(module.FindPlug(plug)) : nullptr;
    }

    CContainer* main = nullptr;
};

// "Title" says it can be automated and still gets no row, so that answer alone does not earn one.
// Comparing the whole map makes a stray header or row fail as well.
TEST_F(AutomationPaneTest, AnObjectWithNothingToAutomateShowsOnlyItsLabel) {
    automation_value plain("Depth", false);
    automation_value title("Title", true);
    automation_subject subject;
    subject.values = {&plain, &title};
    CControlClient_automation table(subject);
    const std::map<std::pair<int, int>, std::string> expected = {{{0, 0}, "'Automation'"}};
    EXPECT_EQ(automation_cells(table), expected);
}

// Of the four values, "Program" is left out despite being automatable and "Depth" cannot be
// automated. With the caption in row 0 and the headers in row 1, "Level" lands in row 2 and the
// knob in row 3.
TEST_F(AutomationPaneTest, AutomatedValuesGetControllerAndNrpnColumns) {
    automation_value level("Level", true);
    automation_value program("Program", true);
    automation_value depth("Depth", false);
    automation_named_value knob;
    automation_subject subject;
    subject.values = {&program, &level, &depth, &knob};
    CControlClient_automation table(subject);
    const std::map<std::pair<int, int>, std::string> cells = automation_cells(table);
    EXPECT_EQ(cells.at({0, 0}), "'Automation'");
    EXPECT_EQ(cells.at({1, 0}), "'Label'");
    EXPECT_EQ(cells.at({1, 1}), "'Default'");
    EXPECT_EQ(cells.at({1, 3}), "'Ctrlr" + std::string(22, ' ') + "'") << "blanks widen the column";
    EXPECT_EQ(cells.at({1, 4}), "'RPN'");
    EXPECT_EQ(cells.at({2, 3}), "list:<none>");
    EXPECT_TRUE(cells.contains({2, 0}) && cells.contains({2, 1}) && cells.contains({2, 4}));
    for (int row = 0; row < 4; ++row) EXPECT_FALSE(cells.contains({row, 2})) << "column 2 stays empty";
    EXPECT_EQ(cells.at({3, 0}), "text:Cut") << "a panel control's name cell shows its short name";
    EXPECT_FALSE(cells.contains({4, 0})) << "two automated values, two rows";
    automation_cell<CMyTextLabel2>(table, 3, 0)->TextControl().set_value("Cutoff");
    EXPECT_EQ(knob.short_name.get_value(), "Cutoff") << "and edits it";
    EXPECT_EQ(automation_cell<CMyTextLabel>(table, 1, 0)->GetTextColor(), platform::rgb(100, 100, 150));

    // The controller entry writes the controller through the value once.
    auto* controller = automation_cell<CMyListEntry>(table, 2, 3);
    ASSERT_NE(controller, nullptr);
    // Sets the variable attached to the list, the same one a choice by the user would have to
    // change, without opening the list.
    controller->ListControl().get_attached()->set_value(7);
    EXPECT_EQ(level.controller, 7);
    EXPECT_EQ(level.controller_writes, 1);
}

// The same module is put both beside and inside the inner container, and the parameters get
// distinct names so that a row from the wrong module can be recognised.
TEST_F(AutomationPaneTest, OnlyTheContainersOwnModulesAreListed) {
    CUG* outside = main->InsertModule(VIEW_STRUCTURE, "K Automated", 10, 10);
    auto* inner = dynamic_cast<CContainer*>(main->InsertModule(VIEW_STRUCTURE, "Container", 200, 10));
    ASSERT_NE(outside, nullptr);
    ASSERT_NE(inner, nullptr);
    CUG* inside = inner->InsertModule(VIEW_STRUCTURE, "K Automated", 10, 10);
    ASSERT_NE(inside, nullptr);
    ASSERT_NE(patch_parameter_of(*inside, "Cutoff"), nullptr);
    patch_parameter_of(*inside, "Cutoff")->GetNameVariable().set_value("inner cutoff");
    patch_parameter_of(*inside, "Mode")->GetNameVariable().set_value("inner mode");
    patch_parameter_of(*outside, "Cutoff")->GetNameVariable().set_value("outer cutoff");

    CControlClient_automation2 table(*inner);
    const std::map<std::pair<int, int>, std::string> cells = automation_cells(table);
    std::vector<std::string> names;
    // Row 0 holds the headers, and column 0 the names.
    for (const auto& [cell, text] : cells)
        if (cell.first > 0 && cell.second == 0) names.push_back(text);
    // Sorted, so that the test does not depend on the order of the rows.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"text:inner cutoff", "text:inner mode"}));
    const std::vector<std::string> headers = {"'Label'", "'Value'", "'Controller'", "'Ignore PC'",
                                              "'Private'"};
    for (int column = 0; column < 5; ++column)
        EXPECT_EQ(cells.at({0, column}), headers[static_cast<size_t>(column)]);
    EXPECT_EQ(table.GetColumnWidths(), (std::vector<int>{80, 80, 100, 80, 60}));
    for (int row = 1; row <= 2; ++row) {
        EXPECT_EQ(cells.at({row, 3}), "bool:False");
        EXPECT_EQ(cells.at({row, 4}), "bool:False");
        EXPECT_EQ(cells.at({row, 2}), "list:<none>");
    }
}

// Follows the view's contents from the scrolling frame to its root group, where the object's own
// table is in row 0 and the patch table in row 1.
TEST_F(AutomationPaneTest, AContainerShowsBothTablesAndIgnorePcFollowsItsFlag) {
    CUG* module = main->InsertModule(VIEW_STRUCTURE, "K Automated", 10, 10);
    ASSERT_NE(module, nullptr);
    PatchParameter_base* cutoff = patch_parameter_of(*module, "Cutoff");
    ASSERT_NE(cutoff, nullptr);
    cutoff->GetNameVariable().set_value("cutoff");
    patch_parameter_of(*module, "Mode")->GetNameVariable().set_value("mode");
    CKorvantisView* view = open_automation(*main);
    ASSERT_NE(view, nullptr);
    auto* frame = dynamic_cast<ScrollDecorator*>(view->GetHosted());
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->GetScrollMode(), ScrollDecorator::MODE_SIZE_TO_TREE);
    auto* both = dynamic_cast<CGroup*>(frame->GetRoot());
    ASSERT_NE(both, nullptr);
    ASSERT_NE(automation_cell<CControlClient_automation>(*both, 0, 0), nullptr);
    auto* patches = automation_cell<CControlClient_automation2>(*both, 1, 0);
    ASSERT_NE(patches, nullptr);

    // The row of the cutoff: its name cell.
    int row = -1;
    for (const CGroup::group_item& item : patches->GetItems())
        if (auto* name = dynamic_cast<CMyTextLabel2*>(item.visual))
            if (item.column == 0 && name->TextControl().get_value() == cutoff->GetName()) row = item.row;
    // Fails both when no name matched, leaving -1, and when the match is in the header row.
    ASSERT_GT(row, 0);
    auto* ignore = automation_cell<CMyBoolEntry>(*patches, row, 3);
    ASSERT_NE(ignore, nullptr);
    ASSERT_TRUE(ignore->IsOpen());
    // Press and release at the same point make a click; the release passes 0 because no button is
    // held any more.
    ignore->OnLButtonDown(platform::mk_lbutton, 3, 3);
    ignore->OnLButtonUp(0, 3, 3);
    platform::process_gui_events();
    CMyComboBox2* list = nullptr;
    // The temporary list lies over the pane, a child of the view's root.
    ASSERT_NE(frame->GetParent(), nullptr);
    auto it = frame->GetParent()->CreateChildIterator();
    for (it->First(); !it->IsDone(); it->Next())
        if (auto* c = dynamic_cast<CMyComboBox2*>(it->CurrentItem())) list = c;
    ASSERT_NE(list, nullptr) << "a click opens the choice";
    ASSERT_NE(list->GetControl(), nullptr);
    list->GetControl()->UserChoose(1); // "True"
    platform::process_gui_events();
    EXPECT_TRUE(cutoff->GetIgnoreProgramChange());
    EXPECT_EQ(ignore->GetShownText(), "True");
    // No events are processed before the next check, so the entry has to follow the variable at
    // once.
    cutoff->GetIgnoreProgramChangeVariable().set_value(false); // changed elsewhere
    EXPECT_EQ(ignore->GetShownText(), "False");
}

} // namespace
} // namespace kv::test
