// Elements bound through features: a list entry's temporary drop-down list (one write per choice,
// gone with its list or once the focus moves, safe when the choice rebuilds the panel that holds
// it), the text entry's temporary edit box, edit boxes that commit only what was changed, the bool
// entry, and style numbers outside the list.

#include "panels/feature_elements.h"

#include "model/catalogue/module_factory.h"
#include "model/catalogue/module_info.h"
#include "panels/bmp_elements.h"
#include "panels/joystick.h"
#include "panels/panel_widget_factory.h"
#include "panels/text_labels2.h"
#include "platform/gui/gui_thread.h"
#include "platform/gui/input.h"

#include "tests/panels/element_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kv::test {
namespace {

// An enumeration variable that counts every store, changing or not, and runs a hook after each.
class hooked_enum : public counted_enum {
  public:
    void set_value(const short& value) override {
        ++stores;
        counted_enum::set_value(value);
        if (after_write) after_write();
    }
    std::function<void()> after_write;
    int stores = 0;
};

// A visual that takes the focus and leaves the keyboard where it is.
class focus_only : public CVisualOb {
  public:
    void Invalidate(bool /*erase*/) override {}
    void Paint(platform::DeviceContext& /*dc*/) override {}
    VisualRect GetClientRect() override { return {}; }
};

class FeatureElementTest : public ElementTest {
  protected:
    FeatureElementTest() {
        choice.set_text("Off,Slow=4,Fast");
        style.set_text(SkinInfo::GetStyleNames());
    }

    CMyListEntry* Entry(VisualPoint at = {10, 10}) {
        auto* entry = new CMyListEntry;
        entry->ListControl().attach_to(&choice);
        entry->StyleControl().attach_to(&style);
        return Place(entry, at, {100, 20});
    }
    // The temporary lists and edit boxes that the view holds now.
    template <class Element>
    std::vector<Element*> Temporaries() {
        std::vector<Element*> found;
        auto it = view.CreateChildIterator();
        for (it->First(); !it->IsDone(); it->Next())
            if (auto* e = dynamic_cast<Element*>(it->CurrentItem())) found.push_back(e);
        return found;
    }
    // Something else to take the focus: an edit box of the view.
    CMyEdit2* Elsewhere() {
        if (elsewhere_ == nullptr) {
            elsewhere_ = new CMyEdit2;
            elsewhere_->TextControl().attach_to(&other_text);
            elsewhere_->SetRect({300, 250, 380, 270});
            view.AddOwnedChild(elsewhere_, false);
            elsewhere_->Open();
        }
        return elsewhere_;
    }
    void MoveFocusElsewhere() {
        // A click outside a dropped-down list closes the list before anything else takes the focus.
        for (CMyComboBox2* list : Temporaries<CMyComboBox2>())
            if (platform::NativeControl* control = list->GetControl()) control->ShowDropDown(false);
        platform::process_gui_events();
        Elsewhere()->GetControl()->SetFocus();
        platform::process_gui_events();
    }
    // Clicks the entry and answers its temporary list.
    CMyComboBox2* OpenList(CMyListEntry* entry) {
        Click(entry, 5, 5);
        platform::process_gui_events();
        const std::vector<CMyComboBox2*> lists = Temporaries<CMyComboBox2>();
        EXPECT_EQ(lists.size(), 1u) << "one temporary list after a click";
        return lists.empty() ? nullptr : lists[0];
    }

    hooked_enum choice;
    counted_enum style;
    counted_text other_text;

  private:
    CMyEdit2* elsewhere_ = nullptr;
};

TEST_F(FeatureElementTest, ChoosingFromTheListWritesOnceAndLeavesNoListBehind) {
    CMyListEntry* entry = Entry();
    EXPECT_EQ(entry->GetShownText(), "Off");
    CMyComboBox2* list = OpenList(entry);
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list->GetControl(), nullptr);
    EXPECT_EQ(list->GetRect(), entry->GetRectInWindow()) << "the list lies over the entry";
    EXPECT_EQ(list->GetControl()->GetCount(), 3);
    list->GetControl()->UserChoose(1);
    platform::process_gui_events();
    EXPECT_EQ(choice.get_value(), 4);
    EXPECT_EQ(choice.writes, 1);
    EXPECT_EQ(entry->GetShownText(), "Slow");
    MoveFocusElsewhere();
    EXPECT_TRUE(Temporaries<CMyComboBox2>().empty()) << "the list goes when the focus moves on";
    EXPECT_EQ(choice.writes, 1);
}

// With the mouse, through the toolkit's own events: the click on the entry drops the list down,
// which takes the keyboard into the list; that must not end the box. A click on an item stores it
// once, and the box goes with its list. (A real display hands the keyboard back to the box when
// the list closes, which the window suite's list entry case covers.)
TEST_F(FeatureElementTest, AMouseUserDropsTheListDownAndPicksAnItemWithOneStore) {
    CMyListEntry* entry = Entry();
    CMyComboBox2* list = OpenList(entry);
    ASSERT_NE(list, nullptr);
    platform::NativeControl* control = list->GetControl();
    ASSERT_NE(control, nullptr);
    platform::process_gui_events();
    ASSERT_EQ(Temporaries<CMyComboBox2>().size(), 1u) << "the list dropping down ended the box";
    ASSERT_TRUE(control->GetDroppedState()) << "the click on the entry drops the list down";
    EXPECT_TRUE(control->HasFocus()) << "the box keeps the focus while its list is down";
    control->UserClickItem(2);
    platform::process_gui_events();
    EXPECT_TRUE(Temporaries<CMyComboBox2>().empty()) << "the box goes with its list";
    EXPECT_EQ(choice.get_value(), 5);
    EXPECT_EQ(choice.stores, 1);
    EXPECT_EQ(entry->GetShownText(), "Fast");
    MoveFocusElsewhere();
    EXPECT_EQ(choice.stores, 1);
}

// While its list is dropped down the box is told it lost the focus although it keeps it: the box
// stays.
TEST_F(FeatureElementTest, TheListStaysWhileItsDropDownHasTheKeyboard) {
    CMyComboBox2* list = OpenList(Entry());
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(list->GetControl()->HasFocus());
    list->GetControl()->UserFocus(false);
    platform::process_gui_events();
    EXPECT_EQ(Temporaries<CMyComboBox2>().size(), 1u);
    MoveFocusElsewhere();
    EXPECT_TRUE(Temporaries<CMyComboBox2>().empty());
}

TEST_F(FeatureElementTest, ClickingAndLeavingChangesNothingAndRemovesTheList) {
    CMyListEntry* entry = Entry();
    ASSERT_NE(OpenList(entry), nullptr);
    MoveFocusElsewhere();
    EXPECT_TRUE(Temporaries<CMyComboBox2>().empty());
    EXPECT_EQ(choice.writes, 0);
    // A second click makes a fresh list.
    clock.advance_ms(1000);
    ASSERT_NE(OpenList(entry), nullptr);
}

// The choice rebuilds the whole panel, the temporary list included, while the list is still
// handling the choice. Under AddressSanitizer any use of the dead list fails the test.
TEST_F(FeatureElementTest, AChoiceThatRebuildsThePanelDuringTheSelectionIsSafe) {
    CMyListEntry* entry = Entry();
    CMyComboBox2* list = OpenList(entry);
    ASSERT_NE(list, nullptr);
    int rebuilds = 0;
    choice.after_write = [&] {
        ++rebuilds;
        choice.after_write = nullptr;
        view.Close();
        view.Open();
        panel = new element_panel;
        panel->skin = skin;
        panel->SetFlags(VF_OWNED, true);
        panel->SetRect({0, 0, 400, 300});
        view.AddChild(panel, true);
        panel->Open();
        Entry();
    };
    list->GetControl()->UserChoose(2);
    platform::process_gui_events();
    EXPECT_EQ(rebuilds, 1);
    EXPECT_EQ(choice.get_value(), 5);
    EXPECT_EQ(choice.writes, 1);
    EXPECT_TRUE(Temporaries<CMyComboBox2>().empty()) << "the rebuild took the list with it";
}

TEST_F(FeatureElementTest, TheTextEntryOpensAnEditBoxThatCommitsOnceAndGoes) {
    counted_text text("tempo");
    counted_enum mode;
    mode.set_text("Normal,Read-Only");
    auto* label = new CMyTextLabel2;
    label->TextControl().attach_to(&text);
    label->StyleControl().attach_to(&style);
    label->ModeControl().attach_to(&mode);
    Place(label, {20, 40}, {120, 24});

    mode.set_value(CMyTextLabel2::mode_read_only);
    Click(label, 5, 5);
    platform::process_gui_events();
    EXPECT_TRUE(Temporaries<CMyEdit2>().empty()) << "read-only ignores clicks in run mode";

    mode.set_value(CMyTextLabel2::mode_normal);
    Click(label, 5, 5);
    platform::process_gui_events();
    std::vector<CMyEdit2*> edits = Temporaries<CMyEdit2>();
    ASSERT_EQ(edits.size(), 1u);
    CMyEdit2* edit = edits[0];
    EXPECT_EQ(edit->GetRect(), label->GetRectInWindow());
    ASSERT_NE(edit->GetControl(), nullptr);
    EXPECT_EQ(edit->GetControl()->GetWindowText(), "tempo");
    const std::string long_tail(300, 'x'); // kept whole
    edit->GetControl()->UserType(" 2" + long_tail);
    MoveFocusElsewhere();
    EXPECT_EQ(text.get_value(), "tempo 2" + long_tail);
    EXPECT_EQ(text.writes, 1);
    EXPECT_TRUE(Temporaries<CMyEdit2>().size() == 1u) << "only the other edit box is left";
}

// Return ends the text entry's box whatever takes the focus next: the view's window, or an
// element that takes it while the keyboard stays in the box (as when the window system does not
// hand the keyboard on).
TEST_F(FeatureElementTest, ReturnEndsTheTextEntrysBoxWithOneWriteOfAChange) {
    const struct {
        const char* typed;
        bool keyboard_stays;
        const char* committed;
        int writes;
    } cases[] = {
        {"2", false, "tempo2", 1},
        {"2", true, "tempo2", 1},
        {"", true, "tempo", 0},
    };
    CMyEdit2* other = Elsewhere();
    auto* next = new focus_only;
    view.AddOwnedChild(next, false);
    const auto boxes = [&] {
        std::vector<CMyEdit2*> found = Temporaries<CMyEdit2>();
        std::erase(found, other);
        return found;
    };
    for (const auto& c : cases) {
        counted_text text("tempo");
        auto* label = new CMyTextLabel2;
        label->TextControl().attach_to(&text);
        label->StyleControl().attach_to(&style);
        Place(label, {20, 40}, {120, 24});
        next->SetTabIndex(c.keyboard_stays ? 0 : -1);
        Click(label, 5, 5);
        platform::process_gui_events();
        std::vector<CMyEdit2*> edits = boxes();
        ASSERT_EQ(edits.size(), 1u);
        ASSERT_NE(edits[0]->GetControl(), nullptr);
        edits[0]->GetControl()->SetFocus();
        platform::process_gui_events();
        edits[0]->GetControl()->UserPressKey(platform::vk_end);
        if (*c.typed != '\0') edits[0]->GetControl()->UserType(c.typed);
        edits[0]->GetControl()->UserPressKey(platform::vk_return);
        platform::process_gui_events();
        EXPECT_TRUE(boxes().empty()) << "typed " << c.typed << " next " << c.keyboard_stays;
        EXPECT_EQ(text.get_value(), c.committed) << "next " << c.keyboard_stays;
        EXPECT_EQ(text.writes, c.writes) << "typed " << c.typed << " next " << c.keyboard_stays;
        MoveFocusElsewhere();
        EXPECT_EQ(text.writes, c.writes) << "the focus moving on writes nothing more";
        panel->DestroyChild(label);
    }
}

TEST_F(FeatureElementTest, EnterCommitsAChangedLineAndBreaksAMultiLineText) {
    const struct {
        bool multiline;
        const char* typed;
        const char* committed;
        int writes;
    } cases[] = {
        {false, "", "abc", 0}, // Enter moves on without a change: nothing written
        {false, "d", "abcd", 1},
        {true, "d", "abcd\n", 1}, // Enter is a line break here
    };
    for (const auto& c : cases) {
        counted_text text("abc");
        counted_bool multiline(c.multiline);
        auto* edit = new CMyEdit2;
        edit->TextControl().attach_to(&text);
        edit->MultilineControl().attach_to(&multiline);
        edit->SetTabIndex(0);
        Elsewhere()->SetTabIndex(1);
        edit->SetRect({10, 200, 110, 260});
        view.AddOwnedChild(edit, false);
        edit->Open();
        ASSERT_NE(edit->GetControl(), nullptr);
        EXPECT_EQ(edit->GetControl()->kind(),
                  c.multiline ? platform::NativeKind::multi_line_edit : platform::NativeKind::edit);
        edit->GetControl()->SetFocus();
        platform::process_gui_events();
        if (*c.typed != '\0') edit->GetControl()->UserType(c.typed);
        edit->GetControl()->UserPressKey(platform::vk_return);
        platform::process_gui_events();
        EXPECT_EQ(Elsewhere()->GetControl()->HasFocus(), !c.multiline) << "a line's Enter moves the focus on";
        if (c.multiline) MoveFocusElsewhere();
        EXPECT_EQ(text.get_value(), c.committed) << "multi-line " << c.multiline << " typed " << c.typed;
        EXPECT_EQ(text.writes, c.writes) << "multi-line " << c.multiline << " typed " << c.typed;
        view.DestroyChild(edit);
    }
}

TEST_F(FeatureElementTest, ABoolEntryShowsAndSetsItsBool) {
    counted_bool flag(true);
    auto* entry = new CMyBoolEntry;
    entry->BoolControl().attach_to(&flag);
    entry->StyleControl().attach_to(&style);
    Place(entry, {10, 60}, {80, 20});
    EXPECT_EQ(entry->GetShownText(), "True");
    Click(entry, 5, 5);
    platform::process_gui_events();
    std::vector<CMyComboBox2*> lists = Temporaries<CMyComboBox2>();
    ASSERT_EQ(lists.size(), 1u);
    lists[0]->GetControl()->UserChoose(0);
    platform::process_gui_events();
    EXPECT_FALSE(flag.get_value());
    EXPECT_EQ(flag.writes, 1);
    EXPECT_EQ(entry->GetShownText(), "False");
    flag.set_value(true); // changed elsewhere
    EXPECT_EQ(entry->GetShownText(), "True");
}

TEST_F(FeatureElementTest, ValuesOutsideTheListShowNothingOrTheNumber) {
    const struct {
        const char* list;
        short value;
        const char* shown;
    } cases[] = {
        {"Off,Slow=4,Fast", 4, "Slow"},
        {"Off,Slow=4,Fast", 3, ""},
        {"range 10,20", 12, "12"},
        {"range 10,20", 40, "40"},
    };
    for (const auto& c : cases) {
        counted_enum v;
        v.set_text(c.list);
        v.set_value(c.value);
        auto* entry = new CMyListEntry;
        entry->ListControl().attach_to(&v);
        Place(entry, {0, 100}, {60, 20});
        EXPECT_EQ(entry->GetShownText(), c.shown) << c.list << " " << c.value;
        panel->DestroyChild(entry);
    }
    // The drop-down list of a value it lacks selects its first item.
    choice.set_value(3);
    CMyComboBox2* list = OpenList(Entry());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->GetControl()->GetCurSel(), 0);
}

// Sizes in the structure view, where a text entry measures "8888.8" in its style: a style number
// outside the list is the normal style.
TEST_F(FeatureElementTest, StyleNumbersOutsideTheListAreNormal) {
    const auto measured = [&](short style_number, bool readout) {
        counted_enum s;
        s.set_value(style_number);
        std::unique_ptr<CMyTextLabel2> label(readout ? new CMyTextLabel3 : new CMyTextLabel2);
        label->StyleControl().attach_to(&s);
        panel->AddItem(label.get());
        const VisualSize size = label->GetPreferredSize();
        panel->RemoveChild(label.get());
        return size;
    };
    const VisualSize normal = measured(0, false);
    EXPECT_EQ(measured(9, false), normal);
    EXPECT_EQ(measured(-1, false), normal);
    EXPECT_NE(measured(4, false), normal) << "user style 1 is smaller";
    EXPECT_EQ(measured(0, true), (VisualSize{normal.cx + 6, normal.cy + 6}));
    EXPECT_EQ(measured(9, true), (VisualSize{normal.cx + 6, normal.cy + 6}));
}

// In a panel view the user sizes a text entry; its read-out form measures its number everywhere.
TEST_F(FeatureElementTest, APanelViewLeavesTheTextEntrysSizeToTheUser) {
    view.kind = VIEW_PANEL;
    CMyTextLabel2 entry;
    CMyTextLabel3 readout;
    panel->AddItem(&entry);
    panel->AddItem(&readout);
    EXPECT_EQ(entry.GetPreferredSize(), (VisualSize{4, 4}));
    const VisualSize number = readout.GetPreferredSize();
    panel->RemoveChild(&entry);
    panel->RemoveChild(&readout);
    view.kind = VIEW_STRUCTURE;
    CMyTextLabel2 elsewhere;
    panel->AddItem(&elsewhere);
    const VisualSize measured = elsewhere.GetPreferredSize();
    panel->RemoveChild(&elsewhere);
    EXPECT_EQ(number, (VisualSize{measured.cx + 6, measured.cy + 6}));
}

// Start-up gives the panel widget numbers their elements and the "Image2" record its visual.
TEST_F(FeatureElementTest, StartUpRegistersTheElements) {
    ModuleFactory& catalogue = ModuleFactory::Instance();
    if (catalogue.FindModule("Image2") == nullptr)
        catalogue.RegisterModule(make_builtin_record(*find_builtin_record("Image2")));
    auto* record = dynamic_cast<Module_Info2*>(catalogue.FindModule("Image2"));
    ASSERT_NE(record, nullptr);
    const size_t plugs = record->GetGuiPlugs().size();
    install_panel_elements();
    const struct {
        int type;
        const char* made;
    } cases[] = {
        {PANEL_WIDGET_TINTED_BITMAP, "tinted"},
        {PANEL_WIDGET_JOYSTICK, "joystick"},
        {PANEL_WIDGET_TEXT_LABEL, "text"},
        {PANEL_WIDGET_LIST_ENTRY, "list"},
    };
    for (const auto& c : cases) {
        std::unique_ptr<CVisualOb> widget = create_panel_widget(c.type);
        std::string made = "none";
        if (dynamic_cast<CMyBmpCtrlTinted*>(widget.get()) != nullptr) made = "tinted";
        if (dynamic_cast<MyBmpCtrl_Joystick*>(widget.get()) != nullptr) made = "joystick";
        if (dynamic_cast<CMyListEntry*>(widget.get()) != nullptr)
            made = "list";
        else if (dynamic_cast<CMyTextLabel2*>(widget.get()) != nullptr)
            made = "text";
        EXPECT_EQ(made, c.made) << "widget type " << c.type;
    }
    visual_object* visual = record->CreateVisual();
    auto* image2 = dynamic_cast<CMyBmpCtrl3*>(visual);
    ASSERT_NE(image2, nullptr);
    std::unique_ptr<CMyBmpCtrl3> owned(image2);
    EXPECT_TRUE(image2->IsFlagSet(VF_OWNED));
    EXPECT_EQ(record->GetGuiPlugs().size(), plugs) << "the record keeps its plugs";
}

} // namespace
} // namespace kv::test
