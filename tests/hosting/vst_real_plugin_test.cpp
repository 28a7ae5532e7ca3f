// Real plug-ins built by others, from Debian's amsynth, dpf-plugins-vst and lsp-plugins-vst
// packages (scripts/deps.sh installs them): the wrapper loads them, lists their parameters and
// plays notes that numpy judges; every plug-in of the two plug-in packages runs noise in a probe
// process of its own batch; the document keeps their state.

#include "hosting/vst_wrapper.h"

#include <gtest/gtest.h>

#include "editors/module_families.h"
#include "engine/bridge/graph_builder.h"
#include "hosting/vst_engine.h"
#include "hosting/vst_plugin_module.h"
#include "model/app_fixture.h"
#include "model/catalogue/file_kinds.h"
#include "model/catalogue/module_factory.h"
#include "model/document/container.h"
#include "model/document/document.h"
#include "model/document/objects/plug.h"
#include "tools/engine_harness.h"

#include "platform/dynlib/dynlib.h"
#include "platform/framework/audio_thread.h"
#include "platform/framework/disk_file.h"
#include "platform/framework/user_services.h"
#include "support/temp_dir.h"
#include "tools/reference_check.h"
#include "vst_test_host.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

// The plug-ins leave a few of their own objects behind when they are closed; they are theirs, not
// ours. The type checker's own cache for their classes is the checker's.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:amsynth_vst.so\nleak:Kars-vst.so\nleak:Nekobi-vst.so\nleak:MVerb-vst.so\nleak:lsp-plugins\n"
           "leak:libubsan.so\n";
}

namespace kv {
namespace {

constexpr const char* k_real_folder = "/usr/lib/vst";
constexpr const char* k_real_synth = "/usr/lib/vst/amsynth_vst.so";

// Keeps a library mapped until the process ends, so that what it leaves behind is still known as
// its own when the leak check runs at the exit.
void keep_mapped(const std::string& path) {
    // Never freed: they must outlive the exit.
    static auto* held = new std::vector<std::unique_ptr<platform::DynamicLibrary>>();
    held->push_back(std::make_unique<platform::DynamicLibrary>());
    ASSERT_TRUE(held->back()->open(path)) << held->back()->error();
}

// Points HOME at a folder of the test's for as long as it lives: the synths keep presets there.
class private_home {
  public:
    private_home() {
        if (const char* old = std::getenv("HOME")) kept_ = old;
        had_ = std::getenv("HOME") != nullptr;
        ::setenv("HOME", dir_.path().c_str(), 1);
    }
    ~private_home() {
        if (had_)
            ::setenv("HOME", kept_.c_str(), 1);
        else
            ::unsetenv("HOME");
    }
    private_home(const private_home&) = delete;
    private_home& operator=(const private_home&) = delete;

  private:
    test::TempDir dir_;
    std::string kept_;
    bool had_ = false;
};

TEST(VstRealPlugin, ADebianSynthLoadsListsItsParametersAndPlaysTheNoteAsked) {
    ASSERT_TRUE(platform::DiskFile::exists(k_real_synth))
        << k_real_synth << " is missing: run scripts/deps.sh";
    // The synth keeps its presets below the user's home: here a folder of the test's.
    test::TempDir home;
    const char* old_home = std::getenv("HOME");
    const std::string kept_home = old_home != nullptr ? old_home : "";
    ::setenv("HOME", home.path().c_str(), 1);
    // Held for the whole run, so that what the synth leaves behind is still known as its own
    // when the leak check runs at the end.
    static auto* held = new platform::DynamicLibrary(); // never freed: it must outlive the exit
    if (!held->is_open()) {
        ASSERT_TRUE(held->open(k_real_synth)) << held->error();
    }
    platform::RecordingUserServices user;
    platform::set_user_services(&user);
    test::recording_vst_host host;
    {
        VST_Wrapper wrapper(host);
        ASSERT_EQ(wrapper.Load(k_real_synth, k_real_folder), 0)
            << (user.message_boxes.empty() ? "" : user.message_boxes.front().text);
        EXPECT_FALSE(wrapper.GetEffectName().empty());
        EXPECT_EQ(wrapper.GetNumInputs(), 0);
        ASSERT_EQ(wrapper.GetNumOutputs(), 2);

        // Its parameters have names of their own, shown within 20 plain characters.
        const int32_t count = wrapper.GetNumParams();
        ASSERT_GT(count, 10);
        std::set<std::string> names;
        for (int32_t i = 0; i < count; ++i) {
            const std::string name = wrapper.GetParameterName(i);
            EXPECT_FALSE(name.empty()) << i;
            EXPECT_LE(name.size(), 20U) << name;
            const float value = wrapper.GetParameter(i);
            EXPECT_TRUE(value >= 0.0f && value <= 1.0f) << name << " = " << value;
            names.insert(name);
        }
        EXPECT_GT(names.size(), static_cast<size_t>(count) / 2);

        // One second at 48 kHz in blocks of 256, note A4 from the fifth block on.
        constexpr int32_t block = 256;
        constexpr int32_t onset_block = 4;
        wrapper.SetSampleRate(48000.0f);
        wrapper.SetBlockSize(block);
        wrapper.Resume();
        vst2::AEffect* effect = wrapper.GetEffect();
        std::vector<float> left(block);
        std::vector<float> right(block);
        float* outputs[2] = {left.data(), right.data()};
        std::vector<float> heard;
        for (int32_t b = 0; b < 188; ++b) {
            if (b == onset_block) {
                vst2::VstMidiEvent note{};
                note.type = vst2::vst_midi_type;
                note.byteSize = sizeof note;
                note.midiData[0] = static_cast<char>(0x90);
                note.midiData[1] = 69;
                note.midiData[2] = 100;
                vst2::VstEvents events{};
                events.numEvents = 1;
                events.events[0] = reinterpret_cast<vst2::VstEvent*>(&note);
                effect->dispatcher(effect, vst2::effProcessEvents, 0, 0, &events, 0.0f);
            }
            std::fill(left.begin(), left.end(), 0.0f);
            std::fill(right.begin(), right.end(), 0.0f);
            if (wrapper.CanReplacing())
                effect->processReplacing(effect, nullptr, outputs, block);
            else
                effect->process(effect, nullptr, outputs, block);
            heard.insert(heard.end(), left.begin(), left.end());
        }
        wrapper.Suspend();

        test::TempDir dir;
        test::write_floats(dir / "synth.f32", heard);
        const test::judge_result verdict = test::run_judge(
            "/usr/bin/python3 '" + std::string(KV_SOURCE_DIR) + "/tests/hosting/vst_pitch_reference.py' '" +
            (dir / "synth.f32") + "' 48000 " + std::to_string(onset_block * block) + " 440");
        EXPECT_EQ(verdict.exit_code, 0) << verdict.output;
        std::printf("judge: %s", verdict.output.c_str());
        wrapper.Unload();
    }
    platform::set_user_services(nullptr);
    if (old_home != nullptr)
        ::setenv("HOME", kept_home.c_str(), 1);
    else
        ::unsetenv("HOME");
}

TEST(VstRealPlugin, EveryInstalledPluginOfTheTwoPackagesLoadsAndRunsNoiseToFiniteOutput) {
    const test::judge_result sweep = test::run_judge(
        "/usr/bin/python3 '" + std::string(KV_SOURCE_DIR) + "/tests/hosting/vst_partner_sweep.py' '" +
            KV_VST_PARTNER_PROBE_PATH + "' dpf-plugins-vst lsp-plugins-vst",
        std::chrono::seconds(600));
    EXPECT_EQ(sweep.exit_code, 0) << sweep.output;
    std::printf("sweep: %s", sweep.output.c_str());
}

// A document around the plug-ins of the system's plug-in folder.
class VstPartnerDocument : public test::AppServicesTest {
  protected:
    void SetUp() override {
        register_all_modules();
        app.settings["VstPath"] = k_real_folder;
        AppServicesTest::SetUp();
        ModuleFactory& catalogue = ModuleFactory::Instance();
        catalogue.RemovePathsOfKind(KIND_PLUGIN_LIBRARY);
        catalogue.ScanModuleFolder(k_real_folder, KIND_PLUGIN_LIBRARY, VST_SUB_PATH);
    }
    void TearDown() override {
        ModuleFactory::Instance().RemovePathsOfKind(KIND_PLUGIN_LIBRARY);
        AppServicesTest::TearDown();
    }
    // found: the name below the plug-in folder, "lsp-plugins\\name.so".
    Ctl_VST_Plugin* insert(CKorvantisDocBase& document, const std::string& found) {
        const std::string file = std::string(k_real_folder) + "/" + found;
        std::string path = file;
        std::replace(path.begin(), path.end(), '\\', '/');
        keep_mapped(path);
        CUG* module =
            document.GetMainContainer()->InsertModule(VIEW_STRUCTURE, "*P=VST Plugins\\" + found, 10, 10);
        auto* vst = dynamic_cast<Ctl_VST_Plugin*>(module);
        EXPECT_TRUE(vst != nullptr && vst->GetWrapper().IsLoaded())
            << found << ": " << (messages().empty() ? "not inserted" : messages().front());
        return vst != nullptr && vst->GetWrapper().IsLoaded() ? vst : nullptr;
    }
    static Ctl_VST_Plugin* first_plugin(CKorvantisDocBase& document) {
        for (CDocOb* child : document.GetMainContainer()->GetChildren())
            if (auto* vst = dynamic_cast<Ctl_VST_Plugin*>(child)) return vst;
        return nullptr;
    }
    test::TempDir dir;
};

TEST_F(VstPartnerDocument, SynthsAreSilentUntilANoteReachesTheirMidiInAndThenSound) {
    private_home home;
    for (const char* synth : {"Kars-vst.so", "Nekobi-vst.so", "amsynth_vst.so"}) {
        SCOPED_TRACE(synth);
        CKorvantisDocBase document;
        ASSERT_TRUE(document.OnNewDocument());
        Ctl_VST_Plugin* vst = insert(document, synth);
        ASSERT_NE(vst, nullptr);

        test::engine_harness h;
        document_graph_builder builder(*document.GetMainContainer());
        ug_base* root = builder.build(h.master);
        ASSERT_NE(root, nullptr);
        h.master.mark_launched();
        h.master.running = true;
        h.master.started = true;
        h.master.attach_container(root);
        auto* twin = dynamic_cast<ug_vst_plugin*>(vst->GetDspObject());
        ASSERT_NE(twin, nullptr);
        UPlug* left = nullptr;
        for (const auto& p : twin->plugs)
            if (p->datatype == DT_FSAMPLE && p->direction == DR_OUT && left == nullptr) left = p.get();
        ASSERT_NE(left, nullptr);

        // Half a second of nothing, then A3 at full velocity, then a second and a half.
        constexpr int block = 96;
        constexpr int onset_blocks = 230;
        std::vector<float> heard;
        for (int b = 0; b < onset_blocks + 690; ++b) {
            if (b == onset_blocks) twin->post_midi_event(twin->clock, 0x90 | 57 << 8 | 127 << 16, nullptr);
            {
                // These synths allocate while they play: their business, not the host's, whose
                // own engine path the fixture plug-ins' tests check with the mark on.
                const platform::audio_thread_exemption theirs;
                h.step(block);
            }
            const float* out = left->get_sample_buffer();
            heard.insert(heard.end(), out, out + block);
        }
        root->close();

        const std::string file = dir / "synth.f32";
        test::write_floats(file, heard);
        const test::judge_result verdict = test::run_judge("/usr/bin/python3 '" + std::string(KV_SOURCE_DIR) +
                                                           "/tests/hosting/vst_partner_levels.py' '" + file +
                                                           "' 44100 " + std::to_string(onset_blocks * block));
        EXPECT_EQ(verdict.exit_code, 0) << verdict.output;
        std::printf("%s: %s", synth, verdict.output.c_str());
    }
}

// A block of silence, as the engine runs it: some plug-ins take new values or a state in only
// then (and round them to their steps).
void run_a_block(VST_Wrapper& w) {
    constexpr int32_t frames = 64;
    w.SetSampleRate(44100.0f);
    w.SetBlockSize(frames);
    w.Resume();
    std::vector<std::vector<float>> buffers(
        static_cast<size_t>(std::max(w.GetNumInputs(), w.GetNumOutputs()) + 1), std::vector<float>(frames));
    std::vector<float*> pointers;
    for (auto& b : buffers) pointers.push_back(b.data());
    w.GetEffect()->processReplacing(w.GetEffect(), pointers.data(), pointers.data(), frames);
    w.Suspend();
}

TEST_F(VstPartnerDocument, ChunkAndParameterPluginsKeepTheirValuesAcrossSaveAndReopen) {
    struct Case {
        const char* found;
        bool chunks; // how the plug-in keeps its state: the other way is one value per parameter
    } cases[] = {{"lsp-plugins\\compressor-stereo.so", true}, {"MVerb-vst.so", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.found);
        std::vector<float> defaults;
        std::vector<float> set;
        const std::string path = dir / "kept.kv1";
        {
            CKorvantisDocBase document;
            ASSERT_TRUE(document.OnNewDocument());
            Ctl_VST_Plugin* vst = insert(document, c.found);
            ASSERT_NE(vst, nullptr);
            EXPECT_EQ(vst->StoresProgramsAsChunk(), c.chunks);
            const int32_t count = vst->GetWrapper().GetNumParams();
            ASSERT_GT(count, 3);
            // Every parameter to the end of its range farther from where it starts: both ends
            // lie on the steps of a parameter of choices too, which keeps its state rounded.
            for (int32_t j = 0; j < count; ++j) {
                const float was = vst->GetParameter(j);
                defaults.push_back(was);
                vst->SetParameter(j, was < 0.5f ? 1.0f : 0.0f);
            }
            run_a_block(vst->GetWrapper());
            for (int32_t j = 0; j < count; ++j) set.push_back(vst->GetParameter(j));
            ASSERT_NE(set, defaults) << "the plug-in took none of the new values";
            ASSERT_TRUE(document.OnSaveDocument(path));
        }
        CKorvantisDocBase reopened;
        ASSERT_TRUE(reopened.OnOpenDocument(path));
        Ctl_VST_Plugin* vst = first_plugin(reopened);
        ASSERT_TRUE(vst != nullptr && vst->GetWrapper().IsLoaded());
        run_a_block(vst->GetWrapper());
        std::vector<float> back;
        for (int32_t j = 0; j < static_cast<int32_t>(set.size()); ++j) back.push_back(vst->GetParameter(j));
        EXPECT_EQ(back, set);
        EXPECT_TRUE(messages().empty()) << messages().front();
    }
}

} // namespace
} // namespace kv
