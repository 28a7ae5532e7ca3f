// The document side of a hosted plug-in around the fixture plug-in: insertion from the found
// files, the state kept in documents, program and bank files, reloading a rebuilt library.

#include "hosting/vst_plugin_module.h"

#include <gtest/gtest.h>

#include "editors/module_families.h"
#include "engine/bridge/graph_builder.h"
#include "hosting/plugin.h"
#include "hosting/plugin_record.h"
#include "hosting/vst_engine.h"
#include "model/app_fixture.h"
#include "model/base/notifier.h"
#include "model/catalogue/file_kinds.h"
#include "model/catalogue/module_factory.h"
#include "model/document/container.h"
#include "model/document/document.h"
#include "model/document/objects/plug.h"
#include "model/engine_queue_link.h"
#include "model/patches/patch_manager.h"
#include "platform/framework/archive.h"
#include "platform/framework/audio_thread.h"
#include "platform/framework/file.h"
#include "support/command.h"
#include "support/engine_run.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "tests/model/document_encoder.h"
#include "tools/document_player.h"
#include "tools/engine_harness.h"
#include "tools/fake_drawn_host.h"
#include "vst_test_host.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace kv {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
           static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

// The document's graph built on a harness's engine, as the program builds it to play; start runs
// it, and the test steps the engine or has a playing_engine play it.
struct document_engine {
    explicit document_engine(CKorvantisDocBase& document, int32_t block_size = 96)
        : harness(block_size), builder(*document.GetMainContainer()), root(builder.build(harness.master)) {}
    bool start() {
        if (root == nullptr) return false;
        run.start(harness.master, *root);
        return true;
    }
    test::engine_harness harness;
    document_graph_builder builder;
    ug_base* root;
    test::engine_run run; // last: it stops before the graph and the engine go
};

// The two ways a plug-in gives its state: parameter by parameter, or as one chunk.
struct state_kind {
    const char* name;
    const char* fixture;
};
constexpr state_kind state_kinds[] = {{"parameters", KV_VST_FIXTURE_PATH},
                                      {"chunk", KV_VST_FIXTURE_CHUNKS_PATH}};

class VstModuleTest : public test::AppServicesTest {
  protected:
    void SetUp() override {
        register_all_modules();
        app.settings["VstPath"] = dir.path();
        AppServicesTest::SetUp();
    }
    void TearDown() override {
        ModuleFactory::Instance().RemovePathsOfKind(KIND_PLUGIN_LIBRARY);
        AppServicesTest::TearDown();
    }
    // Puts a fixture library into the plug-in folder under a name and lists the folder.
    std::string place(const char* fixture, const std::string& relative) {
        const std::string target = dir / relative;
        fs::create_directories(fs::path(target).parent_path());
        fs::copy_file(fixture, target, fs::copy_options::overwrite_existing);
        ModuleFactory& catalogue = ModuleFactory::Instance();
        catalogue.RemovePathsOfKind(KIND_PLUGIN_LIBRARY);
        catalogue.ScanModuleFolder(dir.path(), KIND_PLUGIN_LIBRARY, VST_SUB_PATH);
        return target;
    }
    static Ctl_VST_Plugin* insert(CKorvantisDocBase& document, const std::string& found) {
        CUG* module = document.GetMainContainer()->InsertModule(VIEW_STRUCTURE, "*P=" + found, 10, 10);
        return dynamic_cast<Ctl_VST_Plugin*>(module);
    }
    static Ctl_VST_Plugin* first_plugin(CKorvantisDocBase& document) {
        for (CDocOb* child : document.GetMainContainer()->GetChildren())
            if (auto* vst = dynamic_cast<Ctl_VST_Plugin*>(child)) return vst;
        return nullptr;
    }
    // The plug-in placed as found (place) inserted into the new document's Main; null, and the
    // test failed, when it does not load.
    Ctl_VST_Plugin* new_document_with(CKorvantisDocBase& document, const std::string& found = "Fixture.so") {
        if (!document.OnNewDocument()) {
            ADD_FAILURE() << "no new document";
            return nullptr;
        }
        return loaded(insert(document, "VST Plugins\\" + found), found);
    }
    // The first plug-in of the document opened from path; null, and the test failed, when the
    // document does not open or its plug-in does not load.
    Ctl_VST_Plugin* open_with_plugin(CKorvantisDocBase& document, const std::string& path) {
        if (!document.OnOpenDocument(path)) {
            ADD_FAILURE() << "cannot open " << path;
            return nullptr;
        }
        return loaded(first_plugin(document), path);
    }
    Ctl_VST_Plugin* loaded(Ctl_VST_Plugin* vst, const std::string& what) {
        if (vst != nullptr && vst->GetWrapper().IsLoaded()) return vst;
        ADD_FAILURE() << "no plug-in loaded from " << what << ": "
                      << (messages().empty() ? "" : messages().front());
        return nullptr;
    }
    static std::vector<std::string> plug_names(CUG& module) {
        std::vector<std::string> names;
        for (CPlug2* p : module.GetPlugs()) names.push_back(p->get_name());
        return names;
    }

    test::TempDir dir;
};

TEST_F(VstModuleTest, InsertingAFoundPluginLoadsItAndFitsThePlugsToItsChannels) {
    place(KV_VST_FIXTURE_PATH, "Synths/Fixture.so");
    ASSERT_EQ(ModuleFactory::Instance().GetFoundPaths(),
              std::vector<std::string>{"VST Plugins\\Synths\\Fixture.so"});
    CKorvantisDocBase document;
    ASSERT_TRUE(document.OnNewDocument());
    Ctl_VST_Plugin* vst = insert(document, "VST Plugins\\Synths\\Fixture.so");
    ASSERT_NE(vst, nullptr);
    // From a sub-folder too: the module keeps the path it was found at, the file name is stored.
    ASSERT_TRUE(vst->GetWrapper().IsLoaded()) << (messages().empty() ? "" : messages().front());
    EXPECT_EQ(vst->GetPluginFileName(), "Fixture.so");
    EXPECT_FALSE(vst->IsMuted());
    EXPECT_EQ(vst->GetTitle(), "Kv Fixture");
    EXPECT_EQ(plug_names(*vst),
              (std::vector<std::string>{"MIDI In", "Channel", "MIDI Out", "Signal in", "Signal in",
                                        "Signal Out", "Signal Out", "ProcessReplacing Fix",
                                        "Data Alignment Fix", "MIDI Automation"}));
    EXPECT_FALSE(vst->FindPlug("MIDI Out")->IsHidden());
    // The fixture's processReplacing works and its name needs no alignment.
    EXPECT_EQ(vst->FindPlug("ProcessReplacing Fix")->GetValueText(), "0");
    EXPECT_EQ(vst->FindPlug("Data Alignment Fix")->GetValueText(), "0");

    std::vector<std::string> parameters;
    auto it = vst->GetParameterIterator();
    for (it->First(); !it->IsDone() && parameters.size() < 5; it->Next())
        parameters.push_back(it->CurrentItem()->get_name());
    EXPECT_EQ(parameters, (std::vector<std::string>{"Gain", "Cutoff", "A parameter name of ", "Program",
                                                    "Program Name"}));

    // The engine twin runs this plug-in.
    std::unique_ptr<engine_module> twin = vst->CreateDspObject();
    EXPECT_NE(dynamic_cast<ug_vst_plugin*>(twin.get()), nullptr);
    vst->ClearDspObject();
}

TEST_F(VstModuleTest, TheDocumentsGraphRunsThePluginWithTheModulesPlugsAndSwitches) {
    place(KV_VST_FIXTURE_PATH, "Fixture.so");
    CKorvantisDocBase document;
    Ctl_VST_Plugin* vst = new_document_with(document);
    ASSERT_NE(vst, nullptr);
    vst->FindPlug("Data Alignment Fix")->SetValueText("1");

    document_engine played(document);
    test::engine_harness& h = played.harness;
    ASSERT_TRUE(played.start());
    auto* twin = dynamic_cast<ug_vst_plugin*>(vst->GetDspObject());
    ASSERT_NE(twin, nullptr);
    std::vector<UPlug*> outputs;
    int inputs = 0;
    for (const auto& p : twin->plugs) {
        if (p->datatype != DT_FSAMPLE) continue;
        if (p->direction == DR_OUT)
            outputs.push_back(p.get());
        else
            ++inputs;
    }
    EXPECT_EQ(inputs, 2);
    ASSERT_EQ(outputs.size(), 2U);

    twin->post_midi_event(twin->clock, 0x90 | 69 << 8 | 127 << 16, nullptr);
    float loudest = 0.0f;
    for (int block = 0; block < 8; ++block) {
        h.step(96);
        const float* out = outputs[0]->get_sample_buffer();
        for (int i = 0; i < 96; ++i) loudest = std::max(loudest, std::abs(out[i]));
    }
    test::vst_fixture_log* log = test::fixture_log_of(vst->GetWrapper().GetEffect());
    EXPECT_EQ(log->last_frames, 32) << "the document's Data Alignment Fix did not reach the engine";
    EXPECT_EQ(log->events_received, 1);
    EXPECT_GT(loudest, 0.4f); // velocity 127 sounds at 127 / 254
    played.run.stop();
}

struct value_heard final : Notifiable {
    int OnNotify(Notifier*, int code, intptr_t) override {
        if (code == NOTIFY_VALUE_CHANGED) ++changes;
        return 0;
    }
    int changes = 0;
};

// While the engine runs, values cross only in messages: the editor's mapping and values reach the
// plug-in through the twin, and what the twin learns from MIDI or the plug-in automates comes back
// carrying the value.
TEST_F(VstModuleTest, WhileTheEngineRunsValuesCrossInMessagesBothWays) {
    place(KV_VST_FIXTURE_PATH, "Fixture.so");
    CKorvantisDocBase document;
    Ctl_VST_Plugin* vst = new_document_with(document);
    ASSERT_NE(vst, nullptr);
    vst->FindPlug("MIDI Automation")->SetValueText("1");
    VST_Wrapper& wrapper = vst->GetWrapper();
    wrapper.SetProgram(0);
    parameter_vst& gain = *vst->GetParameterTable()[0];
    parameter_vst& cutoff = *vst->GetParameterTable()[1];

    document_engine played(document);
    test::engine_harness& h = played.harness;
    ASSERT_TRUE(played.start());
    auto* twin = dynamic_cast<ug_vst_plugin*>(vst->GetDspObject());
    ASSERT_NE(twin, nullptr);
    const test::engine_queue_link link(h.master.queue_from_editor());
    const auto pump = [&] {
        drain_dsp_to_ui(h.host.queue, [&](int32_t handle) -> ui_msg_target* {
            return handle == vst->get_handle() ? vst : nullptr;
        });
    };
    h.step(96);

    // The editor's value waits for the engine; the parameter reads back what it set meanwhile.
    gain.set_normalised(0.25f);
    EXPECT_EQ(wrapper.GetParameter(0), 0.5f);
    EXPECT_EQ(gain.get_normalised(), 0.25f);
    gain.set_midi_controller(7);
    h.step(96);
    EXPECT_EQ(wrapper.GetParameter(0), 0.25f);

    // Controller 7, now filed by the twin, moves the value; the editor hears it.
    value_heard heard;
    gain.AddObserver(&heard);
    twin->post_midi_event(twin->clock, 0xB0 | 7 << 8 | 64 << 16, nullptr);
    h.step(96);
    const float learned = 8192.0f * ug_vst_plugin::held_value_scale;
    EXPECT_EQ(wrapper.GetParameter(0), learned);
    pump();
    EXPECT_EQ(gain.get_normalised(), learned);
    EXPECT_EQ(heard.changes, 1);
    gain.RemoveObserver(&heard);

    // The plug-in automates a parameter while it processes: the value comes back by message.
    {
        const platform::audio_thread_scope engine_thread;
        test::call_host_as_plugin(wrapper.GetEffect(), vst2::audioMasterAutomate, 1, 0, nullptr, 0.75f);
    }
    pump();
    EXPECT_EQ(cutoff.get_normalised(), 0.75f);

    played.run.stop();
}

// The engine stops before it takes the last values and program the editor sent, as the program's
// stop does when it comes between the editor's message and the engine's next block: they reach the
// plug-in as the engine goes, each value in the program it was set in, so the plug-in, the parameter
// and the saved document agree.
TEST_F(VstModuleTest, WhatTheEngineNeverTookReachesThePluginWhenItStops) {
    place(KV_VST_FIXTURE_PATH, "Fixture.so");
    const std::string path = dir / "stopped.kv1";
    {
        CKorvantisDocBase document;
        Ctl_VST_Plugin* vst = new_document_with(document);
        ASSERT_NE(vst, nullptr);
        VST_Wrapper& wrapper = vst->GetWrapper();
        parameter_vst& gain = *vst->GetParameterTable()[0];

        document_engine played(document);
        test::engine_harness& h = played.harness;
        ASSERT_TRUE(played.start());
        const test::engine_queue_link link(h.master.queue_from_editor());
        h.step(96);

        gain.set_normalised(0.25f); // in program 0
        vst->SelectProgram(2);
        gain.set_normalised(0.75f); // in program 2
        EXPECT_EQ(wrapper.GetParameter(0), 0.5f) << "the engine took a value it had no block for";
        // The engine host's stop: the run ends, then the graph goes.
        played.run.stop();
        played.builder.delete_engine_graph();

        EXPECT_EQ(wrapper.GetProgram(), 2);
        EXPECT_EQ(wrapper.GetParameter(0), 0.75f);
        EXPECT_EQ(gain.get_normalised(), 0.75f);
        EXPECT_EQ(gain.get_value_text(), "0.750000");
        EXPECT_EQ(gain.get_display_text(), "0.75");
        ASSERT_TRUE(document.OnSaveDocument(path));
    }
    CKorvantisDocBase reopened;
    Ctl_VST_Plugin* vst = open_with_plugin(reopened, path);
    ASSERT_NE(vst, nullptr);
    EXPECT_EQ(vst->GetCurrentProgram(), 2);
    const float stored[] = {0.25f, 0.5f, 0.75f, 0.5f};
    for (int program = 0; program < 4; ++program) {
        vst->GetWrapper().SetProgram(program);
        EXPECT_EQ(vst->GetParameter(0), stored[program]) << "program " << program;
    }
    EXPECT_TRUE(messages().empty()) << messages().front();
}

// Plays a harness's engine on a thread of its own, as the program's engine thread does, until it
// is stopped or goes.
class playing_engine {
  public:
    explicit playing_engine(test::engine_harness& h)
        : thread_([this, &h] {
              while (!done_.load()) {
                  h.step(96);
                  ++blocks_;
              }
          }) {}
    ~playing_engine() { stop(); }
    playing_engine(const playing_engine&) = delete;
    playing_engine& operator=(const playing_engine&) = delete;

    void stop() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // Waits for two more blocks: the second drained whatever the editor sent before the wait.
    bool took_what_was_sent() {
        const long until = blocks_.load() + 2;
        return test::spin_until([&] { return blocks_.load() >= until; });
    }

  private:
    std::atomic<bool> done_{false};
    std::atomic<long> blocks_{0};
    std::thread thread_; // last: it runs once the flags exist
};

// An undo checkpoint, a copy and a save of a plug-in that plays switch none of its programs: the
// engine thread plays it meanwhile, and only the program the editor selects reaches it, from the
// engine thread. A plug-in that keeps no chunk is stored from the module's record of its programs,
// which must say what the plug-in itself says once the engine has stopped.
TEST_F(VstModuleTest, StoringAPluginThatPlaysSwitchesNoProgramFromTheGuiThread) {
    for (const state_kind& c : state_kinds) {
        SCOPED_TRACE(c.name);
        place(c.fixture, "Fixture.so");
        CKorvantisDocBase document;
        Ctl_VST_Plugin* vst = new_document_with(document);
        ASSERT_NE(vst, nullptr);
        vst2::AEffect* effect = vst->GetWrapper().GetEffect();
        test::vst_fixture_log* log = test::fixture_log_of(effect);
        const int32_t gui = test::fixture_thread(effect);
        parameter_vst& gain = *vst->GetParameterTable()[0];
        vst->SelectProgram(1);
        gain.set_normalised(0.125f);
        vst->SelectProgram(0);
        vst->FindPlug("MIDI Automation")->SetValueText("1");
        gain.set_midi_controller(7);

        document_engine played(document);
        test::engine_harness& h = played.harness;
        const test::engine_queue_link link(h.master.queue_from_editor());
        ASSERT_TRUE(played.start());
        const int32_t playing_from = log->count;

        // A value the engine learns from MIDI comes back to the editor by message. This thread
        // plays the engine thread for it, before the engine thread of its own starts.
        auto* twin = dynamic_cast<ug_vst_plugin*>(vst->GetDspObject());
        ASSERT_NE(twin, nullptr);
        twin->post_midi_event(twin->clock, 0xB0 | 7 << 8 | 100 << 16, nullptr);
        h.step(96);
        drain_dsp_to_ui(h.host.queue, [&](int32_t handle) -> ui_msg_target* {
            return handle == vst->get_handle() ? vst : nullptr;
        });
        EXPECT_EQ(gain.get_normalised(), 12800.0f * ug_vst_plugin::held_value_scale);

        // Through the engine thread: another program, and a value in it.
        playing_engine engine(h);
        vst->SelectProgram(3);
        gain.set_normalised(0.875f);
        ASSERT_TRUE(engine.took_what_was_sent()) << "the engine thread stopped playing";

        const int32_t storing_from = log->count;
        platform::MemFile checkpoint;
        document.WriteSnapshot(checkpoint);
        vst->SetSelected(true, false);
        ASSERT_TRUE(document.GetMainContainer()->CopySelection());
        const std::string while_playing = dir / (std::string(c.name) + "-playing.kv1");
        ASSERT_TRUE(document.OnSaveDocument(while_playing));
        const int32_t stored_until = log->count;
        engine.stop();
        played.run.stop();

        int switches_while_storing = 0;
        int engine_switches = 0;
        int gui_switches = 0;
        for (int32_t i = playing_from; i < log->count; ++i) {
            const test::vst_fixture_entry& e = log->entries[i];
            if (e.opcode != vst2::effSetProgram) continue;
            if (i >= storing_from && i < stored_until) ++switches_while_storing;
            if (i < stored_until) ++(e.thread == gui ? gui_switches : engine_switches);
        }
        EXPECT_EQ(switches_while_storing, 0);
        EXPECT_EQ(gui_switches, 0);
        EXPECT_EQ(engine_switches, 1) << "the editor's selection reaches the plug-in on the engine thread";

        // Once the engine has gone the plug-in is read itself: the same document.
        played.builder.delete_engine_graph();
        platform::MemFile stopped_checkpoint;
        document.WriteSnapshot(stopped_checkpoint);
        EXPECT_EQ(checkpoint.bytes(), stopped_checkpoint.bytes());
        const std::string stopped = dir / (std::string(c.name) + "-stopped.kv1");
        ASSERT_TRUE(document.OnSaveDocument(stopped));
        EXPECT_EQ(file_bytes(while_playing), file_bytes(stopped));
        EXPECT_TRUE(messages().empty()) << messages().front();
    }
}

// A plug-in that plays may change its program and a value by itself (its own preset browser)
// without a word to the host: an undo checkpoint, a copy, a save and a saved program made meanwhile
// hold the program it holds now with that program's values, read from the plug-in while it plays,
// and switch none of its programs.
TEST_F(VstModuleTest, StoringAPluginThatPlaysHoldsTheProgramItChoseByItself) {
    for (const state_kind& c : state_kinds) {
        SCOPED_TRACE(c.name);
        place(c.fixture, "Fixture.so");
        const std::string while_playing = dir / (std::string(c.name) + "-own-program.kv1");
        {
            CKorvantisDocBase document;
            Ctl_VST_Plugin* vst = new_document_with(document);
            ASSERT_NE(vst, nullptr);
            vst2::AEffect* effect = vst->GetWrapper().GetEffect();
            test::vst_fixture_log* log = test::fixture_log_of(effect);

            document_engine played(document);
            test::engine_harness& h = played.harness;
            const test::engine_queue_link link(h.master.queue_from_editor());
            ASSERT_TRUE(played.start());
            playing_engine engine(h);
            ASSERT_TRUE(test::choose_own_program(effect, 2, 0.375f));
            ASSERT_TRUE(test::wait_until([&] { return !test::own_program_choice_waits(effect); }))
                << "the engine thread stopped playing";

            const int32_t storing_from = log->count;
            // "Save Inst" of a plug-in that keeps no chunk: the program it chose, its value.
            const std::string program_file = dir / "own.fxp";
            if (!vst->StoresProgramsAsChunk()) vst->SaveProgramsOwn(true, program_file);
            platform::MemFile checkpoint;
            document.WriteSnapshot(checkpoint);
            vst->SetSelected(true, false);
            ASSERT_TRUE(document.GetMainContainer()->CopySelection());
            ASSERT_TRUE(document.OnSaveDocument(while_playing));
            const int32_t stored_until = log->count;
            engine.stop();
            played.run.stop();
            if (!vst->StoresProgramsAsChunk()) {
                const std::vector<uint8_t> saved = file_bytes(program_file);
                ASSERT_EQ(saved.size(), 56U + 3 * 4);
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(saved.data() + 28)), "Dark");
                EXPECT_EQ(std::bit_cast<float>(be32(saved, 56)), 0.375f);
            }
            for (int32_t i = storing_from; i < stored_until; ++i)
                EXPECT_NE(log->entries[i].opcode, vst2::effSetProgram) << "a program switched while storing";

            // Once the engine has gone the plug-in is read itself: the same checkpoint.
            played.builder.delete_engine_graph();
            platform::MemFile stopped;
            document.WriteSnapshot(stopped);
            EXPECT_EQ(checkpoint.bytes(), stopped.bytes());
        }
        CKorvantisDocBase reopened;
        Ctl_VST_Plugin* vst = open_with_plugin(reopened, while_playing);
        ASSERT_NE(vst, nullptr);
        EXPECT_EQ(vst->GetCurrentProgram(), 2);
        EXPECT_EQ(vst->GetParameter(0), 0.375f);
        EXPECT_TRUE(messages().empty()) << messages().front();
    }
}

TEST_F(VstModuleTest, PluginsKnownToMisbehaveGetTheirWorkaroundsOnInsertion) {
    struct Case {
        const char* fixture;
        const char* replacing_fix;
        const char* alignment_fix;
    } cases[] = {
        {KV_VST_FIXTURE_PATH, "0", "0"},
        // Its replacing routine writes nothing, and its name starts like one that needs alignment.
        {KV_VST_FIXTURE_PRO52_PATH, "1", "1"},
        // Only the exact name of that one needs alignment.
        {KV_VST_FIXTURE_SAMPLETANK_PATH, "0", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        place(c.fixture, "Fixture.so");
        CKorvantisDocBase document;
        Ctl_VST_Plugin* vst = new_document_with(document);
        ASSERT_NE(vst, nullptr);
        EXPECT_EQ(vst->FindPlug("ProcessReplacing Fix")->GetValueText(), c.replacing_fix);
        EXPECT_EQ(vst->FindPlug("Data Alignment Fix")->GetValueText(), c.alignment_fix);
        EXPECT_EQ(vst->GetParameterTable().size(), 5U); // three parameters, program, program name
    }
}

TEST_F(VstModuleTest, WithoutAnEngineThePluginSeesTheHostsRestingTransport) {
    place(KV_VST_FIXTURE_PATH, "Fixture.so");
    CKorvantisDocBase document;
    Ctl_VST_Plugin* vst = new_document_with(document);
    ASSERT_NE(vst, nullptr);
    vst2::AEffect* effect = vst->GetWrapper().GetEffect();
    const auto* time = reinterpret_cast<const vst2::VstTimeInfo*>(
        test::call_host_as_plugin(effect, vst2::audioMasterGetTime));
    ASSERT_NE(time, nullptr);
    EXPECT_EQ(time->sampleRate, 44100.0);
    EXPECT_EQ(time->tempo, 120.0);
    EXPECT_EQ(time->samplePos, 0.0);
    EXPECT_EQ(test::call_host_as_plugin(effect, vst2::audioMasterGetSampleRate), 44100);
    EXPECT_EQ(test::call_host_as_plugin(effect, vst2::audioMasterGetBlockSize), 96);
}

TEST_F(VstModuleTest, APluginNobodyCanFindLeavesAMutedModule) {
    CKorvantisDocBase document;
    ASSERT_TRUE(document.OnNewDocument());
    Ctl_VST_Plugin* vst = insert(document, "VST Plugins\\Gone.so");
    ASSERT_NE(vst, nullptr);
    EXPECT_FALSE(vst->GetWrapper().IsLoaded());
    EXPECT_TRUE(vst->IsMuted());
    EXPECT_EQ(vst->CreateDspObject(), nullptr);
}

TEST_F(VstModuleTest, TheDocumentKeepsThePluginsStateByteForByte) {
    for (const state_kind& c : state_kinds) {
        SCOPED_TRACE(c.name);
        place(c.fixture, "Fixture.so");
        const std::string first = dir / (std::string(c.name) + "1.kv1");
        const std::string second = dir / (std::string(c.name) + "2.kv1");
        {
            CKorvantisDocBase document;
            Ctl_VST_Plugin* vst = new_document_with(document);
            ASSERT_NE(vst, nullptr);
            vst->SelectProgram(1);
            vst->SetParameter(0, 0.125f);
            vst->SelectProgram(2);
            vst->SetProgramName("Renamed");
            vst->SelectProgram(3);
            vst->GetParameterTable()[0]->set_midi_controller(7);
            vst->GetParameterTable()[1]->set_midi_controller(99);
            vst->GetParameterTable()[1]->set_midi_nrpn(300);
            ASSERT_TRUE(document.OnSaveDocument(first));
        }
        // The plug-in starts afresh when it loads again: what comes back came from the file.
        CKorvantisDocBase reopened;
        Ctl_VST_Plugin* vst = open_with_plugin(reopened, first);
        ASSERT_NE(vst, nullptr);
        EXPECT_EQ(vst->GetCurrentProgram(), 3);
        EXPECT_EQ(vst->GetProgramName(2), "Renamed");
        EXPECT_EQ(vst->GetWrapper().GetCurrentProgramName(), "Wide");
        EXPECT_EQ(vst->GetParameterTable()[0]->get_midi_controller(), 7);
        EXPECT_EQ(vst->GetParameterTable()[1]->get_midi_nrpn(), 300);
        vst->GetWrapper().SetProgram(1);
        EXPECT_FLOAT_EQ(vst->GetParameter(0), 0.125f);
        vst->GetWrapper().SetProgram(3);
        ASSERT_TRUE(reopened.OnSaveDocument(second));
        EXPECT_EQ(file_bytes(first), file_bytes(second));
        EXPECT_TRUE(messages().empty()) << messages().front();
    }
}

TEST_F(VstModuleTest, StateOfAnotherShapeIsSkippedButTheProgramNamesStay) {
    place(KV_VST_FIXTURE_PATH, "Fixture.so");
    const std::string path = dir / "saved.kv1";
    {
        CKorvantisDocBase document;
        Ctl_VST_Plugin* vst = new_document_with(document);
        ASSERT_NE(vst, nullptr);
        vst->SelectProgram(1);
        vst->SetParameter(0, 0.125f);
        vst->SetProgramName("Kept");
        ASSERT_TRUE(document.OnSaveDocument(path));
    }
    // The same name now holds a build that keeps its state as a chunk.
    place(KV_VST_FIXTURE_CHUNKS_PATH, "Fixture.so");
    CKorvantisDocBase reopened;
    Ctl_VST_Plugin* vst = open_with_plugin(reopened, path);
    ASSERT_NE(vst, nullptr);
    EXPECT_EQ(vst->GetProgramName(1), "Kept");
    vst->GetWrapper().SetProgram(1);
    EXPECT_FLOAT_EQ(vst->GetParameter(0), 0.5f);
}

// A document whose plug-in now states counts nothing real has opens: the plug-in is refused by
// name, never the document, and the module stays on the page, muted.
TEST_F(VstModuleTest, APluginThatNowStatesImpossibleCountsIsRefusedByNameAndTheDocumentOpens) {
    for (const char* fixture : {KV_VST_FIXTURE_HUGE_PARAMS_PATH, KV_VST_FIXTURE_HUGE_PROGRAMS_PATH,
                                KV_VST_FIXTURE_HUGE_INPUTS_PATH, KV_VST_FIXTURE_HUGE_OUTPUTS_PATH,
                                KV_VST_FIXTURE_OPEN_PARAMS_PATH, KV_VST_FIXTURE_OPEN_PARAMS_MAX_PATH,
                                KV_VST_FIXTURE_OPEN_INPUTS_PATH, KV_VST_FIXTURE_OPEN_OUTPUTS_PATH}) {
        SCOPED_TRACE(fixture);
        place(KV_VST_FIXTURE_PATH, "Fixture.so");
        const std::string path = dir / "saved.kv1";
        {
            CKorvantisDocBase document;
            Ctl_VST_Plugin* vst = new_document_with(document);
            ASSERT_NE(vst, nullptr);
            ASSERT_TRUE(document.OnSaveDocument(path));
        }
        place(fixture, "Fixture.so");
        ui.message_boxes.clear();
        CKorvantisDocBase reopened;
        ASSERT_TRUE(reopened.OnOpenDocument(path));
        Ctl_VST_Plugin* vst = first_plugin(reopened);
        ASSERT_NE(vst, nullptr);
        EXPECT_FALSE(vst->GetWrapper().IsLoaded());
        ASSERT_EQ(messages().size(), 1U);
        EXPECT_EQ(messages()[0].rfind("Can't open VST Plugin Fixture. (", 0), 0U) << messages()[0];
        EXPECT_NE(messages()[0].find("it states "), std::string::npos) << messages()[0];
    }
}

// A plug-in that states other counts after it was opened (here one more input each time it is
// switched on) is refused by name before the engine sizes anything from them.
TEST_F(VstModuleTest, APluginWhoseCountsChangeAfterOpeningIsRefusedByNameAndMuted) {
    place(KV_VST_FIXTURE_RESUME_INPUTS_PATH, "Fixture.so");
    CKorvantisDocBase document;
    Ctl_VST_Plugin* vst = new_document_with(document);
    ASSERT_NE(vst, nullptr);
    // Switched on once by the insertion's test of its replacing routine: the plugs follow the
    // counts read at opening.
    EXPECT_EQ(vst->GetWrapper().GetNumInputs(), 2);
    ui.message_boxes.clear();
    EXPECT_EQ(vst->CreateDspObject(), nullptr);
    EXPECT_FALSE(vst->GetWrapper().IsLoaded());
    EXPECT_TRUE(vst->IsMuted());
    ASSERT_EQ(messages().size(), 1U);
    EXPECT_EQ(messages()[0].rfind("Can't run VST Plugin Kv Fixture. (since it was opened it states 3 inputs "
                                  "instead of 2)",
                                  0),
              0U)
        << messages()[0];
    // Skipped, named, from then on.
    EXPECT_NE(plugin_refusal(dir / "Fixture.so").find("3 inputs instead of 2"), std::string::npos);
}

// A plug-in inserted and wired while the program plays is heard at once, as a built-in module
// inserted then is: the recording of its output, made while playing, carries the input it doubles.
TEST_F(VstModuleTest, APluginInsertedWhilePlayingIsHeardAtOnce) {
    place(KV_VST_FIXTURE_PATH, "Fixture.so");
    CKorvantisDocBase document;
    ASSERT_TRUE(document.OnNewDocument());
    CContainer& main = *document.GetMainContainer();
    CUG* osc = main.InsertModule(VIEW_STRUCTURE, "Oscillator", 10, 10);
    CUG* recorder = main.InsertModule(VIEW_STRUCTURE, "Wave Recorder", 400, 10);
    ASSERT_TRUE(osc && recorder);
    const std::string recording = dir / "heard.wav";
    recorder->FindPlug("File Name")->SetValueText(recording);
    recorder->FindPlug("Time Limit")->SetValueText("0.5");
    test::playing_app app;
    document_graph_builder builder(main);
    app.document = &builder;
    app.driver.paced = true;
    get_engine_graph_link().set_program(&app);
    app.StartEngine(&builder);
    ASSERT_TRUE(app.IsAudioRunning());

    Ctl_VST_Plugin* vst = insert(document, "VST Plugins\\Fixture.so");
    ASSERT_TRUE(vst && vst->GetWrapper().IsLoaded());
    EXPECT_TRUE(app.IsAudioRunning());
    // Wired as the user wires: each wire restarts the engine on the patch it completes.
    ASSERT_NE(osc->FindPlug("Audio Out")->Connect(vst->FindPlug("Signal in")), nullptr);
    ASSERT_NE(vst->FindPlug("Signal Out")->Connect(recorder->FindPlug("Left (Mono)")), nullptr);
    EXPECT_TRUE(app.IsAudioRunning());
    // The recorder ends the run at its time limit.
    const bool ended = test::wait_until(
        [&] {
            app.PumpEngineMessages();
            return !app.IsAudioRunning();
        },
        test::patience, std::chrono::milliseconds(5));
    app.StopEngine();
    app.PumpEngineMessages();
    get_engine_graph_link().set_program(nullptr);
    ASSERT_TRUE(ended);
    // The oscillator's saw doubled by the plug-in's gain is far from silence.
    const test::judge_result judged = test::run_judge(
        "/usr/bin/python3 -c 'import sys, numpy as np; from scipy.io import wavfile; r, d = "
        "wavfile.read(sys.argv[1]); d = d.astype(np.float64); d = d if d.ndim == 1 else d[:, 0]; "
        "d = d / 32768.0 if np.max(np.abs(d)) > 2 else d; print(len(d), np.sqrt(np.mean(d ** 2)))' " +
        test::shell_quoted(recording));
    ASSERT_EQ(judged.exit_code, 0) << judged.output;
    std::istringstream in(judged.output);
    size_t frames = 0;
    double rms = 0.0;
    in >> frames >> rms;
    EXPECT_GT(frames, 1000U) << judged.output;
    EXPECT_GT(rms, 0.05) << "the plug-in inserted while playing is silent: " << judged.output;
}

TEST_F(VstModuleTest, BanksAndProgramsGoToFilesAndComeBack) {
    place(KV_VST_FIXTURE_PATH, "Fixture.so");
    CKorvantisDocBase document;
    Ctl_VST_Plugin* vst = new_document_with(document);
    ASSERT_NE(vst, nullptr);
    ASSERT_FALSE(vst->StoresProgramsAsChunk());
    vst->SelectProgram(2);
    vst->SetParameter(1, 0.875f);
    const std::string bank = dir / "all.fxb";
    vst->SaveProgramsOwn(false, bank);
    const std::vector<uint8_t> saved = file_bytes(bank);
    ASSERT_EQ(saved.size(), 156U + 4 * (56 + 3 * 4));
    EXPECT_EQ(be32(saved, 0), static_cast<uint32_t>(vst2::fourcc('C', 'c', 'n', 'K')));
    EXPECT_EQ(be32(saved, 8), static_cast<uint32_t>(vst2::fourcc('F', 'x', 'B', 'k')));
    EXPECT_EQ(be32(saved, 16), static_cast<uint32_t>(vst2::fourcc('K', 'v', 'F', 'x')));
    EXPECT_EQ(be32(saved, 20), 7U);
    EXPECT_EQ(be32(saved, 24), 4U);
    const size_t program2 = 156 + 2 * 68;
    EXPECT_EQ(be32(saved, program2 + 8), static_cast<uint32_t>(vst2::fourcc('F', 'x', 'C', 'k')));
    EXPECT_EQ(be32(saved, program2 + 24), 3U);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(saved.data() + program2 + 28)), "Dark");
    EXPECT_EQ(std::bit_cast<float>(be32(saved, program2 + 56 + 4)), 0.875f);
    EXPECT_EQ(vst->GetCurrentProgram(), 2);

    // Changed, then the bank loaded back: the same bank again, byte for byte.
    vst->SetParameter(1, 0.0f);
    vst->SetProgramName("Changed");
    vst->LoadProgramsOwn(false, bank);
    EXPECT_FLOAT_EQ(vst->GetParameter(1), 0.875f);
    EXPECT_EQ(vst->GetProgramName(2), "Dark");
    vst->SaveProgramsOwn(false, dir / "again.fxb");
    EXPECT_EQ(file_bytes(dir / "again.fxb"), saved);

    // One program into the current one.
    const std::string program = dir / "one.fxp";
    vst->SaveProgramsOwn(true, program);
    EXPECT_EQ(file_bytes(program).size(), 56U + 3 * 4);
    vst->SelectProgram(0);
    vst->LoadProgramsOwn(true, program);
    EXPECT_FLOAT_EQ(vst->GetParameter(1), 0.875f);
    EXPECT_EQ(vst->GetProgramName(0), "Dark");
    EXPECT_TRUE(messages().empty());
}

TEST_F(VstModuleTest, ForeignOrDamagedProgramFilesAreRefused) {
    place(KV_VST_FIXTURE_PATH, "Fixture.so");
    CKorvantisDocBase document;
    Ctl_VST_Plugin* vst = new_document_with(document);
    ASSERT_NE(vst, nullptr);
    const std::string program = dir / "one.fxp";
    vst->SaveProgramsOwn(true, program);
    const std::vector<uint8_t> good = file_bytes(program);

    const auto write = [&](const std::vector<uint8_t>& bytes) {
        std::ofstream(program, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    std::vector<uint8_t> foreign = good;
    foreign[19] ^= 0x20; // another plug-in's id
    std::vector<uint8_t> longer = good;
    longer[27] = 5; // five values, where the plug-in has three
    for (int extra = 0; extra < 2 * 4; ++extra) longer.push_back(0x3F);
    std::vector<uint8_t> cut(good.begin(), good.end() - 2);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string message;
    } cases[] = {
        {"another plug-in's", foreign, "This file not compatible\n" + program},
        {"more values than parameters", longer, ""},
        {"cut short", cut,
         "This file is damaged or incomplete.\n" + program + ": it ends inside a program's values."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui.message_boxes.clear();
        vst->SetParameter(0, 0.25f);
        write(c.bytes);
        vst->LoadProgramsOwn(true, program);
        if (c.message.empty()) {
            EXPECT_TRUE(messages().empty());
            EXPECT_FLOAT_EQ(vst->GetParameter(0), 0.5f);
        } else {
            EXPECT_EQ(messages(), std::vector<std::string>{c.message});
            EXPECT_FLOAT_EQ(vst->GetParameter(0), 0.25f);
        }
    }
}

// A bank cut short, or one whose program count its bytes cannot hold, is refused naming the
// file, and no program changes: not even those whose records came whole before the damage.
TEST_F(VstModuleTest, ADamagedBankIsRefusedByNameAndChangesNoProgram) {
    place(KV_VST_FIXTURE_PATH, "Fixture.so");
    CKorvantisDocBase document;
    Ctl_VST_Plugin* vst = new_document_with(document);
    ASSERT_NE(vst, nullptr);
    const std::string bank = dir / "all.fxb";
    vst->SelectProgram(0);
    vst->SetParameter(1, 0.875f);
    vst->SaveProgramsOwn(false, bank);
    const std::vector<uint8_t> good = file_bytes(bank);
    ASSERT_EQ(good.size(), 156U + 4 * (56 + 3 * 4));

    std::vector<uint8_t> truncated(good.begin(), good.begin() + 156 + 68 + 60);
    std::vector<uint8_t> huge_count = good;
    for (size_t i = 24; i < 28; ++i) huge_count[i] = i == 24 ? 0x7F : 0xFF;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* problem;
    } cases[] = {
        {"truncated", truncated, "it declares more programs than its bytes hold"},
        {"a count of 2^31-1", huge_count, "it declares more programs than its bytes hold"},
        {"cut inside the last values", std::vector<uint8_t>(good.begin(), good.end() - 2),
         "it ends inside a program's values"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui.message_boxes.clear();
        vst->SelectProgram(0);
        vst->SetParameter(1, 0.125f);
        vst->SetProgramName("Mine");
        std::ofstream(bank, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(c.bytes.data()),
                   static_cast<std::streamsize>(c.bytes.size()));
        vst->LoadProgramsOwn(false, bank);
        EXPECT_EQ(messages(), std::vector<std::string>{"This file is damaged or incomplete.\n" + bank + ": " +
                                                       c.problem + "."});
        EXPECT_FLOAT_EQ(vst->GetParameter(1), 0.125f);
        EXPECT_EQ(vst->GetProgramName(0), "Mine");
        EXPECT_EQ(vst->GetCurrentProgram(), 0);
    }
}

TEST_F(VstModuleTest, ARebuiltLibraryReloadsAndAnUnchangedOneDoesNot) {
    const std::string library = place(KV_VST_FIXTURE_PATH, "Fixture.so");
    CKorvantisDocBase document;
    Ctl_VST_Plugin* vst = new_document_with(document);
    ASSERT_NE(vst, nullptr);
    vi_OnFileUpdate visitor;
    const int32_t calls_before = test::fixture_log_of(vst->GetWrapper().GetEffect())->count;
    document.GetMainContainer()->AcceptVisitor(visitor);
    EXPECT_GT(test::fixture_log_of(vst->GetWrapper().GetEffect())->count, calls_before - 1);
    EXPECT_EQ(vst->GetReloadHour(), -1) << "an unchanged library was reloaded";

    const timespec later[2] = {{1700000000, 0}, {1700000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, library.c_str(), later, 0), 0);
    document.GetMainContainer()->AcceptVisitor(visitor);
    ASSERT_TRUE(vst->GetWrapper().IsLoaded());
    EXPECT_NE(vst->GetReloadHour(), -1);
    EXPECT_NE(vst->GetReloadMinute(), -1);
    // A fresh start of the plug-in: its call table begins with effOpen again.
    EXPECT_EQ(test::fixture_opcodes(vst->GetWrapper().GetEffect()).front(), vst2::effOpen);
    EXPECT_EQ(plug_names(*vst).size(), 10U);
}

// An external module that counts the reloads asked of it.
class counting_external_module final : public CPlugin {
  public:
    void ReloadDll() override { ++reloads; }
    int reloads = 0;
};

TEST_F(VstModuleTest, SwitchingAutoReloadOnReloadsChangedPluginsAndExternalModulesOfTheTopContainer) {
    const std::string changed = place(KV_VST_FIXTURE_PATH, "Changed.so");
    const std::string nested_file = place(KV_VST_FIXTURE_PATH, "Nested.so");
    place(KV_VST_FIXTURE_PATH, "Same.so");
    CKorvantisDocBase document;
    ASSERT_TRUE(document.OnNewDocument());
    CContainer& top = *document.GetMainContainer();
    Ctl_VST_Plugin* top_changed = insert(document, "VST Plugins\\Changed.so");
    Ctl_VST_Plugin* top_same = insert(document, "VST Plugins\\Same.so");
    auto* inner = dynamic_cast<CContainer*>(top.InsertModule(VIEW_STRUCTURE, "Container", 100, 100));
    ASSERT_NE(inner, nullptr);
    auto* nested = dynamic_cast<Ctl_VST_Plugin*>(
        inner->InsertModule(VIEW_STRUCTURE, "*P=VST Plugins\\Nested.so", 10, 10));
    ASSERT_TRUE(top_changed && top_same && nested && nested->GetWrapper().IsLoaded());

    const timespec later[2] = {{1700000000, 0}, {1700000000, 0}};
    for (const std::string& file : {changed, nested_file})
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), later, 0), 0);
    reload_dlls(document);
    EXPECT_NE(top_changed->GetReloadHour(), -1) << "a changed plug-in of the top container stayed";
    EXPECT_EQ(top_same->GetReloadHour(), -1) << "an unchanged plug-in was reloaded";
    EXPECT_EQ(nested->GetReloadHour(), -1) << "the walk went into a nested container";
    EXPECT_TRUE(top_changed->GetWrapper().IsLoaded());

    // External modules reload whether their library changed or not; other objects are passed by.
    counting_external_module external;
    vi_ReloadDlls visitor;
    visitor.Visit(&external);
    visitor.Visit(inner);
    EXPECT_EQ(external.reloads, 1);
}

TEST_F(VstModuleTest, ThePluginIsToldTheEnginesBlockSizeWhileItRuns) {
    place(KV_VST_FIXTURE_PATH, "Fixture.so");
    CKorvantisDocBase document;
    Ctl_VST_Plugin* vst = new_document_with(document);
    ASSERT_NE(vst, nullptr);
    vst2::AEffect* effect = vst->GetWrapper().GetEffect();
    EXPECT_EQ(test::call_host_as_plugin(effect, vst2::audioMasterGetBlockSize), 96) << "no engine runs";

    document_engine played(document, 64);
    ASSERT_TRUE(played.start());
    EXPECT_EQ(test::call_host_as_plugin(effect, vst2::audioMasterGetBlockSize), 64);
    played.run.stop();
}

// A module of an older file, followed by a marker that is read right only when exactly the
// module's bytes were taken.
TEST_F(VstModuleTest, FilesBeforeRevision50KeepTheModulePartInTheOldLayout) {
    const std::string library = place(KV_VST_FIXTURE_PATH, "Fixture.so");
    for (const int r : {45, 47, 49, 50, 54}) {
        SCOPED_TRACE(r);
        test::doc_encoder e;
        e.new_object("Ctl_VST_Plugin", 1);
        e.module(r, "VST Plugin", 40, "Old");
        if (r < 50) {
            e.i32(2); // two retired words
            e.i32(0x11111111);
            e.i32(0x22222222);
            e.rect(3, 4, 103, 120);
            if (r >= 46) {
                e.i32(0x33333333);
                e.i32(0x44444444);
            }
        }
        e.text(library); // the whole path, before the files kept the unique id
        e.i32(0);        // parameters, not a chunk
        e.i32(3);
        e.i32(4);
        e.i32(2); // current program
        for (int k = 0; k < 4; ++k) {
            e.text("Old " + std::to_string(k));
            for (int j = 0; j < 3; ++j) e.i32(std::bit_cast<uint32_t>(0.125f * static_cast<float>(k + 1)));
        }
        if (r > 41) e.i32(0); // no controller table
        e.i32(0x5EED5EED);

        platform::MemFile in(e.bytes);
        platform::Archive ar(in, platform::Archive::Mode::load);
        ar.SetRevision(r);
        file_version_scope scope(r);
        std::unique_ptr<Ctl_VST_Plugin> vst = ar.ReadOwned<Ctl_VST_Plugin>();
        ASSERT_NE(vst, nullptr);
        EXPECT_EQ(ar.ReadUInt32(), 0x5EED5EEDU) << "the module took the wrong number of bytes";
        ASSERT_TRUE(vst->GetWrapper().IsLoaded()) << (messages().empty() ? "" : messages().front());
        EXPECT_EQ(vst->GetPluginFileName(), "Fixture.so");
        EXPECT_EQ(vst->GetProgramName(3), "Old 3");
        EXPECT_EQ(vst->GetCurrentProgram(), 2);
        EXPECT_FLOAT_EQ(vst->GetParameter(1), 0.375f);
    }
}

TEST_F(VstModuleTest, UnnamedParametersPastThe33rdAndInvalidOnesGetNoEntry) {
    place(KV_VST_FIXTURE_MANY_PATH, "Many.so");
    CKorvantisDocBase document;
    Ctl_VST_Plugin* vst = new_document_with(document, "Many.so");
    ASSERT_NE(vst, nullptr);
    const auto& table = vst->GetParameterTable();
    ASSERT_EQ(table.size(), 42U); // 40 parameters, then the program and its name
    for (size_t i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        const bool kept = i != 5 && i <= 32; // the first 33 even without a name, never "invalid index"
        EXPECT_EQ(table[i] != nullptr, kept);
    }
    EXPECT_NE(table[40], nullptr);
    EXPECT_NE(table[41], nullptr);
}

TEST_F(VstModuleTest, CopyingAProgramNamesEachCopyAndKeepsTheSource) {
    struct Case {
        const char* fixture;
        bool plugin_copies; // a version-2 plug-in copies itself; an older one goes through a file
    } cases[] = {{KV_VST_FIXTURE_PATH, true}, {KV_VST_FIXTURE_OLD_PATH, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        place(c.fixture, "Fixture.so");
        CKorvantisDocBase document;
        Ctl_VST_Plugin* vst = new_document_with(document);
        ASSERT_NE(vst, nullptr);
        vst->SelectProgram(1);
        vst->SetParameter(1, 0.625f);
        vst->CopyCurrentPatchTo(2, 3);
        EXPECT_EQ(vst->GetCurrentProgram(), 1);
        EXPECT_EQ(vst->GetProgramName(1), "Bright");
        EXPECT_EQ(vst->GetProgramName(2), "(Copy 1) Bright");
        EXPECT_EQ(vst->GetProgramName(3), "(Copy 2) Bright");
        for (int program : {2, 3}) {
            vst->GetWrapper().SetProgram(program);
            EXPECT_FLOAT_EQ(vst->GetParameter(1), 0.625f) << program;
        }
        int copies = 0;
        for (int32_t op : test::fixture_opcodes(vst->GetWrapper().GetEffect()))
            copies += op == vst2::effCopyProgram;
        EXPECT_EQ(copies, c.plugin_copies ? 2 : 0);
        EXPECT_TRUE(messages().empty());
    }
}

// Each text the box draws, as "x,y text", and each colour chosen.
class vst_box_surface final : public owner_drawn_surface {
  public:
    platform::Size GetSize() override { return {128, 50}; }
    platform::Rect GetClipBox() override { return {0, 0, 128, 50}; }
    void PushClip(const platform::Rect&) override {}
    void PopClip() override {}
    void FillRect(const platform::Rect&, owner_drawn_colour) override {}
    void FrameRect(const platform::Rect&, owner_drawn_colour) override {}
    void Polyline(std::span<const platform::Point>, owner_drawn_colour, int) override {}
    void DrawSmoothPath(std::span<const point_f>, bool, owner_drawn_colour, uint8_t, float) override {}
    void SetPixel(int, int, owner_drawn_colour) override {}
    void DrawPixels(int, int, int, int, const uint32_t*, int) override {}
    void SelectTextStyle(std::string_view) override {}
    void SetTextColour(owner_drawn_colour c) override { log.push_back("colour " + std::to_string(c)); }
    void DrawText(int x, int y, std::string_view s, align) override {
        log.push_back(std::to_string(x) + "," + std::to_string(y) + " " + std::string(s));
    }
    platform::Size GetTextExtent(std::string_view s) override { return {static_cast<int>(s.size()) * 6, 12}; }
    std::vector<std::string> log;
};

TEST_F(VstModuleTest, TheBoxShowsTheProgramOrWhyThereIsNone) {
    CKorvantisDocBase document;
    ASSERT_TRUE(document.OnNewDocument());
    Ctl_VST_Plugin* missing = insert(document, "VST Plugins\\Gone.so");
    ASSERT_NE(missing, nullptr);
    test::fake_drawn_host host;
    vst_box_surface unloaded;
    missing->OnOwnerDrawnPaint(host, unloaded);
    EXPECT_EQ(unloaded.log,
              (std::vector<std::string>{"colour " + std::to_string(0x0028FF), "0,20 LOAD ERROR"}));

    place(KV_VST_FIXTURE_PATH, "Fixture.so");
    Ctl_VST_Plugin* vst = insert(document, "VST Plugins\\Fixture.so");
    ASSERT_TRUE(vst && vst->GetWrapper().IsLoaded());
    vst->SelectProgram(2);
    vst_box_surface loaded;
    vst->OnOwnerDrawnPaint(host, loaded);
    ASSERT_FALSE(loaded.log.empty());
    EXPECT_EQ(loaded.log.front(), "0,0   3 Dark");
}

} // namespace
} // namespace kv
