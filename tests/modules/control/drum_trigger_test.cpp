// The drum trigger: which MIDI keys fire which drum, the trigger pulse's timing, velocity, the
// hi-hat decay output, and messages it must shrug off.

#include "modules/control/drum_trigger.h"

#include "engine/ug_container.h"
#include "tools/module_rig.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

// A namespace of its own: the folder's tests compile several to a unit.
namespace kv::drum_trigger_test {
namespace {

constexpr int32_t note_on(int32_t key, int32_t velocity = 100) {
    return 0x90 | 9 | (key << 8) | (velocity << 16);
}
constexpr int32_t note_off(int32_t key) {
    return 0x89 | (key << 8);
}

// A drum trigger whose listed drums feed captures in its own container (each becomes a voice).
struct drum_rig {
    explicit drum_rig(std::vector<std::pair<const char*, const char*>> settings = {}) {
        drums = rig.add("Drum Trigger");
        for (const auto& [plug, text] : settings) rig.set(drums, plug, text);
        for (const char* name : {"Kick Trig", "Snare Trig", "Hi Hat Trig", "Tom1 Trig", "Crash Trig",
                                 "User1 Trig", "User3 Trig"})
            triggers[name] = rig.capture(drums, name);
        kick_velocity = rig.capture(drums, "Vel"); // the first "Vel" is the kick's
        decay = rig.capture(drums, "Hi Hat Decay");
        midi = rig.midi_source(drums, "MIDI In");
    }
    void send(sample_time t, int32_t word) {
        rig.at(t, [this, word] { midi->send(word); });
    }
    // The drums whose trigger is high at t.
    std::string high_at(sample_time t) const {
        std::string out;
        for (const auto& [name, capture] : triggers)
            if (capture->samples.at(static_cast<size_t>(t)) == 1.0f) out += (out.empty() ? "" : ",") + name;
        return out;
    }
    float trigger(const std::string& name, sample_time t) const {
        return triggers.at(name)->samples.at(static_cast<size_t>(t));
    }

    test::module_rig rig{48000.0f, 32};
    ug_base* drums = nullptr;
    test::rig_midi_source* midi = nullptr;
    std::map<std::string, test::rig_capture*> triggers;
    test::rig_capture* kick_velocity = nullptr;
    test::rig_capture* decay = nullptr;
};

TEST(DrumTriggerTest, GeneralMidiKeysFireTheirDrums) {
    const struct {
        int32_t key;
        const char* fires;
        std::vector<std::pair<const char*, const char*>> settings;
    } cases[] = {
        {35, "Kick Trig", {}},
        {36, "Kick Trig", {}},
        {38, "Snare Trig", {}},
        {40, "Snare Trig", {}},
        {41, "Tom1 Trig", {}},
        {43, "Tom1 Trig", {}},
        {45, "Tom1 Trig", {}},
        {42, "Hi Hat Trig", {}},
        {44, "Hi Hat Trig", {}},
        {46, "Hi Hat Trig", {}},
        {49, "Crash Trig", {}},
        {57, "Crash Trig", {}},
        {62, "User1 Trig", {}},
        {70, "User3 Trig", {}},
        {51, "", {}}, // the ride is connected to nothing
        {30, "", {}},
        {58, "", {}},
        {127, "", {}},
        {38, "User1 Trig", {{"User1 Note #", "38"}}}, // a user note takes the key from the snare
        {40, "Snare Trig", {{"User1 Note #", "38"}}},
        {62, "User1 Trig", {{"User3 Note #", "62"}}}, // the lower-numbered user drum wins
        {90, "User3 Trig", {{"User3 Note #", "90"}}},
    };
    for (const auto& c : cases) {
        drum_rig r(c.settings);
        r.send(100, note_on(c.key));
        r.rig.run(200);
        EXPECT_EQ(r.high_at(150), c.fires) << "key " << c.key;
    }
}

TEST(DrumTriggerTest, ThePulseLastsAtLeastTwentyMilliseconds) {
    const struct {
        const char* name;
        std::vector<std::pair<sample_time, int32_t>> midi;
        std::vector<std::pair<sample_time, float>> trigger;
    } cases[] = {
        {"short note",
         {{100, note_on(36)}, {148, note_off(36)}},
         {{100, 0}, {102, 0}, {103, 1}, {1059, 1}, {1060, 0}}},
        {"long note", {{100, note_on(36)}, {4900, note_off(36)}}, {{4902, 1}, {4903, 0}}},
        {"velocity 0 ends it", {{100, note_on(36)}, {4900, note_on(36, 0)}}, {{4902, 1}, {4903, 0}}},
        {"re-struck before the fall",
         {{100, note_on(36)}, {200, note_off(36)}, {500, note_on(36)}},
         {{499, 1}, {500, 0}, {502, 0}, {503, 1}, {1060, 1}, {3000, 1}}},
    };
    for (const auto& c : cases) {
        drum_rig r;
        for (const auto& [t, w] : c.midi) r.send(t, w);
        r.rig.run(6000);
        for (const auto& [t, level] : c.trigger)
            EXPECT_EQ(r.trigger("Kick Trig", t), level) << c.name << " @" << t;
    }
}

TEST(DrumTriggerTest, VelocityAndHiHatDecayFollowTheStrokes) {
    drum_rig r({{"Open HH Decay", "5"}, {"Close HH Decay", "2.5"}});
    r.send(100, note_on(36, 127));
    r.send(1000, note_on(46));
    r.send(2000, note_on(42));
    r.send(3000, note_on(35, 0x40));
    r.rig.run(4000);
    EXPECT_FLOAT_EQ(r.kick_velocity->samples[104], 1.0f);
    EXPECT_FLOAT_EQ(r.kick_velocity->samples[3004], 64.0f / 127.0f);
    EXPECT_FLOAT_EQ(r.decay->samples[1500], 0.5f);
    EXPECT_FLOAT_EQ(r.decay->samples[2500], 0.25f);
    EXPECT_FLOAT_EQ(r.decay->samples[3500], 0.25f); // the kick leaves it
}

TEST(DrumTriggerTest, ControllersBendAndAllVoicesOffLeaveTheDrumsAlone) {
    drum_rig r;
    auto* channel = r.rig.source(r.drums, "Channel", -1.0f);
    r.send(100, note_on(36));
    r.send(200, 0xB9 | (123 << 8));
    r.send(210, 0xB9 | (64 << 8) | (127 << 16));
    r.send(220, 0xE9 | (0x7F << 16));
    // A new channel releases every voice with a note-off that names no key.
    r.rig.at(300, [channel] { channel->set_value_text("9"); });
    r.rig.run(3000);
    EXPECT_EQ(r.trigger("Kick Trig", 2999), 1.0f);
}

} // namespace
} // namespace kv::drum_trigger_test
