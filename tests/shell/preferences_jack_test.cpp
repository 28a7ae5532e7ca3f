// Choosing JACK on the "Audio && MIDI" page moves a playing engine to it: the program plays
// examples/sine.kv1 on no device, the page's output list is set to JACK and applied, and jack_rec
// records the program's first output at a dummy server; numpy judges the tone.

#include "platform/gui/property_sheet.h"
#include "shell/preferences.h"
#include "shell_fixture.h"
#include "tools/jack_server.h"
#include "tools/reference_check.h"

#include <sstream>

namespace kv {
namespace {

using test::ShellTest;

int prefs_jack_item(platform::MemoryPageControls& page) {
    const std::vector<std::string> items = page.Items(dlg_audio_prop::IDC_AUDIO_OUT);
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i] == "JACK") return static_cast<int>(i);
    return -1;
}

TEST_F(ShellTest, ChoosingJackInPreferencesMovesThePlayingEngineToIt) {
    test::JackServer server;
    std::string why;
    if (!server.start("kvtest-prefs", why)) GTEST_SKIP() << why;
    if (test::find_on_path("jack_rec").empty()) GTEST_SKIP() << "jack_rec is not installed";
    settings("Audio Out GUID=<none>\nLoadLastFile=0\n");
    start(test::example("sine.kv1"));
    app->OnAudioPlay();
    ASSERT_TRUE(app->IsAudioRunning()) << "plays on no device first";
    ASSERT_EQ(app->audio_out_id, "<none>");

    const std::unique_ptr<preferences_host> host = make_app_preferences_host(*app);
    dlg_audio_prop audio_page(*host);
    platform::MemoryPropertySheet sheet({{dlg_audio_prop::Template(), &audio_page}});
    platform::MemoryPageControls& page = sheet.Page(0);
    const int jack = prefs_jack_item(page);
    ASSERT_GE(jack, 0) << "the output list offers JACK while its server runs";
    page.Choose(audio_page, dlg_audio_prop::IDC_AUDIO_OUT, jack);
    // MIDI then travels through the program's own JACK ports, whatever system device is chosen.
    EXPECT_EQ(page.Items(dlg_audio_prop::IDC_MIDI_IN), (std::vector<std::string>{"JACK port \"midi_in\""}));
    EXPECT_EQ(page.Items(dlg_audio_prop::IDC_MIDI_OUT), (std::vector<std::string>{"JACK port \"midi_out\""}));
    EXPECT_FALSE(page.IsWindowEnabled(dlg_audio_prop::IDC_MIDI_IN));
    ASSERT_TRUE(sheet.IsApplyEnabled());
    ASSERT_TRUE(sheet.Apply()) << (ui.message_boxes.empty() ? "" : ui.message_boxes.back().text);
    ASSERT_TRUE(app->IsAudioRunning())
        << "Apply restarts the engine it stopped"
        << (ui.message_boxes.empty() ? "" : ": " + ui.message_boxes.back().text);
    EXPECT_EQ(app->audio_out_id, "JACK");
    EXPECT_EQ(setting("CurrentMidiInDev"), "(unset)") << "the system device choice is kept as it was";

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
