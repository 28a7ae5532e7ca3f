// The MIDI file player against files written by mido and csvmidi: every channel message goes
// out on the sample mido's clock puts it on; clocks, start, stop, loops and the stop request
// follow the song; damaged files are reported once per load and never hang the engine.

#include "modules/control/midi_file_player.h"
#include "modules/control/smf_file.h"
#include "support/temp_dir.h"
#include "tests/modules/control/midi_fixture.h"
#include "tests/tools/alloc_counter.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kv {
namespace {

using test::heard_midi;
using test::midi_sink;

// What one run leaves behind, copied out so that it outlives the rig. The channel list leaves out
// clock, start and stop, which makes it comparable with the reference files; the full list keeps
// them.
struct played {
    std::vector<heard_midi> channel;
    std::vector<heard_midi> all;
    std::vector<std::string> messages;
    bool stop_requested = false;
};

// Each call builds a fresh rig, so no song position or message carries over between runs. The
// message boxes are taken after the run and so include those raised while loading as well as while
// playing.
played play(const std::string& path, int64_t samples, bool loop = false, float rate = 44100.0f) {
    test::module_rig rig(rate, 96);
    ug_base* player = rig.add("MIDI Player");
    rig.set(player, "File Name", path);
    rig.set(player, "Loop Mode", loop ? "1" : "0");
    midi_sink* sink = test::add_midi_sink(rig, player, "MIDI Out");
    rig.run(samples);
    played p;
    p.channel = sink->channel_messages();
    p.all = sink->heard;
    p.messages = test::take_message_boxes(rig.host().queue);
    p.stop_requested = rig.master().stop_requested.load();
    return p;
}

// mido's merged messages as (sample, word).
std::vector<std::pair<double, int32_t>> mido_times(const std::string& path, float rate) {
    // The judge prints one pair per message, a time in samples and the packed word as a decimal
    // number. The exit code is checked with EXPECT because an ASSERT cannot be used in a function
    // that returns a value. After a failure the list may be empty, which expect_matches_mido
    // rejects first.
    const test::judge_result r = test::run_midi_judge("times '" + path + "' " + std::to_string(rate));
    EXPECT_EQ(r.exit_code, 0) << r.output;
    std::vector<std::pair<double, int32_t>> out;
    std::istringstream in(r.output);
    double t = 0;
    int32_t w = 0;
    while (in >> t >> w) out.emplace_back(t, w);
    return out;
}

// The ASSERTs here leave this helper but not the test that called it. The size check must come
// before the loop, which indexes both lists with the same i.
void expect_matches_mido(const std::string& path, const played& p, float rate) {
    const auto reference = mido_times(path, rate);
    ASSERT_FALSE(reference.empty());
    ASSERT_EQ(p.channel.size(), reference.size());
    for (size_t i = 0; i < reference.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(p.channel[i].midi, reference[i].second);
        // The reference times are fractional while the player works on whole samples, so one
        // sample of difference is allowed. Both lists must still agree in order, as they are
        // compared entry by entry.
        EXPECT_LE(std::abs(static_cast<double>(p.channel[i].time) - reference[i].first), 1.0);
    }
}

TEST(MidiFilePlayer, PlaysMidoFilesOnMidosSamples) {
    test::TempDir dir;
    const test::judge_result made = test::run_midi_judge("make '" + dir.path() + "'");
    ASSERT_EQ(made.exit_code, 0) << made.output;
    for (const char* name : {"format0.mid", "format1.mid"}) {
        for (float rate : {44100.0f, 48000.0f}) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(rate));
            // Nine seconds are played at either rate. The second rate shows that event times
            // follow the sample rate and are not tied to 44100.
            const played p = play(dir / name, static_cast<int64_t>(rate) * 9, false, rate);
            // The streamed text is evaluated only when the check fails, so front() is not called
            // on an empty list.
            EXPECT_TRUE(p.messages.empty()) << p.messages.front();
            expect_matches_mido(dir / name, p, rate);
        }
    }
}

TEST(MidiFilePlayer, PlaysAFileWrittenByCsvmidi) {
    if (test::run_judge("command -v csvmidi").exit_code != 0)
        GTEST_SKIP() << "csvmidi (package midicsv) missing";
    test::TempDir dir;
    // The tempo events sit in track 1 and the notes in track 2, so the player has to apply one
    // track's tempo to another. At 120 ticks a quarter, the first 240 ticks take 183.75 samples
    // each and end at 44100. After the change a tick takes 367.5 samples, which puts the last
    // note-off, tick 560, at 44100 + 320 * 367.5 = 161700.
    const std::string csv = dir.write("song.csv", "0, 0, Header, 1, 2, 120\n"
                                                  "1, 0, Start_track\n"
                                                  "1, 0, Tempo, 500000\n"
                                                  "1, 240, Tempo, 1000000\n"
                                                  "1, 480, End_track\n"
                                                  "2, 0, Start_track\n"
                                                  "2, 0, Title_t, \"csv\"\n"
                                                  "2, 0, Note_on_c, 4, 60, 100\n"
                                                  "2, 60, Note_on_c, 4, 62, 100\n"
                                                  "2, 120, System_exclusive, 3, 65, 16, 247\n"
                                                  "2, 300, Note_off_c, 4, 60, 0\n"
                                                  "2, 330, Control_c, 4, 1, 64\n"
                                                  "2, 360, Program_c, 4, 5\n"
                                                  "2, 460, Pitch_bend_c, 4, 9000\n"
                                                  "2, 560, Note_off_c, 4, 62, 0\n"
                                                  "2, 560, Note_off_c, 4, 63, 0\n"
                                                  "2, 560, End_track\n"
                                                  "0, 0, End_of_file\n");
    const std::string mid = dir / "song.mid";
    const test::judge_result r = test::run_judge("csvmidi '" + csv + "' '" + mid + "'");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    // 200000 samples reach well past the last event at 161700. The title and the system exclusive
    // message lie between the notes, and their delta times must still be counted even though no
    // channel message comes from them.
    const played p = play(mid, 200000);
    EXPECT_TRUE(p.messages.empty());
    expect_matches_mido(mid, p, 44100.0f);
}

// A division of 96 at 120 bpm: a tick lasts 229.6875 samples, a clock (4 ticks) 918.75.
TEST(MidiFilePlayer, SendsClockStartStopAndAsksForTheEngineStopHalfASecondAfterTheEnd) {
    test::TempDir dir;
    // One track: a note at tick 0 and its end at tick 8.
    const std::vector<uint8_t> song = {'M', 'T', 'h', 'd',  0,   0,   0, 6,    0,    0,  0, 1,
                                       0,   96,  'M', 'T',  'r', 'k', 0, 0,    0,    12, 0, 0x90,
                                       60,  100, 8,   0x80, 60,  0,   0, 0xFF, 0x2F, 0};
    const std::string path = dir / "short.mid";
    test::write_bytes(path, song);
    // Eight ticks are 1837.5 samples and the fraction is dropped. The stop request is expected
    // 22050 samples later, at 23887.
    const sample_time end = 1837; // 8 ticks
    const sample_time stop = end + 22050;
    test::module_rig rig(44100.0f, 96);
    ug_base* player = rig.add("MIDI Player");
    rig.set(player, "File Name", path);
    midi_sink* sink = test::add_midi_sink(rig, player, "MIDI Out");
    // Running for stop samples covers 0 to stop - 1, so the request must not be there yet. The one
    // extra sample then covers stop itself, which pins the request to a single sample.
    rig.run(stop);
    EXPECT_FALSE(rig.master().stop_requested.load());
    rig.run(1);
    EXPECT_TRUE(rig.master().stop_requested.load());

    ASSERT_GE(sink->heard.size(), 3u);
    // The first clock and the tick-0 events come before the start message.
    EXPECT_EQ(sink->heard[0], (heard_midi{0, 0xF8}));
    EXPECT_EQ(sink->heard[1], (heard_midi{0, 0x643C90}));
    EXPECT_EQ(sink->heard[2], (heard_midi{0, 0xFA}));
    // Comparing the whole list also shows that the stop message is sent once, at the end of the
    // song and not again when the engine stop is requested.
    EXPECT_EQ(sink->times_of(0xFC), (std::vector<sample_time>{end}));
    // The clock keeps going until the stop.
    const std::vector<sample_time> clocks = sink->times_of(0xF8);
    ASSERT_GT(clocks.size(), 20u);
    // Each expected time is worked out from k and not from the clock before it, so rounding cannot
    // add up. The spacing alternates between 918 and 919 samples: 0, 918, 1837, 2756.
    for (size_t k = 0; k < clocks.size(); ++k)
        EXPECT_EQ(clocks[k], static_cast<sample_time>(std::floor(static_cast<double>(k) * 918.75))) << k;
    // The bound is 22968, which is where clock k = 25 falls, so one more clock has to follow. For
    // k = 26 the position is 23887.5, cut to 23887: the same sample as the stop request.
    EXPECT_GT(clocks.back(), stop - 919);
}

TEST(MidiFilePlayer, LoopModeStartsAgainAtTheEndAndReportsProblemsOncePerLoad) {
    test::TempDir dir;
    // Division 12 (a problem worth one message), a note at tick 0 and the end at tick 12: one
    // quarter note, 22050 samples at 120 bpm.
    const std::vector<uint8_t> song = {'M', 'T', 'h', 'd',  0,   0,   0, 6,    0,    0,  0, 1,
                                       0,   12,  'M', 'T',  'r', 'k', 0, 0,    0,    12, 0, 0x90,
                                       60,  100, 12,  0x80, 60,  0,   0, 0xFF, 0x2F, 0};
    const std::string path = dir / "loop.mid";
    test::write_bytes(path, song);
    // The ten samples beyond four quarter notes let the fifth pass begin at 88200. The file has no
    // tempo event, so the standard 120 bpm applies.
    const played p = play(path, 22050 * 4 + 10, true);
    // The song starts five times in this run, yet the complaint about its division appears once,
    // because it belongs to the load and not to each pass.
    EXPECT_EQ(p.messages.size(), 1u);
    std::vector<sample_time> note_ons;
    for (const heard_midi& h : p.channel)
        if ((h.midi & 0xF0) == 0x90) note_ons.push_back(h.time);
    // The passes lie exactly 22050 samples apart: a restart adds no gap and the first note of the
    // next pass falls on the end of the one before.
    EXPECT_EQ(note_ons, (std::vector<sample_time>{0, 22050, 44100, 66150, 88200}));
    // In loop mode reaching the end starts the song over, so it must not lead to the request that
    // stops the engine.
    EXPECT_FALSE(p.stop_requested);
}

// A quarter note of 96 ticks with a tempo event of 600000 us (100 bpm) at tick 0: the "Tempo"
// input (10 V = 100 bpm, clamped to 10..300) rules only while the file's tempos are ignored.
TEST(MidiFilePlayer, TheTempoInputRulesWhenTheFilesTemposAreIgnored) {
    test::TempDir dir;
    const std::vector<uint8_t> song = {'M', 'T',  'h',  'd', 0,    0,    0,    6, 0,    0,  0,
                                       1,   0,    96,   'M', 'T',  'r',  'k',  0, 0,    0,  19,
                                       0,   0xFF, 0x51, 3,   0x09, 0x27, 0xC0, 0, 0x90, 60, 100,
                                       96,  0x80, 60,   0,   0,    0xFF, 0x2F, 0};
    const std::string path = dir / "tempo.mid";
    test::write_bytes(path, song);
    struct row {
        const char* tempo_volts;
        const char* ignore;
        sample_time note_off;
    };
    // The note lasts one quarter, so its end is 44100 * 60 / bpm. In the first row an input of 12
    // would mean 120 bpm and 22050 samples; 26460 shows that the file's own tempo won. The two
    // rows above the upper bound give the same 8820, and an input of 0 is raised to 10 bpm, which
    // keeps the song moving: 6 seconds, or 264600 samples.
    const row rows[] = {
        {"12", "0", 26460}, // the file's 100 bpm
        {"6", "1", 44100},  // 60 bpm
        {"40", "1", 8820},  // 300 bpm
        {"45", "1", 8820},  // above 300: 300
        {"0", "1", 264600}, // below 10: 10
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.tempo_volts);
        test::module_rig rig(44100.0f, 96);
        ug_base* player = rig.add("MIDI Player");
        rig.set(player, "File Name", path);
        rig.set(player, "Tempo", r.tempo_volts);
        rig.set(player, "Ignore MIDI tempo Changes", r.ignore);
        midi_sink* sink = test::add_midi_sink(rig, player, "MIDI Out");
        rig.run(r.note_off + 10);
        // The whole list is compared, so an early, late or repeated note-off fails the row. The
        // run goes just ten samples past the expected end, enough to include it.
        EXPECT_EQ(sink->channel_messages(), (std::vector<heard_midi>{{0, 0x643C90}, {r.note_off, 0x3C80}}));
    }
}

TEST(MidiFilePlayer, OldDocumentsWindowsPathsAreLookedForInTheMidiFolder) {
    struct row {
        const char* name;
        const char* folder;
        const char* path;
    };
    // The extension is added when the name has none and otherwise left as written, capitals
    // included. Backslashes in a relative name become slashes, and a folder that already ends in a
    // slash gets no second one. Of the drive path just the file name survives, an absolute path
    // ignores the folder, and an empty name stays empty and does not turn into the folder itself.
    const row rows[] = {
        {"popcorn", "/m", "/m/popcorn.mid"},
        {"songs\\intro.MID", "/m/", "/m/songs/intro.MID"},
        {"C:\\Program Files\\Synth\\midi\\tune", "/m", "/m/tune.mid"},
        {"/abs/tune.mid", "/m", "/abs/tune.mid"},
        {"tune", "", "tune.mid"},
        {"", "/m", ""},
    };
    for (const row& r : rows) EXPECT_EQ(complete_midi_path(r.name, r.folder), r.path) << r.name;
}

// The file is read when the name is given, on the thread that builds the graph, not when the
// engine starts: a song removed in between still plays, and a file past the bound is refused by
// its size, named, and fails the run.
TEST(MidiFilePlayer, TheFileIsReadWhenTheNameIsGivenNotWhenTheEngineStarts) {
    test::TempDir dir;
    // The length is passed because the literal holds zero bytes, at the first of which a plain C
    // string would end. The escapes are octal: \6 is the header length, \1 the track count and
    // \140 the division of 96.
    const std::string head("MThd\0\0\0\6\0\0\0\1\0\140", 14);
    const std::string song = dir / "song.mid";
    // The temporary stream closes at the end of the statement, so the bytes are on disk before
    // anything reads or resizes the file. The track holds 8 bytes (\10): a note-on, \220 \74 \144
    // or 0x90 60 100, and the end of track.
    std::ofstream(song, std::ios::binary) << head << std::string("MTrk\0\0\0\10\0\220\74\144\0\377\57\0", 16);
    const std::string huge = dir / "huge.mid";
    std::ofstream(huge, std::ios::binary) << head;
    // Growing the file this way writes no data, so the 3 GB take next to no disk space on file
    // systems with sparse files. The valid MIDI header stays in front, which leaves size as the
    // reason for the refusal.
    std::filesystem::resize_file(huge, uint64_t{3} << 30);
    for (const std::string& path : {song, huge}) {
        SCOPED_TRACE(path);
        test::module_rig rig(44100.0f, 96);
        ug_base* player = rig.add("MIDI Player");
        rig.set(player, "File Name", path);
        midi_sink* sink = test::add_midi_sink(rig, player, "MIDI Out");
        // With the name set and the run not yet started, removing the file separates the two
        // moments. A player that opened it at engine start would report a missing file for both
        // rows.
        std::filesystem::remove(path);
        rig.run(4410);
        const std::vector<std::string> messages = test::take_message_boxes(rig.host().queue);
        if (path == song) {
            EXPECT_TRUE(messages.empty()) << messages.front();
            ASSERT_EQ(sink->channel_messages().size(), 1u);
            // Shifts bind tighter than the bitwise or, so this is 0x643C90: note 60 at velocity
            // 100. It is the song's one channel message, which is why the count above is 1.
            EXPECT_EQ(sink->channel_messages()[0].midi, 0x90 | 60 << 8 | 100 << 16);
            continue;
        }
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_NE(messages[0].find("holds 3221225472 bytes; at most 67108864"), std::string::npos)
            << messages[0];
        EXPECT_TRUE(rig.master().run_failed.load());
        EXPECT_TRUE(sink->channel_messages().empty());
    }
}

// Crafted files: each gives exactly one message, the engine goes on, and healthy tracks play.
TEST(MidiFilePlayer, DamagedFilesGiveOneMessageEachAndNeverHang) {
    // Builds the 14 header bytes of a format 1 file. Both arguments are split high byte first, as
    // the format requires, so a division of 0xE700 ends up as the bytes E7 00.
    const auto header = [](uint16_t tracks, uint16_t division) {
        return std::vector<uint8_t>{'M',
                                    'T',
                                    'h',
                                    'd',
                                    0,
                                    0,
                                    0,
                                    6,
                                    0,
                                    1,
                                    static_cast<uint8_t>(tracks >> 8),
                                    static_cast<uint8_t>(tracks),
                                    static_cast<uint8_t>(division >> 8),
                                    static_cast<uint8_t>(division)};
    };
    // The length is a separate argument so that a track can claim a size other than that of its
    // data. The row with a length of 4000 uses this over 12 real bytes.
    const auto track = [](std::vector<uint8_t> data, uint32_t length) {
        std::vector<uint8_t> t = {'M',
                                  'T',
                                  'r',
                                  'k',
                                  static_cast<uint8_t>(length >> 24),
                                  static_cast<uint8_t>(length >> 16),
                                  static_cast<uint8_t>(length >> 8),
                                  static_cast<uint8_t>(length)};
        t.insert(t.end(), data.begin(), data.end());
        return t;
    };
    const auto join = [](const std::vector<std::vector<uint8_t>>& parts) {
        std::vector<uint8_t> out;
        for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const std::vector<uint8_t> note = {0, 0x90, 60, 100, 24, 0x80, 60, 0, 0, 0xFF, 0x2F, 0};
    // The header's count matches the 60 tracks that follow, so the player's limit is the sole
    // problem. Every track strikes a note at tick 0, which makes the 50 expected note-ons equal to
    // the number of tracks played.
    std::vector<std::vector<uint8_t>> sixty = {header(60, 96)};
    for (int i = 0; i < 60; ++i) sixty.push_back(track(note, 12));
    // A data byte right after a meta event: no running status to continue.
    const std::vector<uint8_t> broken = {0, 0xFF, 0x03, 0, 0, 0x3C, 0x40, 0, 0xFF, 0x2F, 0};

    struct row {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* message;
        size_t note_ons;
    };
    // A division of 0, or 25 frames with 0 ticks each, gives no length for a tick, so nothing can
    // play. A track that claims too much still plays the bytes that are there. In the running
    // status row the damage costs the first track alone, and the healthy second one supplies the
    // single note-on.
    const std::vector<row> rows = {
        {"division 0", join({header(1, 0), track(note, 12)}), "time division is 0", 0},
        {"division 12", join({header(1, 12), track(note, 12)}), "only 12 ticks a quarter note", 1},
        {"60 tracks", join(sixty), "has 60 tracks; only the first 50", 50},
        {"length past the end", join({header(1, 96), track(note, 4000)}), "runs past the end", 1},
        {"data byte without running status", join({header(2, 96), track(broken, 11), track(note, 12)}),
         "Track 1 of this MIDI file is damaged", 1},
        {"frame division without ticks", join({header(1, 0xE700), track(note, 12)}), "0 ticks a frame", 0},
        {"not a file",
         {'R', 'I', 'F', 'F', 0, 0, 0, 4, 'W', 'A', 'V', 'E', 0, 0},
         "NOT a Standard MIDI File",
         0},
    };
    test::TempDir dir;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string path = dir / (std::string(r.name) + ".mid");
        test::write_bytes(path, r.bytes);
        // Looping for three seconds repeats the short songs: 24 ticks at division 96 last 5512.5
        // samples, so such a song runs over twenty times. A message raised per pass would break
        // the count of one.
        const played p = play(path, int64_t{44100} * 3, true);
        ASSERT_EQ(p.messages.size(), 1u);
        EXPECT_NE(p.messages[0].find(r.message), std::string::npos) << p.messages[0];
        size_t note_ons = 0;
        // Limiting the count to time 0 leaves out the later passes, so the figure equals the
        // number of tracks that played.
        for (const heard_midi& h : p.channel) note_ons += (h.midi & 0xF0) == 0x90 && h.time == 0 ? 1 : 0;
        EXPECT_EQ(note_ons, r.note_ons);
    }
}

TEST(MidiFilePlayer, AMissingFileIsReportedByTheNameGiven) {
    const played p = play("/nonexistent/folder/song", 1000);
    ASSERT_EQ(p.messages.size(), 1u);
    EXPECT_NE(
        p.messages[0].find(" : Cannot Find/Load this file.  Check your Audio Preferences MIDI path setting: "
                           "/nonexistent/folder/song"),
        std::string::npos)
        << p.messages[0];
    // The full list is checked, not just the channel messages, so without a song not even a clock
    // or a start message may go out.
    EXPECT_TRUE(p.all.empty());
}

// Frame-based divisions count ticks per second: 25 frames of 40 ticks is a millisecond a tick.
TEST(SmfReader, FrameDivisionsCountTicksPerSecond) {
    struct row {
        uint8_t hi, lo;
        double ticks_per_second;
    };
    // The high byte is the negative frame rate in two's complement: 0xE7 is -25, and 25 * 40 gives
    // 1000. The value -29 (0xE3) stands for 29.97 frames a second, hence 2 * 29.97 = 59.94, and
    // 0xE8 is -24, hence 24 * 80 = 1920.
    for (const row& r : {row{0xE7, 0x28, 1000.0}, row{0xE3, 2, 59.94}, row{0xE8, 80, 1920.0}}) {
        const std::vector<uint8_t> bytes = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 0, r.hi, r.lo};
        const smf_song song = read_smf(bytes.data(), bytes.size());
        EXPECT_TRUE(song.error.empty());
        EXPECT_DOUBLE_EQ(song.ticks_per_second, r.ticks_per_second);
        // Zero marks the song as timed by frames, as a frame division has no quarter note to
        // count. The header announces no tracks, and that alone is not an error.
        EXPECT_EQ(song.ticks_per_quarter, 0);
    }
}

// A file is judged by its first bytes and its size before anything of it is read whole: a 3 GB
// file (sparse here) that is no MIDI file, or one that starts as one but is past the bound, is
// refused having allocated a few bytes; what is not a regular file is refused with the system's
// cause; a song at the bound's side reads.
TEST(SmfReader, AFileIsJudgedByItsHeaderAndSizeBeforeItIsRead) {
    test::TempDir dir;
    // Writes the head, then stretches the file to the given size; the added part reads as zeros.
    // An empty head therefore makes a file with no MIDI signature at all.
    const auto sparse = [&](const std::string& name, const std::string& head, uint64_t size) {
        const std::string path = dir / name;
        std::ofstream(path) << head;
        std::filesystem::resize_file(path, size);
        return path;
    };
    const std::string fifo = dir / "pipe.mid";
    // Opening a pipe for reading in the ordinary way waits for a writer, and none comes here. The
    // reader must recognise the pipe without such a wait, or the test would hang.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    constexpr uint64_t three_gb = uint64_t{3} << 30;
    const std::string midi_head("MThd\0\0\0\6\0\0\0\1\0\140", 14);
    struct row {
        const char* name;
        std::string path;
        bool opened;      // false: read_smf_file refused the path itself, saying why
        std::string says; // the error or the reason
    };
    // There are two ways to be turned down. If the path itself is no readable file, the call
    // returns false and the reason is in why. If the file opens but its content or size is
    // refused, the call returns true and the text is in song.error.
    const row rows[] = {
        {"3 GB of zeros", sparse("zeros.mid", "", three_gb), true, smf_not_a_midi_file},
        {"3 GB after a MIDI header", sparse("huge.mid", midi_head, three_gb), true,
         "This MIDI file holds 3221225472 bytes; at most 67108864 (64 MiB) are read."},
        {"one byte past the bound", sparse("over.mid", midi_head, smf_max_file_bytes + 1), true,
         "This MIDI file holds 67108865 bytes; at most 67108864 (64 MiB) are read."},
        {"three bytes", sparse("short.mid", "MTh", 3), true, smf_not_a_midi_file},
        {"named pipe", fifo, false, "access denied (is a named pipe, not a file)"},
        {"folder", dir.make_folder("songs.mid"), false, "access denied (is a folder)"},
        {"missing", dir / "missing.mid", false, "file not found (cannot open: No such file or directory)"},
    };
    ASSERT_TRUE(test::install_allocation_counter());
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        smf_song song;
        std::string why;
        // The largest single allocation is reset for each row, and counting is on just around the
        // call, so strings built by the test itself do not enter the figure.
        test::allocations_largest = 0;
        test::allocations_counting = true;
        const bool opened = read_smf_file(r.path, song, why);
        test::allocations_counting = false;
        EXPECT_EQ(opened, r.opened);
        EXPECT_EQ(opened ? song.error : why, r.says);
        // Every row is a failure, so refused has to be set exactly where the file was opened and
        // then turned down, and stay clear where the path was rejected.
        EXPECT_EQ(song.refused, r.opened);
        EXPECT_TRUE(song.bytes.empty());
        // 64 KiB leaves room for small buffers and message texts but lies far below the files'
        // sizes, so reading one whole would be noticed.
        EXPECT_LT(test::allocations_largest.load(), size_t{64} << 10);
    }
    // A song that fits reads whole.
    smf_song song;
    std::string why;
    // The smallest complete song: a 14-byte header and a 12-byte track with just its end event.
    // All 26 bytes must be found in song.bytes afterwards, unlike in the refused cases.
    const std::string whole = midi_head + std::string("MTrk\0\0\0\4\0\377\57\0", 12);
    std::ofstream(dir / "song.mid", std::ios::binary) << whole;
    ASSERT_TRUE(read_smf_file(dir / "song.mid", song, why)) << why;
    EXPECT_TRUE(song.error.empty()) << song.error;
    EXPECT_EQ(song.tracks_read, 1);
    EXPECT_EQ(song.bytes.size(), whole.size());
}

// The cursor merges the tracks as the player needs them: by tick, then track, then file order;
// running status, tempos (0 left out) and a track that stops at its damage.
TEST(SmfReader, TheCursorMergesTracksByTickThenTrack) {
    // The second event has no status byte and takes over 0x90 from the first. The tempo of 0
    // yields no event, but its delta of 5 still counts: 10 + 5 + 5 puts the note-off at tick 20.
    const std::vector<uint8_t> first = {0,  0x90, 60,   100,                   // tick 0
                                        10, 62,   100,                         // tick 10, running status
                                        0,  0xFF, 0x51, 3,   0x07, 0xA1, 0x20, // tempo 500000
                                        5,  0xFF, 0x51, 3,   0,    0,    0,    // tempo 0, left out
                                        5,  0x80, 60,   0,                     // tick 20
                                        0,  0xF8};                             // damaged here
    const std::vector<uint8_t> second = {10, 0x91, 64, 90, 0, 0xC1, 5, 0, 0xFF, 0x2F, 0};
    std::vector<uint8_t> bytes = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0, 96};
    for (const std::vector<uint8_t>* t : {&first, &second}) {
        // One byte is enough for the length because the tracks are 27 and 11 bytes long; the three
        // higher length bytes are written as zeros.
        const auto n = static_cast<uint8_t>(t->size());
        bytes.insert(bytes.end(), {'M', 'T', 'r', 'k', 0, 0, 0, n});
        bytes.insert(bytes.end(), t->begin(), t->end());
    }
    const smf_song song = read_smf(bytes.data(), bytes.size());
    // Damage inside a track counts as a problem and not as an error, so the song stays playable
    // with what was read before the damage.
    ASSERT_TRUE(song.error.empty()) << song.error;
    EXPECT_EQ(song.problems.size(), 2u); // the tempo of 0 and the damage
    EXPECT_EQ(song.end_tick, 20u);
    // At tick 10 both events of track 0, the tempo included, come before those of track 1. The
    // data field holds a packed word for channel events and microseconds a quarter for tempos
    // (0x07A120 is 500000). A program change has one data byte, so its upper byte stays 0.
    const std::vector<smf_event> expected = {
        {0, 0, smf_event::channel, 0x90 | 60 << 8 | 100 << 16},
        {10, 0, smf_event::channel, 0x90 | 62 << 8 | 100 << 16},
        {10, 0, smf_event::tempo, 500000},
        {10, 1, smf_event::channel, 0x91 | 64 << 8 | 90 << 16},
        {10, 1, smf_event::channel, 0xC1 | 5 << 8},
        {20, 0, smf_event::channel, 0x80 | 60 << 8},
    };
    EXPECT_EQ(song.event_count, expected.size());
    smf_cursor cursor;
    cursor.reset(song);
    // The second pass runs after rewind() and must give the same events, which is what looping
    // relies on: running status and the tick sum of each track have to start afresh.
    for (int pass = 0; pass < 2; ++pass, cursor.rewind()) {
        for (size_t i = 0; i < expected.size(); ++i, cursor.next()) {
            SCOPED_TRACE(std::to_string(pass) + " " + std::to_string(i));
            // The cursor is asked before event() is read, so a list that ends early stops the test
            // here. The check after the loop catches the opposite case, a cursor with events left
            // over.
            ASSERT_FALSE(cursor.done());
            EXPECT_EQ(cursor.event().tick, expected[i].tick);
            EXPECT_EQ(cursor.event().track, expected[i].track);
            EXPECT_EQ(cursor.event().kind, expected[i].kind);
            EXPECT_EQ(cursor.event().data, expected[i].data);
        }
        EXPECT_TRUE(cursor.done());
    }
}

} // namespace
} // namespace kv
