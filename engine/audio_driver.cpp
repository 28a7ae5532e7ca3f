/*
 * Gives drivers a base whose optional operations do nothing or return fixed answers, so a driver
 * overrides just what its device needs. The base also holds what drivers share: the attached
 * scheduler and client pointers, the last error text and the device list, which the iterator fills
 * on first use. The free functions at the end turn float samples into packed integer samples and
 * back; the three towards integers share one scaling helper that handles rounding, clipping and
 * NaN.
 */
#include "engine/audio_driver.h"

#include "engine/scheduler.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

namespace kv {

namespace {
constexpr size_t error_text_capacity = 256;
}

// The 16- and 32-bit conversions copy integers in host byte order with memcpy, so they depend on
// this; the 24-bit ones place each byte by shifting.
static_assert(std::endian::native == std::endian::little, "device samples are stored little-endian");

// --- IO_base core ---------------------------------------------------------------------------------

IO_base::IO_base() {
    // Without this, set_run_error_text would cut its text to the few characters an empty string
    // can hold inline.
    error_text_.reserve(error_text_capacity);
}

IO_base::~IO_base() = default;

int32_t IO_base::requested_sample_rate() const noexcept {
    // The cast below drops any fraction: 44100.5 becomes 44100.
    const float rate = master_ ? master_->sample_rate() : KvAudioMaster::default_sample_rate;
    return static_cast<int32_t>(rate);
}

bool IO_base::open(const std::string&, bool, bool) {
    return true;
}

void IO_base::set_latency(int32_t) {}

int32_t IO_base::get_driver_sample_rate() {
    return 0;
}

void IO_base::attach_master(KvAudioMaster* master) {
    master_ = master;
}

void IO_base::run() {}

bool IO_base::is_real_time() {
    return true;
}

bool IO_base::runs_engine_in_run() {
    return true;
}

void IO_base::show_setup() {}

bool IO_base::is_asio() {
    return false;
}

int32_t IO_base::output_channel_count() {
    return 2;
}

int32_t IO_base::input_channel_count() {
    return 0;
}

void IO_base::stop() {}

void IO_base::dispose() {}

bool IO_base::start() {
    return true;
}

int32_t IO_base::get_timing_offset() {
    return 0;
}

void IO_base::write_outputs(int32_t, const float* const*) noexcept {}

// The buffers are left untouched, not zeroed, so the caller keeps whatever they held.
void IO_base::read_inputs(int32_t, float* const*) noexcept {}

const IO_output_info* IO_base::find_device(std::string_view id) const noexcept {
    // With duplicate ids the first one listed wins. The pointer stays owned by the list.
    for (const auto& d : devices_)
        if (d->get_id() == id) return d.get();
    return nullptr;
}

void IO_base::add_device(std::string name, std::string id) {
    // Each entry is its own allocation, so pointers to earlier devices survive the vector's
    // growth.
    devices_.push_back(std::make_unique<IO_output_info>(std::move(name), std::move(id), this));
}

void IO_base::set_run_error_text(std::string_view text) noexcept {
    error_text_.assign(text.substr(0, std::min(text.size(), error_text_.capacity())));
}

void IO_base::add_idle_time(int64_t ms) noexcept {
    // Zero and negative waits are dropped, and a wait too long for 32 bits is capped instead of
    // wrapping.
    if (client_ && ms > 0)
        client_->add_idle_time(
            static_cast<int32_t>(std::min<int64_t>(ms, std::numeric_limits<int32_t>::max())));
}

void it_IO_output_info::First() {
    // Enumerating appends to the list, so a repeated First merely rewinds once the flag is set.
    if (!driver_.is_enumerated()) driver_.enumerate();
    index_ = 0;
}

// --- sample conversions ---------------------------------------------------------------------------

namespace {

// round(x * 2^bits) with ties to even, saturated to the signed range of bits + 1 bits; beyond
// full scale gives the extreme of the sign, and NaN gives 0.
int32_t scale_to_int(float x, int bits) noexcept {
    const double full = std::ldexp(1.0, bits);
    const double top = full - 1.0;
    // Tested first because NaN fails both range comparisons below and has no defined conversion to
    // an integer.
    if (std::isnan(x)) return 0;
    if (x > 1.0f) return static_cast<int32_t>(top);
    if (x < -1.0f) return static_cast<int32_t>(-full);
    // Exact in double; nearbyint rounds ties to even in the default rounding mode.
    const double r = std::nearbyint(static_cast<double>(x) * full);
    // Only the top needs a cap: with 15 bits, 1.0 scales to 32768 and becomes 32767, while -1.0
    // gives -32768, which fits.
    return static_cast<int32_t>(r > top ? top : r);
}

// 2^-15 + 2^-31 and 2^-23 + 2^-46: a hair above the exact powers, so that full-scale negative
// device samples read slightly beyond -1.
const float int16_scale = std::bit_cast<float>(uint32_t{0x38000080});
const float int24_scale = std::bit_cast<float>(uint32_t{0x34000001});
const float int32_scale = std::bit_cast<float>(uint32_t{0x30000000}); // 2^-31

} // namespace

void convert_float_to_int16(const float* src, void* dst, int32_t count) noexcept {
    auto* out = static_cast<uint8_t*>(dst);
    for (ptrdiff_t i = 0; i < count; ++i) {
        const auto v = static_cast<int16_t>(scale_to_int(src[i], 15));
        std::memcpy(out + 2 * i, &v, 2);
    }
}

void convert_float_to_int24(const float* src, void* dst, int32_t count) noexcept {
    auto* out = static_cast<uint8_t*>(dst);
    for (ptrdiff_t i = 0; i < count; ++i) {
        const auto v = static_cast<uint32_t>(scale_to_int(src[i], 31) >> 8);
        // The top byte of v only repeats the sign and is dropped: -1.0 gives 0xFF800000, stored as
        // 00 00 80.
        out[3 * i] = static_cast<uint8_t>(v);
        out[3 * i + 1] = static_cast<uint8_t>(v >> 8);
        out[3 * i + 2] = static_cast<uint8_t>(v >> 16);
    }
}

void convert_float_to_int32(const float* src, void* dst, int32_t count) noexcept {
    auto* out = static_cast<uint8_t*>(dst);
    for (ptrdiff_t i = 0; i < count; ++i) {
        const int32_t v = scale_to_int(src[i], 31);
        std::memcpy(out + 4 * i, &v, 4);
    }
}

void convert_int16_to_float(const void* src, float* dst, int32_t count) noexcept {
    const auto* in = static_cast<const uint8_t*>(src);
    for (ptrdiff_t i = 0; i < count; ++i) {
        int16_t s;
        std::memcpy(&s, in + 2 * i, 2);
        // For example, -32768 reads as about -1.0000153, which convert_float_to_int16 saturates
        // back to -32768.
        dst[i] = static_cast<float>(s) * int16_scale;
    }
}

void convert_int24_to_float(const void* src, float* dst, int32_t count) noexcept {
    const auto* in = static_cast<const uint8_t*>(src);
    for (ptrdiff_t i = 0; i < count; ++i) {
        const uint32_t u = in[3 * i] | (uint32_t{in[3 * i + 1]} << 8) | (uint32_t{in[3 * i + 2]} << 16);
        // Sign-extend from bit 23.
        const int32_t s = static_cast<int32_t>(u << 8) >> 8;
        // A 24-bit integer fits a float exactly, so the cast loses nothing.
        dst[i] = static_cast<float>(s) * int24_scale;
    }
}

void convert_int32_to_float(const void* src, float* dst, int32_t count) noexcept {
    const auto* in = static_cast<const uint8_t*>(src);
    for (ptrdiff_t i = 0; i < count; ++i) {
        int32_t s;
        std::memcpy(&s, in + 4 * i, 4);
        // A power-of-two scale: the only rounding is the int-to-float conversion.
        dst[i] = static_cast<float>(s) * int32_scale;
    }
}

} // namespace kv
