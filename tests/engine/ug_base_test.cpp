#include "engine/ug_base.h"

#include "common/interface_object.h"
#include "platform/framework/audio_thread.h"
#include "tools/engine_harness.h"
#include "tools/host_harness.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kv {
namespace {

using test::engine_harness;
using test::take_message_boxes;
using test::ug_test_gain;
using test::ug_test_recorder;
using test::ug_test_source;
using call = test::ug_trace::call;

// A block is split exactly at its events' times, events of one time in the order they were added
// (one call covers a block without events); an event at the block's end is handled before the
// next block's first sample.
TEST(BlockProcessing, EventsSplitTheBlocksExactlyAtTheirTimes) {
    struct row {
        const char* name;
        std::vector<std::pair<sample_time, intptr_t>> events; // time, tag, in the order added
        int blocks;
        std::vector<call> calls;
        std::vector<std::pair<sample_time, intptr_t>> handled;
    };
    const row rows[] = {
        {"none", {}, 1, {{0, 0, 96}}, {}},
        {"at 10, 50 and 10",
         {{10, 1}, {50, 3}, {10, 2}},
         1,
         {{0, 0, 10}, {10, 10, 40}, {50, 50, 46}},
         {{10, 1}, {10, 2}, {50, 3}}},
        {"at the end of the first block", {{96, 9}}, 2, {{0, 0, 96}, {96, 0, 96}}, {{96, 9}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        engine_harness h(96);
        auto* rx = h.add<ug_test_recorder>(1);
        h.start();
        for (const auto& [time, tag] : r.events) rx->add_event(rx->make_event(time, UET_MIDI, tag), true);
        for (int b = 0; b < r.blocks; ++b) {
            h.step(96);
            // Nothing of the next block is handled in this one.
            for (const auto& e : rx->trace.events) EXPECT_LT(e.time, 96 * (b + 1));
        }
        EXPECT_EQ(rx->trace.calls, r.calls);
        std::vector<std::pair<sample_time, intptr_t>> handled;
        for (const auto& e : rx->trace.events) handled.emplace_back(e.time, e.a);
        EXPECT_EQ(handled, r.handled);
        EXPECT_EQ(rx->clock, 96 * r.blocks);
    }
}

// Two float inputs fed by hidden outputs; records both values whenever a plug event is handled.
class ug_pair : public ug_base {
  public:
    std::unique_ptr<ug_base> create_new() override { return std::make_unique<ug_pair>(); }
    void list_plugs(InterfaceObjectArray& plugs) override {
        plugs.emplace_back(&a, "A", DR_IN, DT_FLOAT, "0", "", 0, "", nullptr);
        plugs.emplace_back(&b, "B", DR_IN, DT_FLOAT, "0", "", 0, "", nullptr);
        plugs.emplace_back(&text, "T", DR_IN, DT_TEXT, "", "", 0, "", nullptr);
    }
    void on_plug_state_change(sample_time t, connector* c, state_type s) noexcept override {
        const platform::audio_thread_exemption recording;
        seen.push_back({t, c->input->index, s, a, b});
    }
    struct sight {
        sample_time time;
        int32_t plug;
        state_type state;
        float a, b;
    };
    float a = 0, b = 0;
    std::string text;
    std::vector<sight> seen;
};

TEST(BlockProcessing, AllPlugValuesOfAnInstantAreWrittenBeforeTheFirstIsHandled) {
    engine_harness h(96);
    auto* m = h.add<ug_pair>();
    m->plugs[0]->set_default_from_text("1");
    m->plugs[1]->set_default_from_text("2");
    h.start();
    h.step(96);
    ASSERT_EQ(m->seen.size(), 2u); // initial states of A and B; the unwired text input has none
    EXPECT_EQ(m->a, 1.0f);
    EXPECT_EQ(m->b, 2.0f);

    m->seen.clear();
    UPlug* out_a = m->plugs[0]->connectors[0]->output;
    UPlug* out_b = m->plugs[1]->connectors[0]->output;
    out_a->value_float() = 5.0f;
    out_b->value_float() = 7.0f;
    out_b->transmit_state(120, ST_STATIC);
    out_a->transmit_state(120, ST_STATIC);
    h.step(96);
    ASSERT_EQ(m->seen.size(), 2u);
    EXPECT_EQ(m->seen[0].plug, 0); // plug order, not arrival order
    EXPECT_EQ(m->seen[0].time, 120);
    EXPECT_EQ(m->seen[0].a, 5.0f);
    EXPECT_EQ(m->seen[0].b, 7.0f); // B's value was in place before A's event was handled
    // A static report is a one-off: the input reads ST_STOP afterwards.
    EXPECT_EQ(m->plugs[0]->state, ST_STOP);
}

TEST(BlockProcessing, SetValueEventOnATextOutputCopiesTheTextAndReportsStatic) {
    engine_harness h(96);
    auto* m = h.add<ug_pair>();
    m->plugs[2]->set_default_from_text("old");
    h.start();
    h.step(96);
    EXPECT_EQ(m->text, "old");

    struct text_payload : ug_event_payload {
        std::string value = "new text";
        int released = 0;
        void release() noexcept override { ++released; }
        std::string_view text() const noexcept override { return value; }
    } payload;
    UPlug* out = m->plugs[2]->connectors[0]->output;
    ug_base* holder = out->owner;
    ug_event* e = holder->make_event(130, UET_SET_VALUE, reinterpret_cast<intptr_t>(out));
    e->payload = &payload;
    holder->add_event(e, true);
    m->seen.clear();
    h.step(96);
    EXPECT_EQ(out->value_text(), "new text");
    EXPECT_EQ(m->text, "new text");
    ASSERT_EQ(m->seen.size(), 1u);
    EXPECT_EQ(m->seen[0].time, 130);
    EXPECT_EQ(m->seen[0].state, ST_STATIC);
    EXPECT_EQ(payload.released, 1);
}

// source -> gain (one in, one out) -> recorder
class Settling : public ::testing::Test {
  protected:
    void SetUp() override {
        src = h.add<ug_test_source>();
        gain = h.add<ug_test_gain>();
        rx = h.add<ug_test_recorder>(1);
        h.connect(src->plugs[0].get(), gain->plugs[0].get());
        h.connect(gain->plugs[1].get(), rx->plugs[0].get());
        src->level = 0.25f;
    }
    int32_t samples_processed() const {
        int32_t n = 0;
        for (const auto& c : gain->trace.calls) n += c.count;
        return n;
    }
    bool gain_runs() const { return h.master.is_in_run_list(gain); }

    engine_harness h{96};
    ug_test_source* src = nullptr;
    ug_test_gain* gain = nullptr;
    ug_test_recorder* rx = nullptr;
};

TEST_F(Settling, StaticInputRunsOneMoreBlockThenLeavesTheRunListKeepingItsOutput) {
    h.start(); // the source's state reaches the gain as static at sample 0
    h.step(96);
    EXPECT_EQ(samples_processed(), 96);
    EXPECT_TRUE(gain_runs());
    h.step(96); // idle: leaves at its next call
    EXPECT_EQ(samples_processed(), 96);
    EXPECT_FALSE(gain_runs());
    EXPECT_TRUE(gain->sleeping);
    h.step(96 * 3);
    EXPECT_EQ(samples_processed(), 96);
    // The whole output block holds the settled value, and the reader sees it.
    for (int i = 0; i < 96; ++i) ASSERT_EQ(gain->plugs[1]->get_sample_buffer()[i], 0.5f);
    EXPECT_EQ(rx->heard.back(), 0.5f);
    EXPECT_EQ(rx->input_states[0], ST_STATIC);
    EXPECT_EQ(rx->plugs[0]->state, ST_STOP); // static was reported once
}

TEST_F(Settling, AnEventWakesASleepingModuleAndRunningInputKeepsItRunning) {
    h.start();
    h.step(96 * 3);
    ASSERT_FALSE(gain_runs());

    src->drive(0.3f, ST_RUN);
    EXPECT_TRUE(gain_runs());
    EXPECT_FALSE(gain->sleeping);
    gain->trace.calls.clear();
    h.step(96 * 4);
    EXPECT_EQ(samples_processed(), 96 * 4);
    EXPECT_TRUE(gain_runs());
    EXPECT_EQ(rx->input_states[0], ST_RUN);
    EXPECT_FLOAT_EQ(rx->heard.back(), 0.6f);
}

TEST_F(Settling, ChangeInsideABlockProcessesTheRestOfItAndOneWholeBlock) {
    h.start();
    src->drive(0.1f, ST_RUN);
    h.step(96 * 2 + 40);
    gain->trace.calls.clear();
    src->drive(0.2f, ST_STATIC); // at 232, inside the third block
    h.step(56);                  // rest of that block
    h.step(96);                  // one whole block more
    EXPECT_EQ(samples_processed(), 56 + 96);
    EXPECT_TRUE(gain_runs());
    h.step(96);
    EXPECT_EQ(samples_processed(), 56 + 96);
    EXPECT_FALSE(gain_runs());
}

TEST_F(Settling, StreamStatesPassDownTheChain) {
    h.start();
    h.step(96);
    struct step {
        state_type sent;
        state_type input_state_after; // the recorder's input plug after handling
        bool gain_keeps_running;      // after three more blocks
    };
    const step steps[] = {
        {ST_RUN, ST_RUN, true},
        {ST_STATIC, ST_STOP, false}, // a static report is a one-off
        {ST_RUN, ST_RUN, true},
        {ST_STOP, ST_STOP, false},
    };
    for (const step& s : steps) {
        SCOPED_TRACE(static_cast<int>(s.sent));
        rx->input_states.assign(1, static_cast<state_type>(-1));
        src->drive(0.5f, s.sent);
        h.step(96 * 3);
        EXPECT_EQ(rx->input_states[0], s.sent); // what the recorder's handler was told
        EXPECT_EQ(rx->plugs[0]->state, s.input_state_after);
        EXPECT_EQ(gain_runs(), s.gain_keeps_running);
    }
}

TEST(SuspendResume, NeverSuspendFlagKeepsAModuleRunningAndResumeOfARunningModuleChangesNothing) {
    engine_harness h(96);
    auto* keep = h.add<ug_test_recorder>(1);
    auto* drop = h.add<ug_test_recorder>(1);
    keep->flags |= UGF_NEVER_SUSPEND;
    h.start();
    keep->suspend();
    drop->suspend();
    EXPECT_TRUE(h.master.is_in_run_list(keep));
    EXPECT_EQ(keep->flags & UGF_SUSPENDED, 0u);
    EXPECT_FALSE(h.master.is_in_run_list(drop));
    EXPECT_NE(drop->flags & UGF_SUSPENDED, 0u);

    const uint32_t before = keep->flags;
    keep->resume();
    EXPECT_EQ(keep->flags, before);
    drop->resume();
    EXPECT_TRUE(h.master.is_in_run_list(drop));
    EXPECT_EQ(drop->flags & UGF_SUSPENDED, 0u);
}

TEST(SuspendResume, SuspendedModuleKeepsOnlyTheNewestStaleEventPerConnection) {
    engine_harness h(96);
    auto* src = h.add<ug_test_source>();
    auto* rx = h.add<ug_test_recorder>(1);
    h.connect(src->plugs[0].get(), rx->plugs[0].get());
    h.start();
    h.step(96);
    rx->suspend();
    src->plugs[0]->transmit_state(100, ST_RUN);
    src->plugs[0]->transmit_state(110, ST_STOP);
    h.step(96 * 2); // the block now starts at 192: both are stale
    src->plugs[0]->transmit_state(200, ST_RUN);
    ASSERT_EQ(rx->event_count(), 2);
    EXPECT_EQ(rx->first_event()->time, 110);
    EXPECT_EQ(rx->last_event()->time, 200);
    EXPECT_FALSE(h.master.is_in_run_list(rx)); // queued events do not wake a suspended module
}

TEST(Plugs, IndexOutsideThePlugArrayIsAProgrammingError) {
    engine_harness h(96);
    auto* rx = h.add<ug_test_recorder>(2);
    EXPECT_EQ(rx->get_plug(1), rx->plugs[1].get());
    EXPECT_THROW(rx->get_plug(-1), std::invalid_argument);
    EXPECT_THROW(rx->get_plug(static_cast<int32_t>(rx->plugs.size())), std::invalid_argument);
    EXPECT_EQ(rx->get_plug_by_name("In1"), rx->plugs[1].get());
    EXPECT_EQ(rx->get_plug_by_name("Nope"), nullptr);
    UPlug stray(rx, DR_IN, DT_FLOAT);
    EXPECT_THROW(stray.get_index(), std::invalid_argument);
}

TEST(Plugs, CalledRoutinesOfDerivedClassesRunAtTheirTime) {
    struct ug_caller : ug_test_recorder {
        std::vector<sample_time> at;
        void tick() noexcept {
            const platform::audio_thread_exemption recording;
            at.push_back(clock);
        }
    };
    engine_harness h(96);
    auto* m = h.add<ug_caller>();
    h.start();
    m->post_callback_event(30, &ug_caller::tick);
    h.step(96);
    EXPECT_EQ(m->at, (std::vector<sample_time>{30}));
}

TEST(Names, ModuleWithoutDocumentTwinIsNamedByItsCatalogueRecord) {
    // A module made by a catalogue record (an adder the engine puts in, say) carries the record's
    // id, and its voice clones keep it; its messages say who sent them. A module made by neither
    // record nor document has no name to put before its message.
    struct name_case {
        const char* record_id;
        const char* message;
    };
    for (const name_case& c : {name_case{"Float Adder", "Float Adder : clipped"}, name_case{"", "clipped"}}) {
        SCOPED_TRACE(c.record_id);
        engine_harness h(96);
        auto* g = h.add<ug_test_gain>();
        g->set_catalogue_id(c.record_id);
        EXPECT_EQ(g->get_name(), c.record_id);
        EXPECT_EQ(g->clone()->get_name(), c.record_id);
        g->message_box("clipped");
        EXPECT_EQ(take_message_boxes(h.host.queue), std::vector<std::string>{c.message});
    }
}

// The scheduler reads the same fields of every module in every block and asks for two lines of
// each module ahead of its walk: the first, which holds all of those fields, and the fifth, where
// a module class's own fields begin. A field that moves out of them costs a wait per module.
TEST(ModuleLayout, WhatEveryBlockReadsLiesInTheLinesAskedForAhead) {
    auto m = std::make_unique<ug_test_gain>();
    const auto* start = reinterpret_cast<const char*>(static_cast<const ug_base*>(m.get()));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(start) % 64, 0u);
    const auto span = [start](const auto& field) {
        const auto* at = reinterpret_cast<const char*>(&field);
        return std::pair<ptrdiff_t, ptrdiff_t>{at - start, at - start + static_cast<ptrdiff_t>(sizeof field)};
    };
    struct row {
        const char* name;
        std::pair<ptrdiff_t, ptrdiff_t> span;
        ptrdiff_t line;
    };
    const row rows[] = {
        {"sleeping", span(m->sleeping), 0}, {"link to the next", span(m->run_next), 0},
        {"clock", span(m->clock), 0},       {"routine", span(m->sub_process), 0},
        {"lane group", span(m->lanes), 0},  {"a class's own field", span(m->gain), 4},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_GE(r.span.first, r.line * 64);
        EXPECT_LE(r.span.second, (r.line + 1) * 64);
    }
}

} // namespace
} // namespace kv
