// The list and bool groups: a group follows the list it is linked to (plugs renamed, added and
// removed, a wired plug and everything before it kept), bools select entries and entries switch
// bools.

#include "editors/ui_groups.h"

#include "model/document/objects/line.h"
#include "model/document/objects/plug_kinds.h"
#include "tests/editors/ui_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kv {
namespace {

using test::bool_in;
using test::list_in;
using test::list_widget;
using test::plug_named;
using test::ui_document;

// Checks modules that keep a group of plugs in step with the entries of a list. Mostly a free list
// widget is linked to the module's Value plug; changing its text renames, adds or removes the
// plugs behind that one, and changing its value moves the bool that is on. List To Bools works the
// other way round: the names its plugs take from their wires make up the list text. In both kinds
// the list's own plug stands at index 0 and the group starts at 1, which the index loops rely on.
std::vector<std::string> plug_names(const CUG* module) {
    std::vector<std::string> names;
    for (CPlug2* plug : module->GetPlugs()) names.push_back(plug->get_name());
    return names;
}

// Reads the group from index 1 on, since plug 0 is the list itself. A plug whose variable is not a
// bool counts as off, so the result always has one element for each plug after the first.
std::vector<bool> group_bools(CUG* module) {
    std::vector<bool> bits;
    for (size_t i = 1; i < module->GetPlugCount(); ++i) {
        auto* bit =
            dynamic_cast<variable_base<bool, MetaData_none>*>(module->GetPlug(i)->GetFeatureVariable());
        bits.push_back(bit != nullptr && bit->get_value());
    }
    return bits;
}

TEST(UiGroups, BoolsToListGrowsAndShrinksItsGroupWithTheList) {
    ui_document doc;
    CUG* m = doc.add("Bools to List");
    list_widget list;
    // Text and value are both set before the link, so linking alone has to build the three plugs
    // and switch on B.
    list.get_metadata()->set_text("A,B,C");
    list.set_value(1);
    ASSERT_TRUE(list.link(m, "Value"));
    EXPECT_EQ(plug_names(m), (std::vector<std::string>{"Value", "A", "B", "C"}));
    EXPECT_EQ(group_bools(m), (std::vector<bool>{false, true, false}));
    for (size_t i = 1; i < m->GetPlugCount(); ++i) {
        EXPECT_EQ(m->GetPlug(i)->GetDirection(), DR_IN);
        EXPECT_TRUE(m->GetPlug(i)->IsGuiPlug());
    }

    // The steps run on one module, so each starts from the group the step before left: three plugs
    // grow to four, shrink to two, grow to four again and end at none. Plugs take the entry's name
    // without its number, and a range gives one plug for each value in it.
    const struct {
        const char* list;
        std::vector<std::string> names;
    } steps[] = {
        {"A,B,C,D", {"Value", "A", "B", "C", "D"}},
        {"Low=3,High=9", {"Value", "Low", "High"}},
        {"range 1,4", {"Value", "1", "2", "3", "4"}},
        {"", {"Value"}},
    };
    for (const auto& s : steps) {
        list.get_metadata()->set_text(s.list);
        EXPECT_EQ(plug_names(m), s.names) << s.list;
    }
}

TEST(UiGroups, SwitchingABoolOnSelectsItsEntryAndSwitchesTheOthersOff) {
    ui_document doc;
    CUG* m = doc.add("Bools to List");
    list_widget list;
    // An entry without a number takes the one after its predecessor's, so A is 0, B is 5 and C is
    // 6. The bools select by these values, not by position.
    list.get_metadata()->set_text("A,B=5,C");
    list.set_value(5);
    ASSERT_TRUE(list.link(m, "Value"));
    bool_in(m, "C")->set_value(true);
    EXPECT_EQ(list.get_value(), 6);
    EXPECT_EQ(group_bools(m), (std::vector<bool>{false, false, true}));
    bool_in(m, "C")->set_value(false);
    EXPECT_EQ(list.get_value(), 6) << "a bool switched off selects nothing";
    list.set_value(0);
    EXPECT_EQ(group_bools(m), (std::vector<bool>{true, false, false}));
}

TEST(UiGroups, AShrinkingListKeepsAWiredPlugAndEveryPlugBeforeIt) {
    ui_document doc;
    CUG* m = doc.add("Bools to List");
    CUG* source = doc.add("Float To Bool");
    list_widget list;
    list.get_metadata()->set_text("A,B,C");
    ASSERT_TRUE(list.link(m, "Value"));
    ASSERT_NE(doc.main->AddWire(plug_named(source, "Out"), plug_named(m, "C")), nullptr);
    // The new text has room for A only, but the wire holds C, and B has to stay because it stands
    // before C. Both keep their old names.
    list.get_metadata()->set_text("A");
    EXPECT_EQ(plug_names(m), (std::vector<std::string>{"Value", "A", "B", "C"}));
    // Once the wire is gone nothing holds the plugs, and the next change of the text cuts the
    // group to one.
    plug_named(m, "C")->GetWires().front()->Delete();
    list.get_metadata()->set_text("X");
    EXPECT_EQ(plug_names(m), (std::vector<std::string>{"Value", "X"}));
}

// Two spares wired to the Increment and Decrement inputs of a stepper: the list is their names.
TEST(UiGroups, ListToBoolsSwitchesOnTheBoolOfTheSelectedItem) {
    ui_document doc;
    CUG* m = doc.add("List To Bools");
    CUG* target = doc.add("Increment2");
    ASSERT_EQ(plug_names(m), (std::vector<std::string>{"List", "Spare"}));
    ASSERT_NE(doc.main->AddWire(m->GetPlug(1), plug_named(target, "Increment")), nullptr);
    ASSERT_NE(doc.main->AddWire(m->GetPlug(2), plug_named(target, "Decrement")), nullptr);
    EXPECT_EQ(plug_names(m), (std::vector<std::string>{"List", "Increment", "Decrement", "Spare"}));
    // The list text is the names of the wired plugs in plug order; the spare is not an item.
    EXPECT_EQ(plug_named(m, "List")->get_metadata_text(), "Increment,Decrement");
    auto* list = list_in(m, "List");
    // These are the stepper's own inputs at the far ends of the wires, so the checks below cover
    // the wires as well as the module.
    auto* x = bool_in(target, "Increment");
    auto* y = bool_in(target, "Decrement");
    list->set_value(1);
    EXPECT_TRUE(y->get_value());
    EXPECT_FALSE(x->get_value());
    list->set_value(0);
    EXPECT_TRUE(x->get_value());
    EXPECT_FALSE(y->get_value()) << "the bool switched on before goes off";
    // Selecting item 1 first switches x off, so that switching it on is a change and the list has
    // to move from 1 to 0.
    list->set_value(1);
    x->set_value(true);
    EXPECT_EQ(list->get_value(), 0) << "switching a bool on from its own side selects it";

    // The items are 0 and 1. Position 2 would fall on the spare and 3 and 40 beyond the last plug,
    // and none of them may switch a bool on.
    const short nowhere[] = {2, 3, 40};
    for (short at : nowhere) {
        x->set_value(false);
        y->set_value(false);
        list->set_value(at);
        EXPECT_FALSE(x->get_value()) << at;
        EXPECT_FALSE(y->get_value()) << at;
    }
}

// Removing the plug of the bool that is on forgets that bool (nothing is written through it
// afterwards) and selects the first item.
TEST(UiGroups, ListToBoolsSelectsTheFirstItemWhenAPlugIsRemoved) {
    ui_document doc;
    CUG* m = doc.add("List To Bools");
    CUG* target = doc.add("Increment2");
    ASSERT_NE(doc.main->AddWire(m->GetPlug(1), plug_named(target, "Increment")), nullptr);
    ASSERT_NE(doc.main->AddWire(m->GetPlug(2), plug_named(target, "Decrement")), nullptr);
    auto* list = list_in(m, "List");
    list->set_value(1);
    ASSERT_TRUE(bool_in(target, "Decrement")->get_value());
    // Item 1 is selected here, and the shortened list has only item 0, so the selection has to
    // move; the Increment bool then comes on.
    m->RemovePlug(plug_named(m, "Decrement"));
    EXPECT_EQ(list->get_value(), 0);
    EXPECT_TRUE(bool_in(target, "Increment")->get_value());
    EXPECT_EQ(plug_names(m), (std::vector<std::string>{"List", "Increment", "Spare"}));
    EXPECT_EQ(plug_named(m, "List")->get_metadata_text(), "Increment");
}

TEST(UiGroups, FloatsToListCutsItsGroupToTheListEvenWhereWired) {
    ui_document doc;
    CUG* m = doc.add("Floats to Enum");
    CUG* scaler = doc.add("UiFloatScaler");
    list_widget list;
    list.get_metadata()->set_text("1,2,3,4,5");
    ASSERT_TRUE(list.link(m, "Value"));
    EXPECT_EQ(plug_names(m), (std::vector<std::string>{"Value", "1", "2", "3", "4", "5"}));
    // Wires the fifth plug, which a list of three has no place for. Bools to List would keep such
    // a plug; this module drops it.
    ASSERT_NE(doc.main->AddWire(plug_named(scaler, "Value Out"), plug_named(m, "5")), nullptr);
    list.get_metadata()->set_text("A,B,C");
    list.set_value(2);
    EXPECT_EQ(plug_names(m), (std::vector<std::string>{"Value", "A", "B", "C"}));
    // The wire goes with the plug, so the scaler is not left with a wire that leads nowhere.
    EXPECT_EQ(plug_named(scaler, "Value Out")->GetWireCount(), 0u);
}

// A plug of another kind standing among a group ends the group: it is neither renamed nor
// removed, and the group does not grow past it.
TEST(UiGroups, APlugOfAnotherKindInsideAGroupEndsTheGroup) {
    const struct {
        const char* type;
        int foreign_datatype; // a datatype the group's plugs do not have
    } cases[] = {{"Bools to List", DT_FLOAT}, {"Floats to Enum", DT_BOOL}};
    for (const auto& c : cases) {
        ui_document doc;
        CUG* m = doc.add(c.type);
        list_widget list;
        list.get_metadata()->set_text("1,2");
        list.set_value(1);
        ASSERT_TRUE(list.link(m, "Value"));
        // The foreign plug lands at index 3, directly behind the two plugs of the group.
        m->AddPlugNotify(std::make_unique<CPlugFeature4>(m, 40, -1, "0", "Foreign", DR_IN, c.foreign_datatype,
                                                         "", IO_UI_COMMUNICATION));
        // Three names meet only two plugs in front of the foreign one, so C gets none.
        list.get_metadata()->set_text("A,B,C");
        list.set_value(2);
        EXPECT_EQ(plug_names(m), (std::vector<std::string>{"Value", "A", "B", "Foreign"})) << c.type;
        // The group's second plug goes and Foreign moves up from index 3 to 2, its name unchanged.
        list.get_metadata()->set_text("X");
        list.set_value(0);
        EXPECT_EQ(plug_names(m), (std::vector<std::string>{"Value", "X", "Foreign"})) << c.type;
    }
}

} // namespace
} // namespace kv
