#pragma once
// The VCA: an audio signal times a gain taken from "Volume" through one of four response curves
// (10 V is unity on every curve). A static volume is converted once; a streaming one goes through
// a shared 514-entry curve table with linear interpolation, so no transcendental function runs
// per sample below 10 V. A silent VCA (static zero signal or volume) renders one block and sleeps.
//
// Threads: the curve tables are filled once by the first user, on whichever thread opens it
// first (call_once); afterwards they are read without locks. Everything else runs on the engine
// thread, never allocating, locking or throwing.

#include "engine/signal_utils.h"
#include "engine/ug_base.h"
#include "modules/sound/vector_isa.h"

#include <memory>

namespace kv {

enum vca_curve : int16_t { vca_db_old = 0, vca_exponential = 1, vca_linear = 2, vca_db = 3 };

// The shared curve tables: entry i stands for a volume of i/512 (entry 512 = 10 V).
const Uwavetable& vca_db_old_table();
const Uwavetable& vca_exp_table();
const Uwavetable& vca_db_table();

// Above 10 V every curve follows its law until the gain reaches 60 dB and holds there, so that no
// finite volume gives an infinite or absurd gain (the curved laws overflow from about 88 V).
inline constexpr float vca_gain_limit = 1000.0f;

// The gain of a volume x (sample units) on a curve, by the closed formula, with the fade-in below
// 0.01 V and denormal flushing, at most vca_gain_limit; 0 for x <= 0 or NaN.
float vca_static_gain(float x, int32_t curve) noexcept;
// The Decibel law above 10 V, at most vca_gain_limit (no fade-in; the pan's volume uses it too).
float vca_db_formula(float x) noexcept;

// The VCA's block loops built for one instruction set (the baseline where the processor lacks
// it): out = g x in, and out = in x volume with a negative or NaN volume taken as 0 and a volume
// above vca_gain_limit taken as the limit. A product past the float range is held at the largest
// float of its sign, so that finite inputs never give an infinite output; a NaN stays NaN. Every
// version gives the same bits; the VCA uses the best one.
void vca_gain_loop(vector_isa isa, float g, const float* in, float* out, int32_t count) noexcept;
void vca_linear_loop(vector_isa isa, const float* in, const float* volume, float* out,
                     int32_t count) noexcept;

class ug_vca final : public ug_module<ug_vca> {
  public:
    // Plug numbers, in plug-list order.
    enum : int32_t { plug_signal = 0, plug_volume, plug_output, plug_response_curve };
    ug_vca();
    void list_plugs(InterfaceObjectArray& plugs) override;
    void open() override;
    void on_plug_state_change(sample_time time, connector* c, state_type state) noexcept override;
    bool has_marked_input() override;
    lane_routine_table lane_routines() const noexcept override;

    void sub_process_gain(int32_t pos, int32_t count) noexcept;
    void sub_process_linear(int32_t pos, int32_t count) noexcept;
    void sub_process_curve(int32_t pos, int32_t count) noexcept;
    void sub_process_static(int32_t pos, int32_t count) noexcept;
    // sub_process_gain and sub_process_linear of several VCAs (lane_funcs).
    static void gain_lanes(ug_base* const* members, int32_t n, int32_t pos, int32_t count) noexcept;
    static void linear_lanes(ug_base* const* members, int32_t n, int32_t pos, int32_t count) noexcept;

    // What a block reads, the gain and the three buffers, lies in one aligned 32 bytes and so on
    // one cache line of the object (which is aligned to a line) whatever size the base grows to.
    alignas(32) float gain = 0.0f;
    int16_t curve = vca_exponential;

  private:
    void select_table() noexcept;

    float* signal_ = nullptr;
    float* out_ = nullptr;
    float* volume_ = nullptr;
    const float* table_ = nullptr; // the current curve's entries; null for Linear
};

} // namespace kv
