// The engine in steady state allocates nothing: blocks, plug events, MIDI, timed calls, editor
// notifications, sleeping and waking. This file replaces the global allocation functions of the
// test program with counting ones; they count only while `counting` is set.

#include "common/interface_object.h"
#include "engine/scheduler.h"
#include "tools/engine_harness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "tests/tools/counting_new.h"

namespace kv {
namespace {

// An audio and a MIDI input; counts what it gets without storing it.
class ug_sink : public ug_base {
  public:
    ug_sink() { set_sub_process(&ug_sink::work); }
    std::unique_ptr<ug_base> create_new() override { return std::make_unique<ug_sink>(); }
    void list_plugs(InterfaceObjectArray& plugs) override {
        plugs.emplace_back(nullptr, "In", DR_IN, DT_FSAMPLE, "0", "", 0, "", &in);
        plugs.emplace_back(nullptr, "MIDI In", DR_IN, DT_MIDI, "", "", 0, "", nullptr);
        plugs.emplace_back(&level, "Level", DR_IN, DT_FLOAT, "0", "", 0, "", nullptr);
    }
    void handle_event(ug_event* e) noexcept override {
        if (e->kind == UET_MIDI) ++midi;
        ug_base::handle_event(e);
    }
    void handle_internal_event(int32_t code, int32_t value) noexcept override {
        ++notes;
        ug_base::handle_internal_event(code, value);
    }
    void tick() noexcept { ++ticks; }
    void work(int32_t pos, int32_t count) noexcept {
        for (int32_t i = pos; i < pos + count; ++i) sum += in[i];
    }
    float* in = nullptr;
    float level = 0;
    double sum = 0;
    int midi = 0, notes = 0, ticks = 0;
};

TEST(EngineAllocations, SteadyStateAllocatesNothing) {
    test::engine_harness h(96);
    auto* src = h.add<test::ug_test_source>();
    auto* gain = h.add<test::ug_test_gain>();
    auto* midi_src = h.add<test::ug_test_plain>();
    UPlug* midi_out = midi_src->add_plug(std::make_unique<UPlug>(midi_src, DR_OUT, DT_MIDI));
    midi_out->allocate_value_storage();
    auto* sink = h.add<ug_sink>();
    gain->record = false;
    h.connect(src->plugs[0].get(), gain->plugs[0].get());
    h.connect(gain->plugs[1].get(), sink->plugs[0].get());
    h.connect(midi_out, sink->plugs[1].get());
    sink->plugs[2]->set_default_from_text("1");
    UPlug* level_out = sink->plugs[2]->connectors[0]->output;
    h.start();

    auto cycle = [&](int i) {
        // Running, then settling and sleeping, then woken again.
        src->drive(0.1f * static_cast<float>(i % 7), ST_RUN);
        UPlug::transmit_midi(*midi_out->value_midi_output(), h.master.clock + 3, 0x403C90);
        sink->post_callback_event(h.master.clock + 17, &ug_sink::tick);
        h.step(96 + 13);
        src->drive(0.5f, ST_STATIC);
        level_out->value_float() = static_cast<float>(i);
        level_out->flags |= PF_VALUE_CHANGED;
        level_out->owner->send_notify(1, 0); // through the editor queue to the hidden output
        h.step(96 * 3);
    };
    for (int i = 0; i < 5; ++i) cycle(i);
    const int midi_before = sink->midi;
    const int ticks_before = sink->ticks;

    // The counter sees what it must see.
    allocations = 0;
    counting = true;
    delete new std::string(100, 'x');
    counting = false;
    ASSERT_EQ(allocations.load(), 2);

    allocations = 0;
    counting = true;
    for (int i = 0; i < 200; ++i) cycle(i);
    counting = false;

    EXPECT_EQ(allocations.load(), 0);
    // The work really happened.
    EXPECT_EQ(sink->midi - midi_before, 200);
    EXPECT_EQ(sink->ticks - ticks_before, 200);
    EXPECT_FLOAT_EQ(sink->level, 199.0f);
    EXPECT_FALSE(h.master.is_in_run_list(gain)); // asleep after the last settle
    EXPECT_EQ(h.master.event_pool().dropped(), 0);
}

} // namespace
} // namespace kv
