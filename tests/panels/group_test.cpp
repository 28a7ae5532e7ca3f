// Grid layout of groups, table groups, loose groups and borders: measured sizes, stretching,
// centring, enlarging, moving without re-layout, and the frame of a border.

#include "panels/group.h"

#include "tests/panels/panel_fixture.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace kv::test {
namespace {

// Counts the rectangles it is given.
class counted : public box {
  public:
    // No module stands behind the box. VF_OWNED is added to whatever flags a case asks for, so a
    // group or border that takes a counted box also deletes it.
    counted(VisualSize preferred, uint32_t flags) : box(nullptr, platform::rgb(0, 0, 0), preferred) {
        SetFlags(flags | VF_OWNED, true);
    }
    // Counts before passing the rectangle on, so a call that repeats the old rectangle is counted
    // too.
    void SetRect(const VisualRect& rect) override {
        ++sets;
        box::SetRect(rect);
    }
    int sets = 0;
};

class GroupTest : public PanelTest {};

// Marks its end in a flag of the test.
class ended_box : public box {
  public:
    // The caller chooses ownership, so one class can play both the item a group must delete and
    // the one it must leave alone.
    ended_box(bool& ended, bool owned) : ended_(ended) { SetFlags(VF_OWNED, owned); }
    ~ended_box() override { ended_ = true; }

  private:
    // Written from the destructor, so the flag has to outlive the box; the test declares its flags
    // ahead of the boxes.
    bool& ended_;
};

TEST_F(GroupTest, OwnedItemsDieWithTheGroupOpenedOrNot) {
    for (const bool opened : {false, true}) {
        SCOPED_TRACE(opened ? "opened and closed" : "never opened");
        bool owned_ended = false;
        bool kept_ended = false;
        // Declared outside the inner block, so it outlives the group. It carries no VF_OWNED and
        // sits on the stack, so deleting it would be an error; its own end comes after the last
        // check of the pass.
        ended_box kept(kept_ended, false);
        {
            CGroup group;
            // The owned box sits one level down, so its end shows that deletion passes from the
            // outer group through the inner one.
            auto* inner = new CGroup;
            inner->SetFlags(VF_OWNED, true);
            inner->AddItem(new ended_box(owned_ended, true), 0, 0);
            group.AddItem(inner, 0, 0);
            group.AddItem(&kept, 0, 1);
            if (opened) {
                group.Open();
                group.Close();
                EXPECT_TRUE(owned_ended) << "closing deletes them";
            }
        }
        // In the pass that never opens the group, only the destructor can have set this flag.
        EXPECT_TRUE(owned_ended);
        EXPECT_FALSE(kept_ended);
    }
}

TEST_F(GroupTest, TheGridMeasuresStretchesCentresAndNeverShrinks) {
    struct Item {
        VisualSize size;
        uint32_t flags;
        int row, column;
    };
    // The rectangles given and laid_out are in the view's coordinates, while placed is relative to
    // the group: the group at (5, 5) still has its first item at (0, 0).
    struct Case {
        const char* name;
        std::vector<Item> items;
        VisualRect given;
        VisualRect laid_out;
        std::vector<VisualRect> placed;
    };
    // A column adds 2 pixels to its widest item and a row adds 4 to its tallest, so items of 40x20
    // and 30x10 side by side measure 40 + 2 + 30 + 2 = 74 by 20 + 4 = 24. The lower item is
    // centred in its row, at (20 - 10) / 2 = 5. Given a width of 100, a filling first column takes
    // the spare 26 and becomes 66 wide, which moves the second to 68. In the last case row 1
    // starts at 24 and is 60 - 24 - 4 = 32 high.
    const Case cases[] = {
        {"measured size",
         {{{40, 20}, 0, 0, 0}, {{30, 10}, 0, 0, 1}},
         {0, 0, 74, 24},
         {0, 0, 74, 24},
         {{0, 0, 40, 20}, {42, 5, 72, 15}}},
        {"stretch column takes the spare width",
         {{{40, 20}, VF_FILL_WIDTH, 0, 0}, {{30, 10}, 0, 0, 1}},
         {0, 0, 100, 24},
         {0, 0, 100, 24},
         {{0, 0, 66, 20}, {68, 5, 98, 15}}},
        {"no stretch column: the items keep their places",
         {{{40, 20}, 0, 0, 0}, {{30, 10}, 0, 0, 1}},
         {0, 0, 100, 24},
         {0, 0, 100, 24},
         {{0, 0, 40, 20}, {42, 5, 72, 15}}},
        {"too narrow: enlarged",
         {{{40, 20}, 0, 0, 0}, {{30, 10}, 0, 0, 1}},
         {5, 5, 55, 29},
         {5, 5, 79, 29},
         {{0, 0, 40, 20}, {42, 5, 72, 15}}},
        {"stretch row and centred item",
         {{{40, 20}, 0, 0, 0}, {{20, 10}, VF_CENTRE_H, 1, 0}, {{10, 10}, VF_FILL_HEIGHT, 1, 1}},
         {0, 0, 54, 60},
         {0, 0, 54, 60},
         {{0, 0, 40, 20}, {10, 35, 30, 45}, {42, 24, 52, 56}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* group = new CGroup;
        group->SetFlags(VF_OWNED, true);
        // Plain pointers for looking at the items later; the group owns them, so they are valid
        // only until DestroyChild.
        std::vector<counted*> made;
        for (const Item& i : c.items) {
            made.push_back(new counted(i.size, i.flags));
            group->AddItem(made.back(), i.row, i.column);
        }
        view.AddChild(group, false);
        group->Open();
        group->SetRect(c.given);
        EXPECT_EQ(group->GetRect(), c.laid_out);
        std::vector<VisualRect> placed;
        for (counted* m : made) placed.push_back(m->GetRect());
        EXPECT_EQ(placed, c.placed);

        // Moving without resizing lays nothing out again.
        std::vector<int> before;
        for (counted* m : made) before.push_back(m->sets);
        // Starts from laid_out and not from given, so that the size is exactly the current one and
        // only the position changes.
        group->SetRect(c.laid_out.offset(7, 3));
        EXPECT_EQ(group->GetRect(), c.laid_out.offset(7, 3));
        for (size_t i = 0; i < made.size(); ++i) EXPECT_EQ(made[i]->sets, before[i]);
        view.DestroyChild(group);
    }
}

TEST_F(GroupTest, ATableGroupMeasuresTheWidthsItsOwnerSet) {
    CTableGroup table;
    for (int column = 0; column < 5; ++column) {
        // The items prefer widths of 0, 300, 600, 900 and 1200, none of which equals its column's
        // set width, so a measurement taken from the items would show at once.
        table.AddItem(new counted({column * 300, 12}, 0), 0, column);
        table.SetColumnWidth(column, std::vector<int>{80, 80, 100, 80, 60}[static_cast<size_t>(column)]);
    }
    // The set widths add up to 400, plus 2 for each of 5 columns; the height is 12 + 4.
    EXPECT_EQ(table.GetPreferredSize(), (VisualSize{410, 16}));
    // No column stretches, even for an item that asks to fill.
    table.AddItem(new counted({10, 10}, VF_FILL_WIDTH), 1, 0);
    // This is 90 pixels wider than the table needs, so a column that could stretch would have room
    // to do so.
    table.SetRect({0, 0, 500, 40});
    EXPECT_EQ(table.GetColumnWidths(), (std::vector<int>{80, 80, 100, 80, 60}));
    EXPECT_THROW(table.SetColumnWidth(-1, 10), std::invalid_argument);
    table.Open();
}

TEST_F(GroupTest, NegativeCellsAreRefusedBeforeAnythingChanges) {
    CGroup group;
    counted item({10, 10}, 0);
    // The constructor sets VF_OWNED, but this item is on the stack, so the flag is cleared before
    // a group sees it.
    item.SetFlags(VF_OWNED, false);
    EXPECT_THROW(group.AddItem(&item, -1, 0), std::invalid_argument);
    EXPECT_THROW(group.AddItem(&item, 0, -2), std::invalid_argument);
    // A refused item must leave no trace: no entry in the list, no parent, no row counted and no
    // size measured.
    EXPECT_TRUE(group.GetItems().empty());
    EXPECT_EQ(item.GetParent(), nullptr);
    EXPECT_EQ(group.GetRowCount(), 0);
    EXPECT_EQ(group.GetPreferredSize(), (VisualSize{0, 0}));
}

TEST_F(GroupTest, AChildThatGrowsMakesItsGroupLayItselfOutAgain) {
    auto* group = new CGroup;
    group->SetFlags(VF_OWNED, true);
    auto* first = new counted({40, 20}, 0);
    auto* second = new counted({30, 10}, 0);
    group->AddItem(first, 0, 0);
    group->AddItem(second, 0, 1);
    view.AddChild(group, false);
    group->Open();
    // Exactly the measured 74 by 24, so there is no spare room to absorb the growth that follows.
    group->SetRect({10, 10, 84, 34});
    first->SetPreferred({60, 20});
    group->UpdateAutoSize(first);
    // The first column grows by 20, so the group becomes 60 + 2 + 30 + 2 = 94 wide with its top
    // left corner unmoved, and the second item shifts from 42 to 62.
    EXPECT_EQ(group->GetRect(), (VisualRect{10, 10, 104, 34}));
    EXPECT_EQ(second->GetRect(), (VisualRect{62, 5, 92, 15}));
}

TEST_F(GroupTest, AChildThatDiesLeavesItsCell) {
    auto* group = new CGroup;
    group->SetFlags(VF_OWNED, true);
    CUG* module = AddModule({0, 0, 10, 10});
    // Tied to the module, unlike the counted box beside it, so deleting the module ends this one
    // only.
    auto* shown = new box(module, platform::rgb(0, 0, 0), {50, 20});
    shown->SetFlags(VF_OWNED, true);
    group->AddItem(shown, 0, 0);
    group->AddItem(new counted({30, 10}, 0), 0, 1);
    view.AddChild(group, false);
    group->Open();
    module->Delete();
    ASSERT_EQ(group->GetItems().size(), 1u);
    group->SetRect({0, 0, 200, 100});
    // The emptied column still adds its 2 pixels: 0 + 2 + 30 + 2 = 34.
    EXPECT_EQ(group->GetPreferredSize(), (VisualSize{34, 14})); // column 0 is empty now
}

TEST_F(GroupTest, ALooseGroupSizesChildrenInPlaceAndShiftsThemToTheOrigin) {
    struct Case {
        VisualRect child;
        VisualRect shifted;
    };
    // The shift is the smallest left and top found, but at most 999: 1200 - 999 = 201 and 1500 -
    // 999 = 501, so a child beyond that does not reach the origin.
    const Case cases[] = {
        {{1200, 1500, 1210, 1510}, {201, 501, 211, 511}}, // the search starts at 999
        {{40, 30, 50, 40}, {0, 0, 10, 10}},
    };
    for (const Case& c : cases) {
        GroupLoose group;
        auto* child = new counted({25, 15}, 0);
        child->SetRect(c.child);
        group.AddItem(child);
        group.ShiftChildrenToOrigin();
        EXPECT_EQ(child->GetRect(), c.shifted);
        // The 10 by 10 given here does not limit the child, which takes its preferred 25 by 15
        // from its current corner. The group then measures up to the child's right and bottom
        // edges, not just the child's size.
        group.SetRect({0, 0, 10, 10});
        const VisualRect r = child->GetRect();
        EXPECT_EQ(r, (VisualRect{c.shifted.left, c.shifted.top, c.shifted.left + 25, c.shifted.top + 15}));
        EXPECT_EQ(group.GetPreferredSize(), (VisualSize{r.right, r.bottom}));
        group.Open();
    }
}

TEST_F(GroupTest, ABorderAddsItsWidthOnTheRightAndBelow) {
    struct Case {
        bool thick;
        bool with_child;
        VisualRect given;
        VisualSize measured;
        VisualRect laid_out;
        VisualRect child;
    };
    // The border is 3 pixels wide with VF_RESIZABLE and 1 without, so a child of 50x30 measures
    // 53x33 or 51x31. Spare room goes to the child: 100 by 50 less 1 leaves 99 by 49. Without a
    // child the border measures 10x10, yet keeps a smaller rectangle as given.
    const Case cases[] = {
        {true, true, {0, 0, 10, 10}, {53, 33}, {0, 0, 53, 33}, {0, 0, 50, 30}},
        {false, true, {4, 4, 104, 54}, {51, 31}, {4, 4, 104, 54}, {0, 0, 99, 49}},
        {false, false, {0, 0, 5, 5}, {10, 10}, {0, 0, 5, 5}, {}},
    };
    for (const Case& c : cases) {
        CBorder border;
        border.SetFlags(VF_RESIZABLE, c.thick);
        auto* child = new counted({50, 30}, 0);
        // Once added, the child is deleted by the border through VF_OWNED; in the case without a
        // child the test has to delete it itself.
        if (c.with_child) border.AddChild(child, false);
        EXPECT_EQ(border.GetPreferredSize(), c.measured);
        border.SetRect(c.given);
        EXPECT_EQ(border.GetRect(), c.laid_out);
        if (c.with_child)
            EXPECT_EQ(child->GetRect(), c.child);
        else
            delete child;
        border.Open();
    }
}

TEST_F(GroupTest, ABorderDrawsNoFrameOnAPanel) {
    struct Case {
        int view_kind;
        bool framed;
    };
    for (const Case c : {Case{VIEW_PANEL, false}, Case{VIEW_STRUCTURE, true}}) {
        view.kind = c.view_kind;
        auto* border = new CBorder;
        border->SetFlags(VF_OWNED, true);
        view.AddChild(border, false);
        border->SetRect({10, 10, 60, 40});
        border->Open();
        platform::Surface target(100, 60);
        platform::DeviceContext dc(target);
        view.PaintTiled(dc);
        const uint32_t background = platform::to_pixel(platform::sys_color(platform::SysColor::window));
        // The border has no child and the rest of the view is empty, so a pixel that differs from
        // the window colour can only come from the frame.
        EXPECT_EQ(count_not(target, background) != 0, c.framed);
        if (c.framed) {
            // Right and bottom edges are exclusive, so the rectangle 10, 10, 60, 40 has its last
            // column at 59 and its last row at 39.
            EXPECT_EQ(target.at(59, 20),
                      platform::to_pixel(platform::sys_color(platform::SysColor::btn_shadow)));
            EXPECT_EQ(target.at(10, 20), platform::to_pixel(platform::rgb(180, 180, 180)));
            EXPECT_EQ(target.at(30, 39),
                      platform::to_pixel(platform::sys_color(platform::SysColor::btn_shadow)));
        }
        view.DestroyChild(border);
    }
}

} // namespace
} // namespace kv::test
