/*
 * Drives the PCM devices of make_alsa_pcm_system through the calls a ring driver makes: open,
 * play, then position, lock, fill and unlock chunk by chunk, and finally stop. The tests cover the
 * device lists, playback and capture on the "null" device, and the refusal of bad requests. The
 * two streaming tests skip themselves when open reports no_device, so a machine without a working
 * ALSA setup does not fail them.
 */
#include "platform/audio/pcm_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace kv::platform {
namespace {

// "null" stays openable by name but is never offered: the program's "<none>" is its one
// no-sound entry.
TEST(AlsaPcm, ListsStartWithDefaultEachOnceWithoutNull) {
    auto system = make_alsa_pcm_system();
    for (const auto& devices : {system->output_devices(), system->capture_devices()}) {
        ASSERT_GE(devices.size(), 1u);
        EXPECT_EQ(devices[0].id, "default");
        for (const PcmDeviceInfo& d : devices) {
            EXPECT_FALSE(d.name.empty());
            // The count includes d itself, so exactly 1 means that no other entry shares its id.
            EXPECT_EQ(std::count_if(devices.begin(), devices.end(),
                                    [&](const PcmDeviceInfo& o) { return o.id == d.id; }),
                      1)
                << d.id;
            EXPECT_NE(d.id, "null");
        }
    }
}

// The null device takes samples as fast as they come; a ring driver's loop over 2 s of audio
// must run through without an error and close cleanly.
TEST(AlsaPcm, NullDevicePlaysTwoSecondsAndCloses) {
    auto system = make_alsa_pcm_system();
    const PcmFormat format{48000, 2};
    // A 16-bit stereo frame has 4 bytes, so a chunk is 1100 * 4 = 4400 bytes and the ring of 8
    // chunks is 35200.
    const int32_t chunk = 1100 * format.frame_bytes();
    const int32_t ring = 8 * chunk;
    PcmResult result{};
    std::string error;
    auto buffer = system->open(PcmDirection::output, "null", format, ring, result, error);
    // Only no_device leads to a skip; a null buffer with another result still fails at the
    // assertion below.
    if (buffer == nullptr && result == PcmResult::no_device)
        GTEST_SKIP() << "ALSA is not configured here: " << error;
    ASSERT_NE(buffer, nullptr) << error;
    ASSERT_EQ(buffer->ring_bytes(), ring);
    ASSERT_EQ(buffer->play(), PcmResult::ok) << buffer->error_text();

    int64_t frames = 0;
    // The loop advances before it locks, so the first chunk written is number 3, counted from 0.
    int32_t position = 2 * chunk;
    double phase = 0.0;
    // 2 s are 96000 frames, which takes 88 passes of 1100 frames.
    while (frames < 2 * format.rate) {
        position = (position + chunk) % ring;
        int32_t play = 0, write = 0;
        ASSERT_EQ(buffer->get_current_position(play, write), PcmResult::ok);
        ASSERT_GE(play, 0);
        ASSERT_LT(play, ring);
        void *p1 = nullptr, *p2 = nullptr;
        int32_t n1 = 0, n2 = 0;
        // The position is a multiple of the chunk and the ring holds 8 whole chunks, so the region
        // does not cross the ring's end and filling p1 is enough.
        ASSERT_EQ(buffer->lock(position, chunk, p1, n1, p2, n2), PcmResult::ok);
        auto* samples = static_cast<int16_t*>(p1);
        // The phase runs on from chunk to chunk, which keeps the tone free of jumps at the
        // borders.
        for (int i = 0; i < n1 / 4; ++i, phase += 2 * M_PI * 440.0 / format.rate) {
            samples[2 * i] = samples[2 * i + 1] = static_cast<int16_t>(std::lround(8000 * std::sin(phase)));
        }
        ASSERT_EQ(buffer->unlock(p1, n1, p2, n2), PcmResult::ok) << buffer->error_text();
        frames += n1 / 4;
    }
    EXPECT_EQ(buffer->stop(), PcmResult::ok) << buffer->error_text();
    EXPECT_TRUE(buffer->error_text().empty()) << buffer->error_text();
    buffer.reset();
}

TEST(AlsaPcm, NullDeviceCaptureGivesSilence) {
    auto system = make_alsa_pcm_system();
    const PcmFormat format{44100, 2};
    // 8 chunks of 441 frames, 10 ms each at 44100 Hz, with 4 bytes a frame: 14112 bytes.
    const int32_t ring = 8 * 441 * 4;
    PcmResult result{};
    std::string error;
    auto buffer = system->open(PcmDirection::capture, "null", format, ring, result, error);
    if (buffer == nullptr && result == PcmResult::no_device)
        GTEST_SKIP() << "ALSA is not configured here: " << error;
    ASSERT_NE(buffer, nullptr) << error;
    ASSERT_EQ(buffer->play(), PcmResult::ok) << buffer->error_text();
    int32_t cursor = 0, second = 0;
    ASSERT_EQ(buffer->get_current_position(cursor, second), PcmResult::ok);
    EXPECT_EQ(cursor, second);
    void *p1 = nullptr, *p2 = nullptr;
    int32_t n1 = 0, n2 = 0;
    ASSERT_EQ(buffer->lock(0, ring, p1, n1, p2, n2), PcmResult::ok);
    const auto* bytes = static_cast<const uint8_t*>(p1);
    EXPECT_TRUE(std::all_of(bytes, bytes + n1, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(buffer->unlock(p1, n1, p2, n2), PcmResult::ok);
    EXPECT_EQ(buffer->stop(), PcmResult::ok);
}

TEST(AlsaPcm, UnknownDeviceAndBadFormatAreRefusedWithAText) {
    auto system = make_alsa_pcm_system();
    PcmResult result{};
    std::string error;
    EXPECT_EQ(system->open(PcmDirection::output, "no-such-device-kv", PcmFormat{}, 4096, result, error),
              nullptr);
    EXPECT_EQ(result, PcmResult::no_device);
    EXPECT_NE(error.find("no-such-device-kv"), std::string::npos) << error;
    // The device name is good here, so the zero channel count alone must cause the refusal.
    EXPECT_EQ(system->open(PcmDirection::output, "null", PcmFormat{44100, 0}, 4096, result, error), nullptr);
    EXPECT_EQ(result, PcmResult::invalid_parameter);
    EXPECT_FALSE(error.empty());
}

} // namespace
} // namespace kv::platform
