/*
 * Alternates between two processing routines: sub_process_collect fills frame_ and calls analyse,
 * then sub_process_wait checks on each call whether the editor has taken the result. The analysis
 * goes from windowed samples to bin magnitudes, and both spectra are derived from those. The flag
 * ready_ links the threads: analyse sets it after writing and take_spectra clears it after
 * copying.
 */
#include "modules/sound/freq_analyser.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>

namespace kv {

namespace {
// Keeps the logarithm's argument above zero; an empty logarithmic band then reads about -120 dB.
constexpr float quiet = 1e-11f;

float decibels(float x, float scale) noexcept {
    return 10.0f * std::log10(std::max(x, quiet) * scale);
}

} // namespace

ug_freq_anal::ug_freq_anal() {
    flags |= UGF_DISPLAY | UGF_NO_POLYPHONY;
    for (int32_t i = 0; i < frame_size; ++i) {
        // The factor is pi / 1024, so the window rises from 0 at i = 0 to 1 at i = 512.
        const float s = std::sin(static_cast<float>(i) * 0.0030679617f);
        window_[static_cast<size_t>(i)] = s * s;
    }
    linear_.fill(-100.0f);
    log_.fill(-100.0f);
}

void ug_freq_anal::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_signal_in, nullptr, "Signal in", DR_IN, DT_FSAMPLE, "0", "", IO_NO_POLYPHONY, "",
              &input_);
    list_plug(plugs, plug_frequency_scale, &frequency_scale_, "Frequency Scale", DR_PARAMETER, DT_ENUM, "1",
              "Linear, Log", 0, "Changes Frequency scaling", nullptr);
}

void ug_freq_anal::open() {
    ug_base::open();
    count_ = 0;
    ready_.store(false);
    set_sub_process(&ug_freq_anal::sub_process_collect);
    post_callback_event(clock + frame_size, &ug_freq_anal::first_analysis);
}

void ug_freq_anal::first_analysis() noexcept {
    // If no frame is ready one frame length after open, whatever frame_ holds is analysed, so the
    // editor has something to show.
    if (!ready_.load(std::memory_order_acquire)) analyse();
}

void ug_freq_anal::sub_process_collect(int32_t pos, int32_t count) noexcept {
    // Stops at the end of the frame: with 1000 samples collected and 64 offered, 24 are taken and
    // the other 40 are dropped.
    const int32_t n = std::min(count, frame_size - count_);
    if (input_ != nullptr) std::copy_n(input_ + pos, n, frame_.begin() + count_);
    count_ += n;
    if (count_ < frame_size) return;
    analyse();
    set_sub_process(&ug_freq_anal::sub_process_wait);
}

void ug_freq_anal::sub_process_wait(int32_t, int32_t) noexcept {
    if (!ready_.load(std::memory_order_acquire)) set_sub_process(&ug_freq_anal::sub_process_collect);
}

void ug_freq_anal::analyse() noexcept {
    count_ = 0;
    for (size_t i = 0; i < frame_size; ++i) {
        real_[i] = frame_[i] * window_[i];
        imag_[i] = 0.0;
    }
    fft_.transform(real_, imag_);
    for (size_t k = 0; k <= linear_points; ++k)
        magnitude_[k] = static_cast<float>(std::hypot(real_[k], imag_[k]));
    magnitude_[0] *= 0.5f;
    // v reads the entry above its position, and hi can be exactly 512, so entry 513 must exist and
    // be zero.
    magnitude_[linear_points + 1] = 0.0f;
    const std::array<float, linear_points + 2>& m = magnitude_;
    const auto v = [&m](float x) {
        const auto i = static_cast<size_t>(x);
        const float f = x - static_cast<float>(i);
        return m[i] * (1.0f - f) + f * m[i + 1];
    };

    // A band is 11 / 528 = 1/48 octave wide and c counts octaves above 10 Hz, so band 48 is
    // centred on 20 Hz.
    const float s = 11.0f / static_cast<float>(band_count);
    const float h = s / 2.0f;
    const float inv_rate = 1.0f / sample_rate();
    float c = 0.0f;
    for (float& band : log_) {
        const float lo = 10.0f * std::exp2(c - h) * inv_rate * 1024.0f + 0.5f;
        const float hi = std::min(10.0f * std::exp2(c + h) * inv_rate * 1024.0f + 0.5f, 512.0f);
        c += s;
        float p = 0.0f;
        if (!(lo > 512.0f)) {
            const auto q = static_cast<int32_t>(lo);
            const auto r = static_cast<int32_t>(hi);
            // With both edges inside one bin, the height at the middle times the width is enough.
            // Otherwise the area is summed in parts: from 2.25 to 5.5 that is 0.75 x v(2.25), the
            // trapezoids 3 to 4 and 4 to 5, and 0.5 x v(5.5).
            if (q >= r) {
                p = v((lo + hi) / 2.0f) * (hi - lo);
            } else {
                p = v(lo) * (1.0f - (lo - static_cast<float>(q)));
                for (int32_t j = q + 1; j < r; ++j)
                    p += (m[static_cast<size_t>(j)] + m[static_cast<size_t>(j) + 1]) * 0.5f;
                p += (hi - static_cast<float>(r)) * v(hi);
            }
        }
        band = decibels(p, 0.1025390625f);
    }
    // Three parts old to one part new: from the starting -100 dB, a first reading of -20 dB shows
    // as -80 dB.
    for (size_t k = 0; k < linear_points; ++k)
        linear_[k] = (3.0f * linear_[k] + decibels(m[k], 0.00839843787f)) * 0.25f;
    ready_.store(true, std::memory_order_release);
    request_gui_refresh();
}

bool ug_freq_anal::take_spectra(std::span<float, linear_points> linear,
                                std::span<float, band_count> log) noexcept {
    if (!ready_.load(std::memory_order_acquire)) return false;
    std::copy(linear_.begin(), linear_.end(), linear.begin());
    std::copy(log_.begin(), log_.end(), log.begin());
    // Cleared only after both copies, since this lets the engine start on the next frame.
    ready_.store(false, std::memory_order_release);
    return true;
}

} // namespace kv
