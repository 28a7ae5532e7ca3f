/*
 * Streams position-coded WAV files through wave_disk_reader and compares what comes back with the
 * bytes that were written. data_bytes makes the data, wav_file wraps it in a mono file with an
 * optional loop, and play reads spans of it under an audio-thread mark. When play is told to wait,
 * the disk thread gets ahead before a read, so the bytes must match exactly; without the wait the
 * reader has to fill gaps with silence and count them. The last test hands names to a running
 * reader and polls for the answers.
 */
#include "engine/wave_disk_reader.h"

#include "platform/framework/audio_thread.h"
#include "support/temp_dir.h"
#include "tools/wav_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace kv {
namespace {

using test::chunk;

constexpr int64_t held = wave_disk_reader::held_bytes;
constexpr int64_t ring = int64_t{wave_disk_reader::chunk_count} * wave_disk_reader::chunk_bytes;

// Data bytes that name their position (no two neighbouring 16-bit words alike).
std::string data_bytes(int64_t size) {
    std::string out(static_cast<size_t>(size), '\0');
    // The remainder plus 1 gives 1 to 253, so no byte is 0 and a zero in 16-bit output can only be
    // silence. The i / 251 term keeps the pattern from repeating after 253 bytes: byte 0 is 1,
    // byte 253 is (1771 + 1) % 253 + 1 = 2.
    for (int64_t i = 0; i < size; ++i)
        out[static_cast<size_t>(i)] = static_cast<char>((i * 7 + i / 251) % 253 + 1);
    return out;
}

// A file of `bits` mono samples holding data, with a loop over the bytes [loop_start, loop_end)
// when loop_end is above 0.
std::string wav_file(const std::string& data, int bits, int64_t loop_start = 0, int64_t loop_end = 0) {
    // Bytes per mono sample: the loop arrives in bytes and the smpl chunk takes frames, so byte
    // 300000 of a 16-bit file becomes frame 150000.
    const auto frame = static_cast<uint32_t>(bits / 8);
    std::string chunks = chunk("fmt ", test::fmt_data(1, 1, bits, 44100));
    if (loop_end > 0)
        chunks += chunk("smpl", test::smpl_data(1, static_cast<uint32_t>(loop_start) / frame,
                                                static_cast<uint32_t>(loop_end) / frame));
    return test::wave(chunks + chunk("data", data));
}

// Waits until the disk thread has brought what a read up to `end` needs, or the ring is full.
void wait_for_disk(const wave_disk_reader& reader, int64_t end) {
    // A timeout is not reported here; the caller meets it as underruns or wrong bytes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (reader.ready_until() < std::min(end, reader.data_size()) &&
           reader.chunks_ahead() < wave_disk_reader::chunk_count &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Reads [from, to) in pieces as a player does, from a thread marked as audio.
std::string play(wave_disk_reader& reader, int64_t from, int64_t to, bool wait) {
    constexpr int64_t piece = 8176; // a stereo 16-bit refill: pieces and chunks do not line up
    std::string out;
    std::vector<char> buffer(piece);
    reader.seek_data(from);
    for (int64_t at = from; at < to; at += piece) {
        const int64_t n = std::min(piece, to - at);
        // Pieces lying wholly in the held bytes at the file's start or at the loop's start are
        // read without waiting, so a jump to either must play from memory at once.
        const bool in_held =
            at + n <= held || (reader.loop_start() <= at && at + n <= reader.loop_start() + held);
        if (wait && !in_held) wait_for_disk(reader, at + n);
        size_t got = 0;
        {
            const platform::audio_thread_scope audio;
            got = reader.read_data(buffer.data(), static_cast<size_t>(n));
        }
        // A full count is expected even when the disk is late, since missing bytes come back as
        // silence.
        EXPECT_EQ(got, static_cast<size_t>(n));
        out.append(buffer.data(), static_cast<size_t>(n));
    }
    return out;
}

struct jump_case {
    const char* name;
    int64_t loop_start;
    int64_t loop_end;
    // Spans read one after the other: each a jump, or straight on.
    std::vector<std::pair<int64_t, int64_t>> spans;
};

// Each case plays its spans on one reader, so a later span starts with whatever the jump before it
// left in the ring.
TEST(WaveDiskReader, JumpsAndStreamsGiveTheFileByteForByteWhileTheDiskKeepsUp) {
    constexpr int64_t size = 1'000'000;
    const jump_case cases[] = {
        {"straight through", 0, 0, {{0, size}}},
        {"restart halfway", 0, 0, {{0, 500'000}, {0, size}}},
        {"loop turns, then on to the end",
         300'000,
         700'000,
         {{0, 700'000}, {300'000, 700'000}, {300'000, 700'000}, {300'000, size}}},
        {"short loop held whole", 400'000, 400'200, {{0, 400'200}, {400'000, 400'200}, {400'000, size}}},
        {"restart from inside the loop", 300'000, 700'000, {{0, 450'000}, {0, 200'000}, {300'000, size}}},
    };
    const std::string data = data_bytes(size);
    for (const jump_case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        dir.write("long.wav", wav_file(data, 16, c.loop_start, c.loop_end));
        wave_disk_reader reader;
        ASSERT_TRUE(reader.open("long", dir / "").ok());
        ASSERT_EQ(reader.data_size(), size);
        for (const auto& [from, to] : c.spans) {
            const std::string got = play(reader, from, to, true);
            ASSERT_TRUE(got == data.substr(static_cast<size_t>(from), static_cast<size_t>(to - from)))
                << "span " << from << " to " << to;
        }
        EXPECT_EQ(reader.underruns(), 0);
    }
}

struct slow_case {
    const char* name;
    int bits;
    // What a missing byte must read as: signed 16-bit samples rest at 0, unsigned 8-bit ones at
    // the midpoint 128.
    char silence;
};

TEST(WaveDiskReader, ADiskThatFallsBehindGivesSilenceInTimeAndCountsIt) {
    const slow_case cases[] = {{"16-bit", 16, '\0'}, {"8-bit, unsigned", 8, '\x80'}};
    constexpr int64_t size = 1'000'000;
    const std::string data = data_bytes(size);
    for (const slow_case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        dir.write("long.wav", wav_file(data, c.bits));
        wave_disk_reader reader;
        ASSERT_TRUE(reader.open(dir / "long.wav", "").ok());
        // Set after the open, so the open itself is not slowed; the unpaced reads below then
        // outrun the disk.
        reader.set_read_delay_ms(50);
        const std::string got = play(reader, 0, size, false);
        ASSERT_EQ(got.size(), data.size());
        EXPECT_EQ(reader.data_position(), size) << "the file keeps its timing";
        // What was read ahead at the open plays as it is.
        EXPECT_TRUE(got.compare(0, held + ring, data, 0, held + ring) == 0);
        EXPECT_GT(reader.underruns(), 0);
        int64_t silent = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            // A matching byte passes as data even if it was silence: 8-bit data can hold 0x80
            // itself, so the count is a lower bound there.
            if (got[i] == data[i]) continue;
            ASSERT_EQ(got[i], c.silence) << "byte " << i << " is neither the file's nor silence";
            ++silent;
        }
        EXPECT_GT(silent, 0);
    }
}

TEST(WaveDiskReader, ANameHandedOverIsOpenedOnTheDiskThread) {
    test::TempDir dir;
    const std::string first = data_bytes(1000);
    // Starts at position 1000, where the first file's data stops, so bytes from the wrong file
    // would not match.
    const std::string second = data_bytes(300'000).substr(1000, 200'000);
    dir.write("first.wav", wav_file(first, 16));
    dir.write("second.wav", wav_file(second, 16));
    wave_disk_reader reader;
    ASSERT_TRUE(reader.open("first", dir / "").ok());
    const struct {
        const char* name;
        wave_error error;
    } names[] = {{"missing", wave_error::cant_open}, {"second", wave_error::none}};
    // The missing name goes first, which shows that a failed open leaves the reader able to take
    // another request.
    for (const auto& c : names) {
        SCOPED_TRACE(c.name);
        bool asked = false;
        bool asked_twice = false;
        {
            const platform::audio_thread_scope audio;
            asked = reader.request_open(c.name);
            asked_twice = reader.request_open("first");
        }
        ASSERT_TRUE(asked);
        EXPECT_FALSE(asked_twice) << "one name at a time";
        // Checked before open_answered is called: the old file must be gone as soon as the request
        // is taken.
        EXPECT_FALSE(reader.is_open()) << "nothing to read while the disk thread opens";
        const wave_status* status = nullptr;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!reader.open_answered(status) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(status->error, c.error);
        EXPECT_EQ(reader.is_open(), c.error == wave_error::none);
    }
    ASSERT_EQ(reader.data_size(), static_cast<int64_t>(second.size()));
    EXPECT_TRUE(play(reader, 0, reader.data_size(), true) == second);
    EXPECT_EQ(reader.underruns(), 0);
}

} // namespace
} // namespace kv
