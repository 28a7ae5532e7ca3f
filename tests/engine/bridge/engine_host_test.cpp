#include "engine/bridge/engine_host.h"

#include "engine/driver_none.h"

#include "engine/kv_exception.h"
#include "engine/signal_utils.h"
#include "engine/ug_io_mod.h"
#include "model/document/objects/doc_ob.h"
#include "platform/framework/user_services.h"
#include "protocol/codec.h"
#include "protocol/value_snapshot.h"
#include "support/message_texts.h"
#include "tools/host_harness.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

namespace kv {
namespace {

using engine_state = CKorvantisAppBase::engine_state;
using test::test_container;
using test::test_driver;
using test::ug_test_gain;
using test::ug_test_source;
using test::wait_until;

// A document module's stand-in as the engine sees it.
class twin final : public editor_twin {
  public:
    explicit twin(std::string title) : title_(std::move(title)) {}
    int32_t get_handle() const noexcept override { return 0; }
    const std::string& get_title() const noexcept override { return title_; }
    std::atomic<bool>& refresh_pending() noexcept override { return pending_; }

  private:
    std::string title_;
    std::atomic<bool> pending_{false};
};

// A main container whose engine graph the test describes; fill may throw as a graph build does.
class test_graph final : public engine_graph_builder {
  public:
    ug_base* build(KvAudioMaster& master) override {
        ++builds;
        container = std::make_unique<test_container>();
        container->master = &master;
        container->sort_order = 300000;
        master.register_target(container.get(), 19998);
        if (fill) fill(master, *container);
        return container.get();
    }
    void delete_engine_graph() noexcept override {
        ++deletions;
        container.reset();
    }
    // Wires run from the module named by `from` into the one named by `to`.
    bool highlight_wires_to(editor_twin& to, editor_twin& from) override {
        return highlight && to.get_title() == wires_to && from.get_title() == wires_from;
    }
    std::string container_title(editor_twin&) override { return "Main"; }

    std::function<void(KvAudioMaster&, test_container&)> fill;
    std::unique_ptr<test_container> container;
    bool highlight = false;
    std::string wires_from = "Filter"; // the loop closes with the second module's wires
    std::string wires_to = "Osc";
    int builds = 0;
    int deletions = 0;
};

class test_app final : public CKorvantisAppBase {
  public:
    engine_graph_builder* GetFirstDocumentContainer() override { return document; }
    bool OpenAudioIo() override { return open_audio(driver, device_id, false, true); }
    bool InitEngineThread() noexcept override {
        EXPECT_TRUE(wait_until([&] { return !gate_closed.load(); }))
            << "the test never let the engine thread run";
        return true;
    }
    void RedrawMainFrame() override { ++redraws; }
    bool ShowsPatchWindows() const override { return windows; }

    engine_graph_builder* document = nullptr;
    bool windows = true;
    IO_base* driver = nullptr;
    std::string device_id = "test";
    std::atomic<bool> gate_closed{false};
    int redraws = 0;
};

// Fills the graph with a source playing into a "Sound Out".
void source_into_sound_out(KvAudioMaster& master, test_container& c, int outputs = 1) {
    for (int i = 0; i < outputs; ++i) {
        auto* source = test::add_module<ug_test_source>(master, c);
        source->level = 0.5f;
        auto* out = test::add_module<ug_soundcard_out>(master, c);
        connect_plugs(source->plugs[0].get(), out->plugs[0].get());
    }
}

struct host_fixture : ::testing::Test {
    host_fixture() : scoped(clock) {
        platform::set_user_services(&ui);
        driver.record_limit = 1 << 22;
        driver.cfg.pace_ms = 1;
        app.driver = &driver;
        app.document = &graph;
    }
    ~host_fixture() override {
        app.StopEngine();
        platform::set_user_services(nullptr);
    }
    std::vector<std::string> boxes() const { return test::message_texts(ui); }
    // Starts and waits (real time) until the engine has played some buffers.
    void start_playing() {
        const int64_t before = driver.buffers;
        app.StartEngine(&graph);
        ASSERT_TRUE(wait_until([&] { return driver.buffers > before + 3; }));
        ASSERT_TRUE(app.IsAudioRunning());
    }

    // Sleeps of the code under test pass 10 ms of virtual time and at most 1 ms of real time.
    test::nap_clock clock{1000};
    platform::ScopedClock scoped;
    platform::RecordingUserServices ui;
    test_driver driver;
    test_graph graph;
    test_app app;
};

TEST_F(host_fixture, StartStopAndRestartCyclesFadeOutAndTearEverythingDown) {
    graph.fill = [](KvAudioMaster& m, test_container& c) { source_into_sound_out(m, c); };
    for (int cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE(cycle);
        start_playing();
        EXPECT_EQ(app.GetEngineState(), engine_state::running);
        // Starting while an engine runs stops it (with its fade-out) and starts another.
        start_playing();
        app.StopEngine();
        EXPECT_EQ(app.GetScheduler(), nullptr);
        EXPECT_EQ(app.GetEngineState(), engine_state::none);
        EXPECT_FALSE(app.IsAudioRunning());
        EXPECT_EQ(app.GetCpuLoad(), 0.0f);
    }
    EXPECT_EQ(graph.builds, 6);
    EXPECT_EQ(graph.deletions, 6);
    EXPECT_EQ(driver.starts, 6);
    EXPECT_EQ(driver.stops, 6);
    EXPECT_EQ(driver.disposes, 6);
    EXPECT_GE(app.redraws, 6);
    EXPECT_TRUE(boxes().empty());
    // Every run ended in its fade-out, never cut off in full voice.
    ASSERT_EQ(driver.played.size(), 1u);
    EXPECT_EQ(driver.played[0].back(), 0.0f);
    EXPECT_EQ(std::count(driver.played[0].begin(), driver.played[0].end(), 0.5f) > 0, true);
}

TEST_F(host_fixture, TheNoDeviceDriverRunsPacedOrAsFastAsPossible) {
    IO_None none;
    app.driver = &none;
    app.device_id = "<none>";
    graph.fill = [](KvAudioMaster& m, test_container& c) { test::add_module<ug_test_source>(m, c); };
    for (bool paced : {true, false}) {
        SCOPED_TRACE(paced);
        none.paced = paced;
        app.StartEngine(&graph);
        ASSERT_TRUE(wait_until([&] { return app.IsAudioRunning(); }));
        app.StopEngine();
        EXPECT_EQ(app.GetScheduler(), nullptr);
    }
    EXPECT_EQ(graph.builds, 2);
    EXPECT_EQ(graph.deletions, 2);
    EXPECT_TRUE(boxes().empty());
}

TEST_F(host_fixture, ErrorsReachTheUserOnceWithTheirTexts) {
    auto throw_after = [](std::function<KvException(KvAudioMaster&, test_container&)> make) {
        return [make](KvAudioMaster& m, test_container& c) { throw make(m, c); };
    };
    static twin osc("Osc"), filter("Filter");
    auto module_with = [](KvAudioMaster& m, test_container& c, editor_twin* t) {
        auto* g = test::add_module<ug_test_gain>(m, c);
        g->set_editor_module(t);
        return g;
    };
    struct row {
        const char* name;
        std::function<void(test_app&, test_graph&, test_driver&)> setup;
        std::string text;
        engine_state state_after; // a scheduler stays only when prepared
        int builds;
    };
    const row rows[] = {
        {"device fails to open",
         [](test_app&, test_graph&, test_driver& d) { d.cfg.open_error = "Device busy"; }, "Device busy",
         engine_state::prepared, 0},
        {"no driver for the device",
         [](test_app& a, test_graph&, test_driver&) {
             a.driver = nullptr;
             a.device_id = "";
         },
         "Audio Driver not Available : the default ALSA device", engine_state::prepared, 0},
        {"two note allocators",
         [&](test_app&, test_graph& g, test_driver&) {
             g.fill = throw_after([](KvAudioMaster&, test_container& c) {
                 return KvException(KvException::nested_note_allocators, &c, nullptr);
             });
         },
         CKorvantisAppBase::duplicate_allocator_text, engine_state::none, 1},
        {"feedback between two modules",
         [&](test_app&, test_graph& g, test_driver&) {
             g.highlight = true;
             g.fill = throw_after([&](KvAudioMaster& m, test_container& c) {
                 ug_base* a = module_with(m, c, &osc);
                 ug_base* b = module_with(m, c, &filter);
                 return KvException(KvException::feedback_path, a, b);
             });
         },
         "This patch contains a FEEDBACK path (highlighted in red), Please remove.\n Main.Osc -> Main.Filter",
         engine_state::none, 1},
        {"feedback in a program without windows to draw it red",
         [&](test_app& a, test_graph& g, test_driver&) {
             a.windows = false;
             g.highlight = true;
             g.fill = throw_after([&](KvAudioMaster& m, test_container& c) {
                 ug_base* a1 = module_with(m, c, &osc);
                 ug_base* b = module_with(m, c, &filter);
                 return KvException(KvException::feedback_path, a1, b);
             });
         },
         "This patch contains a FEEDBACK path, Please remove.\n Main.Osc -> Main.Filter", engine_state::none,
         1},
        {"feedback through an inserted adder",
         [&](test_app&, test_graph& g, test_driver&) {
             g.fill = throw_after([&](KvAudioMaster& m, test_container& c) {
                 ug_base* adder = module_with(m, c, nullptr);
                 ug_base* fed = module_with(m, c, &filter);
                 ug_base* other = module_with(m, c, &osc);
                 connect_plugs(adder->plugs[1].get(), fed->plugs[0].get());
                 return KvException(KvException::feedback_path, adder, other);
             });
         },
         "This patch contains a FEEDBACK path, Please remove.\n Main.Filter -> Main.Osc", engine_state::none,
         1},
        {"feedback between modules without document twins",
         [&](test_app&, test_graph& g, test_driver&) {
             g.fill = throw_after([&](KvAudioMaster& m, test_container& c) {
                 ug_base* a = module_with(m, c, nullptr);
                 return KvException(KvException::feedback_path, a, a);
             });
         },
         CKorvantisAppBase::feedback_plain_text, engine_state::none, 1},
        {"a module the engine refuses, with its own text",
         [&](test_app&, test_graph& g, test_driver&) {
             g.fill = throw_after([](KvAudioMaster&, test_container&) {
                 return KvException("The module \"Main.Osc\" cannot be built: its plug list is out of step.");
             });
         },
         "The module \"Main.Osc\" cannot be built: its plug list is out of step.", engine_state::none, 1},
        {"the engine finds two live outputs",
         [](test_app&, test_graph& g, test_driver&) {
             g.fill = [](KvAudioMaster& m, test_container& c) { source_into_sound_out(m, c, 2); };
         },
         "You have more than 1 Live Audio Out Module, delete all but one.", engine_state::none, 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        ui.message_boxes.clear();
        test_driver d;
        d.cfg.pace_ms = 1;
        test_graph g;
        test_app a;
        a.driver = &d;
        a.document = &g;
        r.setup(a, g, d);

        a.StartEngine(&g);
        // An engine that stops itself sends "refr"; the shell's timer pumps.
        if (a.GetScheduler()) {
            if (r.state_after == engine_state::none) {
                ASSERT_TRUE(wait_until([&] { return a.GetEngineState() == engine_state::ended; }));
            }
            a.PumpEngineMessages();
        }
        EXPECT_EQ(boxes(), (std::vector<std::string>{r.text}));
        EXPECT_EQ(a.GetEngineState(), r.state_after);
        EXPECT_EQ(a.GetScheduler() != nullptr, r.state_after == engine_state::prepared);
        EXPECT_EQ(g.builds, r.builds);
        EXPECT_EQ(g.deletions, r.builds);
        a.StopEngine();
        EXPECT_EQ(a.GetScheduler(), nullptr);
        EXPECT_EQ(boxes().size(), 1u);
        EXPECT_TRUE(a.LastRunFailed());
        EXPECT_EQ(a.LastFailureReason(), r.text);
    }
}

// A warning the patch gives while it is built is shown, but the start's failure is named by its
// own error, which came after it.
TEST_F(host_fixture, AFailedStartIsNamedByItsErrorNotByAnEarlierWarning) {
    constexpr const char* warning = "Warning, this module will not function here";
    constexpr const char* error = "You have more than 1 Live Audio Out Module, delete all but one.";
    graph.fill = [](KvAudioMaster& m, test_container& c) {
        (void)m.message_box(warning, platform::mb_icon_warning);
        source_into_sound_out(m, c, 2);
    };
    app.StartEngine(&graph);
    ASSERT_TRUE(wait_until([&] { return app.GetEngineState() == engine_state::ended; }))
        << "waited for the refused run to end";
    app.StopEngine();
    EXPECT_EQ(boxes(), (std::vector<std::string>{warning, error}));
    EXPECT_TRUE(app.LastRunFailed());
    EXPECT_EQ(app.LastFailureReason(), error);

    // The next start begins without a reason.
    ui.message_boxes.clear();
    graph.fill = [](KvAudioMaster& m, test_container& c) { source_into_sound_out(m, c, 1); };
    start_playing();
    EXPECT_TRUE(app.LastFailureReason().empty());
    app.StopEngine();
}

// A run that fails as it starts may end before anyone pumps its messages: the stop that tears it
// down still shows why, and the run counts as failed. A run that plays and is stopped does not.
TEST_F(host_fixture, ARunThatEndsBeforeAPumpStillSaysWhyAndCountsAsFailed) {
    graph.fill = [](KvAudioMaster& m, test_container& c) { source_into_sound_out(m, c, 2); };
    app.StartEngine(&graph);
    ASSERT_TRUE(wait_until([&] { return app.GetEngineState() == engine_state::ended; }))
        << "waited for the refused run to end";
    app.StopEngine();
    EXPECT_EQ(boxes(),
              (std::vector<std::string>{"You have more than 1 Live Audio Out Module, delete all but one."}));
    EXPECT_TRUE(app.LastRunFailed());

    ui.message_boxes.clear();
    graph.fill = [](KvAudioMaster& m, test_container& c) { source_into_sound_out(m, c, 1); };
    start_playing();
    app.StopEngine();
    EXPECT_FALSE(app.LastRunFailed());
    EXPECT_TRUE(boxes().empty());
}

TEST_F(host_fixture, AnEngineThatNeverReportsRunningIsWaitedForThreeSecondsThenReported) {
    clock.set_nap_us(0); // 3 s of virtual waiting without real time
    app.gate_closed = true;
    const int64_t sleeps_before = clock.sleep_count();
    app.StartEngine(&graph);
    EXPECT_GE(clock.sleep_count() - sleeps_before, CKorvantisAppBase::wait_rounds);
    EXPECT_TRUE(boxes().empty()); // a late start is not reported
    EXPECT_EQ(app.GetEngineState(), engine_state::launched);

    app.StopEngine();
    EXPECT_EQ(boxes(), (std::vector<std::string>{CKorvantisAppBase::not_responding_text}));
    EXPECT_EQ(ui.message_boxes[0].style, platform::mb_icon_warning);
    EXPECT_NE(app.GetScheduler(), nullptr); // kept

    // The engine gets going late; the stop asked for before it attached is asked again.
    clock.set_nap_us(1000);
    app.gate_closed = false;
    ASSERT_TRUE(wait_until([&] { return driver.buffers > 3; }));
    app.StopEngine();
    EXPECT_EQ(app.GetScheduler(), nullptr);
    EXPECT_EQ(boxes().size(), 1u);
}

// The host deletes the snapshots the engine returns, but only those its engine's store holds under
// the same serial, and its engine callback sends the returns that waited for room in its queue.
TEST_F(host_fixture, ReturnedSnapshotsAreDeletedAndWaitingReturnsGoOutAtTheEngineCallback) {
    clock.set_nap_us(0);
    app.gate_closed = true; // the engine thread waits before it runs: this thread plays it
    app.StartEngine(&graph);
    ASSERT_NE(app.GetScheduler(), nullptr);
    snapshot_store& store = *app.GetScheduler()->queue_from_editor().snapshots();
    value_snapshot* a = store.adopt(value_snapshot::make_text("a", 1));
    value_snapshot* b = store.adopt(value_snapshot::make_list("x,y"));
    dsp_to_ui_que& queue = app.queue_to_editor();
    auto send_free = [&](const value_snapshot* s, uint64_t serial) {
        my_msg_que_output_stream out(queue, app.get_handle(), msg_free);
        write_free(out, s, serial);
        return out.send();
    };
    ASSERT_TRUE(send_free(a, a->serial() + 7));
    app.PumpEngineMessages();
    EXPECT_EQ(store.outstanding(), 2u) << "a stale serial deletes nothing";
    ASSERT_TRUE(send_free(a, a->serial()));
    app.PumpEngineMessages();
    EXPECT_EQ(store.outstanding(), 1u);

    // The editor has not read its queue for a while: b's return waits on the engine side.
    for (int32_t length : {400, 40, 1}) {
        const std::vector<uint8_t> filler(static_cast<size_t>(length), 0);
        for (;;) {
            my_msg_que_output_stream out(queue, app.get_handle(), msg_prnt);
            out.write(filler.data(), length);
            if (!out.send()) break;
        }
    }
    store.retire(b, queue, app.get_handle());
    EXPECT_EQ(store.retired_waiting(), 1);
    app.PumpEngineMessages();
    app.on_engine_callback();
    EXPECT_EQ(store.retired_waiting(), 0);
    app.PumpEngineMessages();
    EXPECT_EQ(store.outstanding(), 0u);

    clock.set_nap_us(1000);
    app.gate_closed = false;
    ASSERT_TRUE(wait_until([&] { return driver.buffers > 3; }));
    app.StopEngine();
    EXPECT_EQ(app.GetScheduler(), nullptr);
}

TEST_F(host_fixture, AnEngineThatNeverStopsIsReportedOncePerAttemptAndKept) {
    driver.hold = true;
    start_playing();
    clock.set_nap_us(0);
    app.StopEngine();
    EXPECT_TRUE(app.IsAudioRunning());
    EXPECT_NE(app.GetScheduler(), nullptr);
    // A start meanwhile tries the stop once more and builds nothing.
    app.StartEngine(&graph);
    EXPECT_EQ(graph.builds, 1);
    EXPECT_EQ(boxes(), (std::vector<std::string>(2, CKorvantisAppBase::not_responding_text)));

    driver.hold = false;
    clock.set_nap_us(1000);
    app.StopEngine();
    EXPECT_EQ(app.GetScheduler(), nullptr);
    EXPECT_EQ(graph.deletions, 1);
    EXPECT_EQ(boxes().size(), 2u);
}

TEST_F(host_fixture, AnEngineThatEndsByItselfIsTornDownByItsRefresh) {
    driver.max_buffers = 5;
    const int redraws = app.redraws;
    app.StartEngine(&graph);
    ASSERT_TRUE(wait_until([&] { return app.GetEngineState() == engine_state::ended; }));
    EXPECT_NE(app.GetScheduler(), nullptr);
    app.PumpEngineMessages();
    EXPECT_EQ(app.GetScheduler(), nullptr);
    EXPECT_EQ(graph.deletions, 1);
    EXPECT_GT(app.redraws, redraws);
}

TEST_F(host_fixture, ARestartRequestStartsTheFirstDocumentWhenThereIsOne) {
    auto post_restart = [&] {
        my_msg_que_output_stream s(app.queue_to_editor(), app.get_handle(), msg_rest);
        ASSERT_TRUE(s.send());
    };
    app.document = nullptr;
    post_restart();
    app.PumpEngineMessages();
    EXPECT_EQ(app.GetScheduler(), nullptr);

    app.document = &graph;
    post_restart();
    app.PumpEngineMessages();
    ASSERT_TRUE(wait_until([&] { return app.IsAudioRunning(); }));
    EXPECT_EQ(graph.builds, 1);
}

// A module that keeps every event it makes, up to `per_block` more each block until it holds
// `target`: events due at the end of time, never handled. A refused event is tried again later.
class ug_hoarder final : public ug_test_source {
  public:
    void process_block(int32_t n) noexcept override {
        const int32_t want = target.load();
        for (int32_t i = 0; i < per_block.load() && held.load() < want; ++i)
            if (add_event(make_event(never_time - 1, UET_CALL), false)) held.fetch_add(1);
        ug_test_source::process_block(n);
    }

    std::atomic<int32_t> per_block{0};
    std::atomic<int32_t> target{0};
    std::atomic<int32_t> held{0};
};

// The event pool grows while the engine runs, as the host answers its requests: a module that
// gathers three pools' worth of events, a few a block, gets them all; a burst far beyond the pool
// loses events at once, and that is told to the user once per run, however often it happens.
TEST_F(host_fixture, TheEventPoolGrowsAndLossesAreToldOnce) {
    ug_hoarder* hoarder = nullptr;
    graph.fill = [&](KvAudioMaster& m, test_container& c) { hoarder = test::add_module<ug_hoarder>(m, c); };
    start_playing();
    const int32_t first = app.GetEventFigures().capacity;
    ASSERT_GE(first, ug_event_pool::default_capacity);
    const auto gather = [&](int32_t per_block, int32_t more) {
        hoarder->per_block = per_block;
        hoarder->target = hoarder->held.load() + more;
        return wait_until([&] {
            app.PumpEngineMessages();
            return hoarder->held.load() == hoarder->target.load();
        });
    };
    ASSERT_TRUE(gather(16, 3 * first)) << "held " << hoarder->held.load() << " of " << hoarder->target.load();
    EXPECT_GE(app.GetEventFigures().capacity, 3 * first);

    // In one block, more than the room there is and any block offered meantime (one at most, the
    // size of the pool) can hold; twice.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const CKorvantisAppBase::event_figures before = app.GetEventFigures();
        const int32_t burst = before.capacity - hoarder->held.load() + 2 * before.capacity;
        ASSERT_TRUE(gather(burst, burst))
            << "held " << hoarder->held.load() << " of " << hoarder->target.load();
        EXPECT_GE(app.GetEventFigures().dropped - before.dropped, before.capacity);
    }
    const CKorvantisAppBase::event_figures running = app.GetEventFigures();
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].rfind(CKorvantisAppBase::lost_events_text, 0), 0u) << boxes()[0];

    const int32_t held = hoarder->held.load();
    app.StopEngine();
    const CKorvantisAppBase::event_figures last = app.GetEventFigures();
    EXPECT_GE(last.dropped, running.dropped);
    EXPECT_GE(last.peak, held);
    EXPECT_GE(last.capacity, last.peak);
    EXPECT_EQ(boxes().size(), 1u);

    // A new run starts with nothing lost and tells its own losses again.
    start_playing();
    EXPECT_EQ(app.GetEventFigures().dropped, 0);
    ASSERT_TRUE(gather(8 * first, 8 * first));
    app.StopEngine();
    EXPECT_EQ(boxes().size(), 2u);
}

// A document object whose wish to be polled the test sets.
struct idler : CDocOb {
    bool OnIdle() override {
        ++polls;
        return wants;
    }
    bool wants = true;
    int polls = 0;
};

TEST_F(host_fixture, TheIdleListPollsObjectsWhileTheyWantIt) {
    idler a, b, refuses;
    refuses.wants = false;
    app.AddIdleObject(&refuses);
    app.AddIdleObject(&a);
    app.AddIdleObject(&a);
    app.AddIdleObject(&b);
    EXPECT_EQ(app.GetIdleList(), (std::vector<CDocOb*>{&a, &b}));

    a.wants = false;
    app.PumpEngineMessages();
    EXPECT_EQ(app.GetIdleList(), (std::vector<CDocOb*>{&b}));
    app.RemoveIdleObject(&b);
    EXPECT_TRUE(app.GetIdleList().empty());

    // From another thread the object travels as "idle" and is listed on the GUI thread; an
    // object gone by then is not touched.
    auto gone = std::make_unique<idler>();
    std::thread([&] {
        app.AddIdleObject(&a);
        app.AddIdleObject(gone.get());
    }).join();
    a.wants = true;
    gone.reset();
    EXPECT_TRUE(app.GetIdleList().empty());
    app.PumpEngineMessages();
    EXPECT_EQ(app.GetIdleList(), (std::vector<CDocOb*>{&a}));
}

TEST_F(host_fixture, LookupTablesAreSharedByNameAndRefilledForANewRate) {
    auto* t = dynamic_cast<ULookup*>(app.FindOrCreateLookupTable("Sine", 44100, 0));
    ASSERT_NE(t, nullptr);
    t->filled = true;
    EXPECT_EQ(app.FindOrCreateLookupTable("Sine", 44100, 0), t);
    EXPECT_TRUE(t->filled);
    EXPECT_EQ(app.FindOrCreateLookupTable("Sine", 48000, 0), t);
    EXPECT_FALSE(t->filled);
    EXPECT_NE(app.FindOrCreateLookupTable("sine", 48000, 0), t); // names are case-sensitive
    EXPECT_NE(dynamic_cast<ULookup_Integer*>(app.FindOrCreateLookupTable("Steps", -1, 1)), nullptr);
}

} // namespace
} // namespace kv
