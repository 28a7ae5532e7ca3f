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

#include <chrono>
#include <filesystem>
#include <future>
#include <sstream>
#include <thread>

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
    // jack_rec records for the seconds given and ends by itself; its timeout only guards a hang.
    std::future<test::judge_result> recorded = std::async(std::launch::async, [&] {
        return test::run_judge("timeout 30 jack_rec -f '" + recording + "' -d 3 -b 32 Korvantis:out_1 2>&1");
    });
    auto pump_for = [&](std::chrono::milliseconds span) {
        const auto until = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < until) {
            app->PumpEngineMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    // jack_rec makes its file as it starts recording, which may take a while on a busy machine;
    // the drag comes well after that, so that the recording starts at the level before it.
    const auto started_by = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(recording)) {
        ASSERT_LT(std::chrono::steady_clock::now(), started_by) << "jack_rec did not start recording";
        pump_for(std::chrono::milliseconds(10));
    }
    pump_for(std::chrono::milliseconds(1200));
    // The sustain point (0.02 s, 0.5) is drawn at (1, 12); ten pixels down it holds 0.1.
    // The editor's picture as the mouse handlers see it.
    test::fake_drawn_host picture({150, 50});
    editor->OnOwnerDrawnLButtonDown(picture, 0, 1, 12);
    ASSERT_EQ(editor->GetSelected(), 1);
    editor->OnOwnerDrawnMouseMove(picture, 0, 1, 22);
    editor->OnOwnerDrawnLButtonUp(picture, 0, 1, 22);
    ASSERT_FLOAT_EQ(editor->GetPoints()[1].level, 0.1f);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    while (recorded.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "jack_rec did not end";
        app->PumpEngineMessages();
    }
    const test::judge_result rec = recorded.get();
    app->OnAudioStop();
    ASSERT_EQ(rec.exit_code, 0) << rec.output;

    const test::judge_result judged =
        test::run_judge("/usr/bin/python3 '" + std::string(KV_SOURCE_DIR) +
                        "/tests/shell/start_and_end_levels.py" + "' '" + recording + "' 0.5");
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
