// The patch selector bar above a panel: which elements a module's parameters give it, the flow of
// the bar into 24-pixel rows at the panel's width, the panel below it, focus arriving at it, the
// stepping limits of the arrows, and the menus of its buttons reaching the module.

#include "panels/patch_sel_decorator.h"

#include "model/base/iterator.h"
#include "model/base/model_services.h"
#include "model/document/storage/ug_with_patches.h"
#include "model/parameters/generic_parameter.h"
#include "model/parameters/param_services.h"
#include "panels/bmp_ctrl.h"
#include "panels/group.h"
#include "panels/param_controls.h"
#include "panels/text_label.h"
#include "platform/gui/input.h"

#include "panels/panel_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace kv::test {
namespace {

// A parameter held in memory, with its metadata and flags fixed by the test. Tests write the
// public value directly to set a starting point without notifying anyone, while the bar's controls
// change it through set_value_text.
class bar_parameter final : public generic_parameter {
  public:
    bar_parameter(std::string name, int datatype, std::string metadata, std::string value = "0")
        : value(std::move(value)), name_(std::move(name)), datatype_(datatype),
          metadata_(std::move(metadata)) {}
    std::string get_units_text() override { return {}; }
    bool follows_programs() override { return follows; }
    bool is_renamable() override { return false; }
    bool is_editable() override { return true; }
    std::string get_value_text() override { return value; }
    // The text is stored before the notification, so a listener that reads the value back sees the
    // new one. Nothing is checked against the metadata: "128" would be accepted here, so the
    // limits the arrow test expects must come from the bar.
    void set_value_text(const std::string& text) override {
        value = text;
        notify_value_changed();
    }
    std::string get_name() override { return name_; }
    void set_name(const std::string&) override {}
    int get_datatype() override { return datatype_; }
    std::string get_metadata_text() override { return metadata_; }
    std::string get_hint() override { return {}; }
    std::string get_file_extension() override { return {}; }
    bool wants_browse_button() override { return false; }

    // When true, the parameter no longer counts as the module's own program, and the bar leaves
    // out its arrows.
    bool follows = false;
    std::string value;

  private:
    std::string name_;
    int datatype_;
    std::string metadata_;
};

// A module with programs whose parameters the test chooses; it logs the menu commands it gets
// and carries out only the program choices.
class bar_module final : public CUG_with_patches {
  public:
    // Each call makes a new iterator over the current list, so a test can swap the parameters
    // between two bars.
    std::unique_ptr<GenericIterator<generic_parameter>> GetParameterIterator() override {
        return std::make_unique<it_parameter_list>(parameters);
    }
    void OnMenuCommand(int view_kind, int command_id) override {
        // Logged before the range check, so that commands which are not carried out can still be
        // asserted.
        commands.push_back(command_id);
        // The range is half open: offsets 0 to 199 go on to the base class. ID_CHOICE_FIRST + 9
        // passes and sets the program to "9" in the menu test; ID_CHOICE_FIRST + 200 would only be
        // logged.
        if (command_id >= ID_CHOICE_FIRST && command_id < ID_CHOICE_FIRST + 200)
            CUG_with_patches::OnMenuCommand(view_kind, command_id);
    }
    // The pointers are borrowed, so a parameter has to outlive its use through the module.
    std::vector<generic_parameter*> parameters;
    std::vector<int> commands;
};

// What a bar element is, by what it shows.
std::string element_name(CVisualOb* visual) {
    if (auto* button = dynamic_cast<CMyTextButton*>(visual)) return button->GetText();
    if (auto* bitmap = dynamic_cast<CMyBmpCtrl*>(visual)) return bitmap->GetImageName();
    // A text field and a list both count as "names"; a test that cares which one it got has to
    // cast the element itself.
    if (dynamic_cast<CMyEdit*>(visual) != nullptr || dynamic_cast<CMyCombobox*>(visual) != nullptr)
        return "names";
    // The channel element is a group with its label in column 0 and its list in column 1, so the
    // label gives the name.
    if (auto* group = dynamic_cast<CGroup*>(visual)) {
        for (const CGroup::group_item& item : group->GetItems())
            if (auto* label = dynamic_cast<CMyTextLabel*>(item.visual); label != nullptr && item.column == 0)
                return label->GetText();
    }
    // An unknown visual, or a null one, ends up here and shows as a mismatch in the compared
    // names.
    return "?";
}

class PatchSelDecoratorTest : public PanelTest {
  protected:
    PatchSelDecoratorTest() {
        // Set before any bar is made, because a bar creates its elements in its constructor.
        program_model_services().panel_widgets = &widgets;
        view.CreateWnd(nullptr);
    }
    // Undoes the state that is shared beyond this fixture, even when an assertion ended the test
    // early. The widget factory is a member and dies right after this body, so the services must
    // drop their pointer to it here.
    ~PatchSelDecoratorTest() override {
        CVisualOb::SetKeyFlags(0);
        install_patch_selector(false);
        program_model_services().panel_widgets = nullptr;
    }
    // A bar of the module around a panel of that preferred size; owned by the test until placed.
    CPatchSelDecorator* MakeBar(VisualSize panel_size) {
        // The elements are chosen now, from the module's parameters at this moment; a test must
        // fill module.parameters first.
        auto* bar = new CPatchSelDecorator(&module);
        // The member follows the newest bar only: a second call replaces the panel the tests look
        // at.
        panel = Loose({0, 0, 0, 0});
        panel->SetPreferred(panel_size);
        // Row 1 sets the panel apart from the bar's own elements, which sit in row 0.
        bar->AddItem(panel, 1, 0);
        // Index 0 puts the panel ahead of the elements, which count from 1. The focus test relies
        // on this: plain focus finds the panel, Shift finds the last element.
        panel->SetTabIndex(0);
        return bar;
    }
    // The bar in the view at the rectangle, opened.
    CPatchSelDecorator* PlaceBar(VisualSize panel_size, const VisualRect& at) {
        CPatchSelDecorator* bar = MakeBar(panel_size);
        bar->SetRect(at);
        view.AddChild(bar, true);
        bar->Open();
        return bar;
    }
    static std::vector<CVisualOb*> Elements(CPatchSelDecorator& bar) {
        std::vector<CVisualOb*> elements;
        for (const CGroup::group_item& item : bar.GetItems())
            if (item.row == 0) elements.push_back(item.visual);
        return elements;
    }
    // A missing element is recorded as a failure but does not end the test. The caller gets null,
    // so it needs its own ASSERT_NE before using the result.
    CVisualOb* Element(CPatchSelDecorator& bar, const std::string& name) {
        for (CVisualOb* e : Elements(bar))
            if (element_name(e) == name) return e;
        ADD_FAILURE() << "no element " << name;
        return nullptr;
    }
    void UseAll() { module.parameters = {&program, &program_name, &channel}; }

    param_widget_factory widgets;
    bar_parameter program{"Program", 0, "range 0,127", "5"};
    bar_parameter program_name{"Program Name", 1, ""};
    bar_parameter channel{"Channel", 0, "All=-1,1,2,3"};
    // Declared after the parameters it points to, so it is destroyed before them.
    bar_module module;
    box* panel = nullptr;
};

TEST_F(PatchSelDecoratorTest, TheModulesParametersChooseTheElementsAndFileAndCopyAreAlwaysThere) {
    // Same name, type and range as the fixture's program; only the flag differs, so only the flag
    // can explain the missing arrows.
    bar_parameter following{"Program", 0, "range 0,127"};
    following.follows = true;
    struct omission_case {
        const char* what;
        std::vector<generic_parameter*> parameters;
        std::vector<std::string> elements;
    };
    const omission_case cases[] = {
        {"all three",
         {&program, &program_name, &channel},
         {"arrow_left", "arrow_right", "names", "drop_down", "Chan", "FILE", " COPY"}},
        {"none", {}, {"FILE", " COPY"}},
        {"no name: no list, no drop-down",
         {&program, &channel},
         {"arrow_left", "arrow_right", "Chan", "FILE", " COPY"}},
        {"no program: no arrows", {&program_name}, {"names", "drop_down", "FILE", " COPY"}},
        {"only the channel", {&channel}, {"Chan", "FILE", " COPY"}},
        {"a program that follows programs is not the module's own", {&following}, {"FILE", " COPY"}},
    };
    for (const omission_case& c : cases) {
        SCOPED_TRACE(c.what);
        module.parameters = c.parameters;
        // A new bar for each case, since the parameters are read at construction.
        std::unique_ptr<CPatchSelDecorator> bar(MakeBar({300, 100}));
        std::vector<std::string> names;
        int column = 0;
        for (const CGroup::group_item& item : bar->GetItems()) {
            // Skips the panel's cell, which would otherwise upset the column count.
            if (item.row != 0) continue;
            names.push_back(element_name(item.visual));
            EXPECT_EQ(item.column, column) << names.back();
            // Tab order follows the columns, one higher because the panel has 0. With all three
            // parameters "names" is in column 2 with index 3, and " COPY" in column 6 with index
            // 7.
            EXPECT_EQ(item.visual->GetTabIndex(), column + 1) << names.back();
            EXPECT_TRUE(item.visual->IsFlagSet(VF_OWNED)) << names.back();
            ++column;
        }
        // Comparing whole lists catches an extra or missing element as well as a wrong order.
        EXPECT_EQ(names, c.elements);
        EXPECT_EQ(bar->GetTabIndex(), 1);
        EXPECT_TRUE(bar->IsFlagSet(VF_OWNED));
    }
}

TEST_F(PatchSelDecoratorTest, TheElementsShowTheirParametersAndTheButtonsTheirColours) {
    UseAll();
    std::unique_ptr<CPatchSelDecorator> bar(MakeBar({300, 100}));
    auto* names = dynamic_cast<CMyEdit*>(Element(*bar, "names"));
    ASSERT_NE(names, nullptr) << "the name is a text";
    EXPECT_EQ(names->widthChars, 15);
    EXPECT_EQ(names->GetParameter(), &program_name);
    auto* chan = dynamic_cast<CGroup*>(Element(*bar, "Chan"));
    ASSERT_NE(chan, nullptr);
    // Fatal, because both cells are indexed below.
    ASSERT_EQ(chan->GetItems().size(), 2u);
    auto* label = dynamic_cast<CMyTextLabel*>(chan->GetItems()[0].visual);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->GetTextColor(), platform::rgb(0, 0, 0));
    auto* list = dynamic_cast<CMyCombobox*>(chan->GetItems()[1].visual);
    ASSERT_NE(list, nullptr) << "the channel's own list";
    EXPECT_EQ(list->GetParameter(), &channel);
    EXPECT_EQ(chan->GetItems()[1].column, 1);
    for (const char* text : {"FILE", " COPY"}) {
        auto* button = dynamic_cast<CMyTextButton*>(Element(*bar, text));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->GetTextColor(), platform::ColorRef{0x6464}) << text;
        // Only the transparent bit is tested; other label flags may be set.
        EXPECT_TRUE((button->GetLabelFlags() & CMyTextLabel::transparent) != 0) << text;
    }
}

// The elements' own sizes decide where the rows break; the flow is checked against rows given by
// hand for widths around the elements' total.
TEST_F(PatchSelDecoratorTest, TheBarWrapsIntoRowsAtThePanelsWidthAndThePanelStartsBelowIt) {
    module.parameters = {&program};
    // A throwaway bar supplies the real element sizes, so the widths below hold whatever the text
    // and images measure.
    std::unique_ptr<CPatchSelDecorator> probe(MakeBar({10, 10}));
    std::vector<VisualSize> sizes;
    for (CVisualOb* e : Elements(*probe)) sizes.push_back(e->GetPreferredSize());
    ASSERT_EQ(sizes.size(), 4u); // two arrows, FILE, " COPY"
    int total = 0;
    for (const VisualSize& s : sizes) total += s.cx;
    const int arrows = sizes[0].cx + sizes[1].cx;
    struct wrap_case {
        const char* what;
        int width;
        std::vector<int> rows; // the row of each element
    };
    // An element moves to the next row when it would pass the right edge. With widths of 10, 10,
    // 40 and 45, a bar of 105 holds all four, 104 sends " COPY" to row 1, 20 gives rows 0, 0, 1,
    // 2, and 9 breaks before every element, the first included, giving 1, 2, 3, 4.
    const wrap_case cases[] = {
        {"one row when everything fits exactly", total, {0, 0, 0, 0}},
        {"a pixel less breaks before the last", total - 1, {0, 0, 0, 1}},
        {"arrows, then a row each for the buttons", arrows, {0, 0, 1, 2}},
        {"narrower than the first element: the first row stays empty", sizes[0].cx - 1, {1, 2, 3, 4}},
    };
    for (const wrap_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<CPatchSelDecorator> bar(MakeBar({c.width, 200}));
        const std::vector<CVisualOb*> elements = Elements(*bar);
        bar->SetRect({0, 0, c.width, 300});
        int bottom = 0;
        // Eight slots are ample, as the cases reach row 4 at most.
        std::vector<int> left_in_row(8, 0);
        for (size_t i = 0; i < elements.size(); ++i) {
            const int row = c.rows[i];
            const int height = sizes[i].cy;
            // Centred in the 24-pixel row. A height of 18 in row 1 gives 24 + 3 = 27; with an odd
            // remainder the spare pixel falls below.
            const int top = row * 24 + (24 - height) / 2;
            const int left = left_in_row[static_cast<size_t>(row)];
            EXPECT_EQ(elements[i]->GetRect(), (VisualRect{left, top, left + sizes[i].cx, top + height}))
                << element_name(elements[i]);
            left_in_row[static_cast<size_t>(row)] += sizes[i].cx; // elements touch
            // The bar ends at its lowest element, not at a row boundary: a height of 18 in row 1
            // ends at 45, not 48.
            bottom = std::max(bottom, top + height);
        }
        EXPECT_EQ(bar->GetBarBottom(), bottom);
        EXPECT_EQ(panel->GetRect(), (VisualRect{0, bottom, c.width, 300})) << "the panel takes the rest";
        // The preferred height adds the bar to the panel's own 200, independent of the 300 given
        // above.
        EXPECT_EQ(bar->GetPreferredSize(), (VisualSize{c.width, 200 + bottom}));
    }
}

TEST_F(PatchSelDecoratorTest, ResizingLaysTheBarOutAgainAndMovingDoesNot) {
    module.parameters = {&program};
    CPatchSelDecorator* bar = PlaceBar({400, 100}, {0, 0, 400, 150});
    CVisualOb* copy = Element(*bar, " COPY");
    ASSERT_NE(copy, nullptr);
    const VisualRect one_row = copy->GetRect();
    EXPECT_LT(one_row.top, 24);
    // Moved: the elements and the panel keep their places inside the bar.
    copy->SetRect(one_row.offset(3, 3)); // marks what a new layout would put back
    // The same 400 by 150 at a new origin. The displaced " COPY" staying displaced proves that no
    // layout ran.
    bar->SetRect({10, 20, 410, 170});
    EXPECT_EQ(copy->GetRect(), one_row.offset(3, 3));
    // Children are placed relative to the bar, so its new top of 20 does not enter here.
    EXPECT_EQ(panel->GetRect().top, bar->GetBarBottom());
    // Narrowed: laid out again, " COPY" wraps below, the panel follows to the bar's new bottom.
    bar->SetRect({10, 20, 10 + one_row.left, 170});
    // The new width is exactly where " COPY" began, so the elements before it still fit and it
    // alone has to wrap.
    EXPECT_GE(copy->GetRect().top, 24);
    EXPECT_EQ(panel->GetRect(), (VisualRect{0, bar->GetBarBottom(), one_row.left, 150}));
    EXPECT_GE(bar->GetBarBottom(), copy->GetRect().bottom);
}

TEST_F(PatchSelDecoratorTest, FocusArrivingAtTheBarGoesToThePanelOrWithShiftToCopy) {
    UseAll();
    CPatchSelDecorator* bar = PlaceBar({300, 100}, {0, 0, 300, 200});
    panel->SetFlags(VF_WANTS_FOCUS, true);
    // The bar hands the focus on to its lowest tab index, the panel.
    bar->SetFocus();
    EXPECT_EQ(CVisualOb::GetFocusObject(), panel);
    CVisualOb::SetKeyFlags(platform::mk_shift);
    // Shift stands for moving backwards, so the focus enters at the end of the tab order.
    bar->SetFocus();
    EXPECT_EQ(CVisualOb::GetFocusObject(), Element(*bar, " COPY"));
    CVisualOb::SetKeyFlags(0);
    // Without any child in the tab order the bar takes the focus itself.
    std::unique_ptr<CPatchSelDecorator> empty(new CPatchSelDecorator(nullptr));
    // Without a module there is not even FILE or " COPY", unlike a module with no parameters.
    EXPECT_TRUE(empty->GetItems().empty());
    // Passed as not owned, because the unique_ptr keeps it. It must therefore be closed and taken
    // out of the view before the pointer deletes it.
    view.AddChild(empty.get(), false);
    empty->Open();
    empty->SetFocus();
    EXPECT_EQ(CVisualOb::GetFocusObject(), empty.get());
    empty->Close();
    view.RemoveChild(empty.get());
}

TEST_F(PatchSelDecoratorTest, TheArrowsStepTheProgramOnReleaseWithinItsList) {
    struct step_case {
        const char* arrow;
        const char* from;
        const char* to;
    };
    const step_case cases[] = {
        {"arrow_right", "5", "6"},
        {"arrow_left", "5", "4"},
        {"arrow_right", "127", "127"}, // the last program stays
        {"arrow_left", "0", "0"},
    };
    module.parameters = {&program};
    CPatchSelDecorator* bar = PlaceBar({300, 100}, {0, 0, 300, 200});
    for (const step_case& c : cases) {
        SCOPED_TRACE(std::string(c.arrow) + " from " + c.from);
        // Written without a notification, so the arrow has to read the value when it is used. The
        // second case shows it: the value was left at "6", is set back to "5" and must step to
        // "4".
        program.value = c.from;
        auto* arrow = dynamic_cast<CMyBmpCtrl*>(Element(*bar, c.arrow));
        ASSERT_NE(arrow, nullptr);
        // Position 1 is pressed and 0 is released; going through the mapper needs no mouse
        // coordinates.
        arrow->GetMapper()->set_position(1.0f);
        EXPECT_EQ(program.value, c.from) << "nothing while pressed";
        arrow->GetMapper()->set_position(0.0f);
        EXPECT_EQ(program.value, c.to);
    }
}

TEST_F(PatchSelDecoratorTest, TheButtonsMenusReachTheModule) {
    install_patch_selector();
    UseAll();
    CPatchSelDecorator* bar = PlaceBar({400, 100}, {0, 0, 400, 200});

    // FILE: the bank and program files.
    CVisualOb* file = Element(*bar, "FILE");
    ASSERT_NE(file, nullptr);
    // The answer is queued before the click, because the menu is answered while the click is
    // handled.
    ui.popup_menu_answers = {ID_LOAD_PROGRAM};
    const VisualRect r = file->GetRect();
    // The bar sits at the view's origin, so the button's rectangle serves as view coordinates; 2
    // pixels in lands inside it.
    view.OnLButtonDownRoute(platform::mk_lbutton, r.left + 2, r.top + 2);
    view.OnLButtonUpRoute(0, r.left + 2, r.top + 2);
    ASSERT_EQ(ui.popup_menus.size(), 1u);
    std::vector<std::string> texts;
    std::vector<int> ids;
    for (const platform::PopupMenuItem& item : ui.popup_menus[0]) {
        texts.push_back(item.text);
        ids.push_back(item.id);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"Load Bank", "Save Bank", "Load Inst", "Save Inst"}));
    // Literal numbers rather than the named constants, so renumbering a command fails here.
    EXPECT_EQ(ids, (std::vector<int>{34909, 34910, 34911, 34912}));
    EXPECT_EQ(module.commands, std::vector<int>{ID_LOAD_PROGRAM});

    // The drop-down: the programs by name; the one picked becomes the current program.
    module.commands.clear();
    ui.popup_menu_answers = {ID_CHOICE_FIRST + 9};
    auto* drop = dynamic_cast<CMyBmpCtrl*>(Element(*bar, "drop_down"));
    ASSERT_NE(drop, nullptr);
    drop->GetMapper()->set_position(0.0f);
    // The FILE menu is still on record, so the drop-down's is the second.
    ASSERT_EQ(ui.popup_menus.size(), 2u);
    EXPECT_EQ(module.commands, std::vector<int>{ID_CHOICE_FIRST + 9});
    // This choice lies in the range the module passes to its base class, which sets the parameter;
    // offset 9 selects program 9.
    EXPECT_EQ(program.value, "9");

    // " COPY": the "Patch Copy" dialog of the module.
    module.commands.clear();
    const VisualRect c = Element(*bar, " COPY")->GetRect();
    view.OnLButtonDownRoute(platform::mk_lbutton, c.left + 2, c.top + 2);
    view.OnLButtonUpRoute(0, c.left + 2, c.top + 2);
    EXPECT_EQ(module.commands, std::vector<int>{ID_PATCH_COPY});
    EXPECT_EQ(ui.popup_menus.size(), 2u) << "no menu";
}

TEST_F(PatchSelDecoratorTest, AModuleWrapsItsPanelOnlyWhenTheBarIsInstalled) {
    module.parameters = {&program};
    auto* bare = Loose({0, 0, 10, 10});
    // The same pointer comes back and ownership stays with the test, hence the delete.
    EXPECT_EQ(module.CreatePatchSelector(bare), bare) << "headless: the panel as it is";
    delete bare;
    EXPECT_EQ(module.CreatePatchSelector(nullptr), nullptr);

    install_patch_selector();
    auto* wrapped = Loose({0, 0, 10, 10});
    std::unique_ptr<CVisualOb> made(module.CreatePatchSelector(wrapped));
    auto* bar = dynamic_cast<CPatchSelDecorator*>(made.get());
    ASSERT_NE(bar, nullptr);
    ASSERT_FALSE(bar->GetItems().empty());
    // The panel is added after the elements, so it is the last cell. The reference points into the
    // bar's items and must not be used after the removal below.
    const CGroup::group_item& last = bar->GetItems().back();
    EXPECT_EQ(last.visual, wrapped);
    EXPECT_EQ(last.row, 1);
    EXPECT_EQ(last.column, 0);
    EXPECT_EQ(wrapped->GetTabIndex(), 0);
    EXPECT_EQ(wrapped->GetParent(), bar);
    // Removing a child also drops its cell.
    const size_t cells = bar->GetItems().size();
    // Were the cell left behind, the items would still hold a pointer to a destroyed visual.
    bar->DestroyChild(Element(*bar, "arrow_left"));
    EXPECT_EQ(bar->GetItems().size(), cells - 1);
}

} // namespace
} // namespace kv::test
