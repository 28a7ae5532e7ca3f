// Edits made while the engine plays reach it only in messages and snapshots, and nothing they
// bring grows on the engine thread: values typed for inputs no wire feeds (every data type, texts
// of any length), a text entry's text of a thousand characters and one longer still that a
// program change brings, a text patch parameter of a thousand characters, and forty panel
// controls moved onto one MIDI controller. The document plays through the engine host on a device
// that runs the engine thread block after block; every block runs under the audio-thread guard,
// which aborts the test on an allocation, and the test looks at the engine's modules on the
// engine thread itself, between two blocks.

#include "editors/control.h"
#include "editors/module_families.h"
#include "engine/audio_driver.h"
#include "engine/bridge/engine_host.h"
#include "engine/bridge/graph_builder.h"
#include "engine/scheduler.h"
#include "engine/ug_container.h"
#include "model/base/variable.h"
#include "model/catalogue/module_factory.h"
#include "model/catalogue/module_info.h"
#include "model/document/container.h"
#include "model/document/document.h"
#include "model/document/objects/plug.h"
#include "modules/control/slider_controls.h"
#include "platform/framework/user_services.h"
#include "protocol/value_snapshot.h"
#include "support/wait.h"
#include "tools/document_player.h"
#include "tools/patch_builder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace kv::realtime_edits_test {
namespace {

// Keeps what reaches its inputs, one of each data type a user can type a value for.
class ug_value_reader final : public ug_module<ug_value_reader> {
  public:
    enum : int32_t {
        plug_list = 0,
        plug_text,
        plug_number,
        plug_switch,
        plug_level,
        plug_count,
        plug_voltage
    };
    ug_value_reader() { set_sub_process(&ug_base::sub_process_idle); }
    void list_plugs(InterfaceObjectArray& plugs) override {
        list_plug(plugs, plug_list, &list, "List", DR_IN, DT_ENUM, "0", "A,B,C=7", 0, "", nullptr);
        list_plug(plugs, plug_text, &text, "Text", DR_IN, DT_TEXT, "", "", 0, "", nullptr);
        list_plug(plugs, plug_number, &number, "Number", DR_IN, DT_DOUBLE, "0", "", 0, "", nullptr);
        list_plug(plugs, plug_switch, &on, "Switch", DR_PARAMETER, DT_BOOL, "0", "", 0, "", nullptr);
        list_plug(plugs, plug_level, &level, "Level", DR_IN, DT_FLOAT, "0", "", 0, "", nullptr);
        list_plug(plugs, plug_count, &count, "Count", DR_PARAMETER, DT_INT, "0", "", 0, "", nullptr);
        list_plug(plugs, plug_voltage, nullptr, "Voltage", DR_IN, DT_FSAMPLE, "0", "", 0, "", &voltage_);
    }
    void on_plug_state_change(sample_time, connector* c, state_type) noexcept override {
        if (c->input == plugs[plug_voltage].get())
            if (const USampBlock* block = c->output->get_sample_block()) voltage = block->get(0) * 10.0f;
    }

    int16_t list = 0;
    std::string text;
    double number = 0;
    bool on = false;
    float level = 0;
    int32_t count = 0;
    float voltage = 0; // volts

  private:
    float* voltage_ = nullptr;
};

// The device: the engine thread runs the scheduler block after block and, between two blocks,
// whatever look the test's thread hands it.
class looking_driver final : public test::test_device {
  public:
    looking_driver() : test_device("Look", "look", 44100, 96) {}
    void run() override {
        KvAudioMaster* master = get_master();
        while (!master->stop_requested.load()) {
            if (std::function<void()>* look = look_.load()) {
                (*look)();
                look_.store(nullptr);
            }
            master->process_span(get_block_size());
            std::this_thread::yield();
        }
    }
    // Runs `look` on the engine thread between two blocks.
    bool look(std::function<void()> look) {
        look_.store(&look);
        if (test::wait_until([&] { return look_.load() == nullptr; })) return true;
        // Taken back unless the engine thread is running it now.
        std::function<void()>* expected = &look;
        if (look_.compare_exchange_strong(expected, nullptr)) return false;
        return test::wait_until([&] { return look_.load() == nullptr; });
    }

  private:
    std::atomic<std::function<void()>*> look_{nullptr};
};

std::unique_ptr<engine_module> make_value_reader() {
    return std::make_unique<ug_value_reader>();
}

class RealtimeEditsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        register_all_modules();
        register_document_classes();
        ModuleFactory::Instance().RegisterModule(std::make_unique<Module_Info>(
            "RT Value Reader", "", -1, -1, nullptr, &make_value_reader, MI_STRUCTURE_VIEW, "", -1));
    }
    RealtimeEditsTest() {
        platform::set_user_services(&ui);
        EXPECT_TRUE(document.OnNewDocument());
        main = document.GetMainContainer();
        builder = std::make_unique<document_graph_builder>(*main);
        app.builder = builder.get();
    }
    ~RealtimeEditsTest() override {
        app.StopEngine();
        platform::set_user_services(nullptr);
    }

    void play() {
        app.StartEngine(builder.get());
        ASSERT_EQ(app.GetEngineState(), CKorvantisAppBase::engine_state::running)
            << (ui.message_boxes.empty() ? "" : ui.message_boxes[0].text);
    }
    // Once the engine has taken every message sent so far, runs `look` on its thread.
    void look_when_taken(const std::function<void()>& look) {
        KvAudioMaster* master = app.GetScheduler();
        ASSERT_NE(master, nullptr);
        ASSERT_TRUE(test::wait_until([&] {
            app.PumpEngineMessages();
            return master->queue_from_editor().empty();
        })) << "the engine never took the edits";
        ASSERT_TRUE(driver.look(look)) << "the engine thread never looked";
        app.PumpEngineMessages();
    }
    template <class T>
    T* engine_twin(CUG* module) {
        return dynamic_cast<T*>(module->GetDspObject());
    }

    platform::RecordingUserServices ui;
    CKorvantisDocBase document;
    CContainer* main = nullptr;
    std::unique_ptr<document_graph_builder> builder;
    looking_driver driver;
    test::driven_app app{driver, "look"};
};

TEST_F(RealtimeEditsTest, ValuesTypedForUnwiredInputsReachThePlayingEngine) {
    test::patch_builder build{*main};
    CUG* reader = build.add("RT Value Reader", "Reader", 10, 10);
    ASSERT_TRUE(build.ok);
    play();
    auto* twin = engine_twin<ug_value_reader>(reader);
    ASSERT_NE(twin, nullptr);
    const std::string long_text(1000, 'x');
    const std::string longer_text = std::string(5000, 'y') + "\xC3\xA9";
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        build.set(reader, "List", round == 1 ? "7" : "1");
        build.set(reader, "Text", round == 0 ? long_text : round == 1 ? longer_text : "short");
        build.set(reader, "Number", round == 1 ? "-2.5" : "0.125");
        build.set(reader, "Switch", round == 1 ? "1" : "0");
        build.set(reader, "Level", round == 1 ? "3.5" : "-1");
        build.set(reader, "Count", round == 1 ? "-42" : "12");
        build.set(reader, "Voltage", round == 1 ? "5" : "-2");
        look_when_taken([&] {
            EXPECT_EQ(twin->list, round == 1 ? 7 : 1);
            EXPECT_EQ(twin->text, round == 0 ? long_text : round == 1 ? longer_text : "short");
            EXPECT_EQ(twin->number, round == 1 ? -2.5 : 0.125);
            EXPECT_EQ(twin->on, round == 1);
            EXPECT_EQ(twin->level, round == 1 ? 3.5f : -1.0f);
            EXPECT_EQ(twin->count, round == 1 ? -42 : 12);
            EXPECT_FLOAT_EQ(twin->voltage, round == 1 ? 5.0f : -2.0f);
        });
    }
    // Each text came back to the editor once the engine let it go; the last is still held.
    snapshot_store* store = app.GetScheduler()->queue_from_editor().snapshots();
    EXPECT_TRUE(test::wait_until([&] {
        app.PumpEngineMessages();
        return store->outstanding() <= 1u;
    })) << store->outstanding();
    EXPECT_TRUE(ui.message_boxes.empty());
}

// A text entry drives a reader's text input; its patch table holds texts longer than any room
// the engine made, one of them for a patch that only a program change brings.
TEST_F(RealtimeEditsTest, LongTextsOfATextEntryAndATextPatchParameterArriveWithTheirRoom) {
    test::patch_builder build{*main};
    auto* entry = dynamic_cast<Ctl_Text*>(build.add("Text Entry", "Words", 10, 10));
    CUG* entry_reader = build.add("RT Value Reader", "Entry Reader", 200, 10);
    CUG* memory = build.add("Patch Mem - Text in", "Memory", 10, 200);
    CUG* memory_reader = build.add("RT Value Reader", "Memory Reader", 200, 200);
    ASSERT_NE(entry, nullptr);
    build.wire(entry, "Text Out", entry_reader, "Text");
    build.wire(memory, "Text Out", memory_reader, "Text");
    ASSERT_TRUE(build.ok);
    play();
    auto* entry_twin = engine_twin<ug_text_entry>(entry);
    auto* entry_seen = engine_twin<ug_value_reader>(entry_reader);
    auto* memory_seen = engine_twin<ug_value_reader>(memory_reader);
    ASSERT_TRUE(entry_twin != nullptr && entry_seen != nullptr && memory_seen != nullptr);

    const std::string thousand(1000, 'k');
    entry->SetPatchValueText(-1, thousand);
    // As the property pane sets it: through the value the patch parameter is attached to.
    auto* stored = dynamic_cast<variable_base<std::string, MetaData_filename>*>(
        memory->FindPlug("Value")->GetFeatureVariable());
    ASSERT_NE(stored, nullptr);
    stored->set_value(thousand + "m");
    look_when_taken([&] {
        EXPECT_EQ(entry_twin->text, thousand);
        EXPECT_EQ(entry_seen->text, thousand);
        EXPECT_EQ(memory_seen->text, thousand + "m");
    });

    // Stored for patch 3 while patch 0 plays; the engine finds it when the program changes.
    const std::string longer(3000, 'p');
    entry->SetPatchValueText(3, longer);
    look_when_taken([&] {
        EXPECT_EQ(entry_seen->text, thousand) << "another patch's text waits for its program";
        entry_twin->add_event(entry_twin->make_event(entry_twin->clock, UET_PROG_CHANGE, 3), true);
    });
    look_when_taken([&] {
        EXPECT_EQ(entry_twin->text, longer);
        EXPECT_EQ(entry_seen->text, longer);
    });
    EXPECT_TRUE(ui.message_boxes.empty());
}

TEST_F(RealtimeEditsTest, FortyControlsMovedOntoOneControllerWhilePlaying) {
    test::patch_builder build{*main};
    constexpr int controls = 40;
    std::vector<CUG*> sliders;
    for (int i = 0; i < controls; ++i)
        sliders.push_back(build.add("Slider", "S" + std::to_string(i), 10, 10 + 20 * i));
    ASSERT_TRUE(build.ok);
    play();
    auto* top = engine_twin<ug_container>(main);
    ASSERT_NE(top, nullptr);
    for (CUG* slider : sliders) build.set(slider, "MIDI Controller ID", "7");
    look_when_taken([&] { EXPECT_EQ(top->controllers[7].size(), static_cast<size_t>(controls)); });
    // And away again, onto another.
    for (CUG* slider : sliders) build.set(slider, "MIDI Controller ID", "11");
    look_when_taken([&] {
        EXPECT_TRUE(top->controllers[7].empty());
        EXPECT_EQ(top->controllers[11].size(), static_cast<size_t>(controls));
    });
}

} // namespace
} // namespace kv::realtime_edits_test
