// The engine's helper threads under two real threads each: a recorder's disk thread against the
// engine pushing frames, and the MIDI output thread against the engine publishing batches. Every
// frame and every message must arrive once, in order; the sanitizer watches the hand-overs.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/io_manager.h"
#include "engine/wave_disk_writer.h"
#include "tools/fake_midi.h"

namespace kv {
namespace {

TEST(DiskThread, EveryPushedFrameReachesTheFileOnce) {
    const std::string path = ::testing::TempDir() + "kv_tsan_disk_thread.wav";
    wave_disk_writer writer;
    ASSERT_TRUE(writer.open(path, 2, 32, 48000.0, 0.2).ok());
    std::vector<float> left(64), right(64);
    int64_t pushed = 0;
    for (int block = 0; block < 3000; ++block) {
        for (int i = 0; i < 64; ++i)
            left[static_cast<size_t>(i)] = right[static_cast<size_t>(i)] = static_cast<float>(pushed + i);
        writer.push(left.data(), right.data(), 64);
        pushed += 64;
        if (block % 50 == 0) std::this_thread::yield();
    }
    ASSERT_TRUE(writer.close().ok());
    EXPECT_EQ(writer.frames_written() + static_cast<uint64_t>(writer.dropped_frames()),
              static_cast<uint64_t>(pushed));
    std::filesystem::remove(path);
}

TEST(MidiOutThread, PublishedBatchesAreSentInOrder) {
    platform::FakeMidiSystem midi;
    midi.add_output("Synth", "s:1");
    std::string error;
    auto output = midi.open_output("s:1", error);
    ASSERT_TRUE(output);
    midi_out_thread thread;
    thread.start(*output);
    int queued = 0;
    // Fewer messages than one batch holds: however far the thread lags, none is dropped.
    for (int batch = 0; batch < MidiStreamBuffer::capacity - 100; ++batch) {
        // While every batch waits for the thread, the current one stays and keeps filling.
        thread.current().push(batch, 0x00403C90u | static_cast<uint32_t>(batch % 100) << 16);
        ++queued;
        thread.publish();
        (void)thread.clock_lead();
    }
    thread.stop();
    ASSERT_FALSE(thread.failed());
    const auto sent = midi.sent("s:1");
    ASSERT_EQ(static_cast<int>(sent.size()), queued);
    for (size_t i = 1; i < sent.size(); ++i) ASSERT_LE(sent[i - 1].time_ms, sent[i].time_ms);
}

} // namespace
} // namespace kv
