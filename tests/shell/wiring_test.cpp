// Editing a structure view with the mouse: dragging wires from plug to plug, the rubber band with
// wires in it, and the context menu's edit commands as undo steps.

#include "model/document/container.h"
#include "model/document/objects/line.h"
#include "model/document/objects/plug.h"
#include "model/document/objects/ug.h"
#include "model/undo/command_mgr.h"
#include "panels/module_box.h"
#include "panels/multi_line.h"
#include "panels/plug_wnd.h"
#include "panels/scroll_decorator.h"
#include "platform/framework/file.h"
#include "platform/gui/input.h"
#include "shell/my_view.h"
#include "shell_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace kv::test {
namespace {

// Drives a structure view holding an oscillator and an output module through the same mouse routes
// and menu commands a user's input takes, then checks the model, the undo history and the screen.
// A gesture is a Press, some Moves and a Release, sent to the scroll frame at points that At works
// out from the plug labels. What came of it is read back from the document's wires, their pictures
// in the view, the highlighted plug and the checkpoint count. The pointers kept here are taken
// once in SetUp, so a test that replaces the view must call FindView again, and one that undoes
// must ask the document for its container afresh.
class WiringTest : public ShellTest {
  protected:
    // The order matters: the skin file has to exist before start, and the view and modules only
    // after it. Events run before the message boxes are cleared, so that a test counts only the
    // boxes its own actions raise.
    void SetUp() override {
        ShellTest::SetUp();
        // The plug labels take their font from the default skin.
        dir.write("home/skins/default/global.txt", "");
        start();
        document = app->GetDocument();
        main = document->GetMainContainer();
        FindView();
        oscillator = main->InsertModule(VIEW_STRUCTURE, "Oscillator", 40, 40);
        speakers = main->InsertModule(VIEW_STRUCTURE, "Sound Out", 240, 40);
        ASSERT_NE(oscillator, nullptr);
        ASSERT_NE(speakers, nullptr);
        // The cast gives access to checkpoint counts and undo texts, which the tests compare
        // before and after each gesture.
        undo = dynamic_cast<CommandMgr*>(document->GetUndoHistory());
        ASSERT_NE(undo, nullptr);
        platform::process_gui_events();
        ui.message_boxes.clear();
    }

    // The view is made again when the container changes its lock, for example.
    void FindView() {
        frame = dynamic_cast<ScrollDecorator*>(app->GetViews().front()->GetHosted());
        ASSERT_NE(frame, nullptr);
        shown = dynamic_cast<CMyView*>(frame->GetRoot());
        ASSERT_NE(shown, nullptr);
    }
    // Goes from the module to its box in the view, then through the box's inner group to the plug
    // view whose plug has that name. A module with no open box gives null quietly; a box without
    // such a plug also records a test failure.
    CPlugWnd* PlugView(CUG* module, const std::string& name) {
        auto* box = dynamic_cast<Ctl_Wnd*>(shown->FindVisualOf(module));
        if (box == nullptr || box->GetInnerGroup() == nullptr) return nullptr;
        for (const CGroup::group_item& item : box->GetInnerGroup()->GetItems())
            if (auto* plug_view = dynamic_cast<CPlugWnd*>(item.visual);
                plug_view != nullptr && plug_view->GetPlug() != nullptr &&
                plug_view->GetPlug()->get_name() == name)
                return plug_view;
        ADD_FAILURE() << "no plug view " << name;
        return nullptr;
    }
    // The middle of the plug's label, in the frame window's client coordinates (not scrolled).
    VisualPoint At(CUG* module, const std::string& name) {
        CPlugWnd* plug_view = PlugView(module, name);
        if (plug_view == nullptr) return {};
        const VisualRect r = plug_view->GetRect();
        // The label's own middle, mapped up into the contents: a label 60 by 12 is hit at 30, 6
        // from its corner.
        return plug_view->MapPointTo(shown, {r.width() / 2, r.height() / 2});
    }
    // Extra keys such as shift are added to the left button's flag, as they are for Move.
    void Press(VisualPoint p, unsigned keys = 0) {
        frame->OnLButtonDownRoute(platform::mk_lbutton | keys, p.x, p.y);
    }
    void Move(VisualPoint p, unsigned keys = 0) {
        frame->OnMouseMoveRoute(platform::mk_lbutton | keys, p.x, p.y);
    }
    // The button is already up, so only the extra keys are passed. Events run afterwards, which
    // lets a test look at new pictures and selections straight after the call; Press and Move do
    // not do this.
    void Release(VisualPoint p, unsigned keys = 0) {
        frame->OnLButtonUpRoute(keys, p.x, p.y);
        platform::process_gui_events();
    }
    std::vector<CLine2*> Wires() {
        std::vector<CLine2*> wires;
        // An undo step puts a new main container in.
        for (CDocOb* child : document->GetMainContainer()->GetChildren())
            if (auto* wire = dynamic_cast<CLine2*>(child)) wires.push_back(wire);
        return wires;
    }
    // Matches by the wire object itself, so the wire must come from the container now shown.
    CLineWnd* PictureOf(const CLine2* wire) {
        for (CVisualOb* child : shown->GetChildren())
            if (auto* picture = dynamic_cast<CLineWnd*>(child);
                picture != nullptr && picture->GetWire() == wire)
                return picture;
        return nullptr;
    }
    // The highlight is shared by all plug views, not kept per view; an empty string means that no
    // plug is lit.
    std::string Highlighted() {
        CPlugWnd* plug_view = CPlugWnd::GetHighlighted();
        return plug_view != nullptr && plug_view->GetPlug() != nullptr ? plug_view->GetPlug()->get_name()
                                                                       : "";
    }

    CKorvantisDocBase* document = nullptr;
    // No longer the document's current container once an undo or redo has run.
    CContainer* main = nullptr;
    ScrollDecorator* frame = nullptr;
    CMyView* shown = nullptr;
    CUG* oscillator = nullptr;
    CUG* speakers = nullptr;
    CommandMgr* undo = nullptr;
};

TEST_F(WiringTest, DraggingAudioOutToTheFirstChannelLightsOnlyJoinablePlugsAndMakesOneUndoStep) {
    // Reads the document through the program at each call, so it also serves after an undo has
    // replaced the contents.
    const auto snapshot = [&] {
        platform::MemFile file;
        app->GetDocument()->WriteSnapshot(file);
        return file.bytes();
    };
    // The fixture inserted the modules without a step; the one a context-menu insert takes.
    undo->TakeCheckpoint("Insert");
    const std::vector<uint8_t> unwired = snapshot();
    const size_t steps = undo->GetCheckpointCount();
    Press(At(oscillator, "Audio Out"));
    ASSERT_TRUE(shown->IsWiring());
    struct Step {
        VisualPoint over;
        const char* lit;
    };
    // The points are worked out before the first Move. The background comes right after a lit
    // plug, and channel 2 right before channel 1, so the highlight must both go out and pass from
    // one plug to another.
    const Step steps_over[] = {
        {At(oscillator, "Waveform"), ""},   // a list: refused
        {At(oscillator, "Pitch"), "Pitch"}, // an input of its own module may take it
        {{150, 200}, ""},                   // the background
        {At(speakers, "2"), "2"},           //
        {At(speakers, "1"), "1"},
    };
    for (const Step& s : steps_over) {
        Move(s.over);
        EXPECT_EQ(Highlighted(), s.lit) << s.over.x << "," << s.over.y;
    }
    Release(At(speakers, "1"));
    EXPECT_FALSE(shown->IsWiring());
    EXPECT_EQ(Highlighted(), "") << "the drag's end clears the highlight";
    const std::vector<CLine2*> wires = Wires();
    ASSERT_EQ(wires.size(), 1u);
    EXPECT_EQ(wires[0]->GetFromPlug()->get_name(), "Audio Out");
    EXPECT_EQ(wires[0]->GetToPlug()->get_name(), "1");
    EXPECT_TRUE(wires[0]->IsSelected());
    EXPECT_FALSE(oscillator->IsSelected());
    // The whole drag is a single step, however many moves it took.
    EXPECT_EQ(undo->GetCheckpointCount(), steps + 1);
    EXPECT_EQ(undo->GetUndoText(), "Undo Make Connection");
    const std::vector<uint8_t> wired = snapshot();
    // The new wire is shown, from the output's label to the input's.
    CLineWnd* picture = PictureOf(wires[0]);
    ASSERT_NE(picture, nullptr);
    // The picture's points are relative to its own rectangle, so the corner is added before
    // comparing: a point at 4, 6 in a picture at 100, 50 lies at 104, 56 in the view.
    const VisualRect r = picture->GetRect();
    const VisualPoint first = picture->GetPoints().front();
    EXPECT_EQ((VisualPoint{first.x + r.left, first.y + r.top}),
              PlugView(oscillator, "Audio Out")
                  ->MapPointTo(shown, PlugView(oscillator, "Audio Out")->GetWireAnchor()));
    EXPECT_TRUE(ui.message_boxes.empty());

    // One step back takes the wire away; one forward brings it back (through the program, which
    // puts the engine's builder on the restored patch), byte for byte each time.
    app->OnCommand(ID_EDIT_UNDO);
    platform::process_gui_events();
    EXPECT_TRUE(Wires().empty());
    EXPECT_TRUE(snapshot() == unwired) << "the patch after the undo differs from the one before the drag";
    EXPECT_TRUE(undo->CanRedo());
    app->OnCommand(ID_EDIT_REDO);
    platform::process_gui_events();
    EXPECT_EQ(Wires().size(), 1u);
    EXPECT_TRUE(snapshot() == wired) << "the patch after the redo differs from the one the drag made";
}

TEST_F(WiringTest, TheRubberLineIsPaintedOverTheContentsWhileDragged) {
    const uint32_t window = platform::to_pixel(platform::sys_color(platform::SysColor::window));
    // Across the empty space below the boxes, then straight down: every pixel of the line is
    // known.
    const VisualPoint from = At(oscillator, "Audio Out");
    Press(from);
    // Read after the press, because the line starts at the drag's anchor and not at the point that
    // was clicked.
    const VisualPoint anchor = shown->GetDragAnchor();
    Move({anchor.x, anchor.y + 200});
    const platform::Surface during = frame->GetWnd()->RenderOffscreen();
    // Three quarters of the way down the 200 pixel line. The anchor is in contents coordinates and
    // the picture is of the window, so the scroll offset comes off.
    const int below = anchor.y + 150 - frame->GetScrollOffset().y;
    EXPECT_NE(during.at(anchor.x, below), window) << "the line, inverted over the window colour";
    // Three pixels to the side the window colour is untouched, so the pixel tested before belongs
    // to a thin line and not to a filled area.
    EXPECT_EQ(during.at(anchor.x + 3, below), window);
    Release({anchor.x, anchor.y + 200});
    EXPECT_TRUE(Wires().empty()) << "a release outside any plug view makes no wire";
    EXPECT_EQ(frame->GetWnd()->RenderOffscreen().at(anchor.x, below), window) << "the line is gone";
    EXPECT_TRUE(ui.message_boxes.empty());
}

TEST_F(WiringTest, ARefusedPairShowsWhyAndLeavesNoWireAndNoStep) {
    // Counted before the press, so a step taken at any point of the refused drag would show.
    const size_t steps = undo->GetCheckpointCount();
    Press(At(oscillator, "Audio Out"));
    Move(At(oscillator, "Waveform"));
    Release(At(oscillator, "Waveform"));
    EXPECT_TRUE(Wires().empty());
    EXPECT_EQ(undo->GetCheckpointCount(), steps);
    ASSERT_EQ(ui.message_boxes.size(), 1u);
    EXPECT_EQ(ui.message_boxes[0].text,
              "Can't connect different plug types (eg you can't connect a voltage p_to a filename)");
}

TEST_F(WiringTest, AWireDraggedFromItsInputStillLeavesTheOutput) {
    Press(At(speakers, "2"));
    Move(At(oscillator, "Audio Out"));
    EXPECT_EQ(Highlighted(), "Audio Out");
    Release(At(oscillator, "Audio Out"));
    const std::vector<CLine2*> wires = Wires();
    ASSERT_EQ(wires.size(), 1u);
    // The ends follow the plugs' directions and not the order of the drag: it began at the input,
    // yet the output is the wire's source.
    EXPECT_EQ(wires[0]->GetFromPlug()->get_name(), "Audio Out");
    EXPECT_EQ(wires[0]->GetToPlug()->get_name(), "2");
}

TEST_F(WiringTest, AMovedBoxTakesItsWiresEndsAlongAndABandSelectsWhatItHoldsWhole) {
    // Connected in the model directly, without a drag; the events that follow give the view its
    // turn to make the wire's picture.
    ASSERT_NE(PlugView(oscillator, "Audio Out")->GetPlug()->Connect(PlugView(speakers, "1")->GetPlug()),
              nullptr);
    platform::process_gui_events();
    CLine2* wire = Wires().front();
    CLineWnd* picture = PictureOf(wire);
    ASSERT_NE(picture, nullptr);
    // Moves the box in the view only; the wire's picture and the plug's stored position have to
    // follow by themselves.
    shown->FindVisualOf(oscillator)->OffsetRect({0, 64});
    CPlugWnd* out = PlugView(oscillator, "Audio Out");
    const VisualPoint anchor = out->MapPointTo(shown, out->GetWireAnchor());
    // Taken after the move, since the picture's rectangle changes with its end. The band below
    // needs this new rectangle too.
    const VisualRect r = picture->GetRect();
    EXPECT_EQ((VisualPoint{picture->GetPoints().front().x + r.left, picture->GetPoints().front().y + r.top}),
              anchor);
    EXPECT_EQ(wire->GetFromPlug()->GetViewY(), anchor.y);

    const VisualRect osc = shown->FindVisualOf(oscillator)->GetRect();
    const VisualRect all = osc.unite(shown->FindVisualOf(speakers)->GetRect()).unite(r);
    // Presses at the top left corner and releases at the bottom right, with the same keys held
    // throughout.
    auto band = [&](VisualRect b, unsigned keys) {
        Press({b.left, b.top}, keys);
        Move({b.right, b.bottom}, keys);
        Release({b.right, b.bottom}, keys);
    };
    // One letter for each selected object and a dash for the others: oscillator, speakers, wire.
    auto selection = [&] {
        return std::string() + (oscillator->IsSelected() ? 'o' : '-') + (speakers->IsSelected() ? 's' : '-') +
               (wire->IsSelected() ? 'w' : '-');
    };
    // The margin of five pixels puts the press on the background, outside the boxes, where it
    // starts a band instead of grabbing a module.
    band(all.inflate(5, 5), 0);
    EXPECT_EQ(selection(), "osw");
    // Around the oscillator alone: the wire reaches out of the band.
    band(osc.inflate(5, 5), platform::mk_shift);
    // With shift held the band's contents replace the selection: adding to "osw" would leave
    // "osw", and toggling would give "-sw".
    EXPECT_EQ(selection(), "o--");
    // Four pixels wide: nothing changes.
    band({all.left - 5, all.top - 5, all.left - 1, all.bottom + 5}, platform::mk_shift);
    // This thin band holds nothing, so if it counted as a band the result would be "---".
    EXPECT_EQ(selection(), "o--");
}

TEST_F(WiringTest, TheContextMenusEditCommandsAreUndoStepsNamedLikeTheEditMenus) {
    VisualMenu menu;
    shown->BuildContextMenu(menu, 300, 200);
    std::vector<int> ids;
    for (const platform::PopupMenuItem& item : menu) ids.push_back(item.id);
    for (int id : {ID_CONTAINER_CUT, ID_CONTAINER_COPY, ID_CONTAINER_VIEW_PASTE, ID_CONTAINER_DELETE,
                   ID_CONTAINER_TO_FRONT, ID_CONTAINER_TO_BACK})
        EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << id;

    oscillator->SetSelected(true, true);
    const size_t steps = undo->GetCheckpointCount();
    shown->OnMenuCommand(ID_CONTAINER_COPY, 300, 200);
    EXPECT_EQ(undo->GetCheckpointCount(), steps) << "copying changes nothing";
    // What the container's copy writes is the model's business: the clipboard is filled here.
    ASSERT_TRUE(main->CopySelection());
    shown->OnMenuCommand(ID_CONTAINER_VIEW_PASTE, 304, 200);
    platform::process_gui_events();
    EXPECT_EQ(undo->GetUndoText(), "Undo Paste");
    CUG* pasted = nullptr;
    // The paste returns nothing to the test, so the new module is found as the one that is neither
    // of the fixture's two.
    for (CDocOb* child : main->GetChildren())
        if (auto* module = dynamic_cast<CUG*>(child);
            module != nullptr && module != oscillator && module != speakers)
            pasted = module;
    ASSERT_NE(pasted, nullptr) << "the paste made a module";
    EXPECT_TRUE(pasted->IsSelected());
    const VisualRect at = pasted->GetViewRect(VIEW_STRUCTURE);
    // The two distances are added: a corner at 300, 208 is 4 + 8 = 12 away and passes, while 296,
    // 212 is 8 + 12 = 20 away and fails.
    EXPECT_LE(std::abs(at.left - 304) + std::abs(at.top - 200), 16) << at.left << "," << at.top;

    // The module's own menu hands the container's items to the view.
    shown->FindVisualOf(pasted)->OnMenuCommand(ID_CONTAINER_DELETE, 5, 5);
    platform::process_gui_events();
    EXPECT_EQ(undo->GetUndoText(), "Undo Delete");
    EXPECT_EQ(shown->FindVisualOf(pasted), nullptr);
    EXPECT_EQ(main->GetChildren().size(), 2u);

    // To front changes the order only: no step.
    const size_t before_front = undo->GetCheckpointCount();
    speakers->SetSelected(true, true);
    shown->OnMenuCommand(ID_CONTAINER_TO_FRONT, 0, 0);
    EXPECT_EQ(undo->GetCheckpointCount(), before_front);

    // A locked container offers no edit items and takes none.
    main->ToggleLocked();
    platform::process_gui_events();
    // The view made before the lock is not the one shown now, so frame and shown are looked up
    // again before use.
    FindView();
    VisualMenu locked;
    shown->BuildContextMenu(locked, 300, 200);
    for (const platform::PopupMenuItem& item : locked) EXPECT_NE(item.id, ID_CONTAINER_DELETE);
    // Sent straight to the view although its menu does not offer it: the command itself must
    // refuse, not just the menu.
    shown->OnMenuCommand(ID_CONTAINER_DELETE, 0, 0);
    EXPECT_EQ(main->GetChildren().size(), 2u);
}

} // namespace
} // namespace kv::test
