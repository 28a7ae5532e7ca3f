/*
 * Plays decoded sounds one at a time on a background thread that feeds ALSA. A call to play puts
 * the sound in a one-place slot under a mutex, raises a cut-off flag and wakes the thread, which
 * takes the sound out and runs it through a new sink: open, write piece by piece, close. The flag
 * is checked before each piece, so a newer sound or the destructor ends the current one early. An
 * atomic pointer lets another player stand in for the built-in one.
 */
#include "platform/audio/wave_player.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace kv::platform {

namespace {

class AlsaWaveSink final : public WaveSink {
  public:
    ~AlsaWaveSink() override { close(false); }

    bool open(int32_t channels, int32_t rate) override {
        close(false);
        // A device another program holds would make a blocking open wait for it (and the
        // program's exit with it); only the writes block.
        if (snd_pcm_open(&pcm_, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
            pcm_ = nullptr;
            return false;
        }
        // Back to blocking mode, so that a write waits for room instead of failing with -EAGAIN,
        // which snd_pcm_recover does not handle.
        if (snd_pcm_nonblock(pcm_, 0) < 0) {
            close(false);
            return false;
        }
        // A fifth of a second of device buffer: short enough that a cut-off is heard at once.
        constexpr unsigned latency_us = 200000;
        // The 1 after the rate lets ALSA resample in software.
        if (snd_pcm_set_params(pcm_, SND_PCM_FORMAT_FLOAT_LE, SND_PCM_ACCESS_RW_INTERLEAVED,
                               static_cast<unsigned>(channels), static_cast<unsigned>(rate), 1,
                               latency_us) < 0) {
            close(false);
            return false;
        }
        channels_ = channels;
        return true;
    }

    bool write(const float* interleaved, size_t frames) override {
        if (!pcm_) return false;
        while (frames > 0) {
            // May take fewer frames than offered; the loop sends the rest. The pointer moves by
            // samples: 512 stereo frames advance it by 1024 floats.
            snd_pcm_sframes_t n = snd_pcm_writei(pcm_, interleaved, frames);
            if (n < 0) {
                // An underrun or a suspend is recovered; anything else ends the sound.
                if (snd_pcm_recover(pcm_, static_cast<int>(n), 1) < 0) return false;
                continue;
            }
            interleaved += static_cast<size_t>(n) * static_cast<size_t>(channels_);
            frames -= static_cast<size_t>(n);
        }
        return true;
    }

    // Does nothing without an open handle, so the destructor and a repeated open can call it
    // freely.
    void close(bool drain) override {
        if (!pcm_) return;
        if (drain)
            snd_pcm_drain(pcm_);
        else
            snd_pcm_drop(pcm_);
        snd_pcm_close(pcm_);
        pcm_ = nullptr;
    }

  private:
    snd_pcm_t* pcm_ = nullptr;
    int32_t channels_ = 1;
};

std::atomic<WavePlayer*> g_installed{nullptr};

} // namespace

std::unique_ptr<WaveSink> make_default_wave_sink() {
    return std::make_unique<AlsaWaveSink>();
}

// --- background player ---------------------------------------------------------------------------

struct BackgroundWavePlayer::State {
    std::mutex mutex;
    std::condition_variable changed;
    // Holds one sound: a newer one replaces a sound the thread has not yet taken, which is then
    // never heard.
    std::optional<WaveSound> pending; // the next sound to play
    bool playing = false;
    bool quit = false;
    std::atomic<bool> cut_off{false}; // the sound playing should end now
    std::thread thread;
};

BackgroundWavePlayer::BackgroundWavePlayer(std::function<std::unique_ptr<WaveSink>()> make_sink)
    : make_sink_(std::move(make_sink)), state_(std::make_unique<State>()) {
    // Started in the body because run uses both make_sink_ and state_, which must exist first.
    state_->thread = std::thread([this] { run(); });
}

BackgroundWavePlayer::~BackgroundWavePlayer() {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->quit = true;
        // Without this, join would wait for the rest of the sound.
        state_->cut_off = true;
    }
    state_->changed.notify_all();
    state_->thread.join();
}

void BackgroundWavePlayer::play(WaveSound sound) {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->pending = std::move(sound);
        state_->cut_off = true;
    }
    state_->changed.notify_all();
}

bool BackgroundWavePlayer::wait_idle(int64_t timeout_ms) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    return state_->changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                    [this] { return !state_->pending && !state_->playing; });
}

void BackgroundWavePlayer::run() {
    State& s = *state_;
    for (;;) {
        WaveSound sound;
        {
            std::unique_lock<std::mutex> lock(s.mutex);
            s.changed.wait(lock, [&] { return s.quit || s.pending.has_value(); });
            // Quit is tested first, so a sound still pending at destruction is dropped.
            if (s.quit) return;
            sound = std::move(*s.pending);
            s.pending.reset();
            // Set under the same lock that empties the slot, so wait_idle never sees a false idle
            // moment between the two.
            s.playing = true;
            // Cleared under the lock too: a play that comes later raises it again and the request
            // is not lost.
            s.cut_off = false;
        }
        try {
            const auto channels = static_cast<size_t>(sound.channels > 0 ? sound.channels : 0);
            // Rounds down, so an incomplete last frame is left out: 2049 stereo samples give 1024
            // frames.
            const size_t frames = channels > 0 ? sound.samples.size() / channels : 0;
            std::unique_ptr<WaveSink> sink;
            if (frames > 0 && sound.rate > 0) sink = make_sink_();
            if (sink && sink->open(sound.channels, sound.rate)) {
                bool whole = true;
                // 2500 frames go out as 1024, 1024 and 452.
                for (size_t done = 0; done < frames; done += piece_frames) {
                    const size_t n = std::min(piece_frames, frames - done);
                    if (s.cut_off.load() || !sink->write(sound.samples.data() + done * channels, n)) {
                        whole = false;
                        break;
                    }
                }
                // A sound written in full is drained; one cut off or failed drops what is still
                // queued.
                sink->close(whole);
            }
        } catch (...) {
            // A device that cannot be had is silence, not an error.
        }
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            s.playing = false;
        }
        s.changed.notify_all();
    }
}

// --- the program's player ------------------------------------------------------------------------

WavePlayer& wave_player() {
    // Acquire pairs with the release in set_wave_player, so the installed object is seen fully
    // built.
    if (WavePlayer* installed = g_installed.load(std::memory_order_acquire)) return *installed;
    static BackgroundWavePlayer player(&make_default_wave_sink);
    return player;
}

void set_wave_player(WavePlayer* player) noexcept {
    g_installed.store(player, std::memory_order_release);
}

} // namespace kv::platform
