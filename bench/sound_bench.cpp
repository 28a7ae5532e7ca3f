// Delays and wave shapers run through the scheduler block by block, as in a patch: a streaming
// input through Delay2 with a static delay time (the plain read), with a swept time and
// interpolation (the per-sample offset), and through WaveShaper2 with a formula curve. Baseline:
// the same number of samples copied by a plain loop. Counters: CPU time per sample, and the ratio
// of that to the baseline's, measured in the same run (x_copy).

#include "common/interface_object.h"
#include "engine/scheduler.h"
#include "engine/ug_container.h"
#include "modules/sound/delay.h"
#include "modules/sound/wave_shaper.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>
#include <memory>
#include <utility>
#include <vector>

namespace kv {
namespace {

constexpr int32_t block = 96;
constexpr int32_t blocks_per_iteration = 100;

// A streaming output: a slow sine, or a slow ramp for the modulation.
class bench_wave : public ug_base {
  public:
    explicit bench_wave(float base, float depth) : base_(base), depth_(depth) {
        set_sub_process(&bench_wave::sub_process_write);
    }
    std::unique_ptr<ug_base> create_new() override { return std::make_unique<bench_wave>(base_, depth_); }
    void list_plugs(InterfaceObjectArray& plugs) override {
        plugs.emplace_back(nullptr, "Out", DR_OUT, DT_FSAMPLE, "0", "", 0, "", &out);
    }
    void open() override {
        ug_base::open();
        plugs[0]->transmit_state(clock, ST_RUN);
    }
    float* out = nullptr;

  private:
    void sub_process_write(int32_t pos, int32_t count) noexcept {
        for (int32_t i = pos; i < pos + count; ++i) {
            phase_ += 0.001f;
            if (phase_ > 6.2831853f) phase_ -= 6.2831853f;
            out[i] = base_ + depth_ * std::sin(phase_);
        }
    }
    float base_;
    float depth_;
    float phase_ = 0.0f;
};

struct graph {
    graph() {
        master.choose_block_size(block);
        master.set_sample_rate(44100.0f);
        top.master = &master;
    }
    ~graph() { top.close(); }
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
    void run(benchmark::State& state, double baseline_ns) {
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

// CPU ns per sample of a plain copy loop of the same length, measured once per process.
double baseline_ns_per_sample() {
    static const double ns = [] {
        std::vector<float> a(block, 0.25f), b(block);
        constexpr int32_t rounds = 400000;
        const std::clock_t t0 = std::clock();
        for (int32_t r = 0; r < rounds; ++r) {
            for (int32_t i = 0; i < block; ++i) b[i] = a[i];
            benchmark::DoNotOptimize(b.data());
            benchmark::ClobberMemory();
        }
        const double seconds = static_cast<double>(std::clock() - t0) / CLOCKS_PER_SEC;
        return seconds * 1e9 / (static_cast<double>(rounds) * block);
    }();
    return ns;
}

void BM_CopyBaseline(benchmark::State& state) {
    std::vector<float> a(block, 0.25f), b(block);
    for (auto _ : state)
        for (int32_t n = 0; n < blocks_per_iteration; ++n) {
            for (int32_t i = 0; i < block; ++i) b[i] = a[i];
            benchmark::DoNotOptimize(b.data());
            benchmark::ClobberMemory();
        }
    graph::report(state, 0);
}
BENCHMARK(BM_CopyBaseline);

// Argument 0: static delay time, no interpolation; 1: swept delay time with interpolation.
void BM_Delay2(benchmark::State& state) {
    const bool swept = state.range(0) != 0;
    graph g;
    auto* in = g.add<bench_wave>(0.0f, 0.5f);
    ug_base* mod = swept ? g.add<bench_wave>(0.5f, 0.3f) : nullptr;
    auto* delay = g.add<ug_delay2>();
    connect_plugs(in->plugs[0].get(), delay->get_plug(0));
    if (mod)
        connect_plugs(mod->plugs[0].get(), delay->get_plug(1));
    else
        delay->get_plug(1)->set_default_from_text("5");
    delay->get_plug(3)->set_default_from_text("0.5");
    delay->get_plug(4)->set_default_from_text(swept ? "1" : "0");
    delay->get_plug(5)->set_default_from_text("5");
    g.start();
    g.run(state, baseline_ns_per_sample());
}
BENCHMARK(BM_Delay2)->Arg(0)->Arg(1);

void BM_WaveShaper2(benchmark::State& state) {
    graph g;
    auto* in = g.add<bench_wave>(0.0f, 0.6f);
    auto* shaper = g.add<ug_wave_shaper2>();
    connect_plugs(in->plugs[0].get(), shaper->get_plug(0));
    shaper->get_plug(3)->set_default_from_text("5 * sin(x/PI)");
    g.start();
    g.run(state, baseline_ns_per_sample());
}
BENCHMARK(BM_WaveShaper2);

// The shaping loop alone, without the scheduler and the source.
void BM_ShapeSamples(benchmark::State& state) {
    shaper_curve curve;
    build_formula_curve("5 * sin(x/PI)", curve);
    std::vector<float> in(block), out(block);
    for (int32_t i = 0; i < block; ++i) in[i] = 0.6f * std::sin(0.05f * i);
    for (auto _ : state)
        for (int32_t n = 0; n < blocks_per_iteration; ++n) {
            shape_samples(curve, in.data(), out.data(), block);
            benchmark::DoNotOptimize(out.data());
        }
    graph::report(state, baseline_ns_per_sample());
}
BENCHMARK(BM_ShapeSamples);

} // namespace
} // namespace kv

BENCHMARK_MAIN();
