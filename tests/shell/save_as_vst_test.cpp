// Save As VST: the "Settings" and "Embedded Files" pages with their controls in memory, and the
// export on real documents: which patches it takes, what it proposes, where it writes, what it
// leaves of the user's document, and that the host loads and plays what it wrote.

#include "hosting/vst_test_host.h"
#include "hosting/vst_wrapper.h"
#include "model/base/model_services.h"
#include "model/document/container.h"
#include "model/document/document.h"
#include "model/document/objects/plug.h"
#include "model/document/objects/ug.h"
#include "model/document/storage/imbedded_file.h"
#include "model/document/storage/skin_block.h"
#include "panels/skin.h"
#include "platform/framework/archive.h"
#include "platform/framework/file.h"
#include "platform/gui/desktop_services.h"
#include "platform/gui/gui_thread.h"
#include "platform/gui/image/png.h"
#include "platform/gui/input.h"
#include "platform/gui/property_sheet.h"
#include "shell/commands.h"
#include "shell/save_as_vst.h"
#include "shell/views.h"
#include "shell_fixture.h"
#include "tools/patch_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kv::test {
namespace {

namespace fs = std::filesystem;
using platform::MemoryPropertySheet;
using platform::MessageBoxResult;
using settings_page = dlg_SaveVST;
using files_page = dlg_save_vst_files;

CPlug2* spare_audio(CUG* module) {
    CPlug2* spare = nullptr;
    for (CPlug2* p : module->GetPlugs())
        if (p->get_name() == "Audio" && p->GetWireCount() == 0) spare = p;
    return spare;
}

// A synth container as users build one: a MIDI keyboard into it, a note-driven oscillator inside
// on both host channels, and its two outputs to the sound card.
CContainer* add_synth(patch_builder& p, const std::string& title, int y) {
    CUG* keys = p.add("MIDI In", "Keys " + title, 40, y);
    auto* box = static_cast<CContainer*>(p.add("Container", title, 240, y));
    CUG* speakers = p.add("Audio Out", "Speakers " + title, 440, y);
    if (!p.ok) return nullptr;
    patch_builder in{*box};
    CUG* notes = in.add("Midi to CV", "Notes", 40, 40);
    CUG* osc = in.add("Oscillator", "Osc", 240, 40);
    CUG* out = in.add("VST Output", "To Host", 440, 40);
    if (!in.ok) return nullptr;
    in.wire(notes, "Pitch", osc, "Pitch");
    box->AddWire(osc->FindPlug("Audio Out"), spare_audio(out));
    box->AddWire(osc->FindPlug("Audio Out"), spare_audio(out));
    p.wire_in(keys, "MIDI Data", box, notes, "MIDI In");
    p.wire_out(box, osc, "Audio Out", speakers, "Left (Mono)");
    p.wire_out(box, osc, "Audio Out", speakers, "Right");
    return box;
}

// A container with one audio input and one audio output and no MIDI: an effect.
CContainer* add_effect(patch_builder& p) {
    CUG* source = p.add("Oscillator", "Source", 40, 300);
    auto* box = static_cast<CContainer*>(p.add("Container", "Effect", 240, 300));
    CUG* speakers = p.add("Audio Out", "Speakers", 440, 300);
    if (!p.ok) return nullptr;
    patch_builder in{*box};
    CUG* amp = in.add("VCA", "Amp", 40, 40);
    if (!in.ok) return nullptr;
    p.wire_in(source, "Audio Out", box, amp, "Signal");
    p.wire_out(box, amp, "Output", speakers, "Left (Mono)");
    return box;
}

// The document as its file would hold it.
std::vector<uint8_t> image_of(CKorvantisDocBase& document) {
    platform::MemFile file;
    platform::Archive ar(file, platform::Archive::Mode::store);
    document.WriteToArchive(ar);
    ar.Close();
    return file.Detach();
}

// What a loaded plug-in plays in eight blocks after a resume, summed as energy of its left output.
double energy_played(VST_Wrapper& plugin) {
    plugin.SetSampleRate(44100.0f);
    plugin.SetBlockSize(256);
    plugin.Resume();
    std::vector<float> left(256), right(256);
    float* outputs[] = {left.data(), right.data()};
    double energy = 0;
    for (int block = 0; block < 8; ++block) {
        plugin.GetEffect()->processReplacing(plugin.GetEffect(), nullptr, outputs, 256);
        for (float v : left) energy += static_cast<double>(v) * v;
    }
    plugin.Suspend();
    return energy;
}

std::vector<uint8_t> bytes_of(const std::string& path) {
    std::error_code error;
    std::vector<uint8_t> bytes(static_cast<size_t>(fs::file_size(path, error)));
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

class SaveAsVstTest : public ShellTest {
  protected:
    void SetUp() override {
        ShellTest::SetUp();
        program_model_services().documents = &host;
        program_model_services().object_visuals = &visuals;
        ASSERT_TRUE(document.OnNewDocument());
        vst_folder = dir.make_folder("vst");
        // The export copies whatever the template holds; only the cases that load what they
        // exported need the real plug-in, which the sanitised build makes tens of megabytes.
        static const char stand_in[] = "\x7f"
                                       "ELF\0\1\2 a stand-in template\n";
        template_path = dir.write("templates/kv_vst.dat", std::string(stand_in, sizeof stand_in));
        // The skins folder as the program finds it at start-up, and its skins installed as the
        // start-up installs them: the export shows the synth container's panel.
        for (const char* name : {"default", "alpha", "beta", "gamma"}) add_skin(name);
        install_skins();
    }
    // A skin of the program's skins folder with a background of one colour.
    void add_skin(const std::string& name) {
        platform::Image background;
        background.width = background.height = 4;
        background.argb.assign(16, 0xFF203040);
        const std::vector<uint8_t> png = platform::write_png(background);
        dir.write("home/skins/" + name + "/background.png", std::string(png.begin(), png.end()));
    }
    void TearDown() override {
        program_model_services().skin_names = nullptr;
        skin_block_list::Instance().SetStore(nullptr);
        program_model_services().object_visuals = nullptr;
        program_model_services().documents = nullptr;
        ShellTest::TearDown();
    }

    // The export with the template and folders of the test; the sheet ends as `sheet` says.
    CSaveAsVst exporter(std::function<bool(settings_page&, files_page&)> sheet,
                        const std::string& other_template = {}) {
        CSaveAsVst::setup s;
        s.template_path = other_template.empty() ? template_path : other_template;
        s.vst_folder = vst_folder;
        s.trusted_folders = {dir.path()};
        s.show_sheet = std::move(sheet);
        s.save_document = [] { return false; };
        return CSaveAsVst(document, std::move(s));
    }
    // A sheet the user confirms after `edit` changed the pages.
    static std::function<bool(settings_page&, files_page&)>
    confirm(std::function<void(platform::MemoryPageControls&, settings_page&)> edit = {}) {
        return [edit](settings_page& settings, files_page& files) {
            MemoryPropertySheet sheet({{settings_page::Layout(), &settings}, {files_page::Layout(), &files}});
            if (edit) edit(sheet.Page(0), settings);
            return sheet.OK();
        };
    }
    std::vector<std::string> messages() const {
        std::vector<std::string> texts;
        for (const auto& box : ui.message_boxes) texts.push_back(box.text);
        return texts;
    }
    size_t child_count() const { return document.GetMainContainer()->GetChildren().size(); }

    quiet_host host;
    shell_visual_factory visuals; // the program's panels
    recording_vst_host vst_host;
    CKorvantisDocBase document;
    std::string vst_folder;
    std::string template_path; // a stand-in, or the real plug-in where a case loads its export
};

// --- the pages -----------------------------------------------------------------------------------

TEST_F(SaveAsVstTest, SettingsDisablesTheOptionsThatDoNotApplyToTheContainer) {
    patch_builder p{*document.GetMainContainer()};
    CContainer* synth = add_synth(p, "Lead", 40);
    CContainer* effect = add_effect(p);
    ASSERT_TRUE(p.ok && synth && effect);
    struct option_case {
        const char* name;
        CContainer* container;
        bool synth_enabled, mono_enabled, stereo_enabled;
    };
    const option_case cases[] = {
        {"synth: MIDI in, no audio in, two audio outs", synth, true, true, true},
        {"effect: one audio in, one audio out, no MIDI", effect, false, false, false},
    };
    for (const option_case& c : cases) {
        SCOPED_TRACE(c.name);
        settings_page page(c.container, "abcd", "x.so");
        // The export put every option in; the page takes back what cannot apply.
        page.is_synth = page.mono_use = page.stereo_pairs = true;
        MemoryPropertySheet sheet({{settings_page::Layout(), &page}});
        platform::MemoryPageControls& controls = sheet.Page(0);
        EXPECT_EQ(controls.IsWindowEnabled(settings_page::IDC_SYNTH), c.synth_enabled);
        EXPECT_EQ(controls.IsWindowEnabled(settings_page::IDC_MONO), c.mono_enabled);
        EXPECT_EQ(controls.IsWindowEnabled(settings_page::IDC_STEREO), c.stereo_enabled);
        EXPECT_EQ(controls.GetCheck(settings_page::IDC_SYNTH), c.synth_enabled);
        EXPECT_EQ(controls.GetCheck(settings_page::IDC_MONO), c.mono_enabled);
        EXPECT_EQ(controls.GetCheck(settings_page::IDC_STEREO), c.stereo_enabled);
        ASSERT_TRUE(sheet.OK());
        EXPECT_EQ(page.is_synth, c.synth_enabled);
        EXPECT_EQ(page.mono_use, c.mono_enabled);
        EXPECT_EQ(page.stereo_pairs, c.stereo_enabled);
    }
}

// The explanation at the top stands whole inside the page, not cut at its right edge.
TEST_F(SaveAsVstTest, TheSettingsPageShowsItsExplanationWhole) {
    settings_page page(nullptr, "abcd", "x.so");
    expect_golden(platform::RenderSheet("Save As VST", {{settings_page::Layout(), &page}}, 0),
                  "save_as_vst_settings.png");
}

TEST_F(SaveAsVstTest, SettingsHoldsItsFieldsToTheirLimitsAndNeedsAnIdentifier) {
    settings_page page(nullptr, "", "");
    page.programs = "64";
    MemoryPropertySheet sheet({{settings_page::Layout(), &page}});
    platform::MemoryPageControls& controls = sheet.Page(0);
    EXPECT_EQ(controls.GetWindowText(settings_page::IDC_PROGRAMS), "64");
    EXPECT_EQ(controls.Items(settings_page::IDC_PROGRAMS),
              (std::vector<std::string>{"1", "8", "16", "32", "64", "128"}));

    // No identifier: the sheet stays open on it, with the message.
    EXPECT_FALSE(sheet.OK());
    EXPECT_EQ(messages(), std::vector<std::string>{"Enter A 4 Char ID\n"});
    EXPECT_EQ(controls.GetFocus(), settings_page::IDC_ID);

    struct typed_case {
        int id;
        std::string typed;
        std::string kept;
    };
    const typed_case typed[] = {
        {settings_page::IDC_ID, "abcde", "abcd"},
        {settings_page::IDC_PRODUCT, std::string(40, 'p'), std::string(31, 'p')},
        {settings_page::IDC_FILENAME, std::string(50, 'f'), std::string(40, 'f')},
        {settings_page::IDC_INFO, std::string(1200, 'i'), std::string(1000, 'i')},
        // Characters, not bytes: "é" is two bytes.
        {settings_page::IDC_ID, "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9",
         "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"},
        {settings_page::IDC_ID, "ab", "ab"},
        // A count that is none of the six items is handed back as typed.
        {settings_page::IDC_PROGRAMS, "7", "7"},
    };
    for (const typed_case& t : typed) {
        controls.Type(page, t.id, t.typed);
        EXPECT_EQ(controls.GetWindowText(t.id), t.kept) << t.id;
    }
    ASSERT_TRUE(sheet.OK());
    EXPECT_EQ(page.identifier, "ab");
    EXPECT_EQ(page.programs, "7");
    EXPECT_EQ(page.product, std::string(31, 'p'));
    EXPECT_EQ(page.file_name, std::string(40, 'f'));
    EXPECT_EQ(page.info.size(), 1000u);

    controls.Choose(page, settings_page::IDC_PROGRAMS, 3);
    EXPECT_EQ(controls.GetWindowText(settings_page::IDC_PROGRAMS), "32");
    ASSERT_TRUE(sheet.OK());
    EXPECT_EQ(page.programs, "32");
}

TEST_F(SaveAsVstTest, TheEmbeddedFilesPageKeepsItsListText) {
    for (const char* name : {"a.wav", "b.wav", "c.wav"}) dir.write(name, "RIFF");
    const std::string a = dir / "a.wav";
    const std::string b = dir / "b.wav";
    const std::string c = dir / "c.wav";
    std::vector<std::optional<std::string>> answers;
    const auto browse = [&answers]() -> std::optional<std::string> {
        if (answers.empty()) return std::nullopt;
        std::optional<std::string> next = answers.front();
        answers.erase(answers.begin());
        return next;
    };
    struct list_case {
        const char* name;
        std::string before;
        std::function<void(platform::MemoryPageControls&, files_page&)> act;
        std::string after;
        size_t lines_shown_at_first;
    };
    const auto remove_line = [](int line) {
        return [line](platform::MemoryPageControls& controls, files_page& page) {
            controls.SetCurSel(files_page::IDC_FILE_LIST, line);
            controls.Click(page, files_page::IDC_REMOVE);
        };
    };
    const auto add = [&answers](std::optional<std::string> chosen) {
        return [&answers, chosen](platform::MemoryPageControls& controls, files_page& page) {
            answers = {chosen};
            controls.Click(page, files_page::IDC_ADD);
        };
    };
    const std::vector<list_case> cases = {
        {"remove the first", a + "," + b, remove_line(0), b, 2},
        {"remove the last one", a, remove_line(0), "", 1},
        {"remove without a selection", a + "," + b, remove_line(-1), a + "," + b, 2},
        {"add", a, add(c), a + "," + c, 1},
        {"add cancelled", a, add(std::nullopt), a, 1},
        {"add a folder", a, add(dir.path()), a, 1},
    };
    for (const list_case& lc : cases) {
        SCOPED_TRACE(lc.name);
        files_page page(lc.before, browse, {dir.path()});
        MemoryPropertySheet sheet({{files_page::Layout(), &page}});
        platform::MemoryPageControls& controls = sheet.Page(0);
        EXPECT_EQ(static_cast<size_t>(controls.GetCount(files_page::IDC_FILE_LIST)), lc.lines_shown_at_first);
        lc.act(controls, page);
        EXPECT_EQ(page.list_text(), lc.after);
    }
    // Only the folder was refused, with a message.
    ASSERT_EQ(ui.message_boxes.size(), 1u);
    EXPECT_NE(ui.message_boxes[0].text.find("Only regular files"), std::string::npos);
}

TEST_F(SaveAsVstTest, AFileFromOutsideTheUsersFoldersIsAddedOnlyAfterAWarning) {
    test::TempDir elsewhere;
    const std::string outside = elsewhere.write("secret.txt", "not for the world");
    for (const MessageBoxResult answer : {MessageBoxResult::no, MessageBoxResult::yes}) {
        ui.message_boxes.clear();
        ui.message_box_answers = {answer};
        files_page page("", [&] { return std::optional<std::string>(outside); }, {dir.path()});
        MemoryPropertySheet sheet({{files_page::Layout(), &page}});
        sheet.Page(0).Click(page, files_page::IDC_ADD);
        ASSERT_EQ(ui.message_boxes.size(), 1u);
        EXPECT_NE(ui.message_boxes[0].text.find("outside"), std::string::npos);
        EXPECT_EQ(page.list_text(), answer == MessageBoxResult::yes ? outside : "");
    }
}

// --- the export ----------------------------------------------------------------------------------

TEST_F(SaveAsVstTest, OnlyOneUnmutedContainerMayStandInTheMainWindow) {
    patch_builder p{*document.GetMainContainer()};
    CContainer* first = add_synth(p, "One", 40);
    CContainer* second = add_synth(p, "Two", 200);
    ASSERT_TRUE(p.ok && first && second);
    int sheets = 0;
    const auto cancel = [&sheets](settings_page&, files_page&) {
        ++sheets;
        return false;
    };
    exporter(cancel).Run();
    EXPECT_EQ(messages(), std::vector<std::string>{CSaveAsVst::many_containers_text});
    EXPECT_EQ(sheets, 0);

    // With one muted, the other is the synth.
    ui.message_boxes.clear();
    second->SetMuteByte(true);
    std::string proposed;
    exporter([&](settings_page& settings, files_page&) {
        proposed = settings.product;
        return false;
    }).Run();
    EXPECT_TRUE(ui.message_boxes.empty());
    EXPECT_EQ(proposed, "One");

    // Nothing to export without an unmuted container.
    first->SetMuteByte(true);
    exporter(cancel).Run();
    EXPECT_EQ(messages(), std::vector<std::string>{CSaveAsVst::no_container_text});
    EXPECT_TRUE(fs::is_empty(vst_folder));
}

TEST_F(SaveAsVstTest, AFirstExportProposesNamesAndOptionsFromTheContainer) {
    patch_builder p{*document.GetMainContainer()};
    CContainer* synth = add_synth(p, "Lead.v2", 40);
    ASSERT_TRUE(p.ok && synth);
    document.SetModifiedFlag(false);
    struct {
        std::string product, file_name, programs;
        bool is_synth = false, stereo_pairs = false;
    } shown;
    exporter([&](settings_page& settings, files_page&) {
        shown = {settings.product, settings.file_name, settings.programs, settings.is_synth,
                 settings.stereo_pairs};
        return false;
    }).Run();
    EXPECT_EQ(shown.product, "Lead.v2");
    EXPECT_EQ(shown.file_name, "Lead.so");
    EXPECT_TRUE(shown.is_synth);
    EXPECT_TRUE(shown.stereo_pairs);
    EXPECT_EQ(shown.programs, "64");
    // A cancelled sheet leaves the document as it was.
    EXPECT_FALSE(document.IsModified());
    EXPECT_TRUE(document.GetExportSettings().file_name.empty());
    EXPECT_TRUE(fs::is_empty(vst_folder));
}

// The programs field is a number the user may also type: what it reads as is stored, nothing
// that is not a number is stored as 0.
TEST_F(SaveAsVstTest, TheTypedProgramCountIsStoredAsItsNumber) {
    patch_builder p{*document.GetMainContainer()};
    ASSERT_TRUE(add_synth(p, "Lead", 40) && p.ok);
    struct count_case {
        std::string typed;
        int32_t stored;
    };
    const count_case cases[] = {{"20", 20}, {"abc", 0}, {"128", 128}, {"", 0}};
    for (const count_case& c : cases) {
        SCOPED_TRACE("typed \"" + c.typed + "\"");
        ui.message_boxes.clear();
        // The settings are the document's once the sheet closed with OK; Cancel at "Save File
        // First?..." ends the export there.
        ui.message_box_answers = {MessageBoxResult::cancel};
        document.GetExportSettings().programs = 64;
        const std::string typed = c.typed;
        exporter(confirm([typed](platform::MemoryPageControls& controls, settings_page& page) {
            controls.Type(page, settings_page::IDC_ID, "abcd");
            controls.Type(page, settings_page::IDC_PROGRAMS, typed);
            EXPECT_EQ(controls.GetCurSel(settings_page::IDC_PROGRAMS), -1) << "typing chooses no item";
        })).Run();
        EXPECT_EQ(document.GetExportSettings().programs, c.stored);
        EXPECT_EQ(messages(), std::vector<std::string>{CSaveAsVst::save_first_text});
        EXPECT_TRUE(fs::is_empty(vst_folder));
    }
}

// The export writes the template's bytes and the patch cut to the synth container, and leaves the
// user's document with all its modules; the host then loads the plug-in and hears the patch.
TEST_F(SaveAsVstTest, TheExportWritesTwoFilesAndLeavesTheDocumentWhole) {
    template_path = KV_VST_TEMPLATE_PATH; // loaded and played below
    patch_builder p{*document.GetMainContainer()};
    CContainer* synth = add_synth(p, "Lead", 40);
    ASSERT_TRUE(p.ok && synth);
    const size_t children = child_count();
    ui.message_box_answers = {MessageBoxResult::no}; // "Save File First?...": go on unsaved
    CSaveAsVst run = exporter(confirm([](platform::MemoryPageControls& controls, settings_page& page) {
        controls.Type(page, settings_page::IDC_ID, "KvLd");
    }));
    ASSERT_TRUE(run.Run()) << (messages().empty() ? "" : messages().back());

    const std::vector<std::string> said = messages();
    ASSERT_EQ(said.size(), 2u);
    EXPECT_EQ(said[0], CSaveAsVst::save_first_text);
    EXPECT_EQ(said[1], std::string("Saved OK. ( two files: .so, .dat).") + "Lead.so");
    EXPECT_EQ(run.library_path(), vst_folder + "/Lead.so");
    EXPECT_EQ(run.patch_path(), vst_folder + "/Lead.dat");
    EXPECT_EQ(bytes_of(run.library_path()), bytes_of(KV_VST_TEMPLATE_PATH));

    // The user's document: every module still there, the settings taken, nothing else touched.
    EXPECT_EQ(child_count(), children);
    EXPECT_TRUE(document.IsModified());
    EXPECT_EQ(document.GetExportSettings().identifier, "KvLd");
    EXPECT_EQ(document.GetExportSettings().file_name, "Lead.so");
    EXPECT_EQ(document.GetExportSettings().options & (EXPORT_SYNTH | EXPORT_STEREO_PAIRS),
              EXPORT_SYNTH | EXPORT_STEREO_PAIRS);

    // The patch: the synth container alone, with the settings.
    CKorvantisDocBase exported;
    ASSERT_TRUE(exported.OnOpenDocument(run.patch_path()));
    const std::vector<CDocOb*> kept = exported.GetMainContainer()->GetChildren();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(static_cast<CUG*>(kept[0])->GetTitle(), "Lead");
    EXPECT_EQ(exported.GetExportSettings().identifier, "KvLd");

    // A host loads it and hears the note it plays.
    VST_Wrapper plugin(vst_host);
    ASSERT_EQ(plugin.Load(run.library_path(), vst_folder), 0);
    EXPECT_EQ(plugin.GetUniqueId(), vst2::fourcc('K', 'v', 'L', 'd'));
    EXPECT_NE(plugin.GetFlags() & vst2::eff_flags_is_synth, 0);
    ASSERT_EQ(plugin.GetNumOutputs(), 2);
    plugin.SetSampleRate(44100.0f);
    plugin.SetBlockSize(256);
    plugin.Resume();
    std::vector<float> left(256), right(256);
    float* outputs[] = {left.data(), right.data()};
    double energy = 0;
    for (int block = 0; block < 8; ++block) {
        plugin.GetEffect()->processReplacing(plugin.GetEffect(), nullptr, outputs, 256);
        for (float v : left) energy += static_cast<double>(v) * v;
    }
    plugin.Suspend();
    EXPECT_GT(energy, 1.0) << "the oscillator plays from the first block";
}

// The patch carries the skins the synth container and the containers inside it draw from, and
// no skin that only other panels of the user's document use; the container keeps where its panel
// window was. The user's document is not changed by any of it.
TEST_F(SaveAsVstTest, ThePatchCarriesTheSkinsItsContainersUseAndThePanelSize) {
    patch_builder p{*document.GetMainContainer()};
    CContainer* synth = add_synth(p, "Lead", 40);
    ASSERT_TRUE(p.ok && synth);
    patch_builder in{*synth};
    auto* inner = static_cast<CContainer*>(in.add("Container", "Inner", 40, 200));
    CContainer* other = add_effect(p);
    ASSERT_TRUE(in.ok && p.ok && inner && other);
    other->SetMuteByte(true);
    synth->SetSkin("alpha");
    inner->SetSkin("beta");
    other->SetSkin("gamma");
    // Open panels of the user's: the inner container's and the other container's.
    const skin_image_ref shown_inner = skin_list().FindSkin("beta")->GetImage("background");
    const skin_image_ref shown_other = skin_list().FindSkin("gamma")->GetImage("background");
    ASSERT_TRUE(shown_inner && shown_other);

    struct panel_case {
        const char* name;
        DocRect stored; // the synth container's panel window; bottom 0: never opened
    };
    const panel_case cases[] = {
        {"a panel window the user placed", DocRect{120, 80, 520, 380}},
        {"a panel never opened", DocRect{}},
    };
    for (const panel_case& c : cases) {
        SCOPED_TRACE(c.name);
        ui.message_boxes.clear();
        synth->SetWindowRect(VIEW_PANEL, c.stored.left, c.stored.top, c.stored.right, c.stored.bottom);
        CKorvantisDocBase::export_settings& settings = document.GetExportSettings();
        settings.identifier = "KvLd";
        settings.file_name = "Lead.so";
        settings.product = "Lead";
        settings.options = EXPORT_SYNTH | EXPORT_STEREO_PAIRS;
        document.SetModifiedFlag(false);
        const std::vector<uint8_t> before = image_of(document);
        ui.message_box_answers = {MessageBoxResult::yes}; // replace the first case's plug-in
        CSaveAsVst run = exporter(confirm());
        ASSERT_TRUE(run.Run()) << (messages().empty() ? "" : messages().back());
        for (const std::string& said : messages())
            EXPECT_TRUE(said.rfind("Saved OK.", 0) == 0 || said.find("already exists") != std::string::npos)
                << said;

        EXPECT_EQ(image_of(document), before) << "the user's document is as it was";
        EXPECT_FALSE(document.IsModified());
        EXPECT_EQ(synth->GetWindowRect(VIEW_PANEL), c.stored);
        EXPECT_EQ(document.GetSkinDataFlag(), 0);
        for (const char* name : {"default", "alpha", "beta", "gamma"})
            EXPECT_FALSE(skin_list().FindSkin(name)->GetMark()) << name << " is left marked";

        // Read with no store behind the block, so that the block keeps the skins the patch carries.
        skin_block_list::Instance().Clear();
        skin_block_list::Instance().SetStore(nullptr);
        CKorvantisDocBase exported;
        ASSERT_TRUE(exported.OnOpenDocument(run.patch_path()));
        skin_block_list::Instance().SetStore(&skin_list());
        EXPECT_EQ(exported.GetSkinDataFlag(), 1);
        std::vector<std::string> carried;
        for (const auto& skin : skin_block_list::Instance().GetSkins()) {
            carried.push_back(skin->name);
            EXPECT_FALSE(skin->images.empty()) << skin->name;
        }
        EXPECT_EQ(carried, (std::vector<std::string>{"alpha", "beta"}));

        const std::vector<CDocOb*> kept = exported.GetMainContainer()->GetChildren();
        ASSERT_EQ(kept.size(), 1u);
        const DocRect panel = kept[0]->GetWindowRect(VIEW_PANEL);
        if (c.stored.bottom != 0) {
            EXPECT_EQ(panel, c.stored);
        } else {
            EXPECT_GT(panel.width(), 0);
            EXPECT_GT(panel.height(), 0);
        }
    }
}

// With "Auto-reload SDK modules" on the host runs a private copy of the plug-in: the patch beside
// the plug-in goes along, so the copy plays as the original does.
TEST_F(SaveAsVstTest, AnExportLoadedThroughThePrivateCopyPlays) {
    template_path = KV_VST_TEMPLATE_PATH; // loaded and played below
    patch_builder p{*document.GetMainContainer()};
    ASSERT_TRUE(add_synth(p, "Lead", 40) && p.ok);
    ui.message_box_answers = {MessageBoxResult::no};
    CSaveAsVst run = exporter(confirm([](platform::MemoryPageControls& controls, settings_page& page) {
        controls.Type(page, settings_page::IDC_ID, "KvLd");
    }));
    ASSERT_TRUE(run.Run()) << (messages().empty() ? "" : messages().back());

    vst_host.auto_reload = true;
    VST_Wrapper plugin(vst_host);
    ASSERT_EQ(plugin.Load(run.library_path(), vst_folder), 0);
    EXPECT_EQ(plugin.GetUniqueId(), vst2::fourcc('K', 'v', 'L', 'd')) << "the copy read the patch";
    ASSERT_EQ(plugin.GetNumOutputs(), 2);
    EXPECT_GT(energy_played(plugin), 1.0);
    plugin.Unload();
}

TEST_F(SaveAsVstTest, TheOutputNameMustBeAPlainName) {
    patch_builder p{*document.GetMainContainer()};
    ASSERT_TRUE(add_synth(p, "Lead", 40) && p.ok);
    for (const std::string name : {"../evil.so", "/tmp/evil.so", "sub\\evil.so", ".", "..", ""}) {
        SCOPED_TRACE(name);
        ui.message_boxes.clear();
        ui.message_box_answers = {MessageBoxResult::no};
        CSaveAsVst run =
            exporter(confirm([name](platform::MemoryPageControls& controls, settings_page& page) {
                controls.Type(page, settings_page::IDC_ID, "abcd");
                controls.Type(page, settings_page::IDC_FILENAME, name);
            }));
        EXPECT_FALSE(run.Run());
        ASSERT_FALSE(ui.message_boxes.empty());
        EXPECT_NE(ui.message_boxes.back().text.find("plain name"), std::string::npos)
            << ui.message_boxes.back().text;
        EXPECT_TRUE(fs::is_empty(vst_folder));
        EXPECT_FALSE(fs::exists(dir / "evil.so"));
    }
}

TEST_F(SaveAsVstTest, AnExistingPlugInIsReplacedOnlyWhenTheUserSaysSo) {
    patch_builder p{*document.GetMainContainer()};
    ASSERT_TRUE(add_synth(p, "Lead", 40) && p.ok);
    const std::string old_library = dir.write("vst/Lead.so", "the user's own plug-in");
    for (const MessageBoxResult answer : {MessageBoxResult::no, MessageBoxResult::yes}) {
        SCOPED_TRACE(answer == MessageBoxResult::yes ? "replace" : "keep");
        ui.message_boxes.clear();
        // "Save File First?...": no; then the question about the file.
        ui.message_box_answers = {MessageBoxResult::no, answer};
        CSaveAsVst run = exporter(confirm([](platform::MemoryPageControls& controls, settings_page& page) {
            controls.Type(page, settings_page::IDC_ID, "abcd");
        }));
        EXPECT_EQ(run.Run(), answer == MessageBoxResult::yes);
        ASSERT_GE(ui.message_boxes.size(), 2u);
        EXPECT_NE(ui.message_boxes[1].text.find("already exists"), std::string::npos);
        if (answer == MessageBoxResult::no) {
            EXPECT_EQ(dir.read("vst/Lead.so"), "the user's own plug-in");
            EXPECT_FALSE(fs::exists(dir / "vst/Lead.dat"));
        } else {
            EXPECT_EQ(bytes_of(old_library), bytes_of(template_path));
        }
    }
}

TEST_F(SaveAsVstTest, AMissingTemplateIsNamedAndNothingIsWritten) {
    patch_builder p{*document.GetMainContainer()};
    ASSERT_TRUE(add_synth(p, "Lead", 40) && p.ok);
    ui.message_box_answers = {MessageBoxResult::no};
    const std::string missing = dir / "nowhere/kv_vst.dat";
    CSaveAsVst run = exporter(confirm([](platform::MemoryPageControls& controls, settings_page& page) {
                                  controls.Type(page, settings_page::IDC_ID, "abcd");
                              }),
                              missing);
    EXPECT_FALSE(run.Run());
    EXPECT_EQ(messages().back(), std::string(CSaveAsVst::no_template_text) + missing);
    EXPECT_TRUE(fs::is_empty(vst_folder));
}

// The files the user listed go into the patch (after the user saw the final list); what is not a
// plain file is left out and said so.
TEST_F(SaveAsVstTest, ListedFilesAreEmbeddedAfterTheFinalListIsShown) {
    patch_builder p{*document.GetMainContainer()};
    ASSERT_TRUE(add_synth(p, "Lead", 40) && p.ok);
    const std::string sample = dir.write("sample.wav", "RIFF....WAVE");
    const std::string folder = dir.make_folder("a folder");
    document.GetExportSettings().embedded_files = sample + "," + folder;
    ui.message_box_answers = {MessageBoxResult::no, MessageBoxResult::ok};
    CSaveAsVst run = exporter(confirm([](platform::MemoryPageControls& controls, settings_page& page) {
        controls.Type(page, settings_page::IDC_ID, "abcd");
    }));
    ASSERT_TRUE(run.Run());
    ASSERT_EQ(ui.message_boxes.size(), 3u);
    const std::string& list = ui.message_boxes[1].text;
    EXPECT_NE(list.find(sample), std::string::npos) << list;
    EXPECT_NE(list.find(folder + "   (not a regular file: left out)"), std::string::npos) << list;

    // The patch carries the file; the user's document carries none.
    struct keep_files final : document_host {
        void ExtractEmbeddedFiles(std::vector<std::unique_ptr<imbedded_file>> files) override {
            for (const auto& f : files) paths.push_back(f->GetPath());
        }
        std::vector<std::string> paths;
    } keeper;
    program_model_services().documents = &keeper;
    CKorvantisDocBase exported;
    ASSERT_TRUE(exported.OnOpenDocument(run.patch_path()));
    EXPECT_EQ(keeper.paths, std::vector<std::string>{sample});
    EXPECT_TRUE(document.GetImbeddedFiles().empty());
}

// File > Save As VST... opens the sheet on the program's document; cancelling it writes nothing.
TEST_F(ShellTest, SaveAsVstIsReachedFromTheFileMenu) {
    start();
    patch_builder p{*app->GetDocument()->GetMainContainer()};
    ASSERT_TRUE(add_synth(p, "Lead", 40) && p.ok);
    ASSERT_TRUE(app->IsCommandEnabled(ID_FILE_SAVE_VST));
    ui.message_boxes.clear(); // the start-up's, about the test's empty skins folder
    std::string caption;
    platform::post_to_gui_thread([&caption] {
        caption = platform::open_sheet_caption();
        platform::inject_dialog_key(platform::vk_escape);
    });
    app->OnCommand(ID_FILE_SAVE_VST);
    platform::process_gui_events();
    EXPECT_EQ(caption, "Save as VST");
    for (const auto& box : ui.message_boxes) ADD_FAILURE() << box.text;
    EXPECT_TRUE(app->GetDocument()->GetExportSettings().file_name.empty());
}

} // namespace
} // namespace kv::test
