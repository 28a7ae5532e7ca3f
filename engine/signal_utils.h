#pragma once
// Small pieces shared by engine modules: the value ramp that glides a control output and then
// lets its module sleep, shared lookup tables with linear interpolation, the windowed-sinc
// interpolation table, the two-threshold logic input, stream-state names and the thread's
// denormal mode.
//
// Threads: everything here runs on the engine thread (or on the graph builder before the engine
// thread starts); nothing allocates except set_size and the sinc table's first fill.

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>

namespace kv {

// --- value ramp ---

// One ramped output. Plug is the engine plug type; it needs get_sample_buffer() and these
// free functions, found beside it:
//   void ramp_transmit_state(Plug&, int64_t time, int32_t state)  sends ST_RUN (2) or ST_STATIC (1)
//   int64_t ramp_block_start(const Plug&)                          sample time of the current block
//   int32_t ramp_block_size(const Plug&)                           the engine block size
template <class Plug>
class basic_value_ramp {
  public:
    enum : int32_t { mode_jump = 0, mode_linear = 1, mode_cubic = 2 };
    static constexpr int32_t st_static = 1;
    static constexpr int32_t st_run = 2;

    // No plug yet, value 0, finished.
    void init(int32_t ramp_mode, int32_t length) noexcept;
    void attach(Plug* plug) noexcept;
    // A finished ramp that still had constants to write writes a whole block of them again.
    void restart_static_fill() noexcept;
    // Glides from the current value to value over n samples (a jump when n < 1).
    void set_target(int64_t time, float value, int32_t n) noexcept;
    void set_target_now(int64_t time, float value) noexcept { set_target(time, value, default_length); }
    // Writes count samples from pos. False exactly in the call in which the ramp reaches its
    // target. may_sleep is cleared while anything is still written, and left alone after.
    bool process(int32_t pos, int32_t count, bool& may_sleep) noexcept;

    float current = 0.0f;   // the value written once the ramp is finished
    Plug* output = nullptr; // not owned
    int32_t default_length = 0;
    int32_t mode = mode_jump;
    int32_t static_fill_count = 0; // samples still to write after the ramp finished
    float* buffer = nullptr;       // the output's samples
    bool finished = true;
    float increment = 0.0f;
    float second_difference = 0.0f;
    float third_difference = 0.0f;
    float next = 0.0f;
    int32_t steps_left = 0; // samples of the ramp still to write after the next one
    float target = 0.0f;
};

class UPlug;
using value_ramp = basic_value_ramp<UPlug>;

// --- lookup tables ---

class LookupTable {
  public:
    virtual ~LookupTable() = default;
};

class ULookup : public LookupTable {
  public:
    // Entries between interpolate()'s table steps: position 1.0 is entry 512.
    static constexpr int32_t steps_per_unit = 512;

    // A new array of n entries replaces the old one; its contents are undefined until filled.
    void set_size(int32_t n);
    // Linear interpolation at position × 512; a negative (or NaN) position reads entry 0, a
    // position at or past the last entry reads the last entry.
    float interpolate(float position) const noexcept;

    int32_t size = 0;
    // The contents are ready; the first module that finds the shared table unfilled fills it.
    std::atomic<bool> filled{false};
    std::unique_ptr<float[]> data;
};

class ULookup_Integer : public LookupTable {
  public:
    void set_size(int32_t n);

    int32_t size = 0;
    std::atomic<bool> filled{false};
    std::unique_ptr<int32_t[]> data;
};

class Uwavetable : public ULookup {
  public:
    // Stores x, except that a nonzero magnitude below 1e-20 is stored as 0.
    void set_value(int32_t index, float x) noexcept;
    void set_raw(int32_t index, float x) noexcept { data[index] = x; }
    float get(int32_t index) const noexcept { return data[index]; }

    int32_t sample_rate_tag = -1; // -1: the contents do not depend on the sample rate
};

// The shared windowed-sinc table: 33 rows of 8 taps (fractional positions 0/32 .. 32/32).
inline constexpr const char* sinc_table_name = "Sine-C Interpolation";
inline constexpr int32_t sinc_table_size = 320;
// Fills the shared table once (the first caller that finds it unfilled) and returns it.
ULookup& get_sinc_interpolation_table(ULookup& shared);
// The one table every interpolating player of the process shares, filled on first use. Engines
// on two threads opening their first players at the same moment fill it once between them.
ULookup& shared_sinc_interpolation_table();

// --- other utilities ---

// A logic input on a signal (1.0 = 10 V): goes low below 1.67 V and high above 3.33 V. True when
// state changed.
bool hysteresis_gate(float x, bool& state) noexcept;

// The one way a signal, control or file value becomes an integer: NaN counts as 0, then the
// value is clamped to [lo, hi] and truncated toward zero, so no conversion is ever undefined.
template <class Int>
constexpr Int checked_float_to_int(double x, Int lo = std::numeric_limits<Int>::min(),
                                   Int hi = std::numeric_limits<Int>::max()) noexcept {
    if (x != x) x = 0.0;
    if (x <= static_cast<double>(lo)) return lo;
    if (x >= static_cast<double>(hi)) return hi;
    return static_cast<Int>(x);
}

// "ST_STOP", "ST_STATIC", "ST_RUN" for 0, 1, 2; "GetStatString ERROR" otherwise.
const char* GetStatString(int32_t state) noexcept;

// Denormals flush to zero on the calling thread (results and inputs): every engine thread calls
// this when it starts, so decaying filters and reverbs never fall into slow denormal arithmetic.
void enable_flush_to_zero() noexcept;

// --- value ramp implementation ---

template <class Plug>
void basic_value_ramp<Plug>::init(int32_t ramp_mode, int32_t length) noexcept {
    mode = ramp_mode;
    default_length = length;
    current = next = target = 0.0f;
    output = nullptr;
    buffer = nullptr;
    static_fill_count = 0;
    finished = true;
}

template <class Plug>
void basic_value_ramp<Plug>::attach(Plug* plug) noexcept {
    output = plug;
    static_fill_count = ramp_block_size(*plug);
    buffer = plug->get_sample_buffer();
}

template <class Plug>
void basic_value_ramp<Plug>::restart_static_fill() noexcept {
    if (static_fill_count > 0) static_fill_count = ramp_block_size(*output);
}

template <class Plug>
void basic_value_ramp<Plug>::set_target(int64_t time, float value, int32_t n) noexcept {
    if (value == target && finished) return;
    finished = false;
    int32_t m = n < 1 ? mode_jump : mode;
    if (m == mode_jump) {
        n = 1;
        m = mode_linear;
    }
    if (m == mode_cubic) {
        // current + d × (3u² − 2u³) for u = k/n, by forward differences.
        const float d = value - current;
        const float nf = static_cast<float>(n);
        const float f = 1.0f / (nf * nf * nf);
        const float h = d * f * (3.0f * nf - 2.0f);
        const float d2 = 6.0f * d * f * (nf - 2.0f);
        const float g = -12.0f * d * f;
        next = current + h;
        increment = h + d2;
        second_difference = g + d2;
        third_difference = g;
    } else {
        increment = (value - current) / static_cast<float>(n);
        second_difference = third_difference = 0.0f;
        next = current + increment;
    }
    steps_left = n - 1;
    target = value;
    if (n > 1 && output) ramp_transmit_state(*output, time, st_run);
}

template <class Plug>
bool basic_value_ramp<Plug>::process(int32_t pos, int32_t count, bool& may_sleep) noexcept {
    if (!finished) {
        may_sleep = false;
        float* out = buffer + pos;
        for (int32_t k = 0; k < count; ++k) {
            out[k] = next;
            if (--steps_left >= 0) {
                next += increment;
                increment += second_difference;
                second_difference += third_difference;
                continue;
            }
            current = next = target;
            out[k] = target;
            if (output) ramp_transmit_state(*output, ramp_block_start(*output) + pos + k, st_static);
            for (int32_t j = k + 1; j < count; ++j) out[j] = target;
            finished = true;
            static_fill_count = output ? ramp_block_size(*output) : 0;
            return false;
        }
        current = next;
        return true;
    }
    if (static_fill_count > 0) {
        const int32_t n = count < static_fill_count ? count : static_fill_count;
        for (int32_t k = 0; k < n; ++k) buffer[pos + k] = current;
        static_fill_count -= count;
        may_sleep = false;
    }
    return true;
}

} // namespace kv
