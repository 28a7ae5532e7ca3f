#pragma once
// Two small generators: the test tone, a fixed 1 kHz sine at 5 V peak for checking signal
// paths, and the random voltage, which outputs a new level between 0 and 10 V each time its
// trigger turns true and sleeps in between. The random levels come from the program-wide 15-bit
// generator, reseeded from the wall clock whenever a random voltage module opens (an installed
// clock makes the sequence reproducible).
//
// Threads: construction and plug lists at build time; open and everything after on the engine
// thread. Processing never allocates, locks or throws.

#include "engine/signal_utils.h"
#include "engine/ug_base.h"

#include <memory>

namespace kv {

class ug_test_tone : public ug_module<ug_test_tone> {
  public:
    // Plug numbers, in plug-list order.
    enum : int32_t { plug_signal_out = 0 };
    ug_test_tone();
    void list_plugs(InterfaceObjectArray& plugs) override;
    void open() override;
    // The module has no inputs: nothing to react to.
    void on_plug_state_change(sample_time time, connector* c, state_type state) noexcept override;

  private:
    void sub_process_tone(int32_t pos, int32_t count) noexcept;

    float angle_ = 0.0f; // radians
    float step_ = 0.0f;  // radians per sample
    float* out_ = nullptr;
};

class ug_random : public ug_module<ug_random> {
  public:
    // Plug numbers, in plug-list order.
    enum : int32_t { plug_trigger_in = 0, plug_output };
    // 1 / 32767 in single precision: the generator's range onto 0 .. 1.0 (0 .. 10 V).
    static constexpr float level_per_step = 3.0518509e-05f;

    ug_random();
    void list_plugs(InterfaceObjectArray& plugs) override;
    void open() override;
    void resume() noexcept override;
    void on_plug_state_change(sample_time time, connector* c, state_type state) noexcept override;

  private:
    void sub_process_ramp(int32_t pos, int32_t count) noexcept;

    bool trigger_ = true;
    value_ramp output_;
};

} // namespace kv
