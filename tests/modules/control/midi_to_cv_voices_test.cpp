// MIDI to CV at 64 voices: a session of notes on two channels with bend, aftertouch, the sustain
// pedal, program changes, a key struck again, notes beyond the polyphony and all-notes-off, read
// from every voice's own outputs block by block. The primary alone hears the MIDI words; what
// each voice makes of its share must not change, so the run is held to digests of every sample.

#include "modules/control/midi_to_cv.h"

#include "engine/ug_container.h"
#include "engine/voice.h"
#include "tools/module_rig.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <utility>
#include <vector>

namespace kv {
// Named: the test folder is built as one unit, beside other files' helpers of the same names.
namespace cv_voices {

constexpr int32_t voices = 64;
constexpr int32_t block = 32;

constexpr int32_t on(int32_t key, int32_t velocity, int32_t channel) {
    return 0x90 | channel | (key << 8) | (velocity << 16);
}
constexpr int32_t off(int32_t key, int32_t channel) {
    return 0x80 | channel | (key << 8) | (64 << 16);
}
constexpr int32_t cc(int32_t controller, int32_t value, int32_t channel) {
    return 0xB0 | channel | (controller << 8) | (value << 16);
}
constexpr int32_t bend(int32_t value14, int32_t channel) {
    return 0xE0 | channel | ((value14 & 0x7F) << 8) | ((value14 >> 7) << 16);
}
constexpr int32_t pressure(int32_t value, int32_t channel) {
    return 0xD0 | channel | (value << 8);
}
constexpr int32_t program(int32_t number, int32_t channel) {
    return 0xC0 | channel | (number << 8);
}

// The session's words by sample time.
std::vector<std::pair<sample_time, int32_t>> session() {
    std::vector<std::pair<sample_time, int32_t>> words;
    // 70 notes on alternating channels, a few per block: the last six take the earliest voices.
    for (int32_t i = 0; i < 70; ++i) words.emplace_back(40 + 9 * i, on(30 + i, 20 + i, i % 2));
    words.emplace_back(700, bend(12000, 0));
    words.emplace_back(705, bend(3000, 1));
    words.emplace_back(760, pressure(100, 1));
    words.emplace_back(770, pressure(30, 0));
    words.emplace_back(800, cc(64, 127, 0)); // pedal down on channel 0
    for (int32_t i = 40; i < 56; ++i) words.emplace_back(810 + 4 * i, off(30 + i, i % 2));
    words.emplace_back(1100, program(5, 0));
    words.emplace_back(1130, on(31, 90, 1)); // a sounding key struck again
    words.emplace_back(1200, bend(8192, 0)); // back to the centre
    words.emplace_back(1260, cc(64, 0, 0));  // pedal up: the held channel-0 notes end
    words.emplace_back(1300, pressure(0, 1));
    words.emplace_back(1420, cc(123, 0, 1)); // all notes off, whatever the channel
    words.emplace_back(1500, bend(16383, 1));
    for (int32_t i = 0; i < 8; ++i) words.emplace_back(1520 + 3 * i, on(60 + 2 * i, 100, i % 2));
    words.emplace_back(1700, program(9, 1));
    for (int32_t i = 0; i < 8; ++i) words.emplace_back(1800 + 5 * i, off(60 + 2 * i, i % 2));
    return words;
}

uint64_t fnv(uint64_t h, float x) {
    for (uint32_t bits = std::bit_cast<uint32_t>(x), i = 0; i < 4; ++i, bits >>= 8)
        h = (h ^ (bits & 0xFF)) * 0x100000001b3ULL;
    return h;
}

TEST(MidiToCvVoicesTest, EveryVoiceMakesTheSameOfBendPressurePedalProgramsAndAllNotesOff) {
    test::module_rig rig(48000.0f, block);
    rig.container().polyphony = voices;
    ug_base* cv = rig.add("Midi to CV");
    rig.source(cv, "Portamento Time", 0.2f); // legato notes glide, voice by voice
    test::rig_midi_source* midi = rig.midi_source(cv, "MIDI In");
    const std::array<int32_t, 4> outputs = {ug_midi_to_cv::plug_gate, ug_midi_to_cv::plug_pitch,
                                            ug_midi_to_cv::plug_velocity, ug_midi_to_cv::plug_aftertouch};
    std::array<test::rig_capture*, 4> sums{};
    for (size_t o = 0; o < outputs.size(); ++o)
        sums[o] = rig.capture(cv->plugs[static_cast<size_t>(outputs[o])].get());

    for (const auto& [t, word] : session()) rig.at(t, [midi, w = word] { midi->send(w); });
    constexpr sample_time length = 2400;
    // Each voice's outputs, one digest per output, taken from its own buffers after every block.
    std::array<uint64_t, 4> per_voice{};
    per_voice.fill(0xcbf29ce484222325ULL);
    for (sample_time t = block; t <= length; t += block) {
        rig.at(t, [&] {
            for (int32_t v = 0; v < rig.container().voice_count(); ++v) {
                const ug_base* source = rig.container().voice_at(v).note_source;
                for (size_t o = 0; o < outputs.size(); ++o) {
                    const float* samples =
                        source->plugs[static_cast<size_t>(outputs[o])]->get_sample_buffer();
                    for (int32_t i = 0; i < block; ++i) per_voice[o] = fnv(per_voice[o], samples[i]);
                }
            }
        });
    }
    rig.run(length + 1);
    ASSERT_EQ(rig.container().voice_count(), voices);
    // Only the primary hears the words: each copy's "MIDI In" is left unwired.
    for (int32_t v = 0; v < voices; ++v)
        EXPECT_EQ(rig.container().voice_at(v).note_source->plugs[ug_notesource::plug_midi_in]->is_connected(),
                  v == 0)
            << "voice " << v;

    std::array<uint64_t, 4> summed{};
    for (size_t o = 0; o < outputs.size(); ++o) {
        summed[o] = 0xcbf29ce484222325ULL;
        for (float x : sums[o]->samples) summed[o] = fnv(summed[o], x);
    }
    const char* names[] = {"gate", "pitch", "velocity", "aftertouch"};
    const std::array<uint64_t, 4> want_per_voice = {11710646309369133992ULL, 7830808594068729957ULL,
                                                    2765409377029552551ULL, 2190687406327833637ULL};
    const std::array<uint64_t, 4> want_summed = {3608204309603835076ULL, 8112024730883387712ULL,
                                                 4135721411572232013ULL, 12569347864430131694ULL};
    for (size_t o = 0; o < outputs.size(); ++o) {
        EXPECT_EQ(per_voice[o], want_per_voice[o]) << names[o] << " of the voices";
        EXPECT_EQ(summed[o], want_summed[o]) << names[o] << " summed";
    }
}

} // namespace cv_voices
} // namespace kv
