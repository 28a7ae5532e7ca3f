// The envelope editor and its engine twin under two real threads: the GUI thread drags, nudges,
// inserts, deletes and types points (at least 1,000 segment tables) while the engine thread plays
// notes through the twin. ThreadSanitizer must find no race (a table freed while an engine read
// holds it would be one); nothing the edits allocated may be freed on the engine thread, and all
// of it is freed once the editor and the engine are gone; the output stays finite and within the
// levels; and the twin plays the newest table at the end.

#include "editors/envelope_editor.h"

#include "engine/scheduler.h"
#include "model/base/model_services.h"
#include "model/catalogue/module_factory.h"
#include "modules/sound/multistage_envelope.h"
#include "platform/gui/input.h"
#include "support/wait.h"
#include "tools/module_rig.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <thread>
#include <vector>

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));

namespace kv {
namespace {

constexpr int least_tables = 1000;
constexpr int32_t engine_span = 256;

// The blocks allocated while an edit runs on the GUI thread, in an open-addressed table of
// atomics: the hooks run inside every allocation of the program, so they neither allocate nor
// lock, and only look while a watch is on.
struct edit_blocks {
    static constexpr size_t capacity = size_t{1} << 18;
    static constexpr uintptr_t gone = 1; // a slot whose block was freed
    std::array<std::atomic<uintptr_t>, capacity> slots{};
    std::atomic<long> seen{0};
    std::atomic<long> live{0};
    std::atomic<long> overflow{0};
    std::atomic<long> freed_by_engine{0};
};
std::atomic<edit_blocks*> active_blocks{nullptr};
thread_local bool in_edit = false;
thread_local bool on_engine = false;

size_t slot_of(uintptr_t p) {
    return static_cast<size_t>((p >> 4) * 0x9E3779B97F4A7C15ull) & (edit_blocks::capacity - 1);
}

void on_edit_malloc(const volatile void* p, size_t) {
    edit_blocks* b = active_blocks.load();
    if (b == nullptr || !in_edit || p == nullptr) return;
    const auto key = reinterpret_cast<uintptr_t>(p);
    for (size_t n = 0, i = slot_of(key); n < edit_blocks::capacity;
         ++n, i = (i + 1) & (edit_blocks::capacity - 1)) {
        uintptr_t expected = 0;
        if (b->slots[i].compare_exchange_strong(expected, key)) {
            b->seen.fetch_add(1);
            b->live.fetch_add(1);
            return;
        }
    }
    b->overflow.fetch_add(1);
}

void on_edit_free(const volatile void* p) {
    edit_blocks* b = active_blocks.load();
    if (b == nullptr || p == nullptr) return;
    const auto key = reinterpret_cast<uintptr_t>(p);
    for (size_t n = 0, i = slot_of(key); n < edit_blocks::capacity;
         ++n, i = (i + 1) & (edit_blocks::capacity - 1)) {
        uintptr_t seen = b->slots[i].load(std::memory_order_relaxed);
        if (seen == 0) return; // never an edit's block
        if (seen != key || !b->slots[i].compare_exchange_strong(seen, edit_blocks::gone)) continue;
        b->live.fetch_sub(1);
        if (on_engine) b->freed_by_engine.fetch_add(1);
        return;
    }
}

// Marks the GUI thread's calls whose allocations are watched.
class edit_scope {
  public:
    edit_scope() { in_edit = true; }
    ~edit_scope() { in_edit = false; }
    edit_scope(const edit_scope&) = delete;
    edit_scope& operator=(const edit_scope&) = delete;
};

// Notifications go through the rig's editor queue, from the GUI thread, as the engine host's do.
class queue_engine final : public engine_link {
  public:
    void SendNotify(engine_module& twin, int code, int value, bool) override {
        if (rig != nullptr) rig->master().send_notify(dynamic_cast<ug_base*>(&twin), code, value);
    }
    test::module_rig* rig = nullptr;
};

class picture final : public owner_drawn_host {
  public:
    CVisualOb* GetVisual() override { return nullptr; }
    int GetViewType() override { return VIEW_PANEL; }
    bool InEditMode() override { return false; }
    platform::Size GetClientSize() override { return {width, height}; }
    void InvalidateRect(const platform::Rect&) override {}
    platform::Point MapPointTo(CVisualOb*, platform::Point p) override { return p; }
    platform::Point LocalToWindow(platform::Point p) override { return p; }
    void SetCapture() override {}
    void ReleaseCapture() override {}
    static constexpr int width = 300;
    static constexpr int height = 100;
};

// Where the editor draws a point on the picture.
platform::Point drawn_at(const Ctl_Env_Edit& e, size_t i) {
    const env_seg& p = e.GetPoints()[i];
    const float pps = static_cast<float>(picture::width) / e.GetSpan();
    const auto mid = static_cast<float>(picture::height / 2);
    return {static_cast<int>((p.time + e.GetOffset()) * pps), static_cast<int>(mid - p.level * mid)};
}

// One edit of the user's: a drag, a nudge, a menu command or a typed value, chosen at random.
void edit_once(Ctl_Env_Edit& e, picture& host, std::mt19937& random) {
    const size_t count = e.GetPoints().size();
    const int point = std::uniform_int_distribution<int>(0, static_cast<int>(count) - 1)(random);
    e.SetCurSegment(point);
    switch (std::uniform_int_distribution<int>(0, 5)(random)) {
    case 0:
    case 1: {
        const platform::Point at = drawn_at(e, static_cast<size_t>(point));
        e.OnOwnerDrawnLButtonDown(host, 0, at.x, at.y);
        for (int moves = 0; moves < 3; ++moves)
            e.OnOwnerDrawnMouseMove(host, platform::mk_lbutton,
                                    std::uniform_int_distribution<int>(12, picture::width - 12)(random),
                                    std::uniform_int_distribution<int>(0, picture::height)(random));
        e.OnOwnerDrawnLButtonUp(host, 0, 0, 0);
        break;
    }
    case 2:
        e.OnOwnerDrawnKeyDown(host, random() % 2 ? platform::vk_up : platform::vk_right, 1, 0);
        e.SetSegmentLevel(std::uniform_real_distribution<float>(-10.0f, 10.0f)(random));
        break;
    case 3:
        e.OnMenuCommand(VIEW_PANEL,
                        count < 12 ? Ctl_Env_Edit::ID_INSERT_POINT : Ctl_Env_Edit::ID_DELETE_POINT);
        break;
    case 4:
        e.OnMenuCommand(VIEW_PANEL,
                        count > 2 ? Ctl_Env_Edit::ID_DELETE_POINT : Ctl_Env_Edit::ID_INSERT_POINT);
        break;
    default:
        e.OnMenuCommand(VIEW_PANEL, Ctl_Env_Edit::ID_TOGGLE_SUSTAIN);
        e.SetSegmentRate(std::uniform_real_distribution<float>(0.0f, 0.05f)(random));
        break;
    }
}

TEST(EnvelopeEditorThreads, DrawnEditsReachTheEngineWhileNotesPlay) {
    test::register_catalogue();
    register_envelope_editor(ModuleFactory::Instance());
    static const bool hooked = __sanitizer_install_malloc_and_free_hooks(&on_edit_malloc, &on_edit_free) != 0;
    ASSERT_TRUE(hooked);
    auto blocks = std::make_unique<edit_blocks>();
    active_blocks.store(blocks.get());
    engine_link& installed = get_engine_link();
    queue_engine engine;
    program_model_services().engine_twins = &engine;
    {
        test::module_rig rig(44100.0f, 64);
        std::unique_ptr<CUG> module{ModuleFactory::Instance().CreateModule("Multistage Env")};
        auto* env = dynamic_cast<Ctl_Env_Edit*>(module.get());
        ASSERT_NE(env, nullptr);
        env->SetPatchValueText(-1, "(0.005,1.0)S(0.01,0.5)(0.02,0.0)");
        auto* played = dynamic_cast<ug_envelope_ms*>(rig.adopt(env->CreateDspObject()));
        ASSERT_NE(played, nullptr);
        engine.rig = &rig;
        test::rig_source* gate = rig.source(played, "Gate", 0.0f);
        rig.source(played, "Overall Level", 1.0f);
        test::rig_capture* out = rig.capture(played, "Signal Out");
        // Notes of 0.05 s with 0.025 s between them.
        gate->stream([](sample_time t) { return t % 3307 < 2205 ? 0.5f : 0.0f; });
        rig.start();

        std::atomic<bool> done{false};
        std::atomic<long> spans{0};
        std::thread engine_thread([&] {
            on_engine = true;
            while (!done.load()) {
                rig.run(engine_span);
                spans.fetch_add(1);
            }
        });
        picture host;
        std::mt19937 random(61082);
        while (env->GetTablesSent() < least_tables) {
            {
                edit_scope watched;
                edit_once(*env, host, random);
            }
            const long until = spans.load() + 1;
            ASSERT_TRUE(test::spin_until([&] { return spans.load() >= until; }))
                << "the engine thread stopped at span " << spans.load();
        }
        done = true;
        engine_thread.join();

        const std::vector<float>& s = out->samples;
        ASSERT_GT(s.size(), static_cast<size_t>(least_tables) * engine_span / 8);
        for (size_t i = 0; i < s.size(); ++i) {
            ASSERT_TRUE(std::isfinite(s[i])) << i;
            ASSERT_LE(std::fabs(s[i]), 1.0f) << i;
        }

        // The newest table is the one played: a note started from here sits at its sustain level.
        {
            edit_scope watched;
            env->SetPatchValueText(-1, "(0.005,1.0)S(0.01,0.25)(0.02,0.0)");
        }
        gate->hold(0.0f);
        rig.run(4410);
        ASSERT_EQ(out->samples.back(), 0.0f);
        gate->hold(0.5f);
        rig.run(4410);
        EXPECT_EQ(out->samples.back(), 0.25f);
        env->ClearDspObject();
        engine.rig = nullptr;
    }
    program_model_services().engine_twins = &installed;
    active_blocks.store(nullptr);
    EXPECT_EQ(blocks->overflow.load(), 0);
    EXPECT_GT(blocks->seen.load(), least_tables) << "each table the edits made was watched";
    EXPECT_EQ(blocks->freed_by_engine.load(), 0) << "what the editor hands over is freed on its own thread";
    EXPECT_EQ(blocks->live.load(), 0) << "every table and text the edits made is freed";
}

} // namespace
} // namespace kv
