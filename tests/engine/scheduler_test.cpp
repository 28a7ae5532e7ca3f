#include "engine/scheduler.h"

#include "common/interface_object.h"
#include "engine/kv_exception.h"
#include "platform/framework/audio_thread.h"
#include "platform/framework/clock.h"
#include "tools/engine_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

namespace kv {
namespace {

using test::engine_harness;
using test::fake_io_manager;
using test::ug_test_recorder;
using call = test::ug_trace::call;

TEST(BlockSize, ChoiceTable) {
    struct row {
        int32_t buffer;
        int32_t block;
    };
    const row rows[] = {
        {1, 1},     {64, 64},    {95, 95},    {96, 96},   {97, 97},    {100, 100},
        {193, 193}, {441, 63},   {480, 96},   {512, 128}, {1024, 128}, {192, 96},
        {256, 128}, {2048, 128}, {4096, 128}, {882, 98},  {300, 100},  {128, 128},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.buffer);
        EXPECT_EQ(KvAudioMaster::block_size_for(r.buffer), r.block);
        KvAudioMaster master(nullptr);
        ASSERT_TRUE(master.choose_block_size(r.buffer));
        EXPECT_EQ(master.block_size(), r.block);
    }
    EXPECT_EQ(KvAudioMaster::engine_base_block(), 96);
}

TEST(BlockSize, ABufferBelowOneSampleIsRefused) {
    KvAudioMaster master(nullptr);
    ASSERT_TRUE(master.choose_block_size(480));
    for (int32_t bad : {0, -1, -96}) {
        EXPECT_FALSE(master.choose_block_size(bad)) << bad;
        EXPECT_EQ(KvAudioMaster::block_size_for(bad), 0) << bad;
        EXPECT_EQ(master.block_size(), 96);
    }
}

TEST(Spans, ABufferOf512RunsFourPiecesOf128) {
    engine_harness h(512);
    ASSERT_EQ(h.master.block_size(), 128);
    auto* rx = h.add<ug_test_recorder>(1);
    h.start();
    h.step(512);
    EXPECT_EQ(rx->trace.calls, (std::vector<call>{{0, 0, 128}, {128, 0, 128}, {256, 0, 128}, {384, 0, 128}}));
    // An odd span never crosses a block boundary.
    rx->trace.calls.clear();
    h.step(200);
    EXPECT_EQ(rx->trace.calls, (std::vector<call>{{512, 0, 128}, {640, 0, 72}}));
    EXPECT_EQ(h.master.clock, 712);
    EXPECT_EQ(h.master.block_start, 640);
}

// A 1 kHz sine from the engine's rate, written into a list sized before the run, with the
// largest piece it was handed and the length of its own sample block.
class ug_rate_probe : public ug_base {
  public:
    explicit ug_rate_probe(size_t samples = 0) : rendered(samples, 0.0f) {
        set_sub_process(&ug_rate_probe::work);
    }
    std::unique_ptr<ug_base> create_new() override { return std::make_unique<ug_rate_probe>(); }
    void list_plugs(InterfaceObjectArray& plugs) override {
        plugs.emplace_back(nullptr, "Out", DR_OUT, DT_FSAMPLE, "0", "", 0, "", &out);
    }
    void work(int32_t pos, int32_t count) noexcept {
        largest_piece = std::max(largest_piece, count);
        const double step = 2.0 * 3.141592653589793 * 1000.0 / sample_rate();
        for (int32_t i = pos; i < pos + count; ++i, ++written) {
            out[i] = static_cast<float>(std::sin(step * static_cast<double>(written)));
            if (written < rendered.size()) rendered[written] = out[i];
        }
    }
    float* out = nullptr;
    std::vector<float> rendered;
    size_t written = 0;
    int32_t largest_piece = 0;
};

struct engine_setup {
    int32_t buffer;
    float rate;
};

TEST(Instances, TwoEnginesAtTheirOwnRatesAndBlocksRenderAsEachDoesAlone) {
    constexpr size_t samples = 4096;
    const engine_setup setups[2] = {{64, 48000.0f}, {256, 96000.0f}};
    auto make = [&](const engine_setup& s) {
        auto h = std::make_unique<engine_harness>(s.buffer, s.rate);
        h->add<ug_rate_probe>(samples);
        h->start();
        return h;
    };
    auto probe_of = [](engine_harness& h) {
        return static_cast<ug_rate_probe*>(h.container.modules[0].get());
    };
    auto render = [&](engine_harness& h, int32_t buffer) {
        for (size_t done = 0; done < samples; done += static_cast<size_t>(buffer)) h.step(buffer);
    };

    std::vector<float> alone[2];
    for (int i = 0; i < 2; ++i) {
        auto h = make(setups[i]);
        render(*h, setups[i].buffer);
        alone[i] = probe_of(*h)->rendered;
    }
    ASSERT_NE(alone[0], alone[1]); // the rates differ, so the sines do

    // Side by side on one thread, a buffer of each in turn; then each on a thread of its own.
    {
        auto a = make(setups[0]);
        auto b = make(setups[1]);
        EXPECT_EQ(a->master.block_size(), 64);
        EXPECT_EQ(b->master.block_size(), 128);
        EXPECT_EQ(probe_of(*a)->plugs[0]->get_sample_block()->length(), 64);
        EXPECT_EQ(probe_of(*b)->plugs[0]->get_sample_block()->length(), 128);
        for (size_t done = 0; done < samples; done += 256) {
            for (int k = 0; k < 4; ++k) a->step(64);
            b->step(256);
        }
        EXPECT_EQ(probe_of(*a)->rendered, alone[0]);
        EXPECT_EQ(probe_of(*b)->rendered, alone[1]);
        EXPECT_EQ(probe_of(*a)->largest_piece, 64);
        EXPECT_EQ(probe_of(*b)->largest_piece, 128);
    }
    {
        auto a = make(setups[0]);
        auto b = make(setups[1]);
        std::thread other([&] { render(*b, setups[1].buffer); });
        render(*a, setups[0].buffer);
        other.join();
        EXPECT_EQ(probe_of(*a)->rendered, alone[0]);
        EXPECT_EQ(probe_of(*b)->rendered, alone[1]);
    }
}

TEST(Spans, JobsDueAtABoundaryRunBeforeAnyModuleOfThatBlock) {
    engine_harness h(96);
    auto* rx = h.add<ug_test_recorder>(1);
    auto io = std::make_unique<fake_io_manager>(96, 0);
    fake_io_manager* dev = io.get();
    h.master.set_io_manager(std::move(io));
    h.start();
    size_t calls_at_job = 99;
    dev->on_job = [&] { calls_at_job = rx->trace.calls.size(); };
    ug_event* job = h.master.make_event(96, UET_IO_FUNC);
    job->function = event_function_of(&fake_io_manager::job);
    h.master.add_event(job, false);
    h.master.add_event(h.master.make_event(never_time, UET_SENTINEL), false);
    h.step(96);
    EXPECT_TRUE(dev->job_times.empty());
    h.step(96);
    EXPECT_EQ(dev->job_times, (std::vector<sample_time>{96}));
    EXPECT_EQ(calls_at_job, 1u);
    EXPECT_EQ(h.master.event_count(), 1); // the sentinel stays
}

// Wakes two sleeping modules while it runs: one that runs before it, one after.
class ug_waker : public ug_test_recorder {
  public:
    std::unique_ptr<ug_base> create_new() override { return std::make_unique<ug_waker>(); }
    void handle_event(ug_event* e) noexcept override {
        ug_test_recorder::handle_event(e);
        for (ug_base* m : wake) m->add_event(m->make_event(clock, UET_MIDI, 1), true);
    }
    std::vector<ug_base*> wake;
};

TEST(RunList, ModuleWokenAheadOfTheRunningOneWaitsAndOneBehindRunsInThisPiece) {
    engine_harness h(96);
    auto* ahead = h.add<ug_test_recorder>(1);
    auto* waker = h.add<ug_waker>();
    auto* behind = h.add<ug_test_recorder>(1);
    waker->wake = {ahead, behind};
    h.start();
    h.step(96);
    ahead->suspend_if_idle();
    behind->suspend_if_idle();
    ahead->trace.calls.clear();
    behind->trace.calls.clear();
    waker->add_event(waker->make_event(96 + 30, UET_MIDI, 5), true);
    h.step(96);
    EXPECT_TRUE(ahead->trace.calls.empty());
    EXPECT_EQ(ahead->clock, 192); // counted as done for this piece
    EXPECT_EQ(behind->trace.calls, (std::vector<call>{{96, 0, 30}, {126, 30, 66}}));
    h.step(96);
    EXPECT_EQ(ahead->trace.calls.size(), 1u);
}

// Takes modules out of the run list while it runs, as a voice that ends puts its modules to sleep.
class ug_sleeper : public ug_test_recorder {
  public:
    std::unique_ptr<ug_base> create_new() override { return std::make_unique<ug_sleeper>(); }
    void handle_event(ug_event* e) noexcept override {
        ug_test_recorder::handle_event(e);
        for (ug_base* m : sleep) master->remove_from_run_list(m);
    }
    std::vector<ug_base*> sleep;
};

// The walk reads the module after the running one before the call; one taken out during the call
// must not run, and the walk must go on past it, also when the running module has left the list
// first (its own link is gone by then).
TEST(RunList, ModulesLeavingRightBehindTheRunningOneDoNotRunInThisPiece) {
    struct Case {
        const char* name;
        std::vector<int> leaving; // places behind the sleeper, from 0
        bool sleeper_leaves_first;
    };
    const Case cases[] = {
        {"the next one", {0}, false},
        {"the next two", {0, 1}, false},
        {"one further on", {1}, false},
        {"itself, then the next one", {0}, true},
        {"itself, then one further on", {1}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine_harness h(96);
        auto* sleeper = h.add<ug_sleeper>();
        std::vector<ug_test_recorder*> behind;
        for (int i = 0; i < 3; ++i) behind.push_back(h.add<ug_test_recorder>(1));
        if (c.sleeper_leaves_first) sleeper->sleep.push_back(sleeper);
        for (int i : c.leaving) sleeper->sleep.push_back(behind[static_cast<size_t>(i)]);
        h.start();
        h.step(96);
        for (auto* m : behind) m->trace.calls.clear();
        sleeper->add_event(sleeper->make_event(96 + 30, UET_MIDI, 5), true);
        h.step(96);
        for (size_t i = 0; i < behind.size(); ++i) {
            const bool left =
                std::find(c.leaving.begin(), c.leaving.end(), static_cast<int>(i)) != c.leaving.end();
            // A module that left after the sleeper's first part of the piece ran none of it; the
            // others ran the whole piece.
            EXPECT_EQ(behind[i]->trace.calls.size(), left ? 0u : 1u) << "module " << i << " behind";
            EXPECT_EQ(h.master.is_in_run_list(behind[i]), !left) << "module " << i << " behind";
        }
    }
}

// Writes each turn it runs into a log the test keeps, so that a piece's order shows; with a
// queued event it takes the listed modules out of the run list and wakes the others.
class ug_turn_logger : public ug_test_recorder {
  public:
    ug_turn_logger() { set_sub_process(&ug_turn_logger::log_turn); }
    std::unique_ptr<ug_base> create_new() override { return std::make_unique<ug_turn_logger>(); }
    void handle_event(ug_event* e) noexcept override {
        ug_test_recorder::handle_event(e);
        for (ug_base* m : leave) master->remove_from_run_list(m);
        for (ug_base* m : wake) m->add_event(m->make_event(clock, UET_MIDI, 1), true);
    }
    std::vector<ug_base*>* log = nullptr;
    std::vector<ug_base*> leave;
    std::vector<ug_base*> wake;

  private:
    void log_turn(int32_t, int32_t) noexcept {
        const platform::audio_thread_exemption logging;
        // A module whose piece an event splits runs twice in a row: one turn of the walk.
        if (log->empty() || log->back() != this) log->push_back(this);
    }
};

// Once the list has stood still for a piece, a walk takes its modules from the order it wrote
// down. Joins and leaves, during a walk or between pieces, must reach the piece they happen in as
// they do on the links, and every later piece.
TEST(RunList, JoinsAndLeavesReachAWalkOverAnUnchangedListAndEveryPieceAfter) {
    // The modules in their order: a, c (the one that changes the list while it runs), b0, b1, b2.
    enum : int { a, c, b0, b1, b2 };
    struct Case {
        const char* name;
        std::vector<int> asleep; // before the change
        std::vector<int> leave;
        std::vector<int> wake;
        bool during_walk;
        std::vector<int> piece; // what the piece of the change runs
        std::vector<int> after; // what every piece after it runs
    };
    const Case cases[] = {
        {"the next one leaves", {}, {b0}, {}, true, {a, c, b1, b2}, {a, c, b1, b2}},
        {"one further on leaves", {}, {b1}, {}, true, {a, c, b0, b2}, {a, c, b0, b2}},
        {"the running one and the next leave", {}, {c, b0}, {}, true, {a, c, b1, b2}, {a, b1, b2}},
        {"the last one leaves", {}, {b2}, {}, true, {a, c, b0, b1}, {a, c, b0, b1}},
        {"a join ahead waits", {a}, {}, {a}, true, {c, b0, b1, b2}, {a, c, b0, b1, b2}},
        {"a join right behind runs", {b0}, {}, {b0}, true, {a, c, b0, b1, b2}, {a, c, b0, b1, b2}},
        {"a join at the end runs", {b2}, {}, {b2}, true, {a, c, b0, b1, b2}, {a, c, b0, b1, b2}},
        {"a leave and a join", {b2}, {b0}, {b2}, true, {a, c, b1, b2}, {a, c, b1, b2}},
        {"the running one leaves, one joins behind",
         {b0},
         {c},
         {b0},
         true,
         {a, c, b0, b1, b2},
         {a, b0, b1, b2}},
        {"a leave between pieces", {}, {b1}, {}, false, {a, c, b0, b2}, {a, c, b0, b2}},
        {"a join between pieces", {b1}, {}, {b1}, false, {a, c, b0, b1, b2}, {a, c, b0, b1, b2}},
        {"the first one leaves between pieces", {}, {a}, {}, false, {c, b0, b1, b2}, {c, b0, b1, b2}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        engine_harness h(96);
        std::vector<ug_base*> log;
        std::vector<ug_turn_logger*> m;
        m.reserve(5);
        for (int i = 0; i < 5; ++i) {
            m.push_back(h.add<ug_turn_logger>());
            m.back()->log = &log;
        }
        const auto modules = [&](const std::vector<int>& at) {
            std::vector<ug_base*> out;
            out.reserve(at.size());
            for (int i : at) out.push_back(m[static_cast<size_t>(i)]);
            return out;
        };
        m[c]->leave = modules(k.leave);
        m[c]->wake = modules(k.wake);
        h.start();
        h.step(96);
        for (ug_base* x : modules(k.asleep)) x->suspend_if_idle();
        // The first piece after the sleep walks the links and writes the order down; the next
        // one walks the order.
        h.step(96);
        log.clear();
        h.step(96);
        ASSERT_EQ(log.size(), 5 - k.asleep.size());

        log.clear();
        if (k.during_walk) {
            m[c]->add_event(m[c]->make_event(m[c]->clock + 30, UET_MIDI, 5), true);
        } else {
            for (ug_base* x : m[c]->leave) h.master.remove_from_run_list(x);
            for (ug_base* x : m[c]->wake) x->add_event(x->make_event(x->clock, UET_MIDI, 1), true);
            m[c]->leave.clear();
            m[c]->wake.clear();
        }
        h.step(96);
        EXPECT_EQ(log, modules(k.piece));
        for (int piece = 1; piece <= 3; ++piece) {
            log.clear();
            h.step(96);
            EXPECT_EQ(log, modules(k.after)) << "piece " << piece << " after";
        }
    }
}

TEST(RunList, EqualSortOrdersRunInTheOrderTheyJoined) {
    engine_harness h(96);
    auto* a = h.add<ug_test_recorder>(1);
    auto* b = h.add<ug_test_recorder>(1);
    auto* c = h.add<ug_test_recorder>(1);
    for (auto* m : {c, a, b}) m->sort_order = 5;
    h.start();
    h.master.remove_from_run_list(a);
    h.master.remove_from_run_list(b);
    h.master.remove_from_run_list(c);
    for (auto* m : {b, c, a}) h.master.insert_in_run_list(m);
    std::vector<ug_base*> order;
    for (ug_base* m = h.master.get_run_list_head(); m; m = m->run_next)
        if (m->sort_order == 5) order.push_back(m);
    EXPECT_EQ(order, (std::vector<ug_base*>{b, c, a}));
}

// Joins and leaves in any order keep the list as a walk from the head would: each module behind
// every module of its order or above. Orders spread over the table the start sizes, and one order
// outside it (a module whose order changed after the start) makes joins walk again.
TEST(RunList, JoinsInAnyOrderStandBehindEveryModuleOfTheirOrderOrAbove) {
    struct Case {
        const char* name;
        std::vector<int32_t> orders; // one module each
        int32_t late_order;          // given to the first module after the start; 0: none
    };
    const std::vector<Case> cases = {
        {"few orders, many modules", {5, 5, 5, 3, 3, 204, 204, 0, 0, -1, 5, 3, 0, 204, -1, 7}, 0},
        {"one order", std::vector<int32_t>(40, 9), 0},
        {"deep chain",
         [] {
             std::vector<int32_t> v;
             for (int32_t i = 0; i < 300; ++i) v.push_back(i % 150 + (i % 7 == 0 ? 200 : 0));
             return v;
         }(),
         0},
        {"an order the table lacks", {4, 4, 2, 2, 1, 6, 6}, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine_harness h(96);
        std::vector<ug_base*> modules;
        for (size_t i = 0; i < c.orders.size(); ++i) modules.push_back(h.add<ug_test_recorder>(1));
        for (size_t i = 0; i < modules.size(); ++i) modules[i]->sort_order = c.orders[i];
        h.start();
        for (ug_base* m : modules) h.master.remove_from_run_list(m);
        if (c.late_order != 0) modules[0]->sort_order = c.late_order;

        // What the walk from the head gives.
        std::vector<ug_base*> expected;
        const auto join = [&](ug_base* m) {
            h.master.insert_in_run_list(m);
            auto at = std::find_if(expected.begin(), expected.end(),
                                   [m](ug_base* x) { return x->sort_order < m->sort_order; });
            expected.insert(at, m);
        };
        const auto leave = [&](ug_base* m) {
            h.master.remove_from_run_list(m);
            std::erase(expected, m);
        };
        const auto listed = [&] {
            std::vector<ug_base*> out;
            for (ug_base* m = h.master.get_run_list_head(); m; m = m->run_next)
                if (std::find(modules.begin(), modules.end(), m) != modules.end()) out.push_back(m);
            return out;
        };
        // A fixed shuffle: joins in a scattered order, then every third leaves and comes back.
        uint32_t x = 12345;
        std::vector<ug_base*> order = modules;
        for (size_t i = order.size(); i > 1; --i) {
            x = x * 1664525u + 1013904223u;
            std::swap(order[i - 1], order[x % i]);
        }
        for (ug_base* m : order) join(m);
        ASSERT_EQ(listed(), expected);
        for (size_t i = 0; i < order.size(); i += 3) leave(order[i]);
        ASSERT_EQ(listed(), expected);
        for (size_t i = order.size(); i-- > 0;)
            if (i % 3 == 0) join(order[i]);
        ASSERT_EQ(listed(), expected);
        for (ug_base* m : order) leave(m);
        EXPECT_TRUE(listed().empty());
        for (ug_base* m : modules) join(m);
        EXPECT_EQ(listed(), expected);
    }
}

TEST(Notifications, WhilePreparedTheyAreHandledAtOnce) {
    engine_harness h(96);
    auto* rx = h.add<ug_test_recorder>(1);
    rx->send_notify(7, 8);
    EXPECT_EQ(rx->trace.notifications, (std::vector<std::pair<int32_t, int32_t>>{{7, 8}}));
}

TEST(Notifications, WhileRunningTheyArriveAtTheNextSpanAndNeverInThePast) {
    platform::FakeClock fake(5'000'000'000);
    platform::ScopedClock use(fake);
    engine_harness h(96, 1000.0f); // 1000 samples per second: one sample per millisecond
    auto* rx = h.add<ug_test_recorder>(1);
    auto io = std::make_unique<fake_io_manager>(96, 0);
    io->realtime_reference = true;
    io->time_base_ms = fake.now_ms();
    h.master.set_io_manager(std::move(io));
    h.start();
    h.step(96 * 3);

    // Stamped at 10 ms after the start: sample 10, long past; delivered at the clock.
    fake.advance_ms(10);
    rx->send_notify(1, 2);
    EXPECT_TRUE(rx->trace.notifications.empty());
    // Stamped now + 500 ms ahead of the clock is kept; 2 s ahead is capped at one second.
    fake.advance_ms(300 + 500 - 10);
    rx->send_notify(3, 4);
    fake.advance_ms(2000);
    rx->send_notify(5, 6);
    h.step(96);
    ASSERT_EQ(rx->trace.events.size(), 1u);
    EXPECT_EQ(rx->trace.events[0].time, 288);
    EXPECT_EQ(rx->event_count(), 2);
    EXPECT_EQ(rx->first_event()->time, 800);
    EXPECT_EQ(rx->last_event()->time, 288 + 1000);
}

TEST(Notifications, AForgedModuleAddressIsIgnored) {
    engine_harness h(96);
    auto* rx = h.add<ug_test_recorder>(1);
    auto* other = h.add<ug_test_recorder>(1);
    my_msg_que_output_stream s(h.master.queue_from_editor(), rx->handle, msg_noti);
    s.write_int(0);
    s.write_int(0);
    s.write_pointer(other);
    s.write_int(1);
    s.write_int(1);
    s.send();
    EXPECT_TRUE(rx->trace.notifications.empty());
    EXPECT_TRUE(other->trace.notifications.empty());
}

// Receivers registered in any order, some handles twice: every frame reaches the receiver first
// registered under its handle, and a frame for a handle nobody registered reaches none.
TEST(Messages, EachFrameReachesTheReceiverFirstRegisteredUnderItsHandle) {
    struct counting_target final : dsp_msg_target {
        int32_t frames = 0;
        void on_message(int32_t, my_input_stream&) override { ++frames; }
    };
    KvAudioMaster master(nullptr);
    const int32_t handles[] = {700, 3, 4096, 12, 699, 701, -5, 0x7FFFFFFF};
    std::vector<counting_target> first(std::size(handles));
    std::vector<counting_target> later(std::size(handles));
    for (size_t k = 0; k < std::size(handles); ++k) master.register_target(&first[k], handles[k]);
    for (size_t k = std::size(handles); k-- > 0;) master.register_target(&later[k], handles[k]);

    // While the graph is built (the table not sorted yet) and once the engine is launched.
    for (const bool launched : {false, true}) {
        SCOPED_TRACE(launched ? "launched" : "building");
        if (launched) master.mark_launched();
        for (size_t k = 0; k < std::size(handles); ++k) {
            SCOPED_TRACE(handles[k]);
            EXPECT_EQ(master.find_target(handles[k]), &first[k]);
            EXPECT_EQ(later[k].handle, handles[k]);
        }
        for (int32_t stranger : {2, 13, 698, 702, 4095, 4097, -6, 0x7FFFFFFE})
            EXPECT_EQ(master.find_target(stranger), nullptr) << stranger;
    }

    for (const int32_t h : {12, 700, 12, 6, -5})
        ASSERT_TRUE(my_msg_que_output_stream(master.queue_from_editor(), h, msg_ppc).send()) << h;
    master.drain_ui_queue();
    EXPECT_EQ(first[3].frames, 2);
    EXPECT_EQ(first[0].frames, 1);
    EXPECT_EQ(first[6].frames, 1);
    for (const counting_target& t : later) EXPECT_EQ(t.frames, 0);
}

TEST(TimeInfo, PositionsFromTheSampleClock) {
    engine_harness h(96, 48000.0f);
    h.start();
    const engine_time_info& at0 = h.master.get_time_info(TI_PPQ_POS_VALID);
    EXPECT_EQ(at0.ppq_pos, 0.0);
    EXPECT_EQ(at0.samples_to_next_clock, 0);
    EXPECT_EQ(at0.flags, TI_PLAYING | TI_PPQ_POS_VALID);

    // 120 beats per minute at 48 kHz: one 24th of a quarter note every 1000 samples.
    h.step(1500);
    const engine_time_info& ti = h.master.get_time_info(TI_PPQ_POS_VALID | TI_BARS_VALID | TI_TEMPO_VALID |
                                                        TI_TIME_SIG_VALID | TI_SMPTE_VALID | TI_NANOS_VALID);
    EXPECT_DOUBLE_EQ(ti.sample_pos, 1500.0);
    EXPECT_DOUBLE_EQ(ti.ppq_pos, 1.5 / 24.0);
    EXPECT_EQ(ti.bar_start_pos, 0.0);
    EXPECT_EQ(ti.samples_to_next_clock, -500);
    EXPECT_EQ(ti.time_sig_numerator, 4);
    EXPECT_EQ(ti.smpte_offset, 0);
    EXPECT_DOUBLE_EQ(ti.nano_seconds, 1500.0 * 1e9 / 48000.0);
    EXPECT_EQ(ti.flags & TI_BARS_VALID, 0);
    EXPECT_NE(ti.flags & TI_TEMPO_VALID, 0);

    engine_time_info host;
    host.tempo = 90.0;
    EXPECT_EQ(h.master.set_host_tempo(9, host), 1);
    EXPECT_EQ(h.master.get_time_info(0).tempo, 90.0);
    EXPECT_EQ(h.master.set_host_tempo(8, host), -1);
}

// Spends a fixed time of the fake clock in every routine call.
class ug_busy : public ug_test_recorder {
  public:
    explicit ug_busy(platform::FakeClock& c) : clock_(c) { set_sub_process(&ug_busy::work); }
    std::unique_ptr<ug_base> create_new() override { return std::make_unique<ug_busy>(clock_); }
    void work(int32_t, int32_t) noexcept { clock_.advance_ns(ns_per_call); }
    int64_t ns_per_call = 2000;

  private:
    platform::FakeClock& clock_;
};

TEST(CpuMetering, WindowsOpenAndCloseThroughTheMeteringState) {
    platform::FakeClock fake(1'000'000);
    platform::ScopedClock use(fake);
    engine_harness h(96);
    auto* busy = h.add<ug_busy>(fake);
    h.start();
    h.host.take_messages();

    // A new scheduler ends its first window at once.
    h.step(96);
    EXPECT_EQ(h.master.metering_state.load(), 1);
    EXPECT_EQ(busy->cpu_ticks, 20u); // 2000 ns in 100 ns ticks
    auto msgs = h.host.take_messages();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0], std::make_pair(test::fake_engine_host::app_handle, msg_cpu));

    // While the result waits, nothing is measured.
    h.step(96 * 10);
    EXPECT_EQ(busy->cpu_ticks, 20u);

    // The editor has read it: the next piece opens a window of 50 ms.
    busy->cpu_ticks = 0;
    h.master.metering_state = 2;
    h.step(96);
    EXPECT_EQ(h.master.metering_state.load(), 0);
    busy->ns_per_call = 10'000'000;
    h.step(96 * 5); // 50 ms of work: the window ends after the fifth piece
    EXPECT_EQ(h.master.metering_state.load(), 0);
    h.step(96);
    EXPECT_EQ(h.master.metering_state.load(), 1);
    EXPECT_EQ(h.master.last_window_ticks.load(), 600000);
    EXPECT_EQ(busy->cpu_ticks, 600000u);
}

TEST(Run, TheEngineThreadBodyOpensRunsTheDeviceLoopAndCloses) {
    engine_harness h(96);
    auto* rx = h.add<ug_test_recorder>(1);
    auto io = std::make_unique<fake_io_manager>(192, 10);
    fake_io_manager* dev = io.get();
    h.master.set_io_manager(std::move(io));
    h.master.mark_launched();
    h.master.request_app_callback();
    h.master.run(&h.container);
    EXPECT_EQ(dev->buffers_run, 10);
    EXPECT_TRUE(dev->stopped);
    EXPECT_EQ(h.host.callbacks, 1);
    EXPECT_EQ(h.master.clock, 1920);
    EXPECT_EQ(rx->trace.calls.size(), 20u);
    EXPECT_FALSE(h.master.running.load());
    EXPECT_TRUE(h.master.started.load());
    EXPECT_FALSE(h.master.prepared.load());
    EXPECT_EQ(rx->flags & UGF_OPEN, 0u);
    const auto msgs = h.host.take_messages();
    ASSERT_GE(msgs.size(), 2u);
    EXPECT_EQ(msgs.front(), std::make_pair(test::fake_engine_host::app_handle, msg_refr));
    EXPECT_EQ(msgs.back(), std::make_pair(test::fake_engine_host::app_handle, msg_refr));
}

TEST(Run, StopRequestEndsTheLoopAtTheNextSpan) {
    engine_harness h(96);
    h.add<ug_test_recorder>(1);
    auto io = std::make_unique<fake_io_manager>(96, 1000);
    fake_io_manager* dev = io.get();
    h.master.set_io_manager(std::move(io));
    h.master.request_stop(); // cleared by the attach: a stale request does not end the new run
    struct stopper : ug_test_recorder {
        KvAudioMaster* m = nullptr;
        void handle_event(ug_event* e) noexcept override {
            ug_test_recorder::handle_event(e);
            m->request_stop();
        }
    };
    auto* s = h.add<stopper>();
    s->m = &h.master;
    s->add_event(s->make_event(96 * 3 + 5, UET_MIDI, 1), false);
    h.master.run(&h.container);
    EXPECT_EQ(dev->buffers_run, 4);
}

TEST(Exception, CarriesItsCodeAndData) {
    int a = 0, b = 0;
    const KvException e(KvException::feedback_path, &a, &b);
    EXPECT_EQ(e.code(), 1);
    EXPECT_EQ(e.data1(), &a);
    EXPECT_EQ(e.data2(), &b);
    EXPECT_NE(std::string(e.what()).find("feedback"), std::string::npos);
}

} // namespace
} // namespace kv
