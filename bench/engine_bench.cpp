// Engine overhead: a chain of pass-through modules in an engine container, run block by block
// through the scheduler, once settled (the modules sleep) and once streaming (every module runs
// every block), and the cost of a queued plug event. Baseline for the streaming chain: the same
// copies done by a plain loop. Counters: ns per module per block, ns per event, and the heap
// allocations made while measuring (this file counts them through the global allocation
// functions). Argument 1 is the CPU metering switch (0: the metering window has closed, as when
// no editor reads it; 1: metering runs, as with an editor that reads every result).
// BM_MultiplierChain is the peer comparison's chain (bench/peers/run_w1.py) without the render
// around it: 1,000 real multipliers by 1 V in 64-sample blocks.

#include "common/interface_object.h"
#include "engine/scheduler.h"
#include "engine/ug_container.h"
#include "engine/ug_generic_1_1.h"
#include "modules/sound/math_base.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "tests/tools/counting_new.h"

namespace kv {
namespace {

constexpr int32_t block = 96;
constexpr int32_t chain_length = 1000;
constexpr int32_t events_per_block = 32;

class bench_source final : public ug_module<bench_source> {
  public:
    enum : int32_t { plug_out = 0 };
    bench_source() { set_sub_process(&bench_source::sub_process_write); }
    void list_plugs(InterfaceObjectArray& plugs) override {
        list_plug(plugs, plug_out, nullptr, "Out", DR_OUT, DT_FSAMPLE, "0", "", 0, "", &out);
    }
    float level = 0.5f;
    float* out = nullptr;

  private:
    void sub_process_write(int32_t pos, int32_t count) noexcept {
        for (int32_t i = pos; i < pos + count; ++i) out[i] = level;
    }
};

class pass_through final : public ug_module<pass_through, ug_generic_1_1> {
  public:
    void process(int32_t pos, int32_t count) noexcept override {
        for (int32_t i = pos; i < pos + count; ++i) out_ptr[i] = in_ptr[i];
    }
};

// A source feeding `length` modules in a row (pass-through modules, or multipliers whose
// second input holds 1 V), built and started as the engine start does.
struct chain {
    explicit chain(int32_t length, bool multipliers = false, int32_t block_length = block)
        : length_of_block(block_length) {
        master.choose_block_size(block_length);
        top.master = &master;
        source = static_cast<bench_source*>(add(std::make_unique<bench_source>()));
        UPlug* from = source->plugs[bench_source::plug_out].get();
        for (int32_t i = 0; i < length; ++i) {
            ug_base* m =
                multipliers ? add(std::make_unique<ug_math_mult>()) : add(std::make_unique<pass_through>());
            if (multipliers) m->plugs[1]->set_default_from_text("1");
            connect_plugs(from, m->plugs[0].get());
            from = m->plugs[multipliers ? 2 : 1].get();
            if (i == 0) first = m;
        }
        top.bypass_io_plugs();
        top.sort_modules();
        top.create_voices();
        master.attach_container(&top);
    }
    ug_base* add(std::unique_ptr<ug_base> m) {
        m->master = &master;
        m->create_plugs_from_descriptions();
        m->create_plug_buffers();
        m->count_audio_plugs();
        return top.add_module(std::move(m));
    }
    void set_metering(bool on) {
        // The scheduler meters until the window's result is ready; an editor that reads every
        // result starts the next window at once.
        if (on && master.metering_state.load() == 1) master.metering_state.store(2);
        if (!on) master.metering_state.store(1);
    }
    void step() { master.process_span(length_of_block); }

    int32_t length_of_block;
    KvAudioMaster master{nullptr};
    ug_container top;
    bench_source* source = nullptr;
    ug_base* first = nullptr;
};

template <class F>
double seconds_of(F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void report(benchmark::State& state, double seconds, double units, const char* name) {
    state.counters[name] = seconds * 1e9 / units;
    state.counters["allocs"] = static_cast<double>(allocations.load());
}

// Steps the chain once per iteration, counting allocations; the seconds spent stepping. Never
// inlined: bench/instruction_counts.py finds the timed steps under this function.
[[gnu::noinline]] double time_steps(benchmark::State& state, chain& c, bool metering) {
    allocations = 0;
    counting = true;
    double seconds = 0;
    for (auto _ : state) {
        seconds += seconds_of([&] {
            c.set_metering(metering);
            c.step();
        });
    }
    counting = false;
    return seconds;
}

void BM_SettledChain(benchmark::State& state) {
    const bool metering = state.range(0) != 0;
    chain c(chain_length);
    c.source->plugs[bench_source::plug_out]->transmit_state(c.source->clock, ST_STATIC);
    for (int i = 0; i < 8; ++i) c.step(); // every module renders its settled block and sleeps
    const double seconds = time_steps(state, c, metering);
    report(state, seconds, static_cast<double>(state.iterations()) * chain_length, "ns_per_module_block");
}
BENCHMARK(BM_SettledChain)->Arg(0)->Arg(1);

void BM_RunningChain(benchmark::State& state) {
    const bool metering = state.range(0) != 0;
    chain c(chain_length);
    c.source->plugs[bench_source::plug_out]->transmit_state(c.source->clock, ST_RUN);
    for (int i = 0; i < 8; ++i) c.step();

    // The same copies without the engine around them.
    std::vector<std::vector<float>> buffers(chain_length + 1, std::vector<float>(block, 0.5f));
    const int baseline_blocks = 2000;
    const double baseline = seconds_of([&] {
        for (int b = 0; b < baseline_blocks; ++b) {
            for (int32_t m = 0; m < chain_length; ++m) {
                const float* in = buffers[static_cast<size_t>(m)].data();
                float* out = buffers[static_cast<size_t>(m) + 1].data();
                for (int32_t i = 0; i < block; ++i) out[i] = in[i];
                benchmark::ClobberMemory();
            }
        }
    });

    const double seconds = time_steps(state, c, metering);
    const double units = static_cast<double>(state.iterations()) * chain_length;
    report(state, seconds, units, "ns_per_module_block");
    const double copy_ns = baseline * 1e9 / (static_cast<double>(baseline_blocks) * chain_length);
    state.counters["copy_ns_per_module_block"] = copy_ns;
    state.counters["overhead_ns_per_module_block"] = seconds * 1e9 / units - copy_ns;
}
BENCHMARK(BM_RunningChain)->Arg(0)->Arg(1);

void BM_MultiplierChain(benchmark::State& state) {
    const bool metering = state.range(0) != 0;
    chain c(chain_length, true, 64);
    c.source->plugs[bench_source::plug_out]->transmit_state(c.source->clock, ST_RUN);
    for (int i = 0; i < 8; ++i) c.step();
    const double seconds = time_steps(state, c, metering);
    report(state, seconds, static_cast<double>(state.iterations()) * chain_length, "ns_per_module_block");
}
BENCHMARK(BM_MultiplierChain)->Arg(0)->Arg(1);

// Plug events at distinct times within each block: each is queued, cuts the block, is handled
// (the module switches its routine and reports onwards) and returns to the pool.
void BM_QueuedEvents(benchmark::State& state) {
    const bool metering = state.range(0) != 0;
    chain c(1);
    c.source->plugs[bench_source::plug_out]->transmit_state(c.source->clock, ST_RUN);
    for (int i = 0; i < 8; ++i) c.step();
    UPlug* out = c.source->plugs[bench_source::plug_out].get();

    auto run_block = [&](bool with_events) {
        c.set_metering(metering);
        if (with_events) {
            const sample_time start = c.master.clock;
            for (int32_t i = 0; i < events_per_block; ++i)
                out->transmit_state(start + static_cast<sample_time>(i) * (block / events_per_block),
                                    (i & 1) ? ST_RUN : ST_STATIC);
        }
        c.step();
    };
    const int baseline_blocks = 20000;
    const double plain = seconds_of([&] {
        for (int b = 0; b < baseline_blocks; ++b) run_block(false);
    });

    allocations = 0;
    counting = true;
    double seconds = 0;
    for (auto _ : state) seconds += seconds_of([&] { run_block(true); });
    counting = false;
    const double per_block_plain = plain / baseline_blocks;
    const double events = static_cast<double>(state.iterations()) * events_per_block;
    report(state, seconds - per_block_plain * static_cast<double>(state.iterations()), events,
           "ns_per_event");
    state.counters["dropped_events"] = static_cast<double>(c.master.event_pool().dropped());
}
BENCHMARK(BM_QueuedEvents)->Arg(0)->Arg(1);

} // namespace
} // namespace kv

BENCHMARK_MAIN();
