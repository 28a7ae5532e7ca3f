/*
 * Checks the hidden module that merges the MIDI of several voices into one input. A polyphonic
 * note source is wired to a sink that refuses polyphony, and opening the graph must put a single
 * adder between them with one connection per voice. Messages sent by the voices then pass through
 * the adder to the sink, which records them with their times.
 */
#include "modules/control/adder_midi.h"

#include "common/interface_object.h"
#include "engine/scheduler.h"
#include "engine/ug_container.h"
#include "model/catalogue/module_factory.h"
#include "modules/control/control_registration.h"
#include "platform/framework/audio_thread.h"
#include "tools/engine_harness.h"
#include "tools/module_rig.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace kv {
namespace {

// A note source whose voices each send MIDI on "MIDI Out".
class ug_midi_notes : public ug_base, public voice_note_source {
  public:
    // The polyphonic flag, together with creates_voices() below, makes this module the origin of
    // the voices. It has no work per block, so its process is the idle one.
    ug_midi_notes() {
        flags = UGF_RUNS_EARLY | UGF_STAYS_WITH_VOICE | UGF_POLYPHONIC;
        set_sub_process(&ug_base::sub_process_idle);
    }
    std::unique_ptr<ug_base> create_new() override { return std::make_unique<ug_midi_notes>(); }
    void list_plugs(InterfaceObjectArray& plugs) override {
        plugs.emplace_back(&out, "MIDI Out", DR_OUT, DT_MIDI, "", "", 0, "", nullptr);
    }
    bool creates_voices() const noexcept override { return true; }
    midi_output out;
};

// Records the MIDI words it receives, with their times.
class ug_midi_sink : public ug_base {
  public:
    ug_midi_sink() { set_sub_process(&ug_base::sub_process_idle); }
    std::unique_ptr<ug_base> create_new() override { return std::make_unique<ug_midi_sink>(); }
    void list_plugs(InterfaceObjectArray& plugs) override {
        // IO_NO_POLYPHONY on this input is what calls for the adder: the sink stays single while
        // its source is copied per voice.
        plugs.emplace_back(&in, "MIDI In", DR_IN, DT_MIDI, "", "", IO_NO_POLYPHONY, "", nullptr);
    }
    void handle_event(ug_event* e) noexcept override {
        if (e->kind == UET_MIDI) {
            // Growing the vector may allocate memory, which the audio thread otherwise forbids.
            // The exemption lasts to the end of this block.
            const platform::audio_thread_exemption recording;
            received.emplace_back(e->time, static_cast<int32_t>(e->a));
        }
        // The base class still gets every event, the recorded MIDI included.
        ug_base::handle_event(e);
    }
    midi_input in;
    std::vector<std::pair<sample_time, int32_t>> received;
};

class MidiAdderTest : public ::testing::Test {
  protected:
    // The whole start-up list, once per program: the other suites here use it too.
    static void SetUpTestSuite() { test::register_catalogue(); }
    template <class T>
    T* add() {
        return test::add_with_plugs<T>(top, master);
    }

    // Declared before the container, so it is destroyed after the modules that were set up with
    // it.
    KvAudioMaster master{nullptr};
    ug_container top;
};

TEST_F(MidiAdderTest, TheRecordIsHiddenFromTheMenus) {
    const Module_Info* record = ModuleFactory::Instance().FindModule("MIDI Adder2");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->GetFlags(), 0x1008);
    EXPECT_EQ(record->GetLegacyNumber(), 74);
    ASSERT_EQ(record->GetPlugs().size(), 2u);
    EXPECT_EQ(record->GetPlugs()[1].get_flags(), 0x80);
}

TEST_F(MidiAdderTest, EveryVoiceReachesAnInputThatIsNotPolyphonicThroughOneAdder) {
    auto* notes = add<ug_midi_notes>();
    auto* sink = add<ug_midi_sink>();
    connect_plugs(notes->plugs[0].get(), sink->plugs[0].get());
    // The voice count must be set before the graph is opened, as the checks that follow find the
    // voices already wired.
    top.polyphony = 3;
    test::open_graph(top, master);

    UPlug* sink_in = sink->plugs[0].get();
    ASSERT_EQ(sink_in->connectors.size(), 1u);
    // Walks back from the sink's one connector to the module that feeds it. The cast gives null if
    // that is not an adder.
    auto* adder = dynamic_cast<ug_adder_midi*>(sink_in->connectors[0]->output->owner);
    ASSERT_NE(adder, nullptr);
    EXPECT_EQ(adder->get_plug(1)->connectors.size(), 3u);

    // Each voice's note source sends a message at its own time; all arrive, in time order.
    for (int32_t v = 0; v < 3; ++v) {
        auto* source = static_cast<ug_midi_notes*>(top.voice_at(v).note_source);
        // Later voices send earlier times: voice 0 sends key 60 at 10, voice 1 key 61 at 9, voice
        // 2 key 62 at 8. Arrival as 8, 9, 10 thus proves sorting by time, not by order of sending.
        // The word holds the status in its low byte, then the key, then the velocity.
        UPlug::transmit_midi(source->out, 10 - v, 0x90 | (60 + v) << 8 | 100 << 16);
    }
    master.process_span(master.block_size());
    master.process_span(master.block_size());
    const std::vector<std::pair<sample_time, int32_t>> expected = {
        {8, 0x90 | 62 << 8 | 100 << 16}, {9, 0x90 | 61 << 8 | 100 << 16}, {10, 0x90 | 60 << 8 | 100 << 16}};
    EXPECT_EQ(sink->received, expected);
    EXPECT_FALSE(master.is_in_run_list(adder)); // it sleeps between messages
}

} // namespace
} // namespace kv
