// A knob turned on a front panel is heard: the window program opens examples/poly_synth.kv1 with
// "Audio Out GUID" naming the JACK device, shows the release slider of its voices as a knob on
// their panel, and plays two notes from an on-screen keyboard while jack_rec records. Between the
// notes the knob's own mouse handlers drag it up; numpy measures each note's release tail, whose
// lengths must stand as the two release times the control held. Then the patch is changed to the
// second and back: the knob comes back to where it was dragged, in the stored value and on screen.

#include "editors/control.h"
#include "editors/keyboard.h"
#include "model/document/container.h"
#include "model/document/objects/line.h"
#include "model/document/objects/plug.h"
#include "panels/bmp_ctrl.h"
#include "panels/skin_default.h"
#include "platform/gui/gui_thread.h"
#include "platform/gui/input.h"
#include "shell/views.h"
#include "shell_fixture.h"
#include "tools/fake_drawn_host.h"
#include "tools/jack_server.h"
#include "tools/patch_builder.h"
#include "tools/reference_check.h"

#include <cmath>
#include <filesystem>
#include <sstream>
#include <vector>

namespace kv {
namespace {

using test::ShellTest;

constexpr platform::Size release_keys_size{120, 19};

// Every skinned control under a visual, depth first.
void collect_knobs(CVisualOb* root, std::vector<CMyBmpCtrl*>& out) {
    auto it = root->CreateChildIterator();
    for (it->First(); !it->IsDone(); it->Next()) {
        if (auto* knob = dynamic_cast<CMyBmpCtrl*>(it->CurrentItem())) out.push_back(knob);
        collect_knobs(it->CurrentItem(), out);
    }
}

// The x of a white key of the note on the lower half of the keyboard, or -1.
int white_key_x(int note) {
    const int y = release_keys_size.cy - 3;
    for (int x = 0; x < release_keys_size.cx; ++x)
        if (keyboard_layout::note_at(x, y, release_keys_size.cx, release_keys_size.cy) == note) return x + 1;
    return -1;
}

// The envelope's time for a control voltage: a doubling per volt, 4 V about 0.16 s.
double release_seconds(double volts) {
    return std::exp2(volts - 8000.0 / 1200.0);
}

TEST_F(ShellTest, AReleaseKnobDraggedOnThePanelIsHeardAtAJackCapturePortAndComesBackWithItsPatch) {
    test::JackServer server;
    std::string why;
    if (!server.start("kvtest-window", why)) GTEST_SKIP() << why;
    if (test::find_on_path("jack_rec").empty()) GTEST_SKIP() << "jack_rec is not installed";
    // The program's own skin, where a fresh program folder finds it: the knob's picture.
    ASSERT_TRUE(write_default_skin(dir / "home/skins/default"));
    settings("Audio Out GUID=JACK\nLoadLastFile=0\n");
    start(test::example("poly_synth.kv1"));
    ASSERT_NE(app->GetDocument(), nullptr);
    CContainer& main = *app->GetDocument()->GetMainContainer();

    CContainer* voices = nullptr;
    std::string titles;
    for (CDocOb* child : main.GetChildren())
        if (auto* module = dynamic_cast<CUG*>(child)) {
            titles += " '" + module->GetTitle() + "'";
            if (module->GetTitle() == "Voices") voices = dynamic_cast<CContainer*>(module);
        }
    ASSERT_NE(voices, nullptr) << "the voices among" << titles;
    Ctl_Slider* release = nullptr;
    CPlug2* wall = nullptr;
    for (CDocOb* child : voices->GetChildren()) {
        if (auto* s = dynamic_cast<Ctl_Slider*>(child); s != nullptr && s->GetTitle() == "Release")
            release = s;
    }
    for (CDocOb* child : main.GetChildren())
        if (auto* module = dynamic_cast<CUG*>(child); module != nullptr && module->GetTitle() == "Keyboard")
            if (CPlug2* out = module->FindPlug("MIDI Data"); out != nullptr && out->GetWireCount() == 1)
                wall = out->GetWires()[0]->GetToPlug();
    ASSERT_NE(release, nullptr) << "the voices' release control";
    ASSERT_NE(wall, nullptr) << "the MIDI input's wire into the voices";
    const double short_volts = release->GetPatchValueDouble(0);
    ASSERT_NEAR(short_volts, 4.0, 1e-6);
    release->FindPlug("Appearance")->SetValueText("3"); // a knob

    // The keyboard plays into the voices from the main container, beside the MIDI input.
    test::patch_builder build{main, "knob_hearing_test"};
    auto* keys = dynamic_cast<Ctl_Keyboard2*>(build.add("KeyBoard", "Keys", 40, 160));
    ASSERT_NE(keys, nullptr);
    ASSERT_NE(main.AddWire(keys->FindPlug("MIDI Out"), wall), nullptr);

    voices->OnMenuCommand(VIEW_STRUCTURE, ID_CONTAINER_PANEL_EDIT);
    CKorvantisView* panel = nullptr;
    for (CKorvantisView* view : app->GetViews())
        if (view->GetViewKind() == VIEW_PANEL) panel = view;
    ASSERT_NE(panel, nullptr) << "the voices' panel";
    platform::process_gui_events();
    app->PumpEngineMessages();
    std::vector<CMyBmpCtrl*> knobs;
    collect_knobs(panel->GetHosted(), knobs);
    ASSERT_EQ(knobs.size(), 1u) << "the release knob alone on the voices' panel";
    CMyBmpCtrl* knob = knobs[0];
    const float lo = release->GetLo();
    const float hi = release->GetHi();
    ASSERT_GT(hi, lo);
    auto percent_of = [&](double volts) { return static_cast<float>(100.0 * (volts - lo) / (hi - lo)); };
    ASSERT_NEAR(knob->GetValue(), percent_of(short_volts), 0.01f)
        << lo << " to " << hi << ", patch " << release->GetCurrentPatchIndex() << " holds "
        << release->GetPatchValueDouble(-1) << ", normalised " << release->get_normalised() << ", patches "
        << release->GetPatchCount();

    app->OnAudioPlay();
    ASSERT_TRUE(app->IsAudioRunning()) << (ui.message_boxes.empty() ? "" : ui.message_boxes.back().text);
    ASSERT_TRUE(test::jack_port_connectable("Korvantis:out_1")) << "the program's first output, active";
    const std::string recording = dir / "tails.wav";
    ASSERT_TRUE(start_recording(recording));
    test::fake_drawn_host host(release_keys_size, VIEW_STRUCTURE);
    const int key = white_key_x(67);
    ASSERT_GE(key, 0);
    auto play_note = [&] {
        keys->OnOwnerDrawnLButtonDown(host, platform::mk_lbutton, key, release_keys_size.cy - 3);
        EXPECT_TRUE(hear_for(0.7));
        keys->OnOwnerDrawnLButtonUp(host, 0, key, release_keys_size.cy - 3);
    };
    ASSERT_TRUE(hear_for(0.3));
    play_note();
    ASSERT_TRUE(hear_for(0.6));

    // Straight up through the middle with Ctrl held: a tenth of a percent of the range per pixel,
    // as many pixels as make the release 2 V longer (four times as long).
    const VisualRect r = knob->GetClientRect();
    const int cx = r.width() / 2;
    const int cy = r.height() / 2;
    const int pixels = static_cast<int>(std::lround(2000.0 / (hi - lo)));
    knob->OnLButtonDown(platform::mk_lbutton | platform::mk_control, cx, cy);
    for (int up = 1; up <= pixels; ++up)
        knob->OnMouseMove(platform::mk_lbutton | platform::mk_control, cx, cy - up);
    knob->OnLButtonUp(0, cx, cy - pixels);
    const double long_volts = release->GetPatchValueDouble(0);
    ASSERT_NEAR(long_volts, short_volts + 2.0, 0.05) << pixels << " pixels up over " << lo << " to " << hi
                                                     << " leave the knob at " << knob->GetValue() << " %";
    ASSERT_TRUE(hear_for(0.3));
    play_note();

    ASSERT_TRUE(finish_recording(2.0));
    app->OnAudioStop();

    const test::judge_result judged = test::judge_recording("release_tails.py", recording);
    ASSERT_EQ(judged.exit_code, 0) << judged.output;
    std::istringstream figures(judged.output);
    std::vector<double> tails;
    for (double t = 0.0; figures >> t;) tails.push_back(t);
    ASSERT_EQ(tails.size(), 2u) << "two notes heard: " << judged.output;
    EXPECT_GT(tails[0], 0.02) << judged.output;
    const double expected = release_seconds(long_volts) / release_seconds(short_volts);
    EXPECT_NEAR(tails[1] / tails[0], expected, 0.15 * expected)
        << "the tails stand as " << short_volts << " V and " << long_volts << " V say: " << judged.output;

    // The dragged value belongs to the first patch: the second shows its own, and going back
    // brings the dragged one back, stored and drawn.
    const platform::Surface dragged = panel->RenderOffscreen();
    main.SelectPatch(1);
    EXPECT_NEAR(release->GetPatchValueDouble(release->GetCurrentPatchIndex()), short_volts, 1e-6);
    EXPECT_NEAR(knob->GetValue(), percent_of(short_volts), 0.01f) << "the second patch keeps the first value";
    const platform::Surface second = panel->RenderOffscreen();
    main.SelectPatch(0);
    EXPECT_NEAR(release->GetPatchValueDouble(release->GetCurrentPatchIndex()), long_volts, 1e-6);
    EXPECT_NEAR(knob->GetValue(), percent_of(long_volts), 0.01f)
        << "the knob comes back to where it was dragged";
    const platform::Surface back = panel->RenderOffscreen();
    auto differing = [](const platform::Surface& a, const platform::Surface& b) {
        if (a.width() != b.width() || a.height() != b.height()) return -1;
        int n = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) n += a.at(x, y) != b.at(x, y) ? 1 : 0;
        return n;
    };
    // (The knob has the focus since the drag, so shots after it are compared with each other.)
    EXPECT_GT(differing(dragged, second), 0) << "the second patch draws the knob elsewhere";
    EXPECT_EQ(differing(dragged, back), 0) << "back on the first patch the knob is drawn as dragged";
}

} // namespace
} // namespace kv
