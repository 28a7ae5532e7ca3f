// The render tool plays a document through the program's engine host into a WAV file, judged by
// sox and the Python pitch measurement; a bad document or bad use writes nothing.

#include "model/document/container.h"
#include "model/document/document.h"
#include "model/document/objects/plug.h"
#include "model/document/objects/ug.h"
#include "model/document/storage/imbedded_file.h"
#include "platform/framework/user_services.h"
#include "support/temp_dir.h"
#include "tools/module_rig.h"
#include "tools/patch_builder.h"
#include "tools/reference_check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kv {
namespace {

std::string render_command(const std::string& arguments) {
    return std::string("'") + KV_RENDER_PATH + "' " + arguments;
}

std::string example(const std::string& name) {
    return std::string(KV_SOURCE_DIR) + "/examples/" + name;
}

TEST(RenderTool, TheSineExamplePlaysFourFortyHertzForTheGivenLengthAndRate) {
    test::TempDir dir;
    const std::string out = dir / "sine.wav";
    const test::judge_result r =
        test::run_judge(render_command("'" + example("sine.kv1") + "' '" + out + "' 1.5 48000 64"));
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(test::run_judge("soxi -V1 -r '" + out + "'").output, "48000\n");
    EXPECT_EQ(test::run_judge("soxi -V1 -c '" + out + "'").output, "2\n");
    EXPECT_EQ(test::run_judge("soxi -V1 -s '" + out + "'").output, "72000\n");
    const test::judge_result pitch = test::run_python("osc_reference.py", "pitch '" + out + "' 48000 440");
    EXPECT_EQ(pitch.exit_code, 0) << pitch.output;
}

// The phase-distortion example sounds: sox finds a full second of a loud signal in both channels.
TEST(RenderTool, ThePhaseDistortionExampleSounds) {
    test::TempDir dir;
    const std::string out = dir / "pd.wav";
    const test::judge_result r =
        test::run_judge(render_command("'" + example("phase_dist.kv1") + "' '" + out + "' 1 44100"));
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(test::run_judge("soxi -V1 -s '" + out + "'").output, "44100\n");
    const test::judge_result rms =
        test::run_judge("sox -V1 '" + out + "' -n remix 1 stat 2>&1 | grep 'RMS     amplitude'");
    ASSERT_EQ(rms.exit_code, 0) << rms.output;
    const double level = std::stod(rms.output.substr(rms.output.find(':') + 1));
    EXPECT_GT(level, 0.1) << rms.output;
    EXPECT_LT(level, 0.6) << rms.output;
}

TEST(RenderTool, MissingDamagedOrMisnamedDocumentsGiveOneLineAndNoFile) {
    test::TempDir dir;
    const std::string damaged = dir.write("damaged.kv1", std::string("KV1\x07 not a document at all", 27));
    const std::string truncated_source =
        test::run_judge("head -c 200 '" + example("sine.kv1") + "' > '" + (dir / "cut.kv1") + "' && echo ok")
            .output;
    ASSERT_EQ(truncated_source, "ok\n");
    const std::string misnamed = dir.write("patch.txt", "whatever");
    struct row {
        std::string arguments;
        int exit_code;
    };
    const std::string out = dir / "out.wav";
    const row rows[] = {
        {"'" + (dir / "missing.kv1") + "' '" + out + "' 1", 2},
        {"'" + damaged + "' '" + out + "' 1", 2},
        {"'" + (dir / "cut.kv1") + "' '" + out + "' 1", 2},
        {"'" + misnamed + "' '" + out + "' 1", 2},
        {"'" + example("sine.kv1") + "' '" + out + "' -1", 1},
        {"'" + example("sine.kv1") + "' '" + out + "' 1 12", 1},
        {"'" + example("sine.kv1") + "'", 1},
        {"'" + example("sine.kv1") + "' '" + (dir / "no/such/folder/out.wav") + "' 0.1", 4},
        // 3600 s at 384 kHz needs 11 GB of samples, past what a WAV file's sizes can say.
        {"'" + example("sine.kv1") + "' '" + out + "' 3600 384000", 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.arguments);
        const test::judge_result result = test::run_judge(render_command(r.arguments));
        EXPECT_EQ(result.exit_code, r.exit_code) << result.output;
        ASSERT_FALSE(result.output.empty());
        EXPECT_EQ(result.output.find('\n'), result.output.size() - 1) << result.output;
        EXPECT_FALSE(std::filesystem::exists(out));
        EXPECT_FALSE(std::filesystem::exists(out + ".part"));
    }
}

// The render streams to disk: a render four times as long at the highest rate (123 MB of
// samples against 31 MB) takes no more memory at its peak, give or take what a busy allocator
// may keep. Peak resident sizes come from the kernel through Python, outside the tool.
TEST(RenderTool, MemoryDoesNotGrowWithTheLength) {
    test::TempDir dir;
    const auto peak_kib = [&](const std::string& seconds) {
        const std::string out = dir / ("sine" + seconds + ".wav");
        const test::judge_result r = test::run_judge(
            "/usr/bin/python3 -c 'import resource, subprocess, sys; "
            "code = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL).returncode; "
            "print(code, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)' " +
            render_command("'" + example("sine.kv1") + "' '" + out + "' " + seconds + " 384000 64"));
        std::istringstream in(r.output);
        int code = -1;
        long kib = -1;
        in >> code >> kib;
        EXPECT_EQ(code, 0) << r.output;
        EXPECT_EQ(test::run_judge("soxi -V1 -s '" + out + "'").output,
                  std::to_string(std::stol(seconds) * 384000) + "\n");
        std::filesystem::remove(out);
        return kib;
    };
    const long short_render = peak_kib("10");
    const long long_render = peak_kib("40");
    ASSERT_GT(short_render, 0);
    EXPECT_LT(long_render - short_render, 24 * 1024)
        << "10 s: " << short_render << " KiB at the peak, 40 s: " << long_render << " KiB";
}

// A document that only records into a file of its own plays for the whole length, and the tool
// writes no file of silence beside it: the output's name stays free (or keeps what it held) and
// the report says why.
TEST(RenderTool, ADocumentWithoutASoundOutputWritesOnlyItsOwnFiles) {
    test::TempDir dir;
    const std::string document = dir / "recorder.kv1";
    const std::string take = dir / "take.wav";
    test::register_catalogue();
    ASSERT_TRUE(test::save_document(document, [&](test::patch_builder& b) {
        CUG* osc = b.add("Oscillator", "Oscillator", 10, 10);
        CUG* recorder = b.add("Wave Recorder", "Wave Recorder", 200, 10);
        b.set(recorder, "File Name", take);
        b.set(recorder, "Time Limit", "2");
        b.wire(osc, "Audio Out", recorder, "Left (Mono)");
    }));
    const std::string out = dir / "out.wav";
    const std::string kept = dir.write("kept.wav", "what the user had");
    for (const std::string& target : {out, kept}) {
        SCOPED_TRACE(target);
        std::filesystem::remove(take);
        const test::judge_result r =
            test::run_judge(render_command("'" + document + "' '" + target + "' 2 48000 64"));
        ASSERT_EQ(r.exit_code, 0) << r.output;
        EXPECT_NE(r.output.find("not written, the document has no sound output; 96000 frames"),
                  std::string::npos)
            << r.output;
        EXPECT_EQ(test::run_judge("soxi -V1 -s '" + take + "'").output, "96000\n");
        EXPECT_FALSE(std::filesystem::exists(target + ".part"));
    }
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_EQ(test::run_judge("cat '" + kept + "'").output, "what the user had");
}

// A document whose live MIDI input is recorded to `take` while a sine plays.
void write_midi_recording_document(const std::string& path, const std::string& take) {
    test::register_catalogue();
    EXPECT_TRUE(test::save_document(path, [&](test::patch_builder& b) {
        CUG* in = b.add("MIDI In", "MIDI In", 10, 10);
        CUG* recorder = b.add("MIDI Recorder", "MIDI Recorder", 200, 10);
        CUG* osc = b.add("Oscillator", "Oscillator", 10, 200);
        CUG* speakers = b.add("Audio Out", "Audio Out", 200, 200);
        b.set(recorder, "File Name", take);
        b.wire(in, "MIDI Data", recorder, "MIDI In");
        b.wire(osc, "Audio Out", speakers, "Left (Mono)");
    }));
}

// A document the running engine refuses (two live sound outputs) gives its reason and exit 3 on
// every run; the reason used to be lost whenever the engine ended before the tool read it, so it
// runs several times.
TEST(RenderTool, ADocumentTheEngineRefusesSaysWhyOnEveryRun) {
    test::TempDir dir;
    const std::string document = dir / "two_outputs.kv1";
    test::register_catalogue();
    ASSERT_TRUE(test::save_document(document, [](test::patch_builder& b) {
        CUG* osc = b.add("Oscillator", "Osc", 10, 10);
        b.wire(osc, "Audio Out", b.add("Audio Out", "Out 1", 200, 10), "Left (Mono)");
        b.wire(osc, "Audio Out", b.add("Audio Out", "Out 2", 200, 100), "Left (Mono)");
    }));
    const std::string out = dir / "out.wav";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    for (int run = 0; run < 10; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        ASSERT_LT(std::chrono::steady_clock::now(), deadline)
            << "the runs of the refused document took over 3 minutes";
        const test::judge_result result =
            test::run_judge("timeout 60 " + render_command("'" + document + "' '" + out + "' 1"));
        EXPECT_EQ(result.exit_code, 3) << result.output;
        EXPECT_NE(result.output.find("more than 1 Live Audio Out Module"), std::string::npos)
            << result.output;
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

// The song reaches the document's MIDI input on the samples mido's clock gives: the recorder in
// the patch writes each message within a millisecond of mido's time for it.
TEST(RenderTool, PlaysAMidiFileIntoTheDocumentsMidiInput) {
    test::TempDir dir;
    const std::string judge =
        std::string("/usr/bin/python3 '") + KV_SOURCE_DIR + "/tests/modules/control/smf_reference.py' ";
    ASSERT_EQ(test::run_judge(judge + "make '" + dir.path() + "'").exit_code, 0);
    const std::string document = dir / "record.kv1";
    const std::string take = dir / "take.mid";
    write_midi_recording_document(document, take);
    const test::judge_result r = test::run_judge(render_command(
        "--midi '" + (dir / "format0.mid") + "' '" + document + "' '" + (dir / "out.wav") + "' 2.5"));
    ASSERT_EQ(r.exit_code, 0) << r.output;

    std::vector<std::pair<double, int32_t>> want;
    {
        std::istringstream in(test::run_judge(judge + "times '" + (dir / "format0.mid") + "' 1000").output);
        double ms = 0;
        int32_t word = 0;
        while (in >> ms >> word) want.emplace_back(ms, word);
    }
    std::vector<std::vector<int64_t>> got;
    {
        std::istringstream in(test::run_judge(judge + "ticks '" + take + "'").output);
        int64_t tick = 0, status = 0, d1 = 0, d2 = 0;
        while (in >> tick >> status >> d1 >> d2) got.push_back({tick, status, d1, d2});
    }
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_LE(std::abs(static_cast<double>(got[i][0]) - want[i].first), 1.0);
        const int32_t word = want[i].second;
        const bool silent_on = (word & 0xF0) == 0x90 && (word >> 16) == 0;
        EXPECT_EQ(got[i][1], silent_on ? (word & 0xFF) - 0x10 : word & 0xFF);
        EXPECT_EQ(got[i][2], (word >> 8) & 0xFF);
        EXPECT_EQ(got[i][3], (word >> 16) & 0xFF);
    }
}

// A file is judged by its first bytes and its size before it is read: 16 GB (sparse) of zeros or
// after a MIDI header is refused at once with exit 2 (reading it whole ran out of memory and
// aborted), as are a missing file and a folder, with the system's cause.
TEST(RenderTool, AMidiFileNeedsAReadableFileAndAMidiInput) {
    test::TempDir dir;
    const std::string junk = dir.write("junk.mid", "MThx not a song");
    const std::string zeros = dir / "zeros.mid";
    const std::string huge = dir.write("huge.mid", std::string("MThd\0\0\0\6\0\0\0\1\0\x60", 14));
    std::ofstream(zeros).close();
    for (const std::string& path : {zeros, huge}) std::filesystem::resize_file(path, uint64_t{16} << 30);
    const std::string song = dir.write(
        "song.mid", std::string("MThd\0\0\0\6\0\0\0\1\0\x60MTrk\0\0\0\x08\0\x90\x3C\x40\0\xFF\x2F\0", 30));
    const std::string out = dir / "out.wav";
    struct row {
        std::string arguments;
        int exit_code;
        const char* text;
    };
    const row rows[] = {
        {"--midi '" + (dir / "none.mid") + "' '" + example("sine.kv1") + "' '" + out + "' 1", 2,
         "none.mid: cannot be read: file not found"},
        {"--midi '" + dir.make_folder("songs") + "' '" + example("sine.kv1") + "' '" + out + "' 1", 2,
         "songs: cannot be read: access denied (is a folder)"},
        {"--midi '" + zeros + "' '" + example("sine.kv1") + "' '" + out + "' 1", 2,
         "NOT a Standard MIDI File"},
        {"--midi '" + huge + "' '" + example("sine.kv1") + "' '" + out + "' 1", 2,
         "huge.mid: This MIDI file holds 17179869184 bytes; at most 67108864 (64 MiB) are read."},
        {"--midi '" + junk + "' '" + example("sine.kv1") + "' '" + out + "' 1", 2,
         "NOT a Standard MIDI File"},
        {"--midi '" + song + "' '" + example("sine.kv1") + "' '" + out + "' 1", 3, "has no MIDI In module"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.arguments);
        const test::judge_result result = test::run_judge(render_command(r.arguments));
        EXPECT_EQ(result.exit_code, r.exit_code) << result.output;
        EXPECT_NE(result.output.find(r.text), std::string::npos) << result.output;
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

// A damaged song plays on, and each of its problems is told once on standard error: 52 tracks
// (two past the 50 played) and a tempo of 0. A file that is no MIDI file at all is refused above.
TEST(RenderTool, ADamagedMidiFilesProblemsAreEachToldOnce) {
    test::TempDir dir;
    const std::string document = dir / "recorder.kv1";
    write_midi_recording_document(document, dir / "take.mid");
    std::string bytes("MThd\0\0\0\6\0\1\0\x34\0\x60", 14);
    // The first track: tempo 0, then a note; the others end at once.
    bytes += std::string("MTrk\0\0\0\x13\0\xFF\x51\x03\0\0\0\0\x90\x3C\x40\x30\x80\x3C\0\0\xFF\x2F\0", 27);
    for (int track = 1; track < 52; ++track) bytes += std::string("MTrk\0\0\0\4\0\xFF\x2F\0", 12);
    const std::string song = dir.write("damaged.mid", bytes);
    const std::string out = dir / "out.wav";
    const test::judge_result result = test::run_judge(
        render_command("--midi '" + song + "' '" + document + "' '" + out + "' 0.5 >/dev/null"));
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_TRUE(std::filesystem::exists(out));
    // Standard error holds the warnings and nothing else (the report goes to standard output).
    const std::string lines[] = {
        "kv_render: " + song + ": warning: This MIDI file has 52 tracks; only the first 50 are played.\n",
        "kv_render: " + song + ": warning: A tempo of 0 in this MIDI file was ignored.\n",
    };
    size_t length = 0;
    for (const std::string& line : lines) {
        const size_t at = result.output.find(line);
        EXPECT_NE(at, std::string::npos) << result.output;
        EXPECT_EQ(result.output.find(line, at + 1), std::string::npos) << "told twice: " << result.output;
        length += line.size();
    }
    EXPECT_EQ(result.output.size(), length) << result.output;
}

// The polyphonic synth example played from a MIDI file: a C major chord starts on its block, each
// note sounds at its own pitch, and the release lasts what the release slider (4 V) says: the
// sustain level 0.7 falls at the envelope's full-scale time 2^((1200 V - 8000) / 1200) s.
TEST(RenderTool, TheSynthExamplePlaysAChordAndReleasesItAsItsSliderSays) {
    test::TempDir dir;
    const std::string song = dir / "chord.mid";
    const std::string out = dir / "synth.wav";
    const std::string keys = " 60 64 67";
    const test::judge_result made =
        test::run_python("synth_reference.py", "song '" + song + "' 0.1 0.6" + keys);
    ASSERT_EQ(made.exit_code, 0) << made.output;
    const test::judge_result r = test::run_judge(
        render_command("--midi '" + song + "' '" + example("poly_synth.kv1") + "' '" + out + "' 1 48000 64"));
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const double release = 0.7 * std::exp2((1200.0 * 4.0 - 8000.0) / 1200.0);
    const test::judge_result judged = test::run_python(
        "synth_reference.py", "judge '" + out + "' 0.1 0.6 " + std::to_string(release) + " 64" + keys);
    EXPECT_EQ(judged.exit_code, 0) << judged.output;
}

// A burst of note-ons and their note-offs at the song's first tick, more than a block can take,
// then a held chord: what does not fit waits, in order, for the next blocks, so nothing is lost
// (exit status 0), no note of the burst is left hanging and the chord sounds whole.
TEST(RenderTool, TheSynthExampleTakesABurstOfNotesWholeAndThenPlaysAChord) {
    const std::string keys = " 60 64 67";
    for (const int burst : {4000, 20000, 200000}) {
        SCOPED_TRACE(burst);
        test::TempDir dir;
        const std::string song = dir / "burst.mid";
        const std::string out = dir / "synth.wav";
        const test::judge_result made = test::run_python(
            "synth_reference.py", "burst '" + song + "' " + std::to_string(burst) + " 1.5 2" + keys);
        ASSERT_EQ(made.exit_code, 0) << made.output;
        const test::judge_result r = test::run_judge(render_command(
            "--midi '" + song + "' '" + example("poly_synth.kv1") + "' '" + out + "' 2.5 48000 64"));
        ASSERT_EQ(r.exit_code, 0) << r.output;
        EXPECT_NE(r.output.find("events lost 0 "), std::string::npos) << r.output;
        const double release = 0.7 * std::exp2((1200.0 * 4.0 - 8000.0) / 1200.0);
        const test::judge_result judged =
            test::run_python("synth_reference.py", "judge-after-burst '" + out + "' 1.5 2 " +
                                                       std::to_string(release) + " 64" + keys);
        EXPECT_EQ(judged.exit_code, 0) << judged.output;
    }
}

} // namespace
} // namespace kv
