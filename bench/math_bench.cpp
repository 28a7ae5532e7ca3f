// Control modules at audio rate: a two-input Multiply with both inputs streaming, and a
// two-input AND gate fed by streaming square waves, each run block by block in an engine
// container. Baseline for the multiply: a plain loop computing the same product over the same
// buffers, timed in the same program; the ratio is reported (target: at most 1.5).
// Counters: ns per sample; for the multiply also the baselines' ns per sample and the ratio.

#include "common/interface_object.h"
#include "engine/scheduler.h"
#include "engine/ug_container.h"
#include "modules/sound/logic_gate.h"
#include "modules/sound/math_base.h"

#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>

namespace kv {
namespace {

constexpr int32_t block = 96;

// Streams a fixed pattern: every sample different, so nothing can be folded away.
class bench_wave : public ug_base {
  public:
    enum : int32_t { plug_out = 0 };
    explicit bench_wave(int32_t period = 0) : period_(period) { set_sub_process(&bench_wave::write); }
    std::unique_ptr<ug_base> create_new() override { return std::make_unique<bench_wave>(period_); }
    void list_plugs(InterfaceObjectArray& plugs) override {
        list_plug(plugs, plug_out, nullptr, "Out", DR_OUT, DT_FSAMPLE, "0", "", 0, "", &out);
    }
    void open() override {
        ug_base::open();
        plugs[plug_out]->transmit_state(clock, ST_RUN);
    }
    float* out = nullptr;

  private:
    void write(int32_t pos, int32_t count) noexcept {
        for (int32_t i = pos; i < pos + count; ++i) {
            const auto t = static_cast<int32_t>(clock) + i - pos;
            out[i] = period_ > 0 ? ((t / period_) % 2 ? 0.5f : 0.0f) : 0.01f * static_cast<float>(i % 17);
        }
    }
    int32_t period_;
};

// A module fed by two streaming waves, opened and run until it has chosen its streaming routine.
struct rig {
    rig(std::unique_ptr<ug_base> module, int32_t first_input, int32_t extra_inputs, int32_t period1,
        int32_t period2) {
        master.choose_block_size(block);
        top.master = &master;
        auto* a = add(std::make_unique<bench_wave>(period1));
        auto* b = add(std::make_unique<bench_wave>(period2));
        m = add(std::move(module), extra_inputs);
        connect_plugs(a->plugs[bench_wave::plug_out].get(), m->plugs[static_cast<size_t>(first_input)].get());
        connect_plugs(b->plugs[bench_wave::plug_out].get(),
                      m->plugs[static_cast<size_t>(first_input) + 1].get());
        top.bypass_io_plugs();
        top.sort_modules();
        top.create_voices();
        master.attach_container(&top);
        for (int i = 0; i < 4; ++i) master.process_span(block);
        // Blocks run directly below start at position 0 of the buffers, as the scheduler's do.
        master.block_start = master.clock;
    }
    ug_base* add(std::unique_ptr<ug_base> u, int32_t extra_inputs = 0) {
        u->master = &master;
        u->create_plugs_from_descriptions();
        for (int32_t i = 0; i < extra_inputs; ++i)
            u->add_plug(std::make_unique<UPlug>(u.get(), DR_IN, DT_FSAMPLE));
        u->create_plug_buffers();
        u->count_audio_plugs();
        return top.add_module(std::move(u));
    }

    KvAudioMaster master{nullptr};
    ug_container top;
    ug_base* m = nullptr;
};

// Processor time rather than wall time: the figures should not depend on what else the machine runs.
template <class F>
double seconds_of(F&& f) {
    const std::clock_t t0 = std::clock();
    f();
    return static_cast<double>(std::clock() - t0) / CLOCKS_PER_SEC;
}

// Blocks per timed batch: enough that reading the clock costs nothing measurable.
constexpr int32_t batch = 1000;

// The module's own block processing, called as the scheduler calls it for each block; ns per sample.
double time_module(benchmark::State& state, ug_base* m) {
    double seconds = 0;
    for (auto _ : state) {
        seconds += seconds_of([&] {
            for (int32_t k = 0; k < batch; ++k) {
                m->process_block(block);
                benchmark::ClobberMemory();
            }
        });
    }
    return seconds * 1e9 / (static_cast<double>(state.iterations()) * batch * block);
}

// A loop over the buffers, timed like the module; ns per sample.
template <class F>
double time_loop(F&& body) {
    constexpr int32_t batches = 2000;
    const double seconds = seconds_of([&] {
        for (int32_t k = 0; k < batches * batch; ++k) {
            body();
            benchmark::ClobberMemory();
        }
    });
    return seconds * 1e9 / (static_cast<double>(batches) * batch * block);
}

void BM_StreamingMultiply(benchmark::State& state) {
    rig r(std::make_unique<ug_math_mult>(), 0, 0, 0, 0);
    const float* a = r.m->plugs[0]->get_sample_buffer();
    const float* b = r.m->plugs[1]->get_sample_buffer();
    float* y = r.m->plugs[2]->get_sample_buffer();

    // Baseline: the same product (formed in double, rounded once) over the same buffers, with
    // nothing around it. For reference, the product with float intermediates.
    const double loop_ns = time_loop([&] {
        for (int32_t i = 0; i < block; ++i)
            y[i] = static_cast<float>(static_cast<double>(b[i]) * static_cast<double>(a[i]) * 10.0);
    });
    const double float_loop_ns = time_loop([&] {
        for (int32_t i = 0; i < block; ++i) y[i] = b[i] * a[i] * 10.0f;
    });

    const double ns = time_module(state, r.m);
    state.counters["ns_per_sample"] = ns;
    state.counters["loop_ns_per_sample"] = loop_ns;
    state.counters["float_loop_ns_per_sample"] = float_loop_ns;
    state.counters["ratio_to_loop"] = ns / loop_ns;
}
BENCHMARK(BM_StreamingMultiply);

void BM_StreamingAndGate(benchmark::State& state) {
    rig r(std::make_unique<ug_logic_AND>(), 1, 2, 7, 11);
    state.counters["ns_per_sample"] = time_module(state, r.m);
}
BENCHMARK(BM_StreamingAndGate);

} // namespace
} // namespace kv

BENCHMARK_MAIN();
