// Windows over the toolkit, headless: painting through the back buffer, capture and focus,
// translated input, timers on the program's clock, posted work and message boxes during paints.

#include "platform/gui/window.h"

#include "platform/framework/clock.h"
#include "platform/framework/user_services.h"
#include "platform/gui/device_context.h"
#include "platform/gui/event_injection.h"
#include "platform/gui/gui_thread.h"
#include "platform/gui/input.h"

#include "platform/gui/gui_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <dlfcn.h>
#include <string>
#include <thread>
#include <vector>

namespace kv::platform {
namespace {

class WindowTest : public test::GuiTest {};

// Records what a window reports, as text, and paints a pattern of its own.
struct Recorder : WindowHandler {
    explicit Recorder(ColorRef colour = rgb(200, 220, 240)) : colour(colour) {}
    ColorRef colour;
    std::vector<Rect> paints;
    std::vector<std::string> events;
    std::vector<unsigned> timer_ticks;

    // The clip box is recorded before anything is drawn, in the window's own coordinates, and the
    // tests compare it with the area they invalidated. Only the fill follows the clip box. The
    // lines and the text sit at fixed places, so a partial repaint draws the same picture as a
    // full one.
    void OnPaint(DeviceContext& dc) override {
        paints.push_back(dc.GetClipBox());
        dc.FillSolidRect(dc.GetClipBox(), colour);
        dc.SelectPen({PenStyle::solid, 1, rgb(0, 0, 128)});
        // A fan of slanted lines, for example from (90, 0) to (45, 300). Since they run through
        // the whole window, a part drawn with a wrong offset would show up in a pixel comparison.
        for (int x = 0; x < 400; x += 9) {
            dc.MoveTo(x, 0);
            dc.LineTo(x / 2, 300);
        }
        dc.SetBkMode(BkMode::transparent);
        dc.TextOut(4, 4, "Panel");
    }
    // Events become text so that a whole sequence can be compared at once: log("move", 1, 210, 20)
    // stores "move 1 210 20", which is flags, x and y for the mouse.
    void log(const std::string& what, unsigned a, int b, int c) {
        events.push_back(what + " " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c));
    }
    void OnLButtonDown(unsigned f, int x, int y) override { log("ldown", f, x, y); }
    void OnLButtonUp(unsigned f, int x, int y) override { log("lup", f, x, y); }
    void OnRButtonDown(unsigned f, int x, int y) override { log("rdown", f, x, y); }
    void OnRButtonUp(unsigned f, int x, int y) override { log("rup", f, x, y); }
    void OnMouseMove(unsigned f, int x, int y) override { log("move", f, x, y); }
    void OnMouseWheel(unsigned f, int d, int x, int y) override {
        // The distance goes into the name, so a wheel entry reads as distance, flags, x and y, as
        // in "wheel 120 8 5 6".
        log("wheel " + std::to_string(d), f, x, y);
    }
    // For keys the three numbers are key code, repeat count and flags.
    void OnKeyDown(unsigned k, unsigned r, unsigned f) override {
        log("keydown", k, static_cast<int>(r), static_cast<int>(f));
    }
    void OnKeyUp(unsigned k, unsigned r, unsigned f) override {
        log("keyup", k, static_cast<int>(r), static_cast<int>(f));
    }
    void OnChar(unsigned c, unsigned r, unsigned f) override {
        log("char", c, static_cast<int>(r), static_cast<int>(f));
    }
    void OnSetFocus() override { events.push_back("setfocus"); }
    void OnKillFocus() override { events.push_back("killfocus"); }
    void OnCaptureLost() override { events.push_back("capturelost"); }
    void OnTimer(unsigned id) override { timer_ticks.push_back(id); }

    // Matches whole entries only, so it suits events logged without numbers, such as
    // "capturelost". Counting "move" would give 0, because those entries carry their coordinates.
    int count(const std::string& what) const {
        return static_cast<int>(std::count(events.begin(), events.end(), what));
    }
};

// A hosted plug-in whose editor is drawn with another toolkit turns that toolkit's main loop
// inside its own calls. Work queued for our loop before such a call (a menu command: File > New)
// must wait for our loop: run inside the call, it would delete the plug-in under its own code.
TEST_F(WindowTest, WorkQueuedBeforeAPluginTurnsAnotherToolkitsLoopWaitsForOurs) {
    using iteration = int (*)(void* context, int may_block);
    // The function is looked up in the running process instead of being linked, so the test builds
    // without glib and is skipped where nothing has loaded it.
    auto* turn = reinterpret_cast<iteration>(::dlsym(RTLD_DEFAULT, "g_main_context_iteration"));
    if (turn == nullptr) GTEST_SKIP() << "the process holds no glib main loop to turn";
    // Earlier work is run first, so that the only task waiting during the foreign turns is the one
    // posted next.
    process_gui_events();
    bool ran = false;
    post_to_gui_thread([&ran] { ran = true; });
    // A null context is glib's default one, and 0 for may_block makes a turn return at once when
    // nothing is ready. Several turns give the queued task more than one chance to slip through.
    for (int i = 0; i < 10; ++i) turn(nullptr, 0);
    EXPECT_FALSE(ran) << "queued work ran inside the other toolkit's loop";
    process_gui_events();
    EXPECT_TRUE(ran);
}

TEST_F(WindowTest, ChildWindowPaintsTheInvalidatedRectangle) {
    Recorder parent_handler, child_handler(rgb(255, 240, 200));
    Window parent(parent_handler);
    Window child(child_handler, &parent);
    // Rectangles are left, top, right, bottom, so the parent is 200 by 150. The child's rectangle
    // is in the parent's coordinates and measures 100 by 70.
    parent.MoveWindow({100, 100, 300, 250});
    child.MoveWindow({20, 30, 120, 100});
    // The child is shown before its parent and must still appear and paint once the parent does.
    child.ShowWindow(true);
    parent.ShowWindow(true);
    process_gui_events();
    ASSERT_FALSE(child_handler.paints.empty());
    EXPECT_EQ(child.GetClientRect(), (Rect{0, 0, 100, 70}));
    EXPECT_EQ(child.GetWindowRect(), (Rect{20, 30, 120, 100}));

    // The paints from showing the window are dropped, so the comparison below sees exactly one
    // paint, of the area asked for and no larger.
    child_handler.paints.clear();
    child.InvalidateRect({5, 6, 25, 40});
    process_gui_events();
    EXPECT_EQ(child_handler.paints, (std::vector<Rect>{{5, 6, 25, 40}}));

    // UpdateWindow paints at once, without waiting for the event loop.
    child_handler.paints.clear();
    child.InvalidateRect({50, 10, 60, 20});
    child.UpdateWindow();
    EXPECT_EQ(child_handler.paints, (std::vector<Rect>{{50, 10, 60, 20}}));
}

// Areas asked for between two paints are painted together, only inside the window; an area
// inside one asked for already adds nothing, and after a paint the same area is painted again.
TEST_F(WindowTest, InvalidatedAreasArePaintedInsideTheWindowAndAgainAfterEachPaint) {
    Recorder handler;
    Window window(handler);
    window.MoveWindow({100, 100, 300, 250});
    window.ShowWindow(true);
    process_gui_events();
    struct Case {
        const char* what;
        std::vector<Rect> asked;
        Rect painted; // the bounds of what the paint covers; empty: no paint
    };
    // The window is 200 by 150, which is why an area reaching to (400, 400) is painted only up to
    // (200, 150). The order matters: the second case repeats the first on the same window, and so
    // proves that a paint clears the record of what was asked for.
    const Case cases[] = {
        {"one area", {{5, 6, 25, 40}}, {5, 6, 25, 40}},
        {"the same area after its paint", {{5, 6, 25, 40}}, {5, 6, 25, 40}},
        {"an area inside another", {{5, 6, 25, 40}, {10, 10, 20, 20}}, {5, 6, 25, 40}},
        {"an area reaching out of the window", {{150, 100, 400, 400}}, {150, 100, 200, 150}},
        {"an area outside the window", {{300, 300, 320, 320}}, {}},
        {"a larger area after a smaller one", {{10, 10, 20, 20}, {5, 6, 25, 40}}, {5, 6, 25, 40}},
        {"two areas apart", {{5, 6, 25, 40}, {60, 70, 80, 90}}, {5, 6, 80, 90}},
    };
    for (const Case& c : cases) {
        handler.paints.clear();
        for (const Rect& r : c.asked) window.InvalidateRect(r);
        process_gui_events();
        Rect painted{};
        // One paint of the bounds and several smaller paints are both accepted, as only the union
        // counts: {5, 6, 25, 40} and {60, 70, 80, 90} give {5, 6, 80, 90}. With no paint at all
        // the rectangle stays empty.
        for (const Rect& r : handler.paints) painted = painted.empty() ? r : painted.unite(r);
        EXPECT_EQ(painted, c.painted) << c.what;
    }
}

TEST_F(WindowTest, GrabShowsWhatTheOffscreenRenderDraws) {
    Recorder parent_handler, child_handler(rgb(255, 240, 200));
    Window parent(parent_handler);
    Window child(child_handler, &parent);
    parent.MoveWindow({0, 0, 160, 120});
    child.MoveWindow({30, 20, 110, 90});
    child.ShowWindow(true);
    parent.ShowWindow(true);
    process_gui_events();
    const Surface grabbed = parent.Grab();
    const Surface rendered = parent.RenderOffscreen();
    ASSERT_EQ(grabbed.width(), 160);
    ASSERT_EQ(grabbed.height(), 120);
    // The two pictures are compared pixel by pixel, so the lines, the text and the child's
    // position must all agree.
    EXPECT_TRUE(grabbed == rendered);
    // This is the child's point (75, 5). It lies between the fan lines that start at 72 and 81 and
    // to the right of the text, so it shows the plain fill colour.
    EXPECT_EQ(grabbed.at(105, 25), to_pixel(rgb(255, 240, 200))); // the child, over the parent
}

TEST_F(WindowTest, CaptureIsGuardedAndItsLossReportedOnce) {
    Recorder a_handler, b_handler;
    Window a(a_handler), b(b_handler);
    a.MoveWindow({0, 0, 100, 100});
    b.MoveWindow({200, 0, 300, 100});
    a.SetCapture();
    a.SetCapture(); // a second capture by the holder changes nothing
    EXPECT_TRUE(a.HasCapture());
    EXPECT_EQ(a_handler.count("capturelost"), 0);

    // While a holds the capture, b's mouse events reach a, in a's coordinates.
    inject_mouse(b, MouseAction::move, MouseButton::none, 10, 20, mk_lbutton);
    // b starts 200 pixels to the right of a, so 10 becomes 210; their tops are level, so 20 stays.
    // The leading 1 is the mk_lbutton flag.
    ASSERT_EQ(a_handler.events.back(), "move 1 210 20");
    EXPECT_TRUE(b_handler.events.empty());

    b.SetCapture(); // taken away: reported to a once
    EXPECT_EQ(a_handler.count("capturelost"), 1);
    EXPECT_EQ(Window::GetCapture(), &b);
    b.ReleaseCapture();
    b.ReleaseCapture(); // a release without the capture does nothing
    a.ReleaseCapture();
    EXPECT_EQ(Window::GetCapture(), nullptr);
    // Giving the capture up by choice is not a loss. Only having it taken away is reported.
    EXPECT_EQ(b_handler.count("capturelost"), 0);

    b.SetCapture();
    // Losing the focus also ends the capture. The second call is still reported as a lost focus,
    // but finds no capture left to lose.
    inject_focus(b, false);
    inject_focus(b, false);
    EXPECT_EQ(b_handler.count("capturelost"), 1);
    EXPECT_EQ(b_handler.count("killfocus"), 2);
    EXPECT_FALSE(b.HasCapture());

    a.SetCapture();
    inject_deactivate(a);
    inject_deactivate(a);
    // The total of 2 is one loss to b's SetCapture above and one to the first deactivation; the
    // second deactivation adds nothing.
    EXPECT_EQ(a_handler.count("capturelost"), 2);
    EXPECT_EQ(Window::GetCapture(), nullptr);
}

TEST_F(WindowTest, MouseEventsArriveAsPressesWithTheirFlags) {
    Recorder handler;
    Window w(handler);
    w.MoveWindow({0, 0, 100, 100});
    inject_mouse(w, MouseAction::press, MouseButton::left, 10, 12, mk_lbutton | mk_shift);
    inject_mouse(w, MouseAction::release, MouseButton::left, 11, 12, mk_shift);
    // The toolkit's own double click is a second press: the visual objects time clicks themselves.
    inject_mouse(w, MouseAction::double_click, MouseButton::left, 11, 12, mk_lbutton | mk_control);
    inject_mouse(w, MouseAction::move, MouseButton::none, 30, 40, mk_lbutton | mk_control);
    inject_mouse(w, MouseAction::press, MouseButton::right, 30, 40, mk_lbutton | mk_rbutton);
    inject_mouse(w, MouseAction::release, MouseButton::right, 30, 40, mk_lbutton);
    // The first number adds up the flags: 5 is the left button (1) with shift (4), 9 is the left
    // button with control (8), and 3 is both buttons (1 and 2). A release no longer carries its
    // own button, hence 4 after 5 and 1 after 3.
    const std::vector<std::string> expected = {"ldown 5 10 12", "lup 4 11 12",   "ldown 9 11 12",
                                               "move 9 30 40",  "rdown 3 30 40", "rup 1 30 40"};
    EXPECT_EQ(handler.events, expected);
}

TEST_F(WindowTest, WheelReportsWholeNotches) {
    Recorder handler;
    Window w(handler);
    w.MoveWindow({0, 0, 100, 100});
    inject_wheel(w, 120, 5, 6, 0);
    inject_wheel(w, 60, 5, 6, 0); // half a notch: nothing yet
    // This second 60 completes the notch of 120. The report carries the flags and position of the
    // event that completed it, so it shows control (8) although the first half came without it.
    inject_wheel(w, 60, 5, 6, mk_control);
    // Two notches in one event arrive as a single call with -240, not as two calls.
    inject_wheel(w, -240, 7, 8, 0);
    const std::vector<std::string> expected = {"wheel 120 0 5 6", "wheel 120 8 5 6", "wheel -240 0 7 8"};
    EXPECT_EQ(handler.events, expected);
}

TEST_F(WindowTest, KeysArriveAsVirtualKeyCodes) {
    struct Case {
        const char* name;
        unsigned key, flags;
        // The characters the key produces. When it is empty, no OnChar is expected after the key
        // press.
        const char* text;
        std::vector<std::string> expected;
    };
    // The key code names the key and the character is what it typed: 'A' is 65 while the "a" it
    // types is 97. Keypad 5 is 101 as a key but 53, the digit "5", as a character. The 16384 of
    // the held arrow is kf_repeat.
    const Case cases[] = {
        {"letter", 'A', 0, "a", {"keydown 65 1 0", "char 97 1 0"}},
        {"shifted letter", 'B', mk_shift, "B", {"keydown 66 1 4", "char 66 1 4"}},
        {"control digit", '7', mk_control, "", {"keydown 55 1 8"}},
        {"held arrow repeating", vk_left, kf_repeat, "", {"keydown 37 1 16384"}},
        {"keypad digit", vk_numpad0 + 5, 0, "5", {"keydown 101 1 0", "char 53 1 0"}},
        {"function key", vk_f1 + 4, 0, "", {"keydown 116 1 0"}},
        {"tab stays with the window", vk_tab, 0, "\t", {"keydown 9 1 0", "char 9 1 0"}},
        {"escape", vk_escape, 0, "\x1b", {"keydown 27 1 0", "char 27 1 0"}},
        {"delete", vk_delete, 0, "", {"keydown 46 1 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new handler and window for each case keep key state and events from leaking into the
        // next one.
        Recorder handler;
        Window w(handler);
        inject_key(w, true, c.key, c.flags, c.text);
        EXPECT_EQ(handler.events, c.expected);
        handler.events.clear();
        // A release cannot be a repeat, so kf_repeat is taken out of the flags: the held arrow
        // ends with "keyup 37 1 0".
        inject_key(w, false, c.key, c.flags & ~kf_repeat);
        EXPECT_EQ(handler.events, (std::vector<std::string>{"keyup " + std::to_string(c.key) + " 1 " +
                                                            std::to_string(c.flags & ~kf_repeat)}));
    }
}

TEST_F(WindowTest, TimersFireOnTheProgramClock) {
    FakeClock clock(1'000'000'000);
    // The fake clock is in place before the window sets its timers, so their due times are counted
    // on it and the test never has to sleep.
    ScopedClock scope(clock);
    Recorder handler;
    {
        Window w(handler);
        w.SetTimer(1, 50);
        w.SetTimer(2, 30);
        run_due_timers();
        EXPECT_TRUE(handler.timer_ticks.empty());
        clock.advance_ms(30);
        run_due_timers();
        clock.advance_ms(20);
        run_due_timers();
        clock.advance_ms(10);
        run_due_timers();
        // Timer 2 is due at 30 ms, timer 1 at 50 and timer 2 again at 60, which gives 2, 1, 2.
        // Each advance stops exactly at a due time, so a timer fires as soon as its time is
        // reached, not only after it.
        EXPECT_EQ(handler.timer_ticks, (std::vector<unsigned>{2, 1, 2}));
        handler.timer_ticks.clear();
        w.KillTimer(2);
        clock.advance_ms(500); // far behind: one tick, not ten
        run_due_timers();
        // Running again without moving the clock shows that the missed ticks are dropped, not
        // handed out one per call.
        run_due_timers();
        EXPECT_EQ(handler.timer_ticks, (std::vector<unsigned>{1}));
        w.SetTimer(1, 30); // set again: restarted with the new period
        clock.advance_ms(30);
        run_due_timers();
        // The ticks were not cleared since the last check, so the second 1 is the single tick of
        // the restarted timer.
        EXPECT_EQ(handler.timer_ticks, (std::vector<unsigned>{1, 1}));
    }
    handler.timer_ticks.clear();
    clock.advance_ms(1000);
    run_due_timers(); // the window is gone, and its timers with it
    EXPECT_TRUE(handler.timer_ticks.empty());
}

TEST_F(WindowTest, WorkPostedFromAnotherThreadArrivesInOrder) {
    std::vector<int> arrived;
    std::thread poster([&arrived] {
        // Each task carries its own copy of i. The vector needs no lock, because the tasks change
        // it while process_gui_events() runs them on this thread.
        for (int i = 0; i < 1000; ++i) post_to_gui_thread([&arrived, i] { arrived.push_back(i); });
    });
    // All the tasks are queued before the first one is run, so the order seen below is the order
    // of posting.
    poster.join();
    // One call may run only part of the queue, so it is repeated. The limit of 100 rounds turns a
    // lost task into a failed check instead of an endless loop.
    for (int round = 0; round < 100 && arrived.size() < 1000; ++round) process_gui_events();
    ASSERT_EQ(arrived.size(), 1000u);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(arrived[static_cast<size_t>(i)], i);
}

TEST_F(WindowTest, MessageBoxesAskedForDuringAPaintOrLayoutAppearAfterIt) {
    RecordingUserServices services;
    set_user_services(&services);
    struct Asking : Recorder {
        RecordingUserServices* services = nullptr;
        size_t shown_during_paint = 0;
        void OnPaint(DeviceContext& dc) override {
            Recorder::OnPaint(dc);
            // The call returns ok at once, before the box has appeared, so code that asks during a
            // paint cannot wait for a real answer.
            EXPECT_EQ(platform::MessageBox("Skin image missing"), MessageBoxResult::ok);
            // Adds up the boxes already shown while the paint is still running. Any value above 0
            // would mean that a box was opened inside it.
            shown_during_paint += services->message_boxes.size();
        }
    } handler;
    handler.services = &services;
    {
        Window w(handler);
        w.MoveWindow({0, 0, 50, 50});
        w.ShowWindow(true);
        // UpdateWindow paints at once and so queues the box; the turn of the event loop below is
        // what shows it.
        w.UpdateWindow();
        process_gui_events();
        // Showing the window, updating it and turning the loop must together cause a single paint,
        // and so a single box.
        ASSERT_EQ(handler.paints.size(), 1u);
        EXPECT_EQ(handler.shown_during_paint, 0u);
        ASSERT_EQ(services.message_boxes.size(), 1u);
        EXPECT_EQ(services.message_boxes[0].text, "Skin image missing");
    }
    // Layout alike: a box asked for while a window takes its new size waits for the next turn.
    struct Sizing : Recorder {
        void OnSize(int, int) override { platform::MessageBox("Panel too small"); }
    } sizing;
    {
        Window w(sizing);
        w.ShowWindow(true);
        // Showing the window may already have set a size and asked for a box. That is why the
        // check after the turn looks at the last box and does not insist on a count.
        services.message_boxes.clear();
        w.MoveWindow({0, 0, 80, 90});
        EXPECT_TRUE(services.message_boxes.empty());
        process_gui_events();
        ASSERT_FALSE(services.message_boxes.empty());
        EXPECT_EQ(services.message_boxes.back().text, "Panel too small");
    }
    // The services live in this test, so the global pointer to them is taken back before they are
    // destroyed.
    set_user_services(nullptr);
}

TEST(DoubleClickRuleTest, PressesCloserThan200MsAreDoubleClicks) {
    struct Case {
        const char* name;
        std::vector<int64_t> press_ms;
        std::vector<bool> doubles;
    };
    // In the last case 100 and 190 are both measured from the plain press at 0 and count as
    // doubles without moving that time. So 250 is 250 ms after it and plain again; measured from
    // 190 it would have been a double.
    const Case cases[] = {
        {"199 ms apart", {0, 199}, {false, true}},
        {"200 ms apart", {0, 200}, {false, false}},
        {"only plain presses set the time", {0, 100, 190, 250}, {false, true, true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock(5'000'000'000);
        ScopedClock scope(clock);
        DoubleClickRule rule;
        int64_t at = 0;
        for (size_t i = 0; i < c.press_ms.size(); ++i) {
            // The clock moves only by steps, so the absolute times are turned into differences: 0,
            // 100, 190 and 250 advance it by 0, 100, 90 and 60.
            clock.advance_ms(c.press_ms[i] - at);
            at = c.press_ms[i];
            EXPECT_EQ(rule.press(), c.doubles[i]) << "press at " << at;
        }
    }
}

} // namespace
} // namespace kv::platform

namespace kv::platform {
namespace {

TEST_F(WindowTest, ToolTipsComeFromTheHitTestAndWrap) {
    Recorder handler;
    Window w(handler);
    w.MoveWindow({100, 100, 300, 200});
    w.ShowWindow(true);
    const std::string long_text = "Cutoff frequency of the filter in hertz, from 20 to 20000";
    // The first number identifies the tool under the point and decides whether a shown tip may
    // stay. The test on y comes first, so the lower part of the window is tool 3 at any x. Points
    // at x 100 and beyond get the default answer, meaning no tool.
    w.SetToolTipSource([&](Point p) -> ToolTipAnswer {
        if (p.y >= 50) return {3, ""}; // a tool without text
        if (p.x < 50) return {1, long_text};
        if (p.x < 100) return {2, "Gain"};
        return {};
    });
    inject_tool_tip_request(w, 60, 10);
    EXPECT_EQ(Window::ShownToolTip(), "Gain");
    inject_tool_tip_request(w, 10, 10);
    EXPECT_EQ(Window::ShownToolTip(), long_text);
    // Wrapped at 128 pixels (plus frame and margins): several lines, never wider.
    const Rect tip = Window::ShownToolTipRect();
    // The text may fill the wrap width, and the frame and margins add 6 pixels over both sides
    // together.
    EXPECT_LE(tip.width(), tool_tip_wrap_width + 6);
    EXPECT_GE(tip.height(), 2 * Font::default_font()->metrics().height + 6);

    inject_mouse(w, MouseAction::move, MouseButton::none, 20, 12, 0); // same tool: the tip stays
    EXPECT_EQ(Window::ShownToolTip(), long_text);
    // Moving onto tool 2 only takes the old tip away. The new one appears after the next request,
    // not with the move itself.
    inject_mouse(w, MouseAction::move, MouseButton::none, 70, 12, 0); // another tool: it goes
    EXPECT_EQ(Window::ShownToolTip(), "");
    inject_tool_tip_request(w, 70, 12);
    EXPECT_EQ(Window::ShownToolTip(), "Gain");
    // A request can also remove a tip: tool 3 has no text, so "Gain" goes and nothing replaces it.
    inject_tool_tip_request(w, 70, 60);
    EXPECT_EQ(Window::ShownToolTip(), "");
    inject_tool_tip_request(w, 150, 10);
    EXPECT_EQ(Window::ShownToolTip(), "");
}

} // namespace
} // namespace kv::platform
