// Delays and wave shapers run through the scheduler block by block, as in a patch: a streaming
// input through Delay2 with a static delay time (the plain read), with a swept time and
// interpolation (the per-sample offset), and through WaveShaper2 with a formula curve. Baseline:
// the same number of samples copied by a plain loop. Counters: CPU time per sample, and the ratio
// of that to the baseline's, measured in the same run (x_copy).

#include "bench/bench_graph.h"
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

using bench::baseline_ns_per_sample;
using bench::bench_wave;
using bench::block;
using bench::blocks_per_iteration;
using bench::graph;

BENCHMARK(bench::BM_CopyBaseline);

// Argument 0: static delay time, no interpolation; 1: swept delay time with interpolation.
void BM_Delay2(benchmark::State& state) {
    const bool swept = state.range(0) != 0;
    graph g;
    auto* in = g.add<bench_wave>(0.0f, 0.5f);
    ug_base* mod = swept ? g.add<bench_wave>(0.5f, 0.3f) : nullptr;
    auto* delay = g.add<ug_delay2>();
    connect_plugs(in->plugs[bench_wave::plug_out].get(), delay->get_plug(0));
    if (mod)
        connect_plugs(mod->plugs[bench_wave::plug_out].get(), delay->get_plug(1));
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
    connect_plugs(in->plugs[bench_wave::plug_out].get(), shaper->get_plug(0));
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
