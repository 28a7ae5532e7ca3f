#pragma once
// Signal routing by a list value. The one-to-many switch sends its input to the chosen output and
// silences the others; the many-to-one switch passes the chosen input to its output. Both grow
// their routed plugs on demand (a spare plug that becomes a real one when it is wired), so the
// routed plugs start at index 2 and choice k names plug k + 2. Samples are copied only while the
// routed signal streams; a static value is passed on for one block, then the switch sleeps.
//
// Threads: construction and plug lists at build time; open when the engine starts (allocates the
// per-plug arrays, sized from the plug counts fixed by the build); everything else on the engine
// thread without allocating.

#include "engine/ug_base.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kv {

class ug_switch final : public ug_module<ug_switch> {
  public:
    // Plug numbers, in plug-list order.
    enum : int32_t { plug_choice = 0, plug_input, plug_spare_output };
    // The first routed output.
    static constexpr int32_t first_output = 2;

    ug_switch();
    void list_plugs(InterfaceObjectArray& plugs) override;
    void open() override;
    void resume() noexcept override;
    void on_plug_state_change(sample_time time, connector* c, state_type state) noexcept override;

    void sub_process_copy(int32_t pos, int32_t count) noexcept;
    void sub_process_copy_and_clear(int32_t pos, int32_t count) noexcept;
    void sub_process_static(int32_t pos, int32_t count) noexcept;

    int32_t selected_plug_index() const noexcept { return selected_index_; }

  private:
    void select_output() noexcept;
    int32_t& counter_of(int32_t plug_index) noexcept {
        return clear_counters_[static_cast<size_t>(plug_index - first_output)];
    }

    // Samples of silence still to write to each output; -1 marks the selected output while the
    // input streams.
    std::vector<int32_t> clear_counters_;
    UPlug* selected_ = nullptr;
    float* input_ = nullptr;
    float* selected_buffer_ = nullptr;
    state_type input_state_ = ST_STOP;
    int16_t choice_ = 0;
    int32_t selected_index_ = -1;
};

class ug_switch2 final : public ug_module<ug_switch2> {
  public:
    // Plug numbers, in plug-list order.
    enum : int32_t { plug_choice = 0, plug_output, plug_spare_input };
    static constexpr int32_t first_input = 2;

    ug_switch2();
    void list_plugs(InterfaceObjectArray& plugs) override;
    void open() override;
    void on_plug_state_change(sample_time time, connector* c, state_type state) noexcept override;

    void sub_process_copy(int32_t pos, int32_t count) noexcept;
    void sub_process_static(int32_t pos, int32_t count) noexcept;

    int32_t selected_input() const noexcept { return selected_; }

  private:
    void select_input() noexcept;
    void choose_routine() noexcept;
    int32_t input_count() const noexcept { return static_cast<int32_t>(input_states_.size()); }

    float* selected_buffer_ = nullptr;
    float* output_ = nullptr;
    std::vector<state_type> input_states_; // by input (plug index - first_input)
    int16_t selected_ = 0;
    int16_t choice_ = 0;
};

} // namespace kv
