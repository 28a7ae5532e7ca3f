#pragma once
// The float adder sums every audio wire that arrives at its one input. The engine puts one in
// wherever a polyphonic output meets a module that is not polyphonic, so that all voices mix
// into one signal; the voice combiner is the same adder placed by the user, and polyphony does
// not spread past it.
//
// Threads: construction, plug lists and wiring at build time (they allocate); processing and
// plug events on the engine thread, without allocating (the streaming list is sized for every
// wire when the module opens).

#include "engine/engine_interfaces.h"
#include "engine/ug_base.h"
#include "engine/uplug.h"
#include "modules/sound/vector_isa.h"

#include <memory>
#include <vector>

namespace kv {

// One element per wire on a multi-wire audio input, in the order the wires were connected.
class InputArray_Float : public BaseInputArray {
  public:
    struct adder_input_info {
        const USampBlock* source; // the connected output's block; also the element's key
        float value;              // the source's value when it last stopped streaming
    };

    const void* get_key(int32_t index) const noexcept override;
    // Removes the last element whose key is the wire's source.
    void remove_input(connector* c) override;
    void add_input(UPlug* source) override;

    int32_t size() const noexcept { return static_cast<int32_t>(inputs.size()); }

    std::vector<adder_input_info> inputs;
};

class ug_adder : public ug_module<ug_adder> {
  public:
    // Plug numbers, in plug-list order.
    // A container wires its adders by these places.
    enum : int32_t { plug_out = engine_container::adder_out, plug_in = engine_container::adder_in };
    ug_adder();
    ~ug_adder() override;

    void list_plugs(InterfaceObjectArray& plugs) override;
    // Binds "In" to the input array and keeps the output buffer.
    void count_audio_plugs() override;
    void open() override;
    void on_plug_state_change(sample_time time, connector* c, state_type state) noexcept override;

    const InputArray_Float& inputs() const noexcept { return input_array_; }
    float static_sum() const noexcept { return static_sum_; }

  private:
    // Folds the static inputs into one constant and lists the streaming ones.
    void rebuild(sample_time time) noexcept;
    // Adds L1 .. Lm to the output, which holds the start of the sum.
    void add_streaming(int32_t pos, int32_t count) noexcept;
    void sub_process_sum(int32_t pos, int32_t count) noexcept;
    void sub_process_sum_offset(int32_t pos, int32_t count) noexcept;
    void sub_process_constant(int32_t pos, int32_t count) noexcept;

    float static_sum_ = 0.0f;
    // Buffers of the streaming inputs, newest wire first (L0 .. Lm); summed L0, then Lm down to L1.
    std::vector<const float*> streaming_;
    int32_t last_streaming_ = -1;
    float* out_ = nullptr;
    InputArray_Float input_array_;
};

// The adder's block-wide sum built for one instruction set (the baseline where the processor
// lacks it): out[i] gains in[last][pos + i], then in[last - 1][pos + i], down to in[1][pos + i],
// for i in [0, count). Every version gives the same bits; the adder uses the best one.
void add_voice_inputs(vector_isa isa, float* out, const float* const* in, int32_t last, int32_t pos,
                      int32_t count) noexcept;

// An adder placed by the user to turn a polyphonic signal monophonic.
class ug_voice_combiner : public ug_module<ug_voice_combiner, ug_adder> {
  public:
    ug_voice_combiner();
};

} // namespace kv
