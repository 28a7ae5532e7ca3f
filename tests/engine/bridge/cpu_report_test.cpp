// A module's engine twin asked for its CPU figures ("cpur"): the answer, sent to the module's
// handle through the engine-to-editor queue, carries the states of the twin and its voice copies
// and what they spent since the last answer. The patch is an instrument voice in a container of
// four voices: MIDI to CV, an oscillator, an envelope and a VCA, played out through the wall.

#include "editors/module_families.h"
#include "engine/bridge/graph_builder.h"
#include "engine/scheduler.h"
#include "engine/ug_base.h"
#include "engine/voice.h"
#include "model/base/ui_msg_target.h"
#include "model/document/container.h"
#include "model/document/objects/plug.h"
#include "protocol/codec.h"
#include "support/engine_run.h"
#include "support/owned_as.h"
#include "tools/engine_harness.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kv::cpu_report_test {

constexpr int voices = 4;
constexpr int32_t block = 96;

// Keeps the answers that reach one module.
struct answer_catcher final : ui_msg_target {
    void on_message(int32_t id, my_input_stream& stream) override {
        if (id != msg_cpur) return;
        cpu_report report;
        if (read_cpu_report(stream, report)) answers.push_back(report);
    }
    std::vector<cpu_report> answers;
};

class CpuReport : public ::testing::Test {
  protected:
    void SetUp() override {
        register_all_modules();
        install_engine_graph_link();
        main = test::owned_as<CContainer>(CDocOb::CreateModuleByName("Container"));
        auto* box = static_cast<CContainer*>(add(*main, "Container"));
        box->FindPlug("Polyphony")->SetValueText(std::to_string(voices));
        notes = add(*box, "Midi to CV");
        osc = add(*box, "Oscillator");
        envelope = add(*box, "ADSR");
        CUG* amp = add(*box, "VCA");
        CUG* outside = add(*main, "VCA");
        // A decay of a few tenths of a second to the sustain level, where the envelope rests.
        envelope->FindPlug("Decay")->SetValueText("2");
        box->AddWire(notes->FindPlug("Pitch"), osc->FindPlug("Pitch"));
        box->AddWire(notes->FindPlug("Gate"), envelope->FindPlug("Gate"));
        box->AddWire(osc->FindPlug("Audio Out"), amp->FindPlug("Signal"));
        box->AddWire(envelope->FindPlug("Signal Out"), amp->FindPlug("Volume"));
        CPlug2* wall = box->FindContainerIoPlug();
        ASSERT_NE(wall, nullptr);
        ASSERT_TRUE(wall->Connect(outside->FindPlug("Signal")));
        ASSERT_TRUE(amp->FindPlug("Output")->Connect(wall->GetPartner()));
        builder = std::make_unique<document_graph_builder>(*main);
        ug_base* graph = builder->build(h.master);
        ASSERT_NE(graph, nullptr);
        run.start(h.master, *graph);
    }
    void TearDown() override {
        run.stop();
        builder.reset();
    }

    static CUG* add(CContainer& container, const std::string& type) {
        auto* module = static_cast<CUG*>(container.AddChild(CDocOb::CreateModuleByName(type)));
        EXPECT_NE(module, nullptr) << type;
        return module;
    }
    static ug_base* twin(CUG* module) { return dynamic_cast<ug_base*>(module->GetDspObject()); }

    void steps(int n) {
        for (int i = 0; i < n; ++i) h.step(block);
    }
    void note_on(int key) {
        ug_base* source = twin(notes);
        source->post_midi_event(h.master.clock, 0x90 | key << 8 | 100 << 16,
                                source->get_plug_by_name("MIDI In"));
    }
    // Asks through the link as a CPU history does; the engine's next span answers.
    void ask(CUG* module, int32_t serial) {
        ASSERT_TRUE(get_engine_graph_link().AskCpuReport(*module, serial));
    }
    void deliver() {
        drain_dsp_to_ui(h.host.queue, [this](int32_t handle) -> ui_msg_target* {
            if (handle == osc->get_handle()) return &osc_answers;
            if (handle == envelope->get_handle()) return &envelope_answers;
            return nullptr;
        });
    }
    // The key each voice plays (0 for none), by voice number: which voice a note takes is the
    // voice list's choice.
    std::map<int32_t, int> keys_by_voice(CUG* module) {
        std::map<int32_t, int> keys;
        for (ug_base* m = twin(module); m != nullptr; m = m->clones) {
            const Voice* v = m->get_voice();
            keys[m->voice] = v != nullptr ? v->key : 0;
        }
        return keys;
    }

    test::engine_harness h;
    test::engine_run run;
    std::unique_ptr<CContainer> main;
    std::unique_ptr<document_graph_builder> builder;
    CUG* notes = nullptr;
    CUG* osc = nullptr;
    CUG* envelope = nullptr;
    answer_catcher osc_answers;
    answer_catcher envelope_answers;
};

// Key 60 plays long enough for its envelope to rest at the sustain level; key 62 has just begun
// its decay; the two voices without a note are suspended. Each copy's state comes in voice order,
// and asking wakes nobody: a resting envelope is still told as sleeping.
TEST_F(CpuReport, TheAnswerCarriesTheStatesOfTheTwinAndItsVoiceCopies) {
    steps(10);
    deliver();
    ask(envelope, 11);
    ask(osc, 12);
    steps(1);
    deliver();
    ASSERT_EQ(envelope_answers.answers.size(), 1u);
    ASSERT_EQ(osc_answers.answers.size(), 1u);
    for (const cpu_report* r : {&envelope_answers.answers[0], &osc_answers.answers[0]}) {
        ASSERT_EQ(r->copies, voices);
        for (int i = 0; i < voices; ++i) EXPECT_EQ(r->states[i], cpu_report::suspended) << "voice " << i;
    }

    note_on(60);
    steps(400);
    note_on(62);
    steps(3);
    ask(envelope, 13);
    ask(osc, 14);
    steps(1);
    deliver();
    ASSERT_EQ(envelope_answers.answers.size(), 2u);
    ASSERT_EQ(osc_answers.answers.size(), 2u);
    const cpu_report& env = envelope_answers.answers[1];
    const cpu_report& oscillator = osc_answers.answers[1];
    EXPECT_EQ(env.serial, 13);
    EXPECT_EQ(oscillator.serial, 14);
    ASSERT_EQ(env.copies, voices);
    ASSERT_EQ(oscillator.copies, voices);
    const std::map<int32_t, int> keys = keys_by_voice(envelope);
    ASSERT_EQ(keys.size(), static_cast<size_t>(voices));
    for (int i = 0; i < voices; ++i) {
        SCOPED_TRACE("voice " + std::to_string(i));
        const int key = keys.at(i);
        EXPECT_EQ(env.states[i], key == 60   ? cpu_report::sleeping
                                 : key == 62 ? cpu_report::running
                                             : cpu_report::suspended);
        EXPECT_EQ(oscillator.states[i], key != 0 ? cpu_report::running : cpu_report::suspended);
    }
}

// Metering off (a window's result waiting to be read), the copies' counters hold what the test
// put there: the answer sums them and sets each back to 0, so the next answer has nothing.
TEST_F(CpuReport, TheTicksOfEveryCopyAreSummedAndCleared) {
    h.master.metering_state.store(1);
    steps(2);
    std::vector<ug_base*> copies;
    for (ug_base* m = twin(osc); m != nullptr; m = m->clones) copies.push_back(m);
    ASSERT_EQ(copies.size(), static_cast<size_t>(voices));
    const uint32_t spent[voices] = {1000, 200, 30, 4};
    for (size_t i = 0; i < copies.size(); ++i) copies[i]->cpu_ticks = spent[i];

    ask(osc, 1);
    steps(1);
    ask(osc, 2);
    steps(1);
    deliver();
    ASSERT_EQ(osc_answers.answers.size(), 2u);
    EXPECT_EQ(osc_answers.answers[0].ticks, 1234u);
    EXPECT_EQ(osc_answers.answers[1].ticks, 0u);
    for (const ug_base* m : copies) EXPECT_EQ(m->cpu_ticks, 0u);
}

// The engine never waits for room: with the editor's queue full the answer is dropped, and the
// next ask is answered once there is room again.
TEST_F(CpuReport, AFullQueueDropsTheAnswer) {
    steps(1);
    deliver();
    int32_t filler = 0;
    for (;;) {
        my_msg_que_output_stream s(h.host.queue, 0, msg_prnt);
        write_print(s, "filler");
        if (!s.send()) break;
        ++filler;
    }
    ASSERT_GT(filler, 0);
    ask(osc, 1);
    steps(1);
    deliver();
    EXPECT_TRUE(osc_answers.answers.empty());

    ask(osc, 2);
    steps(1);
    deliver();
    ASSERT_EQ(osc_answers.answers.size(), 1u);
    EXPECT_EQ(osc_answers.answers[0].serial, 2);
}

} // namespace kv::cpu_report_test
