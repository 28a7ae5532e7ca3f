// Panel items on a front panel: the frame that follows the item's rectangle, the grab ring with
// its handles in edit mode (what a press hits, how far a handle drags), and the embedded panel of
// a container that sizes itself to its children and ignores edit mode.

#include "editors/control_ob.h"
#include "editors/module_families.h"
#include "model/base/model_services.h"
#include "model/catalogue/module_factory.h"
#include "panel_fixture.h"
#include "panels/bmp_elements.h"
#include "panels/control_frame.h"
#include "panels/my_view_base.h"
#include "platform/gui/input.h"

namespace kv::test {

namespace {

// A panel item whose widget is a plain box of a chosen preferred size, or a bitmap element (which
// takes presses of its own out of edit mode).
class sized_item : public control_ob_base {
  public:
    // The module is looked up by name as the item is made, so the modules must be registered by
    // then. Each item uses "Image", whichever widget it builds.
    sized_item(VisualSize preferred, bool resizable, bool bitmap = false)
        : control_ob_base(ModuleFactory::Instance().FindModule("Image")), preferred_(preferred),
          resizable_(resizable), bitmap_(bitmap) {}

    // Builds a new widget on each call and hands it to the visual, which owns it from then on.
    // That is why a frame that was closed can get its widget again when it opens. A bitmap item
    // ignores the preferred size and the resizable setting.
    void AddControlsToVisual(CVisualOb* visual) override {
        if (bitmap_) {
            visual->AddOwnedChild(new CMyBmpCtrl2, false);
            return;
        }
        auto* widget = new box(nullptr, platform::rgb(0, 128, 255), preferred_);
        // The frame takes its own resizable flag from the widget, and the handles depend on that
        // flag, so it is set before the widget is added.
        widget->SetFlags(VF_RESIZABLE, resizable_);
        visual->AddOwnedChild(widget, false);
    }

  private:
    VisualSize preferred_;
    bool resizable_;
    bool bitmap_;
};

// Registers the modules and their item classes once for the whole test program: the static inside
// the constructor is initialised by the first fixture and skipped by the later ones.
struct frame_items_registered {
    frame_items_registered() {
        static const bool registered = [] {
            register_all_modules();
            register_control_obs(ModuleFactory::Instance());
            return true;
        }();
        (void)registered;
    }
};

// The registration is the first base because bases are constructed in the order listed, so the
// modules are known before PanelTest or this constructor makes anything.
class ControlFrameTest : private frame_items_registered, public PanelTest {
  protected:
    // The visuals service and the edit mode are in place before the panel opens, because frames
    // are made through the service and decide on opening whether to have a grab.
    ControlFrameTest() {
        program_model_services().object_visuals = &visuals;
        view.kind = VIEW_PANEL;
        view.edit = true;
        shown = new CMyView_base(document.GetMainContainer());
        shown->SetFlags(VF_OWNED | VF_SELECTABLE, true);
        shown->SetRect({0, 0, 400, 300});
        view.AddOwnedChild(shown, true);
        shown->Open();
    }
    // The panel goes first, while the items its frames show still exist, then the document's
    // contents, and the service pointer last. This body runs before the members are destroyed, so
    // visuals is valid throughout and the global pointer does not outlive it.
    ~ControlFrameTest() override {
        view.DestroyChild(shown);
        document.DeleteContents();
        program_model_services().object_visuals = nullptr;
    }

    // An item at that panel rectangle in the container, shown by the panel.
    sized_item* AddItem(CContainer* container, const VisualRect& rect, VisualSize preferred, bool resizable,
                        bool bitmap = false) {
        // The rectangle is set before the item joins the container, so the frame is created in its
        // final place. The container owns the item; the returned pointer is just for the test's
        // use.
        auto* item = new sized_item(preferred, resizable, bitmap);
        item->SetViewRect(VIEW_PANEL, rect);
        container->AddChild(std::unique_ptr<CDocOb>(item));
        return item;
    }
    // Gives null when the panel shows no visual for the item or when that visual is not a
    // control_frame2, so it also serves to test for a frame.
    control_frame2* FrameOf(CUG* item) { return dynamic_cast<control_frame2*>(shown->FindVisualOf(item)); }

    // These go through the view's routing and not straight to a visual, so hit testing and capture
    // take part. The panel lies at (0, 0) in the view, so panel and view coordinates are the same.
    void Press(int x, int y) { view.OnLButtonDownRoute(platform::mk_lbutton, x, y); }
    void Drag(int x, int y) { view.OnMouseMoveRoute(platform::mk_lbutton, x, y); }
    void Release(int x, int y) {
        view.OnLButtonUpRoute(0, x, y);
        clock.advance_ms(2000); // no double clicks
    }

    // The global services hold a pointer to this object for the life of the fixture.
    panel_item_visuals visuals;
    CMyView_base* shown = nullptr;
};

// The grab is a sibling of the frame, not its child, which is why one item gives the panel two
// children.
TEST_F(ControlFrameTest, AFrameInEditModePutsItsGrabInFrontAndTakesItAlongWhenItCloses) {
    sized_item* item = AddItem(document.GetMainContainer(), {100, 100, 200, 140}, {60, 40}, true);
    control_frame2* frame = FrameOf(item);
    ASSERT_NE(frame, nullptr);
    ASSERT_NE(frame->GetGrab(), nullptr);
    ASSERT_EQ(shown->GetChildren().size(), 2u);
    EXPECT_EQ(shown->GetChildren().front(), frame->GetGrab()) << "the grab lies in front";
    EXPECT_TRUE(frame->IsFlagSet(VF_RESIZABLE)) << "from its widget";
    EXPECT_EQ(frame->GetRect(), (VisualRect{100, 100, 200, 140}));
    EXPECT_EQ(frame->GetWidget()->GetRect(), (VisualRect{0, 0, 100, 40}));
    // The grab reaches 8 pixels beyond the item on each side: 100 - 8 = 92 and 200 + 8 = 208. Its
    // preferred size grows the widget's 60 x 40 by 16 both ways, to 76 x 56.
    EXPECT_EQ(frame->GetGrab()->GetRect(), (VisualRect{92, 92, 208, 148}));
    EXPECT_EQ(frame->GetGrab()->GetPreferredSize(), (VisualSize{76, 56}));

    frame->Close();
    EXPECT_EQ(frame->GetGrab(), nullptr);
    EXPECT_EQ(shown->GetChildren().size(), 1u);
    // Edit mode is switched while the frame is closed, because it is on opening that the frame
    // makes its grab.
    view.edit = false;
    frame->Open();
    EXPECT_EQ(frame->GetGrab(), nullptr) << "outside edit mode";
    EXPECT_NE(frame->GetWidget(), nullptr) << "made again";

    // The item going away takes frame and grab along.
    view.edit = true;
    frame->Close();
    frame->Open();
    ASSERT_EQ(shown->GetChildren().size(), 2u);
    item->Delete();
    EXPECT_TRUE(shown->GetChildren().empty());
}

// A handle code is the column, 0 to 2 from the left, plus 16 times the row, 0 to 2 from the top;
// the bottom-right corner is thus 2 + 16 x 2 = 34. An edge that would make the item smaller than
// 60 x 40 stops there while the opposite edge stays put: dragging the left edge by 70 would put it
// at 170, but 200 - 60 = 140 is the limit.
TEST_F(ControlFrameTest, HandlesDragTheirEdgesButNeverBelowThePreferredSize) {
    sized_item* item = AddItem(document.GetMainContainer(), {100, 100, 200, 140}, {60, 40}, true);
    const struct {
        const char* name;
        VisualPoint press; // in the grab (116 x 56)
        VisualPoint drag;
        int code;
        VisualRect item;
    } cases[] = {
        {"bottom-right, height at its minimum", {108, 48}, {20, -30}, 2 + 16 * 2, {100, 100, 220, 140}},
        {"left, stopped at the preferred width", {2, 26}, {70, 5}, 0 + 16 * 1, {140, 100, 200, 140}},
        {"left, outwards", {2, 26}, {-30, 0}, 0 + 16 * 1, {70, 100, 200, 140}},
        {"top", {56, 2}, {0, -15}, 1, {100, 85, 200, 140}},
        {"top-left, height held", {3, 3}, {10, 10}, 0, {110, 100, 200, 140}},
        {"right, narrowed to its minimum", {110, 26}, {-80, 0}, 2 + 16, {100, 100, 160, 140}},
        {"body of the ring: a move", {50, 3}, {12, 7}, control_frame_grab::grab_move, {112, 107, 212, 147}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One item serves all cases, so each pass puts back the rectangle and the selection. The
        // modified flag is cleared after that, so that what is checked at the end comes from the
        // drag.
        item->SetViewRect(VIEW_PANEL, {100, 100, 200, 140});
        item->SetSelected(true, true);
        document.SetModifiedFlag(false);
        control_frame_grab* grab = FrameOf(item)->GetGrab();
        ASSERT_NE(grab, nullptr);
        // Presses are given relative to the grab and must be moved into view coordinates: (108,
        // 48) in a grab at (92, 92) becomes (200, 140).
        const VisualRect g = grab->GetRect();
        const VisualPoint at{g.left + c.press.x, g.top + c.press.y};
        Press(at.x, at.y);
        EXPECT_EQ(grab->GetGrabCode(), c.code);
        // In two steps, so that the remembered point matters.
        Drag(at.x + c.drag.x / 2, at.y + c.drag.y / 2);
        // The halves are rounded towards zero, -15 / 2 = -7, but this step ends at the full
        // distance, so the expected rectangles do not depend on the split.
        Drag(at.x + c.drag.x, at.y + c.drag.y);
        Release(at.x + c.drag.x, at.y + c.drag.y);
        EXPECT_EQ(item->GetViewRect(VIEW_PANEL), c.item);
        EXPECT_EQ(grab->GetRect(), c.item.inflate(8, 8)) << "the grab follows";
        EXPECT_EQ(FrameOf(item)->GetRect(), c.item) << "the frame follows";
        EXPECT_TRUE(document.IsModified());
    }
}

// The press falls where a resizable item has its bottom-right handle, yet it counts as a move. The
// item shifts by the whole drag of (20, -30) and keeps its size.
TEST_F(ControlFrameTest, AnItemThatCannotBeResizedHasNoHandles) {
    sized_item* item = AddItem(document.GetMainContainer(), {100, 100, 200, 140}, {100, 40}, false);
    item->SetSelected(true, true);
    control_frame_grab* grab = FrameOf(item)->GetGrab();
    ASSERT_NE(grab, nullptr);
    Press(92 + 110, 92 + 50); // on the bottom-right corner
    EXPECT_EQ(grab->GetGrabCode(), control_frame_grab::grab_move);
    Drag(92 + 130, 92 + 20);
    Release(92 + 130, 92 + 20);
    EXPECT_EQ(item->GetViewRect(VIEW_PANEL), (VisualRect{120, 70, 220, 110}));
}

// The ring is 8 pixels wide, from x = 92 to 99, and at 100 the frame begins. Without a selection
// the ring lets the press through to the panel, while the frame itself can still be hit and so
// selected.
TEST_F(ControlFrameTest, OnlyTheRingOfASelectedItemHitsTheGrab) {
    sized_item* item = AddItem(document.GetMainContainer(), {100, 100, 200, 140}, {60, 40}, true);
    control_frame2* frame = FrameOf(item);
    const struct {
        int inset; // from the grab's outer left edge, on a line through the middle
        bool selected;
        const char* hits;
    } cases[] = {
        {0, true, "grab"},   {7, true, "grab"},   {8, true, "frame"},  {9, true, "frame"},
        {50, true, "frame"}, {3, false, "panel"}, {9, false, "frame"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.inset) + (c.selected ? " selected" : " unselected"));
        item->SetSelected(c.selected, true);
        CVisualOb* hit = view.FindObjectAt(92 + c.inset, 120);
        // Turning the pointer into a word makes a failure readable; "?" covers no hit at all as
        // well as any other visual.
        const std::string name = hit == frame->GetGrab() ? "grab"
                                 : hit == frame          ? "frame"
                                 : hit == shown          ? "panel"
                                                         : "?";
        EXPECT_EQ(name, c.hits);
    }
}

// One gesture does both jobs: the press selects the item, and the same press carries on as a move
// without a second click. The other item loses its selection at the press and therefore stays
// where it is.
TEST_F(ControlFrameTest, APressOnTheBodyOfAnUnselectedItemSelectsItAndMovesIt) {
    sized_item* item = AddItem(document.GetMainContainer(), {100, 100, 200, 140}, {60, 40}, true);
    sized_item* other = AddItem(document.GetMainContainer(), {250, 100, 300, 140}, {50, 40}, true);
    other->SetSelected(true, true);
    Press(150, 120);
    EXPECT_TRUE(item->IsSelected());
    EXPECT_FALSE(other->IsSelected()) << "selected alone";
    Drag(166, 128);
    Release(166, 128);
    EXPECT_EQ(item->GetViewRect(VIEW_PANEL), (VisualRect{116, 108, 216, 148}));
    EXPECT_EQ(other->GetViewRect(VIEW_PANEL), (VisualRect{250, 100, 300, 140}));
    EXPECT_EQ(FrameOf(item)->GetGrab()->GetRect(), (VisualRect{108, 100, 224, 156}));
}

// The bitmap widget would handle this press itself outside edit mode, so the test shows that edit
// mode gives the frame precedence.
TEST_F(ControlFrameTest, InEditModeAPressOnABitmapWidgetSelectsItsItemAndMovesIt) {
    sized_item* item = AddItem(document.GetMainContainer(), {100, 100, 120, 120}, {20, 20}, false, true);
    ASSERT_NE(FrameOf(item), nullptr);
    ASSERT_NE(dynamic_cast<CMyBmpCtrl2*>(FrameOf(item)->GetWidget()), nullptr);
    // The expected result is worked out from the rectangle as it stands now, so it does not depend
    // on the size the frame may have given the item.
    const VisualRect before = item->GetViewRect(VIEW_PANEL);
    Press(before.left + 10, before.top + 10);
    EXPECT_TRUE(item->IsSelected());
    Drag(before.left + 26, before.top + 18);
    Release(before.left + 26, before.top + 18);
    EXPECT_EQ(item->GetViewRect(VIEW_PANEL), before.offset(16, 8));
}

TEST_F(ControlFrameTest, ADropReachesTheWidgetUnderItAndALostCaptureDropsNothing) {
    sized_item* dragged = AddItem(document.GetMainContainer(), {100, 100, 200, 140}, {60, 40}, true);
    sized_item* target = AddItem(document.GetMainContainer(), {250, 100, 350, 140}, {60, 40}, true);
    auto* target_widget = dynamic_cast<box*>(FrameOf(target)->GetWidget());
    ASSERT_NE(target_widget, nullptr);
    dragged->SetSelected(true, true);
    // The grab starts at x = 92, so 95 is inside its band, and 132 is 40 rows down, between the
    // middle and the bottom handle. The press is therefore a move.
    Press(95, 132); // the grab's left band, below the handle
    Drag(295, 132);
    // After moving by 200 the item lies at 300 to 400 and its grab starts at 292, so the dragged
    // grab itself covers the release point. The drop has to look past it to reach the target at
    // 250 to 350.
    Release(295, 132);
    EXPECT_EQ(dragged->GetViewRect(VIEW_PANEL), (VisualRect{300, 100, 400, 140}));
    ASSERT_FALSE(target_widget->log.empty());
    EXPECT_EQ(target_widget->log.back(), "drop");

    target_widget->log.clear();
    // The band now covers 292 to 299, so this takes hold of the grab again. Moving to -200 is a
    // shift of -495, which puts the left edge at 300 - 495 = -195.
    Press(295, 132);
    Drag(-200, 132);
    // Capture ends without a release: the item keeps the place it was dragged to, but no widget is
    // told of a drop.
    view.OnCaptureLost();
    EXPECT_EQ(CVisualOb::GetCaptureObject(), nullptr);
    EXPECT_EQ(dragged->GetViewRect(VIEW_PANEL), (VisualRect{-195, 100, -95, 140})) << "not pulled back";
    EXPECT_TRUE(target_widget->log.empty());
}

TEST_F(ControlFrameTest, TheGrabDrawsAnInvertedBandAndWhiteHandles) {
    sized_item* item = AddItem(document.GetMainContainer(), {100, 100, 200, 140}, {60, 40}, true);
    item->SetSelected(true, true);
    control_frame_grab* grab = FrameOf(item)->GetGrab();
    // The surface has the size of the grab, 100 + 16 by 40 + 16, so the grab draws from (0, 0) and
    // the pixels below are in its own coordinates.
    platform::Surface surface(116, 56);
    platform::DeviceContext dc(surface);
    grab->Draw(dc);
    // Inside the ring nothing changes; the band is hatched (not every pixel inverted); handle
    // squares are white inside their outline.
    EXPECT_EQ(dc.GetPixel(58, 28), platform::rgb(0, 0, 0));
    int changed = 0;
    // Row 3 lies in the top band, and columns 20 to 49 stay clear of the corner handle and of the
    // one in the middle, so the count sees hatching alone. A solid inversion would change all 30.
    for (int x = 20; x < 50; ++x) changed += dc.GetPixel(x, 3) != platform::rgb(0, 0, 0) ? 1 : 0;
    EXPECT_GT(changed, 0);
    EXPECT_LT(changed, 30);
    EXPECT_EQ(dc.GetPixel(111, 51), platform::rgb(255, 255, 255));
    EXPECT_EQ(dc.GetPixel(3, 27), platform::rgb(255, 255, 255));
}

// The embedded panel takes the union of its children: {30, 50, 130, 90} and {140, 50, 160, 70}
// give {30, 50, 160, 90}, so 130 x 40 with the origin at (30, 50).
TEST_F(ControlFrameTest, AnEmbeddedPanelSizesItselfToItsChildrenAndIgnoresEditMode) {
    auto* sub = static_cast<CContainer*>(
        document.GetMainContainer()->AddChild(CDocOb::CreateModuleByName("Container")));
    sized_item* first = AddItem(sub, {30, 50, 130, 90}, {100, 40}, false);
    AddItem(sub, {140, 50, 160, 70}, {20, 20}, false);
    EXPECT_EQ(shown->FindVisualOf(sub), nullptr) << "shown only with Controls on Parent";
    // From this rectangle the top-left corner is kept; the 20 x 20 size gives way to that of the
    // embedded panel once it is shown.
    sub->SetViewRect(VIEW_PANEL, {200, 200, 220, 220});
    sub->SetControlsOnParent(true);
    control_frame2* frame = FrameOf(sub);
    ASSERT_NE(frame, nullptr);
    auto* group = dynamic_cast<control_group_auto_size*>(frame->GetWidget());
    ASSERT_NE(group, nullptr);
    // The view is in edit mode here, but the group answers for itself. Its two items therefore get
    // frames without grabs; with grabs there would be four children.
    EXPECT_FALSE(group->InEditMode());
    EXPECT_EQ(group->GetChildren().size(), 2u) << "no grabs inside";
    EXPECT_EQ(group->GetRect().width(), 130);
    EXPECT_EQ(group->GetRect().height(), 40);
    EXPECT_EQ(group->GetOrigin(), (VisualPoint{30, 50}));
    EXPECT_EQ(frame->GetRect(), (VisualRect{200, 200, 330, 240})) << "the frame takes the panel's size";
    CVisualOb* first_frame = group->FindVisualOf(first);
    ASSERT_NE(first_frame, nullptr);
    // The origin is taken off the child's position, (30, 50) - (30, 50) = (0, 0), so the first
    // item starts at the frame's corner however far from zero it lies in its container.
    EXPECT_EQ(first_frame->LocalToWindow(0, 0), frame->LocalToWindow(0, 0)) << "at the panel's top-left";
    EXPECT_EQ(view.FindObjectAt(210, 210), frame) << "the items are not selectable through the panel";

    // Moving a child makes the union {10, 50, 160, 90}, so the group widens to 150 and its origin
    // moves left. The frame's top-left corner stays and its right edge grows to 350.
    first->SetViewRect(VIEW_PANEL, {10, 50, 110, 90});
    EXPECT_EQ(group->GetRect().width(), 150);
    EXPECT_EQ(group->GetRect().height(), 40);
    EXPECT_EQ(group->GetOrigin(), (VisualPoint{10, 50}));
    EXPECT_EQ(frame->GetRect(), (VisualRect{200, 200, 350, 240}));

    // Turning the setting off takes the frame away at once, without the panel being reopened.
    sub->SetControlsOnParent(false);
    EXPECT_EQ(shown->FindVisualOf(sub), nullptr);
}

} // namespace

} // namespace kv::test
