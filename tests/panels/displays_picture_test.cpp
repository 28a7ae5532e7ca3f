// The analyser and monitor displays shown by the panels: each through a real window, matched
// against tests/data/gui/spectrum_display.png, response_display.png and text_display.png
// (KV_UPDATE_GOLDEN=1 rewrites them; look at them before committing), with a few pixels worked
// out by hand; only the spectrum's picture may be sized.

#include "editors/displays.h"
#include "editors/module_families.h"
#include "model/document/objects/plug.h"
#include "panels/drawn_editor_visuals.h"
#include "panels/group.h"
#include "panels/owner_drawn.h"
#include "platform/gui/gui_thread.h"
#include "protocol/lock_free_fifo.h"
#include "protocol/message_stream.h"
#include "support/temp_dir.h"

#include "tests/panels/drawn_picture_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace kv::test {
namespace {

using platform::rgb;

class DisplaysPictureTest : public DrawnPictureTest {
  protected:
    DisplaysPictureTest() {
        // The linear axis follows the rate the program asks for while no engine has run.
        folder.write("config/KORVANTIS.ini", "[KORVANTIS]\nSRATE=48000\n");
    }

    template <class T>
    std::unique_ptr<T> make_display(const std::string& id) {
        return make_module<T>(id, false);
    }
    // Pixels of the rectangle that are not the background.
    static int drawn_in(const platform::Surface& s, const VisualRect& r) {
        int n = 0;
        const auto black = platform::to_pixel(rgb(0, 0, 0));
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) n += s.at(x, y) != black;
        return n;
    }
};

TEST_F(DisplaysPictureTest, AnEmptySpectrumOnBothScalesMatchesTheCommittedPicture) {
    auto linear = make_display<Ctl_FreqAn>("Freq Analyser");
    auto log = make_display<Ctl_FreqAn>("Freq Analyser");
    ASSERT_NE(linear, nullptr);
    ASSERT_NE(log, nullptr);
    linear->FindPlug("Frequency Scale")->SetValueText("0");
    open_root(138, 117);
    GroupLoose* frame = place(*linear, {5, 5, 133, 55});
    place(*log, {5, 62, 133, 112});
    EXPECT_TRUE(frame->IsFlagSet(VF_RESIZABLE)) << "the spectrum may be sized";
    const platform::Surface rendered = shown();
    expect_golden(rendered, "spectrum_display.png");

    const auto grid = platform::to_pixel(rgb(0, 80, 0));
    const auto black = platform::to_pixel(rgb(0, 0, 0));
    for (const int top : {5, 62}) {
        SCOPED_TRACE(top == 5 ? "linear" : "log");
        auto at = [&](int x, int y) { return rendered.at(5 + x, top + y); };
        EXPECT_EQ(at(60, 30), grid);  // the -40 dB line (row 5 x 50 / 75 + 40 x 50 / 75)
        EXPECT_EQ(at(60, 43), grid);  // -60 dB
        EXPECT_EQ(at(60, 22), black); // between two levels, and no curve: it lies below
    }
    // 48 kHz: the linear axis starts at 20 kHz, x = 128 x 40000 / 48000, labelled at the top.
    auto linear_at = [&](int x, int y) { return rendered.at(5 + x, 5 + y); };
    EXPECT_EQ(linear_at(106, 45), grid);
    EXPECT_GT(drawn_in(rendered, {5 + 96, 5, 5 + 117, 5 + 12}), 0) << "the label 20k";
}

TEST_F(DisplaysPictureTest, TheResponseDisplayShowsItsAxesOnlyAndMatchesTheCommittedPicture) {
    auto display = make_display<Ctl_FreqResp>("Freq Response Test");
    ASSERT_NE(display, nullptr);
    open_root(110, 110);
    GroupLoose* frame = place(*display, {5, 5, 105, 105});
    EXPECT_FALSE(frame->IsFlagSet(VF_RESIZABLE));
    const platform::Surface rendered = shown();
    expect_golden(rendered, "response_display.png");
    const auto axis = platform::to_pixel(rgb(0, 100, 0));
    const auto black = platform::to_pixel(rgb(0, 0, 0));
    auto at = [&](int x, int y) { return rendered.at(5 + x, 5 + y); };
    EXPECT_EQ(at(20, 50), axis);
    EXPECT_EQ(at(50, 80), axis);
    EXPECT_EQ(at(20, 20), black);
    EXPECT_EQ(at(20, 99), black) << "the empty table's curves lie on the edge below the picture";
}

TEST_F(DisplaysPictureTest, TheTerminalShowsSevenLinesTwelvePixelsApartAndMatchesTheCommittedPicture) {
    auto tty = make_display<Ctl_tty>("MIDI Monitor");
    ASSERT_NE(tty, nullptr);
    open_root(210, 110);
    GroupLoose* frame = place(*tty, {5, 5, 205, 105});
    EXPECT_FALSE(frame->IsFlagSet(VF_RESIZABLE));
    dsp_to_ui_que queue;
    for (int i = 1; i <= 9; ++i) {
        my_msg_que_output_stream out(queue, tty->get_handle(), msg_prnt);
        out.write_string("line " + std::to_string(i) + "\n");
        out.send();
    }
    drain_dsp_to_ui(
        queue, [&](int32_t h) -> ui_msg_target* { return h == tty->get_handle() ? tty.get() : nullptr; });
    ASSERT_EQ(tty->GetShownLines().front(), "line 3");
    const platform::Surface rendered = shown();
    expect_golden(rendered, "text_display.png");
    for (int row = 0; row < 7; ++row)
        EXPECT_GT(drawn_in(rendered, {5, 5 + 12 * row, 205, 5 + 12 * row + 12}), 0) << "line " << row + 3;
    EXPECT_EQ(drawn_in(rendered, {5, 5 + 7 * 12 + 4, 205, 105}), 0) << "nothing below the seventh line";
}

} // namespace
} // namespace kv::test
