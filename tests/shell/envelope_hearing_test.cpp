// A point dragged in the envelope editor is heard: the window program plays an envelope whose
// gate is held high straight to a JACK capture port of a dummy server, jack_rec records while
// the editor's mouse handlers drag the sustain point down, and numpy judges the levels before and
// after.

#include "editors/envelope_editor.h"
#include "shell_fixture.h"
#include "tools/fake_drawn_host.h"
#include "tools/jack_server.h"
#include "tools/patch_builder.h"
#include "tools/reference_check.h"

#include <filesystem>
#include <sstream>

namespace kv {
namespace {

using test::ShellTest;

TEST_F(ShellTest, ADraggedEnvelopePointIsHeardAtAJackCapturePort) {
    test::JackServer server;
    std::string why;
    if (!server.start("kvtest-window", why)) GTEST_SKIP() << why;
    if (test::find_on_path("jack_rec").empty()) GTEST_SKIP() << "jack_rec is not installed";
    const std::string patch = dir / "held.kv1";
    ASSERT_TRUE(test::save_document(patch, [](test::patch_builder& p) {
        CUG* env = p.add("Multistage Env", "Held", 40, 40);
        if (!p.ok) return;
        p.set(env, "Gate", "5");
        p.to_speakers(env, "Signal Out", 240, 40);
        if (auto* editor = dynamic_cast<Ctl_Env_Edit*>(env))
            editor->SetPatchValueText(-1, "(0.01,0.8)S(0.02,0.5)(0.1,0.0)");
    }));
    settings("Audio Out GUID=JACK\nLoadLastFile=0\n");
    start(patch);
    Ctl_Env_Edit* editor = nullptr;
    for (CDocOb* child : app->GetDocument()->GetMainContainer()->GetChildren())
        if (auto* e = dynamic_cast<Ctl_Env_Edit*>(child)) editor = e;
    ASSERT_NE(editor, nullptr);
    app->OnAudioPlay();
    ASSERT_TRUE(app->IsAudioRunning()) << (ui.message_boxes.empty() ? "" : ui.message_boxes.back().text);

    ASSERT_TRUE(test::jack_port_connectable("Korvantis:out_1")) << "the program's first output, active";
    const std::string recording = dir / "dragged.wav";
    // The drag comes well after the recording starts, so that it starts at the level before it.
    ASSERT_TRUE(start_recording(recording));
    ASSERT_TRUE(hear_for(1.2));
    // The sustain point (0.02 s, 0.5) is drawn at (1, 12); ten pixels down it holds 0.1.
    // The editor's picture as the mouse handlers see it.
    test::fake_drawn_host picture({150, 50});
    editor->OnOwnerDrawnLButtonDown(picture, 0, 1, 12);
    ASSERT_EQ(editor->GetSelected(), 1);
    editor->OnOwnerDrawnMouseMove(picture, 0, 1, 22);
    editor->OnOwnerDrawnLButtonUp(picture, 0, 1, 22);
    ASSERT_FLOAT_EQ(editor->GetPoints()[1].level, 0.1f);
    ASSERT_TRUE(finish_recording(1.5));
    app->OnAudioStop();

    const test::judge_result judged = test::judge_recording("start_and_end_levels.py", recording, "0.5");
    ASSERT_EQ(judged.exit_code, 0) << judged.output;
    std::istringstream figures(judged.output);
    double before = 0.0;
    double after = 0.0;
    figures >> before >> after;
    ASSERT_GT(before, 0.01) << "the held envelope is heard: " << judged.output;
    EXPECT_NEAR(after / before, 0.2, 0.01) << "0.5 held, then 0.1: " << judged.output;
}

} // namespace
} // namespace kv
