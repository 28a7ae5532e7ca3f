// The three Preferences pages driven with the controls in memory against a host that records
// what the pages change, and fake sound drivers: which device and rate are shown, what a callback
// driver disables, what each apply writes (and that an unchanged one writes nothing and leaves
// the engine alone), the folders, the language list and the general switches. One picture of
// each page as the sheet shows it.

#include "engine/audio_driver.h"
#include "engine/ug_wave_modules.h"
#include "platform/framework/user_services.h"
#include "platform/gui/gui_fixture.h"
#include "platform/gui/property_sheet.h"
#include "shell/preferences.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace kv::test {
namespace {

// A driver with a fixed list of devices that logs what is done to it.
class prefs_fake_driver final : public IO_base {
  public:
    // The devices are listed during construction, so a test can hand the driver to the host at
    // once. The member listed_ is filled before the body runs, which enumerate relies on.
    prefs_fake_driver(bool callback_driven, std::vector<std::pair<std::string, std::string>> devices)
        : callback_driven_(callback_driven), listed_(std::move(devices)) {
        enumerate();
    }
    void enumerate() override {
        // A repeated call returns here; without this the same devices would be added twice.
        if (is_enumerated()) return;
        for (const auto& [name, id] : listed_) add_device(name, id);
        set_enumerated();
    }
    int32_t get_sample_rate() override { return 44100; }
    int32_t get_block_size() override { return 64; }
    int32_t get_latency() override { return latency; }
    void set_latency(int32_t ms) override { latency = ms; }
    // The driver's own rate reads as 0 until open has been called, so a page that shows own_rate
    // must have opened the driver first. Neither stop nor dispose sets opened back.
    int32_t get_driver_sample_rate() override { return opened ? own_rate : 0; }
    bool is_asio() override { return callback_driven_; }
    bool open(const std::string& id, bool in, bool out) override {
        // The entry names the directions asked for, for example "open JACK out" when only output
        // is wanted.
        log.push_back("open " + id + (in ? " in" : "") + (out ? " out" : ""));
        opened = true;
        return true;
    }
    void stop() override { log.push_back("stop"); }
    void dispose() override { log.push_back("dispose"); }
    void show_setup() override { log.push_back("setup"); }
    // Tests clear with_setup to play a driver that has no panel of its own.
    bool has_setup() override { return with_setup; }

    int latency = 100;
    int own_rate = 0;
    bool with_setup = true;
    bool opened = false;
    std::vector<std::string> log;

  private:
    bool callback_driven_;
    std::vector<std::pair<std::string, std::string>> listed_;
};

// Records every change a page makes, in order, as "what value".
class prefs_recording_host final : public preferences_host {
  public:
    // The pointers are borrowed from the drivers, so these must outlive each page that uses the
    // list. Devices come driver by driver, in the order in which they were added.
    std::vector<const IO_output_info*> OutputDevices() override {
        std::vector<const IO_output_info*> all;
        for (IO_base* d : drivers)
            for (const auto& device : d->devices()) all.push_back(device.get());
        return all;
    }
    std::string GetAudioOutId() override { return audio_out; }
    // The new id is recorded but not stored, so GetAudioOutId keeps answering what the test set.
    // The same holds for the other setters here that only push a change.
    void SetAudioOutId(const std::string& id) override { changes.push_back("Audio Out GUID " + id); }
    float GetSampleRate() override { return rate; }
    void SetSampleRate(float r) override {
        // The rate is cut to a whole number to give a stable text, such as "SRATE 48000".
        changes.push_back("SRATE " + std::to_string(static_cast<int>(r)));
    }
    bool IsAudioRunning() override { return running; }
    // The call is recorded even when no engine runs, and the result tells the caller whether one
    // did. The flag running is left as it is, so a stop without a later "engine restarted" in the
    // record means that it was false.
    bool SuspendEngine() override {
        changes.push_back("engine stopped");
        return running;
    }
    void ResumeEngine() override { changes.push_back("engine restarted"); }
    // The value is passed on to the driver as well as recorded, so a test can check both the call
    // and its effect.
    void SetLatency(IO_base& driver, int ms) override {
        driver.set_latency(ms);
        changes.push_back("latency " + std::to_string(ms));
    }
    std::vector<std::string> MidiInputNames() override { return midi_in; }
    std::vector<std::string> MidiOutputNames() override { return midi_out; }
    int GetMidiInDevice() override { return midi_in_number; }
    int GetMidiOutDevice() override { return midi_out_number; }
    void SetMidiInDevice(int n) override { changes.push_back("CurrentMidiInDev " + std::to_string(n)); }
    void SetMidiOutDevice(int n) override { changes.push_back("CurrentMidiOutDev " + std::to_string(n)); }
    void Pause(int ms) override { changes.push_back("pause " + std::to_string(ms)); }

    // A kind that is not in the map gives an empty folder, and the lookup adds an entry for it.
    std::string GetFolderForKind(const std::string& kind) override { return folders[kind]; }
    void WriteProfileSetting(const std::string& key, const std::string& text) override {
        changes.push_back(key + " " + text);
    }
    void RescanFilesOfKind(const std::string& kind) override { changes.push_back("rescan " + kind); }
    // The call is logged before the answer is given, so a cancelled choice also shows up in
    // picker_calls. An empty optional in picked plays the cancel.
    std::optional<std::string> PickFolder(const std::string& title, const std::string& start) override {
        picker_calls.push_back(title + " from " + start);
        return picked;
    }

    bool GetAutoReload() override { return auto_reload; }
    // Unlike most setters of this host, this one also keeps the new value, so a later
    // GetAutoReload sees it.
    void SetAutoReload(bool on) override {
        auto_reload = on;
        changes.push_back(std::string("auto-reload ") + (on ? "on" : "off"));
    }
    void ReloadPlugins() override { changes.push_back("reload"); }
    int GetLoadLastFile() override { return load_last; }
    void SetLoadLastFile(int v) override { changes.push_back("LoadLastFile " + std::to_string(v)); }
    bool HighQualityAvailable() override { return high_quality_available; }
    bool GetHighQuality() override { return high_quality; }
    void SetHighQuality(bool on) override {
        changes.push_back(std::string("HiQualityGraphics ") + (on ? "1" : "0"));
    }
    int GetLanguageId() override { return language; }
    void LoadLanguage(int id) override { changes.push_back("language " + std::to_string(id)); }
    std::vector<std::string> ProgramFolderEntries() override { return entries; }
    std::string GetTranslationPageAddress() override { return translation_page; }
    void OpenWebPage(const std::string& address) override { changes.push_back("web " + address); }

    // The host does not own these; the tests keep the drivers as local objects declared before the
    // pages.
    std::vector<IO_base*> drivers;
    std::string audio_out;
    float rate = 44100.0f;
    bool running = false;
    std::vector<std::string> midi_in{"Keys", "Pads"};
    std::vector<std::string> midi_out{"Synth"};
    int midi_in_number = 1;
    int midi_out_number = 0;
    // The keys are file extensions, the same texts that GetFolderForKind is asked for.
    std::map<std::string, std::string> folders{
        {"mid", "/m/midi/"}, {"wav", "/m/audio/"}, {"so", "/m/VstPlugins/"}, {"kvp", "/m/modules/"}};
    std::optional<std::string> picked;
    std::vector<std::string> picker_calls;
    bool auto_reload = false;
    int load_last = 1;
    bool high_quality_available = true;
    bool high_quality = true;
    int language = 9;
    std::vector<std::string> entries;
    std::string translation_page;
    std::vector<std::string> changes;
};

using audio = dlg_audio_prop;

// Each test gets its own host and its own recording user services, so changes and messages start
// out empty. The services are registered by pointer to ui and must be taken out before the fixture
// goes away.
class PreferencesTest : public GuiTest {
  protected:
    void SetUp() override { platform::set_user_services(&ui); }
    void TearDown() override {
        platform::set_user_services(nullptr);
        // This flag belongs to the program's shared services, not to the fixture. A test that
        // applies the suppress switch would otherwise leave it on for the tests that follow.
        program_services().wave_file_errors_suppressed = false;
    }
    platform::RecordingUserServices ui;
    prefs_recording_host host;
};

TEST_F(PreferencesTest, TheStoredDeviceIsFoundFromIndexOneUpAndTheLowestMatchWins) {
    struct row {
        const char* stored;
        int selected;
        const char* why;
    };
    // Sorted by name: a (id x), b (id dup), c (id y), d (id dup); "<none>" sorts before them.
    prefs_fake_driver pcm(false, {{"c", "y"}, {"b", "dup"}, {"d", "dup"}, {"a", "x"}});
    prefs_fake_driver none(false, {{"<none>", "<none>"}});
    host.drivers = {&none, &pcm};
    for (const row& r : std::initializer_list<row>{
             {"dup", 2, "two equal ids: the lower index"},
             {"<none>", 0, "item 0 is never tested; it stays only as the default"},
             {"gone", 0, "nothing matches"},
             {"y", 3, "a single match"},
         }) {
        host.audio_out = r.stored;
        // The page and its sheet are built again for every row, after the stored id has been set,
        // because the selection is made at opening.
        audio page(host);
        platform::MemoryPropertySheet sheet({{audio::Template(), &page}});
        platform::MemoryPageControls& c = sheet.Page(0);
        EXPECT_EQ(c.Items(audio::IDC_AUDIO_OUT), (std::vector<std::string>{"<none>", "a", "b", "c", "d"}));
        EXPECT_EQ(c.GetCurSel(audio::IDC_AUDIO_OUT), r.selected) << r.why;
        EXPECT_FALSE(sheet.IsApplyEnabled()) << "opening is no change";
    }
}

TEST_F(PreferencesTest, TheRateListShowsTheCurrentRateOrItsFirstItem) {
    prefs_fake_driver pcm(false, {{"Card", "hw:0"}});
    host.drivers = {&pcm};
    struct row {
        float rate;
        const char* shown;
    };
    // A rate missing from the list falls back to the first item and not to the nearest: 32000
    // shows 11k although 33k is close. A fraction does not spoil a match, so 96000.9 still shows
    // 96k.
    for (const row& r : std::initializer_list<row>{
             {32000.0f, "11k"}, {33000.0f, "33k"}, {48000.0f, "48k"}, {96000.9f, "96k"}, {11025.0f, "11k"}}) {
        host.rate = r.rate;
        audio page(host);
        platform::MemoryPageControls c(audio::Template());
        page.OnInitDialog(c);
        EXPECT_EQ(c.Items(audio::IDC_SAMPLE_RATE),
                  (std::vector<std::string>{"11k", "22k", "33k", "44k", "48k", "88k", "96k"}));
        EXPECT_EQ(c.GetItemText(audio::IDC_SAMPLE_RATE, c.GetCurSel(audio::IDC_SAMPLE_RATE)), r.shown)
            << r.rate;
    }
}

// The test moves from an ordinary driver to a callback driver, first with the engine idle, then
// with it running, and at last with a driver that has no setup panel. The driver's log shows when
// the page opens the device itself.
TEST_F(PreferencesTest, ACallbackDriverDisablesTheRateAndLatencyControlsAndShowsItsOwnRate) {
    prefs_fake_driver pcm(false, {{"Card", "hw:0"}});
    prefs_fake_driver jack(true, {{"JACK", "JACK"}});
    // The host's rate stays at 44100, so the 96k expected below can only come from the driver.
    jack.own_rate = 96000;
    jack.latency = 12;
    host.drivers = {&pcm, &jack};
    host.audio_out = "hw:0";
    audio page(host);
    platform::MemoryPageControls c(audio::Template());
    page.OnInitDialog(c);
    for (const int id :
         {audio::IDC_PLAY_AHEAD, audio::IDC_SCALE_LABEL, audio::IDC_LATENCY_READOUT, audio::IDC_SAMPLE_RATE})
        EXPECT_TRUE(c.IsWindowEnabled(id)) << id;
    // The fake driver reports a panel by default, so the button is grey here because the driver is
    // not callback driven.
    EXPECT_FALSE(c.IsWindowEnabled(audio::IDC_SETUP));

    c.Choose(page, audio::IDC_AUDIO_OUT, 1); // "JACK" after "Card"
    for (const int id :
         {audio::IDC_PLAY_AHEAD, audio::IDC_SCALE_LABEL, audio::IDC_LATENCY_READOUT, audio::IDC_SAMPLE_RATE})
        EXPECT_FALSE(c.IsWindowEnabled(id)) << id;
    EXPECT_TRUE(c.IsWindowEnabled(audio::IDC_SETUP));
    EXPECT_EQ(c.GetItemText(audio::IDC_SAMPLE_RATE, c.GetCurSel(audio::IDC_SAMPLE_RATE)), "96k");
    EXPECT_EQ(c.GetWindowText(audio::IDC_LATENCY_READOUT), "12");
    // The driver knows its rate only while open, so the page opens it for output, reads the rate
    // and closes it again at once.
    EXPECT_EQ(jack.log, (std::vector<std::string>{"open JACK out", "stop", "dispose"}))
        << "probed while no engine runs";
    EXPECT_TRUE(c.IsModified());

    jack.log.clear();
    c.Click(page, audio::IDC_SETUP);
    // With no engine running, the page has to open the device for its panel and close it
    // afterwards.
    EXPECT_EQ(jack.log, (std::vector<std::string>{"open JACK out", "setup", "stop", "dispose"}));

    jack.log.clear();
    host.running = true;
    // Going to "Card" and back makes the page handle the selection of JACK a second time, now with
    // an engine running.
    c.Choose(page, audio::IDC_AUDIO_OUT, 0);
    c.Choose(page, audio::IDC_AUDIO_OUT, 1);
    c.Click(page, audio::IDC_SETUP);
    // No open, stop or dispose may appear here: the running engine is using the device, and
    // closing it would cut off the sound. Only the panel is opened.
    EXPECT_EQ(jack.log, (std::vector<std::string>{"setup"})) << "a running engine's device is left alone";

    // A callback driver without a panel of its own (the JACK host) greys the button, and a click
    // that reaches it anyway opens nothing.
    jack.with_setup = false;
    // The log is cleared before the selection changes too, so the final check covers both the
    // choice and the click.
    jack.log.clear();
    c.Choose(page, audio::IDC_AUDIO_OUT, 0);
    c.Choose(page, audio::IDC_AUDIO_OUT, 1);
    EXPECT_FALSE(c.IsWindowEnabled(audio::IDC_SETUP));
    c.Click(page, audio::IDC_SETUP);
    EXPECT_TRUE(jack.log.empty());
}

// Both latency and rate are changed, to check that one apply writes them together between a stop
// and a restart of the engine.
TEST_F(PreferencesTest, TheSliderIsAppliedAsTheDriversLatencyInsideAnEngineStop) {
    prefs_fake_driver pcm(false, {{"Card", "hw:0"}});
    host.drivers = {&pcm};
    host.audio_out = "hw:0";
    host.running = true;
    audio page(host);
    platform::MemoryPropertySheet sheet({{audio::Template(), &page}});
    platform::MemoryPageControls& c = sheet.Page(0);
    EXPECT_EQ(c.GetRange(audio::IDC_PLAY_AHEAD), std::make_pair(1, 500));
    EXPECT_EQ(c.GetTicks(audio::IDC_PLAY_AHEAD), 50);
    EXPECT_EQ(c.GetPageSize(audio::IDC_PLAY_AHEAD), 5);
    // The slider starts at the driver's latency, which is 100 in the fake driver.
    EXPECT_EQ(c.GetPos(audio::IDC_PLAY_AHEAD), 100);

    c.Slide(page, audio::IDC_PLAY_AHEAD, 250);
    EXPECT_EQ(c.GetWindowText(audio::IDC_LATENCY_READOUT), "250");
    EXPECT_TRUE(sheet.IsApplyEnabled());
    // Item 4 of the list 11k, 22k, 33k, 44k, 48k, 88k, 96k is 48k, which is written as 48000.
    c.Choose(page, audio::IDC_SAMPLE_RATE, 4);
    ASSERT_TRUE(sheet.Apply());
    // The comparison fixes the order as well as the content: the stop comes first and the restart
    // last, with every write in between. The MIDI numbers and the device id are written although
    // only the latency and rate were changed, since a changed page writes all its values.
    EXPECT_EQ(host.changes, (std::vector<std::string>{"engine stopped", "CurrentMidiInDev 1",
                                                      "CurrentMidiOutDev 0", "Audio Out GUID hw:0",
                                                      "latency 250", "SRATE 48000", "engine restarted"}));
    EXPECT_EQ(pcm.latency, 250);
    EXPECT_FALSE(sheet.IsApplyEnabled());

    // The first apply has cleared the page's changed state, so the second must not even stop the
    // engine.
    host.changes.clear();
    ASSERT_TRUE(sheet.Apply());
    EXPECT_TRUE(host.changes.empty()) << "an apply after the last one, with no change, writes nothing";
}

// Closing with OK takes the same path as an apply. The empty record also proves that SuspendEngine
// was not called, since the host records that call even when it has nothing to stop.
TEST_F(PreferencesTest, ApplyWithoutAChangeWritesNothingAndLeavesTheEngineRunning) {
    prefs_fake_driver pcm(false, {{"Card", "hw:0"}});
    host.drivers = {&pcm};
    host.running = true;
    audio page(host);
    platform::MemoryPropertySheet sheet({{audio::Template(), &page}});
    ASSERT_TRUE(sheet.OK());
    EXPECT_TRUE(host.changes.empty());
}

// The host has no drivers here, so there is no device whose id, latency or rate could be written.
// The MIDI lists are handled apart from that and can still be changed.
TEST_F(PreferencesTest, WithoutDevicesTheListsHoldNoneAndOnlyTheMidiNumbersAreWritten) {
    host.midi_in.clear();
    host.midi_out = {"Synth", "Expander"};
    host.midi_out_number = 7; // beyond the list: the first is shown
    audio page(host);
    platform::MemoryPropertySheet sheet({{audio::Template(), &page}});
    platform::MemoryPageControls& c = sheet.Page(0);
    EXPECT_EQ(c.Items(audio::IDC_AUDIO_OUT), (std::vector<std::string>{"<none>"}));
    EXPECT_FALSE(c.IsWindowEnabled(audio::IDC_AUDIO_OUT));
    EXPECT_EQ(c.Items(audio::IDC_MIDI_IN), (std::vector<std::string>{"<none>"}));
    EXPECT_EQ(c.GetCurSel(audio::IDC_MIDI_OUT), 0);
    EXPECT_TRUE(host.changes.empty()) << "a stored number out of range is not written at opening";

    c.Choose(page, audio::IDC_MIDI_OUT, 1);
    ASSERT_TRUE(sheet.Apply());
    // An empty input list is written as device -1, and the chosen output "Expander" as 1. There is
    // no "engine restarted" because the host's engine was not running when the stop was asked for.
    EXPECT_EQ(host.changes,
              (std::vector<std::string>{"engine stopped", "CurrentMidiInDev -1", "CurrentMidiOutDev 1"}));
}

// The MIDI and audio folders are written at each apply of this page, while a plug-in folder is
// written and rescanned only when it differs from the stored one.
TEST_F(PreferencesTest, FileLocationsWritesTheFoldersAndRescansOnlyChangedPluginFolders) {
    dlg_file_paths page(host);
    platform::MemoryPropertySheet sheet({{dlg_file_paths::Template(), &page}});
    platform::MemoryPageControls& c = sheet.Page(0);
    EXPECT_EQ(c.GetWindowText(dlg_file_paths::IDC_VST_FOLDER), "/m/VstPlugins/");
    // This page writes two folders even though nothing was edited, unlike the audio page, which
    // writes nothing then.
    ASSERT_TRUE(sheet.Apply());
    EXPECT_EQ(host.changes, (std::vector<std::string>{"MidiPath /m/midi/", "AudioPath /m/audio/"}));

    host.changes.clear();
    // The host's picked is still unset, so the picker answers as if cancelled. The folder must
    // stay and the page must not count as changed.
    c.Click(page, dlg_file_paths::IDC_VST_BROWSE); // cancelled
    EXPECT_FALSE(sheet.IsApplyEnabled());
    EXPECT_EQ(c.GetWindowText(dlg_file_paths::IDC_VST_FOLDER), "/m/VstPlugins/");

    // The path is given without its closing separator on purpose; the apply below has to write
    // "/elsewhere/plugins/".
    host.picked = "/elsewhere/plugins";
    c.Click(page, dlg_file_paths::IDC_VST_BROWSE);
    host.picked = "/elsewhere/modules/";
    c.Click(page, dlg_file_paths::IDC_MODULE_BROWSE);
    // The VST picker appears twice, since the cancelled call is logged too. Both calls start from
    // the old folder because the cancel changed nothing.
    EXPECT_EQ(host.picker_calls, (std::vector<std::string>{"Select VST Plugin Folder from /m/VstPlugins/",
                                                           "Select VST Plugin Folder from /m/VstPlugins/",
                                                           "Select Module Folder from /m/modules/"}));
    EXPECT_TRUE(sheet.IsApplyEnabled());
    ASSERT_TRUE(sheet.Apply());
    // Each rescan follows the write of its own folder, so the scan already finds the new setting.
    // The module folder is rescanned for two kinds in one call, "kvp,kvm".
    EXPECT_EQ(host.changes, (std::vector<std::string>{"MidiPath /m/midi/", "AudioPath /m/audio/",
                                                      "VstPath /elsewhere/plugins/", "rescan so",
                                                      "ModulePath /elsewhere/modules/", "rescan kvp,kvm"}));
}

// The folder fields take typing: a full path of an existing folder is kept (with its closing
// separator); anything else is named in a message, keeps the page open and writes nothing.
TEST_F(PreferencesTest, AFolderTypedIntoFileLocationsIsKeptWhenItExists) {
    const std::filesystem::path typed = std::filesystem::path(::testing::TempDir()) / "kv_typed_midi";
    // A folder left over from an earlier run does no harm, as create_directories accepts one that
    // already exists.
    std::filesystem::create_directories(typed);
    struct typed_case {
        std::string text;
        bool kept;
        const char* why; // a part of the message, for a refused text
    };
    // The first text has blanks around a valid path, which must be trimmed before the path is
    // checked and stored. The last is blanks alone and so counts as no folder given.
    const typed_case cases[] = {
        {"  " + typed.string() + " ", true, nullptr},
        {typed.string() + "/missing", false, "no such folder exists"},
        {"relative/midi", false, "not a full path"},
        {"   ", false, "no folder is given"},
    };
    for (const typed_case& t : cases) {
        host.changes.clear();
        ui.message_boxes.clear();
        dlg_file_paths page(host);
        platform::MemoryPropertySheet sheet({{dlg_file_paths::Template(), &page}});
        platform::MemoryPageControls& c = sheet.Page(0);
        c.Type(page, dlg_file_paths::IDC_MIDI_FOLDER, t.text);
        EXPECT_TRUE(sheet.IsApplyEnabled()) << t.text;
        // A kept text shows up in the setting and in the field, both with the closing separator
        // added. A refused one leaves both folders unwritten, so the check has to come before the
        // first write; the message names the field and the reason, and the focus goes to that
        // field.
        if (t.kept) {
            ASSERT_TRUE(sheet.Apply()) << t.text;
            EXPECT_EQ(host.changes,
                      (std::vector<std::string>{"MidiPath " + typed.string() + "/", "AudioPath /m/audio/"}));
            EXPECT_EQ(c.GetWindowText(dlg_file_paths::IDC_MIDI_FOLDER), typed.string() + "/");
            EXPECT_TRUE(ui.message_boxes.empty());
        } else {
            EXPECT_FALSE(sheet.Apply()) << t.text;
            EXPECT_TRUE(host.changes.empty()) << t.text;
            ASSERT_EQ(ui.message_boxes.size(), 1u) << t.text;
            EXPECT_NE(ui.message_boxes[0].text.find("MIDI Files"), std::string::npos);
            EXPECT_NE(ui.message_boxes[0].text.find(t.why), std::string::npos) << ui.message_boxes[0].text;
            EXPECT_EQ(c.GetFocus(), dlg_file_paths::IDC_MIDI_FOLDER);
        }
    }
    std::filesystem::remove_all(typed);
}

// The language id is the hexadecimal number between "res" and ".lang": res7 is 7, German, and
// res40C is 0x40C, French. English is listed without a file of its own, and names with another
// ending or form, such as res7.dll and readme.txt, are passed over.
TEST_F(PreferencesTest, TheLanguageListNamesEachLanguageFileAndSelectsTheCurrentOne) {
    host.entries = {"res7.lang", "res40C.lang", "resZZ.lang", "res7.dll", "readme.txt", "res3FF.lang"};
    host.language = 7;
    dlg_global_settings page(host);
    platform::MemoryPageControls c(dlg_global_settings::Template());
    page.OnInitDialog(c);
    // resZZ reads as language 0 and res3FF as 0x3FF: no names, so left out.
    EXPECT_EQ(c.Items(dlg_global_settings::IDC_LANGUAGE),
              (std::vector<std::string>{"English", "French", "German"}));
    EXPECT_EQ(
        c.GetItemText(dlg_global_settings::IDC_LANGUAGE, c.GetCurSel(dlg_global_settings::IDC_LANGUAGE)),
        "German");
    // The item carries the language id as its data, so the choice does not depend on the order of
    // the names.
    EXPECT_EQ(c.GetItemData(dlg_global_settings::IDC_LANGUAGE, 1), 0x40C);
    c.Choose(page, dlg_global_settings::IDC_LANGUAGE, 1);
    EXPECT_TRUE(c.IsModified());
    ASSERT_TRUE(page.OnApply(c));
    // The file name is hexadecimal but the id is recorded in decimal: 0x40C is 4 * 256 + 12 =
    // 1036.
    EXPECT_EQ(host.changes, (std::vector<std::string>{"language 1036"}));
}

// Each row sets the stored values, clicks some switches and compares the full record of the apply,
// so an unwanted write fails the row as surely as a missing one.
TEST_F(PreferencesTest, TheGeneralSwitchesWriteOnlyWhatChanged) {
    struct row {
        const char* name;
        bool auto_reload_before;
        int load_last_before;
        bool high_quality_available;
        std::vector<int> clicks;
        std::vector<std::string> changes;
    };
    using g = dlg_global_settings;
    // Every row ends in "language 9" because the page loads the selected language at each apply,
    // changed or not. Turning auto-reload on also reloads the plug-ins, turning it off does not. A
    // stored 2 shows as unticked, so it survives an untouched apply and one click turns it into 1.
    const std::vector<row> rows = {
        {"nothing changed", false, 1, true, {}, {"language 9"}},
        {"auto-reload on", false, 1, true, {g::IDC_AUTO_RELOAD}, {"auto-reload on", "reload", "language 9"}},
        {"auto-reload off", true, 1, true, {g::IDC_AUTO_RELOAD}, {"auto-reload off", "language 9"}},
        {"load last off", false, 1, true, {g::IDC_LOAD_LAST}, {"LoadLastFile 0", "language 9"}},
        {"a stored 2 stays", false, 2, true, {}, {"language 9"}},
        {"a stored 2 ticked", false, 2, true, {g::IDC_LOAD_LAST}, {"LoadLastFile 1", "language 9"}},
        {"high quality off", false, 1, true, {g::IDC_HIGH_QUALITY}, {"HiQualityGraphics 0", "language 9"}},
        {"no anti-aliasing", false, 1, false, {g::IDC_HIGH_QUALITY}, {"language 9"}},
    };
    for (const row& r : rows) {
        // A host of its own for each row keeps the changes of one row out of the next.
        prefs_recording_host h;
        h.auto_reload = r.auto_reload_before;
        h.load_last = r.load_last_before;
        h.high_quality_available = r.high_quality_available;
        g page(h);
        platform::MemoryPageControls c(g::Template());
        page.OnInitDialog(c);
        // The host still answers true for high quality here, yet the box must be disabled and
        // unticked when the feature is unavailable. The click in that row then has no effect on
        // what is written.
        if (!r.high_quality_available) {
            EXPECT_FALSE(c.IsWindowEnabled(g::IDC_HIGH_QUALITY)) << r.name;
            EXPECT_FALSE(c.GetCheck(g::IDC_HIGH_QUALITY)) << r.name;
        }
        for (const int id : r.clicks) c.Click(page, id);
        ASSERT_TRUE(page.OnApply(c)) << r.name;
        EXPECT_EQ(h.changes, r.changes) << r.name;
    }
}

// The suppress switch does not go through the host: its effect is read back from the wave modules'
// own function. The switch has to wait for the apply, so the value is checked on both sides of it.
TEST_F(PreferencesTest, TheSuppressSwitchIsTheWavePlayersAndTheTranslationButtonOpensItsPage) {
    dlg_global_settings page(host);
    platform::MemoryPageControls c(dlg_global_settings::Template());
    page.OnInitDialog(c);
    EXPECT_FALSE(c.GetCheck(dlg_global_settings::IDC_SUPPRESS_WAVE_ERRORS));
    c.Click(page, dlg_global_settings::IDC_SUPPRESS_WAVE_ERRORS);
    EXPECT_FALSE(suppress_wave_file_errors()) << "nothing changes before the apply";
    ASSERT_TRUE(page.OnApply(c));
    EXPECT_TRUE(suppress_wave_file_errors());
    EXPECT_FALSE(c.IsWindowEnabled(dlg_global_settings::IDC_TRANSLATION_PAGE)) << "no address is set";

    host.translation_page = "https://example.org/translate";
    // A new page is opened after the address is set, so that its button is set up with the address
    // in place.
    dlg_global_settings with_address(host);
    platform::MemoryPageControls c2(dlg_global_settings::Template());
    with_address.OnInitDialog(c2);
    c2.Click(with_address, dlg_global_settings::IDC_TRANSLATION_PAGE);
    // The earlier apply has already recorded changes in the same host, so only the last entry is
    // compared.
    EXPECT_EQ(host.changes.back(), "web https://example.org/translate");
}

// The stored device is the second one, so the picture of the audio page also shows that a
// selection other than the first item is drawn.
TEST_F(PreferencesTest, EachPageAsTheSheetShowsIt) {
    prefs_fake_driver pcm(false, {{"Built-in Audio", "hw:0"}, {"USB Interface", "hw:1"}});
    host.drivers = {&pcm};
    host.audio_out = "hw:1";
    host.entries = {"res7.lang"};
    dlg_audio_prop audio_page(host);
    dlg_file_paths paths(host);
    dlg_global_settings general(host);
    const std::vector<platform::SheetPage> pages{{dlg_audio_prop::Template(), &audio_page},
                                                 {dlg_file_paths::Template(), &paths},
                                                 {dlg_global_settings::Template(), &general}};
    const char* names[] = {"preferences_audio.png", "preferences_folders.png", "preferences_general.png"};
    // The whole set of pages is passed each time and i picks the one in front, so names must keep
    // the order of pages.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(names[i]);
        expect_golden(platform::RenderSheet("Preferences", pages, i), names[i]);
    }
}

// Help depends on the page in front: the audio page opens its topic and the other two report
// false. The test then checks that the topic really exists in the help page on disk.
TEST_F(PreferencesTest, TheSheetsHelpOpensTheAudioPagesTopicOnly) {
    host.entries = {"res7.lang"};
    dlg_audio_prop audio_page(host);
    dlg_file_paths paths(host);
    dlg_global_settings general(host);
    platform::MemoryPropertySheet sheet({{dlg_audio_prop::Template(), &audio_page},
                                         {dlg_file_paths::Template(), &paths},
                                         {dlg_global_settings::Template(), &general}},
                                        0);
    ASSERT_TRUE(sheet.HasHelp());
    EXPECT_TRUE(sheet.Help());
    EXPECT_EQ(ui.help_pages, (std::vector<std::string>{"getting_started.htm#q2"}));
    for (int page : {1, 2}) {
        sheet.ShowPage(page);
        EXPECT_FALSE(sheet.Help()) << "page " << page << " has no help topic";
    }
    // The count is still one, so the two refused requests did not open anything either.
    EXPECT_EQ(ui.help_pages.size(), 1u);
    EXPECT_TRUE(host.changes.empty()) << "help writes nothing";

    // The topic is a place on a page installed with the program.
    const char* root = std::getenv("KV_TEST_DATA");
    // The help folder is found from the test data folder by going two levels up, so KV_TEST_DATA
    // must sit two levels below the folder that holds resources. Without the variable the path is
    // relative to the working directory.
    std::ifstream page(std::filesystem::path(root ? root : "tests/data") / "../../resources/help" /
                       "getting_started.htm");
    ASSERT_TRUE(page.good()) << "getting_started.htm is among the help pages";
    std::stringstream text;
    text << page.rdbuf();
    // The part of the topic after "#" has to match an id in the page, or the link would open the
    // page without going to the place.
    EXPECT_NE(text.str().find("id=\"q2\""), std::string::npos) << "the page has the place q2";
}

} // namespace
} // namespace kv::test
