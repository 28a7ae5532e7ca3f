#include "engine/uplug.h"

#include "common/interface_object.h"
#include "tools/engine_harness.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

namespace kv {
namespace {

using test::engine_harness;
using test::ug_test_recorder;
using test::ug_test_source;

TEST(TransmitState, StaticTwiceAtOneInstantOnAnAudioPlugSendsOneEvent) {
    engine_harness h(96);
    auto* src = h.add<ug_test_source>();
    auto* rx = h.add<ug_test_recorder>(1);
    h.connect(src->plugs[0].get(), rx->plugs[0].get());
    // Right after connecting the output's recorded state is already static; a static
    // transmission still goes out.
    ASSERT_EQ(src->plugs[0]->state, ST_STATIC);
    src->plugs[0]->transmit_state(10, ST_STATIC);
    src->plugs[0]->transmit_state(10, ST_STATIC);
    EXPECT_EQ(rx->event_count(), 1);
    src->plugs[0]->transmit_state(11, ST_STATIC);
    EXPECT_EQ(rx->event_count(), 2);
    // A repeated running state is not news.
    src->plugs[0]->transmit_state(12, ST_RUN);
    src->plugs[0]->transmit_state(13, ST_RUN);
    EXPECT_EQ(rx->event_count(), 3);
}

// MIDI: one output, three listening inputs with channel filters all, 3 and 5.
TEST(TransmitMidi, ChannelFilterAndSystemMessages) {
    engine_harness h(96);
    auto* src = h.add<test::ug_test_plain>();
    UPlug* out = src->add_plug(std::make_unique<UPlug>(src, DR_OUT, DT_MIDI));
    out->allocate_value_storage();
    ug_test_recorder* rx[3];
    const int16_t channels[3] = {-1, 3, 5};
    for (int i = 0; i < 3; ++i) {
        rx[i] = h.add<ug_test_recorder>(0, true);
        UPlug* in = rx[i]->get_plug_by_name("MIDI In");
        h.connect(out, in);
        in->value_midi_input()->channel = channels[i];
    }
    struct row {
        int32_t word;
        bool heard[3];
    };
    const row rows[] = {
        {0x403C93, {true, true, false}},  // note on, channel 3
        {0x403C95, {true, false, true}},  // channel 5
        {0x403C90, {true, false, false}}, // channel 0
        {0xF8, {true, true, true}},       // clock reaches every input
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.word);
        for (auto* m : rx) m->delete_all_events();
        UPlug::transmit_midi(*out->value_midi_output(), 40, r.word);
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(rx[i]->event_count(), r.heard[i] ? 1 : 0) << i;
            if (r.heard[i]) {
                EXPECT_EQ(rx[i]->first_event()->kind, UET_MIDI);
                EXPECT_EQ(rx[i]->first_event()->a, r.word);
                EXPECT_EQ(rx[i]->first_event()->midi_plug(), rx[i]->get_plug_by_name("MIDI In"));
            }
        }
    }
}

TEST(PlugValues, TextInVoltsFillsAnAudioOutput) {
    engine_harness h(96);
    auto* src = h.add<ug_test_source>();
    src->plugs[0]->set_value_from_text("5");
    for (int i = 0; i < 96; ++i) ASSERT_FLOAT_EQ(src->plugs[0]->get_sample_buffer()[i], 0.5f);
}

TEST(PlugValues, UnwiredInputGetsAHiddenOutputOnTheContainersModule) {
    engine_harness h(96);
    auto* rx = h.add<ug_test_recorder>(1);
    UPlug* value = rx->get_plug_by_name("Value");
    value->set_default_from_text("2.5");
    ASSERT_TRUE(value->is_connected());
    UPlug* hidden = value->connectors[0]->output;
    EXPECT_EQ(hidden->owner, h.container.get_io_mod());
    EXPECT_FLOAT_EQ(hidden->value_float(), 2.5f);
    // Fed through a pass-through module, the input does not count as live.
    EXPECT_FALSE(value->is_live());

    h.start();
    h.step(96);
    EXPECT_FLOAT_EQ(rx->value, 2.5f);

    // The editor changes a wired input: its source takes the value and reports it static.
    rx->trace.events.clear();
    value->set_default_from_text("4");
    h.step(96);
    EXPECT_FLOAT_EQ(rx->value, 4.0f);
    ASSERT_EQ(rx->trace.events.size(), 1u);
    EXPECT_EQ(rx->trace.events[0].kind, UET_STAT_CHANGE);
    EXPECT_EQ(rx->trace.events[0].a, ST_STATIC);
}

TEST(PlugValues, UnwiredPatchParameterInputGetsItsOutputOnTheSetter) {
    engine_harness h(96);
    auto* rx = h.add<ug_test_recorder>(1);
    UPlug* value = rx->get_plug_by_name("Value");
    value->flags |= PF_PATCH_PARAMETER;
    value->set_default_from_text("1");
    EXPECT_EQ(value->connectors[0]->output->owner, h.container.get_patch_param_setter());
}

// A MIDI merger standing in for the engine's MIDI adder: plug 0 out, plug 1 a multi-input.
class ug_merge : public ug_base {
  public:
    std::unique_ptr<ug_base> create_new() override { return std::make_unique<ug_merge>(); }
    void list_plugs(InterfaceObjectArray& plugs) override {
        plugs.emplace_back(nullptr, "Out", DR_OUT, DT_MIDI, "", "", 0, "", nullptr);
        plugs.emplace_back(nullptr, "In", DR_IN, DT_MIDI, "", "", IO_SEPARATE_INPUTS, "", nullptr);
    }
};

TEST(Connecting, SecondWireIntoASingleInputGoesThroughAnAdder) {
    engine_harness h(96);
    ug_base* src[3];
    for (auto*& s : src) {
        s = h.add<test::ug_test_plain>();
        s->add_plug(std::make_unique<UPlug>(s, DR_OUT, DT_MIDI))->allocate_value_storage();
    }
    auto* rx = h.add<ug_test_recorder>(0, true);
    UPlug* in = rx->get_plug_by_name("MIDI In");
    h.connect(src[0]->plugs[0].get(), in);
    // Without an adder to make, the second wire is refused and the first stays.
    EXPECT_THROW(h.connect(src[1]->plugs[0].get(), in), std::invalid_argument);
    ASSERT_EQ(in->connectors.size(), 1u);
    EXPECT_EQ(in->connectors[0]->output, src[0]->plugs[0].get());

    h.container.adder_factory = [](int32_t datatype) -> std::unique_ptr<ug_base> {
        return datatype == DT_MIDI ? std::make_unique<ug_merge>() : nullptr;
    };
    h.connect(src[1]->plugs[0].get(), in);
    ASSERT_NE(in->proxy, nullptr);
    ug_base* adder = in->proxy->owner;
    EXPECT_EQ(in->connectors.size(), 1u);
    EXPECT_EQ(in->connectors[0]->output, adder->plugs[0].get());
    EXPECT_EQ(adder->plugs[1]->connectors.size(), 2u);
    // A third wire goes straight to the adder's input through the proxy.
    h.connect(src[2]->plugs[0].get(), in);
    EXPECT_EQ(adder->plugs[1]->connectors.size(), 3u);
    EXPECT_EQ(in->connectors.size(), 1u);
}

TEST(Connecting, DisconnectingDropsTheQueuedEventsOfThatConnection) {
    engine_harness h(96);
    auto* src = h.add<ug_test_source>();
    auto* rx = h.add<ug_test_recorder>(1);
    h.connect(src->plugs[0].get(), rx->plugs[0].get());
    src->plugs[0]->transmit_state(5, ST_RUN);
    ASSERT_EQ(rx->event_count(), 1);
    rx->plugs[0]->disconnect_all();
    EXPECT_EQ(rx->event_count(), 0);
    EXPECT_FALSE(src->plugs[0]->is_connected());
}

// Taking one connection out of an output's list leaves the others in the order they were made:
// the first, one in the middle, the newest, and all of them from the newest.
TEST(Connecting, DisconnectingOneOfManyKeepsTheOthersInOrder) {
    constexpr int fan = 5;
    for (int gone : {0, 2, fan - 1, -1}) {
        SCOPED_TRACE(gone);
        engine_harness h(96);
        auto* src = h.add<ug_test_source>();
        UPlug* out = src->plugs[0].get();
        std::vector<UPlug*> inputs;
        for (int i = 0; i < fan; ++i) {
            inputs.push_back(h.add<ug_test_recorder>(1)->plugs[0].get());
            h.connect(out, inputs.back());
        }
        if (gone < 0) {
            out->disconnect_all();
            EXPECT_TRUE(out->connectors.empty());
            for (UPlug* in : inputs) EXPECT_FALSE(in->is_connected());
            continue;
        }
        connector::destroy(out->connectors[static_cast<size_t>(gone)]);
        std::vector<UPlug*> left;
        for (const connector* c : out->connectors) left.push_back(c->input);
        std::vector<UPlug*> expected = inputs;
        expected.erase(expected.begin() + gone);
        EXPECT_EQ(left, expected);
        EXPECT_FALSE(inputs[static_cast<size_t>(gone)]->is_connected());
    }
}

// An input array over plain keys: the states alone, driven without an engine.
class keyed_states final : public BaseInputArray {
  public:
    const void* get_key(int32_t index) const noexcept override { return keys[static_cast<size_t>(index)]; }
    void remove_input(connector*) override {}
    void add_input(UPlug*) override {}

    std::vector<const void*> keys;
};

// Whether any element streams, as a walk over every one of them finds it.
bool scan_for_running(const BaseInputArray& a) {
    for (size_t i = 0; i < a.size(); ++i)
        if (a.state(i) == ST_RUN) return true;
    return false;
}

// The answer kept as states change must be the walk's after every kind of change: wires joining
// and leaving (a running one among them), a source's report reaching several elements at once,
// a single element's change, a repeated state, and the reports before and after the keys are
// sorted.
TEST(InputArrayStates, RunningAnswerMatchesAScanThroughSeededChanges) {
    std::array<int, 4> cells{};
    std::vector<std::unique_ptr<UPlug>> sources;
    for (int& cell : cells) {
        sources.push_back(std::make_unique<UPlug>(nullptr, DR_OUT, DT_FSAMPLE));
        sources.back()->storage = &cell;
    }
    constexpr std::array<state_type, 3> any_state{ST_STOP, ST_STATIC, ST_RUN};
    for (const uint32_t seed : {1u, 7u, 2026u}) {
        keyed_states a;
        std::mt19937 random(seed);
        const auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
        bool ran = false;
        bool stopped_after_running = false;
        for (int step = 0; step < 3000; ++step) {
            const size_t what = pick(10);
            if (what < 2 || a.size() == 0) {
                a.keys.push_back(&cells[pick(cells.size())]);
                a.append_state();
            } else if (what < 3) {
                const size_t i = pick(a.size());
                a.keys.erase(a.keys.begin() + static_cast<std::ptrdiff_t>(i));
                a.erase_state(i);
            } else if (what < 6) {
                a.set_value_for_plug(sources[pick(sources.size())].get(), any_state[pick(any_state.size())]);
            } else if (what < 9) {
                a.set_state(pick(a.size()), any_state[pick(any_state.size())]);
            } else {
                a.index_keys();
            }
            const bool expected = scan_for_running(a);
            stopped_after_running |= ran && !expected;
            ran |= expected;
            ASSERT_EQ(a.any_running(), expected) << "seed " << seed << ", change " << step;
        }
        // The sequence must have gone both ways, or it proved nothing about the count.
        EXPECT_TRUE(ran && stopped_after_running) << "seed " << seed;
    }
}

TEST(MidiBuffer, EmptyPeekIsZeroAndAFullRingDropsTheNewest) {
    UMidiBuffer ring;
    const midi_event empty = ring.peek();
    EXPECT_EQ(empty.time, 0);
    EXPECT_EQ(empty.midi, 0);
    EXPECT_TRUE(ring.empty());

    int wraps = 0;
    for (int i = 0; i < UMidiBuffer::size + 10; ++i) wraps += ring.push({i, 0, 0x90 + i});
    // One slot stays free to tell full from empty: 399 kept, the 11 newest dropped.
    EXPECT_EQ(ring.dropped(), 11);
    EXPECT_EQ(wraps, 0);
    EXPECT_EQ(ring.pop().time, 0);
    EXPECT_EQ(ring.peek().time, 1);
    int n = 1;
    while (!ring.empty()) {
        EXPECT_EQ(ring.pop().time, n);
        ++n;
    }
    EXPECT_EQ(n, UMidiBuffer::size - 1);
    // The write position comes round to 0 on the next push.
    EXPECT_EQ(ring.push({1000, 0, 0}), 1);
}

} // namespace
} // namespace kv
