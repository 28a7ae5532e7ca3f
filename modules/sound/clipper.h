#pragma once
// Sample-by-sample modifiers: the clipper (a signal limited between two inputs), the comparator
// (one of two set voltages by which input is larger) and the quantiser (a signal rounded to the
// nearest multiple of a step). Each follows the largest stream state of its inputs and, when
// nothing streams, writes one block of its settled output and sleeps.
//
// Threads: construction and plug lists at build time; the rest on the engine thread, never
// allocating, locking or throwing.

#include "engine/ug_base.h"
#include "modules/sound/math_base.h"

#include <memory>

namespace kv {

// Above "Hi Limit" gives Hi Limit, else below "Lo Limit" gives Lo Limit, else the input. With the
// limits crossed every input at or below Hi Limit gives Lo Limit; a NaN input passes.
class ug_clipper final : public ug_module<ug_clipper> {
  public:
    // Plug numbers, in plug-list order.
    enum : int32_t { plug_signal_in = 0, plug_hi_limit, plug_lo_limit, plug_signal_out };
    void list_plugs(InterfaceObjectArray& plugs) override;
    void open() override;
    void on_plug_state_change(sample_time time, connector* c, state_type state) noexcept override;

    void process(int32_t pos, int32_t count) noexcept;
    // The rule at the piece's first sample, written over the piece, for one block.
    void sub_process_static(int32_t pos, int32_t count) noexcept;

  private:
    float* in_ = nullptr;
    float* hi_ = nullptr;
    float* lo_ = nullptr;
    float* out_ = nullptr;
};

// "Hi Out Val" when A > B, else "Lo Out Val" (equal inputs or a NaN give the low value). The two
// settings are volts, converted once per piece.
class ug_comparator final : public ug_module<ug_comparator> {
  public:
    // Plug numbers, in plug-list order.
    enum : int32_t { plug_input_a = 0, plug_input_b, plug_output, plug_hi_out_val, plug_lo_out_val };
    void list_plugs(InterfaceObjectArray& plugs) override;
    void on_plug_state_change(sample_time time, connector* c, state_type state) noexcept override;

    void process_both_streaming(int32_t pos, int32_t count) noexcept;
    void process_b_held(int32_t pos, int32_t count) noexcept;
    void process_a_held(int32_t pos, int32_t count) noexcept;
    void sub_process_static(int32_t pos, int32_t count) noexcept;

    double hi_out_val = 5.0;  // volts
    double lo_out_val = -5.0; // volts

  private:
    float* a_ = nullptr;
    float* b_ = nullptr;
    float* out_ = nullptr;
};

// Rounds "Signal In" to the nearest multiple of "Step Size", halves upwards. A step at or below
// 1e-9 (10 nV), or a NaN step, becomes 1e-9, which leaves the signal practically unchanged.
class ug_quantiser final : public ug_module<ug_quantiser, ug_math_base> {
  public:
    // Plug numbers, in plug-list order.
    enum : int32_t { plug_signal_in = 0, plug_step_size, plug_signal_out };
    void list_plugs(InterfaceObjectArray& plugs) override;
    const held_routines& routines() const noexcept override;
    void process_both_streaming(int32_t pos, int32_t count) noexcept;
    void process_input2_held(int32_t pos, int32_t count) noexcept;
    void process_input1_held(int32_t pos, int32_t count) noexcept;
};

} // namespace kv
