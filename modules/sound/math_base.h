#pragma once
// Modules that compute one output sample by sample from their inputs: the two-input arithmetic
// modules (divide, multiply, subtract, ring modulator) and the one-input modules (ceil, floor,
// rectifier, inverter, denormal detector and cleaner). Samples are volts / 10.
//
// The two-input base picks a routine from the stream states of its inputs, so a held input is
// read once per piece rather than per sample, and makes the output static when nothing streams:
// one computed sample, one block of it repeated, then sleep.
//
// Threads: construction and plug lists at build time; everything else on the engine thread,
// never allocating, locking or throwing.

#include "engine/ug_base.h"
#include "engine/ug_generic_1_1.h"
#include "modules/sound/vector_isa.h"

#include <cstdint>
#include <memory>

namespace kv {

// Multiply with one input held at k (sample units) gives, for each sample x of the other, k × 10 × x
// formed exactly in double and rounded once to float. For some k a single-precision product x × g
// gives those same bits for every x, in every floating-point mode, without the two conversions a
// sample: `single` says whether this k is one of them, and g is `gain`.
struct held_gain {
    bool single = false;
    float gain = 0.0f;
};
held_gain single_precision_gain(float k) noexcept;

enum class held_input : uint8_t { input_1, input_2 };

// Multiply's output for the samples x[0 .. count) of one input with the other held at k, by the
// loops built for isa (the baseline where the processor lacks it). y may be x itself. Any thread.
void multiply_held_loop(vector_isa isa, float k, held_input held, const float* x, float* y,
                        int32_t count) noexcept;

class ug_math_base : public ug_base {
  public:
    // Plug numbers, in plug-list order.
    enum : int32_t { plug_input_1 = 0, plug_input_2, plug_output };
    void on_plug_state_change(sample_time time, connector* c, state_type state) noexcept override;
    // Polyphony follows only when both operands carry the voice: a product with a monophonic
    // envelope stays with the voice that drives the other input.
    bool has_marked_input() override;
    // Every routine writes the whole piece and reads the inputs only there; settling moves the
    // output back onto its own block.
    bool can_share_output_blocks() const noexcept override { return true; }
    bool reads_inputs_within_piece() const noexcept override { return true; }

    // The class's three routines by which input is held; each writes Output[pos .. pos + count).
    // They are members of the final class, not virtual, each with its plain function
    // (plain_routine_of), which the scheduler calls.
    struct routine_pair {
        process_func member;
        plain_routine plain;
    };
    struct held_routines {
        routine_pair both_streaming;
        routine_pair input2_held;
        routine_pair input1_held;
    };
    virtual const held_routines& routines() const noexcept = 0;

    void sub_process_one_shot(int32_t pos, int32_t count) noexcept;
    void sub_process_hold(int32_t pos, int32_t count) noexcept;

    // A silent held input makes a product silent, so the output can settle while the other
    // input streams (multiply and ring modulator only).
    bool zero_short_cut = false;
    float held_value = 0.0f; // the static output sample

  protected:
    // Appends "Input 1", "Input 2", "Output" with the module's flags and help text.
    void list_math_plugs(InterfaceObjectArray& plugs, int32_t input1_flags, const char* input1_help,
                         int32_t input2_flags);

    float* in1 = nullptr; // "Input 1", bound at open
    float* in2 = nullptr; // "Input 2", bound at open
    float* out = nullptr; // "Output", bound at open
};

// The held routines of T, a final class below ug_math_base.
template <class T>
inline constexpr ug_math_base::held_routines held_routines_of{
    {static_cast<ug_base::process_func>(&T::process_both_streaming),
     &plain_routine_of<&T::process_both_streaming>},
    {static_cast<ug_base::process_func>(&T::process_input2_held), &plain_routine_of<&T::process_input2_held>},
    {static_cast<ug_base::process_func>(&T::process_input1_held),
     &plain_routine_of<&T::process_input1_held>}};

// Input 1 / Input 2, in volts. No guard on the divisor: 0 V gives an infinity, 0 V / 0 V a NaN.
class ug_math_div final : public ug_module<ug_math_div, ug_math_base> {
  public:
    void list_plugs(InterfaceObjectArray& plugs) override;
    const held_routines& routines() const noexcept override;
    void process_both_streaming(int32_t pos, int32_t count) noexcept;
    void process_input2_held(int32_t pos, int32_t count) noexcept;
    void process_input1_held(int32_t pos, int32_t count) noexcept;
};

// Input 1 × Input 2, in volts.
class ug_math_mult final : public ug_module<ug_math_mult, ug_math_base> {
  public:
    ug_math_mult() { zero_short_cut = true; }
    void list_plugs(InterfaceObjectArray& plugs) override;
    const held_routines& routines() const noexcept override;
    void process_both_streaming(int32_t pos, int32_t count) noexcept;
    void process_input2_held(int32_t pos, int32_t count) noexcept;
    void process_input1_held(int32_t pos, int32_t count) noexcept;
    // The same, with the single-precision loop in the routine itself, for processors with AVX2:
    // routines() gives these where that is the widest set the processor runs.
    KV_TARGET_AVX2 void process_input2_held_avx2(int32_t pos, int32_t count) noexcept;
    KV_TARGET_AVX2 void process_input1_held_avx2(int32_t pos, int32_t count) noexcept;
    // Their plain functions, which hold the routine themselves rather than jump to the member.
    template <held_input held>
    KV_TARGET_AVX2 static void plain_held_avx2(ug_base* module, int32_t pos, int32_t count) noexcept;

  private:
    // Takes k as the held sample: held_ becomes its single_precision_gain, which is asked again
    // only when the held sample's bits change.
    void hold(float k) noexcept;
    // hold(k), then y = x × k, k held on `held`.
    [[gnu::noinline]] void hold_and_multiply(float k, held_input held, const float* x, float* y,
                                             int32_t count) noexcept;
    // y = x × k, k held on `held`.
    template <held_input held>
    void multiply_by_held(float k, const float* x, float* y, int32_t count) noexcept;
    // The AVX2 routine for Output[pos .. pos + count), input `held` held.
    template <held_input held>
    KV_TARGET_AVX2 void multiply_held_avx2(int32_t pos, int32_t count) noexcept;
    // What multiply_held_avx2 leaves to a call of its own: a held sample whose product does not
    // come in single precision, or that changed.
    [[gnu::noinline]] void multiply_by_held_apart(held_input held, int32_t pos, int32_t count) noexcept;
    uint32_t held_bits_ = 0; // +0.0, whose gain 0 comes in single precision
    // held_bits_ while the held sample's product comes in single precision, else a value that no
    // sample's bits equal: one test tells a piece that it may take the single-precision loop.
    uint64_t single_bits_ = 0;
    held_gain held_{true, 0.0f};
};

// Input 1 − Input 2.
class ug_math_sub final : public ug_module<ug_math_sub, ug_math_base> {
  public:
    void list_plugs(InterfaceObjectArray& plugs) override;
    const held_routines& routines() const noexcept override;
    void process_both_streaming(int32_t pos, int32_t count) noexcept;
    void process_input2_held(int32_t pos, int32_t count) noexcept;
    void process_input1_held(int32_t pos, int32_t count) noexcept;
};

// The plain sample product: 5 V × 2 V gives 1 V, so one input scales the other as a level.
class ug_multiplier final : public ug_module<ug_multiplier, ug_math_base> {
  public:
    ug_multiplier() { zero_short_cut = true; }
    void list_plugs(InterfaceObjectArray& plugs) override;
    const held_routines& routines() const noexcept override;
    void process_both_streaming(int32_t pos, int32_t count) noexcept;
    void process_input2_held(int32_t pos, int32_t count) noexcept;
    void process_input1_held(int32_t pos, int32_t count) noexcept;
};

// The input in volts rounded up to a whole volt. The rounding stays in floating point, so
// infinities and NaNs pass through and no integer conversion can overflow.
class ug_math_ceil final : public ug_module<ug_math_ceil, ug_generic_1_1> {
  public:
    void process(int32_t pos, int32_t count) noexcept override;
};

// The input in volts rounded down to a whole volt (-2.5 V gives -3 V); as ceil, in floating point.
class ug_math_floor final : public ug_module<ug_math_floor, ug_generic_1_1> {
  public:
    void process(int32_t pos, int32_t count) noexcept override;
};

class ug_rectifier final : public ug_module<ug_rectifier, ug_generic_1_1> {
  public:
    void process(int32_t pos, int32_t count) noexcept override;
};

// -x: 0 V comes out as -0.0.
class ug_inverter final : public ug_module<ug_inverter, ug_generic_1_1> {
  public:
    void process(int32_t pos, int32_t count) noexcept override;
};

// 5.0 (50 V) for every denormal sample, else 0, so an LED shows where denormals flow.
class ug_denormal_detect final : public ug_module<ug_denormal_detect, ug_generic_1_1> {
  public:
    void process(int32_t pos, int32_t count) noexcept override;
};

// Denormals and -0.0 become +0.0; everything else, infinities and NaNs included, passes bit for bit.
class ug_denormal_stop final : public ug_module<ug_denormal_stop, ug_generic_1_1> {
  public:
    void process(int32_t pos, int32_t count) noexcept override;
};

} // namespace kv
