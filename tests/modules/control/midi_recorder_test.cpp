// The MIDI recorder writes a Standard MIDI File that mido and midicsv read back message for
// message, on each message's own channel and in milliseconds, and that the player plays at the
// recorded speed; a file that can't be written is reported once.

#include "modules/control/midi_recorder.h"
#include "support/temp_dir.h"
#include "tests/modules/control/midi_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <unistd.h>

namespace kv {
namespace {

using test::heard_midi;

struct recording {
    std::vector<uint8_t> bytes;
    std::vector<std::string> messages;
    bool stop_requested = false;
};

// Sends each word at its sample time into a recorder writing `name`, runs `samples`, closes.
recording record(const std::string& name, const std::vector<heard_midi>& sent, int64_t samples,
                 const std::string& channel = "-1") {
    test::module_rig rig(44100.0f, 96);
    auto* recorder = dynamic_cast<ug_midi_recorder*>(rig.add("MIDI Recorder"));
    EXPECT_NE(recorder, nullptr);
    rig.set(recorder, "File Name", name);
    rig.set(recorder, "Channel", channel);
    test::rig_midi_source* source = rig.midi_source(recorder, "MIDI In");
    for (const heard_midi& h : sent) rig.at(h.time, [source, h] { source->send(h.midi); });
    rig.run(samples);
    recorder->close(); // as the engine stop does
    recording r;
    r.messages = test::take_message_boxes(rig.host().queue);
    r.stop_requested = rig.master().stop_requested.load();
    if (std::filesystem::is_regular_file(recorder->file_path()))
        r.bytes = test::read_bytes(recorder->file_path());
    return r;
}

const std::vector<uint8_t> header(uint32_t track_length) {
    return {'M',
            'T',
            'h',
            'd',
            0,
            0,
            0,
            6,
            0,
            0,
            0,
            1,
            0xE7,
            0x28,
            'M',
            'T',
            'r',
            'k',
            static_cast<uint8_t>(track_length >> 24),
            static_cast<uint8_t>(track_length >> 16),
            static_cast<uint8_t>(track_length >> 8),
            static_cast<uint8_t>(track_length)};
}

const std::vector<heard_midi> k_played = {
    {441, 0x643C99},    // 10 ms: note on, channel 10
    {441, 0xF8},        // clock: not recorded
    {460, 0x05C1},      // 10.4 ms: program change, channel 2
    {44100, 0x3C99},    // 1000 ms: note on of velocity 0, written as a note off
    {44150, 0x40D0},    // 1001.1 ms: channel pressure, channel 1
    {882000, 0x7F00E5}, // 20000 ms: pitch bend, channel 6
};

TEST(MidiRecorder, WritesEachMessageOnItsChannelInMilliseconds) {
    test::TempDir dir;
    const recording r = record(dir / "take", k_played, 882100);
    EXPECT_TRUE(r.messages.empty());
    std::vector<uint8_t> track = {0x0A, 0x99, 0x3C, 0x64, 0x00, 0xC1, 0x05, 0x87, 0x5E,
                                  0x89, 0x3C, 0x00, 0x01, 0xD0, 0x40, 0x81, 0x94, 0x37,
                                  0xE5, 0x00, 0x7F, 0x00, 0xFF, 0x2F, 0x00};
    std::vector<uint8_t> expected = header(static_cast<uint32_t>(track.size()));
    expected.insert(expected.end(), track.begin(), track.end());
    EXPECT_EQ(r.bytes, expected);

    // The judges read it back: (tick, status, data1, data2).
    const std::string path = dir / "take.mid";
    const std::string want = "10 153 60 100\n10 193 5 0\n1000 137 60 0\n1001 208 64 0\n20000 229 0 127\n";
    const test::judge_result mido = test::run_midi_judge("ticks '" + path + "'");
    ASSERT_EQ(mido.exit_code, 0) << mido.output;
    EXPECT_EQ(mido.output, want);
    if (test::run_judge("command -v midicsv").exit_code != 0)
        GTEST_SKIP() << "midicsv (package midicsv) missing";
    const test::judge_result csv = test::run_judge("midicsv '" + path + "'");
    ASSERT_EQ(csv.exit_code, 0) << csv.output;
    EXPECT_NE(csv.output.find("0, 0, Header, 0, 1, -6360"), std::string::npos) << csv.output;
    for (const char* line :
         {"1, 10, Note_on_c, 9, 60, 100", "1, 10, Program_c, 1, 5", "1, 1000, Note_off_c, 9, 60, 0",
          "1, 1001, Channel_aftertouch_c, 0, 64", "1, 20000, Pitch_bend_c, 5, 16256", "1, 20000, End_track"})
        EXPECT_NE(csv.output.find(line), std::string::npos) << line << "\n" << csv.output;
}

TEST(MidiRecorder, KeepsOnlyTheChosenChannelAndAnEmptyRunLeavesTwentySixBytes) {
    test::TempDir dir;
    const recording empty = record(dir / "empty", {{100, 0xF8}, {200, 0xFA}}, 1000);
    EXPECT_EQ(empty.bytes.size(), 26u);
    std::vector<uint8_t> expected = header(4);
    expected.insert(expected.end(), {0x00, 0xFF, 0x2F, 0x00});
    EXPECT_EQ(empty.bytes, expected);

    // "Channel" 4 is MIDI channel 5.
    const recording five = record(dir / "five", {{441, 0x403C94}, {441, 0x403C90}, {882, 0x3C94}}, 1000, "4");
    std::vector<uint8_t> five_expected = header(12);
    five_expected.insert(five_expected.end(),
                         {0x0A, 0x94, 0x3C, 0x40, 0x0A, 0x84, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00});
    EXPECT_EQ(five.bytes, five_expected);
}

TEST(MidiRecorder, ARecordingPlaysBackAtTheRecordedSpeed) {
    test::TempDir dir;
    const std::vector<heard_midi> notes = {{1000, 0x643C90}, {23000, 0x3C80},   {23000, 0x504097},
                                           {50000, 0x4097},  {88200, 0x1007B3}, {120000, 0x7F0092}};
    record(dir / "round", notes, 130000);

    test::module_rig rig(44100.0f, 96);
    ug_base* player = rig.add("MIDI Player");
    rig.set(player, "File Name", dir / "round.mid");
    test::midi_sink* sink = test::add_midi_sink(rig, player, "MIDI Out");
    rig.run(140000);
    EXPECT_TRUE(test::take_message_boxes(rig.host().queue).empty());
    const std::vector<heard_midi> back = sink->channel_messages();
    ASSERT_EQ(back.size(), notes.size());
    for (size_t i = 0; i < notes.size(); ++i) {
        SCOPED_TRACE(i);
        // Written in whole milliseconds, played at 44.1 samples a millisecond.
        const int64_t ms = notes[i].time * 1000 / 44100;
        EXPECT_EQ(back[i].time, ms * 441 / 10);
        EXPECT_LT(notes[i].time - back[i].time, 45);
        const int32_t word = notes[i].midi;
        const bool silent_on = (word & 0xF0) == 0x90 && (word >> 16) == 0;
        EXPECT_EQ(back[i].midi, silent_on ? (word & 0xFFFF) - 0x10 : word);
    }
}

TEST(MidiRecorder, AFileThatCannotBeWrittenIsReportedOnce) {
    test::TempDir dir;
    // A disk that is full from the first byte on.
    const std::string full = dir / "full.mid";
    ASSERT_EQ(::symlink("/dev/full", full.c_str()), 0);
    std::vector<heard_midi> many;
    many.reserve(200);
    for (int i = 0; i < 200; ++i) many.push_back({100 + i * 441, 0x403C90});
    const recording r = record(full, many, 100000);
    ASSERT_EQ(r.messages.size(), 1u);
    // Said from the engine thread, with the file and the system's reason.
    EXPECT_NE(r.messages[0].find("Error writing file " + full + ": No space left on device"),
              std::string::npos)
        << r.messages[0];

    const recording missing = record(dir / "no/such/folder/take", k_played, 1000);
    ASSERT_EQ(missing.messages.size(), 1u);
    EXPECT_NE(missing.messages[0].find("File open error : " + dir / "no/such/folder/take.mid" +
                                       ": No such file or directory"),
              std::string::npos)
        << missing.messages[0];
    EXPECT_TRUE(missing.stop_requested);
}

} // namespace
} // namespace kv
