// The example synth's release lasts as long whether the window program opened it fresh or while
// another document played, its engine then started anew with F5's command: the window program
// plays a note through a JACK server while jack_rec records, and numpy measures the release tail.

#include "editors/control.h"
#include "editors/keyboard.h"
#include "model/document/container.h"
#include "model/document/objects/line.h"
#include "model/document/objects/plug.h"
#include "shell_fixture.h"
#include "tools/fake_drawn_host.h"
#include "tools/jack_server.h"
#include "tools/patch_builder.h"
#include "tools/reference_check.h"

#include <chrono>
#include <cmath>
#include <sstream>
#include <vector>

namespace kv {
namespace {

using test::ShellTest;

constexpr platform::Size reopen_keys_size{120, 19};

// Scans one line of pixels near the bottom edge, where only white keys reach: y is 19 - 3 = 16.
// The result lies one pixel inside the key, off its border; -1 means that no key plays the note.
int reopen_white_key_x(int note) {
    const int y = reopen_keys_size.cy - 3;
    for (int x = 0; x < reopen_keys_size.cx; ++x)
        if (keyboard_layout::note_at(x, y, reopen_keys_size.cx, reopen_keys_size.cy) == note) return x + 1;
    return -1;
}

class ReopenRelease : public ShellTest {
  protected:
    // Plays one note on the open example with its release at VOLTS; the tail's length in seconds,
    // or a negative number once a failure has been reported.
    double tail_of_one_note(double volts, const std::string& recording) {
        CContainer& main = *app->GetDocument()->GetMainContainer();
        CContainer* voices = nullptr;
        for (CDocOb* child : main.GetChildren())
            if (auto* module = dynamic_cast<CUG*>(child); module != nullptr && module->GetTitle() == "Voices")
                voices = dynamic_cast<CContainer*>(module);
        EXPECT_NE(voices, nullptr);
        // The method returns a number, so fatal assertions cannot be used. Each check is recorded
        // and followed by a return of -1.0, here and below.
        if (voices == nullptr) return -1.0;
        Ctl_Slider* release = nullptr;
        for (CDocOb* child : voices->GetChildren())
            if (auto* s = dynamic_cast<Ctl_Slider*>(child); s != nullptr && s->GetTitle() == "Release")
                release = s;
        // Finds the plug that the example's own keyboard module feeds, provided that exactly one
        // wire leaves it. The test's keyboard is wired to the same plug, so its notes take the
        // same way to the voices.
        CPlug2* wall = nullptr;
        for (CDocOb* child : main.GetChildren())
            if (auto* module = dynamic_cast<CUG*>(child);
                module != nullptr && module->GetTitle() == "Keyboard")
                if (CPlug2* out = module->FindPlug("MIDI Data"); out != nullptr && out->GetWireCount() == 1)
                    wall = out->GetWires()[0]->GetToPlug();
        EXPECT_NE(release, nullptr);
        EXPECT_NE(wall, nullptr);
        if (release == nullptr || wall == nullptr) return -1.0;
        test::patch_builder build{main, "reopen_release_test"};
        auto* keys = dynamic_cast<Ctl_Keyboard2*>(build.add("KeyBoard", "Keys", 40, 160));
        EXPECT_NE(keys, nullptr);
        if (keys == nullptr || main.AddWire(keys->FindPlug("MIDI Out"), wall) == nullptr) return -1.0;

        app->OnAudioPlay();
        EXPECT_TRUE(app->IsAudioRunning()) << (ui.message_boxes.empty() ? "" : ui.message_boxes.back().text);
        if (!app->IsAudioRunning()) return -1.0;
        // Moved while the engine runs, as a drag on the slider moves it.
        release->set_normalised(
            static_cast<float>((volts - release->GetLo()) / (release->GetHi() - release->GetLo())));
        EXPECT_NEAR(release->GetPatchValueDouble(-1), volts, 1e-3);
        // Recording begins before the key goes down and runs on for three seconds after it is let
        // go, so the whole tail is on file before the engine stops.
        EXPECT_TRUE(start_recording(recording));
        test::fake_drawn_host host(reopen_keys_size, VIEW_STRUCTURE);
        const int key = reopen_white_key_x(67);
        EXPECT_TRUE(hear_for(0.3));
        keys->OnOwnerDrawnLButtonDown(host, platform::mk_lbutton, key, reopen_keys_size.cy - 3);
        EXPECT_TRUE(hear_for(0.7));
        keys->OnOwnerDrawnLButtonUp(host, 0, key, reopen_keys_size.cy - 3);
        EXPECT_TRUE(finish_recording(3.0));
        app->OnAudioStop();
        const test::judge_result judged = test::judge_recording("release_tails.py", recording);
        EXPECT_EQ(judged.exit_code, 0) << judged.output;
        // The script prints its figures separated by white space. One note was played, so anything
        // but a single figure counts as a failure.
        std::istringstream figures(judged.output);
        std::vector<double> tails;
        for (double t = 0.0; figures >> t;) tails.push_back(t);
        EXPECT_EQ(tails.size(), 1u) << judged.output;
        return tails.size() == 1 ? tails[0] : -1.0;
    }
};

TEST_F(ReopenRelease, TheExampleSynthsReleaseIsAsLongOpenedFreshAsOpenedWhileAnotherDocumentPlayed) {
    test::JackServer server;
    std::string why;
    if (!server.start("kvtest-window", why)) GTEST_SKIP() << why;
    if (test::find_on_path("jack_rec").empty()) GTEST_SKIP() << "jack_rec is not installed";
    settings("Audio Out GUID=JACK\nLoadLastFile=0\n");
    constexpr double volts = 7.4;

    start(test::example("poly_synth.kv1"));
    ASSERT_NE(app->GetDocument(), nullptr);
    const double fresh = tail_of_one_note(volts, dir / "fresh.wav");
    // Also catches the negative value of a failed run. It has to be fatal, since the second
    // measurement is compared with this one.
    ASSERT_GT(fresh, 0.02);
    // The first program is closed before another starts, so the second run inherits nothing from
    // its engine.
    app.reset();

    start(test::example("sine.kv1"));
    ASSERT_NE(app->GetDocument(), nullptr);
    app->OnAudioPlay();
    ASSERT_TRUE(app->IsAudioRunning());
    pump_for(std::chrono::milliseconds(500));
    // The sine document is still playing here, which is the situation under test; tail_of_one_note
    // then gives the play command again for the new document.
    ASSERT_TRUE(app->OpenDocumentFile(test::example("poly_synth.kv1")));
    const double reopened = tail_of_one_note(volts, dir / "reopened.wav");
    // Five percent either way is allowed: a fresh tail of 1 s accepts 0.95 to 1.05 s. A failed
    // run's -1.0 is always outside.
    EXPECT_NEAR(reopened, fresh, 0.05 * fresh)
        << "fresh " << fresh << " s, opened while another played " << reopened << " s";
}

} // namespace
} // namespace kv
