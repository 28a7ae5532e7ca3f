#pragma once
// Base of the one-input, one-output modules (inverter, rectifier, logic NOT, ceiling, floor, the
// denormal modules): the input's stream state passes straight to the output, and a static input
// is processed for one more engine block before the module sleeps.
//
// Threads: the engine thread (see ug_base.h); the processing operation is on the audio path.

#include "engine/ug_base.h"

namespace kv {

class ug_generic_1_1 : public ug_base {
  public:
    // Plug numbers, in plug-list order.
    enum : int32_t { plug_signal_in = 0, plug_signal_out };
    // The per-sample work: reads in_ptr[pos .. pos + count) and writes out_ptr over the same range.
    virtual void process(int32_t pos, int32_t count) noexcept = 0;

    void list_plugs(InterfaceObjectArray& plugs) override;
    void open() override;
    void on_plug_state_change(sample_time time, connector* c, state_type state) noexcept override;

  protected:
    float* in_ptr = nullptr;  // "Signal in" samples, bound at open
    float* out_ptr = nullptr; // "Signal Out" samples, bound at open

  private:
    void sub_process_running(int32_t pos, int32_t count) noexcept;
    void sub_process_settling(int32_t pos, int32_t count) noexcept;
};

} // namespace kv
