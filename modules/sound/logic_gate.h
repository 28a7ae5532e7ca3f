#pragma once
// Logic gates: audio-rate voltages read with hysteresis (low below 1.67 V, high above 3.33 V)
// and combined into 5 V / 0 V. The output never streams: each change goes downstream as a new
// static state at the exact sample of the edge, so modules after a gate sleep between edges.
// A gate whose inputs do not stream sleeps one block after its last output change.
//
// Threads: construction and plug counting at build time (they allocate); the rest on the engine
// thread, never allocating, locking or throwing.

#include "engine/ug_base.h"
#include "engine/ug_generic_1_1.h"

#include <memory>
#include <vector>

namespace kv {

// The logic outputs' levels: 5 V and 0 V.
inline constexpr float logic_high = 0.5f;
inline constexpr float logic_low = 0.0f;

// The gates with any number of inputs: "Output" at plug 0, one input per "Input" plug behind it.
class ug_logic_gate : public ug_base {
  public:
    // Plug numbers, in plug-list order.
    enum : int32_t { plug_output = 0, plug_input };
    ug_logic_gate();

    void list_plugs(InterfaceObjectArray& plugs) override;
    // Sizes the per-input records (build time) and sets every input level low.
    void count_audio_plugs() override;
    void open() override;
    void on_plug_state_change(sample_time time, connector* c, state_type state) noexcept override;

    void process(int32_t pos, int32_t count) noexcept;
    // Applies the gate rule; a changed output goes downstream as a static state at time.
    void update_output(sample_time time) noexcept;
    // The rule over the input levels (inputs 0 .. count-1): true gives 5 V.
    virtual bool gate_rule(const bool* levels, int32_t count) const noexcept = 0;

    int32_t input_count() const noexcept { return input_count_; }
    float output_value() const noexcept { return output_value_; }

  private:
    void update_output_now() noexcept { update_output(clock); }

    int32_t input_count_ = 0;
    // Per input: level after hysteresis, last stream state, read position while processing.
    std::unique_ptr<bool[]> levels_;
    std::vector<state_type> states_;
    std::vector<const float*> read_;
    state_type highest_state_ = ST_STOP;
    float output_value_ = 0.0f;
    float* out_ = nullptr;
};

class ug_logic_AND final : public ug_module<ug_logic_AND, ug_logic_gate> {
  public:
    bool gate_rule(const bool* levels, int32_t count) const noexcept override;
};

class ug_logic_OR final : public ug_module<ug_logic_OR, ug_logic_gate> {
  public:
    bool gate_rule(const bool* levels, int32_t count) const noexcept override;
};

// Odd parity: with two inputs, exactly one high.
class ug_logic_XOR final : public ug_module<ug_logic_XOR, ug_logic_gate> {
  public:
    bool gate_rule(const bool* levels, int32_t count) const noexcept override;
};

class ug_logic_NAND final : public ug_module<ug_logic_NAND, ug_logic_gate> {
  public:
    bool gate_rule(const bool* levels, int32_t count) const noexcept override;
};

class ug_logic_NOR final : public ug_module<ug_logic_NOR, ug_logic_gate> {
  public:
    bool gate_rule(const bool* levels, int32_t count) const noexcept override;
};

// The one-input NOT: its output starts high (the input starts low) and sends nothing at open.
class ug_logic_not final : public ug_module<ug_logic_not, ug_generic_1_1> {
  public:
    void on_plug_state_change(sample_time time, connector* c, state_type state) noexcept override;
    // Writes runs of the output value between crossings; the crossing sample already carries
    // the new value.
    void process(int32_t pos, int32_t count) noexcept override;
    // Hysteresis on the input's sample at the module's time; a flip sends the new output.
    void check_input() noexcept;

    float output_value() const noexcept { return output_value_; }

  private:
    bool level_ = false;
    float output_value_ = 0.5f;
    state_type input_state_ = ST_STOP;
};

} // namespace kv
