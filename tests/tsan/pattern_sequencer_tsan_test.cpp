// The drum sequencer's editor and its engine twin under two real threads: the GUI thread makes
// 1,000 step edits (steps set and cleared, rows chosen, step counts changed) while the engine
// thread plays. ThreadSanitizer must find no race on the patterns handed over; every note played
// is a drum note at a velocity a step can have (a torn pattern would play something else); and
// after the last edit a whole pass plays exactly the pattern the editor holds.

#include "editors/pattern_sequencer.h"

#include "model/base/model_services.h"
#include "model/catalogue/module_factory.h"
#include "model/catalogue/module_info.h"
#include "support/wait.h"
#include "tools/module_rig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace kv {
namespace {

constexpr int32_t seq_span = 64;

struct seq_heard {
    sample_time time;
    int32_t midi;
};

// Records what the sequencer sends, with room made up front, off the audio path.
class seq_tsan_sink final : public ug_base {
  public:
    seq_tsan_sink() { heard.reserve(200000); }
    std::unique_ptr<ug_base> create_new() override { return std::make_unique<seq_tsan_sink>(); }
    void list_plugs(InterfaceObjectArray& plugs) override {
        plugs.emplace_back(&in, "MIDI In", DR_IN, DT_MIDI, "", "", 0, "", nullptr);
    }
    void handle_event(ug_event* e) noexcept override {
        if (e->kind == UET_MIDI && heard.size() < heard.capacity())
            heard.push_back({e->time, static_cast<int32_t>(e->a)});
        else
            ug_base::handle_event(e);
    }
    static std::unique_ptr<engine_module> make() { return std::make_unique<seq_tsan_sink>(); }
    midi_input in;
    std::vector<seq_heard> heard;
};

TEST(PatternSequencerThreads, StepEditsReachTheTwinWholeWhileItPlays) {
    test::register_catalogue();
    register_pattern_sequencers(ModuleFactory::Instance());
    engine_link& installed = get_engine_link();
    engine_link quiet; // notifications to the twin go nowhere
    program_model_services().engine_twins = &quiet;
    {
        test::module_rig rig(44100.0f, seq_span);
        std::unique_ptr<CUG> module{ModuleFactory::Instance().CreateModule("Drum Sequencer")};
        auto* drum = dynamic_cast<CDrumSeq*>(module.get());
        ASSERT_NE(drum, nullptr);
        auto* twin = dynamic_cast<ug_step_sequencer*>(rig.adopt(drum->CreateDspObject()));
        ASSERT_NE(twin, nullptr);
        if (!ModuleFactory::Instance().FindModule("Test Sequencer Sink"))
            ModuleFactory::Instance().RegisterModule(std::make_unique<Module_Info>(
                "Test Sequencer Sink", "", -1, -1, nullptr, &seq_tsan_sink::make, MI_STRUCTURE_VIEW, "", -1));
        auto* sink = dynamic_cast<seq_tsan_sink*>(rig.add("Test Sequencer Sink"));
        ASSERT_NE(sink, nullptr);
        rig.connect(twin, "MIDI Out", sink, "MIDI In");
        drum->SetBpm(300.0f);
        rig.start();

        std::atomic<bool> done{false};
        std::atomic<long> spans{0};
        std::thread engine_thread([&] {
            while (!done.load()) {
                rig.run(seq_span);
                spans.fetch_add(1);
            }
        });
        std::mt19937 random(3610);
        for (int edit = 0; edit < 1000; ++edit) {
            switch (random() % 8) {
            case 0:
                drum->SelectRow(static_cast<int>(random() % CDrumSeq::row_count));
                break;
            case 1:
                drum->SetStepCount(static_cast<int>(1 + random() % 16));
                break;
            default:
                drum->SetStep(static_cast<int>(random() % 16), (random() & 1) != 0);
                break;
            }
            const long until = spans.load() + 2;
            ASSERT_TRUE(test::spin_until([&] { return spans.load() >= until; }))
                << "the engine thread stopped at span " << spans.load();
        }
        done = true;
        engine_thread.join();

        std::set<int32_t> drum_notes;
        for (int r = 1; r < CDrumSeq::row_count; ++r) drum_notes.insert(drum->GetRowNote(r));
        long notes = 0;
        for (const seq_heard& h : sink->heard) {
            if ((h.midi & 0xF0) == 0xF0) continue;
            ++notes;
            const int32_t key = (h.midi >> 8) & 0x7F;
            const int32_t velocity = (h.midi >> 16) & 0x7F;
            ASSERT_EQ(drum_notes.count(key), 1u) << "key " << key;
            ASSERT_TRUE(velocity == 90 || velocity == 110) << "velocity " << velocity;
        }
        EXPECT_GT(notes, 100);

        // After two settling passes, three passes play the editor's pattern note for note: each
        // message on its tick within the pass, counted in clocks, at some phase.
        sequencer_pattern want;
        drum->BuildPatternEvents(drum->GetPattern(), want);
        const int32_t length = want.length_ticks;
        const auto pass = static_cast<int64_t>(twin->samples_per_tick() * length) + 1;
        rig.run(2 * pass);
        sink->heard.clear();
        rig.run(3 * pass);
        std::set<std::pair<int32_t, int32_t>> played;
        int32_t ticks = -1;
        for (const seq_heard& h : sink->heard) {
            if ((h.midi & 0xFF) == 0xF8)
                ++ticks;
            else if ((h.midi & 0xF0) != 0xF0 && ticks >= 0)
                played.insert({ticks % length, h.midi});
        }
        std::set<std::pair<int32_t, int32_t>> held;
        int32_t at = 0;
        for (const sequencer_event& e : want.events) {
            at += e.delta;
            held.insert({at, e.midi});
        }
        bool found = false;
        for (int32_t phase = 0; phase < length && !found; ++phase) {
            std::set<std::pair<int32_t, int32_t>> shifted;
            for (const auto& [t, m] : held) shifted.insert({(t + phase) % length, m});
            found = shifted == played;
        }
        EXPECT_TRUE(found) << "the last passes do not play the editor's pattern";
        drum->ClearDspObject();
    }
    program_model_services().engine_twins = &installed;
}

} // namespace
} // namespace kv
