// Hosts of clients that draw themselves: sizes, the routing of mouse and keys, one close per
// open, repaint requests before and after opening, and a picture of both host kinds through a
// real window against tests/data/gui/owner_drawn.png (KV_UPDATE_GOLDEN=1 rewrites it; look at it
// before committing).

#include "panels/owner_drawn.h"

#include "model/base/model_services.h"
#include "panels/group.h"
#include "platform/gui/gui_thread.h"
#include "platform/gui/image/png.h"
#include "platform/gui/input.h"

#include "tests/panels/panel_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace kv::test {
namespace {

using platform::rgb;

// A client that logs what reaches it; its picture is whatever the test gives it.
class drawn_client : public Notifier, public hasOwnerDrawn {
  public:
    // Windowed chooses which of the two host kinds CreateOwnerDrawnVisual makes. Notifier comes
    // first in the base list, so it is already built when *this is handed to hasOwnerDrawn.
    explicit drawn_client(bool windowed, platform::Size size = {60, 30})
        : hasOwnerDrawn(*this, windowed), size_(size) {}

    void OnOwnerDrawnLButtonDown(owner_drawn_host&, unsigned, int x, int y) override { note("down", x, y); }
    void OnOwnerDrawnLButtonUp(owner_drawn_host&, unsigned, int x, int y) override { note("up", x, y); }
    void OnOwnerDrawnMouseMove(owner_drawn_host&, unsigned, int x, int y) override { note("move", x, y); }
    void OnOwnerDrawnKeyDown(owner_drawn_host&, unsigned key, unsigned, unsigned) override {
        log.push_back("key down " + std::to_string(key));
    }
    void OnOwnerDrawnKeyUp(owner_drawn_host&, unsigned key, unsigned, unsigned) override {
        log.push_back("key up " + std::to_string(key));
    }
    // The clip box is kept so that a test can tell a repaint of the whole host from a partial one,
    // and the visual so that it can tell which host asked. An empty picture draws nothing, but the
    // call is still logged.
    void OnOwnerDrawnPaint(owner_drawn_host& host, owner_drawn_surface& surface) override {
        log.push_back("paint");
        clips.push_back(surface.GetClipBox());
        painted_by.push_back(host.GetVisual());
        if (picture) picture(surface);
    }
    void OnOwnerDrawnContextMenu(owner_drawn_host&, std::vector<platform::PopupMenuItem>& menu, int,
                                 int) override {
        menu.push_back({901, "client item", false, true, {}});
    }
    void OnOwnerDrawnOpen(owner_drawn_host& host) override { log.push_back("open " + view_of(host)); }
    void OnOwnerDrawnClose(owner_drawn_host& host) override { log.push_back("close " + view_of(host)); }
    platform::Size GetOwnerDrawnSize() override { return size_; }
    // wanted_in holds the view types in which the client insists on its own size even though the
    // user can size the frame.
    bool WantsOwnerDrawnSize(int view_type) override { return wanted_in.contains(view_type); }

    std::vector<std::string> log;
    std::vector<VisualRect> clips;
    std::vector<CVisualOb*> painted_by;
    std::set<int> wanted_in;
    std::function<void(owner_drawn_surface&)> picture;

  private:
    void note(const char* what, int x, int y) {
        log.push_back(std::string(what) + " " + std::to_string(x) + "," + std::to_string(y));
    }
    // The view type is logged in decimal, which gives entries such as "open 256".
    static std::string view_of(owner_drawn_host& host) { return std::to_string(host.GetViewType()); }
    platform::Size size_;
};

// A client that overrides nothing.
class bare_client : public Notifier, public hasOwnerDrawn {
  public:
    explicit bare_client(bool windowed) : hasOwnerDrawn(*this, windowed) {}
};

// A module's frame: it logs what its hosts pass on to it.
class frame : public GroupLoose {
  public:
    // The call is logged and then passed on, so the frame still behaves as a GroupLoose and the
    // log shows that the host reached it.
    void ActivateChild(CVisualOb* child, bool focus) override {
        log.push_back("activate");
        GroupLoose::ActivateChild(child, focus);
    }
    void OnChildButtonUp(CVisualOb* child) override {
        log.push_back("button up");
        GroupLoose::OnChildButtonUp(child);
    }
    // The base class is not called here, so the frame adds exactly one item and the menu test can
    // count on two entries in all.
    void BuildContextMenu(VisualMenu& menu, int, int) override {
        menu.push_back({902, "frame item", false, true, {}});
    }
    std::vector<std::string> log;
};

class OwnerDrawnTest : public PanelTest {
  protected:
    // The factory has to be registered before a test makes a host, as CreateOwnerDrawnVisual
    // returns null without it. The view gets a real window because a windowed host opened in a
    // tree without one gets no window of its own.
    OwnerDrawnTest() {
        program_model_services().owner_drawn_hosts = &hosts;
        view.CreateWnd(nullptr);
        view.GetWnd()->ShowWindow(true);
    }
    // The services hold a bare pointer to the hosts member. The destructor body runs before
    // members are destroyed, so the pointer is cleared while its target still exists.
    ~OwnerDrawnTest() override { program_model_services().owner_drawn_hosts = nullptr; }

    // A frame at that place in the view, not yet open, its flags given.
    frame* AddFrame(const VisualRect& rect, uint32_t flags = 0) {
        auto* f = new frame;
        f->SetFlags(flags, true);
        f->SetRect(rect);
        view.AddOwnedChild(f, true);
        return f;
    }

    owner_drawn_hosts hosts;
};

// The client's 60 x 30 is preferred when the frame is not resizable or when wanted_in names the
// type of the view shown; otherwise the host prefers 1 x 1. In the last case the client wants its
// size in VIEW_PANEL but the view is VIEW_STRUCTURE, so the answer is 1 x 1.
TEST_F(OwnerDrawnTest, TheHostAsksForTheClientsSizeUnlessTheUserSizesItsFrame) {
    struct Case {
        bool windowed;
        bool resizable_frame;
        std::set<int> wanted_in;
        int view_kind;
        VisualSize preferred;
    };
    const Case cases[] = {
        {true, false, {}, VIEW_PANEL, {60, 30}},
        {false, false, {}, VIEW_STRUCTURE, {60, 30}},
        {true, true, {}, VIEW_PANEL, {1, 1}},
        {false, true, {}, VIEW_STRUCTURE, {1, 1}},
        {true, true, {VIEW_STRUCTURE}, VIEW_STRUCTURE, {60, 30}},
        {false, true, {VIEW_PANEL}, VIEW_PANEL, {60, 30}},
        {true, true, {VIEW_PANEL}, VIEW_STRUCTURE, {1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "windowed " << c.windowed << " resizable " << c.resizable_frame
                                        << " view " << c.view_kind);
        // The view type, the client's wishes and the frame's flags are all in place before the
        // host is made, so it finds this case's values whenever it asks for them.
        view.kind = c.view_kind;
        drawn_client client(c.windowed);
        client.wanted_in = c.wanted_in;
        frame* f = AddFrame({0, 0, 200, 100}, c.resizable_frame ? uint32_t{VF_RESIZABLE} : 0u);
        CVisualOb* host = client.CreateOwnerDrawnVisual(f);
        ASSERT_NE(host, nullptr);
        EXPECT_EQ(host->GetParent(), f);
        EXPECT_EQ(host->GetPreferredSize(), c.preferred);
        // The host's rectangle starts out at the client's size in all the cases, including those
        // where the preferred size is 1 x 1.
        EXPECT_EQ(host->GetRect(), (VisualRect{0, 0, 60, 30}));
        // Fills its cell, leaves the menu to the frame, takes no focus, shows no module.
        EXPECT_EQ(host->GetFlags() & 0x12810u, 0x2810u);
        EXPECT_EQ(host->GetDocObject(), nullptr);
        // The host observes its client. The count must be back at zero once the frame is destroyed
        // with the host in it, or the client would go on notifying a visual that is gone.
        EXPECT_EQ(client.GetObserverCount(), 1u);
        // Whether the frame is sized by the user was taken when the host was made.
        f->SetFlags(VF_RESIZABLE, !c.resizable_frame);
        EXPECT_EQ(host->GetPreferredSize(), c.preferred);
        f->Open();
        view.DestroyChild(f);
        EXPECT_EQ(client.GetObserverCount(), 0u);
    }
    // A client that says nothing of its size gets 100 x 100.
    bare_client bare(false);
    // The frame carries no VF_RESIZABLE, so the host asks the client; with the flag the answer
    // could be 1 x 1 and the default size would not show.
    frame* f = AddFrame({0, 0, 10, 10});
    CVisualOb* host = bare.CreateOwnerDrawnVisual(f);
    EXPECT_EQ(host->GetPreferredSize(), (VisualSize{100, 100}));
    f->Open();
    // Without the panels' factory nothing is made.
    program_model_services().owner_drawn_hosts = nullptr;
    EXPECT_EQ(bare.CreateOwnerDrawnVisual(AddFrame({0, 0, 10, 10})), nullptr);
}

// A press is logged by the client and activates the host in its frame, a release is logged by
// both, and a move appears in the client's log alone. Both host kinds must give the same two logs.
TEST_F(OwnerDrawnTest, AMouseMoveReachesOnlyTheClientWhilePressAndReleaseGoOnToTheFrame) {
    for (const bool windowed : {false, true}) {
        SCOPED_TRACE(windowed ? "windowed" : "windowless");
        clock.advance_ms(1000); // no double click with the press before
        drawn_client client(windowed);
        frame* f = AddFrame({20, 20, 220, 120});
        auto* host = client.CreateOwnerDrawnVisual(f);
        f->Open();
        // Opening the frame has already logged an "open" entry, which would otherwise stand before
        // the mouse entries.
        client.log.clear();
        // Presses arrive where a window delivers them: the view's window for the windowless
        // host, the host's own window otherwise (both at the host's point 5, 7).
        CWndOb* window = windowed ? static_cast<CWndOb*>(host) : &view;
        // The frame stands at 20, 20 in the view, so the windowless host's point 5, 7 is 25, 27
        // for the view's window. The host's own window counts from its own corner and needs no
        // shift.
        const int origin = windowed ? 0 : 20;
        window->OnLButtonDownRoute(0, origin + 5, origin + 7);
        window->OnMouseMoveRoute(platform::mk_lbutton, origin + 10, origin + 10);
        EXPECT_EQ(CVisualOb::GetCaptureObject(), nullptr); // no drag started
        window->OnLButtonUpRoute(0, origin + 10, origin + 10);
        EXPECT_EQ(client.log, (std::vector<std::string>{"down 5,7", "move 10,10", "up 10,10"}));
        EXPECT_EQ(f->log, (std::vector<std::string>{"activate", "button up"}));
        // The client's items come first, then the frame's.
        VisualMenu menu;
        host->BuildContextMenu(menu, 1, 1);
        ASSERT_EQ(menu.size(), 2u);
        EXPECT_EQ(menu[0].id, 901);
        EXPECT_EQ(menu[1].id, 902);
        view.DestroyChild(f);
    }
}

// The client hears the key first-hand and the host then passes it to the key target. When the host
// is itself the target, the client must not hear the key a second time, so its log is the same in
// all five cases.
TEST_F(OwnerDrawnTest, AKeyReachesTheClientOnceAndThenTheKeyTargetOnce) {
    box* target = Loose({300, 200, 310, 210});
    view.AddChild(target, true);
    target->Open();
    struct Case {
        const char* name;
        bool windowed;
        bool target_is_host;
        std::function<void(CVisualOb&, bool down)> deliver;
    };
    const auto entry = [](CVisualOb& h, bool down) {
        if (down)
            h.OnKeyDown('A', 1, 0);
        else
            h.OnKeyUp('A', 1, 0);
    };
    // This calls the paint object's key methods directly rather than the visual's entry points.
    // The cast holds for a windowless host, so the table pairs it with windowed = false.
    const auto hook = [](CVisualOb& h, bool down) {
        auto& painted = static_cast<CPaintObject&>(h);
        if (down)
            painted.DoKeyDown('A', 1, 0);
        else
            painted.DoKeyUp('A', 1, 0);
    };
    // The cast to CWndOb holds for a windowed host, so the table uses this way in with windowed =
    // true.
    const auto window = [](CVisualOb& h, bool down) {
        auto& w = static_cast<CWndOb&>(h);
        if (down)
            w.OnKeyDownRoute('A', 1, 0);
        else
            w.OnKeyUpRoute('A', 1, 0);
    };
    const Case cases[] = {
        {"windowless entry", false, false, entry},
        {"windowless hook", false, false, hook},
        {"windowed window", true, false, window},
        {"windowless, itself the target", false, true, entry},
        {"windowed, itself the target", true, true, window},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        drawn_client client(c.windowed);
        frame* f = AddFrame({20, 20, 220, 120});
        CVisualOb* host = client.CreateOwnerDrawnVisual(f);
        f->Open();
        CVisualOb::SetKeyTarget(c.target_is_host ? host : target);
        client.log.clear();
        target->log.clear();
        c.deliver(*host, true);
        c.deliver(*host, false);
        EXPECT_EQ(client.log, (std::vector<std::string>{"key down 65", "key up 65"}));
        // The box logs its key-downs only.
        EXPECT_EQ(target->log,
                  c.target_is_host ? std::vector<std::string>{} : std::vector<std::string>{"key 65"});
        // The key target is static and outlives the case. It is reset before the frame goes,
        // because in the last two cases it points at the host destroyed with that frame.
        CVisualOb::SetKeyTarget(nullptr);
        view.DestroyChild(f);
    }
}

// Each case ends the host in another way and compares the whole log, so a missing close and a
// doubled one both fail.
TEST_F(OwnerDrawnTest, TheClientHearsOneClosePerOpenWhateverEndsTheHost) {
    struct Case {
        const char* name;
        bool open;
        std::function<void(frame*, CVisualOb*)> end;
        std::vector<std::string> log;
    };
    const std::vector<std::string> once{"open 256", "close 256"};
    const Case cases[] = {
        {"closed, then deleted", true,
         [](frame* f, CVisualOb* h) {
             // The second Close and the deletion after it find the host closed already and must
             // add nothing to the log.
             h->Close();
             h->Close();
             f->DestroyChild(h);
         },
         once},
        {"deleted while open", true, [](frame* f, CVisualOb* h) { f->DestroyChild(h); }, once},
        {"its frame closes", true, [](frame* f, CVisualOb*) { f->Close(); }, once},
        {"reopened, then deleted",
         true,
         [](frame* f, CVisualOb* h) {
             h->Close();
             h->Open();
             f->DestroyChild(h);
         },
         {"open 256", "close 256", "open 256", "close 256"}},
        {"never opened", false, [](frame* f, CVisualOb* h) { f->DestroyChild(h); }, {}},
    };
    for (const bool windowed : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (windowed ? ", windowed" : ", windowless"));
            drawn_client client(windowed);
            frame* f = AddFrame({20, 20, 220, 120});
            CVisualOb* host = client.CreateOwnerDrawnVisual(f);
            // Opening the frame opens the host inside it. The case that skips this expects an
            // empty log, since a host that was not opened has no close to report.
            if (c.open) f->Open();
            c.end(f, host);
            // Log and observer count are checked before the frame is destroyed, so they show what
            // the case's own ending did. Even where the frame was just closed, the host must no
            // longer be observing the client.
            EXPECT_EQ(client.log, c.log);
            EXPECT_EQ(client.GetObserverCount(), 0u);
            view.DestroyChild(f);
        }
    }
}

TEST_F(OwnerDrawnTest, AClientThatEndsBeforeItsHostIsNeverCalledAgain) {
    for (const bool windowed : {false, true}) {
        // The client lives on the heap so that it can be destroyed while its host is still open in
        // the frame.
        auto client = std::make_unique<drawn_client>(windowed);
        frame* f = AddFrame({20, 20, 220, 120});
        CVisualOb* host = client->CreateOwnerDrawnVisual(f);
        f->Open();
        client.reset(); // the sanitizer catches any later call
        // This frame is not resizable, so a living client would have given 60 x 30. Without a
        // client the host falls back to 1 x 1.
        EXPECT_EQ(host->GetPreferredSize(), (VisualSize{1, 1}));
        host->OnKeyDown('A', 1, 0);
        // Destroying an open host normally reports a close, and here there is no client left to
        // take it.
        f->DestroyChild(host);
        view.DestroyChild(f);
    }
}

TEST_F(OwnerDrawnTest, ARepaintRequestBeforeOpeningChangesNothingAndAfterItRenewsTheWholePicture) {
    // Windowed: the request reaches a host without a window, then one with a window.
    drawn_client windowed(true);
    frame* f = AddFrame({20, 20, 220, 120});
    auto* host = static_cast<CMyOwnerDrawn*>(windowed.CreateOwnerDrawnVisual(f));
    windowed.RequestOwnerDrawnRepaint();
    // The event queue is run so that a paint wrongly queued by the early request would show up in
    // the log.
    platform::process_gui_events();
    EXPECT_EQ(host->GetWnd(), nullptr);
    EXPECT_TRUE(windowed.log.empty());

    f->Open();
    ASSERT_NE(host->GetWnd(), nullptr);
    // The frame's corner 20, 20 plus the client's 60 x 30 gives the far corner 80, 50.
    EXPECT_EQ(host->GetWnd()->GetWindowRect(), (VisualRect{20, 20, 80, 50}));
    // The paint caused by opening is let through first and the logs are then cleared, so the
    // single "paint" expected below can come from the request alone.
    platform::process_gui_events();
    windowed.log.clear();
    windowed.clips.clear();
    windowed.painted_by.clear();
    windowed.RequestOwnerDrawnRepaint();
    platform::process_gui_events();
    EXPECT_EQ(windowed.log, std::vector<std::string>{"paint"});
    // The clip is in the host's own coordinates and covers all of its 60 x 30.
    EXPECT_EQ(windowed.clips, (std::vector<VisualRect>{{0, 0, 60, 30}}));
    EXPECT_EQ(windowed.painted_by, std::vector<CVisualOb*>{host});

    // Windowless: the view repaints the host's rectangle, only once the host is open.
    drawn_client painted(false);
    frame* g = AddFrame({100, 150, 300, 250});
    CVisualOb* inner = painted.CreateOwnerDrawnVisual(g);
    view.repaints.clear();
    painted.RequestOwnerDrawnRepaint();
    EXPECT_TRUE(view.repaints.empty());
    g->Open();
    view.repaints.clear();
    painted.RequestOwnerDrawnRepaint();
    // A windowless host has no window to invalidate, so the request reaches the view in view
    // coordinates: 100 + 60 and 150 + 30 give 160, 180.
    EXPECT_EQ(view.repaints, (std::vector<VisualRect>{{100, 150, 160, 180}}));
    EXPECT_TRUE(inner->IsOpen());
}

TEST_F(OwnerDrawnTest, AWindowedHostInATreeWithoutAWindowStaysBlank) {
    // CreateWnd is not called on this view, so the host has no parent window in which to create
    // its own. It still opens and tells its client so, but no paint follows.
    test_view unshown;
    unshown.SetRect({0, 0, 200, 200});
    unshown.Open();
    drawn_client client(true);
    auto* f = new frame;
    f->SetRect({10, 10, 100, 100});
    unshown.AddOwnedChild(f, true);
    auto* host = static_cast<CMyOwnerDrawn*>(client.CreateOwnerDrawnVisual(f));
    f->Open();
    EXPECT_TRUE(host->IsOpen());
    EXPECT_EQ(host->GetWnd(), nullptr);
    client.RequestOwnerDrawnRepaint();
    platform::process_gui_events();
    EXPECT_EQ(client.log, std::vector<std::string>{"open 256"});
}

// The picture every drawn client of the golden test paints: a filled, framed box with a caption,
// a line that runs past the host's right edge, a smooth diagonal and a block of pixels.
void test_picture(owner_drawn_surface& s) {
    // The golden test uses 120 x 50 hosts. The caption is then centred on x = 60, the line runs at
    // y = 44 from x = 4 to 160, and the pixel block starts at x = 110.
    const platform::Size size = s.GetSize();
    s.FillRect({0, 0, size.cx, size.cy}, rgb(20, 30, 90));
    s.FrameRect({0, 0, size.cx, size.cy}, rgb(0, 255, 0));
    s.SelectTextStyle("normal");
    s.DrawText(size.cx / 2, 4, "Prog 1", owner_drawn_surface::align::centre);
    // Running 40 past the right edge is deliberate: it shows whether the host cuts its client's
    // drawing off at its own border.
    s.DrawLine({4, size.cy - 6}, {size.cx + 40, size.cy - 6}, rgb(255, 255, 0), 2);
    const owner_drawn_surface::point_f diagonal[] = {{4.0f, 20.0f}, {40.0f, 40.0f}};
    s.DrawSmoothPath(diagonal, false, rgb(255, 128, 0), 200, 2.0f);
    std::vector<uint32_t> block(size_t{6} * 4, 0xFF00FF);
    s.DrawPixels(size.cx - 10, 20, 6, 4, block.data(), 6);
}

// The same picture goes through a windowed and a windowless host, one above the other at x = 10
// with tops 10 and 70, so one set of offsets checks both.
TEST_F(OwnerDrawnTest, BothHostKindsMatchTheCommittedPictureThroughARealWindow) {
    // The root is declared before the clients and so is destroyed after them; its hosts outlive
    // the clients they draw for.
    test_view root;
    root.SetRect({0, 0, 250, 180});
    root.CreateWnd(nullptr);
    root.Open();
    drawn_client windowed(true, {120, 50});
    drawn_client painted(false, {120, 50});
    bare_client bare(true);
    windowed.picture = painted.picture = test_picture;
    auto place = [&](hasOwnerDrawn& client, const VisualRect& at) {
        auto* f = new frame;
        f->SetRect(at);
        root.AddOwnedChild(f, true);
        client.CreateOwnerDrawnVisual(f);
        f->Open();
    };
    place(windowed, {10, 10, 130, 60});
    place(painted, {10, 70, 130, 120});
    place(bare, {140, 10, 240, 110});
    root.GetWnd()->ShowWindow(true);
    // Pending window events are handled before the picture is taken.
    platform::process_gui_events();

    const platform::Surface rendered = root.GetWnd()->RenderOffscreen();
    expect_golden(rendered, "owner_drawn.png");
    // Pixels worked out by hand. A client that draws nothing leaves its window black.
    for (const platform::Point p : {platform::Point{140, 10}, {239, 109}, {190, 60}})
        EXPECT_EQ(rendered.at(p.x, p.y), 0u) << p.x << "," << p.y;
    // Each point is the host's corner plus an offset in the picture: 112, 21 falls in the block
    // that covers x 110 to 115 and y 20 to 23, and 60, 44 lies on the line.
    for (const int top : {10, 70}) {
        EXPECT_EQ(rendered.at(10, top), platform::to_pixel(rgb(0, 255, 0)));       // frame corner
        EXPECT_EQ(rendered.at(12, top + 12), platform::to_pixel(rgb(20, 30, 90))); // fill
        EXPECT_EQ(rendered.at(10 + 112, top + 21), 0xFF00FFu);                     // pixel block
        EXPECT_EQ(rendered.at(10 + 60, top + 44), platform::to_pixel(rgb(255, 255, 0)));
    }
    // The line ends at each host's edge: the window's own edge, and the clip of the painted one.
    const uint32_t background = platform::to_pixel(platform::sys_color(platform::SysColor::window));
    // The hosts cover x from 10 up to but not including 130, so 131 is outside, while the uncut
    // line would run on to 170.
    EXPECT_EQ(rendered.at(131, 70 + 44), background);
    EXPECT_EQ(rendered.at(131, 10 + 44), background);
}

} // namespace
} // namespace kv::test
