// The step sequencer under two real threads: the GUI thread makes 1,000 random edits (patterns,
// song list, current pattern, tempo) while the engine thread plays. Every note played must come
// from a pattern the GUI published, and ThreadSanitizer must find no race on the snapshots, the
// tempo or the values the editor reads back.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <thread>

#include "modules/control/step_sequencer.h"
#include "support/wait.h"
#include "tools/engine_harness.h"

namespace kv {
namespace {

std::unique_ptr<sequencer_snapshot> random_snapshot(std::mt19937& random) {
    auto s = std::make_unique<sequencer_snapshot>();
    s->bpm = std::uniform_real_distribution<double>(200.0, 300.0)(random);
    std::uniform_int_distribution<int32_t> key(36, 83);
    std::uniform_int_distribution<int32_t> steps(1, 32);
    std::uniform_int_distribution<int32_t> pattern(-1, 7);
    s->patterns.resize(8);
    for (sequencer_pattern& p : s->patterns) {
        const int32_t n = steps(random);
        for (int32_t i = 0; i < n; ++i) {
            const int32_t k = key(random);
            p.events.push_back({i == 0 ? 0 : 5, 0, 0x640090 | (k << 8)});
            p.events.push_back({1, 0, 0x80 | (k << 8)});
        }
        p.length_ticks = 6 * n;
    }
    s->song_mode = (random() & 1) != 0;
    for (int32_t& entry : s->song) entry = pattern(random);
    s->current_pattern = pattern(random);
    return s;
}

TEST(StepSequencerThreads, PlaysWhileTheGuiEditsPatterns) {
    test::engine_harness h(64, 44100.0f);
    auto* seq = h.add<ug_step_sequencer>();
    auto* heard = h.add<test::ug_test_recorder>(0, true);
    h.connect(seq->get_plug_by_name("MIDI Out"), heard->get_plug_by_name("MIDI In"));
    auto first = std::make_unique<sequencer_snapshot>();
    first->bpm = 300.0;
    seq->publish(std::move(first));
    h.start();

    std::atomic<bool> done{false};
    std::atomic<long> blocks{0};
    std::thread engine([&] {
        while (!done.load()) {
            h.step(64);
            ++blocks;
        }
    });
    std::mt19937 random(29);
    long beats = 0;
    for (int edit = 0; edit < 1000; ++edit) {
        seq->publish(random_snapshot(random));
        beats += seq->beat_level() + seq->song_position();
        const long until = blocks.load() + 2;
        if (!test::spin_until([&] { return blocks.load() >= until; })) {
            ADD_FAILURE() << "the engine thread stopped playing at block " << blocks.load();
            break;
        }
    }
    done = true;
    engine.join();
    h.stop();
    seq->collect();
    EXPECT_EQ(seq->retired_snapshots(), 0u);
    EXPECT_GE(beats, 0);

    long notes = 0;
    int strange = 0;
    for (const test::ug_trace::event& e : heard->trace.events) {
        if (e.kind != UET_MIDI) continue;
        const auto m = static_cast<int32_t>(e.a);
        if ((m & 0xF0) != 0x90 && (m & 0xF0) != 0x80) continue;
        ++notes;
        const int32_t k = (m >> 8) & 0x7F;
        if (k < 36 || k > 83) ++strange;
    }
    EXPECT_GT(notes, 100);
    EXPECT_EQ(strange, 0);
}

} // namespace
} // namespace kv
