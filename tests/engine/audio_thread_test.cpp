// The audio path's rules as the engine keeps them: every engine block runs marked as audio, in
// flush-to-zero mode, and the guard linked into the test programs stops a module that breaks a
// rule while it processes.

#include "common/interface_object.h"
#include "engine/scheduler.h"
#include "platform/framework/audio_thread.h"
#include "tools/engine_harness.h"

#include <gtest/gtest.h>
#include <linux/futex.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace kv {
namespace {

// Runs `work` from its processing routine and notes what the thread looked like there.
class ug_probe : public ug_base {
  public:
    ug_probe() { set_sub_process(&ug_probe::run); }
    std::unique_ptr<ug_base> create_new() override { return std::make_unique<ug_probe>(); }
    void run(int32_t, int32_t) noexcept {
        marked = platform::in_audio_thread();
        flushed = platform::denormals_flushed();
        // A product of two normal floats that lies in the denormal range, and a denormal
        // operand whose product would be normal: both read as zero only with the switches on.
        volatile float tiny = 1e-30f;
        volatile float denormal = 1e-40f;
        product = tiny * 1e-10f;
        operand = denormal * 1e30f;
        if (work) work();
    }
    std::function<void()> work;
    bool marked = false;
    bool flushed = false;
    float product = -1.0f;
    float operand = -1.0f;
};

TEST(AudioThread, ModulesProcessMarkedAndWithDenormalsFlushed) {
    test::engine_harness h(96);
    auto* probe = h.add<ug_probe>();
    h.start();
    ASSERT_FALSE(platform::in_audio_thread());
    const bool flushed_outside = platform::denormals_flushed();
    h.step(96);

    EXPECT_TRUE(probe->marked);
    EXPECT_TRUE(probe->flushed);
    EXPECT_EQ(probe->product, 0.0f);
    EXPECT_EQ(probe->operand, 0.0f);
    // The caller's thread gets its own mode and no mark back.
    EXPECT_FALSE(platform::in_audio_thread());
    EXPECT_EQ(platform::denormals_flushed(), flushed_outside);
    volatile float tiny = 1e-30f;
    if (!flushed_outside) {
        EXPECT_GT(tiny * 1e-10f, 0.0f);
    }
}

TEST(AudioThread, ScopesNestAndAnExemptionLiftsOnlyTheMark) {
    {
        const platform::audio_thread_scope outer;
        {
            const platform::audio_thread_scope inner;
            EXPECT_TRUE(platform::in_audio_thread());
        }
        EXPECT_TRUE(platform::in_audio_thread());
        EXPECT_TRUE(platform::denormals_flushed());
        {
            const platform::audio_thread_exemption lifted;
            EXPECT_FALSE(platform::in_audio_thread());
            EXPECT_TRUE(platform::denormals_flushed());
        }
        EXPECT_TRUE(platform::in_audio_thread());
    }
    EXPECT_FALSE(platform::in_audio_thread());
}

// A heap block made where the rules allow it, for a row that releases it where they do not.
[[gnu::noinline]] void* allocated_outside(size_t bytes) {
    const platform::audio_thread_exemption lifted;
    return std::malloc(bytes);
}

// Each row breaks one rule inside a module's processing; the guard must stop the program and
// name the rule.
TEST(AudioThreadGuardDeathTest, EveryForbiddenCallInsideAModuleAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string path = ::testing::TempDir() + "kv_guard_probe.txt";
    std::ofstream(path) << "x";
    struct row {
        const char* name;
        std::function<void()> work;
        const char* report;
    };
    static std::mutex m;
    static std::condition_variable cv;
    const row rows[] = {
        {"operator new", [] { delete new std::string(64, 'x'); }, "heap allocation"},
        {"malloc",
         [] {
             void* volatile block = std::malloc(32); // kept, so the pair is not optimised away
             std::free(block);
         },
         "heap allocation"},
        {"mutex lock", [] { std::lock_guard hold(m); }, "mutex lock"},
        {"timed wait",
         [] {
             std::unique_lock hold(m, std::defer_lock);
             (void)hold.try_lock();
             cv.wait_for(hold, std::chrono::microseconds(1));
         },
         "blocking wait"},
        {"sleep", [] { std::this_thread::sleep_for(std::chrono::microseconds(1)); }, "sleep"},
        {"fopen", [path] { std::fclose(std::fopen(path.c_str(), "rb")); }, "fopen"},
        {"fread",
         [] {
             char c;
             (void)std::fread(&c, 1, 1, stdin);
         },
         "fread"},
        {"free",
         [] {
             void* volatile block = allocated_outside(32); // opaque, so the pair is not optimised away
             std::free(block);
         },
         "heap release"},
        {"realloc",
         [] {
             void* volatile small = allocated_outside(32);
             void* volatile block = std::realloc(small, 4096);
             std::free(block);
         },
         "heap"},
        {"ioctl",
         [] {
             int waiting = 0;
             (void)::ioctl(0, FIONREAD, &waiting);
         },
         "ioctl"},
        {"futex wait",
         [] {
             static uint32_t word = 0;
             const timespec at_once{0, 1000};
             (void)::syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, 0, &at_once, nullptr, 0);
         },
         "futex wait"},
        {"yield", [] { std::this_thread::yield(); }, "sched_yield"},
        {"nanosleep",
         [] {
             const timespec a_while{0, 1000};
             ::nanosleep(&a_while, nullptr);
         },
         "sleep"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_DEATH(
            {
                test::engine_harness h(96);
                auto* probe = h.add<ug_probe>();
                probe->work = r.work;
                h.start();
                h.step(96);
            },
            std::string("audio thread guard: ") + r.report);
    }
}

TEST(AudioThreadGuard, TheSameCallsAreFreeOutsideTheScopeAndUnderAnExemption) {
    test::engine_harness h(96);
    auto* probe = h.add<ug_probe>();
    int done = 0;
    probe->work = [&] {
        const platform::audio_thread_exemption lifted;
        delete new std::string(64, 'x');
        std::this_thread::sleep_for(std::chrono::microseconds(1));
        ++done;
    };
    h.start();
    h.step(96);
    EXPECT_EQ(done, 1);
    delete new std::string(64, 'x');
}

} // namespace
} // namespace kv
