#pragma once
// The playback state shared by the SoundFont players: the zone and sample pick for a note, the
// 8.24 fixed-point sample cursor with its loop points, and the 8-tap interpolation.
//
// The cursor is kept as an index into the bank's padded sample data and always stays between 0
// and the sample count, so the interpolation (three samples before, four after) reads only the
// data or its zero padding. A zone's address offsets are clamped the same way. A loop that is
// unusable after the offsets (outside the sample, or shorter than one sample) plays unlooped, and
// the increment is held at 2^31 so that a very high pitch cannot wrap it.
//
// Engine thread: nothing here allocates, locks or frees. The voice copies its zone, so a later
// bank or program change cannot pull it away.

#include "modules/sound/soundfont_bank.h"

#include <cstdint>

namespace kv {

class ug_soundfont_user {
  public:
    enum class pick { none, rom, sample };
    static constexpr uint32_t one = 1U << 24;
    static constexpr uint32_t max_increment = 1U << 31;

    // sinc: the shared table of 33 rows of 8 taps.
    explicit ug_soundfont_user(const float* sinc = nullptr) noexcept;
    void set_sinc_table(const float* sinc) noexcept { sinc_ = sinc; }

    // Finds the zone for the note and sets the cursor on its start; none or rom leave nothing to
    // play.
    pick select_zone(const CSoundFont& bank, int channel, int key, int velocity) noexcept;
    void clear() noexcept { playing_ = false; }
    bool playing() const noexcept { return playing_; }
    bool stereo() const noexcept { return stereo_; }
    int loop_mode() const noexcept { return loop_mode_; }
    const Qzone& zone() const noexcept { return zone_; }
    // The key the sample sounds at unchanged, and its recording rate.
    int root_key() const noexcept;
    double sample_rate() const noexcept { return sample_rate_; }
    // The cent offset of the zone's tuning: coarse and fine tune plus the sample's correction.
    double tuning_cents() const noexcept;

    // ratio: sample positions per output sample, held to 0..max_increment in 8.24.
    static uint32_t increment_for(double ratio) noexcept;
    void set_increment(uint32_t increment) noexcept { increment_ = increment; }
    // Starts the cursor so that the first step leaves it on the start sample with phase 0.
    void start(uint32_t increment) noexcept {
        increment_ = increment;
        phase_ = 0U - increment;
        started_ = true;
    }

    // One output sample on: moves the cursor, wrapping inside the loop while it loops (held tells
    // whether a loop-while-held note is still held). False once the sample has ended.
    bool step(bool held) noexcept {
        if (!playing_) return false;
        uint32_t p = phase_ + increment_;
        if (p >= one) {
            position_ += p >> 24;
            p &= one - 1;
        }
        phase_ = p;
        return position_ < loop_limit_ || wrap(held);
    }
    // Interpolated value at the cursor of the main (right) sample and of the partner (left).
    float value() const noexcept { return interpolate(position_, phase_); }
    float partner_value() const noexcept { return interpolate(clamp(position_ + partner_offset_), phase_); }
    // Both at once for a stereo pair, bit for bit the two above and cheaper than two calls.
    struct stereo_frame {
        float left;
        float right;
    };
    stereo_frame stereo_value() const noexcept {
        return interpolate_pair(position_, clamp(position_ + partner_offset_), phase_);
    }
    // Where the cursor stands after a step, to be read once a later step has been taken too: the
    // two frames of a pair are then read side by side, which wider vectors do in one pass.
    struct cursor {
        int64_t right;
        int64_t left;
        uint32_t phase;
    };
    cursor here() const noexcept { return {position_, clamp(position_ + partner_offset_), phase_}; }
    stereo_frame stereo_value_at(const cursor& c) const noexcept {
        return interpolate_pair(c.right, c.left, c.phase);
    }
    // out[0] and out[1]: bit for bit stereo_value_at(a) and stereo_value_at(b).
    void stereo_values(const cursor& a, const cursor& b, stereo_frame* out) const noexcept;

    int64_t position() const noexcept { return position_; }
    uint32_t phase() const noexcept { return phase_; }
    int64_t loop_start() const noexcept { return loop_start_; }
    int64_t loop_end() const noexcept { return loop_end_; }
    int64_t end() const noexcept { return end_; }

  private:
    int64_t clamp(int64_t at) const noexcept { return at < 0 ? 0 : (at > count_ ? count_ : at); }
    // The cursor at or past the loop limit: loops back, or plays on to the end and stops there.
    bool wrap(bool held) noexcept;
    float interpolate(int64_t at, uint32_t phase) const noexcept;
    stereo_frame interpolate_pair(int64_t right, int64_t left, uint32_t phase) const noexcept;

    const float* sinc_ = nullptr;
    bool wide_pairs_ = false;       // stereo_values reads a pair in AVX2
    const int16_t* data_ = nullptr; // padded sample data of the bank
    int64_t count_ = 0;
    Qzone zone_{};
    const sf_sample_header* sample_ = nullptr;
    bool playing_ = false;
    bool stereo_ = false;
    bool started_ = false;
    int loop_mode_ = 0;
    double sample_rate_ = 0.0;
    uint32_t increment_ = 0;
    uint32_t phase_ = 0;
    int64_t position_ = 0;
    int64_t partner_offset_ = 0;
    int64_t loop_start_ = 0, loop_end_ = 0, end_ = 0, loop_limit_ = 0;
};

} // namespace kv
