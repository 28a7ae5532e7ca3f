// Play through the driver of the settings, heard at a JACK capture port: the window program
// with "Audio Out GUID" naming the JACK device plays examples/sine.kv1 into a dummy server, and
// jack_rec records the program's first output; numpy judges the tone.

#include "shell_fixture.h"
#include "tools/jack_server.h"
#include "tools/reference_check.h"

#include <sstream>

namespace kv {
namespace {

using test::ShellTest;

TEST_F(ShellTest, PlayIsHeardAtAJackCapturePort) {
    test::JackServer server;
    std::string why;
    if (!server.start("kvtest-window", why)) GTEST_SKIP() << why;
    if (test::find_on_path("jack_rec").empty()) GTEST_SKIP() << "jack_rec is not installed";
    settings("Audio Out GUID=JACK\nLoadLastFile=0\n");
    start(test::example("sine.kv1"));
    app->OnAudioPlay();
    ASSERT_TRUE(app->IsAudioRunning()) << (ui.message_boxes.empty() ? "" : ui.message_boxes.back().text);

    ASSERT_TRUE(test::jack_port_connectable("Korvantis:out_1")) << "the program's first output, active";
    const std::string recording = dir / "heard.wav";
    const test::judge_result recorded = test::record_first_output(recording, 2);
    app->OnAudioStop();
    ASSERT_EQ(recorded.exit_code, 0) << recorded.output;

    const test::heard_tone tone = test::judge_tone(recording);
    ASSERT_EQ(tone.judged.exit_code, 0) << tone.judged.output;
    EXPECT_NEAR(tone.frequency, 440.0, 1.0) << tone.judged.output;
    EXPECT_GT(tone.rms, 0.05) << tone.judged.output;
}

} // namespace
} // namespace kv
