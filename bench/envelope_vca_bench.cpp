// The envelope and the VCA run through the scheduler block by block, as in a patch: the ADSR in
// a long static attack (additions only) and in an attack whose time input streams (one
// exponential per sample); the VCA with a static volume (one multiply per sample) and with a
// streaming volume (one table interpolation per sample). Their inputs stream from a source that
// reports ST_RUN but writes nothing per sample, so the module's own work is what is timed.
// Baseline: the same number of samples copied by a plain loop. Counters: CPU time per sample, and
// its ratio to the baseline's (x_copy).

#include "common/interface_object.h"
#include "engine/scheduler.h"
#include "engine/ug_container.h"
#include "modules/sound/envelope.h"
#include "modules/sound/vca.h"

#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>
#include <utility>
#include <vector>

namespace kv {
namespace {

constexpr int32_t block = 96;
constexpr int32_t blocks_per_iteration = 100;

// An output that streams (ST_RUN) a constant written once.
class bench_hold : public ug_base {
  public:
    explicit bench_hold(float value) : value_(value) { set_sub_process(&ug_base::sub_process_nothing); }
    std::unique_ptr<ug_base> create_new() override { return std::make_unique<bench_hold>(value_); }
    void list_plugs(InterfaceObjectArray& plugs) override {
        plugs.emplace_back(nullptr, "Out", DR_OUT, DT_FSAMPLE, "0", "", 0, "", &out);
    }
    void open() override {
        ug_base::open();
        plugs[0]->get_sample_block()->fill(value_);
        plugs[0]->transmit_state(clock, ST_RUN);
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

// Argument 0: static attack time (a precomputed linear ramp); 1: the attack time streams.
void BM_EnvelopeAttack(benchmark::State& state) {
    const bool streaming = state.range(0) != 0;
    graph g;
    auto* env = g.add<ug_adsr>();
    if (streaming)
        connect_plugs(g.add<bench_hold>(1.5f)->plugs[0].get(), env->get_plug(1));
    else
        env->get_plug(1)->set_default_from_text("15"); // about 320 s: the ramp lasts the whole run
    env->get_plug(0)->set_default_from_text("1");
    env->get_plug(2)->set_default_from_text("5");
    env->get_plug(3)->set_default_from_text("7");
    env->get_plug(4)->set_default_from_text("4");
    env->get_plug(5)->set_default_from_text("10");
    g.start();
    for (int32_t i = 0; i < 10; ++i) g.master.process_span(block); // settles the start events
    for (auto _ : state) {
        // Each round takes the attack back to 0, so a run of any length times the ramp, never the
        // sustain hold that follows it.
        env->level = 0.0f;
        env->scaled_level = 0.0f;
        env->steps_left = 1 << 30;
        for (int32_t b = 0; b < blocks_per_iteration; ++b) g.master.process_span(block);
    }
    graph::report(state, baseline_ns_per_sample());
    state.counters["segment"] = env->cur_seg; // 0: still in the attack
    state.counters["level"] = env->level;
}
BENCHMARK(BM_EnvelopeAttack)->Arg(0)->Arg(1);

// Argument 0: static volume; 1: streaming volume on the Exponential curve.
void BM_Vca(benchmark::State& state) {
    const bool streaming = state.range(0) != 0;
    graph g;
    auto* signal = g.add<bench_hold>(0.3f);
    auto* vca = g.add<ug_vca>();
    connect_plugs(signal->plugs[0].get(), vca->get_plug(0));
    if (streaming)
        connect_plugs(g.add<bench_hold>(0.8f)->plugs[0].get(), vca->get_plug(1));
    else
        vca->get_plug(1)->set_default_from_text("8");
    vca->get_plug(3)->set_default_from_text("1");
    g.start();
    g.run(state, baseline_ns_per_sample());
}
BENCHMARK(BM_Vca)->Arg(0)->Arg(1);

} // namespace
} // namespace kv

BENCHMARK_MAIN();
