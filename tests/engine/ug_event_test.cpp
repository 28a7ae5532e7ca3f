#include "engine/ug_event.h"

#include "tools/engine_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <utility>
#include <vector>

namespace kv {
namespace {

// A receiver with four audio inputs, each fed by its own source, so that plug events of
// different plugs and connectors can be queued by hand.
class EventOrder : public ::testing::Test {
  protected:
    void SetUp() override {
        rx = h.add<test::ug_test_recorder>(4);
        for (int i = 0; i < 4; ++i) {
            src[i] = h.add<test::ug_test_source>();
            h.connect(src[i]->plugs[0].get(), rx->plugs[static_cast<size_t>(i)].get());
        }
    }

    ug_event* plug_event(sample_time t, int plug, int connection = 0) {
        connector* c = rx->plugs[static_cast<size_t>(plug)]->connectors[static_cast<size_t>(connection)];
        return rx->make_event(t, UET_STAT_CHANGE, ST_RUN, reinterpret_cast<intptr_t>(c));
    }
    ug_event* midi_event(sample_time t, int32_t word) { return rx->make_event(t, UET_MIDI, word); }

    // (time, kind, plug index or MIDI word) of the queue, head first.
    std::vector<std::tuple<sample_time, int32_t, intptr_t>> queue() const {
        std::vector<std::tuple<sample_time, int32_t, intptr_t>> out;
        for (const ug_event* e = rx->first_event(); e; e = e->next)
            out.emplace_back(e->time, e->kind,
                             e->kind == UET_STAT_CHANGE ? e->get_connector()->input->index : e->a);
        return out;
    }

    test::engine_harness h;
    test::ug_test_recorder* rx = nullptr;
    test::ug_test_source* src[4] = {};
};

using Q = std::vector<std::tuple<sample_time, int32_t, intptr_t>>;

TEST_F(EventOrder, EarlierEventGoesToTheHeadAndSameTimeEventsKeepTheirOrder) {
    rx->add_event(midi_event(20, 1), false);
    rx->add_event(midi_event(30, 2), false);
    rx->add_event(midi_event(20, 3), false);
    rx->add_event(midi_event(5, 4), false);
    EXPECT_EQ(queue(), (Q{{5, UET_MIDI, 4}, {20, UET_MIDI, 1}, {20, UET_MIDI, 3}, {30, UET_MIDI, 2}}));
}

TEST_F(EventOrder, PlugEventsOfOneInstantStandByPlugIndexAheadOfOtherEvents) {
    rx->add_event(midi_event(10, 7), false);
    rx->add_event(plug_event(10, 3), false);
    rx->add_event(plug_event(10, 1), false);
    rx->add_event(plug_event(10, 2), false);
    rx->add_event(midi_event(10, 8), false);
    rx->add_event(plug_event(9, 3), false);
    EXPECT_EQ(queue(), (Q{{9, UET_STAT_CHANGE, 3},
                          {10, UET_STAT_CHANGE, 1},
                          {10, UET_STAT_CHANGE, 2},
                          {10, UET_STAT_CHANGE, 3},
                          {10, UET_MIDI, 7},
                          {10, UET_MIDI, 8}}));
}

TEST_F(EventOrder, NewerPlugEventOfTheSameConnectorReplacesTheOlderInPlace) {
    rx->add_event(plug_event(10, 1), false);
    ug_event* first = plug_event(10, 2);
    first->value = 111;
    rx->add_event(first, false);
    ug_event* second = plug_event(10, 2);
    second->value = 222;
    rx->add_event(second, false);
    ASSERT_EQ(rx->event_count(), 2);
    EXPECT_EQ(rx->last_event()->value, 222);
    EXPECT_EQ(h.master.event_pool().in_use(), 2);
}

TEST_F(EventOrder, PlugEventOfAnotherConnectorOfTheSamePlugStaysBesideIt) {
    // A multi-wire plug: a second connector straight into input 2 (no adder needed for this).
    auto* extra = h.add<test::ug_test_source>();
    connector::connect(extra->plugs[0].get(), rx->plugs[2].get());
    rx->add_event(plug_event(10, 2, 0), false);
    rx->add_event(plug_event(10, 2, 1), false);
    EXPECT_EQ(rx->event_count(), 2);
}

TEST_F(EventOrder, CatchUpMovesOverdueEventsKeepingTheirOrder) {
    rx->add_event(midi_event(3, 1), false);
    rx->add_event(plug_event(5, 0), false);
    rx->add_event(midi_event(7, 2), false);
    rx->add_event(midi_event(50, 3), false);
    rx->catch_up(20);
    EXPECT_EQ(rx->clock, 20);
    EXPECT_EQ(queue(),
              (Q{{20, UET_MIDI, 1}, {20, UET_STAT_CHANGE, 0}, {20, UET_MIDI, 2}, {50, UET_MIDI, 3}}));
}

TEST_F(EventOrder, RemovingAConnectorsEventsLeavesTheOthers) {
    rx->add_event(plug_event(10, 1), false);
    rx->add_event(plug_event(10, 2), false);
    rx->add_event(plug_event(12, 1), false);
    rx->remove_events_for_connector(rx->plugs[1]->connectors[0]);
    EXPECT_EQ(queue(), (Q{{10, UET_STAT_CHANGE, 2}}));
}

TEST_F(EventOrder, PruningKeepsTheNewestStaleEventOfAConnector) {
    h.start();
    h.step(96 * 2 + 1); // the current block starts at 192
    rx->delete_all_events();
    rx->add_event(plug_event(100, 1), false);
    rx->add_event(plug_event(150, 1), false);
    rx->add_event(plug_event(150, 2), false);
    rx->add_event(plug_event(200, 1), false); // in the current block: kept
    rx->prune_stale_plug_events(rx->plugs[1]->connectors[0]);
    EXPECT_EQ(queue(), (Q{{150, UET_STAT_CHANGE, 1}, {150, UET_STAT_CHANGE, 2}, {200, UET_STAT_CHANGE, 1}}));
}

// The byte a lane group reads for "has events" must follow the list by every path that fills or
// empties it: the inline append, an insert at the head, the replacement of a plug event in place,
// a queue to a sleeping receiver, and each way of taking events out.
TEST_F(EventOrder, TheQueuedEventsByteFollowsTheListByEveryPath) {
    connector* wire1 = rx->plugs[1]->connectors[0];
    const std::pair<const char*, std::function<void()>> steps[] = {
        {"append to an empty list", [&] { rx->add_event(midi_event(20, 1), false); }},
        {"unlink the only event", [&] { rx->unlink_event(rx->first_event()); }},
        {"insert at the head of an empty list in order",
         [&] {
             rx->sleeping = true;
             rx->add_event(midi_event(30, 2), false);
             rx->sleeping = false;
         }},
        {"delete the only event", [&] { rx->delete_event(rx->first_event()); }},
        {"a plug event", [&] { rx->add_event(plug_event(10, 1), false); }},
        {"replace the only plug event in place", [&] { rx->add_event(plug_event(10, 1), false); }},
        {"an earlier event at the head", [&] { rx->add_event(midi_event(5, 3), false); }},
        {"delete the head of two", [&] { rx->delete_event(rx->first_event()); }},
        {"remove the connector's events", [&] { rx->remove_events_for_connector(wire1); }},
        {"two events",
         [&] {
             rx->add_event(midi_event(40, 4), false);
             rx->add_event(midi_event(50, 5), false);
         }},
        {"delete the tail", [&] { rx->delete_event(rx->last_event()); }},
        {"catch up", [&] { rx->catch_up(60); }},
        {"delete all", [&] { rx->delete_all_events(); }},
        {"delete all of none", [&] { rx->delete_all_events(); }},
    };
    EXPECT_FALSE(rx->events_queued());
    for (const auto& [what, step] : steps) {
        step();
        EXPECT_EQ(rx->events_queued(), rx->has_events()) << "after: " << what;
    }
}

// Many plug events of one instant, in no order of their plugs, mixed with other events, repeats
// of a connector, consumption and catch-up, queue exactly where the rules put them: the rules are
// kept here on a plain vector and the receiver's queue compared with it after every step.
TEST(EventOrderAtScale, ManyPlugEventsOfAnInstantFollowTheSameRules) {
    constexpr int inputs = 96;
    test::engine_harness h;
    auto* rx = h.add<test::ug_test_recorder>(inputs);
    for (int i = 0; i < inputs; ++i)
        h.connect(h.add<test::ug_test_source>()->plugs[0].get(), rx->plugs[static_cast<size_t>(i)].get());
    for (const int shared : {5, 40, 41}) // plugs with a second wire
        connector::connect(h.add<test::ug_test_source>()->plugs[0].get(),
                           rx->plugs[static_cast<size_t>(shared)].get());

    struct item {
        sample_time time;
        int32_t kind;
        int32_t plug;
        const connector* wire;
        int64_t id;
        bool operator==(const item&) const = default;
    };
    std::vector<item> model;
    const auto model_add = [&](const item& e) {
        auto j = static_cast<std::ptrdiff_t>(model.size()) - 1;
        while (j >= 0 && model[static_cast<size_t>(j)].time > e.time) --j;
        if (e.kind == UET_STAT_CHANGE) {
            for (; j >= 0; --j) {
                const item& at = model[static_cast<size_t>(j)];
                if (at.time < e.time) break;
                if (at.kind != UET_STAT_CHANGE || at.plug > e.plug) continue;
                const bool replaces = at.plug == e.plug && at.wire == e.wire;
                model.insert(model.begin() + (j + 1), e);
                if (replaces) model.erase(model.begin() + j);
                return;
            }
        }
        model.insert(model.begin() + (j + 1), e);
    };
    const auto queue = [&] {
        std::vector<item> out;
        for (const ug_event* e = rx->first_event(); e; e = e->next)
            out.push_back({e->time, e->kind,
                           e->kind == UET_STAT_CHANGE ? e->get_connector()->input->index : -1,
                           e->kind == UET_STAT_CHANGE ? e->get_connector() : nullptr, e->value});
        return out;
    };

    std::mt19937 rng(83);
    sample_time base = 100;
    for (int64_t id = 1; id <= 6000; ++id) {
        const uint32_t pick = rng() % 1000;
        const sample_time time = base + static_cast<sample_time>(rng() % 4 == 0);
        if (pick < 800) {
            const auto& wires = rx->plugs[rng() % inputs]->connectors;
            connector* c = wires[rng() % wires.size()];
            rx->add_event(rx->make_event(time, UET_STAT_CHANGE, ST_RUN, reinterpret_cast<intptr_t>(c), id),
                          false);
            model_add({time, UET_STAT_CHANGE, c->input->index, c, id});
        } else if (pick < 900) {
            rx->add_event(rx->make_event(time, UET_MIDI, 0, 0, id), false);
            model_add({time, UET_MIDI, -1, nullptr, id});
        } else if (pick < 980 || model.size() > 1500) {
            if (!model.empty()) {
                rx->delete_event(rx->first_event());
                model.erase(model.begin());
            }
        } else if (pick < 990) {
            rx->catch_up(base + 1);
            for (item& e : model) e.time = std::max(e.time, base + 1);
        } else {
            base += 1 + static_cast<sample_time>(rng() % 3);
        }
        ASSERT_EQ(queue(), model) << "after event " << id;
    }
}

TEST(EventPool, ExhaustedPoolDropsAndCountsAndRecovers) {
    ug_event_pool pool(2);
    ug_event* a = pool.allocate(1, UET_MIDI);
    ug_event* b = pool.allocate(2, UET_MIDI);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(pool.allocate(3, UET_MIDI), nullptr);
    EXPECT_EQ(pool.dropped(), 1);
    pool.release(a);
    ug_event* c = pool.allocate(4, UET_CALL, 5, 6, 7);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->time, 4);
    EXPECT_EQ(c->kind, UET_CALL);
    EXPECT_EQ(c->a, 5);
    EXPECT_EQ(c->b, 6);
    EXPECT_EQ(c->value, 7);
    EXPECT_EQ(c->next, nullptr);
    pool.release(b);
    pool.release(c);
    EXPECT_EQ(pool.in_use(), 0);
}

TEST(EventPool, ReleasingAnEventReleasesItsPayload) {
    struct counted : ug_event_payload {
        int released = 0;
        void release() noexcept override { ++released; }
    } payload;
    ug_event_pool pool(1);
    ug_event* e = pool.allocate(0, UET_SET_VALUE);
    e->payload = &payload;
    pool.release(e);
    EXPECT_EQ(payload.released, 1);
    EXPECT_EQ(pool.allocate(0, UET_MIDI)->payload, nullptr);
}

// A pool that runs low asks for more once; one block answers however many times the request is
// answered, and the engine side takes it when it next needs an event, so nothing is lost.
TEST(EventPool, ALowPoolAsksOnceAndTakesTheOfferedBlock) {
    ug_event_pool pool(8);
    std::vector<ug_event*> taken;
    taken.reserve(16);
    EXPECT_FALSE(pool.offer()) << "nothing was asked for";
    for (int i = 0; i < 6; ++i) taken.push_back(pool.allocate(i, UET_MIDI));
    EXPECT_FALSE(pool.grow_wanted()) << "two of eight left is not low yet";
    taken.push_back(pool.allocate(6, UET_MIDI));
    EXPECT_TRUE(pool.grow_wanted());
    EXPECT_TRUE(pool.offer());
    EXPECT_FALSE(pool.offer()) << "a second answer to the same request";
    EXPECT_FALSE(pool.grow_wanted());
    EXPECT_EQ(pool.capacity(), 8) << "the block is the engine's only once it takes it";
    for (int i = 7; i < 16; ++i) {
        ug_event* e = pool.allocate(i, UET_MIDI);
        ASSERT_NE(e, nullptr) << "event " << i;
        EXPECT_EQ(e->time, i);
        taken.push_back(e);
    }
    EXPECT_EQ(pool.capacity(), 16);
    EXPECT_EQ(pool.dropped(), 0);
    EXPECT_EQ(pool.peak_in_use(), 16);
    for (ug_event* e : taken) pool.release(e);
    EXPECT_EQ(pool.in_use(), 0);
    EXPECT_EQ(pool.peak_in_use(), 16);
}

// Without an answer the pool runs dry: the drop is counted, and the next request is made only
// after the first was answered and taken.
TEST(EventPool, AnUnansweredPoolDropsAndCounts) {
    ug_event_pool pool(4);
    std::vector<ug_event*> taken;
    taken.reserve(4);
    for (int i = 0; i < 4; ++i) taken.push_back(pool.allocate(i, UET_CALL));
    EXPECT_TRUE(pool.grow_wanted());
    EXPECT_EQ(pool.allocate(5, UET_CALL), nullptr);
    EXPECT_EQ(pool.allocate(6, UET_CALL), nullptr);
    EXPECT_EQ(pool.dropped(), 2);
    ASSERT_TRUE(pool.offer());
    ug_event* late = pool.allocate(7, UET_CALL);
    ASSERT_NE(late, nullptr);
    EXPECT_EQ(pool.capacity(), 8);
    EXPECT_EQ(pool.dropped(), 2);
    pool.release(late);
    for (ug_event* e : taken) pool.release(e);
}

// An event handed out again carries nothing of its previous use: not its routine, links or
// payload.
TEST(EventPool, AReusedEventComesBackCleared) {
    struct nothing : ug_event_payload {
        void release() noexcept override {}
    } payload;
    ug_event_pool pool(1);
    ug_event* e = pool.allocate(3, UET_CALL, 1, 2, 3);
    e->function = event_function_of(&EventProcessor::rearm);
    e->payload = &payload;
    e->prev = e->next = e;
    pool.release(e);
    ug_event* again = pool.allocate(9, UET_MIDI);
    ASSERT_EQ(again, e);
    EXPECT_EQ(again->function, nullptr);
    EXPECT_EQ(again->payload, nullptr);
    EXPECT_EQ(again->prev, nullptr);
    EXPECT_EQ(again->next, nullptr);
    EXPECT_EQ(again->pool, &pool);
    EXPECT_EQ(again->a, 0);
}

// After growing, the pool asks for more when a quarter of its new capacity is left, not of the
// old one.
TEST(EventPool, TheLowMarkFollowsTheGrownCapacity) {
    ug_event_pool pool(8);
    std::vector<ug_event*> taken;
    taken.reserve(16);
    for (int i = 0; i < 7; ++i) taken.push_back(pool.allocate(i, UET_MIDI));
    ASSERT_TRUE(pool.offer());
    taken.push_back(pool.allocate(7, UET_MIDI)); // takes the block: 16 events
    ASSERT_EQ(pool.capacity(), 16);
    for (ug_event* e : taken) pool.release(e);
    taken.clear();
    for (int i = 0; i < 12; ++i) taken.push_back(pool.allocate(i, UET_MIDI));
    EXPECT_FALSE(pool.grow_wanted()) << "four of sixteen left is not low yet";
    taken.push_back(pool.allocate(12, UET_MIDI));
    EXPECT_TRUE(pool.grow_wanted());
    for (ug_event* e : taken) pool.release(e);
}

} // namespace
} // namespace kv
