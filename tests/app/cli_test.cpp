// The program given a document on its command line: it plays it with the device of the user's
// settings until the document's writers reach their time limits or Ctrl+C arrives, and refuses
// bad use and bad documents with one line and a non-zero exit.

#include "editors/module_families.h"
#include "hosting/plugin_scan.h"
#include "hosting/vst_plugin_module.h"
#include "model/catalogue/file_kinds.h"
#include "model/catalogue/module_factory.h"
#include "model/document/container.h"
#include "model/document/document.h"
#include "model/document/objects/plug.h"
#include "model/document/objects/ug.h"
#include "model/document/storage/imbedded_file.h"
#include "platform/dynlib/dynlib.h"
#include "platform/framework/user_services.h"
#include "support/temp_dir.h"
#include "tests/app/hosted_plugin_document.h"
#include "tools/jack_server.h"
#include "tools/patch_builder.h"
#include "tools/reference_check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

// Debian's synth leaves a few of its own objects behind when it is closed; they are its own.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:amsynth_vst.so\nleak:libubsan.so\n";
}

namespace kv {
namespace {

// Settings that play to the device (by default none, paced like a sound card), in a folder of
// the test's own.
std::string program(const test::TempDir& dir, const std::string& arguments,
                    const std::string& device = "<none>") {
    dir.write("config/KORVANTIS.ini", "[KORVANTIS]\nAudio Out GUID=" + device + "\nSRATE=22050\n");
    return "env KORVANTIS_CONFIG_DIR='" + (dir / "config") + "' KORVANTIS_HOME='" + (dir / "home") + "' '" +
           KORVANTIS_PATH + "' " + arguments;
}

// How often text occurs in output.
size_t count_of(const std::string& output, const std::string& text) {
    size_t n = 0;
    for (size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + text.size()))
        ++n;
    return n;
}

// One line on standard error, ending the output.
bool one_line(const std::string& output) {
    return !output.empty() && output.find('\n') == output.size() - 1;
}

TEST(CommandLine, HelpVersionAndBadUse) {
    test::TempDir dir;
    struct row {
        std::string arguments;
        int exit_code;
        std::string starts_with;
        bool single_line;
    };
    const std::string sine = std::string(KV_SOURCE_DIR) + "/examples/sine.kv1";
    const std::string damaged = dir.write("damaged.kv1", "KV1 is not what this holds");
    const std::string text = dir.write("notes.kv1", "Hello, these are notes.\n");
    const row rows[] = {
        {"--help", 0, "usage: korvantis", false},
        {"--version", 0, "korvantis 0.1\n", true},
        {"--self-test '" + sine + "'", 1, "korvantis: --self-test takes no document", true},
        {"--loud '" + sine + "'", 1, "korvantis: unknown option '--loud'", true},
        {"'" + sine + "' '" + sine + "'", 1, "korvantis: one document at a time", true},
        {"--play '" + (dir / "missing.kv1") + "'", 2,
         "korvantis: Failed to open document. " + (dir / "missing.kv1") + ": file not found", true},
        {"--play '" + damaged + "'", 2, "korvantis: " + damaged + ": ", true},
        {"--play '" + text + "'", 2, "korvantis: " + text + ": This is not a Korvantis type file.\n", true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.arguments);
        const test::judge_result result = test::run_judge(program(dir, r.arguments));
        EXPECT_EQ(result.exit_code, r.exit_code) << result.output;
        EXPECT_EQ(result.output.rfind(r.starts_with, 0), 0u) << result.output;
        if (r.single_line) {
            EXPECT_TRUE(one_line(result.output)) << result.output;
        }
        // A path is named once, whoever added it to the message.
        for (const std::string& path : {dir / "missing.kv1", damaged}) {
            EXPECT_LE(count_of(result.output, path), 1u) << result.output;
        }
    }
    // The help names the settings file and the way to play without a sound device.
    const test::judge_result help = test::run_judge(program(dir, "--help"));
    EXPECT_NE(help.output.find(dir / "config/KORVANTIS.ini"), std::string::npos) << help.output;
    EXPECT_NE(help.output.find("<none>"), std::string::npos) << help.output;
}

// An oscillator recorded by a Wave Recorder into `recording` for `limit` seconds ("0": until the
// program is stopped).
void add_recording(test::patch_builder& b, const std::string& recording, const std::string& limit) {
    CUG* osc = b.add("Oscillator", "Osc", 10, 10);
    CUG* recorder = b.add("Wave Recorder", "Recorder", 200, 10);
    b.wire(osc, "Audio Out", recorder, "Left (Mono)");
    b.set(recorder, "File Name", recording);
    b.set(recorder, "Time Limit", limit);
}

// A document with two live sound outputs, which the engine refuses once it runs.
std::string write_two_output_document(const test::TempDir& dir) {
    register_all_modules();
    const std::string path = dir / "two_outputs.kv1";
    EXPECT_TRUE(test::save_document(path, [](test::patch_builder& b) {
        CUG* osc = b.add("Oscillator", "Osc", 10, 10);
        b.wire(osc, "Audio Out", b.add("Audio Out", "Out 1", 200, 10), "Left (Mono)");
        b.wire(osc, "Audio Out", b.add("Audio Out", "Out 2", 200, 100), "Left (Mono)");
    }));
    return path;
}

// Every engine start that fails says why, naming the Linux device, on every run, and ends with a
// non-zero exit: a device the settings name that is not there (opened, and refused, by ALSA),
// and a document the running engine refuses. The second was reported in about half the runs (the
// engine ended before the program read its message), so it runs several times.
TEST(CommandLine, AnEngineThatCannotStartSaysWhyAndExitsNonZero) {
    test::TempDir dir;
    const std::string sine = std::string(KV_SOURCE_DIR) + "/examples/sine.kv1";
    const std::string missing_device = "hw:CARD=KvNoSuchCard,DEV=0";
    const test::judge_result no_device =
        test::run_judge("timeout 60 " + program(dir, "--play '" + sine + "'", missing_device));
    EXPECT_EQ(no_device.exit_code, 3) << no_device.output;
    EXPECT_NE(no_device.output.find("ALSA output: Cannot open \"" + missing_device + "\": "),
              std::string::npos)
        << no_device.output;
    EXPECT_EQ(no_device.output.find("DirectSound"), std::string::npos) << no_device.output;

    const std::string two = write_two_output_document(dir);
    constexpr int runs = 10;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(4);
    for (int run = 0; run < runs; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        ASSERT_LT(std::chrono::steady_clock::now(), deadline)
            << "the runs of the refused document took over 4 minutes";
        const test::judge_result refused =
            test::run_judge("timeout 60 " + program(dir, "--play '" + two + "'"));
        EXPECT_EQ(refused.exit_code, 3) << refused.output;
        EXPECT_EQ(count_of(refused.output, "more than 1 Live Audio Out Module"), 1u) << refused.output;
    }
}

// A patch that warns while it is built (a MIDI Automator outside a program domain) and then
// fails to start (a feedback path): both headless programs end with exit 3 and name the feedback,
// not the warning shown before it, and point at no red wires they cannot show.
TEST(CommandLine, AFailedStartIsNamedByItsOwnReasonNotAnEarlierWarning) {
    test::TempDir dir;
    register_all_modules();
    const std::string path = dir / "warns_then_fails.kv1";
    ASSERT_TRUE(test::save_document(path, [](test::patch_builder& b) {
        auto* box = dynamic_cast<CContainer*>(b.add("Container", "Box", 10, 200));
        ASSERT_NE(box, nullptr);
        test::patch_builder inside{*box};
        inside.add("MIDI Automator", "Automator", 10, 10);
        b.ok = b.ok && inside.ok;
        CUG* ceil = b.add("Ceil", "Ceil", 10, 10);
        CUG* pass = b.add("All Pass", "Pass", 200, 10);
        b.wire(pass, "Output", ceil, "Signal in");
        b.wire(ceil, "Signal Out", pass, "Signal");
    }));
    const std::string out = dir / "out.wav";
    for (const std::string& command :
         {program(dir, "--play '" + path + "'"), "env KORVANTIS_CONFIG_DIR='" + (dir / "config") +
                                                     "' KORVANTIS_HOME='" + (dir / "home") + "' '" +
                                                     KV_RENDER_PATH + "' '" + path + "' '" + out + "' 1"}) {
        SCOPED_TRACE(command);
        const test::judge_result result = test::run_judge("timeout 60 " + command);
        EXPECT_EQ(result.exit_code, 3) << result.output;
        const size_t last = result.output.rfind('\n', result.output.size() - 2);
        const std::string last_line = result.output.substr(last == std::string::npos ? 0 : last + 1);
        EXPECT_NE(last_line.find(path + ": This patch contains a FEEDBACK path, Please remove."),
                  std::string::npos)
            << result.output;
        EXPECT_EQ(last_line.find("Midi Automator"), std::string::npos) << result.output;
        EXPECT_EQ(result.output.find(" in red"), std::string::npos) << result.output;
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

// Without a display the window program says so in one line and fails; --play needs none.
TEST(CommandLine, WithoutADisplayTheWindowProgramSaysSo) {
    test::TempDir dir;
    const std::string sine = std::string(KV_SOURCE_DIR) + "/examples/sine.kv1";
    for (const std::string& arguments : {std::string(), "'" + sine + "'"}) {
        SCOPED_TRACE(arguments);
        const test::judge_result result = test::run_judge(
            "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb " + program(dir, arguments));
        EXPECT_EQ(result.exit_code, 1) << result.output;
        EXPECT_EQ(result.output.rfind("korvantis: no display", 0), 0u) << result.output;
        EXPECT_TRUE(one_line(result.output)) << result.output;
    }
}

// The self test leaves its log in the temporary folder and answers with its exit code.
TEST(CommandLine, SelfTestWritesItsLogToTheTemporaryFolder) {
    test::TempDir dir;
    std::filesystem::create_directories(dir / "tmp");
    const test::judge_result result =
        test::run_judge("env TMPDIR='" + (dir / "tmp") + "' " + program(dir, "--self-test"));
    EXPECT_EQ(result.exit_code, 0) << result.output;
    const std::string log = dir / "tmp/korvantis_self_test.txt";
    EXPECT_NE(result.output.find(log), std::string::npos) << result.output;
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "Log file opened.\n"
                          "Signal pass though : OK\n"
                          "Status pass though : OK\n"
                          "Log file closed.\n");
    // A log that cannot be written (a folder holds its name) is a failure, reported on one line.
    std::filesystem::create_directories(dir / "blocked/korvantis_self_test.txt");
    const test::judge_result nowhere =
        test::run_judge("env TMPDIR='" + (dir / "blocked") + "' " + program(dir, "--self-test"));
    EXPECT_NE(nowhere.exit_code, 0);
    EXPECT_TRUE(one_line(nowhere.output)) << nowhere.output;
}

// A document whose recorder has a time limit plays until the limit and then ends by itself.
TEST(CommandLine, PlaysUntilTheWritersTimeLimit) {
    test::TempDir dir;
    const std::string recording = dir / "recording.wav";
    register_all_modules();
    ASSERT_TRUE(test::save_document(dir / "limited.kv1",
                                    [&](test::patch_builder& b) { add_recording(b, recording, "0.5"); }));
    const test::judge_result result =
        test::run_judge("timeout 20 " + program(dir, "--play '" + (dir / "limited.kv1") + "'"));
    EXPECT_EQ(result.exit_code, 0) << result.output;
    ASSERT_TRUE(std::filesystem::exists(recording)) << result.output;
    EXPECT_EQ(test::run_judge("soxi -V1 -s '" + recording + "'").output, "11025\n");
}

// A recording killed part way (SIGKILL: no clean stop) leaves a file that a WAV reader outside
// the program plays: the side file the recorder writes, whose header holds all but about the
// last second of what reached the disk, and a sine in it.
TEST(CommandLine, ARecordingKilledPartWayLeavesAPlayableFile) {
    test::TempDir dir;
    const std::string recording = dir / "take.wav";
    register_all_modules();
    ASSERT_TRUE(test::save_document(dir / "endless.kv1",
                                    [&](test::patch_builder& b) { add_recording(b, recording, "0"); }));
    const std::string side = dir / "take.recording.wav";
    const std::string log = dir / "log";
    // Killed once the side file holds three seconds of 16-bit stereo at 22050 Hz (six of mono), or
    // after 60 s, when the checks below fail. env runs the program in its own process, so the kill
    // reaches the program itself.
    const std::string wait_for_three_seconds = "for i in $(seq 600); do kill -0 $pid 2>/dev/null || break; "
                                               "[ \"$(stat -c %s '" +
                                               side +
                                               "' 2>/dev/null || echo 0)\" -gt 264644 ] "
                                               "&& break; sleep 0.1; done";
    const test::judge_result run = test::run_judge(
        "(" + program(dir, "--play '" + (dir / "endless.kv1") + "'") + " 2>'" + log + "' & pid=$!; " +
        wait_for_three_seconds + "; kill -KILL $pid; wait $pid; cat '" + log + "' >&2)");
    ASSERT_TRUE(std::filesystem::exists(side)) << run.output;
    EXPECT_FALSE(std::filesystem::exists(recording)) << "only a clean stop names the file";
    const auto on_disk = static_cast<int64_t>(std::filesystem::file_size(side)) - 44;
    ASSERT_GT(on_disk, 264600) << run.output;
    const test::judge_result judged =
        test::run_judge("/usr/bin/python3 -c 'import sys, wave, struct\n"
                        "w = wave.open(sys.argv[1])\n"
                        "n = w.getnframes()\n"
                        "s = struct.unpack(\"<%dh\" % (n * w.getnchannels()), w.readframes(n))\n"
                        "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), n, max(s))' '" +
                        side + "'");
    ASSERT_EQ(judged.exit_code, 0) << judged.output;
    std::istringstream fields(judged.output);
    int channels = 0, width = 0, rate = 0, peak = 0;
    int64_t frames = 0;
    fields >> channels >> width >> rate >> frames >> peak;
    ASSERT_TRUE(channels == 1 || channels == 2) << judged.output;
    EXPECT_EQ(width, 2);
    EXPECT_EQ(rate, 22050);
    // All but about the last second (the header's one-second rounds, with room for a late one).
    const int64_t frames_on_disk = on_disk / (2 * channels);
    EXPECT_LE(frames, frames_on_disk);
    EXPECT_GE(frames, frames_on_disk - 22050 * 3 / 2)
        << "header " << frames << " frames, disk " << frames_on_disk;
    EXPECT_GT(peak, 10000) << "the oscillator's sine";
}

// A damaged song a MIDI Player plays is told once per problem, and the document plays on: 52
// tracks (two past the 50 played) and a tempo of 0.
TEST(CommandLine, ADamagedMidiFilesProblemsAreEachToldOnce) {
    test::TempDir dir;
    std::string bytes("MThd\0\0\0\6\0\1\0\x34\0\x60", 14);
    bytes += std::string("MTrk\0\0\0\x13\0\xFF\x51\x03\0\0\0\0\x90\x3C\x40\x30\x80\x3C\0\0\xFF\x2F\0", 27);
    for (int track = 1; track < 52; ++track) bytes += std::string("MTrk\0\0\0\4\0\xFF\x2F\0", 12);
    const std::string song = dir.write("damaged.mid", bytes);
    register_all_modules();
    ASSERT_TRUE(test::save_document(dir / "song.kv1", [&](test::patch_builder& b) {
        b.set(b.add("MIDI Player", "Song", 10, 200), "File Name", song);
        add_recording(b, dir / "take.wav", "0.5");
    }));
    const test::judge_result result =
        test::run_judge("timeout 30 " + program(dir, "--play '" + (dir / "song.kv1") + "'"));
    EXPECT_EQ(result.exit_code, 0) << result.output;
    for (const char* problem : {"This MIDI file has 52 tracks; only the first 50 are played.",
                                "A tempo of 0 in this MIDI file was ignored."}) {
        EXPECT_EQ(count_of(result.output, problem), 1u) << result.output;
    }
}

// Ctrl+C stops the engine cleanly and the program ends normally.
TEST(CommandLine, InterruptStopsThePlayingEngine) {
    test::TempDir dir;
    const std::string sine = std::string(KV_SOURCE_DIR) + "/examples/sine.kv1";
    const std::string log = dir / "log";
    // The interrupt goes once the program says it plays (start-up may be slow on a loaded
    // machine); a program that does not stop within 30 s fails instead of hanging the suite.
    const test::judge_result result = test::run_judge(
        "(timeout -s KILL 30 " + program(dir, "--play '" + sine + "'") + " 2>'" + log + "' & pid=$!; " +
        "for i in $(seq 300); do grep -q 'korvantis: playing' '" + log + "' && break; sleep 0.1; done; " +
        "kill -INT $pid; wait $pid; status=$?; cat '" + log + "' >&2; exit $status)");
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_NE(result.output.find("korvantis: playing"), std::string::npos) << result.output;
}

// Settings that play to no device and take hosted plug-ins from vst_folder; the plug-ins' own
// leaks are theirs, so the leak check is off for the run.
std::string program_with_plugins(const test::TempDir& dir, const std::string& arguments,
                                 const std::string& vst_folder) {
    dir.write("config/KORVANTIS.ini",
              "[KORVANTIS]\nAudio Out GUID=<none>\nSRATE=22050\nVstPath=" + vst_folder + "\n");
    return "env HOME='" + dir.path() +
           "' ASAN_OPTIONS=detect_leaks=0:abort_on_error=0 KORVANTIS_CONFIG_DIR='" + (dir / "config") +
           "' KORVANTIS_HOME='" + (dir / "home") + "' '" + KORVANTIS_PATH + "' " + arguments;
}

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A song of one note, A3, held for ten seconds.
std::string write_held_note_song(const test::TempDir& dir) {
    std::string track("\x00\x90\x39\x64\x87\x40\x80\x39\x00\x00\xFF\x2F\x00", 13);
    return dir.write("held.mid", std::string("MThd\0\0\0\6\0\0\0\1\0\x60MTrk\0\0\0", 21) +
                                     static_cast<char>(track.size()) + track);
}

// The peak of a WAV file from a tenth of a second on, judged by numpy; negative when unread.
double peak_after_onset(const std::string& wav) {
    const test::judge_result peak =
        test::run_judge("/usr/bin/python3 -c 'import sys, numpy as np; from scipy.io import wavfile; r, d = "
                        "wavfile.read(sys.argv[1]); x = np.asarray(d, dtype=np.float64); "
                        "x = x / np.iinfo(d.dtype).max if np.issubdtype(d.dtype, np.integer) else x; "
                        "print(float(np.max(np.abs(x[r // 10:]))))' '" +
                        wav + "'");
    std::istringstream in(peak.output);
    double level = -1;
    in >> level;
    return level;
}

// Debian's amsynth, found in the settings' plug-in folder, plays a held note from a song into a
// recording that numpy hears.
TEST(CommandLine, ADebianSynthFromTheSettingsFolderIsHeard) {
    test::TempDir dir;
    register_all_modules();
    const std::string song = write_held_note_song(dir);
    const std::string recording = dir / "synth.wav";
    ASSERT_TRUE(test::save_document(dir / "synth.kv1", [&](test::patch_builder& b) {
        CUG* player = b.add("MIDI Player", "Song", 10, 10);
        b.set(player, "File Name", song);
        CUG* synth = test::insert_vst(b, "/usr/lib/vst", "amsynth_vst.so");
        CUG* recorder = b.add("Wave Recorder", "Recorder", 400, 10);
        b.wire(player, "MIDI Out", synth, "MIDI In");
        b.wire(synth, "Signal Out", recorder, "Left (Mono)");
        b.set(recorder, "File Name", recording);
        b.set(recorder, "Time Limit", "1");
    }));
    const test::judge_result result =
        test::run_judge(program_with_plugins(dir, "--play '" + (dir / "synth.kv1") + "'", "/usr/lib/vst"),
                        std::chrono::seconds(300));
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_GT(peak_after_onset(recording), 0.01) << "the note is heard\n" << result.output;
}

// The same synth played without a window through the settings' JACK device, heard at a capture
// port of a dummy server; Ctrl+C ends the run.
TEST(CommandLine, ADebianSynthPlayedWithoutAWindowIsHeardAtAJackCapturePort) {
    test::JackServer server;
    std::string why;
    if (!server.start("kvtest-play", why)) GTEST_SKIP() << why;
    if (test::find_on_path("jack_rec").empty()) GTEST_SKIP() << "jack_rec is not installed";
    test::TempDir dir;
    register_all_modules();
    const std::string song = write_held_note_song(dir);
    ASSERT_TRUE(test::save_document(dir / "synth.kv1", [&](test::patch_builder& b) {
        CUG* player = b.add("MIDI Player", "Song", 10, 10);
        b.set(player, "File Name", song);
        CUG* synth = test::insert_vst(b, "/usr/lib/vst", "amsynth_vst.so");
        b.wire(player, "MIDI Out", synth, "MIDI In");
        b.wire(synth, "Signal Out", b.add("Audio Out", "Speakers", 400, 10), "Left (Mono)");
    }));
    dir.write("config/KORVANTIS.ini", "[KORVANTIS]\nAudio Out GUID=JACK\nVstPath=/usr/lib/vst\n");
    const std::string pid_file = dir / "pid";
    // Ctrl+C comes from the test once the port was heard or given up on.
    auto played = std::async(std::launch::async, [&] {
        return test::run_judge("echo $$ > '" + pid_file + "'; exec env HOME='" + dir.path() +
                               "' ASAN_OPTIONS=detect_leaks=0:abort_on_error=0 KORVANTIS_CONFIG_DIR='" +
                               (dir / "config") + "' KORVANTIS_HOME='" + (dir / "home") + "' '" +
                               KORVANTIS_PATH + "' --play '" + (dir / "synth.kv1") + "'");
    });
    const bool connectable = test::jack_port_connectable("Korvantis:out_1");
    const std::string recording = dir / "heard.wav";
    const test::judge_result recorded =
        connectable ? test::run_judge("timeout 30 jack_rec -f '" + recording + "' -d 2 -b 16 Korvantis:out_1")
                    : test::judge_result{};
    test::run_judge("kill -INT $(cat '" + pid_file + "')");
    const test::judge_result result = played.get();
    ASSERT_TRUE(connectable) << result.output;
    ASSERT_EQ(recorded.exit_code, 0) << recorded.output;
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_GT(peak_after_onset(recording), 0.01) << "the note is heard\n" << result.output;
}

// A hosted plug-in that crashes while playing takes the program down, but is named in a marker
// the next start reads: that start says which plug-in it was and plays the document without it.
// The document on disk is untouched by the crash.
TEST(CommandLine, APluginThatCrashesWhilePlayingIsNamedAndSkippedNextTime) {
    test::TempDir dir;
    register_all_modules();
    const std::string folder = dir.make_folder("plug-ins");
    const std::string library = folder + "/crashing.so";
    std::filesystem::copy_file(KV_VST_FIXTURE_CRASH_PATH, library);
    const std::string document = dir / "crashing.kv1";
    ASSERT_TRUE(test::save_document(document, [&](test::patch_builder& b) {
        CUG* plugin = test::insert_vst(b, folder, "crashing.so");
        CUG* recorder = b.add("Wave Recorder", "Recorder", 400, 10);
        b.wire(plugin, "Signal Out", recorder, "Left (Mono)");
        b.set(recorder, "File Name", dir / "take.wav");
        b.set(recorder, "Time Limit", "0.5");
    }));
    const std::string saved = file_text(document);
    const std::string command = program_with_plugins(dir, "--play '" + document + "'", folder);

    const test::judge_result crashed = test::run_judge(command, std::chrono::seconds(300));
    EXPECT_EQ(crashed.exit_code, 128 + 6) << crashed.output; // the plug-in's abort()
    EXPECT_EQ(file_text(dir / "config/plugin_crash.txt"), library + "\n");
    EXPECT_EQ(file_text(document), saved);

    const test::judge_result next = test::run_judge(command, std::chrono::seconds(300));
    EXPECT_EQ(next.exit_code, 5) << next.output;
    EXPECT_NE(next.output.find("korvantis: The program stopped last time inside the plug-in " + library +
                               ". It is skipped until its file changes."),
              std::string::npos)
        << next.output;
    EXPECT_NE(next.output.find("VST plug-in crashing.so was skipped: " + library +
                               ": it crashed the program's last run"),
              std::string::npos)
        << next.output;
    EXPECT_FALSE(std::filesystem::exists(dir / "config/plugin_crash.txt"));
    EXPECT_EQ(file_text(document), saved);
}

// A module plug-in that crashes when it is loaded takes only the scan helper down: the program
// names it on the start that found it, skips it on every start, and plays the document.
TEST(CommandLine, AModulePluginThatCrashesWhenLoadedIsNamedOnceAndSkippedOnEveryStart) {
    test::TempDir dir;
    register_all_modules();
    const std::string modules = dir.make_folder("modules");
    const std::string library = modules + "/crashing.kvp";
    std::filesystem::copy_file(KV_WRAPPER_FIXTURE_CRASH_PATH, library);
    ASSERT_TRUE(test::save_document(
        dir / "limited.kv1", [&](test::patch_builder& b) { add_recording(b, dir / "take.wav", "0.2"); }));
    dir.write("config/KORVANTIS.ini",
              "[KORVANTIS]\nAudio Out GUID=<none>\nSRATE=22050\nModulePath=" + modules + "\n");
    const std::string command = "env KORVANTIS_CONFIG_DIR='" + (dir / "config") + "' KORVANTIS_HOME='" +
                                (dir / "home") + "' '" + KORVANTIS_PATH + "' --play '" +
                                (dir / "limited.kv1") + "'";
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        const test::judge_result result = test::run_judge(command);
        EXPECT_EQ(result.exit_code, 0) << result.output;
        EXPECT_EQ(count_of(result.output, "korvantis: Plug-in skipped: " + library + " (it "),
                  start == 0 ? 1u : 0u)
            << result.output;
        EXPECT_TRUE(std::filesystem::exists(dir / "take.wav")) << result.output;
    }
}

// A module plug-in that crashes while playing is named like a hosted one: the marker names its
// library, and the next start skips it and says the document plays without it.
TEST(CommandLine, AModulePluginThatCrashesWhilePlayingIsNamedAndSkippedNextTime) {
    test::TempDir dir;
    register_all_modules();
    const std::string modules = dir.make_folder("modules");
    const std::string library = modules + "/gain.kvp";
    std::filesystem::copy_file(KV_WRAPPER_FIXTURE_CRASH_PROCESS_PATH, library);
    set_plugin_folders("", modules);
    scan_files_of_kind(KIND_MODULE_PLUGIN);
    set_plugin_folders("", "");
    const std::string document = dir / "gain.kv1";
    ASSERT_TRUE(test::save_document(document, [&](test::patch_builder& b) {
        CUG* gain = b.add("Wrapper Fixture New", "Gain", 200, 10);
        CUG* recorder = b.add("Wave Recorder", "Recorder", 400, 10);
        b.wire(b.add("Oscillator", "Osc", 10, 10), "Audio Out", gain, "In");
        b.wire(gain, "Out", recorder, "Left (Mono)");
        b.set(recorder, "File Name", dir / "take.wav");
        b.set(recorder, "Time Limit", "0.5");
    }));
    const std::string saved = file_text(document);
    dir.write("config/KORVANTIS.ini",
              "[KORVANTIS]\nAudio Out GUID=<none>\nSRATE=22050\nModulePath=" + modules + "\n");
    const std::string command = "env ASAN_OPTIONS=detect_leaks=0:abort_on_error=0 KORVANTIS_CONFIG_DIR='" +
                                (dir / "config") + "' KORVANTIS_HOME='" + (dir / "home") + "' '" +
                                KORVANTIS_PATH + "' --play '" + document + "'";

    const test::judge_result crashed = test::run_judge(command);
    EXPECT_EQ(crashed.exit_code, 128 + 6) << crashed.output;
    EXPECT_EQ(file_text(dir / "config/plugin_crash.txt"), library + "\n");

    const test::judge_result next = test::run_judge(command);
    EXPECT_EQ(next.exit_code, 5) << next.output;
    EXPECT_NE(next.output.find("The program stopped last time inside the plug-in " + library),
              std::string::npos)
        << next.output;
    // The module's line says its library was skipped and why, not only that nothing describes it.
    EXPECT_NE(next.output.find("module plug-in 'Wrapper Fixture New' is not installed"), std::string::npos)
        << next.output;
    EXPECT_NE(next.output.find("describes it; skipped there, and so perhaps the one that holds it: " +
                               library + ": it crashed the program's last run"),
              std::string::npos)
        << next.output;
    EXPECT_EQ(file_text(document), saved);
}

// A plug-in that never returns from its processing (hosted or module plug-in) is named within
// seconds; the run ends with a failure status instead of a crash or waiting for ever, and the
// next start skips the plug-in, named, and plays the document without it.
TEST(CommandLine, APluginThatHangsWhilePlayingIsNamedEndsTheRunAndIsSkippedNextTime) {
    struct Case {
        const char* name;
        bool hosted;
        const char* fixture;
    } cases[] = {
        {"hosted", true, KV_VST_FIXTURE_HANG_PATH},
        {"module", false, KV_WRAPPER_FIXTURE_HANG_PROCESS_PATH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        register_all_modules();
        const std::string folder = dir.make_folder("plug-ins");
        const std::string library = folder + (c.hosted ? "/hanging.so" : "/hanging.kvp");
        std::filesystem::copy_file(c.fixture, library);
        if (!c.hosted) {
            set_plugin_folders("", folder);
            scan_files_of_kind(KIND_MODULE_PLUGIN);
            set_plugin_folders("", "");
        }
        const std::string document = dir / "hanging.kv1";
        ASSERT_TRUE(test::save_document(document, [&](test::patch_builder& b) {
            CUG* plugin = c.hosted ? test::insert_vst(b, folder, "hanging.so")
                                   : b.add("Wrapper Fixture Hang", "Gain", 200, 10);
            ASSERT_NE(plugin, nullptr);
            CUG* recorder = b.add("Wave Recorder", "Recorder", 400, 10);
            b.wire(b.add("Oscillator", "Osc", 10, 10), "Audio Out", plugin, c.hosted ? "Signal in" : "In");
            b.wire(plugin, c.hosted ? "Signal Out" : "Out", recorder, "Left (Mono)");
            b.set(recorder, "File Name", dir / "take.wav");
            // The plug-in hangs long before the recorder's second is up.
            b.set(recorder, "Time Limit", "1");
        }));
        const std::string saved = file_text(document);
        dir.write("config/KORVANTIS.ini", "[KORVANTIS]\nAudio Out GUID=<none>\nSRATE=22050\n" +
                                              std::string(c.hosted ? "VstPath=" : "ModulePath=") + folder +
                                              "\n");
        const std::string command = "env HOME='" + dir.path() +
                                    "' ASAN_OPTIONS=detect_leaks=0:abort_on_error=0 KORVANTIS_CONFIG_DIR='" +
                                    (dir / "config") + "' KORVANTIS_HOME='" + (dir / "home") + "' '" +
                                    KORVANTIS_PATH + "' --play '" + document + "'";

        const test::judge_result hung = test::run_judge(command, std::chrono::seconds(45));
        EXPECT_EQ(hung.exit_code, 3) << hung.output;
        EXPECT_NE(hung.output.find("korvantis: The plug-in " + library + " does not answer"),
                  std::string::npos)
            << hung.output;
        EXPECT_NE(hung.output.find("stopped, the sound engine does not answer"), std::string::npos)
            << hung.output;
        EXPECT_EQ(file_text(document), saved);

        const test::judge_result next = test::run_judge(command, std::chrono::seconds(45));
        EXPECT_EQ(next.exit_code, 5) << next.output;
        EXPECT_NE(next.output.find("Plug-in skipped: " + library + " (it stopped answering while playing)"),
                  std::string::npos)
            << next.output;
    }
}

} // namespace
} // namespace kv
