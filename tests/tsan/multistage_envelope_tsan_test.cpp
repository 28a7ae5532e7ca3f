// The multistage envelope under two real threads: the GUI thread publishes 1,000 random point
// tables (levels, rates, sustain and end points moved) and tells the module through the editor
// queue, while the engine thread plays gated notes through it. ThreadSanitizer must find no race,
// the output must stay finite and within the levels drawn, and every table published must be
// freed, on the GUI thread only. A sustain level edited while the note holds still glides there.

#include "modules/sound/multistage_envelope.h"

#include "support/wait.h"
#include "tools/module_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <memory>
#include <random>
#include <thread>
#include <utility>
#include <vector>

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));

// A namespace of its own: the folder's tests compile several to a unit.
namespace kv::multistage_envelope_tsan_test {
namespace {

constexpr float rate = 44100.0f;
constexpr int32_t span = 256;
constexpr int edits = 1000;
constexpr size_t note_period = 6615;

// Watches the frees of the tables the test publishes: which thread frees each one, and whether
// all of them go. The hook runs inside every free of the program, so it neither allocates nor
// locks; it only looks while a watch is on.
struct table_watch {
    static constexpr size_t capacity = edits + 8;
    std::array<std::atomic<const void*>, capacity> live{};
    std::atomic<size_t> watched{0};
    std::atomic<int> freed_by_gui{0};
    std::atomic<int> freed_by_engine{0};
};
std::atomic<table_watch*> active_watch{nullptr};
thread_local bool on_engine_thread = false;

void on_free(const volatile void* p) {
    table_watch* w = active_watch.load();
    if (w == nullptr || p == nullptr) return;
    const size_t n = std::min(w->watched.load(), table_watch::capacity);
    for (size_t i = 0; i < n; ++i) {
        const void* expected = const_cast<const void*>(p);
        if (w->live[i].load(std::memory_order_relaxed) != expected) continue;
        if (!w->live[i].compare_exchange_strong(expected, nullptr)) continue;
        ++(on_engine_thread ? w->freed_by_engine : w->freed_by_gui);
        return;
    }
}
void on_malloc(const volatile void*, size_t) {}

// Turns the watch on for its lifetime.
class watching {
  public:
    watching() {
        static const bool hooked = __sanitizer_install_malloc_and_free_hooks(&on_malloc, &on_free) != 0;
        EXPECT_TRUE(hooked);
        active_watch.store(&watch);
    }
    ~watching() { active_watch.store(nullptr); }
    watching(const watching&) = delete;
    watching& operator=(const watching&) = delete;

    // Publishes a table and watches its object.
    void publish(ug_envelope_ms& env, std::vector<ms_point> points) {
        auto t = std::make_unique<ms_point_table>();
        t->points = std::move(points);
        const size_t i = watch.watched.load();
        ASSERT_LT(i, table_watch::capacity);
        watch.live[i].store(t.get());
        watch.watched.store(i + 1);
        env.publish(std::move(t));
    }

    table_watch watch;
};

// 1 to 10 points before the end point, some of them after a sustain point or none; now and then
// leftovers past the end point that the engine must never reach.
std::vector<ms_point> random_points(std::mt19937& random) {
    std::uniform_real_distribution<float> level(-1.0f, 1.0f);
    std::uniform_real_distribution<float> speed(1.0f, 5000.0f);
    const int before_end = std::uniform_int_distribution<int>(0, 9)(random);
    const int sustain = std::uniform_int_distribution<int>(-1, before_end - 1)(random);
    std::vector<ms_point> points;
    points.reserve(static_cast<size_t>(before_end) + 2);
    for (int i = 0; i < before_end; ++i)
        points.push_back(
            {level(random), speed(random), i == sustain ? ms_point_kind::sustain : ms_point_kind::ordinary});
    points.push_back({level(random), speed(random), ms_point_kind::end});
    if (random() % 4 == 0) points.push_back({level(random), speed(random), ms_point_kind::sustain});
    return points;
}

struct envelope_patch {
    envelope_patch() {
        env = dynamic_cast<ug_envelope_ms*>(rig.add("Multistage Env"));
        if (env == nullptr) return;
        gate = rig.source(env, "Gate", 0.0f);
        rig.source(env, "Overall Level", 1.0f);
        out = rig.capture(env, "Signal Out");
        rig.start();
    }
    // The engine thread: spans until told to stop.
    std::thread play() {
        done = false;
        return std::thread([this] {
            on_engine_thread = true;
            while (!done.load()) {
                rig.run(span);
                spans.fetch_add(1);
            }
        });
    }
    void wait_spans(long n) const {
        const long until = spans.load() + n;
        EXPECT_TRUE(test::spin_until([&] { return spans.load() >= until; }))
            << "the engine thread stopped at span " << spans.load();
    }
    // What the editor does after drawing: the table, then the notification through the queue.
    void announce() { rig.master().send_notify(env, ug_envelope_ms::reload_code, 0); }

    test::module_rig rig{rate, 64};
    ug_envelope_ms* env = nullptr;
    test::rig_source* gate = nullptr;
    test::rig_capture* out = nullptr;
    std::atomic<bool> done{false};
    std::atomic<long> spans{0};
};

TEST(MultistageEnvelopeThreads, TheEditorRedrawsThePointsWhileNotesPlay) {
    watching w;
    {
        envelope_patch p;
        ASSERT_NE(p.env, nullptr);
        std::mt19937 random(3112);
        w.publish(*p.env, random_points(random));
        p.announce();
        // Notes of 0.1 s with 0.05 s between them, whatever the tables say.
        p.gate->stream([](sample_time t) { return t % note_period < 4410 ? 0.5f : 0.0f; });

        std::thread engine = p.play();
        for (int edit = 0; edit < edits; ++edit) {
            w.publish(*p.env, random_points(random));
            p.announce();
            if (edit % 16 == 0) p.env->collect();
            p.wait_spans(1);
        }
        p.done = true;
        engine.join();
        p.env->collect();
        EXPECT_EQ(p.env->retired_tables(), 0u);

        const std::vector<float>& s = p.out->samples;
        ASSERT_GT(s.size(), static_cast<size_t>(edits) * span);
        for (size_t i = 0; i < s.size(); ++i) {
            ASSERT_TRUE(std::isfinite(s[i])) << i;
            ASSERT_LE(std::fabs(s[i]), 1.0f) << i;
        }
        // A rising gate heads for the table's first point, so nearly every note moves the
        // envelope; only a table whose first point is its end point, reached already, leaves it.
        size_t notes = 0, moved = 0;
        for (size_t from = 0; from + note_period <= s.size(); from += note_period, ++notes)
            for (size_t i = from + 1; i < from + note_period; ++i)
                if (s[i] != s[i - 1]) {
                    ++moved;
                    break;
                }
        EXPECT_GT(moved, notes * 3 / 4) << "of " << notes << " notes";
    }
    EXPECT_EQ(w.watch.freed_by_engine.load(), 0);
    EXPECT_EQ(w.watch.freed_by_gui.load(), edits + 1) << "every table published is freed";
}

// The edit that moves the sustain level while a note holds there crosses the threads through the
// editor queue and glides at the sustain point's rate, 0.01 a sample here.
TEST(MultistageEnvelopeThreads, AMovedSustainLevelGlidesThereWhileTheNoteHolds) {
    envelope_patch p;
    ASSERT_NE(p.env, nullptr);
    const auto table = [](float sustain) {
        auto t = std::make_unique<ms_point_table>();
        t->points = {{1.0f, 4410.0f, ms_point_kind::ordinary},
                     {sustain, 441.0f, ms_point_kind::sustain},
                     {0.0f, 441.0f, ms_point_kind::end}};
        return t;
    };
    p.env->publish(table(0.5f));
    p.announce();
    p.gate->hold(0.5f);
    std::thread engine = p.play();
    p.wait_spans(4);
    p.env->publish(table(0.25f));
    p.announce();
    p.wait_spans(4);
    p.done = true;
    engine.join();

    const std::vector<float>& s = p.out->samples;
    ASSERT_GE(s.size(), 8u * span);
    ASSERT_EQ(s.back(), 0.25f);
    size_t last_old = 0;
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i] == 0.5f) last_old = i;
    ASSERT_GT(last_old, 0u) << "the first sustain level was reached";
    size_t between = 0;
    for (size_t i = last_old + 1; i < s.size(); ++i) {
        ASSERT_LE(std::fabs(s[i] - s[i - 1]), 0.01f + 1e-6f) << "jumped at " << i;
        between += s[i] < 0.5f && s[i] > 0.25f;
    }
    EXPECT_GE(between, 20u);
}

} // namespace
} // namespace kv::multistage_envelope_tsan_test
