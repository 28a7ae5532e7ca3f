// MIDI to CV: the voltages one voice makes of its notes, read sample by sample from the rig:
// pitch per key, the gate's 3-sample delay, bend and its glide, portamento, and the mono modes.

#include "modules/control/midi_to_cv.h"

#include "engine/ug_container.h"
#include "tools/module_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

// A namespace of its own: the folder's tests compile several to a unit.
namespace kv::midi_to_cv_test {
namespace {

constexpr int32_t note_on(int32_t key, int32_t velocity = 100, int32_t channel = 0) {
    return 0x90 | channel | (key << 8) | (velocity << 16);
}
constexpr int32_t note_off(int32_t key) {
    return 0x80 | (key << 8) | (64 << 16);
}
constexpr int32_t bend(int32_t value14) {
    return 0xE0 | ((value14 & 0x7F) << 8) | ((value14 >> 7) << 16);
}

// One MIDI to CV in a container of `voices` voices, its outputs captured (the voices summed).
struct cv_rig {
    explicit cv_rig(int16_t voices = 1,
                    const std::vector<std::pair<const char*, const char*>>& settings = {}) {
        rig.container().polyphony = voices;
        cv = rig.add("Midi to CV");
        for (const auto& [plug, text] : settings) rig.set(cv, plug, text);
        midi = rig.midi_source(cv, "MIDI In");
        gate = rig.capture(cv, "Gate");
        pitch = rig.capture(cv, "Pitch");
        velocity = rig.capture(cv, "Velocity");
        aftertouch = rig.capture(cv, "Aftertouch");
    }
    void send(sample_time t, int32_t word) {
        rig.at(t, [this, word] { midi->send(word); });
    }
    float pitch_at(sample_time t) const { return pitch->samples.at(static_cast<size_t>(t)); }
    float gate_at(sample_time t) const { return gate->samples.at(static_cast<size_t>(t)); }

    test::module_rig rig{48000.0f, 32};
    ug_base* cv = nullptr;
    test::rig_midi_source* midi = nullptr;
    test::rig_capture* gate = nullptr;
    test::rig_capture* pitch = nullptr;
    test::rig_capture* velocity = nullptr;
    test::rig_capture* aftertouch = nullptr;
};

TEST(MidiToCvTest, KeysBecomeOneVoltPerOctaveWithFiveVoltsAtA440) {
    const std::pair<int32_t, float> cases[] = {
        {69, 0.5f}, {81, 0.6f}, {57, 0.4f}, {60, 0.425f}, {0, -0.075f}};
    for (const auto& [key, volts] : cases) {
        cv_rig r;
        r.send(50, note_on(key));
        r.rig.run(200);
        EXPECT_NEAR(r.pitch_at(150), volts, 1e-6f) << "key " << key;
    }
}

TEST(MidiToCvTest, TheGateRisesThreeSamplesAfterTheNoteAndFallsAtItsEnd) {
    cv_rig r;
    r.send(100, note_on(64, 127));
    r.send(200, note_off(64));
    r.send(300, note_on(64, 50));
    r.send(400, note_on(67, 50)); // a new note on a held voice: the gate drops for 3 samples
    r.rig.run(500);
    const std::vector<std::pair<sample_time, float>> gate = {
        {99, 0.0f},  {100, 0.0f}, {102, 0.0f}, {103, 1.0f}, {199, 1.0f}, {200, 0.0f},
        {303, 1.0f}, {399, 1.0f}, {400, 0.0f}, {402, 0.0f}, {403, 1.0f}};
    for (const auto& [t, level] : gate) EXPECT_EQ(r.gate_at(t), level) << "sample " << t;
    EXPECT_FLOAT_EQ(r.velocity->samples[100], 1.0f);
    EXPECT_FLOAT_EQ(r.velocity->samples[300], 50.0f / 127.0f);
}

TEST(MidiToCvTest, BendGlidesToItsRangeInASixtiethOfASecond) {
    for (const char* range : {"12", "0"}) {
        cv_rig r(1, {{"Bend Range", range}});
        r.send(50, note_on(69));
        r.send(1000, bend(16383));
        r.send(3000, note_on(81)); // starts at the bent pitch at once
        r.rig.run(3100);
        const float full = std::stof(range) * (8191.0f / 8192.0f) / 120.0f;
        EXPECT_FLOAT_EQ(r.pitch_at(999), 0.5f);
        EXPECT_NEAR(r.pitch_at(1000 + 399), 0.5f + full / 2, 2e-4f) << range;
        EXPECT_NEAR(r.pitch_at(1000 + 820), 0.5f + full, 1e-5f) << range;
        EXPECT_NEAR(r.pitch_at(3000), 0.6f + full, 1e-5f) << range;
    }
}

TEST(MidiToCvTest, PortamentoGlidesOnlyBetweenOverlappingNotes) {
    // 5 V: 2^(5 - 26/3) s, about 79 ms.
    const double seconds = std::exp2(5.0 - 26.0 / 3.0);
    const auto glide = static_cast<sample_time>(seconds * 48000.0);
    cv_rig r(1, {{"Portamento Time", "5"}});
    r.send(100, note_on(60));
    r.send(1000, note_on(72)); // 60 still held: legato
    r.send(9000, note_off(72));
    r.send(9001, note_off(60));
    r.send(9500, note_on(48)); // nothing held: no glide
    r.rig.run(9600);
    EXPECT_FLOAT_EQ(r.pitch_at(100), ug_midi_to_cv::note_pitch(60));
    EXPECT_NEAR(r.pitch_at(1000 + glide / 2),
                (ug_midi_to_cv::note_pitch(60) + ug_midi_to_cv::note_pitch(72)) / 2, 2e-4f);
    EXPECT_LT(r.pitch_at(1000 + glide - 20), ug_midi_to_cv::note_pitch(72));
    EXPECT_FLOAT_EQ(r.pitch_at(1000 + glide + 2), ug_midi_to_cv::note_pitch(72));
    EXPECT_FLOAT_EQ(r.pitch_at(9500), ug_midi_to_cv::note_pitch(48));
}

// Words decoded straight on the primary between engine spans, as a caller outside the module's
// turn does: the module's clock then lags the block (by one block right after it ran, by many
// once it slept), and the portamento must still be read at the note's time, inside the block.
// The patch is built, played and torn down twice in one process; both play the same glide.
TEST(MidiToCvTest, WordsDecodedBetweenSpansGlideAlikeInEachNewPatch) {
    const double seconds = std::exp2(5.0 - 26.0 / 3.0); // 5 V
    const auto glide = static_cast<sample_time>(seconds * 48000.0);
    const auto play = [] {
        cv_rig r(4, {{"Portamento Time", "5"}});
        auto* primary = static_cast<ug_midi_to_cv*>(r.cv);
        const auto decode = [&r, primary](sample_time t, int32_t word) {
            r.rig.at(t, [&r, primary, word] { primary->on_midi(r.rig.master().clock, word); });
        };
        decode(96, note_on(60));
        decode(1024, note_on(72)); // 60 still held: legato on a second voice
        decode(9024, note_off(72));
        decode(9056, note_off(60));
        decode(20000, note_on(48));
        decode(30016, note_on(55));
        r.rig.run(34000);
        return r.pitch->samples;
    };
    const std::vector<float> first = play();
    // The voices' pitches add up (a released voice keeps its last one), so a glide shows as the
    // sum halfway through it against the sum once it ended: half the interval.
    const auto halfway_short = [&first, glide](sample_time note) {
        return first.at(static_cast<size_t>(note + glide + 2)) -
               first.at(static_cast<size_t>(note + glide / 2));
    };
    const float semitone = 1.0f / 120.0f;
    EXPECT_NEAR(halfway_short(1024), 6 * semitone, 2e-4f);
    EXPECT_FLOAT_EQ(first.at(1024 + static_cast<size_t>(glide) + 2),
                    ug_midi_to_cv::note_pitch(60) + ug_midi_to_cv::note_pitch(72));
    // After a long rest (the primary's clock far behind the block) a legato pair glides again.
    EXPECT_NEAR(halfway_short(30016), 3.5f * semitone, 2e-4f);
    const std::vector<float> second = play();
    EXPECT_EQ(first, second);
}

TEST(MidiToCvTest, WithoutPortamentoLegatoNotesJump) {
    cv_rig r;
    r.send(100, note_on(60));
    r.send(1000, note_on(72));
    r.rig.run(1100);
    EXPECT_FLOAT_EQ(r.pitch_at(1000), ug_midi_to_cv::note_pitch(72));
}

TEST(MidiToCvTest, MonoPrioritiesChooseTheSoundingKey) {
    struct step {
        bool on;
        int32_t key;
    };
    const struct {
        const char* name;
        const char* priority;
        std::vector<step> steps;
        int32_t sounding; // key of the final pitch
        float gate;       // final gate level
    } cases[] = {
        {"low keeps the lower key", "1", {{true, 60}, {true, 64}}, 60, 1.0f},
        {"low hands over to the upper key", "1", {{true, 60}, {true, 64}, {false, 60}}, 64, 1.0f},
        {"low: releasing the unheard key changes nothing",
         "1",
         {{true, 60}, {true, 64}, {false, 64}},
         60,
         1.0f},
        {"high keeps the upper key", "2", {{true, 60}, {true, 64}}, 64, 1.0f},
        {"high hands back down", "2", {{true, 60}, {true, 64}, {false, 64}}, 60, 1.0f},
        {"last returns to the previous key",
         "3",
         {{true, 60}, {true, 64}, {true, 67}, {false, 67}},
         64,
         1.0f},
        {"last returns twice", "3", {{true, 60}, {true, 64}, {true, 67}, {false, 67}, {false, 64}}, 60, 1.0f},
        {"last skips keys released meanwhile",
         "3",
         {{true, 60}, {true, 64}, {true, 67}, {false, 64}, {false, 67}},
         60,
         1.0f},
        {"off releases the voice with keys still held", "0", {{true, 60}, {true, 64}, {false, 64}}, 64, 0.0f},
    };
    for (const auto& c : cases) {
        cv_rig r(4, {{"Mono Mode", "1"}, {"Retrigger", "0"}, {"Mono Note Priority", c.priority}});
        sample_time t = 100;
        for (const step& s : c.steps) r.send(t += 200, s.on ? note_on(s.key) : note_off(s.key));
        r.rig.run(t + 200);
        // Legato notes keep the gate up: it only ever fell before the first note.
        const auto& g = r.gate->samples;
        const auto first_high = std::find(g.begin(), g.end(), 1.0f) - g.begin();
        const auto end = static_cast<std::ptrdiff_t>(c.gate == 1.0f ? g.size() : t);
        EXPECT_TRUE(std::all_of(g.begin() + first_high, g.begin() + end, [](float x) { return x == 1.0f; }))
            << c.name;
        EXPECT_FLOAT_EQ(r.pitch_at(t + 150), ug_midi_to_cv::note_pitch(c.sounding)) << c.name;
        EXPECT_EQ(r.gate_at(t + 150), c.gate) << c.name;
    }
}

TEST(MidiToCvTest, MonoRetriggerDropsTheGateOnALegatoHandOver) {
    cv_rig r(4, {{"Mono Mode", "1"}, {"Retrigger", "1"}, {"Mono Note Priority", "3"}});
    r.send(100, note_on(60));
    r.send(300, note_on(64));
    r.send(500, note_off(64));
    r.rig.run(600);
    for (sample_time t : {300, 302, 500, 502}) EXPECT_EQ(r.gate_at(t), 0.0f) << t;
    for (sample_time t : {303, 499, 503, 599}) EXPECT_EQ(r.gate_at(t), 1.0f) << t;
    EXPECT_FLOAT_EQ(r.pitch_at(550), ug_midi_to_cv::note_pitch(60));
}

TEST(MidiToCvTest, AftertouchReachesVoicesOnItsChannel) {
    cv_rig r;
    r.send(100, 0xD0 | (127 << 8)); // no note yet: nothing
    r.send(200, note_on(60));
    r.send(300, 0xD1 | (127 << 8)); // another channel
    r.send(400, 0xD0 | (127 << 8));
    r.rig.run(500);
    EXPECT_EQ(r.aftertouch->samples[399], 0.0f);
    EXPECT_FLOAT_EQ(r.aftertouch->samples[403], 1.0f);
}

// An envelope stand-in that records the events a note source sends it.
class envelope_spy : public ug_base {
  public:
    envelope_spy() {
        set_sub_process(&ug_base::sub_process_idle);
        heard.reserve(16);
    }
    std::unique_ptr<ug_base> create_new() override { return std::make_unique<envelope_spy>(); }
    void handle_event(ug_event* e) noexcept override {
        if (e->kind == UET_NOTE_RETRIGGER) heard.push_back({e->time, e->a, e->b, e->value});
        ug_base::handle_event(e);
    }
    struct event {
        sample_time time;
        intptr_t channel, velocity;
        int64_t key;
        bool operator==(const event&) const = default;
    };
    std::vector<event> heard;
};

TEST(MidiToCvTest, AStolenVoiceDropsItsGateAndTellsItsEnvelopes) {
    cv_rig r(2);
    auto spy = std::make_unique<envelope_spy>();
    envelope_spy* envelope = spy.get();
    test::make_plugs(*envelope, r.rig.master());
    r.rig.container().add_module(std::move(spy));
    auto* source = dynamic_cast<ug_notesource*>(r.cv);
    ASSERT_NE(source, nullptr);
    source->add_envelope(envelope);
    r.send(100, note_on(60, 100, 2));
    r.send(300, note_on(60, 90, 2));
    r.rig.run(400);
    EXPECT_EQ(envelope->heard, (std::vector<envelope_spy::event>{{300, 2, 64, 60}}));
}

} // namespace
} // namespace kv::midi_to_cv_test

namespace kv::midi_to_cv_test {
namespace {

TEST(MidiToCvTest, SwitchingMonoOnReleasesEveryVoiceAndReplaysOneHeldKeyOnVoiceZero) {
    for (const bool keys_held : {true, false}) {
        cv_rig r(4);
        auto* mono = r.rig.source(r.cv, "Mono Mode", 0.0f);
        r.send(100, note_on(60));
        r.send(200, note_on(64));
        if (!keys_held) {
            r.send(300, note_off(60));
            r.send(310, note_off(64));
        }
        r.rig.at(500, [mono] { mono->set_value_text("1"); });
        r.rig.run(600);
        const ug_container& c = r.rig.container();
        for (int32_t i = 1; i < c.voice_count(); ++i) EXPECT_FALSE(c.voice_at(i).is_held()) << "voice " << i;
        EXPECT_EQ(c.voice_at(0).is_held(), keys_held);
        if (keys_held) {
            EXPECT_EQ(c.voice_at(0).key, 64); // the newest key, by the default priority
        }
    }
}

} // namespace
} // namespace kv::midi_to_cv_test
