// Two engines in one process, as several instances of an exported plug-in or two documents run
// them: each has its own rate, block size and debug values, and runs on a thread of its own. Each
// must render exactly what it renders alone, and a setting given to one must not reach the other.
// The patch is polyphonic (MIDI to CV, a sine oscillator and a gate multiplier in a four-voice
// container), so the voice monitors read the engine's "Disable Voice Suspend" value while both
// engines run; a white-noise oscillator beside it draws from its engine's noise generator.

#include "engine/scheduler.h"
#include "engine/ug_container.h"
#include "engine/ug_event.h"
#include "engine/voice.h"
#include "support/wait.h"
#include "tools/module_rig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace kv {
namespace {

struct engine_setting {
    float rate;
    int32_t block;
    bool keep_voices; // the debug value "Disable Voice Suspend"
    int32_t trace_start;
    int32_t trace_end;
};

// A chord played and released on one engine; what it sent out, and its voices at the end.
class chord_engine {
  public:
    explicit chord_engine(const engine_setting& s) : rig(s.rate, s.block) {
        rig.container().polyphony = 4;
        ug_base* cv = rig.add("Midi to CV");
        ug_base* osc = rig.add("Oscillator");
        ug_base* vca = rig.add("Multiply");
        rig.set(osc, "Waveform", "0"); // sine
        rig.connect(cv, "Pitch", osc, "Pitch");
        rig.connect(osc, "Audio Out", vca, "Input 1");
        rig.connect(cv, "Gate", vca, "Input 2");
        out_ = rig.capture(vca, "Output");
        ug_base* noise = rig.add("Oscillator");
        rig.set(noise, "Waveform", "5"); // white noise
        noise_ = rig.capture(noise, "Audio Out");
        test::rig_midi_source* midi = rig.midi_source(cv, "MIDI In");
        length_ = static_cast<int64_t>(s.rate * 2); // long enough for most blocks of the two to overlap
        const auto release = static_cast<sample_time>(s.rate / 8);
        for (const int32_t key : {57, 64, 69, 76}) {
            rig.at(480, [midi, key] { midi->send(0x90 | (key << 8) | (100 << 16)); });
            rig.at(release, [midi, key] { midi->send(0x80 | (key << 8)); });
        }
        engine_debug_values& debug = rig.master().debug_values();
        debug.disable_voice_suspend.store(s.keep_voices);
        debug.trace_start.store(s.trace_start);
        debug.trace_end.store(s.trace_end);
    }

    // Opens the graph and plays it through, on the calling thread (the engine's thread).
    void render() { rig.run(length_); }
    const std::vector<float>& samples() const { return out_->samples; }
    const std::vector<float>& noise() const { return noise_->samples; }
    int32_t sleeping_voices() {
        int32_t n = 0;
        for (int32_t i = 0; i < rig.container().voice_count(); ++i)
            n += rig.container().voice_at(i).suspended ? 1 : 0;
        return n;
    }

    test::module_rig rig;

  private:
    test::rig_capture* out_ = nullptr;
    test::rig_capture* noise_ = nullptr;
    int64_t length_ = 0;
};

TEST(EnginesSideBySide, EachRendersWhatItRendersAloneAndKeepsItsOwnSettings) {
    const engine_setting settings[2] = {{48000.0f, 64, true, 100, 200}, {44100.0f, 96, false, 0, 1 << 30}};

    std::vector<float> alone[2];
    std::vector<float> noise_alone[2];
    for (int i = 0; i < 2; ++i) {
        chord_engine engine(settings[i]);
        engine.render();
        alone[i] = engine.samples();
        noise_alone[i] = engine.noise();
    }
    ASSERT_NE(alone[0], alone[1]) << "the rates differ, so must the renders";

    // Built one after the other on this thread (as the program's thread builds a graph), then
    // opened and played each on its own thread, both at once.
    chord_engine a(settings[0]);
    chord_engine b(settings[1]);
    std::atomic<int> ready{0};
    std::atomic<bool> other_done{false};
    const auto play = [&ready](chord_engine& engine) {
        ready.fetch_add(1);
        // Both engines start together, so that most of their blocks overlap.
        (void)test::spin_until([&ready] { return ready.load() == 2; });
        engine.render();
    };
    std::thread other([&] {
        play(b);
        other_done.store(true);
    });
    play(a);
    if (!test::wait_until([&] { return other_done.load(); })) {
        std::fprintf(stderr, "the second engine did not finish its render within the deadline\n");
        std::abort();
    }
    other.join();

    EXPECT_EQ(a.samples(), alone[0]) << "the first engine's render changed beside the second";
    EXPECT_EQ(b.samples(), alone[1]) << "the second engine's render changed beside the first";
    EXPECT_EQ(a.noise(), noise_alone[0]) << "the first engine's noise was drawn from beside the second";
    EXPECT_EQ(b.noise(), noise_alone[1]) << "the second engine's noise was drawn from beside the first";
    EXPECT_EQ(a.rig.master().block_size(), 64);
    EXPECT_EQ(b.rig.master().block_size(), 96);
    EXPECT_EQ(a.rig.master().sample_rate(), 48000.0f);
    EXPECT_EQ(b.rig.master().sample_rate(), 44100.0f);
    // The first keeps its released voices running; the second, whose setting is the default, puts
    // all four to sleep: the first one's setting did not reach it.
    EXPECT_EQ(a.sleeping_voices(), 0);
    EXPECT_EQ(b.sleeping_voices(), 4);

    // The trace window of one is not the other's.
    struct probe {
        chord_engine* engine;
        int64_t time;
        bool traced;
    };
    for (const probe& p :
         {probe{&a, 150, true}, probe{&a, 1000, false}, probe{&b, 1000, true}, probe{&b, 150, true}})
        EXPECT_EQ(p.engine->rig.master().debug_values().in_trace_window(UGF_WATCH, p.time), p.traced)
            << (p.engine == &a ? "first" : "second") << " engine at " << p.time;

    // A change made to one afterwards is seen by it alone.
    b.rig.master().debug_values().disable_voice_suspend.store(true);
    a.rig.master().debug_values().disable_voice_suspend.store(false);
    EXPECT_TRUE(b.rig.master().debug_values().disable_voice_suspend.load());
}

} // namespace
} // namespace kv
