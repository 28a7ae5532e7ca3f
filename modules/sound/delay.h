#pragma once
// Echo modules: a ring buffer of up to 10 seconds, read at a distance set by a modulation
// voltage (so the delay can be swept), with feedback of the output into the buffer and optional
// linear interpolation of the read position. "Delay2" differs from the older "Delay" only in the
// modulation range (0..10 V instead of -5..+5 V) and two defaults. When the input stops, a delay
// runs on until its buffer has drained to exact zeros and then sleeps.
//
// Threads: construction, plug lists and open at build time or engine start (open allocates the
// whole 10-second ring once); everything else on the engine thread without allocating: a Delay
// Time change only shortens or lengthens the used part of the ring and clears it.

#include "engine/ug_base.h"

#include <cstdint>
#include <memory>

namespace kv {

class ug_delay : public ug_module<ug_delay> {
  public:
    // Plug numbers, in plug-list order.
    enum : int32_t {
        plug_in = 0,
        plug_modulation = 1,
        plug_out = 2,
        plug_time = 3,
        plug_interpolate = 4,
        plug_feedback = 5
    };
    ug_delay();
    ~ug_delay() override;

    void list_plugs(InterfaceObjectArray& plugs) override;
    void open() override;
    void on_plug_state_change(sample_time time, connector* c, state_type state) noexcept override;

    // Samples in use (1 .. 10 × sample rate) and the distance from the write slot to the read slot.
    int32_t buffer_size() const noexcept { return size_; }
    int32_t read_offset() const noexcept { return offset_; }
    int32_t capacity() const noexcept { return capacity_; }

  protected:
    explicit ug_delay(float modulation_offset);

  private:
    // Added and taken away again: magnitudes far below it come out as exact zeros, so a decaying
    // echo ends in silence the drain can see, and never in denormals.
    static constexpr float denormal_flush = 1e-18f;
    template <bool Interpolate, bool ModulationRuns, bool FeedbackRuns>
    void sub_process_delay(int32_t pos, int32_t count) noexcept;
    // Runs the saved routine and counts zero output towards sleep.
    void sub_process_drain(int32_t pos, int32_t count) noexcept;
    // The used length follows Delay Time; the ring itself is never reallocated here.
    void resize_buffer() noexcept;
    // After a block: when its output held a NaN or an infinity, clears them from the line.
    void clear_if_not_finite(int32_t pos, int32_t count) noexcept;
    // m: the Modulation input's sample (1.0 = 10 V).
    void set_read_offset(float m) noexcept;
    void choose_routine() noexcept;

    float delay_time_ = 0.0f; // seconds
    float modulation_offset_; // 0.5 for "Delay", 1.0 for "Delay2"
    bool interpolate_ = false;
    std::unique_ptr<float[]> buffer_;
    int32_t capacity_ = 0; // floats allocated: 10 seconds at the rate of the last open
    int32_t size_ = 1;     // N
    int32_t write_ = 0;    // w, 0 .. N - 1
    int32_t offset_ = 1;   // d, 1 .. N
    float fraction_ = 0.0f;
    float feedback_ = 0.0f; // the Feedback input while it does not stream
    float last_output_ = 0.0f;
    process_func saved_sub_process_ = nullptr;
    float* in_ = nullptr;
    float* out_ = nullptr;
    float* modulation_ = nullptr;
    float* feedback_in_ = nullptr;
};

class ug_delay2 : public ug_module<ug_delay2, ug_delay> {
  public:
    ug_delay2();
    void list_plugs(InterfaceObjectArray& plugs) override;
};

} // namespace kv
