// The on-screen keyboard heard at a JACK capture port: the window program opens
// examples/poly_synth.kv1 with "Audio Out GUID" naming the JACK device, an on-screen keyboard joins
// the wire that feeds the synth's voices, and C, E and G clicked on it (hold on, so that they sound
// together) are recorded by jack_rec; numpy finds the chord's three pitches.

#include "editors/keyboard.h"
#include "model/document/container.h"
#include "model/document/objects/line.h"
#include "model/document/objects/plug.h"
#include "shell_fixture.h"
#include "support/wait.h"
#include "tools/fake_drawn_host.h"
#include "tools/jack_server.h"
#include "tools/patch_builder.h"
#include "tools/reference_check.h"

#include <cmath>
#include <sstream>

namespace kv {
namespace {

using test::ShellTest;

// The keyboard's own size.
constexpr platform::Size keyboard_size{120, 19};

// A press and release on the lower half of the white key of the note.
void click_key(Ctl_Keyboard2& keys, owner_drawn_host& host, int note) {
    const int y = keyboard_size.cy - 3;
    for (int x = 0; x < keyboard_size.cx; ++x) {
        if (keyboard_layout::note_at(x, y, keyboard_size.cx, keyboard_size.cy) != note) continue;
        keys.OnOwnerDrawnLButtonDown(host, platform::mk_lbutton, x + 1, y);
        keys.OnOwnerDrawnLButtonUp(host, 0, x + 1, y);
        return;
    }
    ADD_FAILURE() << "no white key of note " << note << " on the keyboard";
}

TEST_F(ShellTest, AChordClickedOnTheOnScreenKeyboardIsHeardAtAJackCapturePort) {
    test::JackServer server;
    std::string why;
    if (!server.start("kvtest-window", why)) GTEST_SKIP() << why;
    if (test::find_on_path("jack_rec").empty()) GTEST_SKIP() << "jack_rec is not installed";
    settings("Audio Out GUID=JACK\nLoadLastFile=0\n");
    start(test::example("poly_synth.kv1"));
    ASSERT_NE(app->GetDocument(), nullptr);
    CContainer& main = *app->GetDocument()->GetMainContainer();

    // The example plays from a MIDI device; the keyboard drives the same wire into the voices.
    CPlug2* wall = nullptr;
    for (CDocOb* child : main.GetChildren())
        if (auto* module = dynamic_cast<CUG*>(child); module != nullptr && module->GetTitle() == "Keyboard")
            if (CPlug2* out = module->FindPlug("MIDI Data"); out != nullptr && out->GetWireCount() == 1)
                wall = out->GetWires()[0]->GetToPlug();
    ASSERT_NE(wall, nullptr) << "the MIDI input's wire into the voices";
    test::patch_builder build{main, "keyboard_hearing_test"};
    auto* keys = dynamic_cast<Ctl_Keyboard2*>(build.add("KeyBoard", "Keys", 40, 160));
    ASSERT_NE(keys, nullptr);
    ASSERT_NE(main.AddWire(keys->FindPlug("MIDI Out"), wall), nullptr);

    app->OnAudioPlay();
    ASSERT_TRUE(app->IsAudioRunning()) << (ui.message_boxes.empty() ? "" : ui.message_boxes.back().text);
    test::fake_drawn_host host(keyboard_size, VIEW_STRUCTURE);
    keys->OnOwnerDrawnLButtonDown(host, platform::mk_lbutton, 2, 2); // the hold switch
    keys->OnOwnerDrawnLButtonUp(host, 0, 2, 2);
    ASSERT_TRUE(keys->IsHoldOn());
    const int chord[] = {60, 64, 67};
    for (const int note : chord) click_key(*keys, host, note);
    for (const int note : chord) ASSERT_TRUE(keys->IsNoteOn(note)) << note;

    ASSERT_TRUE(test::jack_port_connectable("Korvantis:out_1")) << "the program's first output, active";
    const std::string recording = dir / "chord.wav";
    const test::judge_result recorded = test::record_first_output(recording, 3);
    app->OnAudioStop();
    ASSERT_EQ(recorded.exit_code, 0) << recorded.output;

    const test::judge_result judged = test::judge_recording("chord_pitches.py", recording, "3");
    ASSERT_EQ(judged.exit_code, 0) << judged.output;
    std::istringstream figures(judged.output);
    double heard[3] = {};
    double peak = 0.0;
    figures >> heard[0] >> heard[1] >> heard[2] >> peak;
    ASSERT_FALSE(figures.fail()) << judged.output;
    EXPECT_GT(peak, 0.05) << "the chord is audible: " << judged.output;
    EXPECT_LT(peak, 0.999) << "and not clipped by the recorder: " << judged.output;
    for (size_t i = 0; i < 3; ++i) {
        const double expected = 440.0 * std::exp2((chord[i] - 69) / 12.0);
        EXPECT_NEAR(1200.0 * std::log2(heard[i] / expected), 0.0, 1.0)
            << "note " << chord[i] << " (" << expected << " Hz) heard at " << heard[i] << " Hz, in cents; "
            << judged.output;
    }
}

} // namespace
} // namespace kv
