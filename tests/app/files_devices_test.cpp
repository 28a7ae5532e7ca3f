// Files and devices that fail under a playing program: a recording that meets a full disk keeps a
// playable file of what fitted and fails the run; a sound server that goes away fails the run and
// is named as the user chose it; a named pipe given as any file the programs read is refused at
// once, by name, instead of holding the program for ever.

#include "editors/module_families.h"
#include "model/document/objects/ug.h"
#include "support/command.h"
#include "support/temp_dir.h"
#include "tools/jack_server.h"
#include "tools/patch_builder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

// A namespace of its own: the folder's tests compile several to a unit.
namespace kv::files_devices_test {
namespace {

using namespace std::chrono_literals;

std::string quoted(const std::string& text) {
    return test::shell_quoted(text);
}

// The program with settings of the test's own folder; device "<none>" plays paced, without sound.
std::string program(const test::TempDir& dir, const std::string& arguments,
                    const std::string& device = "<none>") {
    dir.write("config/KORVANTIS.ini", "[KORVANTIS]\nAudio Out GUID=" + device + "\nSRATE=22050\n");
    return "env KORVANTIS_CONFIG_DIR=" + quoted(dir / "config") + " KORVANTIS_HOME=" + quoted(dir / "home") +
           " " + quoted(KORVANTIS_PATH) + " " + arguments;
}

// An oscillator recorded in stereo 32-bit float for `limit` seconds (0: until stopped).
void add_stereo_recording(test::patch_builder& b, const std::string& recording, const std::string& limit) {
    CUG* osc = b.add("Oscillator", "Osc", 10, 10);
    CUG* recorder = b.add("Wave Recorder", "Recorder", 200, 10);
    b.wire(osc, "Audio Out", recorder, "Left (Mono)");
    b.wire(osc, "Audio Out", recorder, "Right");
    b.set(recorder, "File Name", recording);
    b.set(recorder, "Format", "1"); // 32-bit float
    b.set(recorder, "Time Limit", limit);
}

// Whether this system lets a process mount a file system of its own (root in a mount namespace).
bool can_mount_here() {
    test::TempDir probe;
    const std::string where = probe.make_folder("m");
    return test::run_judge("unshare -m sh -c " + quoted("mount -t tmpfs -o size=1m tmpfs " + quoted(where)),
                           20s)
               .exit_code == 0;
}

// The fields of a WAV file as a reader outside the program sees them: channels, width in bytes,
// rate, frames, peak; and whether the header's data size is what the file holds.
struct wave_seen {
    bool read = false;
    int channels = 0, width = 0, rate = 0;
    long long frames = 0;
    double peak = 0;
    std::string output;
};

wave_seen look_at(const std::string& path) {
    // The standard library's reader takes integer PCM only; the float form is read by hand, with
    // the header's data size checked against the bytes the file holds.
    const test::judge_result judged =
        test::run_judge("/usr/bin/python3 -c " +
                        quoted("import sys, struct\n"
                               "b = open(sys.argv[1], 'rb').read()\n"
                               "assert b[0:4] == b'RIFF' and b[8:16] == b'WAVEfmt '\n"
                               "assert struct.unpack('<I', b[4:8])[0] == len(b) - 8\n"
                               "tag, ch, rate = struct.unpack('<HHI', b[20:28])\n"
                               "bits = struct.unpack('<H', b[34:36])[0]\n"
                               "assert b[36:40] == b'data'\n"
                               "size = struct.unpack('<I', b[40:44])[0]\n"
                               "assert size == len(b) - 44 and size % (ch * bits // 8) == 0\n"
                               "n = size // (ch * bits // 8)\n"
                               "s = struct.unpack('<%df' % (n * ch), b[44:]) if tag == 3 else [0]\n"
                               "print(ch, bits // 8, rate, n, max(abs(x) for x in s))\n") +
                        " " + quoted(path));
    wave_seen seen;
    seen.output = judged.output;
    if (judged.exit_code != 0) return seen;
    std::istringstream fields(judged.output);
    fields >> seen.channels >> seen.width >> seen.rate >> seen.frames >> seen.peak;
    seen.read = !fields.fail();
    return seen;
}

// The command under a 2 MiB file-size limit, with the signal that goes with it at its default
// (ending the process) as a user's shell leaves it: only the program's own start keeps it alive.
// This test program may itself ignore the signal, which every child would inherit.
std::string under_size_limit(const std::string& command) {
    return "env --default-signal=XFSZ prlimit --fsize=2097152 " + command;
}

// Room for about 1 to 2 MB, made by a file size limit (any system) or by a 2 MB file system of
// the test's own (where mounting is allowed); and a read-only file system.
struct room_case {
    const char* name;
    bool needs_mount;
    // Runs the command line inside the limited room made in folder.
    std::string (*wrap)(const std::string& folder, const std::string& command);
    const char* cause;
    bool full; // false: nothing can be written at all
};

const room_case rooms[] = {
    {"file size limit", false,
     [](const std::string&, const std::string& command) { return under_size_limit(command); },
     "the file size limit is reached (cannot write: File too large)", true},
    {"2 MB file system", true,
     [](const std::string& folder, const std::string& command) {
         return "unshare -m sh -c " +
                quoted("mount -t tmpfs -o size=2m tmpfs " + quoted(folder) + " && exec " + command);
     },
     "disk full", true},
    {"read-only file system", true,
     [](const std::string& folder, const std::string& command) {
         return "unshare -m sh -c " +
                quoted("mount -t tmpfs -o size=2m,ro tmpfs " + quoted(folder) + " && exec " + command);
     },
     "the file system is read-only", false},
};

// A Wave Recorder asked for 30 s of stereo float (5.3 MB) into a room too small: the recording
// stops where the room ends, the file under the chosen name plays what fitted (header made
// right), the message names the file and the cause, and the run fails. A read-only file system
// refuses the recording at its start, by name and cause.
TEST(FilesAndDevices, ARecordingThatMeetsAFullDiskKeepsWhatFittedAndFailsTheRun) {
    const bool mountable = can_mount_here();
    register_all_modules();
    for (const room_case& c : rooms) {
        SCOPED_TRACE(c.name);
        if (c.needs_mount && !mountable) {
            std::printf("skipped \"%s\": this system lets no process mount a file system\n", c.name);
            continue;
        }
        test::TempDir dir;
        const std::string small = dir.make_folder("small");
        const std::string recording = small + "/take.wav";
        ASSERT_TRUE(test::save_document(
            dir / "long.kv1", [&](test::patch_builder& b) { add_stereo_recording(b, recording, "30"); }));
        const std::string command = program(dir, "--play " + quoted(dir / "long.kv1"));
        // The file is looked at inside the same room, before the file system goes with the namespace.
        const std::string look = dir / "kept.wav";
        const test::judge_result result =
            test::run_judge(c.wrap(small, "sh -c " + quoted(command + "; status=$?; cp " + quoted(recording) +
                                                            " " + quoted(look) + " 2>/dev/null; ls " +
                                                            quoted(small) + " >&2; exit $status")),
                            120s);
        EXPECT_EQ(result.exit_code, 3) << result.output;
        EXPECT_NE(result.output.find(recording), std::string::npos) << result.output;
        EXPECT_NE(result.output.find(c.cause), std::string::npos) << result.output;
        if (!c.full) {
            EXPECT_FALSE(std::filesystem::exists(look)) << result.output;
            continue;
        }
        ASSERT_TRUE(std::filesystem::exists(look)) << "the take is gone\n" << result.output;
        EXPECT_NE(result.output.find("the file keeps the"), std::string::npos) << result.output;
        // Nothing but the take is left in the room (no side file of the recording).
        EXPECT_EQ(result.output.find("take.recording"), std::string::npos) << result.output;
        const wave_seen seen = look_at(look);
        ASSERT_TRUE(seen.read) << seen.output;
        EXPECT_EQ(seen.channels, 2);
        EXPECT_EQ(seen.width, 4);
        EXPECT_EQ(seen.rate, 22050);
        // At least half a megabyte of the room was filled with whole frames, and the sine is in them.
        EXPECT_GE(seen.frames * 8, 512 * 1024) << seen.output;
        EXPECT_LT(seen.frames, 30LL * 22050);
        EXPECT_GT(seen.peak, 0.3) << seen.output;
    }
}

// The render tool into the same rooms: it fails with the name given and the system's cause, and
// leaves nothing behind.
TEST(FilesAndDevices, ARenderThatCannotBeWrittenSaysWhy) {
    const bool mountable = can_mount_here();
    register_all_modules();
    test::TempDir dir;
    ASSERT_TRUE(test::save_document(dir / "tone.kv1", [&](test::patch_builder& b) {
        b.wire(b.add("Oscillator", "Osc", 10, 10), "Audio Out", b.add("Audio Out", "Speakers", 200, 10),
               "Left (Mono)");
    }));
    for (const room_case& c : rooms) {
        SCOPED_TRACE(c.name);
        if (c.needs_mount && !mountable) {
            std::printf("skipped \"%s\": this system lets no process mount a file system\n", c.name);
            continue;
        }
        const std::string small = dir.make_folder(std::string("small ") + c.name);
        const std::string out = small + "/o.wav";
        // 10 s of stereo float at 44100 Hz: 3.5 MB.
        const test::judge_result result = test::run_judge(
            c.wrap(small, "sh -c " + quoted(quoted(KV_RENDER_PATH) + " " + quoted(dir / "tone.kv1") + " " +
                                            quoted(out) + " 10; status=$?; ls -A " + quoted(small) +
                                            "; exit $status")),
            120s);
        EXPECT_EQ(result.exit_code, 4) << result.output;
        EXPECT_NE(result.output.find(out + ": cannot be written: " + c.cause), std::string::npos)
            << result.output;
        EXPECT_EQ(result.output.find("o.wav\n"), std::string::npos) << "a file was left\n" << result.output;
    }
}

// A document saved under a 2 MiB file-size limit by a program of ours in its own signal state (the
// signal at its default, as a user's shell leaves it): the save fails naming the limit, the old
// file is kept and nothing is left beside it. The window program's File > Save takes the same code.
TEST(FilesAndDevices, ADocumentSavedPastAFileSizeLimitKeepsTheOldFile) {
    test::TempDir dir;
    register_all_modules();
    const std::string big = dir / "big.kv1";
    // A recorder's file name of 1.5 million characters: some 3 MB of document.
    ASSERT_TRUE(test::save_document(big, [&](test::patch_builder& b) {
        b.set(b.add("Wave Recorder", "Recorder", 10, 10), "File Name", std::string(1500000, 'a'));
    }));
    ASSERT_GT(std::filesystem::file_size(big), 2u << 20);
    const std::string folder = dir.make_folder("songs");
    const std::string kept = dir.write("songs/song.kv1", "old bytes");
    const test::judge_result result = test::run_judge(
        under_size_limit(quoted(KVDOC_TOOL_PATH) + " roundtrip " + quoted(big) + " " + quoted(kept)), 120s);
    EXPECT_EQ(result.exit_code, 2) << result.output;
    EXPECT_NE(result.output.find(kept + ": the file size limit is reached (cannot write: File too large)"),
              std::string::npos)
        << result.output;
    EXPECT_EQ(dir.read("songs/song.kv1"), "old bytes");
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
}

// A JACK server that goes away while the program plays through it ends the run with a non-zero
// status and a message naming the device as the settings chose it (JACK), not as the interface
// behind it.
TEST(FilesAndDevices, AJackServerEndedWhilePlayingFailsTheRunAndIsNamed) {
    test::JackServer server;
    std::string why;
    if (!server.start("kvtest-lost", why)) GTEST_SKIP() << why;
    test::TempDir dir;
    register_all_modules();
    ASSERT_TRUE(test::save_document(dir / "tone.kv1", [&](test::patch_builder& b) {
        b.wire(b.add("Oscillator", "Osc", 10, 10), "Audio Out", b.add("Audio Out", "Speakers", 200, 10),
               "Left (Mono)");
    }));
    const std::string command = program(dir, "--play " + quoted(dir / "tone.kv1"), "JACK");
    auto played = std::async(std::launch::async,
                             [&] { return test::run_judge("ASAN_OPTIONS=detect_leaks=0 " + command, 120s); });
    const bool playing = test::jack_port_connectable("Korvantis:out_1");
    server.terminate();
    const test::judge_result result = played.get();
    ASSERT_TRUE(playing) << result.output;
    EXPECT_NE(result.exit_code, 0) << result.output;
    EXPECT_NE(result.exit_code, 124) << "the program did not end\n" << result.output;
    EXPECT_NE(result.output.find("The JACK device stopped"), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("ASIO"), std::string::npos) << result.output;
}

// A named pipe without a writer, given as each kind of file the programs read, is refused at once
// with its name; before, opening it waited for a writer for ever. The deadline only catches a
// program that waits.
TEST(FilesAndDevices, NamedPipesAreRefusedByNameInEveryProgram) {
    test::TempDir dir;
    register_all_modules();
    const std::string pipe_doc = dir / "pipe.kv1";
    const std::string pipe_wav = dir / "pipe.wav";
    const std::string pipe_mid = dir / "pipe.mid";
    const std::string pipe_sf2 = dir / "pipe.sf2";
    for (const std::string& p : {pipe_doc, pipe_wav, pipe_mid, pipe_sf2})
        ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
    ASSERT_TRUE(test::save_document(dir / "reads.kv1", [&](test::patch_builder& b) {
        CUG* osc = b.add("Oscillator", "Osc", 10, 10);
        CUG* recorder = b.add("Wave Recorder", "Recorder", 200, 10);
        b.wire(osc, "Audio Out", recorder, "Left (Mono)");
        b.set(recorder, "File Name", dir / "out.wav");
        b.set(recorder, "Time Limit", "0.5");
        b.set(b.add("Wave Player", "Sample", 10, 100), "File Name", pipe_wav);
        b.set(b.add("MIDI Player", "Song", 10, 200), "File Name", pipe_mid);
    }));
    ASSERT_TRUE(test::save_document(dir / "speakers.kv1", [&](test::patch_builder& b) {
        b.wire(b.add("MIDI In", "MIDI In", 10, 10), "MIDI Data", b.add("Soundfont Player", "Bank", 200, 10),
               "MIDI In");
        b.wire(b.add("Oscillator", "Osc", 10, 100), "Audio Out", b.add("Audio Out", "Speakers", 300, 10),
               "Left (Mono)");
    }));
    const std::string render = quoted(KV_RENDER_PATH) + " ";
    const std::string out = quoted(dir / "o.wav");
    struct pipe_case {
        std::string name;
        std::string command;
        std::vector<std::string> named; // what the output must name
    };
    const std::vector<pipe_case> cases = {
        {"kvdoc_tool: document", quoted(KVDOC_TOOL_PATH) + " dump " + quoted(pipe_doc), {pipe_doc}},
        {"kv_render: document", render + quoted(pipe_doc) + " " + out + " 0.1", {pipe_doc}},
        {"kv_render: song",
         render + "--midi " + quoted(pipe_mid) + " " + quoted(dir / "speakers.kv1") + " " + out + " 0.1",
         {pipe_mid}},
        {"kv_render: bank",
         render + "--soundfont " + quoted(pipe_sf2) + " " + quoted(dir / "speakers.kv1") + " " + out + " 0.1",
         {pipe_sf2}},
        {"kv_render: sample and song in the document",
         render + quoted(dir / "reads.kv1") + " " + out + " 0.1",
         {pipe_wav}},
        {"korvantis --play: document", program(dir, "--play " + quoted(pipe_doc)), {pipe_doc}},
        {"korvantis --play: sample and song in the document",
         program(dir, "--play " + quoted(dir / "reads.kv1")),
         {pipe_wav, "pipe.mid"}},
    };
    for (const pipe_case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::judge_result result = test::run_judge(c.command, 60s);
        EXPECT_NE(result.exit_code, 124) << "the program waited on the pipe\n" << result.output;
        for (const std::string& name : c.named)
            EXPECT_NE(result.output.find(name), std::string::npos) << name << "\n" << result.output;
    }
    // Nothing was written into the pipes, and they are still pipes.
    for (const std::string& p : {pipe_doc, pipe_wav, pipe_mid, pipe_sf2}) {
        struct stat st {};
        ASSERT_EQ(::stat(p.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << p;
    }
}

} // namespace
} // namespace kv::files_devices_test
