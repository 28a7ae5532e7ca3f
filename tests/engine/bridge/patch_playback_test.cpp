// Patches through the whole program: a document whose gain is a patch parameter plays through
// the engine host with the no-device driver, and what the wave recorder writes shows each edit
// and each patch switch; messages from the engine reach the document's parameters by handle.

#include "editors/module_families.h"
#include "engine/bridge/engine_host.h"
#include "engine/bridge/graph_builder.h"
#include "engine/driver_none.h"
#include "engine/wav_file.h"
#include "model/base/variable.h"
#include "model/catalogue/module_factory.h"
#include "model/catalogue/module_info.h"
#include "model/document/container.h"
#include "model/document/document.h"
#include "model/document/objects/plug.h"
#include "model/patches/patch_manager.h"
#include "model/patches/patch_parameter.h"
#include "platform/framework/user_services.h"
#include "support/engine_run.h"
#include "support/temp_dir.h"
#include "tools/document_player.h"
#include "tools/engine_harness.h"
#include "tools/host_harness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace kv {
namespace {

using test::level_runs;
using test::playing_app;

// What the engine has played, for the test thread to wait on.
std::atomic<int64_t> gain_blocks{0};
std::atomic<int> gain_changes{0};

// A gain whose amount is a patch parameter, as a panel knob would give it.
class ug_patch_gain final : public test::ug_test_gain {
  public:
    ug_patch_gain() {
        gain = 1.0f;
        record = false;
    }
    std::unique_ptr<ug_base> create_new() override { return std::make_unique<ug_patch_gain>(); }
    void list_plugs(InterfaceObjectArray& plugs) override {
        test::ug_test_gain::list_plugs(plugs);
        plugs.emplace_back(&gain, "Gain", DR_PARAMETER, DT_FLOAT, "1", "",
                           IO_PATCH_STORE | IO_UI_COMMUNICATION, "", nullptr);
    }
    void process(int32_t pos, int32_t count) noexcept override {
        test::ug_test_gain::process(pos, count);
        if (gain != heard_) {
            heard_ = gain;
            gain_changes.fetch_add(1);
        }
    }

  private:
    float heard_ = 1.0f;
};

// Counts the engine blocks as they are played (the gain sleeps while its input is steady).
class ug_block_ticker final : public ug_base {
  public:
    std::unique_ptr<ug_base> create_new() override { return std::make_unique<ug_block_ticker>(); }
    void process_block(int32_t /*count*/) noexcept override { gain_blocks.fetch_add(1); }
};

std::unique_ptr<engine_module> make_block_ticker() {
    return std::make_unique<ug_block_ticker>();
}

std::unique_ptr<engine_module> make_patch_gain() {
    return std::make_unique<ug_patch_gain>();
}

void register_playback_types() {
    static bool done = false;
    if (done) return;
    done = true;
    register_all_modules();
    ModuleFactory::Instance().RegisterModule(std::make_unique<Module_Info>(
        "PB Gain", "", -1, -1, nullptr, &make_patch_gain, MI_STRUCTURE_VIEW, "", -1));
    ModuleFactory::Instance().RegisterModule(std::make_unique<Module_Info>(
        "PB Ticker", "", -1, -1, nullptr, &make_block_ticker, MI_STRUCTURE_VIEW, "", -1));
}

struct PatchPlaybackTest : ::testing::Test {
    PatchPlaybackTest() {
        register_playback_types();
        platform::set_user_services(&ui);
        EXPECT_TRUE(document.OnNewDocument());
        main = document.GetMainContainer();
        builder = std::make_unique<document_graph_builder>(*main);
        app.document = builder.get();
    }
    ~PatchPlaybackTest() override {
        app.StopEngine();
        platform::set_user_services(nullptr);
    }

    CUG* add(const std::string& type) {
        auto* module = static_cast<CUG*>(main->AddChild(CDocOb::CreateModuleByName(type)));
        EXPECT_NE(module, nullptr) << type;
        if (module != nullptr) module->Initialise(false);
        return module;
    }
    CPlug2* plug(CUG* module, const std::string& name) {
        CPlug2* p = module->FindPlug(name);
        EXPECT_NE(p, nullptr) << name;
        return p;
    }
    // A player of a steady mono level into the gain, into a recorder.
    void build_patch(const std::string& in_path, const std::string& out_path, const std::string& seconds) {
        CUG* player = add("Wave Player");
        gain = add("PB Gain");
        CUG* recorder = add("Wave Recorder");
        add("PB Ticker");
        main->AddWire(plug(player, "Left Out"), plug(gain, "Signal in"));
        main->AddWire(plug(gain, "Signal Out"), plug(recorder, "Left (Mono)"));
        plug(player, "File Name")->SetValueText(in_path);
        plug(recorder, "File Name")->SetValueText(out_path);
        plug(recorder, "Time Limit")->SetValueText(seconds);
    }
    CPatchManager& manager() { return *main->GetPatchManager(); }
    PatchParameter_base& gain_parameter() {
        PatchParameter_base* p = manager().FindParameterByPlug(plug(gain, "Gain"));
        EXPECT_NE(p, nullptr);
        return *p;
    }
    // The value a panel knob on the gain would show and move.
    variable_base<float, MetaData_float>& gain_knob() {
        auto* v =
            dynamic_cast<variable_base<float, MetaData_float>*>(plug(gain, "Gain")->GetFeatureVariable());
        EXPECT_NE(v, nullptr);
        return *v;
    }

    platform::RecordingUserServices ui;
    CKorvantisDocBase document;
    CContainer* main = nullptr;
    std::unique_ptr<document_graph_builder> builder;
    playing_app app;
    CUG* gain = nullptr;
};

std::string steady_mono_file(int16_t level, uint32_t frames) {
    const auto header = make_wave_header(1, 16, 44100, frames * 2);
    std::string bytes(header.begin(), header.end());
    for (uint32_t i = 0; i < frames; ++i) {
        bytes += static_cast<char>(static_cast<uint16_t>(level) & 0xFF);
        bytes += static_cast<char>(static_cast<uint16_t>(level) >> 8);
    }
    return bytes;
}

// Turning the knob changes what is played at once; switching to a patch that was never changed
// plays the old level again, and switching back brings the knob's value back.
TEST_F(PatchPlaybackTest, EditsAndPatchSwitchesReachTheRecording) {
    test::TempDir dir;
    const std::string in_path = dir.write("steady.wav", steady_mono_file(16384, 44100 * 5));
    const std::string out_path = dir / "out.wav";
    build_patch(in_path, out_path, "3");
    app.driver.paced = true;

    gain_blocks = 0;
    gain_changes = 0;
    app.StartEngine(builder.get());
    ASSERT_TRUE(app.IsAudioRunning()) << (ui.message_boxes.empty() ? "" : ui.message_boxes[0].text);
    // Each step waits until the engine has played the last change for a while, so every level
    // is heard however the threads are scheduled.
    const auto played_on = [](int changes) {
        const int64_t from = gain_blocks.load();
        return test::wait_until(
            [&] { return gain_changes.load() >= changes && gain_blocks.load() > from + 40; });
    };
    ASSERT_TRUE(played_on(0));
    gain_knob().set_value(0.25f);
    ASSERT_TRUE(played_on(1));
    manager().SetCurrentPatch(1);
    ASSERT_TRUE(played_on(2));
    manager().SetCurrentPatch(0);
    ASSERT_TRUE(played_on(3));
    // The recorder's time limit ends the run.
    ASSERT_TRUE(test::wait_until(
        [&] {
            app.PumpEngineMessages();
            return app.GetEngineState() != CKorvantisAppBase::engine_state::running;
        },
        std::chrono::milliseconds(20000)));
    app.StopEngine();
    EXPECT_TRUE(ui.message_boxes.empty()) << ui.message_boxes[0].text;

    const std::vector<int16_t> runs = level_runs(dir.read("out.wav"));
    ASSERT_EQ(runs.size(), 4u) << "expected full, quarter, full, quarter";
    EXPECT_NE(runs[0], 0);
    EXPECT_EQ(runs[2], runs[0]);
    EXPECT_EQ(runs[3], runs[1]);
    EXPECT_NEAR(runs[1], runs[0] / 4.0, 1.0);
}

// What the engine sends to a parameter's handle is found by that handle alone: a value is
// stored in the current patch and shown on the plug, a learned controller is taken.
TEST_F(PatchPlaybackTest, EngineMessagesReachTheParameterByItsHandle) {
    test::TempDir dir;
    build_patch(dir / "none.wav", dir / "out.wav", "1");
    manager().SetCurrentPatch(3);
    PatchParameter_base& parameter = gain_parameter();

    {
        my_msg_que_output_stream s(app.queue_to_editor(), parameter.get_handle(), msg_ppc);
        s.write_byte(0);
        s.write_float(0.5f);
        ASSERT_TRUE(s.send());
    }
    {
        my_msg_que_output_stream s(app.queue_to_editor(), parameter.get_handle(), msg_lern);
        s.write_int(0x2000007);
        ASSERT_TRUE(s.send());
    }
    // A message for a parameter that has gone finds nobody.
    int32_t gone = 0;
    {
        auto removed = PersistanceRegister_base::create_as<PatchParameter_base>(PP_TYPE_FLOAT);
        ASSERT_NE(removed, nullptr);
        gone = removed->get_handle();
    }
    {
        my_msg_que_output_stream s(app.queue_to_editor(), gone, msg_ppc);
        s.write_byte(0);
        s.write_float(9.0f);
        ASSERT_TRUE(s.send());
    }
    app.PumpEngineMessages();

    auto* values = dynamic_cast<PatchParameterFloat*>(&parameter);
    ASSERT_NE(values, nullptr);
    EXPECT_EQ(values->GetPatchValue(3), 0.5f);
    EXPECT_EQ(values->GetPatchValue(4), 1.0f);
    EXPECT_EQ(gain_knob().get_value(), 0.5f);
    EXPECT_EQ(parameter.GetMidiController(), 0x2000007);
}

// Two documents with engines of their own, as two plug-in instances in one process have them:
// turning a knob of one reaches that document's engine only, and one graph going leaves the
// other's way to its engine as it was. This thread plays both engines' threads.
TEST(TwoDocuments, EachDocumentsEditsReachItsOwnEngineOnly) {
    register_playback_types();
    platform::RecordingUserServices ui;
    platform::set_user_services(&ui);
    struct user_services_back {
        ~user_services_back() { platform::set_user_services(nullptr); }
    } const restore;
    struct played {
        CKorvantisDocBase document;
        test::engine_harness engine; // outlives the graph the builder deletes
        std::unique_ptr<document_graph_builder> builder;
        CUG* gain = nullptr;
        ug_base* graph = nullptr;
        test::engine_run run; // last: ends before the builder deletes the graph
        // The engine's gain, null while there is no graph.
        ug_patch_gain* engine_gain() const { return dynamic_cast<ug_patch_gain*>(gain->GetDspObject()); }
        void play() {
            for (int block = 0; block < 4; ++block) engine.step(96);
        }
        void turn(float value) {
            auto* knob = dynamic_cast<variable_base<float, MetaData_float>*>(
                gain->FindPlug("Gain")->GetFeatureVariable());
            ASSERT_NE(knob, nullptr);
            knob->set_value(value);
        }
    };
    played sides[2];
    for (played& p : sides) {
        ASSERT_TRUE(p.document.OnNewDocument());
        CContainer* main = p.document.GetMainContainer();
        p.gain = static_cast<CUG*>(main->AddChild(CDocOb::CreateModuleByName("PB Gain")));
        ASSERT_NE(p.gain, nullptr);
        p.gain->Initialise(false);
        p.builder = std::make_unique<document_graph_builder>(*main);
    }
    for (played& p : sides) {
        p.graph = p.builder->build(p.engine.master);
        ASSERT_NE(p.graph, nullptr);
        ASSERT_NE(p.engine_gain(), nullptr);
        p.run.start(p.engine.master, *p.graph);
    }

    sides[0].turn(0.25f);
    sides[1].turn(0.75f);
    for (played& p : sides) p.play();
    EXPECT_EQ(sides[0].engine_gain()->gain, 0.25f) << "the first document's edit missed its engine";
    EXPECT_EQ(sides[1].engine_gain()->gain, 0.75f) << "the second document's edit missed its engine";

    // The second graph goes; the first document still reaches its engine.
    sides[1].run.stop();
    sides[1].builder->delete_engine_graph();
    EXPECT_EQ(sides[1].engine_gain(), nullptr);
    sides[0].turn(0.5f);
    sides[0].play();
    EXPECT_EQ(sides[0].engine_gain()->gain, 0.5f)
        << "the first document lost its engine with the second graph";
    EXPECT_TRUE(ui.message_boxes.empty()) << ui.message_boxes[0].text;
}

} // namespace
} // namespace kv
