#pragma once
// What the module benchmarks share: streaming sources, a container run by the scheduler block by
// block as in a patch, and the per-sample counters, with a plain copy loop of the same length as
// the baseline (x_copy: a module's time per sample over the copy loop's).

#include "common/interface_object.h"
#include "engine/scheduler.h"
#include "engine/ug_container.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>
#include <memory>
#include <utility>
#include <vector>

namespace kv::bench {

inline constexpr int32_t block = 96;
inline constexpr int32_t blocks_per_iteration = 100;

// A streaming output: a slow sine around a base value.
class bench_wave : public ug_base {
  public:
    enum : int32_t { plug_out = 0 };
    bench_wave(float base, float depth, float step = 0.001f) : base_(base), depth_(depth), step_(step) {
        set_sub_process(&bench_wave::sub_process_write);
    }
    std::unique_ptr<ug_base> create_new() override {
        return std::make_unique<bench_wave>(base_, depth_, step_);
    }
    void list_plugs(InterfaceObjectArray& plugs) override {
        list_plug(plugs, plug_out, nullptr, "Out", DR_OUT, DT_FSAMPLE, "0", "", 0, "", &out);
    }
    void open() override {
        ug_base::open();
        plugs[plug_out]->transmit_state(clock, ST_RUN);
    }
    float* out = nullptr;

  private:
    void sub_process_write(int32_t pos, int32_t count) noexcept {
        for (int32_t i = pos; i < pos + count; ++i) {
            phase_ += step_;
            if (phase_ > 6.2831853f) phase_ -= 6.2831853f;
            out[i] = base_ + depth_ * std::sin(phase_);
        }
    }
    float base_;
    float depth_;
    float step_;
    float phase_ = 0.0f;
};

// An output that streams (ST_RUN) a constant written once, so that what is timed is the module
// it feeds.
class bench_hold : public ug_base {
  public:
    enum : int32_t { plug_out = 0 };
    explicit bench_hold(float value) : value_(value) { set_sub_process(&ug_base::sub_process_nothing); }
    std::unique_ptr<ug_base> create_new() override { return std::make_unique<bench_hold>(value_); }
    void list_plugs(InterfaceObjectArray& plugs) override {
        list_plug(plugs, plug_out, nullptr, "Out", DR_OUT, DT_FSAMPLE, "0", "", 0, "", &out);
    }
    void open() override {
        ug_base::open();
        plugs[plug_out]->get_sample_block()->fill(value_);
        plugs[plug_out]->transmit_state(clock, ST_RUN);
    }
    float* out = nullptr;

  private:
    float value_;
};

struct graph {
    graph() {
        master.choose_block_size(block);
        master.set_sample_rate(44100.0f);
        top.master = &master;
    }
    ~graph() { top.close(); }
    graph(const graph&) = delete;
    graph& operator=(const graph&) = delete;
    template <class T, class... Args>
    T* add(Args&&... args) {
        auto m = std::make_unique<T>(std::forward<Args>(args)...);
        m->master = &master;
        m->create_plugs_from_descriptions();
        m->create_plug_buffers();
        m->count_audio_plugs();
        return static_cast<T*>(top.add_module(std::move(m)));
    }
    void start() {
        top.bypass_io_plugs();
        top.sort_modules();
        top.create_voices();
        master.attach_container(&top);
    }
    // baseline_ns 0: no x_copy counter.
    void run(benchmark::State& state, double baseline_ns = 0) {
        for (int32_t i = 0; i < 10; ++i) master.process_span(block); // settles the start events
        for (auto _ : state)
            for (int32_t b = 0; b < blocks_per_iteration; ++b) master.process_span(block);
        report(state, baseline_ns);
    }
    static void report(benchmark::State& state, double baseline_ns) {
        const double samples = static_cast<double>(state.iterations()) * block * blocks_per_iteration;
        // CPU time per sample (shown with its unit, e.g. "20.5ns").
        state.counters["per_sample"] =
            benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
        // That time over the copy loop's time per sample: the number is the ratio (the library shows
        // it with a seconds unit).
        if (baseline_ns > 0)
            state.counters["x_copy"] = benchmark::Counter(
                samples * baseline_ns * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }

    KvAudioMaster master{nullptr};
    ug_container top;
};

// One round of the baseline: a block copied by a plain loop.
inline void copy_block(std::vector<float>& from, std::vector<float>& to) {
    for (int32_t i = 0; i < block; ++i) to[static_cast<size_t>(i)] = from[static_cast<size_t>(i)];
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
}

// CPU ns per sample of the copy loop, measured once per process.
inline double baseline_ns_per_sample() {
    static const double ns = [] {
        std::vector<float> a(block, 0.25f), b(block);
        constexpr int32_t rounds = 400000;
        const std::clock_t t0 = std::clock();
        for (int32_t r = 0; r < rounds; ++r) copy_block(a, b);
        const double seconds = static_cast<double>(std::clock() - t0) / CLOCKS_PER_SEC;
        return seconds * 1e9 / (static_cast<double>(rounds) * block);
    }();
    return ns;
}

// The baseline as a benchmark of its own, for the table.
inline void BM_CopyBaseline(benchmark::State& state) {
    std::vector<float> a(block, 0.25f), b(block);
    for (auto _ : state)
        for (int32_t n = 0; n < blocks_per_iteration; ++n) copy_block(a, b);
    graph::report(state, 0);
}

} // namespace kv::bench
