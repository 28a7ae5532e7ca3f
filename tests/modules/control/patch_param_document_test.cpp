// A patch-parameter module inside a container, played from a document through the engine host:
// the recording follows the container's patch switches.

#include "common/enum_list.h"
#include "editors/module_families.h"
#include "engine/bridge/engine_host.h"
#include "engine/bridge/graph_builder.h"
#include "engine/driver_none.h"
#include "model/catalogue/module_factory.h"
#include "model/catalogue/module_info.h"
#include "model/document/container.h"
#include "model/document/document.h"
#include "model/document/objects/plug.h"
#include "model/patches/patch_manager.h"
#include "model/patches/patch_parameter.h"
#include "modules/control/value_conversions.h"
#include "platform/framework/user_services.h"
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

std::atomic<int64_t> blocks_played{0};

// Counts the engine blocks as they are played.
class ug_block_counter final : public ug_base {
  public:
    std::unique_ptr<ug_base> create_new() override { return std::make_unique<ug_block_counter>(); }
    void process_block(int32_t) noexcept override { blocks_played.fetch_add(1); }
};

std::unique_ptr<engine_module> make_block_counter() {
    return std::make_unique<ug_block_counter>();
}

void register_types() {
    static bool done = false;
    if (done) return;
    done = true;
    if (ModuleFactory::Instance().FindModule("Float Adder") == nullptr) register_all_modules();
    ModuleFactory::Instance().RegisterModule(std::make_unique<Module_Info>(
        "PP Block Counter", "", -1, -1, nullptr, &make_block_counter, MI_STRUCTURE_VIEW, "", -1));
}

CUG* add_to(CContainer* container, const std::string& type) {
    auto* module = static_cast<CUG*>(container->AddChild(CDocOb::CreateModuleByName(type)));
    EXPECT_NE(module, nullptr) << type;
    if (module != nullptr) module->Initialise(false);
    return module;
}

// Starts the engine on the document, paced like a sound card, with the block count at zero.
void start_playing(playing_app& app, document_graph_builder& builder) {
    app.document = &builder;
    app.driver.paced = true;
    blocks_played = 0;
    app.StartEngine(&builder);
    ASSERT_TRUE(app.IsAudioRunning());
}

// Only the engine's messages count; another suite's catalogue set-up may report late.
void expect_no_engine_messages(const platform::RecordingUserServices& ui) {
    for (const auto& box : ui.message_boxes) EXPECT_EQ(box.text.rfind("RegisterModule", 0), 0u) << box.text;
}

CPlug2* plug(CUG* module, const std::string& name) {
    CPlug2* p = module->FindPlug(name);
    EXPECT_NE(p, nullptr) << name;
    return p;
}

TEST(PatchParamDocument, ParameterInputInsideAContainerFollowsPatchSwitches) {
    register_types();
    platform::RecordingUserServices ui;
    platform::set_user_services(&ui);
    test::TempDir dir;
    {
        CKorvantisDocBase document;
        ASSERT_TRUE(document.OnNewDocument());
        CContainer* main = document.GetMainContainer();
        auto* inner = static_cast<CContainer*>(add_to(main, "Container"));
        ASSERT_NE(inner, nullptr);
        CUG* value = add_to(inner, "PatchMemFloatIn");
        CUG* to_volts = add_to(inner, "FloatToVolts");
        CUG* recorder = add_to(inner, "Wave Recorder");
        // Hands the value back to a parameter of its own, which the editor side stores.
        CUG* echo = add_to(inner, "PatchMemFloatOut");
        add_to(inner, "PP Block Counter");
        ASSERT_TRUE(value && to_volts && recorder && echo);
        inner->AddWire(plug(value, "Value Out"), plug(to_volts, "Float In"));
        inner->AddWire(plug(value, "Value Out"), plug(echo, "Value In"));
        inner->AddWire(plug(to_volts, "Volts Out"), plug(recorder, "Left (Mono)"));
        plug(to_volts, "Smoothing")->SetValueText("0");
        plug(recorder, "File Name")->SetValueText(dir / "out.wav");
        plug(recorder, "Time Limit")->SetValueText("2");

        patch_manager_base* patches = inner->GetPatchManagerInCharge();
        ASSERT_NE(patches, nullptr);
        CPatchManager* manager = patches->AsPatchManager();
        ASSERT_NE(manager, nullptr);
        auto* parameter =
            dynamic_cast<PatchParameterFloat*>(manager->FindParameterByPlug(plug(value, "Value")));
        ASSERT_NE(parameter, nullptr);
        auto* echoed = dynamic_cast<PatchParameterFloat*>(manager->FindParameterByPlug(plug(echo, "Value")));
        ASSERT_NE(echoed, nullptr);
        parameter->SetPatchValue(0, 2.0f);
        parameter->SetPatchValue(1, 8.0f);
        patches->SetCurrentPatch(0);

        document_graph_builder builder(*main);
        playing_app app;
        ASSERT_NO_FATAL_FAILURE(start_playing(app, builder));
        const auto played_a_while = [] {
            const int64_t from = blocks_played.load();
            return test::wait_until([from] { return blocks_played.load() > from + 40; });
        };
        ASSERT_TRUE(played_a_while());
        app.PumpEngineMessages();
        EXPECT_EQ(echoed->GetPatchValue(0), 2.0f);
        patches->SetCurrentPatch(1);
        ASSERT_TRUE(played_a_while());
        app.PumpEngineMessages();
        // The echo ignores patch changes: it keeps one value, the latest the engine reported.
        EXPECT_EQ(echoed->GetPatchValue(0), 8.0f);
        patches->SetCurrentPatch(0);
        ASSERT_TRUE(test::wait_until(
            [&] {
                app.PumpEngineMessages();
                return app.GetEngineState() != CKorvantisAppBase::engine_state::running;
            },
            test::patience));
        app.StopEngine();
        expect_no_engine_messages(ui);
    }
    platform::set_user_services(nullptr);

    // 2 V, 8 V, 2 V: the patch's value from the start, then each switch.
    const std::vector<int16_t> runs = level_runs(dir.read("out.wav"));
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_NEAR(runs[0], 0.2 * 32767, 2.0);
    EXPECT_NEAR(runs[1], 0.8 * 32767, 2.0);
    EXPECT_EQ(runs[2], runs[0]);
}

// Every patch parameter queues its value while the graph is built, before the graph's size is
// known: however many there are, none of those start-up events is lost.
TEST(PatchParamDocument, EveryStartUpValueOfManyPatchParametersArrives) {
    register_types();
    for (const int parameters : {5000, 10000}) {
        SCOPED_TRACE(parameters);
        platform::RecordingUserServices ui;
        platform::set_user_services(&ui);
        CKorvantisDocBase document;
        ASSERT_TRUE(document.OnNewDocument());
        CContainer* main = document.GetMainContainer();
        for (int i = 0; i < parameters; ++i) ASSERT_NE(add_to(main, "PatchMemFloatIn"), nullptr);
        add_to(main, "PP Block Counter");
        document_graph_builder builder(*main);
        playing_app app;
        ASSERT_NO_FATAL_FAILURE(start_playing(app, builder));
        ASSERT_TRUE(test::wait_until([] { return blocks_played.load() > 20; }));
        app.PumpEngineMessages();
        EXPECT_EQ(app.GetEventFigures().dropped, 0);
        app.StopEngine();
        expect_no_engine_messages(ui);
        platform::set_user_services(nullptr);
    }
}

// The engine side of Voltage To List chooses among the items of the list its output took over
// from the input it drives; the list reaches it when the graph is built.
TEST(PatchParamDocument, VoltageToListChoosesAmongTheItemsOfTheInputItDrives) {
    register_types();
    CKorvantisDocBase document;
    ASSERT_TRUE(document.OnNewDocument());
    CContainer* main = document.GetMainContainer();
    CUG* to_list = add_to(main, "Voltage To List");
    CUG* osc = add_to(main, "Oscillator");
    ASSERT_TRUE(to_list && osc);
    main->AddWire(plug(to_list, "List Out"), plug(osc, "Waveform"));
    const std::string list = plug(to_list, "List Out")->get_metadata_text();
    int last_value = 0;
    EnumListWalker walker(list);
    for (walker.First(); !walker.IsDone(); walker.Next()) last_value = walker.Current().value;
    ASSERT_NE(last_value, 0) << "the oscillator's waveform list: " << list;

    test::engine_harness h;
    document_graph_builder builder(*main);
    ug_base* root = builder.build(h.master);
    ASSERT_NE(root, nullptr);
    auto* twin = dynamic_cast<ug_voltage_to_enum*>(to_list->GetDspObject());
    ASSERT_NE(twin, nullptr);
    h.master.attach_container(root);
    twin->select(0, 1.0f); // full scale picks the last item
    EXPECT_EQ(twin->output(), last_value);
    root->close();
    builder.delete_engine_graph();
}

} // namespace
} // namespace kv
