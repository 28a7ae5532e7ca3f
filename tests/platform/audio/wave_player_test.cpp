/*
 * Runs the background player against sinks that write into a shared log instead of a sound device.
 * The player gets each sink from the factory it was built with, and the sink's open, write and
 * close record what they were given under the log's mutex. A test hands over sounds, waits for the
 * player to go idle and then compares the log. Each log is declared before its player and so
 * outlives it. The last two tests need no log: one uses the machine's default sink, the other a
 * temporarily installed player.
 */
#include "platform/audio/wave_player.h"

#include "support/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace kv::platform {
namespace {

// What the sinks of one player were told, shared by all of them.
struct sink_log {
    // Guards every field below once a player exists; tests set the flags without it only before
    // they construct the player.
    std::mutex mutex;
    std::condition_variable changed;
    struct sound {
        int32_t channels = 0;
        int32_t rate = 0;
        std::vector<float> samples;
        std::vector<size_t> pieces; // frames per write
        int closes = 0;
        bool drained = false;
    };
    // One entry per successful open, in order, so an empty list means that no sink was opened.
    std::vector<sound> sounds;
    bool device_present = true;
    // While held, a write waits (as a full device does) until released.
    bool held = false;
    bool writing = false; // a write is waiting on the hold
};

class recording_sink final : public WaveSink {
  public:
    explicit recording_sink(sink_log& log) : log_(log) {}
    bool open(int32_t channels, int32_t rate) override {
        std::lock_guard lock(log_.mutex);
        if (!log_.device_present) return false;
        log_.sounds.push_back({channels, rate, {}, {}, 0, false});
        // An index, not a pointer: a later sink's push_back may move the entries.
        index_ = log_.sounds.size() - 1;
        return true;
    }
    bool write(const float* interleaved, size_t frames) override {
        std::unique_lock lock(log_.mutex);
        log_.writing = true;
        // Wakes a test waiting for the write to begin; the wait below gives up the mutex, so that
        // test can go on.
        log_.changed.notify_all();
        // A test that never lets go has failed already; the player's thread ends all the same.
        EXPECT_TRUE(log_.changed.wait_for(lock, test::patience, [&] { return !log_.held; }))
            << "the test held the sound device's write for ever";
        log_.writing = false;
        auto& s = log_.sounds[index_];
        s.samples.insert(s.samples.end(), interleaved,
                         interleaved + frames * static_cast<size_t>(s.channels));
        s.pieces.push_back(frames);
        return true;
    }
    void close(bool drain) override {
        std::lock_guard lock(log_.mutex);
        ++log_.sounds[index_].closes;
        log_.sounds[index_].drained = drain;
    }

  private:
    sink_log& log_;
    size_t index_ = 0;
};

WaveSound ramp(size_t frames, int32_t channels, int32_t rate, float start = 0.0f) {
    WaveSound s;
    s.channels = channels;
    s.rate = rate;
    // Rising values make a lost, repeated or reordered piece show up in a comparison. Zero frames
    // or zero channels give no samples.
    for (size_t i = 0; i < frames * static_cast<size_t>(channels); ++i)
        s.samples.push_back(start + 0.001f * static_cast<float>(i));
    return s;
}

TEST(BackgroundWavePlayer, PlaysTheWholeSoundInPiecesThenDrains) {
    sink_log log;
    BackgroundWavePlayer player([&] { return std::make_unique<recording_sink>(log); });
    const WaveSound sound = ramp(2500, 2, 22050);
    player.play(sound);
    ASSERT_TRUE(player.wait_idle(5000));

    std::lock_guard lock(log.mutex);
    ASSERT_EQ(log.sounds.size(), 1u);
    EXPECT_EQ(log.sounds[0].channels, 2);
    EXPECT_EQ(log.sounds[0].rate, 22050);
    EXPECT_EQ(log.sounds[0].samples, sound.samples);
    // Pieces count frames, not samples: 2500 = 1024 + 1024 + 452, with two floats to a frame.
    EXPECT_EQ(log.sounds[0].pieces, (std::vector<size_t>{1024, 1024, 452}));
    EXPECT_EQ(log.sounds[0].closes, 1);
    EXPECT_TRUE(log.sounds[0].drained);
}

TEST(BackgroundWavePlayer, ReturnsAtOnceAndANewSoundCutsOffTheOneStillPlaying) {
    sink_log log;
    log.held = true; // the device takes nothing
    BackgroundWavePlayer player([&] { return std::make_unique<recording_sink>(log); });
    player.play(ramp(5000, 1, 44100));
    {
        std::unique_lock lock(log.mutex);
        // Makes sure the first sound is open and inside its first write before the second is
        // handed over; the counts below depend on that.
        ASSERT_TRUE(log.changed.wait_for(lock, std::chrono::seconds(5), [&] { return log.writing; }));
    }
    // The player's thread waits on the device; handing over another sound does not.
    const WaveSound second = ramp(300, 1, 44100, 1.0f);
    player.play(second);
    {
        std::lock_guard lock(log.mutex);
        // Released in a scope of its own, since the blocked write must take the mutex again before
        // the player can go idle.
        log.held = false;
    }
    log.changed.notify_all();
    ASSERT_TRUE(player.wait_idle(5000));

    std::lock_guard lock(log.mutex);
    ASSERT_EQ(log.sounds.size(), 2u);
    EXPECT_EQ(log.sounds[0].samples.size(), 1024u); // the piece under way, then no more
    EXPECT_FALSE(log.sounds[0].drained);
    EXPECT_EQ(log.sounds[1].samples, second.samples);
    EXPECT_TRUE(log.sounds[1].drained);
}

TEST(BackgroundWavePlayer, NoDeviceOrNoSoundPlaysNothingQuietly) {
    struct row {
        const char* name;
        bool device;
        WaveSound sound;
    };
    // Each row has one reason for silence, except that zero channels also leaves the sound without
    // samples.
    const row rows[] = {
        {"no device", false, ramp(100, 2, 44100)},
        {"no samples", true, ramp(0, 2, 44100)},
        {"no channels", true, ramp(100, 0, 44100)},
        {"no rate", true, ramp(100, 1, 0)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        sink_log log;
        log.device_present = r.device;
        BackgroundWavePlayer player([&] { return std::make_unique<recording_sink>(log); });
        player.play(r.sound);
        ASSERT_TRUE(player.wait_idle(5000));
        std::lock_guard lock(log.mutex);
        EXPECT_TRUE(log.sounds.empty());
    }
}

TEST(BackgroundWavePlayer, TheDefaultDevicePlaysOrIsQuietlyAbsent) {
    // Whatever the machine has: a twentieth of a second of silence, played or skipped.
    BackgroundWavePlayer player(&make_default_wave_sink);
    WaveSound s;
    s.channels = 2;
    s.rate = 44100;
    // 2205 frames at 44100 Hz are 0.05 s; two channels make 4410 floats.
    s.samples.assign(2205 * 2, 0.0f);
    player.play(std::move(s));
    EXPECT_TRUE(player.wait_idle(10000));
}

TEST(WavePlayerInstall, AnInstalledPlayerTakesTheProgramsSounds) {
    struct counting_player final : WavePlayer {
        // Adds up samples, which equal frames here because the sound is mono.
        void play(WaveSound sound) override { frames += sound.samples.size(); }
        size_t frames = 0;
    } fake;
    {
        ScopedWavePlayer installed(fake);
        wave_player().play(ramp(10, 1, 8000));
    }
    EXPECT_EQ(fake.frames, 10u);
    // The scope's end has taken the fake out again, before the local object itself goes away.
    EXPECT_NE(&wave_player(), static_cast<WavePlayer*>(&fake));
}

} // namespace
} // namespace kv::platform
