#pragma once
// Clocked logic: binary counter, step counters, decade counter and shift register. Inputs are
// read with the logic hysteresis (low below 1.67 V, high above 3.33 V); outputs are 5 V / 0 V
// steps sent downstream as static states at the sample of the input edge that caused them. The
// module sleeps once no input streams and every output has repeated its value for one block.
//
// Threads: construction and plug counting at build time (they allocate); the rest on the engine
// thread, never allocating, locking or throwing.

#include "engine/signal_utils.h"
#include "engine/ug_base.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kv {

class ug_logic_complex : public ug_base {
  public:
    ug_logic_complex();

    // Sizes the input levels and makes one jump-mode output driver per audio output (build time).
    void count_audio_plugs() override;
    void on_plug_state_change(sample_time time, connector* c, state_type state) noexcept override;

    void sub_process_outputs(int32_t pos, int32_t count) noexcept;
    void sub_process_running(int32_t pos, int32_t count) noexcept;
    // The module's state machine, run at the module's time with the inputs' samples at that time.
    virtual void clock_logic() noexcept = 0;

    // Output k (0 = the first output plug) as a logic level.
    bool output_high(int32_t k) const noexcept;

  protected:
    // Output k goes to 5 V or 0 V from the module's time on.
    void set_output(int32_t k, bool high) noexcept;
    // The sample of input plug `plug` at the module's time.
    float input(int32_t plug) const noexcept {
        return plugs[static_cast<size_t>(plug)]->get_current_sample();
    }
    int32_t output_count() const noexcept { return static_cast<int32_t>(outputs_.size()); }

  private:
    void render(int32_t pos, int32_t count) noexcept;

    std::vector<value_ramp> outputs_;
    std::unique_ptr<bool[]> levels_;   // per audio input, to notice changes while streaming
    std::vector<const float*> read_;   // per audio input while processing
    std::vector<int32_t> input_plugs_; // plug index of each audio input, in plug order
    bool input_streaming_ = false;
};

// Counts rising clock edges; B0..B7 show the count modulo 256. A rising Reset clears it, and
// clock edges are ignored while Reset is high or at sample time 0 (the engine start).
class ug_logic_Bin_Count final : public ug_module<ug_logic_Bin_Count, ug_logic_complex> {
  public:
    static constexpr int32_t output_bits = 8;
    // Plug numbers, in plug-list order; output Bk is plug plug_out0 + k.
    enum : int32_t { plug_clock = 0, plug_reset, plug_out0 };
    void list_plugs(InterfaceObjectArray& plugs) override;
    void clock_logic() noexcept override;

    uint32_t count() const noexcept { return count_; }

  private:
    bool clock_level_ = false;
    bool reset_level_ = false;
    uint32_t count_ = 0; // wraps modulo 2^32
};

// One output high at a time; each rising clock edge moves it on, wrapping after the last one.
// Outputs are the module's "Out" plugs, one per plug the document module carries.
class ug_logic_counter : public ug_module<ug_logic_counter, ug_logic_complex> {
  public:
    // Plug numbers, in plug-list order; output k is plug plug_out0 + k.
    enum : int32_t { plug_clock = 0, plug_reset, plug_out0 };
    void list_plugs(InterfaceObjectArray& plugs) override;
    // The first output goes high at the open time.
    void open() override;
    void clock_logic() noexcept override;

    int32_t position() const noexcept { return position_; }

  protected:
    // Whether a rising clock edge at sample time 0 counts.
    bool counts_edge_at_start_ = true;

  private:
    int32_t steps_ = 0;
    int32_t position_ = 0;
    bool reset_level_ = false;
    bool clock_level_ = false;
};

// As the step counter, but an input already high when the engine starts does not advance it.
class ug_logic_counter2 final : public ug_module<ug_logic_counter2, ug_logic_counter> {
  public:
    ug_logic_counter2() { counts_edge_at_start_ = false; }
};

// A step counter with ten fixed outputs B0..B9.
class ug_logic_decade final : public ug_module<ug_logic_decade, ug_logic_counter> {
  public:
    static constexpr int32_t output_bits = 10;
    void list_plugs(InterfaceObjectArray& plugs) override;
};

// Each rising clock edge shifts the register left and takes the Input level into bit 0; B0..B9
// show bits 0..9. Reset clears it but does not stop the shifting.
class ug_logic_shift final : public ug_module<ug_logic_shift, ug_logic_complex> {
  public:
    static constexpr int32_t output_bits = 10;
    // Plug numbers, in plug-list order; output Bk is plug plug_out0 + k.
    enum : int32_t { plug_clock = 0, plug_input, plug_reset, plug_out0 };
    void list_plugs(InterfaceObjectArray& plugs) override;
    void clock_logic() noexcept override;

    uint32_t bits() const noexcept { return register_; }

  private:
    uint32_t register_ = 0;
    bool reset_level_ = false;
    bool data_level_ = false;
    bool clock_level_ = false;
};

} // namespace kv
