#pragma once
// Plays a finished recording once, in the background, on the system's default sound output: the
// program's asynchronous wave-file player.
//
// A player takes decoded sound (interleaved floats, 1.0 full scale) and returns at once; the
// sound plays on a thread of the player's own, which alone talks to the device. A new sound stops
// the one still playing. Without a device (as in a container) nothing is heard and nothing is
// reported.
//
// Threads: play and the installers may be called from any thread; play takes a short lock to
// hand the sound over and never waits for the device. A sink's operations run on the player's
// thread only.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace kv::platform {

// Decoded sound: interleaved frames, channels samples each.
struct WaveSound {
    std::vector<float> samples;
    int32_t channels = 0;
    int32_t rate = 0; // frames per second
};

class WavePlayer {
  public:
    virtual ~WavePlayer() = default;
    // Stops a sound still playing and plays this one. Returns at once.
    virtual void play(WaveSound sound) = 0;
};

// Where a background player sends the sound.
class WaveSink {
  public:
    virtual ~WaveSink() = default;
    // Prepares the device for the format; false when there is none or it refuses the format.
    virtual bool open(int32_t channels, int32_t rate) = 0;
    // Writes frames interleaved frames; may wait while the device is full. False when the device
    // fails (the sound then ends).
    virtual bool write(const float* interleaved, size_t frames) = 0;
    // Ends the sound: played out to its end (drain), or cut off at once.
    virtual void close(bool drain) = 0;
};

// ALSA PCM "default", float samples, converted by the device's plug layer where it needs to be.
std::unique_ptr<WaveSink> make_default_wave_sink();

// Plays each sound through a sink made for it, on one thread started with the player. A sound
// handed over while another plays cuts that one off between two pieces of at most piece_frames.
class BackgroundWavePlayer final : public WavePlayer {
  public:
    static constexpr size_t piece_frames = 1024;

    explicit BackgroundWavePlayer(std::function<std::unique_ptr<WaveSink>()> make_sink);
    // Cuts off the sound playing and ends the thread.
    ~BackgroundWavePlayer() override;
    BackgroundWavePlayer(const BackgroundWavePlayer&) = delete;
    BackgroundWavePlayer& operator=(const BackgroundWavePlayer&) = delete;

    void play(WaveSound sound) override;
    // Waits (at most timeout_ms of real time) until no sound is waiting or playing.
    bool wait_idle(int64_t timeout_ms);

  private:
    struct State;
    void run();

    std::function<std::unique_ptr<WaveSink>()> make_sink_;
    std::unique_ptr<State> state_;
};

// The program's player: a background player on the default sound output, made when first asked
// for, unless one has been installed.
WavePlayer& wave_player();
// Installs player (not owned) in place of the program's; nullptr goes back to it.
void set_wave_player(WavePlayer* player) noexcept;

// Installs a player for a scope (tests).
class ScopedWavePlayer {
  public:
    explicit ScopedWavePlayer(WavePlayer& player) noexcept { set_wave_player(&player); }
    ~ScopedWavePlayer() { set_wave_player(nullptr); }
    ScopedWavePlayer(const ScopedWavePlayer&) = delete;
    ScopedWavePlayer& operator=(const ScopedWavePlayer&) = delete;
};

} // namespace kv::platform
