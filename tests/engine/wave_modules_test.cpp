/*
 * Plays and records WAV files through small engine graphs, mostly stepped in blocks of 96 samples,
 * and checks the result down to the sample or byte. player_rig wires a player to two recorders,
 * and writer_rig wires constant sources to a wave recorder. Names, limits and modes are set before
 * h.start(), unless a change while running is what is tested; h.stop() finishes a recording, so
 * the written files are read after it. Errors and notices are collected from the host's queue by
 * take_message_boxes. The final test checks the catalogue records of these modules.
 */
#include "engine/ug_wave_modules.h"

#include "engine/bridge/wave_registration.h"
#include "model/catalogue/module_factory.h"
#include "platform/audio/wave_player.h"
#include "platform/framework/clock.h"
#include "protocol/message_stream.h"
#include "support/command.h"
#include "support/temp_dir.h"
#include "tools/alloc_counter.h"
#include "tools/engine_harness.h"
#include "tools/wav_bytes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kv {
namespace {

namespace fs = std::filesystem;
using test::engine_harness;
using test::ug_test_gain;
using test::ug_test_recorder;
using test::ug_test_source;

constexpr float rate = 44100.0f;
const std::string cant_open_tail =
    ". Check: filename is correct, check it's a WAVE file, check your directory settings (Audio/Preferences)";

// --- WAV bytes --------------------------------------------------------------------------------

using test::chunk;
using test::noise;
using test::pcm16;

// A file at the tests' rate: its format, more_chunks, then the data.
std::string wav_bytes(int channels, int bits, const std::string& data, const std::string& more_chunks = "",
                      int tag = 1) {
    // Extra chunks go between the format and the data, so a loop is known before the sound begins.
    // Tag 1 is plain PCM.
    return test::wave(chunk("fmt ", test::fmt_data(tag, channels, bits, static_cast<uint32_t>(rate))) +
                      more_chunks + chunk("data", data));
}
// A "smpl" chunk with one loop over frames [start, end).
std::string smpl_chunk(uint32_t start, uint32_t end) {
    return chunk("smpl", test::smpl_data(1, start, end));
}

// What the player makes of a file sample: the interpolator's half level.
float played(int16_t v) {
    // A file sample of 16384 plays at 0.25. Both scale factors are powers of two and add no
    // rounding, so the small tolerance in the tests is there for the interpolator.
    return 0.5f * static_cast<float>(v) / 32768.0f;
}

// --- engine-to-editor texts and files ---------------------------------------------------------

std::vector<std::string> take_message_boxes(test::fake_engine_host& host) {
    // Empties the queue: the texts of msg_mbox messages come back in order and messages of other
    // kinds are dropped. A later call therefore returns what was posted since.
    std::vector<std::string> out;
    int32_t handle = 0;
    while (detail::open_message(host.queue, handle)) {
        int32_t id = 0;
        if (!detail::read_message_id(host.queue, handle, id)) continue;
        if (id == msg_mbox) {
            my_msg_que_input_stream stream(host.queue);
            std::string text;
            stream.read_string(text);
            out.push_back(text);
        }
        // Closes the message whatever its kind, so that the next open_message begins at the one
        // after it.
        host.queue.end_frame();
    }
    return out;
}

std::string read_file(const std::string& path) {
    // A file that cannot be opened reads as empty, so a missing recording fails the size checks
    // that follow.
    std::string out;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[65536];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
        std::fclose(f);
    }
    return out;
}

uint32_t u32_at(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    // Copied rather than cast, since the offset need not be aligned. The bytes are taken in the
    // host's order, which has to be little-endian to match WAV, and the caller must make sure that
    // four of them are there.
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

bool have_soxi() {
    // soxi is optional: its reading of a file is an extra check where PATH leads to it. An unset
    // PATH is treated as an empty one, which gives false.
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "";
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        // The error_code form of exists keeps a folder that cannot be examined from throwing; the
        // search goes on with the next one.
        std::error_code ec;
        if (const std::string_view folder = rest.substr(0, colon);
            !folder.empty() && fs::exists(fs::path(folder) / "soxi", ec))
            return true;
        // Without a further colon this was the last folder, and the empty rest ends the loop.
        rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    }
    return false;
}

// One field of soxi's description of a file.
std::string soxi_field(const test::TempDir& dir, const std::string& option, const std::string& path) {
    const std::string log = dir / "soxi.log";
    EXPECT_EQ(test::run_judge("soxi " + option + " '" + path + "' >'" + log + "' 2>/dev/null").exit_code, 0);
    // The line end that soxi prints is trimmed below, so that the field compares equal to a plain
    // number such as "22050".
    std::string out = dir.read("soxi.log");
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// --- players ----------------------------------------------------------------------------------

// A player whose outputs feed one recorder each; sources added before it (gate, pitch) run first.
struct player_rig {
    explicit player_rig(engine_harness& h) : h(h) {}

    void build(const std::string& path) {
        // The player answers to ug_wave_in's plug numbers: the catalogue lists the same first five
        // plugs for both, and Audio In adds Mode at the end.
        player = h.add<ug_wave_player>();
        left = h.add<ug_test_recorder>(1);
        right = h.add<ug_test_recorder>(1);
        h.connect(player->get_plug(ug_wave_in::plug_left), left->get_plug(0));
        h.connect(player->get_plug(ug_wave_in::plug_right), right->get_plug(0));
        // As the graph gives unwired inputs their values: through a hidden source.
        player->get_plug(ug_wave_in::plug_file_name)->set_default_from_text(path);
    }
    // The sample time at which "Left Out" stopped; -1 while it has not.
    sample_time stop_time() const {
        // Takes the first stop in the left recorder's trace, so a later restart would not move it.
        for (const auto& e : left->trace.events)
            if (e.kind == UET_STAT_CHANGE && e.a == ST_STOP) return e.time;
        return -1;
    }
    // Tells a player that never started, as with a bad file, from one that ran and happened to
    // give silence.
    bool ever_ran() const {
        for (const auto& e : left->trace.events)
            if (e.kind == UET_STAT_CHANGE && e.a == ST_RUN) return true;
        return false;
    }

    // The rig keeps a reference and plain pointers and frees nothing, so it must not be used once
    // the harness is gone.
    engine_harness& h;
    ug_wave_player* player = nullptr;
    ug_test_recorder* left = nullptr;
    ug_test_recorder* right = nullptr;
};

class WaveModulesTest : public ::testing::Test {
  protected:
    // The flag belongs to the whole program; left set, it would hide error messages from the tests
    // that run later.
    void TearDown() override { program_services().wave_file_errors_suppressed = false; }

    // One folder per test, shared by its cases: a file from one case is still there for the next
    // unless it is overwritten or removed.
    test::TempDir dir;
};

struct pitch_case {
    const char* name;
    int channels;
    float volts;
    state_type state; // of the pitch signal: static, or streaming (recomputed every sample)
    // 2 to the power of (volts - 5): 4 V gives 0.5, 7 V gives 4, and 12 V, held at 10 V, gives 32.
    double frames_per_sample;
};

TEST_F(WaveModulesTest, PitchVoltageSetsTheSpeedAndTheFilePlaysSampleForSample) {
    const pitch_case cases[] = {
        {"5 V mono", 1, 5.0f, ST_STATIC, 1.0},
        {"5 V stereo", 2, 5.0f, ST_STATIC, 1.0},
        {"6 V", 1, 6.0f, ST_STATIC, 2.0},
        {"6 V streaming", 2, 6.0f, ST_RUN, 2.0},
        {"4 V", 1, 4.0f, ST_STATIC, 0.5},
        {"7 V stereo", 2, 7.0f, ST_STATIC, 4.0},
        {"12 V clamps to 10 V", 1, 12.0f, ST_STATIC, 32.0},
    };
    constexpr size_t frames = 20000;
    for (const pitch_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<int16_t> samples = noise(frames * static_cast<size_t>(c.channels), 7);
        const std::string path = dir.write("pitch.wav", wav_bytes(c.channels, 16, pcm16(samples)));

        engine_harness h(96, rate);
        auto* pitch = h.add<ug_test_source>();
        // A signal level of 1 stands for 10 V, so 5 V is sent as 0.5.
        pitch->level = c.volts / 10.0f;
        pitch->get_plug(0)->state = c.state;
        player_rig rig(h);
        rig.build(path);
        h.connect(pitch->get_plug(0), rig.player->get_plug(ug_wave_in::plug_pitch));
        h.start();
        h.step(9600); // past two refills at the file's own speed
        ASSERT_TRUE(rig.ever_ran());

        int checked = 0;
        for (size_t n = 0; n < rig.left->heard.size(); ++n) {
            const double at = static_cast<double>(n) * c.frames_per_sample;
            // At half speed each odd output falls between two frames and has no file sample to be
            // compared with, so it is skipped, as are outputs past the last frame.
            if (at != std::floor(at) || at >= static_cast<double>(frames)) continue; // between frames
            const auto frame = static_cast<size_t>(at) * static_cast<size_t>(c.channels);
            ASSERT_NEAR(rig.left->heard[n], played(samples[frame]), 1e-6) << "output sample " << n;
            // Adding channels - 1 picks the second sample of a stereo frame. For mono it picks the
            // same sample again, since a mono file must reach both outputs.
            ASSERT_NEAR(rig.right->heard[n], played(samples[frame + static_cast<size_t>(c.channels) - 1]),
                        1e-6)
                << "output sample " << n;
            ++checked;
        }
        // Guards against a pass in which hardly anything was compared. The fastest case has the
        // fewest matches: 20000 frames at 32 a sample leave 625.
        EXPECT_GT(checked, 600);
    }
}

TEST_F(WaveModulesTest, AnOctaveUpEndsInHalfTheTime) {
    const std::string path = dir.write("long.wav", wav_bytes(1, 16, pcm16(noise(10000, 3))));
    sample_time ends[2] = {};
    for (int octave = 0; octave < 2; ++octave) {
        engine_harness h(96, rate);
        player_rig rig(h);
        rig.build(path);
        // With no signal wired to it, the pitch takes its volts from this text: 5 is the file's
        // own speed, 6 is twice that.
        rig.player->get_plug(ug_wave_in::plug_pitch)->set_default_from_text(octave == 0 ? "5" : "6");
        h.start();
        h.step(30000);
        ends[octave] = rig.stop_time();
        // Once stopped, the outputs hold silence.
        ASSERT_GT(ends[octave], 0);
        for (size_t n = static_cast<size_t>(ends[octave]); n < rig.left->heard.size(); ++n)
            ASSERT_EQ(rig.left->heard[n], 0.0f);
    }
    // The stop may come a little after the last frame, so the first bound is one-sided. At double
    // speed the stop must come at half that time, give or take one sample.
    EXPECT_GE(ends[0], 10000);
    EXPECT_NEAR(static_cast<double>(ends[1]), ends[0] / 2.0, 1.0);
}

// Frame index of a played sample of a file whose frame i holds i - 15000.
int frame_of(float out) {
    // Undoes played(): 0.5 / 32768 is 1 / 65536. Frame 1499 holds -13501 and plays at about
    // -0.206; times 65536 and plus 15000 that is 1499 again. Rounding takes up the interpolator's
    // small errors.
    return static_cast<int>(std::lround(out * 65536.0f)) + 15000;
}

TEST_F(WaveModulesTest, HeldGateRepeatsTheSustainLoopThenPlaysOnToTheEnd) {
    constexpr int frames = 3000;
    std::vector<int16_t> ramp(frames);
    // The values run from -15000 to -12001, so each frame has a level of its own and none is near
    // 0. The quietest plays at about 0.183, far above the 0.001 that marks the end of the sound
    // below.
    for (int i = 0; i < frames; ++i) ramp[static_cast<size_t>(i)] = static_cast<int16_t>(i - 15000);
    const std::string path = dir.write("loop.wav", wav_bytes(1, 16, pcm16(ramp), smpl_chunk(1000, 1500)));

    engine_harness h(96, rate);
    auto* gate = h.add<ug_test_source>();
    gate->level = 1.0f;
    player_rig rig(h);
    rig.build(path);
    h.connect(gate->get_plug(0), rig.player->get_plug(ug_wave_in::plug_gate));
    h.start();
    h.step(96 * 80); // 7680 samples held: several turns of the loop
    gate->drive(0.0f, ST_STATIC);
    // 19200 more samples are ample to finish the current turn and play the 1500 frames that follow
    // the loop.
    h.step(96 * 200);

    const std::vector<float>& out = rig.left->heard;
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(frame_of(out[0]), 0);
    int loops = 0;
    size_t n = 1;
    // Past the data the outputs fade into silence (the table's far taps are not exactly 0).
    for (; n < out.size() && std::fabs(out[n]) > 1e-3f; ++n) {
        const int previous = frame_of(out[n - 1]);
        const int now = frame_of(out[n]);
        // The loop's end is exclusive, so 1499 is the last frame inside it. This is the one step
        // back that is allowed; everywhere else the output must move on by exactly one frame.
        if (previous == 1499 && now == 1000) {
            ++loops;
            continue;
        }
        ASSERT_EQ(now, previous + 1) << "output sample " << n;
    }
    EXPECT_EQ(frame_of(out[n - 1]), frames - 1) << "plays on to the end once the gate falls";
    // The first turn comes after 1500 samples and the others 500 apart, which makes 13 within the
    // 7680 held samples (at 1500, 2000 and so on up to 7500). The bounds leave some room on both
    // sides.
    EXPECT_GE(loops, 10);
    EXPECT_LE(loops, 20) << "the gate fell after 7680 samples";
}

TEST_F(WaveModulesTest, ARisingGateRestartsTheFile) {
    const std::vector<int16_t> samples = noise(5000, 11);
    const std::string path = dir.write("restart.wav", wav_bytes(1, 16, pcm16(samples)));

    engine_harness h(96, rate);
    auto* gate = h.add<ug_test_source>();
    gate->level = 1.0f;
    player_rig rig(h);
    rig.build(path);
    h.connect(gate->get_plug(0), rig.player->get_plug(ug_wave_in::plug_gate));
    h.start();
    h.step(288);
    gate->drive(0.0f, ST_STATIC); // a falling gate lets the file play on
    h.step(96);
    // The rise comes at sample 288 + 96 = 384, a block boundary, and from there the file must
    // start again at its first frame.
    gate->drive(1.0f, ST_STATIC);
    h.step(192);

    const std::vector<float>& out = rig.left->heard;
    ASSERT_EQ(out.size(), 576u);
    for (size_t n = 0; n < 384; ++n) ASSERT_NEAR(out[n], played(samples[n]), 1e-6) << n;
    for (size_t n = 384; n < out.size(); ++n) ASSERT_NEAR(out[n], played(samples[n - 384]), 1e-6) << n;
}

TEST_F(WaveModulesTest, ANewFileNameWhileRunningPlaysTheNewFileOpenedOffTheEngineThread) {
    const std::vector<int16_t> first = noise(5000, 21);
    const std::vector<int16_t> second = noise(5000, 22);
    dir.write("first.wav", wav_bytes(1, 16, pcm16(first)));
    const std::string second_path = dir.write("second.wav", wav_bytes(1, 16, pcm16(second)));

    engine_harness h(96, rate);
    auto* gate = h.add<ug_test_source>();
    gate->level = 1.0f;
    player_rig rig(h);
    rig.build(dir / "first.wav");
    h.connect(gate->get_plug(0), rig.player->get_plug(ug_wave_in::plug_gate));
    h.start();
    h.step(192);
    // Every block runs under the audio-thread guard: a file call on the engine thread aborts.
    rig.player->get_plug(ug_wave_in::plug_file_name)->set_default_from_text(second_path);
    // Lowered now so that raising it later makes a rising edge, which starts the new file from
    // frame 0.
    gate->drive(0.0f, ST_STATIC);
    h.step(96);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!rig.player->reader().is_open() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Stepping goes on during the wait, as in a running engine: the player gets its turns to
        // take up the disk thread's answer, and the silence in between is recorded for the check
        // below.
        h.step(96);
    }
    ASSERT_TRUE(rig.player->reader().is_open());
    gate->drive(1.0f, ST_STATIC);
    // Where frame 0 of the new file must be heard. It depends on how long the open took, so it is
    // measured here instead of fixed.
    const size_t start = rig.left->heard.size();
    h.step(384);

    const std::vector<float>& out = rig.left->heard;
    for (size_t n = 0; n < 192; ++n) ASSERT_NEAR(out[n], played(first[n]), 1e-6) << n;
    for (size_t n = 192; n < start; ++n) ASSERT_EQ(out[n], 0.0f) << "silent while the file opens";
    for (size_t n = start; n < out.size(); ++n) ASSERT_NEAR(out[n], played(second[n - start]), 1e-6) << n;
    EXPECT_TRUE(take_message_boxes(h.host).empty());
    EXPECT_EQ(rig.player->reader().underruns(), 0);
}

TEST_F(WaveModulesTest, ALongFileStreamedInTimePlaysSampleForSampleAcrossARestart) {
    // Far longer than what the disk thread holds and reads ahead at the open.
    constexpr size_t frames = 300000;
    // That is sample 249600, short of the file's 300000 frames, so the restart cuts into a stream
    // that is still playing.
    constexpr size_t restart = size_t{96} * 2600; // on a block boundary
    const std::vector<int16_t> samples = noise(frames, 31);
    const std::string path = dir.write("long.wav", wav_bytes(1, 16, pcm16(samples)));

    engine_harness h(96, rate);
    auto* gate = h.add<ug_test_source>();
    gate->level = 1.0f;
    player_rig rig(h);
    rig.build(path);
    h.connect(gate->get_plug(0), rig.player->get_plug(ug_wave_in::plug_gate));
    h.start();
    const wave_disk_reader& reader = rig.player->reader();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (rig.left->heard.size() < restart + 20000) {
        // Down for the one block before the restart and up again at its first sample, so the
        // rising edge falls exactly on that boundary.
        if (rig.left->heard.size() == restart - 96) gate->drive(0.0f, ST_STATIC);
        if (rig.left->heard.size() == restart) gate->drive(1.0f, ST_STATIC);
        h.step(96);
        // A disk that keeps up: the next refill's bytes are in the ring before the engine goes on.
        const int64_t need = std::min(reader.data_position() + 16384, reader.data_size());
        // Also leaves when the ring is full, since the disk thread can bring nothing more until
        // the engine reads. The deadline covers the whole run, not each wait.
        while (reader.ready_until() < need && reader.chunks_ahead() < wave_disk_reader::chunk_count &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const std::vector<float>& out = rig.left->heard;
    for (size_t n = 0; n < restart; ++n) ASSERT_NEAR(out[n], played(samples[n]), 1e-6) << n;
    for (size_t n = restart; n < out.size(); ++n)
        ASSERT_NEAR(out[n], played(samples[n - restart]), 1e-6) << n;
    EXPECT_EQ(reader.underruns(), 0);
}

struct bad_file_case {
    const char* name;
    const char* file;     // written into the folder; null: no file at all
    std::string contents; // of the file
    bool suppress;        // "Suppress Wave Player File Errors"
    std::string message;  // empty: none shown; "*" the can't-open text
};

TEST_F(WaveModulesTest, BadOrMissingFilesAreReportedOnceAndPlaySilence) {
    const std::string pcm = pcm16(noise(100, 1));
    const bad_file_case cases[] = {
        {"missing", nullptr, "", false, "*"},
        {"missing, errors suppressed", nullptr, "", true, ""},
        {"not RIFF", "text.wav", "just some text", false, "*"},
        {"RIFF but not WAVE", "avi.wav", chunk("RIFF", "AVI " + chunk("data", pcm)), false,
         "This is not a valid WAVE file format"},
        {"24-bit", "pcm24.wav", wav_bytes(1, 24, std::string(300, '\1')), false,
         "This WAVE file format is not supported.  Convert it to 16 bit uncompressed mono or stereo."},
        {"three channels", "three.wav", wav_bytes(3, 16, pcm16(noise(99, 2))), false,
         "Multichannel WAVE file format is not supported"},
        {"compressed", "adpcm.wav", wav_bytes(1, 4, pcm, "", 2), false,
         "This WAVE file format is not supported.  Convert it to PCM or Float."},
        {"damaged: suppressing covers only missing files", "avi2.wav",
         chunk("RIFF", "AVI " + chunk("data", pcm)), true, "This is not a valid WAVE file format"},
    };
    for (const bad_file_case& c : cases) {
        SCOPED_TRACE(c.name);
        // A null name writes nothing, so the path leads to a missing file in a folder that does
        // exist.
        const std::string path = c.file ? dir.write(c.file, c.contents) : dir / "nowhere.wav";
        // Set before the start, because the file is opened there and an error would be reported at
        // once.
        program_services().wave_file_errors_suppressed = c.suppress;

        engine_harness h(96, rate);
        player_rig rig(h);
        rig.build(path);
        h.start(); // opens the file, and the name's first state makes the module look again
        h.step(96 * 40);

        // The can't-open text is built around the path. A second line with the system's reason is
        // expected for the missing file alone, not for a file that exists but is no WAVE file.
        std::vector<std::string> expected;
        if (c.message == "*")
            expected.push_back(
                std::string("Can't open: ")
                    .append(path)
                    .append(cant_open_tail)
                    .append(c.file ? "" : "\nfile not found (cannot open: No such file or directory)"));
        else if (!c.message.empty())
            expected.push_back(c.message);
        // The whole list is compared, so a second report from the repeated look at the name would
        // fail here.
        EXPECT_EQ(take_message_boxes(h.host), expected);
        EXPECT_FALSE(rig.player->reader().is_open());
        EXPECT_FALSE(rig.ever_ran());
        for (float v : rig.left->heard) ASSERT_EQ(v, 0.0f);
        for (float v : rig.right->heard) ASSERT_EQ(v, 0.0f);
    }
}

// --- writers ----------------------------------------------------------------------------------

struct writer_rig {
    // 0.25 and -0.5 are exact both as floats and as 16-bit samples, so recordings can be compared
    // without a tolerance, and their difference would show swapped channels. Both sources join the
    // graph even if Right stays unwired.
    writer_rig(engine_harness& h, const std::string& path, bool right_wired) : h(h) {
        left = h.add<ug_test_source>();
        left->level = 0.25f;
        right = h.add<ug_test_source>();
        right->level = -0.5f;
        recorder = h.add<ug_wave_recorder>();
        h.connect(left->get_plug(0), recorder->get_plug(0));
        // The channel count follows from the wiring: a constant on Right in place of a signal
        // leaves the recording mono.
        if (right_wired)
            h.connect(right->get_plug(0), recorder->get_plug(1));
        else
            recorder->get_plug(1)->set_default_from_text("0"); // a value, but no live signal
        recorder->get_plug(2)->set_default_from_text(path);
    }
    void set(int32_t plug, const std::string& value) { recorder->get_plug(plug)->set_value_from_text(value); }

    engine_harness& h;
    ug_test_source* left = nullptr;
    ug_test_source* right = nullptr;
    ug_wave_recorder* recorder = nullptr;
};

// Positions in the Wave Recorder's plug list. Audio Out has its own order after the first three
// plugs, so these numbers do not fit it.
enum : int32_t { rec_format = 3, rec_time_limit = 4, rec_play_file = 5, rec_report_stats = 6 };

struct limit_case {
    const char* name;
    const char* limit;
    bool right_wired;
    const char* format;
    int channels;
    int bits;
    // The sound alone, without the header: 4 s x 44100 frames x 2 channels x 2 bytes = 705600.
    uint32_t data_bytes;
};

TEST_F(WaveModulesTest, TimeLimitWritesExactlyItsFramesAndStopsTheEngine) {
    const limit_case cases[] = {
        {"4 s of 16-bit stereo", "4", true, "0", 2, 16, 705600},
        {"unwired Right: mono", "4", false, "0", 1, 16, 352800},
        {"32-bit float", "0.5", true, "1", 2, 32, 176400},
    };
    for (const limit_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / "take.wav";
        // The cases share one path, so a recording left by the case before could otherwise pass
        // for this one's.
        fs::remove(path);
        engine_harness h(96, rate);
        writer_rig rig(h, path, c.right_wired);
        rig.set(rec_time_limit, c.limit);
        rig.set(rec_format, c.format);
        h.start();

        const auto frames =
            static_cast<sample_time>(c.data_bytes / static_cast<uint32_t>(c.channels * c.bits / 8));
        // Block by block: the stop is asked for in the block of the last frame within the limit.
        sample_time stopped_in = -1;
        // The block count is a backstop: 5000 blocks are 480000 samples, far beyond the 176400
        // frames of the longest limit.
        for (int block = 0; block < 5000 && stopped_in < 0; ++block) {
            const sample_time before = h.master.clock;
            h.step(96);
            if (h.master.stop_requested.load()) stopped_in = before;
        }
        // Together the two bounds say that the last frame lies in the block that asked for the
        // stop. For 4 s that is frame 176399, in the block from 176352 to 176447.
        EXPECT_LE(stopped_in, frames - 1);
        EXPECT_GT(stopped_in + 96, frames - 1);
        h.step(96 * 10); // the device may run on after the request: nothing more is written
        h.stop();
        const std::string bytes = read_file(path);
        // The header takes 44 bytes: 12 for RIFF and WAVE, 24 for the fmt chunk and 8 for the name
        // and size of the data chunk.
        ASSERT_EQ(bytes.size(), 44u + c.data_bytes);
        // The RIFF size does not count its own first 8 bytes, so it is the data plus 44 - 8 = 36.
        // The size of the data stands at byte 40, right before the sound.
        EXPECT_EQ(u32_at(bytes, 4), c.data_bytes + 36);
        EXPECT_EQ(u32_at(bytes, 40), c.data_bytes);
        if (have_soxi()) {
            EXPECT_EQ(soxi_field(dir, "-s", path), std::to_string(frames));
            EXPECT_EQ(soxi_field(dir, "-c", path), std::to_string(c.channels));
            EXPECT_EQ(soxi_field(dir, "-b", path), std::to_string(c.bits));
        }
    }
}

// Zero and negative limits both mean no limit. 2000 blocks are 192000 frames, about 4.35 s, and at
// 4 bytes a frame the file must hold 768000 bytes of sound.
TEST_F(WaveModulesTest, WithoutALimitEverySampleRunIsWritten) {
    for (const char* limit : {"0", "-2.5"}) {
        SCOPED_TRACE(limit);
        const std::string path = dir / "open_ended.wav";
        engine_harness h(96, rate);
        writer_rig rig(h, path, true);
        rig.set(rec_time_limit, limit);
        h.start();
        // Past the default limit's 4 s, and past any ring a disk thread could have, as fast as
        // the engine runs: offline the engine thread writes, and never outruns the disk.
        h.step(96 * 2000);
        EXPECT_FALSE(h.master.stop_requested.load());
        EXPECT_EQ(rig.recorder->writer().dropped_frames(), 0);
        h.stop();
        const std::string bytes = read_file(path);
        EXPECT_EQ(u32_at(bytes, 40), 96u * 2000u * 4u);
        EXPECT_EQ(bytes.size(), 44u + 96u * 2000u * 4u);
    }
}

// A recording fed NaN on the left and infinity on the right for two blocks: the file holds silence
// there and the level elsewhere, and the close reports the count once.
TEST_F(WaveModulesTest, NonFiniteSamplesAreWrittenAsSilenceAndCounted) {
    const std::string path = dir / "bad.wav";
    engine_harness h(96, rate);
    writer_rig rig(h, path, true);
    rig.set(rec_format, "1"); // 32-bit float: the file shows the samples as they were written
    h.start();
    h.step(96);
    // The bad values last from frame 96 to frame 287, between two good blocks, so the file also
    // shows that the levels come back afterwards.
    rig.left->drive(std::numeric_limits<float>::quiet_NaN(), ST_RUN);
    rig.right->drive(std::numeric_limits<float>::infinity(), ST_RUN);
    h.step(2 * 96);
    rig.left->drive(0.25f, ST_RUN);
    rig.right->drive(-0.5f, ST_RUN);
    h.step(96);
    // Samples are counted, not frames: 2 channels x 2 blocks x 96 = 384, the number in the
    // message.
    EXPECT_EQ(rig.recorder->nonfinite_samples(), 2 * 2 * 96);
    h.stop();
    EXPECT_EQ(take_message_boxes(h.host),
              std::vector<std::string>{
                  "384 samples were not numbers (NaN) or were infinite: they were written as silence"});
    const std::string bytes = read_file(path);
    ASSERT_EQ(bytes.size(), 44u + 4u * 96u * 2u * 4u);
    for (size_t frame = 0; frame < 4 * 96; ++frame) {
        // Past the 44-byte header a frame is 8 bytes, the left float first; frame 96, the first
        // bad one, starts at byte 812.
        float l = 0.0f, r = 0.0f;
        std::memcpy(&l, bytes.data() + 44 + frame * 8, 4);
        std::memcpy(&r, bytes.data() + 44 + frame * 8 + 4, 4);
        const bool bad = frame >= 96 && frame < 3 * 96;
        ASSERT_EQ(l, bad ? 0.0f : 0.25f) << frame;
        ASSERT_EQ(r, bad ? 0.0f : -0.5f) << frame;
    }
}

// Only an engine that no device paces may wait for the disk; one that plays in real time hands
// its frames to a disk thread. Either way the file is the same.
TEST_F(WaveModulesTest, OnlyAnEngineNoDevicePacesWritesItsRecordingItself) {
    std::string offline_bytes;
    // Offline goes first because its bytes are what the paced recording is compared with.
    for (const bool paced : {false, true}) {
        SCOPED_TRACE(paced ? "paced by a device" : "offline");
        const std::string path = dir / (paced ? "paced.wav" : "offline.wav");
        engine_harness h(96, rate);
        auto io = std::make_unique<test::fake_io_manager>(96, 0);
        // Set before the manager is moved into the master and before the start, by the end of
        // which the recorder has chosen its way of writing.
        io->paced = paced;
        h.master.set_io_manager(std::move(io));
        writer_rig rig(h, path, true);
        rig.set(rec_time_limit, "0.5");
        h.start();
        EXPECT_EQ(rig.recorder->writer().offline(), !paced);
        // The limit of 0.5 s is 22050 frames, reached in the 230th block; the cap of 1000 ends the
        // loop if the stop is not asked for.
        for (int block = 0; block < 1000 && !h.master.stop_requested.load(); ++block) h.step(96);
        h.stop();
        EXPECT_EQ(rig.recorder->writer().dropped_frames(), 0);
        const std::string bytes = read_file(path);
        ASSERT_EQ(bytes.size(), 44u + 22050u * 4u);
        if (paced)
            EXPECT_TRUE(bytes == offline_bytes);
        else
            offline_bytes = bytes;
    }
}

TEST_F(WaveModulesTest, APlayerFeedingARecorderReproducesTheFile) {
    constexpr size_t frames = 22050; // 0.5 s
    const std::string data = pcm16(noise(frames * 2, 5));
    const std::string in_path = dir.write("in.wav", wav_bytes(2, 16, data));
    const std::string out_path = dir / "out.wav";

    engine_harness h(96, rate);
    auto* player = h.add<ug_wave_player>();
    // Makes up for the player's half level.
    auto* gain_left = h.add<ug_test_gain>();
    auto* gain_right = h.add<ug_test_gain>();
    gain_left->record = gain_right->record = false;
    auto* recorder = h.add<ug_wave_recorder>();
    h.connect(player->get_plug(ug_wave_in::plug_left), gain_left->get_plug(0));
    h.connect(player->get_plug(ug_wave_in::plug_right), gain_right->get_plug(0));
    h.connect(gain_left->get_plug(1), recorder->get_plug(0));
    h.connect(gain_right->get_plug(1), recorder->get_plug(1));
    player->get_plug(ug_wave_in::plug_file_name)->set_default_from_text(in_path);
    recorder->get_plug(2)->set_default_from_text(out_path);
    // Exactly the length of the input, 22050 frames, so the recording should end with the file's
    // last frame.
    recorder->get_plug(rec_time_limit)->set_value_from_text("0.5");
    h.start();
    while (!h.master.stop_requested.load() && h.master.clock < 100000) h.step(96);
    h.stop();

    const std::string bytes = read_file(out_path);
    ASSERT_EQ(bytes.size(), 44u + data.size());
    // Only the sound is compared, from byte 44 on. Equal bytes mean that the way through the
    // player, the gains and the 16-bit encoding changes no sample and shifts none.
    EXPECT_TRUE(bytes.compare(44, std::string::npos, data) == 0) << "the recording differs from the file";
    if (have_soxi()) {
        EXPECT_EQ(soxi_field(dir, "-s", out_path), std::to_string(frames));
        EXPECT_EQ(soxi_field(dir, "-c", out_path), "2");
    }
}

TEST_F(WaveModulesTest, AFileThatCannotBeCreatedStopsTheEngine) {
    const std::string path = dir / "no/such/folder/take.wav";
    engine_harness h(96, rate);
    writer_rig rig(h, path, true);
    h.start();
    // The failure shows during the start itself. The blocks stepped afterwards must then run with
    // a recorder that has no file, and run_failed marks this stop as an error.
    EXPECT_TRUE(h.master.stop_requested.load());
    h.step(960);
    h.stop();
    EXPECT_EQ(take_message_boxes(h.host),
              std::vector<std::string>{"File open error : " + path +
                                       ": file not found (No such file or directory)"});
    EXPECT_TRUE(h.master.run_failed.load());
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(WaveModulesTest, ANewFileNameWhileRunningKeepsWritingTheFirstFile) {
    const std::string first = dir / "first.wav";
    const std::string second = dir / "second.wav";
    engine_harness h(96, rate);
    writer_rig rig(h, first, false);
    h.start();
    h.step(960);
    // The recorder keeps the name it started with: a new one brings a notice, and the first file
    // goes on growing.
    rig.recorder->get_plug(2)->set_default_from_text(second);
    h.step(960);
    h.stop();
    EXPECT_EQ(take_message_boxes(h.host),
              std::vector<std::string>{"For change to take effect, Restart sound"});
    // Both runs of 960 samples are in the first file: 1920 mono frames of 2 bytes each.
    EXPECT_EQ(u32_at(read_file(first), 40), 1920u * 2u);
    EXPECT_FALSE(fs::exists(second));
}

// Keeps what the program's wave-file player is handed.
struct recording_player final : platform::WavePlayer {
    void play(platform::WaveSound sound) override { sounds.push_back(std::move(sound)); }
    std::vector<platform::WaveSound> sounds;
};

TEST_F(WaveModulesTest, PlayWavefileHandsTheFinishedFileToThePlayer) {
    const struct {
        const char* name;
        const char* play;
        const char* format;
        bool file_opens;
        bool played;
    } cases[] = {
        {"16 bit", "1", "0", true, true},
        {"32-bit float", "1", "1", true, true},
        {"switch off", "0", "0", true, false},
        {"no file made", "1", "0", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recording_player player;
        // Takes the place of the program's player for this case. It is declared after player and
        // so is destroyed before it, which leaves no moment with a dangling player installed.
        platform::ScopedWavePlayer installed(player);
        const std::string path = c.file_opens ? dir / "played.wav" : dir / "no/such/folder/played.wav";
        engine_harness h(96, rate);
        writer_rig rig(h, path, true);
        rig.set(rec_time_limit, "0.01"); // 441 frames
        rig.set(rec_format, c.format);
        rig.set(rec_play_file, c.play);
        // Without a file the start itself asks for the stop, so in that case the loop below runs
        // no block.
        h.start();
        while (!h.master.stop_requested.load() && h.master.clock < 10000) h.step(96);
        EXPECT_TRUE(player.sounds.empty()) << "handed over before the file was finished";
        h.stop();

        ASSERT_EQ(player.sounds.size(), c.played ? 1u : 0u);
        if (!c.played) continue;
        const platform::WaveSound& sound = player.sounds[0];
        EXPECT_EQ(sound.channels, 2);
        EXPECT_EQ(sound.rate, 44100);
        std::vector<float> expected;
        // 441 interleaved pairs, left first, whatever the file's format: a 16-bit recording too
        // must reach the player as floats.
        for (int i = 0; i < 441; ++i) expected.insert(expected.end(), {0.25f, -0.5f});
        EXPECT_EQ(sound.samples, expected); // both levels survive 16-bit encoding exactly
    }
}

TEST_F(WaveModulesTest, ChangingAModeWhileRunningAsksForARestart) {
    const struct {
        const char* name;
        bool player;
        int32_t plug;
        const char* text;
    } cases[] = {
        {"Audio In", true, ug_wave_in::plug_mode, "For change to take effect, Restart sound"},
        {"Audio Out", false, ug_wave_out::plug_mode, "For change to take effect, Restart sound"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine_harness h(96, rate);
        // The cast gives both branches of the conditional one type, ug_base*.
        ug_base* m = c.player ? static_cast<ug_base*>(h.add<ug_wave_in>()) : h.add<ug_wave_out>();
        m->get_plug(c.plug)->set_default_from_text("1");
        h.start();
        h.step(96);
        EXPECT_TRUE(take_message_boxes(h.host).empty()); // the value at the start is no change
        // The one real change after the start: from 1 to 0, so a single notice is expected.
        m->get_plug(c.plug)->set_default_from_text("0");
        h.step(96);
        h.stop();
        EXPECT_EQ(take_message_boxes(h.host), std::vector<std::string>{c.text});
    }
}

TEST_F(WaveModulesTest, ReportStatsMeasuresAtLeastOneMillisecond) {
    const struct {
        // An elapsed time of 0 counts as 1 ms for the efficiency, which avoids a division by zero:
        // 0.5 / 0.001 = 500, or 50000 %, while the time itself still prints as 0.00. For 250 ms it
        // is 0.5 / 0.25, or 200 %.
        int64_t elapsed_ms;
        const char* text;
    } cases[] = {
        {0, "0.5 seconds of sound rendered in 0.00 s.  Efficiency = 50000.00%\n"},
        {250, "0.5 seconds of sound rendered in 0.25 s.  Efficiency = 200.00%\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.elapsed_ms);
        platform::FakeClock clock(5'000'000'000);
        platform::ScopedClock installed(clock);
        engine_harness h(96, rate);
        writer_rig rig(h, dir / "stats.wav", false);
        rig.set(rec_time_limit, "0.5");
        rig.set(rec_report_stats, "1");
        h.start();
        h.step(22050);
        // The clock moves at this point alone, after 0.5 s of sound and before the stop, so the
        // time reported is exactly the case's own.
        clock.advance_ms(c.elapsed_ms);
        h.stop();
        EXPECT_EQ(take_message_boxes(h.host), std::vector<std::string>{c.text});
    }
}

TEST_F(WaveModulesTest, PlayingAndRecordingAllocateNothingPerBlock) {
    // Without a working counter a count of 0 would prove nothing.
    ASSERT_TRUE(test::install_allocation_counter());
    const std::string in_path = dir.write("in.wav", wav_bytes(2, 16, pcm16(noise(40000, 9))));
    engine_harness h(96, rate);
    auto* pitch = h.add<ug_test_source>();
    pitch->level = 0.55f; // half an octave up: the interpolator works between frames
    pitch->get_plug(0)->state = ST_RUN;
    auto* player = h.add<ug_wave_player>();
    auto* recorder = h.add<ug_wave_recorder>();
    h.connect(pitch->get_plug(0), player->get_plug(ug_wave_in::plug_pitch));
    h.connect(player->get_plug(ug_wave_in::plug_left), recorder->get_plug(0));
    h.connect(player->get_plug(ug_wave_in::plug_right), recorder->get_plug(1));
    player->get_plug(ug_wave_in::plug_file_name)->set_default_from_text(in_path);
    recorder->get_plug(2)->set_default_from_text(dir / "out.wav");
    h.start();
    // Lets the work of the first blocks pass before counting begins; the test is about steady
    // running.
    h.step(96 * 4);
    test::allocations_counted = 0;
    test::allocations_thread = std::this_thread::get_id(); // not the recorder's disk thread
    // Switched on last, once the count is cleared and the thread chosen, and switched off before
    // the checks and the stop, whose allocations are not the subject.
    test::allocations_counting = true;
    h.step(96 * 200); // refills of the player's buffer and hand-overs of the recorder's
    test::allocations_counting = false;
    test::allocations_thread = std::thread::id{};
    EXPECT_EQ(test::allocations_counted.load(), 0);
    h.stop(); // the recorder's disk thread has written everything once it is closed
    // Rules out a pass in which nothing was recorded: 4 + 200 blocks make 19584 frames, a little
    // above the bound.
    EXPECT_GT(recorder->writer().frames_written(), 19000u);
}

// --- catalogue --------------------------------------------------------------------------------

std::vector<std::string> plug_names(const Module_Info& record) {
    // Keeps the order of the plugs, on which the plug numbers in these tests rest: Format is
    // fourth in the Wave Recorder, so rec_format is 3.
    std::vector<std::string> out;
    for (const InterfaceObject& p : record.GetPlugs()) out.push_back(p.get_name());
    return out;
}

TEST(WaveRegistrationTest, RecordsCarryTheEngineModulesAndTheirPlugs) {
    ModuleFactory catalogue;
    register_wave_modules(catalogue);
    const struct {
        const char* id;
        int32_t flags;
        int32_t legacy;
        std::vector<std::string> plugs;
    } cases[] = {
        {"Audio In", 0x1108, 29, {"Gate", "Pitch Shift", "Left Out", "Right Out", "File Name", "Mode"}},
        {"Wave Player", 0x1100, 122, {"Gate", "Pitch Shift", "Left Out", "Right Out", "File Name"}},
        {"Audio Out",
         0x1108,
         1,
         {"Left (Mono)", "Right", "File Name", "Mode", "Sample Time", "Play Wavefile", "Report Stats",
          "Format"}},
        {"Wave Recorder",
         0x1100,
         123,
         {"Left (Mono)", "Right", "File Name", "Format", "Time Limit", "Play Wavefile", "Report Stats"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        Module_Info* record = catalogue.FindModule(c.id);
        // Ends the test before a null record is used. The lookups after the loop rely on this as
        // well, since their ids are all in the table.
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->GetFlags(), c.flags);
        EXPECT_EQ(record->GetLegacyNumber(), c.legacy);
        EXPECT_EQ(plug_names(*record), c.plugs);
        // Shows that the record leads to an engine module that can be made, not just to the right
        // texts and flags.
        EXPECT_NE(record->CreateDspObject(), nullptr);
    }
    const Module_Info& player = *catalogue.FindModule("Wave Player");
    EXPECT_EQ(player.GetNameStringId(), 522);
    EXPECT_EQ(player.GetGroupStringId(), 323);
    EXPECT_EQ(player.GetPlugs()[0].get_default(), "10");
    EXPECT_EQ(catalogue.FindModule("Audio In")->GetPlugs()[0].get_default(), "1");
    EXPECT_EQ(catalogue.FindModule("Wave Recorder")->GetNameStringId(), 523);
}

} // namespace
} // namespace kv
