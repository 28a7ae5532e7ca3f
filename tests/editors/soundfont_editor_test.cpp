// The SoundFont editors on the document side: the settings text, loading a bank through the
// editor (the same name twice, a missing file), the bank and patch lists, choosing from the menus
// (a bank without the current program moves to its first playable one), the enable switch, the
// load button, unloading, the picture, a document that keeps its settings byte for byte, and a
// twin in a running engine that plays the bank the editor handed it, as numpy hears it.

#include "editors/soundfont_editor.h"

#include "engine/scheduler.h"
#include "model/base/model_services.h"
#include "model/catalogue/module_factory.h"
#include "model/document/container.h"
#include "model/document/container_registration.h"
#include "model/document/document.h"
#include "model/document/objects/plug.h"
#include "modules/control/soundfont_player.h"
#include "modules/sound/sf2_builder.h"
#include "modules/sound/soundfont_bank.h"
#include "modules/sound/soundfont_osc.h"
#include "platform/framework/archive.h"
#include "platform/framework/file.h"
#include "platform/framework/user_services.h"
#include "support/command.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "tools/fake_drawn_host.h"
#include "tools/module_rig.h"
#include "tools/patch_builder.h"
#include "tools/reference_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kv {
namespace {

using test::sf2_builder;

// Bank 0: presets 0 "saw" (a ramp), 1 "sine" (441 Hz at key 69, recorded at 44.1 kHz) and 5
// "sine too" reach samples, 3 "rom" only a ROM sample. Bank 128: 0 "drums". Bank 7: only 0 "rom
// too", a ROM sample.
std::string write_editor_bank(const test::TempDir& dir, const std::string& name) {
    sf2_builder b;
    const auto add = [&b](size_t length, const auto& value) {
        const auto start = static_cast<uint32_t>(b.data.size());
        for (size_t i = 0; i < length; ++i) b.data.push_back(value(i));
        b.data.resize(b.data.size() + 46, 0);
        return start;
    };
    const uint32_t ramp = add(1000, [](size_t i) { return static_cast<int16_t>(i * 16); });
    const uint32_t sine = add(4000, [](size_t i) {
        return static_cast<int16_t>(std::lround(16000.0 * std::sin(2.0 * std::numbers::pi * i / 100.0)));
    });
    b.samples = {{"ramp", ramp, ramp + 1000, ramp + 100, ramp + 900, 44100, 60},
                 {"sine", sine, sine + 4000, sine + 100, sine + 3900, 44100, 69},
                 {"rom", 0, 50, 0, 50, 44100, 60, 0, 0, sf_rom_sample | sf_mono_sample}};
    b.instruments = {{"ramp", {{{sf_gen::sample_modes, 1}, {sf_gen::sample_id, 0}}}},
                     {"sine", {{{sf_gen::sample_modes, 1}, {sf_gen::sample_id, 1}}}},
                     {"rom", {{{sf_gen::sample_id, 2}}}}};
    b.presets = {
        {"saw", 0, 0, {{{sf_gen::instrument, 0}}}},     {"sine", 0, 1, {{{sf_gen::instrument, 1}}}},
        {"rom", 0, 3, {{{sf_gen::instrument, 2}}}},     {"sine too", 0, 5, {{{sf_gen::instrument, 1}}}},
        {"drums", 128, 0, {{{sf_gen::instrument, 1}}}}, {"rom too", 7, 0, {{{sf_gen::instrument, 2}}}}};
    const std::vector<uint8_t> bytes = b.bytes();
    return dir.write(name, std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// What the editors ask of the engine: the notifications, and where a running rig takes them.
class soundfont_engine final : public engine_link {
  public:
    void SendNotify(engine_module& twin, int code, int value, bool) override {
        if (queue != nullptr) {
            // Another thread runs the engine: the notification waits in the queue for its turn.
            queue->send_notify(dynamic_cast<ug_base*>(&twin), code, value);
            return;
        }
        sent.push_back(code);
        if (rig != nullptr) rig->notify(dynamic_cast<ug_base*>(&twin), code, value);
    }
    void SetPlugDefaultFromText(engine_module&, int index, const std::string& text) override {
        plug_values.push_back(std::to_string(index) + " = " + text);
    }
    std::vector<int> sent;
    std::vector<std::string> plug_values; // passed to a twin's plug
    test::module_rig* rig = nullptr;
    KvAudioMaster* queue = nullptr; // set: notifications travel through its editor queue
};

// Logs the texts and lines of a picture.
class soundfont_recorder final : public owner_drawn_surface {
  public:
    platform::Size GetSize() override { return {100, 56}; }
    platform::Rect GetClipBox() override { return {0, 0, 100, 56}; }
    void PushClip(const platform::Rect&) override {}
    void PopClip() override {}
    void FillRect(const platform::Rect&, owner_drawn_colour) override {}
    void FrameRect(const platform::Rect&, owner_drawn_colour) override {}
    void Polyline(std::span<const platform::Point> points, owner_drawn_colour, int) override {
        lines.emplace_back(points.begin(), points.end());
    }
    void DrawSmoothPath(std::span<const point_f>, bool, owner_drawn_colour, uint8_t, float) override {}
    void SetPixel(int, int, owner_drawn_colour) override {}
    void DrawPixels(int, int, int, int, const uint32_t*, int) override {}
    void SelectTextStyle(std::string_view) override { colour = 0; }
    void SetTextColour(owner_drawn_colour c) override { colour = c; }
    void DrawText(int x, int y, std::string_view s, align) override {
        texts.push_back({x, y, std::string(s), colour});
    }
    platform::Size GetTextExtent(std::string_view s) override { return {5 * static_cast<int>(s.size()), 8}; }

    struct text {
        int x, y;
        std::string s;
        owner_drawn_colour colour;
        bool operator==(const text&) const = default;
    };
    std::vector<text> texts;
    std::vector<std::vector<platform::Point>> lines;
    owner_drawn_colour colour = 0;
};

class SoundFontEditorTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        test::register_catalogue();
        register_container_module(ModuleFactory::Instance());
        register_soundfont_editors(ModuleFactory::Instance());
        register_document_classes();
    }
    SoundFontEditorTest() {
        setenv("KORVANTIS_CONFIG_DIR", (dir / "config").c_str(), 1);
        program_model_services().engine_twins = &engine;
        platform::set_user_services(&ui);
        bank = write_editor_bank(dir, "editor.sf2");
    }
    ~SoundFontEditorTest() override {
        for (auto& m : made) m->ClearDspObject();
        made.clear();
        platform::set_user_services(nullptr);
        program_model_services().engine_twins = &installed_engine;
        unsetenv("KORVANTIS_CONFIG_DIR");
    }
    template <class T = Ctl_SamplePlay2>
    T& make(const std::string& id = "Soundfont Player") {
        std::unique_ptr<CUG> m{ModuleFactory::Instance().CreateModule(id)};
        auto* typed = dynamic_cast<T*>(m.get());
        EXPECT_NE(typed, nullptr) << id;
        (void)m.release();
        made.emplace_back(typed);
        typed->Initialise(false);
        typed->SetTitle("Piano");
        return *typed;
    }

    test::TempDir dir;
    engine_link& installed_engine = get_engine_link();
    soundfont_engine engine;
    platform::RecordingUserServices ui;
    std::string bank;
    std::vector<std::unique_ptr<Ctl_Soundfont_base>> made;
};

// --- Settings text ---------------------------------------------------------------------------------

TEST_F(SoundFontEditorTest, SettingsTextsHoldSixteenChannelsAndShortOnesGiveTheDefaults) {
    soundfont_channels chosen{};
    chosen[0] = {5, 0, true};
    chosen[3] = {127, 128, false};
    const std::string text = soundfont_settings::format("piano.sf2", chosen);
    EXPECT_EQ(text.substr(0, 30), "piano.sf2,  0   5 1,  0   0 1,");
    EXPECT_EQ(text.size(), 9u + 16 * 10 + 1);
    EXPECT_EQ(text.substr(39, 11), ",128 127 0,");
    const auto [file, part] = soundfont_settings::split(text);
    EXPECT_EQ(file, "piano.sf2");
    EXPECT_EQ(soundfont_settings::parse(part), chosen);

    struct parse_case {
        const char* what;
        std::string part;
        soundfont_channel first, last;
    };
    const soundfont_channel defaults{0, 0, true};
    const parse_case cases[] = {
        {"no settings part", "", defaults, defaults},
        {"127 characters are not read", "," + std::string(126, '9'), defaults, defaults},
        {"items cut short carry the last values",
         ", 12  34 0," + std::string(130, ' '),
         {34, 12, false},
         {0, 0, false}},
        {"a comma before the enabled digit keeps it",
         "," + std::string("  1   2,") + std::string(130, ','),
         {2, 1, true},
         {0, 0, true}},
        {"out-of-range numbers are held to the range",
         ",999 999 1," + std::string(130, ' '),
         {127, 255, true},
         {0, 0, true}},
    };
    for (const parse_case& c : cases) {
        SCOPED_TRACE(c.what);
        const soundfont_channels got = soundfont_settings::parse(c.part);
        EXPECT_EQ(got[0], c.first);
        EXPECT_EQ(got[15], c.last);
    }
}

// --- Loading ---------------------------------------------------------------------------------------

TEST_F(SoundFontEditorTest, AFileNameAloneLoadsTheBankWithTheDefaultChannels) {
    Ctl_SamplePlay2& p = make();
    EXPECT_EQ(p.BankListText(), "<none>");
    p.SetPatchValueText(-1, bank);
    ASSERT_NE(p.GetBank(), nullptr);
    EXPECT_EQ(p.GetLoadedFile(), bank);
    for (int c = 0; c < 16; ++c) {
        const soundfont_channel& ch = p.GetChannels()[static_cast<size_t>(c)];
        EXPECT_EQ(ch, (soundfont_channel{0, c == 9 ? 128 : 0, true})) << c;
    }
    EXPECT_EQ(p.GetBank()->program(4), CSoundFont::no_program) << "only a twin selects in the bank";
    // The applied settings are written back as the text.
    EXPECT_EQ(p.GetPatchValueText(-1), soundfont_settings::format(bank, p.GetChannels()));
    EXPECT_TRUE(ui.message_boxes.empty());

    // The same name again keeps the bank.
    const CSoundFont* loaded = p.GetBank();
    p.SetPatchValueText(-1, bank);
    EXPECT_EQ(p.GetBank(), loaded);
    EXPECT_EQ(p.GetBank()->reference_count(), 1) << "the editor's own reference only";
}

TEST_F(SoundFontEditorTest, AMissingOrDamagedFileIsNamedAndLeavesNoBank) {
    const struct {
        std::string name;
        const char* why; // the reason the message ends with
    } cases[] = {
        {dir / "missing.sf2", ": file not found (cannot open: No such file or directory)"},
        {dir.write("junk.sf2", std::string("RIFF\x04\0\0\0WAVE", 12)),
         ": The file is not a SoundFont 2 bank."},
    };
    for (const auto& [name, why] : cases) {
        SCOPED_TRACE(name);
        ui.message_boxes.clear();
        Ctl_SamplePlay2& p = make();
        p.SetPatchValueText(-1, bank);
        ASSERT_NE(p.GetBank(), nullptr);
        p.SetPatchValueText(-1, name);
        EXPECT_EQ(p.GetBank(), nullptr);
        EXPECT_EQ(p.GetLoadedFile(), "");
        ASSERT_EQ(ui.message_boxes.size(), 1u);
        EXPECT_EQ(ui.message_boxes[0].text, "Piano: Can't load file: " + name + why);
        // A note in the window; a headless run fails on it, the player being silent.
        EXPECT_EQ(ui.message_boxes[0].style & platform::mb_icon_mask, platform::mb_icon_information);
        EXPECT_TRUE(platform::reports_failure(ui.message_boxes[0].style));
        EXPECT_EQ(p.BankListText(), "<none>");
        EXPECT_EQ(p.PatchListText(), "<none>");
        soundfont_recorder picture;
        test::fake_drawn_host host({100, 56});
        p.OnOwnerDrawnPaint(host, picture);
        EXPECT_EQ(picture.texts.front().s, "NOT LOADED");
    }
}

TEST_F(SoundFontEditorTest, ListsOfferBanksThatReachASampleAndThePlayablePresetsByNumber) {
    for (const char* id : {"Soundfont Player", "Soundfont Oscillator"}) {
        SCOPED_TRACE(id);
        Ctl_Soundfont_base& p = make<Ctl_Soundfont_base>(id);
        CPlug2* bank_plug = p.FindPlug("Bank");
        CPlug2* patch_plug = p.FindPlug("Patch");
        ASSERT_NE(bank_plug, nullptr);
        ASSERT_NE(patch_plug, nullptr);
        EXPECT_EQ(bank_plug->get_metadata_text(), "<none>") << "no bank yet";
        EXPECT_EQ(patch_plug->get_metadata_text(), "<none>");
        p.SetPatchValueText(-1, bank);
        EXPECT_EQ(p.BankListText(), "Bank   0=0,Bank 128=128") << "bank 7 holds only a ROM sample";
        // Presets 0, 1 and 5: the third needs its number, the first two follow on.
        EXPECT_EQ(p.PatchListText(), "  1 - saw,  2 - sine,  6 - sine too=5");
        // The plugs themselves offer the lists, as the property pane and wired lists read them.
        EXPECT_EQ(bank_plug->get_metadata_text(), p.BankListText());
        EXPECT_EQ(patch_plug->get_metadata_text(), p.PatchListText());
    }
    Ctl_SamplePlay2& p = make();
    p.SetPatchValueText(-1, bank);
    p.ChooseFromMenu(Ctl_Soundfont_base::drop_channel, 9);
    EXPECT_EQ(p.PatchListText(), "  1 - drums");
    EXPECT_EQ(p.FindPlug("Patch")->get_metadata_text(), "  1 - drums");
    Cosc_sf& o = make<Cosc_sf>("Soundfont Oscillator");
    EXPECT_EQ(o.FindPlug("Pitch")->get_metadata_text(), "100, 0, 10, 0") << "other plugs keep their lists";
}

// --- Choosing --------------------------------------------------------------------------------------

TEST_F(SoundFontEditorTest, ChoicesReachTheBankThePlugsAndTheText) {
    Ctl_SamplePlay2& p = make();
    p.SetPatchValueText(-1, bank);
    p.ChooseFromMenu(Ctl_Soundfont_base::drop_channel, 2);
    p.ChooseFromMenu(Ctl_Soundfont_base::drop_program, 5);
    EXPECT_EQ(p.GetChannels()[2].program, 5);
    EXPECT_EQ(p.GetBank()->program(2), CSoundFont::no_program) << "only a twin selects in the bank";
    EXPECT_EQ(p.FindPlug("Patch")->GetValueText(), "5");
    EXPECT_EQ(soundfont_settings::parse(soundfont_settings::split(p.GetPatchValueText(-1)).second)[2].program,
              5);

    // Bank 128 has no program 5: the channel moves to its first playable preset, 0.
    p.ChooseFromMenu(Ctl_Soundfont_base::drop_bank, 128);
    EXPECT_EQ(p.GetChannels()[2], (soundfont_channel{0, 128, true}));
    EXPECT_EQ(p.FindPlug("Bank")->GetValueText(), "128");
    EXPECT_EQ(p.FindPlug("Patch")->GetValueText(), "0");

    // The "Patch" plug chooses for the current channel too.
    p.FindPlug("Patch")->SetValueText("0");
    p.ChooseFromMenu(Ctl_Soundfont_base::drop_bank, 0);
    p.FindPlug("Patch")->SetValueText("1");
    EXPECT_EQ(p.GetChannels()[2].program, 1);
    EXPECT_EQ(p.GetChannels()[0].program, 0) << "other channels keep theirs";
}

TEST_F(SoundFontEditorTest, TheDisplaysButtonsEnableChannelsOpenMenusAndLoad) {
    Ctl_SamplePlay2& p = make();
    test::fake_drawn_host host({100, 56});
    // [LOAD] before anything is loaded: the chosen file is loaded.
    ui.file_dialog_answers.push_back(bank);
    p.OnOwnerDrawnLButtonUp(host, 0, 10, 50);
    ASSERT_EQ(ui.file_dialogs.size(), 1u);
    EXPECT_NE(ui.file_dialogs[0].filter.find("*.sf2"), std::string::npos);
    ASSERT_NE(p.GetBank(), nullptr);

    // The enable switch.
    p.OnOwnerDrawnLButtonUp(host, 0, 45, 5);
    EXPECT_FALSE(p.GetChannels()[0].enabled);
    EXPECT_TRUE(p.GetBank()->enabled(0)) << "only a twin switches the bank's channels";
    EXPECT_EQ(p.GetPatchValueText(-1).substr(bank.size(), 11), ",  0   0 0,");

    // The arrows: channel, bank and program menus.
    ui.popup_menu_answers = {34927 + 3, 34927 + 128, 34927 + 0};
    p.OnOwnerDrawnLButtonUp(host, 0, 95, 4);
    ASSERT_EQ(ui.popup_menus.size(), 1u);
    EXPECT_EQ(ui.popup_menus[0].size(), 16u);
    EXPECT_EQ(ui.popup_menus[0][3].text, "Chan  4");
    EXPECT_EQ(p.GetCurrentChannel(), 3);
    p.OnOwnerDrawnLButtonUp(host, 0, 95, 16);
    ASSERT_EQ(ui.popup_menus.size(), 2u);
    ASSERT_EQ(ui.popup_menus[1].size(), 2u);
    EXPECT_EQ(ui.popup_menus[1][1].text, "Bank 128");
    EXPECT_EQ(ui.popup_menus[1][1].id, 34927 + 128);
    EXPECT_EQ(p.GetChannels()[3].bank, 128);
    p.OnOwnerDrawnLButtonUp(host, 0, 100, 33);
    ASSERT_EQ(ui.popup_menus.size(), 3u);
    ASSERT_EQ(ui.popup_menus[2].size(), 1u);
    EXPECT_EQ(ui.popup_menus[2][0].text, "  1 - drums");
    // Beside the arrows nothing opens.
    p.OnOwnerDrawnLButtonUp(host, 0, 90, 16);
    p.OnOwnerDrawnLButtonUp(host, 0, 95, 40);
    EXPECT_EQ(ui.popup_menus.size(), 3u);

    // The oscillator has one channel: no channel arrow and no switch.
    Cosc_sf& o = make<Cosc_sf>("Soundfont Oscillator");
    o.SetPatchValueText(-1, bank);
    o.OnOwnerDrawnLButtonUp(host, 0, 45, 5);
    EXPECT_TRUE(o.GetChannels()[0].enabled);
    o.OnOwnerDrawnLButtonUp(host, 0, 95, 4);
    EXPECT_EQ(ui.popup_menus.size(), 3u);
}

TEST_F(SoundFontEditorTest, UnloadingEmptiesTheTextAndTheDisplay) {
    Ctl_SamplePlay2& p = make();
    p.SetPatchValueText(-1, bank);
    PopupMenu menu;
    p.AddContextMenuItems(menu, 0, 0, VIEW_PANEL);
    ASSERT_FALSE(menu.empty());
    EXPECT_EQ(menu.back().id, Ctl_Soundfont_base::ID_UNLOAD);
    EXPECT_EQ(menu.back().text, "Unload Soundfont");
    p.OnMenuCommand(VIEW_PANEL, Ctl_Soundfont_base::ID_UNLOAD);
    EXPECT_EQ(p.GetBank(), nullptr);
    EXPECT_EQ(p.GetPatchValueText(-1), "");
    PopupMenu after;
    p.AddContextMenuItems(after, 0, 0, VIEW_PANEL);
    EXPECT_NE(after.back().id, Ctl_Soundfont_base::ID_UNLOAD);
}

TEST_F(SoundFontEditorTest, ThePictureShowsChannelBankAndPreset) {
    Ctl_SamplePlay2& p = make();
    p.SetPatchValueText(-1, bank);
    p.ChooseFromMenu(Ctl_Soundfont_base::drop_program, 1);
    test::fake_drawn_host host({100, 56});
    soundfont_recorder picture;
    p.OnOwnerDrawnPaint(host, picture);
    const std::vector<soundfont_recorder::text> expected = {{0, 0, "CH  1", 0},
                                                            {40, 0, "[ON ]", 0},
                                                            {0, 12, "BNK   0", 0},
                                                            {0, 24, "2 - sine", 0},
                                                            {1, 44, "[LOAD]", 0}};
    EXPECT_EQ(picture.texts, expected);
    ASSERT_EQ(picture.lines.size(), 3u) << "three arrows";
    EXPECT_EQ(picture.lines[0].front(), (platform::Point{92, 3}));
    EXPECT_EQ(picture.lines[2][2], (platform::Point{96, 31}));

    // A disabled channel, a ROM-only preset, the oscillator's two arrows.
    p.OnOwnerDrawnLButtonUp(host, 0, 45, 5);
    p.ChooseFromMenu(Ctl_Soundfont_base::drop_program, 3);
    soundfont_recorder off;
    p.OnOwnerDrawnPaint(host, off);
    EXPECT_EQ(off.texts[1], (soundfont_recorder::text{40, 0, "[OFF]", 0x3250DC}));
    EXPECT_EQ(off.texts[3].s, "4 - ROM SAMPLE NA");
    Cosc_sf& o = make<Cosc_sf>("Soundfont Oscillator");
    o.SetPatchValueText(-1, bank);
    soundfont_recorder osc;
    o.OnOwnerDrawnPaint(host, osc);
    EXPECT_EQ(osc.texts.front().s, "BNK   0");
    EXPECT_EQ(osc.lines.size(), 2u);
}

// --- Documents -------------------------------------------------------------------------------------

TEST_F(SoundFontEditorTest, ADocumentKeepsTheBankAndChoicesAndReadsBackToTheSameBytes) {
    test::quiet_host host;
    program_model_services().documents = &host;
    const std::string first = dir / "players.kv1";
    const std::string second = dir / "again.kv1";
    {
        CKorvantisDocBase document;
        ASSERT_TRUE(document.OnNewDocument());
        test::patch_builder build{*document.GetMainContainer()};
        auto* p = dynamic_cast<Ctl_SamplePlay2*>(build.add("Soundfont Player", "Player", 10, 10));
        auto* o = dynamic_cast<Cosc_sf*>(build.add("Soundfont Oscillator", "Osc", 200, 10));
        ASSERT_TRUE(p != nullptr && o != nullptr);
        p->SetPatchValueText(-1, bank);
        p->ChooseFromMenu(Ctl_Soundfont_base::drop_channel, 4);
        p->ChooseFromMenu(Ctl_Soundfont_base::drop_program, 5);
        o->SetPatchValueText(-1, bank);
        o->ChooseFromMenu(Ctl_Soundfont_base::drop_program, 1);
        // The oscillator keeps a text per program; outside a patch selector the file holds one,
        // which reading gives every program, so the first file is written from that state too.
        o->CopyPatchValue(0, 1, CControl::max_patches - 1);
        ASSERT_TRUE(document.OnSaveDocument(first));
    }
    {
        CKorvantisDocBase document;
        ASSERT_TRUE(document.OnOpenDocument(first));
        Ctl_SamplePlay2* p = nullptr;
        Cosc_sf* o = nullptr;
        for (CDocOb* child : document.GetMainContainer()->GetChildren()) {
            if (auto* x = dynamic_cast<Ctl_SamplePlay2*>(child)) p = x;
            if (auto* x = dynamic_cast<Cosc_sf*>(child)) o = x;
        }
        ASSERT_TRUE(p != nullptr && o != nullptr);
        ASSERT_NE(p->GetBank(), nullptr);
        EXPECT_EQ(p->GetChannels()[4].program, 5);
        ASSERT_NE(o->GetBank(), nullptr);
        EXPECT_EQ(o->GetChannels()[0].program, 1);
        ASSERT_TRUE(document.OnSaveDocument(second));
    }
    auto bytes = [](const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    };
    EXPECT_EQ(bytes(first), bytes(second));
    EXPECT_TRUE(ui.message_boxes.empty());
    program_model_services().documents = nullptr;
}

// --- Heard -----------------------------------------------------------------------------------------

// Runs numpy on the samples in a file and returns what it prints.
std::string numpy_says(const std::string& program) {
    return test::run_judge("/usr/bin/python3 -c " + test::shell_quoted(program)).output;
}

// A key played into the player's twin sounds the preset the editor chose from the bank the editor
// loaded; numpy finds its pitch. A choice made while the engine runs is heard from the next note.
TEST_F(SoundFontEditorTest, ANoteThroughTheEditorsBankSoundsAtThePresetsPitch) {
    Ctl_SamplePlay2& p = make();
    p.SetPatchValueText(-1, bank);
    p.ChooseFromMenu(Ctl_Soundfont_base::drop_program, 1); // the 441 Hz sine at key 69
    test::module_rig rig(44100.0f, 64);
    auto* twin = dynamic_cast<ug_sample_player2*>(rig.adopt(p.CreateDspObject()));
    ASSERT_NE(twin, nullptr);
    engine.rig = &rig;
    // The graph build gives the twin's plugs the document's values.
    for (const char* plug : {"Bank", "Patch"}) rig.set(twin, plug, p.FindPlug(plug)->GetValueText());
    test::rig_midi_source* keys = rig.midi_source(twin, "MIDI In");
    test::rig_capture* out = rig.capture(twin, "Right Out");
    rig.at(100, [&] { keys->send(0x90 | 69 << 8 | 100 << 16); });
    rig.run(8820);
    ASSERT_EQ(twin->bank(), p.GetBank()) << "the twin plays the editor's bank object";

    // Key 81 an octave up, after the program was moved to the ramp and back to the sine elsewhere.
    p.ChooseFromMenu(Ctl_Soundfont_base::drop_program, 0);
    rig.run(64);
    EXPECT_EQ(p.GetBank()->program(0), 0) << "applied by the twin";
    p.ChooseFromMenu(Ctl_Soundfont_base::drop_program, 5); // the sine again, by another preset
    rig.at(rig.now() + 10, [&] { keys->send(0x90 | 81 << 8 | 100 << 16); });
    rig.run(8820);

    std::string samples;
    for (float v : out->samples) samples += std::to_string(v) + "\n";
    const std::string path = dir.write("out.txt", samples);
    const std::string said = numpy_says(
        "import numpy as np\n"
        "x = np.loadtxt('" +
        path +
        "')\n"
        "def pitch(s):\n"
        "    s = s * np.hanning(len(s))\n"
        "    f = np.abs(np.fft.rfft(s, 8 * len(s)))\n"
        "    return np.argmax(f) * 44100.0 / (8 * len(s))\n"
        "print('%.1f %.1f %.4f' % (pitch(x[2000:8000]), pitch(x[11000:17000]), np.abs(x[:100]).max()))\n");
    std::istringstream heard(said);
    double first = 0.0, second = 0.0, before = 1.0;
    heard >> first >> second >> before;
    EXPECT_NEAR(first, 441.0, 2.0) << said;
    EXPECT_NEAR(second, 882.0, 3.0) << said;
    EXPECT_EQ(before, 0.0) << "silence before the key";
    EXPECT_EQ(engine.sent.back(), 1) << "each choice is announced to the twin";

    // A ROM preset chosen while running: the twin says so and the display shows it.
    p.ChooseFromMenu(Ctl_Soundfont_base::drop_program, 3);
    rig.at(rig.now() + 10, [&] { keys->send(0x90 | 60 << 8 | 100 << 16); });
    rig.run(640);
    p.Refresh();
    EXPECT_NE(p.GetEngineStatus(), 0);
    soundfont_recorder picture;
    test::fake_drawn_host host({100, 56});
    p.OnOwnerDrawnPaint(host, picture);
    EXPECT_EQ(picture.texts[4], (soundfont_recorder::text{50, 12, "ROM SAMPLE", 0x0000F0}));
    p.ClearDspObject();
    engine.rig = nullptr;
}

// A program change from MIDI shows in the editor's "Patch" plug at its next refresh, but goes no
// further: the twin made it, and sent back it would reach the twin whenever the editor's thread
// got to it, undoing a later choice at an instant no song sets (the same song rendered
// differently every time).
TEST_F(SoundFontEditorTest, AChoiceTheTwinMadeIsShownAndNotSentBack) {
    Ctl_SamplePlay2& p = make();
    p.SetPatchValueText(-1, bank);
    test::module_rig rig(44100.0f, 64);
    auto* twin = dynamic_cast<ug_sample_player2*>(rig.adopt(p.CreateDspObject()));
    ASSERT_NE(twin, nullptr);
    engine.rig = &rig;
    test::rig_midi_source* keys = rig.midi_source(twin, "MIDI In");
    rig.at(100, [&] { keys->send(0xC0 | 5 << 8); }); // program 6 on channel 1
    rig.run(640);
    ASSERT_EQ(p.GetBank()->program(0), 5);
    engine.plug_values.clear();
    p.Refresh();
    EXPECT_EQ(p.FindPlug("Patch")->GetValueText(), "5") << "the editor shows the twin's choice";
    EXPECT_TRUE(engine.plug_values.empty()) << engine.plug_values.front();
    // A later program change stays: nothing the editor took back undoes it.
    rig.at(rig.now() + 10, [&] { keys->send(0xC0 | 1 << 8); });
    rig.run(640);
    EXPECT_EQ(p.GetBank()->program(0), 1);
    // The user's own choice still reaches the twin.
    p.ChooseFromMenu(Ctl_Soundfont_base::drop_program, 0);
    rig.run(64);
    EXPECT_EQ(p.GetBank()->program(0), 0);
    p.ClearDspObject();
    engine.rig = nullptr;
}

// The oscillator's program chosen at once by its editor on this thread and by program changes
// on the engine thread: whatever the order, after every change the bank's program and the zones
// it plays are the same preset's. Only the engine thread may select in a bank it plays; a second
// writer leaves one program stored and another one's zones selected now and then.
TEST_F(SoundFontEditorTest, TheEditorAndTheEngineChoosingProgramsAtOnceLeaveProgramAndZonesAgreeing) {
    Cosc_sf& o = make<Cosc_sf>("Soundfont Oscillator");
    o.SetPatchValueText(-1, bank);
    test::module_rig rig(44100.0f, 64);
    auto* twin = dynamic_cast<ug_osc_sf*>(rig.adopt(o.CreateDspObject()));
    ASSERT_NE(twin, nullptr);
    rig.run(64);
    const CSoundFont* played = twin->bank();
    ASSERT_EQ(played, o.GetBank());
    // The zone key 69 finds in presets 0 ("saw") and 1 ("sine").
    std::array<const Qzone*, 2> zone_of{};
    for (int p : {1, 0}) {
        twin->on_program_change(0, p);
        zone_of[static_cast<size_t>(p)] = played->FindZone(0, 69, 100);
        ASSERT_NE(zone_of[static_cast<size_t>(p)], nullptr) << p;
    }
    ASSERT_NE(zone_of[0], zone_of[1]);

    constexpr int rounds = 8000;
    engine.queue = &rig.master();
    std::atomic<int> engine_rounds{0};
    std::atomic<int> editor_rounds{0};
    std::atomic<int> disagreements{0};
    std::thread engine_thread([&] {
        const auto agree = [&] {
            const int p = played->program(0);
            if (p < 0 || p > 1 || played->FindZone(0, 69, 100) != zone_of[static_cast<size_t>(p)])
                ++disagreements;
        };
        for (int r = 0; r < rounds; ++r) {
            // Never far ahead of the editor, whose choices would then find no reader.
            if (!test::spin_until([&] { return editor_rounds.load() + 2 >= r; })) return;
            rig.run(64); // takes the editor's choices
            agree();
            for (int k = 0; k < 8; ++k) {
                twin->on_program_change(0, (r + k) % 2);
                agree();
            }
            engine_rounds.store(r + 1);
        }
    });
    for (int r = 0; r < rounds; ++r) {
        o.ChooseFromMenu(Ctl_Soundfont_base::drop_program, r % 2);
        editor_rounds.store(r + 1);
        // Kept a round or so behind the engine, so the queue never fills.
        if (!test::spin_until([&] { return engine_rounds.load() + 2 >= r; })) {
            ADD_FAILURE() << "the engine thread stopped at round " << engine_rounds.load();
            editor_rounds.store(rounds);
            break;
        }
    }
    engine_thread.join();
    engine.queue = nullptr;
    rig.run(64);
    EXPECT_EQ(disagreements.load(), 0);
    EXPECT_EQ(played->FindZone(0, 69, 100), zone_of[static_cast<size_t>(played->program(0) & 1)]);
    o.ClearDspObject();
}

// --- Engine starts and stops -----------------------------------------------------------------------

// A hundred engine starts and stops, each loading one bank before the start and another while
// the twin plays: the twin always plays the editor's bank, and at the end only the editor holds
// a reference. A bank freed twice or while played fails under AddressSanitizer; one never freed
// is reported by LeakSanitizer when the test program ends.
TEST_F(SoundFontEditorTest, AHundredEngineStartsAndStopsWhileBanksLoadLeaveOnlyTheEditorsReference) {
    const std::string other = write_editor_bank(dir, "other.sf2");
    Ctl_SamplePlay2& player = make();
    Cosc_sf& oscillator = make<Cosc_sf>("Soundfont Oscillator");
    for (int cycle = 0; cycle < 100; ++cycle) {
        SCOPED_TRACE("start " + std::to_string(cycle));
        const std::string& first = cycle % 2 == 0 ? bank : other;
        const std::string& second = cycle % 2 == 0 ? other : bank;
        player.SetPatchValueText(-1, first);
        oscillator.SetPatchValueText(-1, first);
        test::module_rig rig(44100.0f, 64);
        engine.rig = &rig;
        auto* played = dynamic_cast<ug_sample_player2*>(rig.adopt(player.CreateDspObject()));
        auto* osc = dynamic_cast<ug_osc_sf*>(rig.adopt(oscillator.CreateDspObject()));
        ASSERT_NE(played, nullptr);
        ASSERT_NE(osc, nullptr);
        test::rig_midi_source* keys = rig.midi_source(played, "MIDI In");
        rig.at(10, [&] { keys->send(0x90 | 69 << 8 | 100 << 16); });
        rig.run(256);
        player.SetPatchValueText(-1, second);
        oscillator.SetPatchValueText(-1, second);
        rig.run(256);
        EXPECT_EQ(played->bank(), player.GetBank());
        EXPECT_EQ(osc->bank(), oscillator.GetBank());
        player.ClearDspObject();
        oscillator.ClearDspObject();
        engine.rig = nullptr;
    }
    for (const Ctl_Soundfont_base* editor :
         {static_cast<Ctl_Soundfont_base*>(&player), static_cast<Ctl_Soundfont_base*>(&oscillator)}) {
        ASSERT_NE(editor->GetBank(), nullptr);
        EXPECT_EQ(editor->GetBank()->reference_count(), 1);
    }
}

// --- Programs --------------------------------------------------------------------------------------

// Whether an editor keeps a settings text per program of its container: the oscillator does,
// whatever its "Ignore Program Change" says (that only tells its engine side whether to hear
// program changes); the player keeps one text for all. In a document's main container another
// program then shows its own (empty) text or the one shared text, and the first program's text
// comes back with it.
TEST_F(SoundFontEditorTest, TheOscillatorKeepsASettingPerProgramAndThePlayerOneForAll) {
    struct follow_case {
        const char* module;
        const char* ignore; // null: the catalogue's default
        bool follows;
    };
    const follow_case cases[] = {
        {"Soundfont Oscillator", nullptr, true},
        {"Soundfont Oscillator", "1", true},
        {"Soundfont Oscillator", "0", true},
        {"Soundfont Player", nullptr, false},
    };
    test::quiet_host host;
    program_model_services().documents = &host;
    {
        CKorvantisDocBase document;
        ASSERT_TRUE(document.OnNewDocument());
        CContainer& main = *document.GetMainContainer();
        for (const follow_case& c : cases) {
            SCOPED_TRACE(std::string(c.module) + ", ignore " + (c.ignore ? c.ignore : "default"));
            auto* editor = dynamic_cast<Ctl_Soundfont_base*>(
                main.AddChild(ModuleFactory::Instance().CreateModule(c.module)));
            ASSERT_NE(editor, nullptr);
            if (c.ignore != nullptr) {
                CPlug2* ignore = editor->FindPlug("Ignore Program Change");
                ASSERT_NE(ignore, nullptr);
                ignore->SetValueText(c.ignore);
            }
            EXPECT_EQ(editor->GetPatchCount(), c.follows ? CControl::max_patches : 1);
            EXPECT_EQ(editor->FollowsPrograms(), c.follows);
            main.SelectPatch(0);
            editor->SetPatchValueText(-1, bank);
            const std::string first = editor->GetPatchValueText(-1);
            ASSERT_EQ(first.substr(0, bank.size()), bank);
            main.SelectPatch(2);
            EXPECT_EQ(editor->GetPatchValueText(-1), c.follows ? std::string() : first);
            main.SelectPatch(0);
            EXPECT_EQ(editor->GetPatchValueText(-1), first);
        }
    }
    program_model_services().documents = nullptr;
}

// --- Against FluidSynth on a General MIDI bank -----------------------------------------------------

// The General MIDI bank the system ships, played through a saved document whose player's editor
// names the bank and chooses a flute for channel 2 (channel 10 keeps the drum bank), against
// FluidSynth playing the same song with that program change. The judge beside the sound tests
// checks every note's onset in both and that both sound the same strongest partial, a harmonic
// of the key.
TEST_F(SoundFontEditorTest, AGeneralMidiSongOnTheEditorsChoicesSoundsAsFluidSynthPlaysIt) {
    const std::string gm_bank = "/usr/share/sounds/sf2/TimGM6mb.sf2";
    ASSERT_TRUE(std::filesystem::exists(gm_bank)) << "scripts/deps.sh installs timgm6mb-soundfont";
    const std::string ours_song = dir / "ours.mid";
    const std::string theirs_song = dir / "theirs.mid";
    const test::judge_result made =
        test::run_python("sf_gm_reference.py", "song '" + ours_song + "' '" + theirs_song + "'");
    ASSERT_EQ(made.exit_code, 0) << made.output;
    const std::string document = dir / "gm.kv1";
    ASSERT_TRUE(test::save_document(document, [&gm_bank](test::patch_builder& p) {
        CUG* keys = p.add("MIDI In", "Keyboard", 40, 40);
        auto* voices = static_cast<CContainer*>(p.add("Container", "Voices", 240, 40));
        CUG* speakers = p.add("Audio Out", "Speakers", 440, 40);
        if (!p.ok) return;
        p.set(voices, "Polyphony", "16");
        test::patch_builder inside{*voices};
        auto* player = dynamic_cast<Ctl_SamplePlay2*>(inside.add("Soundfont Player", "GM", 40, 40));
        if (player == nullptr) {
            p.ok = false;
            return;
        }
        player->SetPatchValueText(-1, gm_bank);
        player->ChooseFromMenu(Ctl_Soundfont_base::drop_channel, 1);
        player->ChooseFromMenu(Ctl_Soundfont_base::drop_program, 73);
        player->ChooseFromMenu(Ctl_Soundfont_base::drop_channel, 0);
        p.wire_in(keys, "MIDI Data", voices, player, "MIDI In");
        p.wire_out(voices, player, "Left Out", speakers, "Left (Mono)");
        p.wire_out(voices, player, "Right Out", speakers, "Right");
        p.ok = p.ok && inside.ok;
    }));
    const std::string ours = dir / "ours.wav";
    const std::string theirs = dir / "theirs.wav";
    const test::judge_result rendered =
        test::run_judge(std::string("'") + KV_RENDER_PATH + "' --midi '" + ours_song + "' '" + document +
                        "' '" + ours + "' 11 48000 64");
    ASSERT_EQ(rendered.exit_code, 0) << rendered.output;
    const test::judge_result reference =
        test::run_judge("fluidsynth -ni -g 1 -R 0 -C 0 -O float -r 48000 -F '" + theirs + "' '" + gm_bank +
                        "' '" + theirs_song + "'");
    ASSERT_EQ(reference.exit_code, 0) << reference.output;
    const test::judge_result judged =
        test::run_python("sf_gm_reference.py", "judge '" + ours + "' '" + theirs + "'");
    EXPECT_EQ(judged.exit_code, 0) << judged.output;
}

// --- Older files -----------------------------------------------------------------------------------

// Writes a SoundFont editor's block as an older file holds it: the module's block, then for the
// player the control's integers, panel rectangle, hint (after revision 60), the two retired
// words (revisions 46 to 52) and the settings text; the oscillator stored its module block alone.
// The class name is put right in the bytes (same length) after writing.
class Xtl_SamplePlay2 : public CUG {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    int revision = 0;
    bool oscillator = false;
    void Serialize(platform::Archive& ar) override {
        // The module's block: its type (by name from revision 79, before that by number, and
        // before 59 with the old parent after it), no plugs, title, not muted, rectangle.
        if (revision >= 79) {
            ar.WriteText(oscillator ? "Soundfont Oscillator" : "Soundfont Player");
        } else {
            ar.WriteInt32(oscillator ? 114 : 86);
            if (revision < 59) ar.WriteObject(nullptr);
        }
        ar.WriteCount(0);
        ar.WriteText("Old Piano");
        ar.WriteInt16(0);
        ar.WriteRect({10, 20, 110, 76});
        if (oscillator) return;
        ar.WriteInt32(1);  // one patch
        ar.WriteInt32(42); // its integer value, never used
        ar.WriteRect({1, 2, 101, 58});
        if (revision > 60) ar.WriteText("old hint");
        if (revision >= 46 && revision <= 52) {
            ar.WriteInt32(7);
            ar.WriteInt32(8);
        }
        ar.WriteText("old.sf2,  0   5 1,");
    }
};
KV_IMPLEMENT_SERIAL(Xtl_SamplePlay2, CUG, 1);

TEST_F(SoundFontEditorTest, OlderFilesAreReadByTheirRevision) {
    const struct {
        const char* stored_class;
        int revision;
        const char* settings; // the first patch's text read
    } cases[] = {
        {"Ctl_SamplePlay2", 50, "old.sf2,  0   5 1,"},
        {"Ctl_SamplePlay2", 61, "old.sf2,  0   5 1,"},
        {"Ctl_SamplePlay2", 75, "old.sf2,  0   5 1,"},
        {"Cosc_sf", 94000, ""},
        {"Cosc_sf", 94729, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.stored_class) + " " + std::to_string(c.revision));
        const std::string stand_in = std::string(c.stored_class) == "Cosc_sf" ? "Xosc_sf" : "Xtl_SamplePlay2";
        Xtl_SamplePlay2 old;
        old.revision = c.revision;
        old.oscillator = stand_in == "Xosc_sf";
        MemFile out;
        {
            platform::Archive ar(out, platform::Archive::Mode::store);
            ar.WriteObject(&old);
            ar.Close();
        }
        std::vector<uint8_t> bytes = out.bytes();
        const std::string written = "Xtl_SamplePlay2";
        auto at = std::search(bytes.begin(), bytes.end(), written.begin(), written.end());
        ASSERT_NE(at, bytes.end());
        if (old.oscillator) {
            // "Xtl_SamplePlay2" becomes "Cosc_sf": the name's length is in front of it.
            const auto name_at = static_cast<size_t>(at - bytes.begin());
            ASSERT_EQ(bytes[name_at - 2], written.size());
            bytes[name_at - 2] = static_cast<uint8_t>(std::string("Cosc_sf").size());
            bytes.erase(at, at + static_cast<std::ptrdiff_t>(written.size()));
            const std::string name = c.stored_class;
            bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(name_at), name.begin(), name.end());
        } else {
            *at = 'C';
        }
        std::unique_ptr<CUG> read;
        {
            const file_version_scope old_file(c.revision);
            MemFile in(bytes);
            platform::Archive ar(in, platform::Archive::Mode::load);
            read = ar.ReadOwned<CUG>();
            EXPECT_EQ(in.GetPosition(), bytes.size()) << "the whole block is read";
        }
        auto* editor = dynamic_cast<Ctl_Soundfont_base*>(read.get());
        ASSERT_NE(editor, nullptr);
        EXPECT_STREQ(editor->GetRuntimeClass()->name, c.stored_class);
        EXPECT_EQ(editor->GetTitle(), "Old Piano");
        ASSERT_NE(editor->GetRecord(), nullptr);
        EXPECT_EQ(editor->GetViewRect(VIEW_STRUCTURE), (DocRect{10, 20, 110, 76}));
        EXPECT_EQ(editor->GetValueDatatype(), CControl::dt_text);
        EXPECT_EQ(editor->GetPatchValueText(0), c.settings);
    }
}

} // namespace
} // namespace kv
