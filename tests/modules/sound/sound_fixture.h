#pragma once
// Small sources for driving one sound module offline in the engine harness: a signal played from
// sample time 0, and a value output for parameter plugs, whose changes reach the module as they
// would from a panel.

#include "common/interface_object.h"
#include "engine/ug_base.h"
#include "tools/engine_harness.h"

#include <memory>
#include <vector>

namespace kv::test {

// Writes signal[t] at sample time t, then `rest`; sends `initial` when the engine starts.
class ug_signal : public ug_base {
  public:
    ug_signal() { set_sub_process(&ug_signal::sub_process_write); }
    std::unique_ptr<ug_base> create_new() override { return std::make_unique<ug_signal>(); }
    void list_plugs(InterfaceObjectArray& plugs) override {
        plugs.emplace_back(nullptr, "Out", DR_OUT, DT_FSAMPLE, "0", "", 0, "", &out);
    }
    void open() override {
        ug_base::open();
        sub_process_write(0, block_size());
        plugs[0]->transmit_state(clock, initial);
    }
    // Sends a new stream state at the source's clock.
    void drive(state_type state) { plugs[0]->transmit_state(clock, state); }

    std::vector<float> signal;
    float rest = 0.0f;
    state_type initial = ST_RUN;
    float* out = nullptr;

  private:
    void sub_process_write(int32_t pos, int32_t count) noexcept {
        for (int32_t i = 0; i < count; ++i) {
            const sample_time t = clock + i;
            out[pos + i] =
                t < static_cast<sample_time>(signal.size()) ? signal[static_cast<size_t>(t)] : rest;
        }
    }
};

// One float or bool output carrying a parameter value.
class ug_value : public ug_base {
  public:
    explicit ug_value(int32_t datatype = DT_FLOAT) : datatype_(datatype) {
        set_sub_process(&ug_base::sub_process_idle);
    }
    std::unique_ptr<ug_base> create_new() override { return std::make_unique<ug_value>(datatype_); }
    void list_plugs(InterfaceObjectArray& plugs) override {
        plugs.emplace_back(nullptr, "Value", DR_OUT, datatype_, "0", "", 0, "", nullptr);
    }
    // Before the engine starts: the value the input copies when wired. Afterwards: a change the
    // module hears at the source's clock.
    void set(float v) {
        if (datatype_ == DT_BOOL)
            plugs[0]->value_bool() = v != 0.0f;
        else
            plugs[0]->value_float() = v;
        if (flags & UGF_OPEN) plugs[0]->transmit_state(clock, ST_STATIC);
    }

  private:
    int32_t datatype_;
};

// Steps whole blocks and appends what an output wrote in each.
inline std::vector<float> run_blocks(engine_harness& h, UPlug* output, int32_t blocks) {
    std::vector<float> heard;
    for (int32_t b = 0; b < blocks; ++b) {
        h.step(h.master.block_size());
        const float* s = output->get_sample_buffer();
        heard.insert(heard.end(), s, s + h.master.block_size());
    }
    return heard;
}

} // namespace kv::test
