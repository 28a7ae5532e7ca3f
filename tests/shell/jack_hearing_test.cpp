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
    // jack_rec records for the seconds given and ends by itself; the timeout only guards a hang.
    const test::judge_result recorded =
        test::run_judge("timeout 30 jack_rec -f '" + recording + "' -d 2 -b 32 Korvantis:out_1 2>&1");
    app->OnAudioStop();
    ASSERT_EQ(recorded.exit_code, 0) << recorded.output;

    const test::judge_result judged =
        test::run_judge("/usr/bin/python3 '" + std::string(KV_SOURCE_DIR) +
                        "/tests/shell/dominant_frequency.py" + "' '" + recording + "'");
    ASSERT_EQ(judged.exit_code, 0) << judged.output;
    std::istringstream figures(judged.output);
    double frequency = 0.0;
    double rms = 0.0;
    figures >> frequency >> rms;
    EXPECT_NEAR(frequency, 440.0, 1.0) << judged.output;
    EXPECT_GT(rms, 0.05) << judged.output;
}

} // namespace
} // namespace kv
