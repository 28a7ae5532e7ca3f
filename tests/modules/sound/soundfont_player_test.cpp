// The SoundFont player as its container's note source, driven by MIDI through the module rig with a
// small bank written for the suite: notes start on their sample with the zone their channel's
// program and their velocity pick, follow the volume envelope the zone gives, bend, and end as the
// envelope or the sample says; bank and program changes act per channel.

#include "engine/voice.h"
#include "modules/control/soundfont_player.h"
#include "modules/sound/sf2_builder.h"
#include "support/temp_dir.h"
#include "tools/module_rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

// A namespace of its own: the folder's tests compile several to a unit.
namespace kv::soundfont_player_test {
namespace {

using test::module_rig;
using test::rig_capture;
using test::sf2_builder;

constexpr float rate = 44100.0f;
constexpr int16_t dc = 16384; // plays as 0.125
constexpr float dc_out = 0.125f;

int32_t note_on(int channel, int key, int velocity) {
    return 0x90 | channel | (key << 8) | (velocity << 16);
}
int32_t note_off(int channel, int key) {
    return 0x80 | channel | (key << 8);
}

// Programs of bank 0: 0 a positive constant below velocity 64 and a negative one from 64 (both
// looping, decay 0.5 s to half level, release 0.5 s); 1 a looping 441 Hz sine with root key 69;
// 2 below key 64 a short constant that does not loop, from key 64 a constant whose sustain is
// silence; 3 a stereo pair (left negative, right positive) named through its left sample; 4 a ROM
// sample; 5 the positive constant looping while the key is held; 6 the sine with keys a quarter tone
// apart (scale tuning 50 cents); 7 the stereo pair without a loop. Bank 128 program 0 is the sine.
std::string write_bank(const std::string& name) {
    sf2_builder b;
    const auto add = [&b](size_t length, const auto& value) {
        const auto start = static_cast<uint32_t>(b.data.size());
        for (size_t i = 0; i < length; ++i) b.data.push_back(value(i));
        b.data.resize(b.data.size() + 46, 0);
        return start;
    };
    const auto level = [](int16_t v) { return [v](size_t) { return v; }; };
    const uint32_t plus = add(2000, level(dc));
    const uint32_t minus = add(2000, level(static_cast<int16_t>(-dc)));
    const uint32_t sine = add(4000, [](size_t i) {
        return static_cast<int16_t>(std::lround(16000.0 * std::sin(2.0 * std::numbers::pi * i / 100.0)));
    });
    const uint32_t shorter = add(200, level(dc));
    const uint32_t right = add(2000, level(dc / 2));
    const uint32_t left = add(2000, level(static_cast<int16_t>(-dc / 2)));
    b.samples = {{"plus", plus, plus + 2000, plus + 100, plus + 1900, 44100, 60},
                 {"minus", minus, minus + 2000, minus + 100, minus + 1900, 44100, 60},
                 {"sine", sine, sine + 4000, sine + 100, sine + 3900, 44100, 69},
                 {"short", shorter, shorter + 200, shorter, shorter + 200, 44100, 60},
                 {"R", right, right + 2000, right + 100, right + 1900, 44100, 60, 0, 5, sf_right_sample},
                 {"L", left, left + 2000, left + 100, left + 1900, 44100, 60, 0, 4, sf_left_sample},
                 {"rom", 0, 50, 0, 50, 44100, 60, 0, 0, sf_rom_sample | sf_mono_sample}};
    const sf2_builder::generators envelope = {{sf_gen::decay_vol_env, -1200},
                                              {sf_gen::sustain_vol_env, 500},
                                              {sf_gen::release_vol_env, -1200},
                                              {sf_gen::sample_modes, 1}};
    const auto zone = [&envelope](sf2_builder::generators extra, int16_t sample) {
        sf2_builder::generators z = std::move(extra);
        z.insert(z.end(), envelope.begin(), envelope.end());
        z.push_back({sf_gen::sample_id, sample});
        return z;
    };
    b.instruments = {
        {"levels",
         {zone({{sf_gen::velocity_range, sf2_builder::range(0, 63)}}, 0),
          zone({{sf_gen::velocity_range, sf2_builder::range(64, 127)}}, 1)}},
        {"sine", {{{sf_gen::sample_modes, 1}, {sf_gen::sample_id, 2}}}},
        {"ends",
         {{{sf_gen::key_range, sf2_builder::range(0, 63)}, {sf_gen::sample_id, 3}},
          {{sf_gen::key_range, sf2_builder::range(64, 127)},
           {sf_gen::decay_vol_env, -1200},
           {sf_gen::sustain_vol_env, 1000},
           {sf_gen::sample_modes, 1},
           {sf_gen::sample_id, 0}}}},
        {"pair", {zone({}, 5)}},
        {"rom", {{{sf_gen::sample_id, 6}}}},
        {"held", {{{sf_gen::release_vol_env, -1200}, {sf_gen::sample_modes, 3}, {sf_gen::sample_id, 0}}}},
        {"quarter tones", {{{sf_gen::scale_tuning, 50}, {sf_gen::sample_modes, 1}, {sf_gen::sample_id, 2}}}},
        {"pair once", {{{sf_gen::sample_id, 5}}}},
    };
    b.presets = {
        {"levels", 0, 0, {{{sf_gen::instrument, 0}}}},   {"sine", 0, 1, {{{sf_gen::instrument, 1}}}},
        {"ends", 0, 2, {{{sf_gen::instrument, 2}}}},     {"pair", 0, 3, {{{sf_gen::instrument, 3}}}},
        {"rom", 0, 4, {{{sf_gen::instrument, 4}}}},      {"drums", 128, 0, {{{sf_gen::instrument, 1}}}},
        {"held", 0, 5, {{{sf_gen::instrument, 5}}}},     {"quarter tones", 0, 6, {{{sf_gen::instrument, 6}}}},
        {"pair once", 0, 7, {{{sf_gen::instrument, 7}}}}};
    // A folder of this process's own, removed when it ends: suites may run side by side.
    static const test::TempDir folder;
    const std::string path = folder / name;
    const std::vector<uint8_t> bytes = b.bytes();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// The frequency of a periodic signal from its first and last rising zero crossings in [from, to).
double frequency(const std::vector<float>& s, size_t from, size_t to) {
    double first = -1.0;
    double last = -1.0;
    int crossings = 0;
    for (size_t i = from + 1; i < to; ++i) {
        if (!(s[i - 1] < 0.0f && s[i] >= 0.0f)) continue;
        const double at = static_cast<double>(i - 1) + s[i - 1] / (s[i - 1] - s[i]);
        if (first < 0.0) first = at;
        last = at;
        ++crossings;
    }
    return crossings < 2 ? 0.0 : (crossings - 1) * static_cast<double>(rate) / (last - first);
}

double cents(double f, double want) {
    return 1200.0 * std::log2(f / want);
}

// A player in a four-voice container, its bank loaded, both outputs captured, MIDI at hand.
class SoundFontPlayerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        static const std::string bank = write_bank("kv_sf_player.sf2");
        rig.container().polyphony = 4;
        ug_base* module = rig.add("Soundfont Player");
        ASSERT_NE(module, nullptr);
        player = dynamic_cast<ug_sample_player2*>(module);
        ASSERT_NE(player, nullptr);
        ASSERT_TRUE(player->load_bank(bank)) << player->load_error();
        left = rig.capture(player, "Left Out");
        right = rig.capture(player, "Right Out");
        midi = rig.midi_source(player, "MIDI In");
    }
    void send(sample_time t, int32_t word) {
        rig.at(t, [this, word] { midi->send(word); });
    }
    int32_t sounding_voices() {
        int32_t n = 0;
        for (int32_t i = 0; i < rig.container().voice_count(); ++i) n += rig.container().voice_at(i).key != 0;
        return n;
    }
    // The instance of the voice that last started the key.
    ug_sample_player2* instance_of(int key) {
        for (int32_t i = 0; i < rig.container().voice_count(); ++i)
            if (rig.container().voice_at(i).key == key)
                return dynamic_cast<ug_sample_player2*>(rig.container().voice_at(i).note_source);
        return nullptr;
    }

    module_rig rig{rate, 64};
    ug_sample_player2* player = nullptr;
    rig_capture* left = nullptr;
    rig_capture* right = nullptr;
    test::rig_midi_source* midi = nullptr;
};

// Attack -12000 lasts 2^-10 s: 43.07 samples at 44.1 kHz, ending after 43. The decay and the
// release fall evenly in decibels, 100 dB per 0.5 s: the decay from the peak down to the sustain
// of 500 cB (50 dB down) in about 0.25 s, the release from there to 100 dB down in 0.25 s, and
// then the voice ends: its outputs stop and the voice is free again.
TEST_F(SoundFontPlayerTest, ANoteFollowsTheZonesVolumeEnvelope) {
    constexpr sample_time on = 130;
    constexpr sample_time off = 30000;
    const double attack = std::exp2(-10.0) * rate;
    const double centibels_per_sample = 1000.0 / 22050.0;
    const auto down = [](double centibels) { return std::pow(10.0, -centibels / 200.0); };
    send(on, note_on(0, 60, 40));
    send(off, note_off(0, 60));
    rig.run(off + 22050 + 200);
    const std::vector<float>& s = left->samples;
    EXPECT_EQ(s[on - 1], 0.0f);
    EXPECT_NEAR(s[on], dc_out / attack, 1e-6);
    EXPECT_NEAR(s[on + 42], dc_out * 43.0 / attack, 1e-5);
    const double peak = 43.0 / attack;
    // (sample after the note-on, gain): the decay's first sample, 20 dB and 40 dB down, the
    // sustain, then 70 dB and 90 dB down in the release.
    const std::pair<sample_time, double> table[] = {
        {on + 43, peak * down(centibels_per_sample)},
        {on + 43 + 4409, peak * down(4410 * centibels_per_sample)},
        {on + 43 + 8819, peak * down(8820 * centibels_per_sample)},
        {on + 43 + 11025 + 10, down(500)},
        {off - 1, down(500)},
        {off + 4409, down(500 + 4410 * centibels_per_sample)},
        {off + 8819, down(500 + 8820 * centibels_per_sample)},
    };
    for (const auto& [at, gain] : table) {
        SCOPED_TRACE(at);
        EXPECT_NEAR(s[static_cast<size_t>(at)], dc_out * gain, dc_out * gain * 2e-3);
    }
    EXPECT_NEAR(s[off + 11023], dc_out * down(1000), dc_out * 1e-4);
    EXPECT_EQ(s[off + 11026], 0.0f);
    EXPECT_EQ(s.back(), 0.0f);
    EXPECT_EQ(left->samples, right->samples) << "a mono sample sounds on both outputs";
    EXPECT_EQ(player->plugs[ug_sample_player2::plug_left]->state, ST_STOP);
    EXPECT_EQ(player->plugs[ug_sample_player2::plug_right]->state, ST_STOP);
    EXPECT_EQ(sounding_voices(), 0);
}

// The velocity only picks the zone: 1 and 63 play the positive constant at one level, 64 and 127
// the negative one at the same level.
TEST_F(SoundFontPlayerTest, TheVelocityPicksTheZoneButNotTheLevel) {
    const int velocities[] = {1, 63, 64, 127};
    for (size_t i = 0; i < 4; ++i) {
        const sample_time t = 100 + static_cast<sample_time>(i) * 25000;
        send(t, note_on(0, 60, velocities[i]));
        send(t + 1000, note_off(0, 60));
    }
    rig.run(100000);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(velocities[i]);
        const double want = (i < 2 ? 1.0 : -1.0) * dc_out * 43.0 / (std::exp2(-10.0) * rate);
        EXPECT_NEAR(left->samples[100 + i * 25000 + 42], want, 1e-5);
    }
}

// Program and bank follow each channel: a program change on channel 2 leaves channel 1 on its
// constants, a sounding note keeps its sample through a change, channel 10 starts on bank 128
// (bank select 0 there means 128) and a bank without the program silences its channel.
TEST_F(SoundFontPlayerTest, ProgramAndBankChangesActPerChannel) {
    send(0, 0xC1 | (1 << 8));      // channel 2 takes the sine
    send(100, note_on(0, 60, 40)); // channel 1: the constant
    send(2000, 0xC0 | (1 << 8));   // channel 1 takes the sine while its note sounds
    send(3000, note_off(0, 60));
    send(30000, note_on(0, 69, 40)); // now the sine
    send(35000, note_off(0, 69));
    send(60000, note_on(1, 69, 40));
    send(63000, note_off(1, 69));
    send(90000, 0xB9); // bank select 0 on channel 10
    send(90100, note_on(9, 69, 40));
    send(93000, note_off(9, 69));
    send(120000, 0xB2 | (1 << 16)); // channel 3 selects bank 1, which has no program 0
    send(120100, note_on(2, 60, 40));
    rig.run(122000);
    const std::vector<float>& s = left->samples;
    // The constant falls to about 13 dB down by the note-off; the sine would go below 0.
    for (size_t i = 200; i < 3000; ++i) ASSERT_GT(s[i], 0.02f) << i;
    EXPECT_NEAR(cents(frequency(s, 31000, 34900), 441.0), 0.0, 0.5);
    EXPECT_NEAR(cents(frequency(s, 61000, 62900), 441.0), 0.0, 0.5);
    EXPECT_NEAR(cents(frequency(s, 91000, 92900), 441.0), 0.0, 0.5) << "channel 10 plays bank 128";
    for (size_t i = 120000; i < 122000; ++i) ASSERT_EQ(s[i], 0.0f) << i;
}

// The "Bank" and "Patch" inputs choose for the channel the editor shows (channel 1 unless it
// shows another), once, on the primary instance.
TEST_F(SoundFontPlayerTest, TheBankAndPatchInputsChooseForTheEditorsChannel) {
    auto* patch = rig.source(player, "Patch", 0.0f);
    auto* bank = rig.source(player, "Bank", 0.0f);
    rig.at(100, [&] { patch->set_value_text("1"); });
    send(200, note_on(0, 69, 40));
    send(20000, note_off(0, 69));
    rig.at(30000, [&] { bank->set_value_text("128"); });
    send(30100, note_on(0, 69, 40)); // bank 128 has program 0 only
    rig.run(32000);
    EXPECT_EQ(player->bank()->program(0), 1) << "a bank change keeps the program number";
    EXPECT_EQ(player->bank()->bank(0), 128);
    EXPECT_NEAR(cents(frequency(left->samples, 2000, 19900), 441.0), 0.0, 0.5);
    for (size_t i = 30000; i < 32000; ++i) ASSERT_EQ(left->samples[i], 0.0f) << i;
}

// The values the inputs hold when the engine starts were chosen for some channel before: they
// leave the channels' choices alone (channel 1 stays on bank 0 program 0, the constant).
TEST_F(SoundFontPlayerTest, TheInputsStartingValuesLeaveTheChannelsChoices) {
    rig.set(player, "Patch", "1");
    rig.set(player, "Bank", "128");
    send(100, note_on(0, 60, 40));
    rig.run(2000);
    EXPECT_EQ(player->bank()->program(0), 0);
    EXPECT_EQ(player->bank()->bank(0), 0);
    for (size_t i = 200; i < 2000; ++i) ASSERT_GT(left->samples[i], 0.02f) << i;
}

// A key's pitch follows the root key; a bend of +1 with the default range of two semitones raises
// a sounding note at once, and a new note starts with the channel's bend.
TEST_F(SoundFontPlayerTest, KeysAndBendSetThePitch) {
    send(0, 0xC0 | (1 << 8));
    send(100, note_on(0, 81, 40));
    send(20000, 0xE0 | (0x7F << 8) | (0x7F << 16));
    send(40000, note_off(0, 81));
    send(40000, note_on(0, 69, 40));
    rig.run(60000);
    const double bend = 2.0 * 8191.0 / 8192.0 / 12.0;
    EXPECT_NEAR(cents(frequency(left->samples, 2000, 19900), 882.0), 0.0, 0.5);
    EXPECT_NEAR(cents(frequency(left->samples, 20100, 39900), 882.0 * std::exp2(bend)), 0.0, 0.5);
    EXPECT_NEAR(cents(frequency(left->samples, 42000, 60000), 441.0 * std::exp2(bend)), 0.0, 0.5);
}

// A zone's scale tuning is the cents from one key to the next: 50 puts key 81, an octave above
// the root key 69 on a keyboard, half an octave above it, and key 57 half an octave below.
TEST_F(SoundFontPlayerTest, ScaleTuningSetsTheCentsFromKeyToKey) {
    send(0, 0xC0 | (6 << 8));
    const int keys[] = {69, 81, 57};
    for (size_t k = 0; k < 3; ++k) {
        send(static_cast<sample_time>(100 + 20000 * k), note_on(0, keys[k], 40));
        send(static_cast<sample_time>(20000 * (k + 1)), note_off(0, keys[k]));
    }
    rig.run(60000);
    for (size_t k = 0; k < 3; ++k) {
        const size_t from = 2000 + 20000 * k;
        EXPECT_NEAR(cents(frequency(left->samples, from, from + 17900), 441.0), 50.0 * (keys[k] - 69), 0.5)
            << "key " << keys[k];
    }
}

// The same key struck again releases its voice in about 4.9 ms while a new voice takes the note;
// a zone whose sustain is silence ends its voice with the decay although the key is held; a sample
// that does not loop ends its voice where it ends.
TEST_F(SoundFontPlayerTest, VoicesEndAsTheEnvelopeOrTheSampleSays) {
    send(100, note_on(0, 60, 40));
    rig.run(1000);
    ug_sample_player2* first = instance_of(60);
    ASSERT_NE(first, nullptr);
    send(1000, note_on(0, 60, 40));
    rig.run(1);
    EXPECT_EQ(first->envelope(), ug_sample_player2::env_release);
    const auto fade = static_cast<int64_t>(std::exp2(-23.0 / 3.0) * rate);
    rig.run(fade - 2);
    EXPECT_EQ(first->envelope(), ug_sample_player2::env_release);
    rig.run(3);
    EXPECT_EQ(first->envelope(), ug_sample_player2::env_idle);
    EXPECT_EQ(sounding_voices(), 1);
    EXPECT_NE(instance_of(60), nullptr);
    send(rig.now(), note_off(0, 60));

    rig.run(30000);

    send(rig.now(), 0xC0 | (2 << 8));
    const sample_time short_note = rig.now() + 100;
    send(short_note, note_on(0, 60, 40)); // 200 samples at their own speed, no loop
    rig.run(400);
    EXPECT_NEAR(left->samples[static_cast<size_t>(short_note + 199)], dc_out, 1e-6);
    EXPECT_EQ(left->samples[static_cast<size_t>(short_note + 200)], 0.0f);
    EXPECT_EQ(instance_of(60), nullptr) << "the sample's end ends the voice";

    send(rig.now(), note_on(0, 64, 40)); // sustain 1000 cB
    rig.run(22050);
    EXPECT_NE(instance_of(64), nullptr);
    rig.run(100);
    EXPECT_EQ(instance_of(64), nullptr) << "a silent sustain ends the voice with the decay";
    EXPECT_EQ(sounding_voices(), 0);
    EXPECT_EQ(left->samples.back(), 0.0f);
}

// Beyond the container's four voices a new note takes the voice started first and plays its own
// zone there at once.
TEST_F(SoundFontPlayerTest, AFifthNoteTakesTheOldestVoice) {
    send(0, 0xC0 | (1 << 8));
    const int keys[] = {57, 64, 69, 76, 81};
    for (size_t i = 0; i < 5; ++i) send(100 + static_cast<sample_time>(i) * 1000, note_on(0, keys[i], 40));
    rig.run(4050);
    ug_sample_player2* oldest = instance_of(57);
    ASSERT_NE(oldest, nullptr);
    rig.run(60); // ten samples into the new note
    EXPECT_EQ(instance_of(57), nullptr);
    EXPECT_EQ(instance_of(81), oldest);
    EXPECT_EQ(sounding_voices(), 4);
    EXPECT_EQ(oldest->envelope(), ug_sample_player2::env_attack);
}

// A zone that loops while its key is held keeps looping until the note-off, then plays on to the
// end of its sample, which ends the voice long before its release would.
TEST_F(SoundFontPlayerTest, ALoopWhileHeldPlaysToItsEndOnceReleased) {
    send(0, 0xC0 | (5 << 8));
    send(100, note_on(0, 60, 40));
    send(6100, note_off(0, 60)); // three times the sample's length later
    rig.run(6000);
    EXPECT_NE(instance_of(60), nullptr);
    EXPECT_GT(left->samples[5999], 0.1f);
    rig.run(2000);
    EXPECT_EQ(instance_of(60), nullptr);
    EXPECT_EQ(left->samples.back(), 0.0f);
}

// A stereo pair named through its left sample keeps its sides; a ROM sample stays silent and marks
// the module until a note finds a sample again.
TEST_F(SoundFontPlayerTest, APairKeepsItsSidesAndARomSampleIsMarked) {
    send(0, 0xC0 | (3 << 8));
    send(100, note_on(0, 60, 40));
    send(3000, note_off(0, 60));
    send(30000, 0xC0 | (4 << 8));
    send(30100, note_on(0, 60, 40));
    rig.run(31000);
    EXPECT_NEAR(left->samples[142], -dc_out / 2 * 43.0 / (std::exp2(-10.0) * rate), 1e-5);
    EXPECT_NEAR(right->samples[142], dc_out / 2 * 43.0 / (std::exp2(-10.0) * rate), 1e-5);
    EXPECT_EQ(player->rom_flag(), 1);
    for (size_t i = 30000; i < 31000; ++i) ASSERT_EQ(left->samples[i], 0.0f);
    send(rig.now(), 0xC0);
    send(rig.now() + 10, note_on(0, 62, 40));
    rig.run(100);
    EXPECT_EQ(player->rom_flag(), 0);
}

// A stereo pair that does not loop plays each of its 2,000 frames once and then stops, whatever
// sample of a block its last frame falls on: the player reads a pair's frames two at a time, so
// notes starting an odd and an even number of samples apart end on either frame of a read.
TEST_F(SoundFontPlayerTest, APairWithoutALoopPlaysEveryFrameToItsEnd) {
    send(0, 0xC0 | (7 << 8));
    const sample_time starts[] = {100, 3001, 6002};
    for (const sample_time start : starts) send(start, note_on(0, 60, 40));
    rig.run(9000);
    for (const sample_time start : starts) {
        SCOPED_TRACE(start);
        const auto last = static_cast<size_t>(start + 1999);
        EXPECT_NEAR(right->samples[last], dc_out / 2, 1e-6);
        EXPECT_NEAR(left->samples[last], -dc_out / 2, 1e-6);
        EXPECT_NEAR(right->samples[last - 1], dc_out / 2, 1e-6);
        EXPECT_EQ(right->samples[last + 1], 0.0f);
        EXPECT_EQ(left->samples[last + 1], 0.0f);
    }
    EXPECT_EQ(sounding_voices(), 0) << "the sample's end ends each voice";
}

// The editor's choices travel as notifications: the enable switch mutes a channel's messages at
// once, bank and program reach the bank on notification 1, and a newly loaded bank on
// notification 9.
TEST_F(SoundFontPlayerTest, TheEditorsChoicesReachTheEngineWhenItSaysSo) {
    rig.at(0, [this] {
        for (ug_base* m = player; m; m = m == player ? player->clones : m->clones)
            rig.notify(m, soundfont_choice::notification, soundfont_choice{1, 0, 0, false}.word());
    });
    send(100, note_on(1, 60, 40));
    rig.run(1000);
    EXPECT_EQ(sounding_voices(), 0);
    for (float x : left->samples) ASSERT_EQ(x, 0.0f);

    rig.at(1000, [this] {
        rig.notify(player, soundfont_choice::notification, soundfont_choice{0, 0, 1, true}.word());
        EXPECT_EQ(player->bank()->program(0), 0) << "chosen, not yet applied";
        rig.notify(player, 1, 0);
    });
    send(1100, note_on(0, 69, 40));
    send(20000, note_off(0, 69));
    rig.run(29000);
    EXPECT_NEAR(cents(frequency(left->samples, 3000, 19000), 441.0), 0.0, 0.5);

    ASSERT_FALSE(
        player->load_bank((std::filesystem::temp_directory_path() / "kv_no_such_bank.sf2").string()));
    rig.at(30000, [this] {
        for (ug_base* m = player; m; m = m == player ? player->clones : m->clones) rig.notify(m, 9, 0);
    });
    send(30100, note_on(0, 60, 40));
    rig.run(2000);
    EXPECT_EQ(player->bank(), nullptr);
    for (size_t i = 30000; i < 32000; ++i) ASSERT_EQ(left->samples[i], 0.0f);
}

// A file that is no usable bank is reported with its path; the player then drops every message.
TEST(SoundFontPlayer, AMissingBankIsReportedAndStaysSilent) {
    module_rig rig(rate, 64);
    auto* player = dynamic_cast<ug_sample_player2*>(rig.add("Soundfont Player"));
    ASSERT_NE(player, nullptr);
    const std::string path = (std::filesystem::temp_directory_path() / "kv_missing_bank.sf2").string();
    EXPECT_FALSE(player->load_bank(path));
    EXPECT_NE(player->load_error().find(path), std::string::npos) << player->load_error();
    rig_capture* out = rig.capture(player, "Left Out");
    auto* midi = rig.midi_source(player, "MIDI In");
    rig.at(100, [&] { midi->send(note_on(0, 60, 100)); });
    rig.run(2000);
    for (float x : out->samples) ASSERT_EQ(x, 0.0f);
    for (int32_t i = 0; i < rig.container().voice_count(); ++i) EXPECT_EQ(rig.container().voice_at(i).key, 0);
}

} // namespace
} // namespace kv::soundfont_player_test
