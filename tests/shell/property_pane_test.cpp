/*
 * Sets up a module type with nine plugs, opens the property pane on one such module, and checks
 * how the pane sorts parameters into sections, lays out its cells, and carries edits and keys to
 * the module and the engine. The fixture registers the type, starts the program and inserts the
 * module; the tests then find widgets by row and column. Those positions follow from the order of
 * the pane_plugs table, so a plug added, removed or moved there shifts the numbers used in most
 * tests. The engine twin reports what it receives through one global list, which a test has to
 * clear before it compares.
 */
#include "shell/property_pane.h"

#include "common/interface_object.h"
#include "engine/ug_base.h"
#include "engine/uplug.h"
#include "model/catalogue/module_factory.h"
#include "model/catalogue/module_info.h"
#include "model/document/container.h"
#include "model/document/objects/line.h"
#include "model/document/objects/plug.h"
#include "model/document/objects/ug.h"
#include "panels/cpu_history_visual.h"
#include "panels/scroll_decorator.h"
#include "panels/text_label.h"
#include "platform/gui/event_injection.h"
#include "platform/gui/input.h"
#include "platform/gui/mdi_frame.h"
#include "platform/gui/native_control.h"
#include "platform/gui/system.h"
#include "shell/commands.h"

#include "shell/shell_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kv::test {
namespace {

// One plug of each kind the pane treats apart.
constexpr plug_table_entry pane_plugs[] = {
    {"Pitch", DR_IN, DT_FSAMPLE, "5", "", 0},         {"Shape", DR_IN, DT_ENUM, "1", "Sine,Saw,Square", 0},
    {"Voices", DR_IN, DT_ENUM, "4", "range 1,16", 0}, {"Sample", DR_IN, DT_TEXT, "drum", "wav", IO_FILENAME},
    {"Signal Out", DR_OUT, DT_FSAMPLE, "", "", 0},    {"Hidden", DR_IN, DT_FLOAT, "0", "", IO_MINIMISED},
    {"Name", DR_PARAMETER, DT_TEXT, "hello", "", 0},  {"Count", DR_PARAMETER, DT_INT, "3", "", 0},
    {"Loop", DR_PARAMETER, DT_BOOL, "1", "", 0},
};

// The engine twin: idle, but it lists every text an input takes from the document (on the GUI
// thread, as the value goes to the engine).
std::vector<std::string> g_pane_engine_inputs;

// Stands in for the module's processing. It announces the plugs of pane_plugs and logs incoming
// texts, so a test can see what passed from the document to the engine.
class pane_engine : public ug_base {
  public:
    pane_engine() { set_sub_process(&ug_base::sub_process_idle); }
    std::unique_ptr<ug_base> create_new() override { return std::make_unique<pane_engine>(); }
    // Plugs are announced in table order. Each hint is built from the plug's name, as in "Pitch
    // hint".
    void list_plugs(InterfaceObjectArray& plugs) override {
        for (const plug_table_entry& p : pane_plugs)
            plugs.emplace_back(nullptr, p.name, p.direction, p.datatype, p.default_text, p.metadata, p.flags,
                               std::string(p.name) + " hint", nullptr);
    }
    // Logs the text under the plug's index and then still hands it to the base class, so logging
    // does not replace the normal handling of the input.
    void on_input_text(UPlug& input, const std::string& text) override {
        g_pane_engine_inputs.push_back(std::to_string(input.index) + "=" + text);
        ug_base::on_input_text(input, text);
    }
};

// A free function, because the module's catalogue entry takes a plain function pointer to make the
// engine from.
std::unique_ptr<engine_module> make_pane_engine() {
    return std::make_unique<pane_engine>();
}

// A parameter of the module's own list: answers as told.
class pane_own_parameter final : public generic_parameter {
  public:
    // The name and the automation answer are all that a test can vary. The other answers are
    // fixed, so a difference in section between two of these parameters comes from one of the two.
    pane_own_parameter(std::string name, bool automated) : name_(std::move(name)), automated_(automated) {}
    bool can_be_automated() override { return automated_; }
    std::string get_units_text() override { return "dB"; }
    bool follows_programs() override { return false; }
    bool is_renamable() override { return false; }
    bool is_editable() override { return true; }
    std::string get_value_text() override { return "0"; }
    void set_value_text(const std::string&) override {}
    std::string get_name() override { return name_; }
    void set_name(const std::string&) override {}
    int get_datatype() override { return DT_FLOAT; }
    std::string get_metadata_text() override { return {}; }
    std::string get_hint() override { return {}; }
    std::string get_file_extension() override { return {}; }
    bool wants_browse_button() override { return false; }

  private:
    std::string name_;
    bool automated_;
};

// What stands in a cell, in words: a label's text in quotes, else the widget's kind.
std::string describe_pane_cell(CVisualOb* visual) {
    // The quotes keep an empty label visible: it reads as '' in the expected tables, while a cell
    // with no widget has no entry at all.
    if (auto* label = dynamic_cast<CMyTextLabel*>(visual)) return "'" + label->GetText() + "'";
    if (dynamic_cast<CMyButton*>(visual) != nullptr) return "button";
    if (dynamic_cast<CMyEdit*>(visual) != nullptr) return "edit";
    if (dynamic_cast<CMyCombobox*>(visual) != nullptr) return "combo";
    // A group is described by its parts in item order, joined with a plus sign, so a number field
    // with its spin reads "edit+spin". The call recurses, so nested groups work too.
    if (auto* group = dynamic_cast<CGroup*>(visual)) {
        std::string parts;
        for (const CGroup::group_item& item : group->GetItems())
            parts += (parts.empty() ? "" : "+") + describe_pane_cell(item.visual);
        return parts;
    }
    if (dynamic_cast<CMySpinButtonCtrl*>(visual) != nullptr) return "spin";
    if (dynamic_cast<CMyBrowseButton*>(visual) != nullptr) return "browse";
    if (dynamic_cast<CMyCheckBox*>(visual) != nullptr) return "check";
    if (dynamic_cast<CMyCpuHistory*>(visual) != nullptr) return "cpu";
    // A widget of an unknown kind, or a null pointer, still yields a text, so it shows up as a
    // mismatch in the comparison instead of vanishing.
    return "?";
}

using pane_cells = std::map<std::pair<int, int>, std::string>;

// Turns the pane into a map from row and column to description. The map makes the comparison
// independent of the order in which the widgets were added; if two items share a cell, the later
// one replaces the earlier.
pane_cells cells_of(CGroup& pane) {
    pane_cells cells;
    for (const CGroup::group_item& item : pane.GetItems())
        cells[{item.row, item.column}] = describe_pane_cell(item.visual);
    return cells;
}

class PropertyPaneTest : public ShellTest {
  protected:
    // Files come first, then the program, then the module: app and its document are used only
    // after start(). A fatal failure here keeps the test body from running, so the tests may use
    // main and module without checking them.
    void SetUp() override {
        ShellTest::SetUp();
        ModuleFactory& catalogue = ModuleFactory::Instance();
        // The catalogue is a single instance that outlives a test, so when several tests run in
        // one process only the first one registers the type.
        if (catalogue.FindModule("K Pane") == nullptr)
            catalogue.RegisterModule(std::make_unique<Module_Info>(
                "K Pane", "Test", 0, 0, nullptr, &make_pane_engine, MI_STRUCTURE_VIEW, "", -1));
        dir.write("home/skins/default/global.txt", "");
        settings("Audio Out GUID=<none>\n");
        start();
        main = app->GetDocument()->GetMainContainer();
        module = main->InsertModule(VIEW_STRUCTURE, "K Pane", 10, 10);
        ASSERT_NE(module, nullptr);
        // The title is a test value: the editing test types one "s" after it and expects "Voices".
        module->SetTitle("Voice");
    }
    // The open property view of the object, opened through its "Properties..." command.
    CKorvantisView* open_properties(CDocOb& object) {
        // Sends the same command the menu sends instead of building a view directly, then lets
        // pending window events run before the views are searched.
        object.OnMenuCommand(VIEW_STRUCTURE, ID_DOC_OB_PROPERTIES);
        platform::process_gui_events();
        // Both the object and the kind of view have to match, since one object can be shown in
        // views of different kinds.
        for (CKorvantisView* view : app->GetViews())
            if (view->GetShown() == &object && view->GetViewKind() == VIEW_PROPERTIES) return view;
        // This function returns a value, so a fatal assertion cannot be used in it. The failure is
        // recorded, null is returned, and the caller has to stop the test itself.
        ADD_FAILURE() << "no property view opened";
        return nullptr;
    }
    // The view hosts a scrolling frame and the pane is the root inside it. Null comes back if
    // either of the two is of another type.
    static CControlClient_properties* pane_of(CKorvantisView& view) {
        auto* frame = dynamic_cast<ScrollDecorator*>(view.GetHosted());
        return frame != nullptr ? dynamic_cast<CControlClient_properties*>(frame->GetRoot()) : nullptr;
    }
    // The widget in a cell of the pane; null when the cell is empty.
    template <class T>
    static T* cell(CGroup& pane, int row, int column) {
        // The first item found in the cell decides: if it is not a T the result is null as well,
        // and later items are not tried. An edit that shares its cell with a spin or browse button
        // lies inside a group, so ask for the CGroup and go through its items.
        for (const CGroup::group_item& item : pane.GetItems())
            if (item.row == row && item.column == column) return dynamic_cast<T*>(item.visual);
        return nullptr;
    }

    CContainer* main = nullptr;
    // Set anew by SetUp for each test. The key test deletes this module through the program; from
    // then on the pointer may be compared but not followed.
    CUG* module = nullptr;
};

TEST_F(PropertyPaneTest, EachParameterGoesToItsSection) {
    // The last four parameters differ from one another in name alone. "Depth" lands in the options
    // while "Title", "Program" and "Program Name" land nowhere, so it is the name that keeps those
    // three out.
    pane_own_parameter automated("Level", true);
    pane_own_parameter plain("Depth", false);
    pane_own_parameter title("Title", false);
    pane_own_parameter program("Program", false);
    pane_own_parameter program_name("Program Name", false);
    struct section_case {
        const char* name;
        generic_parameter* parameter;
        property_section expected;
    };
    const section_case cases[] = {
        {"input", module->FindPlug("Pitch"), property_section::plugs},
        {"list input", module->FindPlug("Shape"), property_section::plugs},
        {"output nobody can set", module->FindPlug("Signal Out"), property_section::none},
        {"plug kept out of the pane", module->FindPlug("Hidden"), property_section::none},
        {"parameter plug", module->FindPlug("Name"), property_section::options},
        {"automatable value", &automated, property_section::automation},
        {"a module's own value", &plain, property_section::options},
        {"title", &title, property_section::none},
        {"program", &program, property_section::none},
        {"program name", &program_name, property_section::none},
    };
    for (const section_case& c : cases) {
        SCOPED_TRACE(c.name);
        // FindPlug's result has to be checked before it is dereferenced below; a misspelt plug
        // name then stops the test here under the case's name.
        ASSERT_NE(c.parameter, nullptr);
        EXPECT_EQ(property_section_of(*c.parameter), c.expected);
    }
}

TEST_F(PropertyPaneTest, RowsFollowTheSectionsWithHelpBesideModule) {
    // Built directly on the module with no view opened, so this test looks at the table of widgets
    // and not at windows.
    CControlClient_properties pane(*module);
    // Of the nine plugs, Signal Out and Hidden get no row. Row 0 is the header and row 1 the
    // title; the plugs section takes rows 2 and 3 for its label and column heads and 4 to 7 for
    // four inputs. Options follow in the same way, with heads in 8 and 9 and values in 10 to 12,
    // and the CPU row closes the table at 13.
    const pane_cells expected = {
        {{0, 0}, "'Module'"},  {{0, 2}, "button"},   {{1, 0}, "'Title'"},     {{1, 1}, "edit"},
        {{2, 0}, "'Plugs'"},   {{3, 0}, "'Label'"},  {{3, 1}, "'Default'"},   {{3, 2}, "'Units'"},
        {{4, 0}, "'Pitch'"},   {{4, 1}, "edit"},     {{4, 2}, "'Volts'"},     {{5, 0}, "'Shape'"},
        {{5, 1}, "combo"},     {{5, 2}, "''"},       {{6, 0}, "'Voices'"},    {{6, 1}, "edit+spin"},
        {{6, 2}, "''"},        {{7, 0}, "'Sample'"}, {{7, 1}, "edit+browse"}, {{7, 2}, "''"},
        {{8, 0}, "'Options'"}, {{9, 0}, "'Label'"},  {{9, 1}, "'Default'"},   {{9, 2}, "'Units'"},
        {{10, 0}, "'Name'"},   {{10, 1}, "edit"},    {{10, 2}, "''"},         {{11, 0}, "'Count'"},
        {{11, 1}, "edit"},     {{11, 2}, "''"},      {{12, 0}, "'Loop'"},     {{12, 1}, "check"},
        {{12, 2}, "''"},       {{13, 0}, "'CPU'"},   {{13, 1}, "cpu"},        {{13, 2}, "''"},
    };
    // Whole maps are compared, so a surplus cell fails just as a missing one does.
    EXPECT_EQ(cells_of(pane), expected);
    EXPECT_TRUE(pane.IsFlagSet(VF_OWNED));

    // Headers are dimmed blue, units black; section labels keep their style's colour.
    EXPECT_EQ(cell<CMyTextLabel>(pane, 3, 1)->GetTextColor(), platform::rgb(100, 100, 150));
    EXPECT_EQ(cell<CMyTextLabel>(pane, 4, 2)->GetTextColor(), platform::rgb(0, 0, 0));
    EXPECT_EQ(cell<CMyTextLabel>(pane, 2, 0)->GetTextColor(), CMyTextLabel::style_colour);
    EXPECT_FALSE(cell<CMyTextLabel>(pane, 2, 0)->GetLabelFlags() & CMyTextLabel::transparent);

    // Tab goes from field to field: the title, then each row's control. Names that are plain
    // labels take no tab stop (Tab would stop on them and keys would go nowhere).
    const std::vector<std::pair<int, int>> tab_order = {{1, 1}, {4, 1}, {5, 1}, {6, 1}};
    // The position in the list is the expected tab index: title 0, Pitch 1, Shape 2, Voices 3. For
    // Voices it is the group around edit and spin that carries the index.
    for (size_t i = 0; i < tab_order.size(); ++i) {
        CVisualOb* visual = cell<CVisualOb>(pane, tab_order[i].first, tab_order[i].second);
        ASSERT_NE(visual, nullptr);
        EXPECT_EQ(visual->GetTabIndex(), static_cast<int>(i))
            << tab_order[i].first << "," << tab_order[i].second;
    }
    // An index of -1 marks a widget that Tab passes over.
    for (const auto& name : {std::pair{1, 0}, std::pair{4, 0}, std::pair{5, 0}})
        EXPECT_EQ(cell<CVisualOb>(pane, name.first, name.second)->GetTabIndex(), -1)
            << name.first << "," << name.second << ": a label takes no tab stop";
    EXPECT_EQ(cell<CVisualOb>(pane, 0, 2)->GetTabIndex(), -1) << "Help... takes no tab stop";
}

TEST_F(PropertyPaneTest, AnObjectWithoutValuesShowsItsSectionsOnly) {
    // A wire needs two ends, so a second module of the same type supplies the input.
    CUG* other = main->InsertModule(VIEW_STRUCTURE, "K Pane", 200, 10);
    ASSERT_NE(other, nullptr);
    CLine2* wire = module->FindPlug("Signal Out")->Connect(other->FindPlug("Pitch"));
    ASSERT_NE(wire, nullptr);
    CControlClient_properties pane(*wire);
    // Next to the module's table, the title row and the CPU row are gone, so "Plugs" moves up from
    // row 2 to row 1. Both sections keep their label and column heads although no value follows.
    const pane_cells expected = {
        {{0, 0}, "'Module'"},  {{0, 2}, "button"},  {{1, 0}, "'Plugs'"},   {{2, 0}, "'Label'"},
        {{2, 1}, "'Default'"}, {{2, 2}, "'Units'"}, {{3, 0}, "'Options'"}, {{4, 0}, "'Label'"},
        {{4, 1}, "'Default'"}, {{4, 2}, "'Units'"},
    };
    EXPECT_EQ(cells_of(pane), expected);
}

// Takes the controls one after another and checks the plug behind each. All rows and columns are
// those of the layout test above, so a change to the layout has to be made in both.
TEST_F(PropertyPaneTest, PropertiesOpensThePaneAndItsControlsEditTheModule) {
    CKorvantisView* view = open_properties(*module);
    ASSERT_NE(view, nullptr);
    CControlClient_properties* pane = pane_of(*view);
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(dynamic_cast<ScrollDecorator*>(view->GetHosted())->GetScrollMode(),
              ScrollDecorator::MODE_SIZE_TO_TREE);
    EXPECT_EQ(open_properties(*module), view) << "a second Properties... shows the same window";

    // Every character typed reaches the plug when the edit is left.
    auto* name = cell<CMyEdit>(*pane, 10, 1);
    ASSERT_NE(name, nullptr);
    ASSERT_NE(name->GetControl(), nullptr) << "the pane's controls are open";
    // At 300 characters the name would expose a length limit anywhere between the field and the
    // plug.
    const std::string long_name(300, 'n');
    // The steps are take focus, clear, type, leave. Clearing removes the default "hello", and
    // leaving is what commits the text, so the plug is read only after that.
    name->GetControl()->UserFocus(true);
    name->GetControl()->SetWindowText("");
    name->GetControl()->UserType(long_name);
    name->GetControl()->UserFocus(false);
    EXPECT_EQ(module->FindPlug("Name")->GetValueText(), long_name);

    // The list writes the chosen item's value; the plug's new value shows in the pane.
    auto* shape = cell<CMyCombobox>(*pane, 5, 1);
    ASSERT_NE(shape, nullptr);
    // Index 2 of "Sine,Saw,Square" is Square, and the plug stores the value "2", not the word.
    shape->GetControl()->UserChoose(2);
    EXPECT_EQ(module->FindPlug("Shape")->GetValueText(), "2");
    // Now the other direction: the plug is changed behind the pane's back, and the open list has
    // to follow to item 0, Sine.
    module->FindPlug("Shape")->set_value_text("0");
    EXPECT_EQ(shape->GetControl()->GetItemText(shape->GetControl()->GetCurSel()), "Sine");

    // The spin steps the list's range and writes each step through its edit.
    auto* voices = cell<CGroup>(*pane, 6, 1);
    ASSERT_NE(voices, nullptr);
    // Item 0 of the group is the edit and item 1 the spin, the order the layout test reads as
    // "edit+spin".
    auto* spin = dynamic_cast<CMySpinButtonCtrl*>(voices->GetItems()[1].visual);
    ASSERT_NE(spin, nullptr);
    // From the default 4, three steps up give 7, which is inside the range of 1 to 16.
    spin->GetControl()->UserStep(3);
    EXPECT_EQ(module->FindPlug("Voices")->GetValueText(), "7");

    // An on/off option shows its state and a click turns it over.
    auto* loop = cell<CMyCheckBox>(*pane, 12, 1);
    ASSERT_NE(loop, nullptr);
    // The plug's default is "1", so the box starts out checked and one click has to leave "0".
    EXPECT_TRUE(loop->GetControl()->GetCheck());
    loop->GetControl()->UserClick();
    EXPECT_EQ(module->FindPlug("Loop")->GetValueText(), "0");

    // The title row renames the module.
    auto* title = cell<CMyEdit>(*pane, 1, 1);
    ASSERT_NE(title, nullptr);
    title->GetControl()->UserFocus(true);
    title->GetControl()->UserType("s");
    title->GetControl()->UserFocus(false);
    EXPECT_EQ(module->GetTitle(), "Voices");
}

TEST_F(PropertyPaneTest, AnEditWhilePlayingReachesTheEngine) {
    app->OnAudioPlay();
    ASSERT_TRUE(app->IsAudioRunning()) << (ui.message_boxes.empty() ? "" : ui.message_boxes.back().text);
    CKorvantisView* view = open_properties(*module);
    ASSERT_NE(view, nullptr);
    auto* pitch = cell<CMyEdit>(*pane_of(*view), 4, 1);
    ASSERT_NE(pitch, nullptr);
    // Clears the global list only now, with the engine running and the pane open, so that texts
    // passed on before the edit do not count.
    g_pane_engine_inputs.clear();
    pitch->GetControl()->UserFocus(true);
    // Typed after the existing "5", this makes "5.5".
    pitch->GetControl()->UserType(".5");
    pitch->GetControl()->UserFocus(false);
    EXPECT_EQ(module->FindPlug("Pitch")->GetValueText(), "5.5");
    EXPECT_TRUE(app->IsAudioRunning()) << "a value edit needs no restart";
    const std::string pitch_index = std::to_string(module->GetPlugIndex(module->FindPlug("Pitch")));
    // Exactly one entry is expected although two characters were typed: the engine gets the
    // finished value once, not a value for each key.
    EXPECT_EQ(g_pane_engine_inputs, std::vector<std::string>{pitch_index + "=5.5"});
    app->OnAudioStop();
}

// A key as the window system delivers it to the program's active window: past the frame's
// accelerators to the widget with the focus.
void press_key(unsigned key, unsigned flags = 0, std::string_view text = {}) {
    // The assertion ends only this helper, not the calling test. The text argument is the
    // character the key types; keys such as Home or Delete pass none.
    ASSERT_TRUE(platform::inject_key_to_active_window(true, key, flags, text)) << "no active window";
    platform::inject_key_to_active_window(false, key, flags, text);
    platform::process_gui_events();
}

TEST_F(PropertyPaneTest, KeysTypedIntoAFieldStayThereAndTheRestReachTheProgram) {
    CKorvantisView* view = open_properties(*module);
    ASSERT_NE(view, nullptr);
    auto* pitch = cell<CMyEdit>(*pane_of(*view), 4, 1);
    ASSERT_NE(pitch, nullptr);
    // The module is selected on purpose: if Delete slipped past the field to the program, the
    // module would disappear and the check below would notice.
    module->SetSelected(true, false);
    // Looks for the pointer among the document's objects without following it, so it can be called
    // after the module has been deleted.
    const auto module_is_there = [this] {
        const std::vector<CDocOb*> children = main->GetChildren();
        return std::find(children.begin(), children.end(), module) != children.end();
    };

    // Focused the way a click or Tab focuses it: through its visual.
    pitch->SetFocus();
    platform::process_gui_events();
    ASSERT_TRUE(pitch->GetControl()->HasFocus());
    // The field goes from "5", all selected, to "6", then "6 " with the space, back to "6" with
    // Backspace, to empty with Home and Delete, and finally to "7".
    press_key('A', platform::mk_control, "\x01"); // the field's text, not every module
    press_key('6', 0, "6");
    press_key(platform::vk_space, 0, " ");
    EXPECT_FALSE(app->IsAudioRunning()) << "Space typed into the field started the engine";
    press_key(platform::vk_back);
    press_key(platform::vk_home);
    press_key(platform::vk_delete); // the 6, not the selected module
    EXPECT_TRUE(module_is_there()) << "Delete in the field deleted the selected module";
    press_key('7', 0, "7");
    EXPECT_EQ(pitch->GetControl()->GetWindowText(), "7");
    press_key(platform::vk_return); // commits, and the next field takes the focus
    EXPECT_EQ(module->FindPlug("Pitch")->GetValueText(), "7");
    EXPECT_FALSE(pitch->GetControl()->HasFocus());

    // With the structure view focused the same keys are the program's.
    CKorvantisView* structure = nullptr;
    for (CKorvantisView* v : app->GetViews())
        if (v->GetShown() == main && v->GetViewKind() == VIEW_STRUCTURE) structure = v;
    ASSERT_NE(structure, nullptr);
    ASSERT_NE(structure->GetFrame(), nullptr);
    // Injected keys go to the active window, so the structure view's frame has to be activated
    // before its view takes the focus.
    structure->GetFrame()->Activate();
    structure->GetFrame()->View().SetFocus();
    platform::process_gui_events();
    // The module is still selected from the start of the test, so the same key now deletes it.
    press_key(platform::vk_delete);
    EXPECT_FALSE(module_is_there()) << "Delete in the structure view left the selected module";
    press_key(platform::vk_space, 0, " ");
    EXPECT_TRUE(app->IsAudioRunning()) << "Space in the structure view did not play";
    app->OnAudioStop();
}

TEST_F(PropertyPaneTest, HelpAndBrowseReachTheApplication) {
    CKorvantisView* view = open_properties(*module);
    ASSERT_NE(view, nullptr);
    CControlClient_properties* pane = pane_of(*view);
    ASSERT_NE(pane, nullptr);
    auto* help = cell<CMyButton>(*pane, 0, 2);
    ASSERT_NE(help, nullptr);
    help->GetControl()->UserClick();
    ASSERT_EQ(ui.help_pages.size(), 1u);
    // The page name is built from the module type's name, "K Pane", with the space turned into an
    // underscore; the title "Voice" plays no part.
    EXPECT_EQ(ui.help_pages[0], "mdl_K_Pane.htm");

    // The browse button asks the application's dialog for a WAV file at the plug's file.
    auto* sample = cell<CGroup>(*pane, 7, 1);
    ASSERT_NE(sample, nullptr);
    auto* browse = dynamic_cast<CMyBrowseButton*>(sample->GetItems()[1].visual);
    ASSERT_NE(browse, nullptr);
    const std::string chosen = dir / "home/audio/kick.wav";
    // The answer has to be queued before the click, because the dialog is answered while the click
    // is handled.
    ui.file_dialog_answers.push_back(chosen);
    browse->GetControl()->UserClick();
    ASSERT_EQ(ui.file_dialogs.size(), 1u);
    // The filter reflects the plug's metadata "wav", and the proposed name its current value
    // "drum".
    EXPECT_NE(ui.file_dialogs[0].filter.find("*.wav"), std::string::npos);
    EXPECT_NE(ui.file_dialogs[0].default_name.find("drum"), std::string::npos);
    // A file in the audio folder is kept by its name in that folder.
    EXPECT_EQ(module->FindPlug("Sample")->GetValueText(), "kick.wav");
}

TEST_F(PropertyPaneTest, APaneOfSeveralKindsOfValuesMatchesTheCommittedPicture) {
    CKorvantisView* view = open_properties(*module);
    ASSERT_NE(view, nullptr);
    CControlClient_properties* pane = pane_of(*view);
    ASSERT_NE(pane, nullptr);
    platform::process_gui_events();
    auto* frame = dynamic_cast<ScrollDecorator*>(view->GetHosted());
    ASSERT_NE(frame, nullptr);
    ASSERT_NE(frame->GetWnd(), nullptr);
    // Puts the focus on the frame's own window, so that the picture does not depend on which field
    // had it after opening.
    frame->GetWnd()->SetFocus();
    platform::process_gui_events();
    expect_golden(frame->GetWnd()->Grab(), "property_pane.png");
}

// Window > Tile can give the pane's window more room than its table takes: the room beside and
// below the table shows the window's ground, not pieces of the table painted there before.
TEST_F(PropertyPaneTest, TiledWiderThanItsTableThePaneShowsGroundBesideIt) {
    CKorvantisView* view = open_properties(*module);
    ASSERT_NE(view, nullptr);
    CControlClient_properties* pane = pane_of(*view);
    ASSERT_NE(pane, nullptr);
    app->OnCommand(ID_WINDOW_TILE);
    platform::process_gui_events();
    auto* frame = dynamic_cast<ScrollDecorator*>(view->GetHosted());
    ASSERT_NE(frame, nullptr);
    ASSERT_NE(frame->GetWnd(), nullptr);
    const platform::Surface shown = frame->GetWnd()->Grab();
    const VisualRect table = pane->GetRect();
    // Room for at least one whole paint tile beside the table, where the table draws nothing (the
    // tiles start at multiples of their size).
    ASSERT_GE(shown.width(), table.right + 2 * CWndOb::tile_size)
        << "the tiled window is " << shown.width() << " wide, the table " << table.right;

    const uint32_t ground = platform::to_pixel(platform::sys_color(platform::SysColor::window));
    int off_ground = 0;
    int first_x = -1;
    int first_y = -1;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            // A pixel is skipped only if it lies inside the table in both directions. One at x
            // equal to table.right is checked even in the top row, and so is the whole strip below
            // the table.
            if ((x < table.right && y < table.bottom) || shown.at(x, y) == ground) continue;
            // Pixels are counted and only the first position is kept, so a bad picture gives one
            // message instead of thousands.
            if (off_ground++ == 0) {
                first_x = x;
                first_y = y;
            }
        }
    EXPECT_EQ(off_ground, 0) << "pixels beside or below the table (" << table.right << " x " << table.bottom
                             << ") that are not the window's ground, the first at (" << first_x << ", "
                             << first_y << ")";
}

} // namespace
} // namespace kv::test
