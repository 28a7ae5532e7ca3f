#pragma once
// The frequency analyser ("Freq Analyser"): takes 1024-sample frames of its input, windows them
// (Hann), transforms them and keeps two spectra in decibels for its editor to show: a linear one
// of 512 points, averaged from frame to frame, and a logarithmic one of 528 bands over 11 octaves
// from 10 Hz. After a frame it waits until the editor has taken the spectra before it collects
// the next one, so it analyses at the editor's pace.
//
// Threads: the spectra live in the engine twin. The engine writes them only between taking a
// frame and marking it ready; the editor (GUI thread) copies them out with take_spectra, which
// clears the mark and so lets the engine collect again. Nothing is allocated while the engine
// runs.

#include "engine/ug_base.h"
#include "modules/sound/radix2_fft.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

namespace kv {

class ug_freq_anal final : public ug_module<ug_freq_anal> {
  public:
    enum : int32_t { plug_signal_in = 0, plug_frequency_scale };

    static constexpr int32_t frame_size = 1024;
    static constexpr int32_t linear_points = 512;
    static constexpr int32_t band_count = 528;

    ug_freq_anal();
    void list_plugs(InterfaceObjectArray& plugs) override;
    void open() override;

    // GUI thread, on "refr": copies the latest spectra (decibels) when a frame is ready and lets
    // the engine collect the next one; false, copying nothing, when no new frame is ready.
    bool take_spectra(std::span<float, linear_points> linear, std::span<float, band_count> log) noexcept;

  private:
    void sub_process_collect(int32_t pos, int32_t count) noexcept;
    void sub_process_wait(int32_t pos, int32_t count) noexcept;
    void analyse() noexcept;
    void first_analysis() noexcept;

    float* input_ = nullptr;
    int16_t frequency_scale_ = 1;
    int32_t count_ = 0;
    std::array<float, frame_size> frame_{};
    std::array<float, frame_size> window_{};
    std::array<double, frame_size> real_{};
    std::array<double, frame_size> imag_{};
    radix2_fft<frame_size> fft_;
    std::array<float, linear_points + 2> magnitude_{}; // one spare zero as the upper neighbour
    std::array<float, linear_points> linear_{};
    std::array<float, band_count> log_{};
    std::atomic<bool> ready_{false};
};

} // namespace kv
