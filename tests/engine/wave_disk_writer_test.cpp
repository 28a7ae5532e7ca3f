#include "engine/wave_disk_writer.h"

#include "platform/framework/audio_thread.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

namespace kv {
namespace {

// A sample value that names its frame and channel, exact in a 32-bit float file.
float sample_of(int64_t frame, int channel) {
    return static_cast<float>(frame % 1000003) * (channel == 0 ? 1e-7f : -1e-7f);
}

// Pushes `seconds` of stereo at `rate` in 10 ms blocks from a thread marked as audio, `speed`
// times faster than real time.
void record(wave_disk_writer& writer, int rate, int seconds, int speed) {
    const int block = rate / 100;
    std::vector<float> left(static_cast<size_t>(block));
    std::vector<float> right(static_cast<size_t>(block));
    const auto period = std::chrono::microseconds(10000 / speed);
    auto due = std::chrono::steady_clock::now();
    for (int64_t frame = 0; frame < int64_t{rate} * seconds; frame += block) {
        for (int i = 0; i < block; ++i) {
            left[static_cast<size_t>(i)] = sample_of(frame + i, 0);
            right[static_cast<size_t>(i)] = sample_of(frame + i, 1);
        }
        {
            const platform::audio_thread_scope audio;
            writer.push(left.data(), right.data(), block);
        }
        due += period;
        std::this_thread::sleep_until(due);
    }
}

// Twenty seconds at 96 kHz against a disk that needs 50 ms for every write, arriving in real time as
// a recording does: each stall leaves a twentieth of a second waiting in a ring of two seconds, so
// the disk thread may lose the processor, or wait for a busy disk, for more than a second and a
// half without a frame lost. (Sound arriving two or four times faster than real time left a second
// or half a second, and a loaded two-core machine took that from it.)
TEST(WaveDiskWriter, ASlowDiskLosesNoFrameOfTwentySecondsAt96kHzStereo) {
    test::TempDir dir;
    const std::string path = dir / "take.wav";
    wave_disk_writer writer;
    writer.set_write_delay_ms(50);
    ASSERT_TRUE(writer.open(path, 2, 32, 96000.0).ok());
    record(writer, 96000, 20, 1);
    const wave_status status = writer.close();
    ASSERT_TRUE(status.ok()) << status.message;

    EXPECT_EQ(writer.dropped_frames(), 0);
    EXPECT_EQ(writer.frames_written(), 20u * 96000u);
    wave_file_reader reader;
    ASSERT_TRUE(reader.open_wave_file(path).ok());
    std::vector<float> samples(static_cast<size_t>(reader.data_size()) / 4);
    ASSERT_EQ(samples.size(), 2u * 20u * 96000u);
    ASSERT_EQ(reader.read_samples(samples.data(), samples.size()), samples.size());
    for (int64_t frame = 0; frame < int64_t{20} * 96000; frame += 997) {
        ASSERT_EQ(samples[static_cast<size_t>(2 * frame)], sample_of(frame, 0)) << frame;
        ASSERT_EQ(samples[static_cast<size_t>(2 * frame + 1)], sample_of(frame, 1)) << frame;
    }
}

// While it records, the take is a visible file beside the chosen name whose header a WAV reader
// believes, behind the pushed frames by about a second at most; the stop puts it under the chosen
// name and the side name is gone.
TEST(WaveDiskWriter, ARecordingInProgressIsAPlayableFileBesideTheChosenName) {
    test::TempDir dir;
    const std::string path = dir / "take.wav";
    const std::string in_progress = dir / "take.recording.wav";
    dir.write("take.recording.wav", "an earlier take the user kept");
    const std::string second_try = dir / "take.recording-2.wav";
    wave_disk_writer writer;
    ASSERT_TRUE(writer.open(path, 2, 32, 48000.0).ok());
    record(writer, 48000, 2, 1);
    EXPECT_FALSE(std::filesystem::exists(path));
    // The header follows within a few of its one-second rounds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    uint64_t header_frames = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        wave_file_reader reader;
        if (reader.open_wave_file(second_try).ok())
            header_frames = static_cast<uint64_t>(reader.data_size()) / 8;
        if (header_frames == uint64_t{2} * 48000) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(header_frames, 2u * 48000u) << "waited 10 s for the header of " << second_try;
    ASSERT_TRUE(writer.close().ok());
    EXPECT_FALSE(std::filesystem::exists(second_try));
    EXPECT_EQ(dir.read("take.recording.wav"), "an earlier take the user kept");
    wave_file_reader reader;
    ASSERT_TRUE(reader.open_wave_file(path).ok());
    EXPECT_EQ(reader.data_size(), int64_t{2} * 48000 * 8);
}

// Offline there is no disk thread: the pushes themselves bring the header up to date about once
// a second, so a render killed mid-way leaves a playable file too.
TEST(WaveDiskWriter, AnOfflineRecordingKeepsItsHeaderCurrentAsItPushes) {
    test::TempDir dir;
    wave_disk_writer writer;
    ASSERT_TRUE(writer.open_offline(dir / "take.wav", 2, 32, 48000.0).ok());
    record(writer, 48000, 2, 1); // two seconds in real time: past a header round
    wave_file_reader reader;
    ASSERT_TRUE(reader.open_wave_file(dir / "take.recording.wav").ok());
    EXPECT_GT(reader.data_size(), 0);
    EXPECT_LE(reader.data_size(), int64_t{2} * 48000 * 8);
    EXPECT_EQ(reader.data_size() % 8, 0);
    reader.close_wave_file();
    ASSERT_TRUE(writer.close().ok());
    ASSERT_TRUE(reader.open_wave_file(dir / "take.wav").ok());
    EXPECT_EQ(reader.data_size(), int64_t{2} * 48000 * 8);
}

// A ring too short for the stall: the engine never waits, and every frame is either in the file
// or counted as dropped.
TEST(WaveDiskWriter, AnOverflowingRingDropsWholeFramesAndCountsThem) {
    test::TempDir dir;
    wave_disk_writer writer;
    writer.set_write_delay_ms(50);
    ASSERT_TRUE(writer.open(dir / "short.wav", 2, 16, 48000.0, 0.01).ok());
    record(writer, 48000, 2, 4);
    ASSERT_TRUE(writer.close().ok());
    EXPECT_GT(writer.dropped_frames(), 0);
    EXPECT_EQ(writer.frames_written() + static_cast<uint64_t>(writer.dropped_frames()), 2u * 48000u);
}

// Five seconds pushed as fast as they come, in blocks of a tenth of a second, against a disk that
// takes 20 ms a write. Played in real time into a ring of one block, push never waits: frames
// that find no room are dropped and counted (to take them all, the disk thread would have needed
// a round per block, a second in all, while the pushes took a moment). Offline, push waits for
// the disk and loses nothing. Both push on a thread marked as audio: the offline writer's file
// calls are its own to make.
TEST(WaveDiskWriter, OfflineAPushWaitsForTheDiskAndInRealTimeNever) {
    constexpr int rate = 48000;
    constexpr int64_t frames = int64_t{5} * rate;
    constexpr int block = 4800;
    for (const bool offline : {true, false}) {
        SCOPED_TRACE(offline ? "offline" : "real time");
        test::TempDir dir;
        const std::string path = dir / "fast.wav";
        wave_disk_writer writer;
        writer.set_write_delay_ms(20);
        ASSERT_TRUE(
            (offline ? writer.open_offline(path, 2, 32, rate) : writer.open(path, 2, 32, rate, 0.1)).ok());
        EXPECT_EQ(writer.offline(), offline);
        std::vector<float> left(block);
        std::vector<float> right(block);
        for (int64_t frame = 0; frame < frames; frame += block) {
            for (int i = 0; i < block; ++i) {
                left[static_cast<size_t>(i)] = sample_of(frame + i, 0);
                right[static_cast<size_t>(i)] = sample_of(frame + i, 1);
            }
            const platform::audio_thread_scope audio;
            writer.push(left.data(), right.data(), block);
        }
        ASSERT_TRUE(writer.close().ok());
        EXPECT_FALSE(writer.offline());
        EXPECT_EQ(writer.frames_written() + static_cast<uint64_t>(writer.dropped_frames()),
                  static_cast<uint64_t>(frames));
        if (!offline) {
            EXPECT_GT(writer.dropped_frames(), 0);
            continue;
        }
        EXPECT_EQ(writer.dropped_frames(), 0);
        wave_file_reader reader;
        ASSERT_TRUE(reader.open_wave_file(path).ok());
        std::vector<float> samples(static_cast<size_t>(2 * frames));
        ASSERT_EQ(reader.data_size(), 8 * frames);
        ASSERT_EQ(reader.read_samples(samples.data(), samples.size()), samples.size());
        for (int64_t frame = 0; frame < frames; ++frame) {
            ASSERT_EQ(samples[static_cast<size_t>(2 * frame)], sample_of(frame, 0)) << frame;
            ASSERT_EQ(samples[static_cast<size_t>(2 * frame + 1)], sample_of(frame, 1)) << frame;
        }
    }
}

} // namespace
} // namespace kv
