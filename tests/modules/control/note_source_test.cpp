// MIDI decoding into voices: sequences of MIDI words played into a note source inside a
// polyphonic container, and the voices they leave started, held by the pedal, released or
// stolen; controller handling (data entry, bend) read back from the channel table.

#include "modules/control/note_source.h"

#include "engine/ug_container.h"
#include "engine/voice.h"
#include "model/catalogue/module_factory.h"
#include "model/catalogue/module_info.h"
#include "tools/module_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace kv {
namespace {

// Packs a message as the decoder receives it: status and channel in the low byte, then the key,
// then the velocity. The channel counts from 0, and note_on(60, 100) gives 0x643C90.
constexpr int32_t note_on(int32_t key, int32_t velocity, int32_t channel = 0) {
    return 0x90 | channel | (key << 8) | (velocity << 16);
}
// The release velocity is fixed at 64, so a test that needs a note-off by velocity 0 uses
// note_on(key, 0) instead.
constexpr int32_t note_off(int32_t key, int32_t channel = 0) {
    return 0x80 | channel | (key << 8) | (64 << 16);
}
// The controller number takes the place of the key and its value that of the velocity: cc(64, 127)
// is 0x7F40B0, the hold pedal fully down.
constexpr int32_t cc(int32_t controller, int32_t value, int32_t channel = 0) {
    return 0xB0 | channel | (controller << 8) | (value << 16);
}

// Every voice that has played, as "<key><mark>" sorted: H held, S held by the pedal, R released,
// X released because its key was struck again.
std::string summary(const ug_container& c) {
    std::vector<std::string> parts;
    for (int32_t i = 0; i < c.voice_count(); ++i) {
        const Voice& v = c.voice_at(i);
        // Key 0 stands for a voice that has not played, so a test that played MIDI key 0 would not
        // see it here.
        if (v.key == 0) continue;
        // The order of the checks matters. A retriggered voice gets its X whatever its other flags
        // say, and the pedal flag counts only while the voice is still held, so a released voice
        // shows R even if that flag remains set.
        const char mark = v.retriggered ? 'X' : (!v.is_held() ? 'R' : (v.sustained ? 'S' : 'H'));
        parts.push_back(std::to_string(v.key) + mark);
    }
    // Sorting makes the result independent of which voice took which note. The order is that of
    // text, which matches the order of the keys only while they have the same number of digits:
    // "127H" would come before "60H".
    std::sort(parts.begin(), parts.end());
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : " ") + p;
    return out;
}

struct sequence_case {
    const char* name;
    std::vector<int32_t> words;
    std::string voices;
    // The default of -1 listens on every channel. Other settings count from 0, so "2" hears the
    // words built with channel 2.
    const char* channel = "-1";
};

const std::vector<sequence_case>& sequences() {
    // The expected voices assume a polyphony of 4. With five notes the first one, 60, loses its
    // voice and disappears from the summary; if 61 was released before the fifth note, its voice
    // is taken instead and 60 stays. Data bytes above 127 make a note word invalid: a velocity
    // byte of 0x90 starts no note, and a note-off whose key byte is 0xB0 releases none.
    static const std::vector<sequence_case> cases = {
        {"chord", {note_on(60, 100), note_on(64, 90)}, "60H 64H"},
        {"velocity 0 is a note-off", {note_on(60, 100), note_on(60, 0)}, "60R"},
        {"running status note-ons",
         {note_on(60, 1), note_on(64, 2), note_on(60, 0), note_on(64, 0)},
         "60R 64R"},
        {"pedal at 64 holds", {note_on(60, 100), cc(64, 64), note_off(60)}, "60S"},
        {"pedal up releases", {note_on(60, 100), cc(64, 127), note_on(60, 0), cc(64, 63)}, "60R"},
        {"pedal at 63 is off", {cc(64, 63), note_on(60, 100), note_off(60)}, "60R"},
        {"hold 2 is a pedal", {cc(69, 100), note_on(62, 100), note_off(62)}, "62S"},
        {"pedal on one channel only",
         {cc(64, 127, 1), note_on(60, 100), note_on(62, 100, 1), note_off(60), note_off(62, 1)},
         "60R 62S"},
        {"all notes off on any channel releases every voice, pedal or not",
         {cc(64, 127), note_on(60, 100), note_on(62, 100, 3), note_off(60), cc(123, 0, 9)},
         "60R 62R"},
        {"all sound off", {note_on(60, 100), note_on(61, 100), cc(120, 0, 5)}, "60R 61R"},
        {"same key again steals its voice", {note_on(60, 100), note_on(60, 80)}, "60H 60X"},
        {"beyond the polyphony the earliest note gives way",
         {note_on(60, 1), note_on(61, 1), note_on(62, 1), note_on(63, 1), note_on(64, 1)},
         "61H 62H 63H 64H"},
        {"a released voice is reused first",
         {note_on(60, 1), note_on(61, 1), note_on(62, 1), note_on(63, 1), note_off(61), note_on(70, 1)},
         "60H 62H 63H 70H"},
        {"key byte out of range", {0x90 | (200 << 8) | (100 << 16)}, ""},
        {"truncated: the velocity byte is the next status", {0x90 | (60 << 8) | (0x90 << 16)}, ""},
        {"truncated note-off leaves the voice", {note_on(60, 100), 0x80 | (0xB0 << 8)}, "60H"},
        {"controller number out of range", {note_on(60, 100), 0xB0 | (0xFB << 8), note_off(60)}, "60R"},
        {"system and key pressure words", {0xF8, 0xFF | (60 << 8), 0xA0 | (60 << 8) | (9 << 16)}, ""},
        {"notes of other channels are not heard", {note_on(60, 100, 2), note_on(61, 100)}, "60H", "2"},
        {"a channel setting past 16 hears nothing", {note_on(60, 100), note_on(61, 100, 15)}, "", "20"},
    };
    return cases;
}

// The parameter is the catalogue name of the decoder module, so both decoders have to give the
// same voices for the same table.
class NoteSequenceTest : public ::testing::TestWithParam<const char*> {};

TEST_P(NoteSequenceTest, SequencesLeaveTheExpectedVoices) {
    for (const sequence_case& c : sequences()) {
        test::module_rig rig(48000.0f, 32);
        // Set before the module is added and before anything plays; the voice-stealing rows depend
        // on this number.
        rig.container().polyphony = 4;
        ug_base* source = rig.add(GetParam());
        ASSERT_NE(source, nullptr);
        rig.set(source, "Channel", c.channel);
        test::rig_midi_source* midi = rig.midi_source(source, "MIDI In");
        sample_time t = 10;
        // The words go out 7 samples apart, the first at sample 17. With blocks of 32 samples,
        // several words can fall into one block and a longer sequence crosses into the next, so
        // the order has to hold in both situations. The lambda copies the word, because it runs
        // later, inside run().
        for (int32_t w : c.words) rig.at(t += 7, [midi, w] { midi->send(w); });
        rig.run(t + 100);
        EXPECT_EQ(summary(rig.container()), c.voices) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(BothDecoders, NoteSequenceTest, ::testing::Values("Notesource", "Midi to CV"));

class NoteSourceTest : public ::testing::Test {
  protected:
    // Plays the words into a lone note source and returns it.
    ug_notesource* play(const std::vector<int32_t>& words) {
        // Meant for one call per test: a second call would add another module and schedule its
        // words from sample 15 again, although the rig has already played past that point.
        ug_base* m = rig.add("Notesource");
        auto* midi = rig.midi_source(m, "MIDI In");
        sample_time t = 10;
        for (int32_t w : words) rig.at(t += 5, [midi, w] { midi->send(w); });
        rig.run(t + 50);
        // Gives null if the catalogue's module is of another class, so callers check the result
        // first. The rig is a member of the fixture and outlives this call, which keeps the module
        // available for reading its channel table.
        return dynamic_cast<ug_notesource*>(m);
    }
    test::module_rig rig{48000.0f, 32};
};

// Controllers 101 and 100 select a registered parameter, 99 and 98 a non-registered one, and 6 and
// 38 carry the coarse and fine data. Parameter 0 is the bend range, in semitones, with the fine
// part in 128ths: 2 and 64 give 2 + 64/128 = 2.5. Rows that expect 2.0 show the range left at its
// default because the data was meant for something else.
TEST(NoteSourceBendRangeTest, DataEntryFollowsOnlyTheRegisteredParameterZero) {
    const struct {
        const char* name;
        std::vector<int32_t> words;
        float range;
    } cases[] = {
        {"no selection counts as parameter 0", {cc(6, 2), cc(38, 64)}, 2.5f},
        {"coarse only", {cc(101, 0), cc(100, 0), cc(6, 12), cc(38, 0)}, 12.0f},
        {"a non-registered selection blocks data entry", {cc(99, 1), cc(6, 7)}, 2.0f},
        {"101 alone leaves the number at 0x7F", {cc(98, 1), cc(101, 0), cc(6, 7)}, 2.0f},
        {"101 and 100 select 0 again", {cc(98, 1), cc(101, 0), cc(100, 0), cc(6, 7)}, 7.0f},
        {"another registered parameter", {cc(101, 0), cc(100, 1), cc(6, 7)}, 2.0f},
        {"other channels keep theirs", {cc(6, 9, 4)}, 2.0f},
    };
    for (const auto& c : cases) {
        // A new rig for each row, since the selected parameter and the range stay in the channel
        // table and would leak into the next row.
        test::module_rig rig(48000.0f, 32);
        ug_base* m = rig.add("Notesource");
        auto* midi = rig.midi_source(m, "MIDI In");
        sample_time t = 10;
        for (int32_t w : c.words) rig.at(t += 5, [midi, w] { midi->send(w); });
        rig.run(t + 50);
        auto* source = dynamic_cast<ug_notesource*>(m);
        ASSERT_NE(source, nullptr);
        EXPECT_FLOAT_EQ(source->channels()[0].bend_range, c.range) << c.name;
    }
}

TEST_F(NoteSourceTest, PitchBendWordsGiveTheChannelBend) {
    // A bend is a 14-bit number, the lower seven bits in the first data byte and the upper seven
    // in the second, with 8192 as the centre. The three words hold 0, 64 * 128 = 8192 and 127 *
    // 128 + 127 = 16383, on channels 0, 1 and 2. Less the centre and divided by 8192 they give -1,
    // 0 and 8191/8192, so the upper end stays just short of 1.
    ug_notesource* source = play({0xE0, 0xE1 | (0x40 << 16), 0xE2 | (0x7F << 8) | (0x7F << 16)});
    ASSERT_NE(source, nullptr);
    EXPECT_FLOAT_EQ(source->channels()[0].bend, -1.0f);
    EXPECT_FLOAT_EQ(source->channels()[1].bend, 0.0f);
    EXPECT_FLOAT_EQ(source->channels()[2].bend, 8191.0f / 8192.0f);
}

// Records the bank selections and program changes the decoder hands on.
TEST(NoteSourceHooksTest, BankSelectZeroOnChannelTenIsTheDrumBank) {
    // Replaces the bank hook of the real decoder with one that only records, so the test sees the
    // value after the decoder has translated it.
    struct spy : ug_notesource {
        std::unique_ptr<ug_base> create_new() override { return std::make_unique<spy>(); }
        void on_bank_select(int32_t channel, int32_t value) noexcept override {
            banks.emplace_back(channel, value);
        }
        std::vector<std::pair<int32_t, int32_t>> banks;
    };
    test::module_rig rig(48000.0f, 32);
    auto* s = new spy();
    // The spy is not in the catalogue, so the steps to make its plugs, register it and add it to
    // the container are done by hand. The container takes over ownership; s stays usable as long
    // as the rig lives.
    std::unique_ptr<ug_base> owned(s);
    test::make_plugs(*s, rig.master());
    rig.master().register_target(s, 4000);
    rig.container().add_module(std::move(owned));
    auto* midi = rig.midi_source(s, "MIDI In");
    // The hook is noexcept and runs while the engine plays. Reserving here keeps emplace_back from
    // allocating there, where a failed allocation would end the program.
    s->banks.reserve(8);
    rig.at(10, [midi] { midi->send(cc(0, 0, 9)); });
    rig.at(20, [midi] { midi->send(cc(0, 0, 3)); });
    rig.at(30, [midi] { midi->send(cc(0, 5, 9)); });
    rig.run(100);
    // Channel index 9 is MIDI channel ten. Only bank 0 on it turns into 128; bank 5 on the same
    // channel and bank 0 on index 3 arrive unchanged.
    EXPECT_EQ(s->banks, (std::vector<std::pair<int32_t, int32_t>>{{9, 128}, {3, 0}, {9, 5}}));
}

TEST(NoteSourceChannelTest, ChangingTheChannelReleasesEveryVoiceAndTheSameValueDoesNothing) {
    test::module_rig rig(48000.0f, 32);
    rig.container().polyphony = 2;
    ug_base* m = rig.add("Notesource");
    auto* midi = rig.midi_source(m, "MIDI In");
    auto* channel = rig.source(m, "Channel", -1.0f);
    rig.at(10, [midi] { midi->send(note_on(60, 100)); });
    // Sends the value the plug already has, which must leave the sounding note alone.
    rig.at(20, [channel] { channel->set_value_text("-1"); });
    rig.run(40);
    EXPECT_EQ(summary(rig.container()), "60H");
    // Times given to at() count from the start of the rig, while run() continues from where it
    // stopped: the second run covers samples 40 to 80 and so includes 50. The note was played on
    // channel 0, which the new setting still hears, yet it is released.
    rig.at(50, [channel] { channel->set_value_text("0"); });
    rig.run(40);
    EXPECT_EQ(summary(rig.container()), "60R");
}

} // namespace
} // namespace kv

namespace kv {
namespace {

// The document side makes its plugs from the record's list, so each record must carry the
// engine module's plugs.
TEST(NoteModuleRecordsTest, RecordsCarryTheirFlagsAndPlugLists) {
    test::register_catalogue();
    const struct {
        const char* id;
        int32_t flags;
        size_t plugs;
        int32_t legacy;
    } cases[] = {
        {"Midi to CV", 0x1160, 11, 9}, {"Drum Trigger", 0x1160, 40, 14},   {"Patch Select", 0x1100, 3, 15},
        {"Notesource", 0x1008, 2, 28}, {"VoiceMonitor", 0x1108, 2, 32},    {"Scope", 0x1180, 2, 63},
        {"KeyBoard", 0x1180, 2, 64},   {"Trigger to MIDI", 0x1100, 6, 84}, {"Volt Meter", 0x1180, 5, 100},
    };
    for (const auto& c : cases) {
        const Module_Info* record = ModuleFactory::Instance().FindModule(c.id);
        ASSERT_NE(record, nullptr) << c.id;
        // The mask keeps bits 0 to 8 and bit 12; differences in other flag bits do not fail the
        // test.
        EXPECT_EQ(record->GetFlags() & 0x11FF, c.flags) << c.id;
        EXPECT_EQ(record->GetPlugs().size(), c.plugs) << c.id;
        EXPECT_EQ(record->GetLegacyNumber(), c.legacy) << c.id;
    }
}

} // namespace
} // namespace kv
