// The filters run through the scheduler block by block, as in a patch: a streaming signal through
// each filter with a static cutoff (coefficients computed once per change) and with a streaming
// cutoff (coefficients per sample); the state-variable filter also with a streaming resonance, the
// routine that writes all four outputs. Counter: CPU time per sample (per_sample), the sources
// included; BM_SourcesOnly gives what they alone cost.

#include "bench/bench_graph.h"
#include "modules/sound/allpass_filter.h"
#include "modules/sound/ladder_filter.h"
#include "modules/sound/one_pole_filter.h"
#include "modules/sound/peq_filter.h"
#include "modules/sound/svf_filter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <utility>

namespace kv {
namespace {

using bench::bench_wave;
using bench::graph;

// Argument 0: static cutoff; 1: streaming cutoff (swept around 5 V); 2: streaming cutoff and
// resonance (where the filter has a resonance input).
template <class Filter>
void run_filter(benchmark::State& state) {
    const auto mode = state.range(0);
    graph g;
    auto* in = g.add<bench_wave>(0.0f, 0.5f, 0.05f);
    auto* filter = g.add<Filter>();
    connect_plugs(in->plugs[bench_wave::plug_out].get(), filter->get_plug(0));
    if (mode >= 1)
        connect_plugs(g.add<bench_wave>(0.5f, 0.2f, 0.001f)->plugs[bench_wave::plug_out].get(),
                      filter->get_plug(1));
    else
        filter->get_plug(1)->set_default_from_text("5");
    if (mode >= 2)
        connect_plugs(g.add<bench_wave>(0.5f, 0.3f, 0.0007f)->plugs[bench_wave::plug_out].get(),
                      filter->get_plug(2));
    // Every other audio input holds a value, as in a document: resonance 5 V, a 10 dB boost.
    for (size_t i = 2; i < filter->plugs.size(); ++i) {
        UPlug* p = filter->plugs[i].get();
        if (p->direction == DR_IN && p->datatype == DT_FSAMPLE && !p->is_connected())
            p->set_default_from_text(i == 2 ? "5" : "1");
    }
    g.start();
    g.run(state);
}

// The sources alone (argument: as many streaming sources as the filter runs above take), to
// subtract from the filters' figures.
void BM_SourcesOnly(benchmark::State& state) {
    graph g;
    g.add<bench_wave>(0.0f, 0.5f, 0.05f);
    if (state.range(0) >= 1) g.add<bench_wave>(0.5f, 0.2f, 0.001f);
    if (state.range(0) >= 2) g.add<bench_wave>(0.5f, 0.3f, 0.0007f);
    g.start();
    g.run(state);
}
BENCHMARK(BM_SourcesOnly)->Arg(0)->Arg(1)->Arg(2);

void BM_SvFilter(benchmark::State& state) {
    run_filter<ug_filter_sv>(state);
}
BENCHMARK(BM_SvFilter)->Arg(0)->Arg(1)->Arg(2);

// The state-variable filters of a polyphonic patch: as many filters as the argument, each with a
// fixed cutoff and only its low pass wired, fed by one shared source, so that they run side by side
// in the run list as a patch's voices do. per_sample is per filter and sample, the source included
// (its cost shared by all of them).
void BM_SvFilterVoices(benchmark::State& state) {
    const auto voices = static_cast<int32_t>(state.range(0));
    graph g;
    auto* in = g.add<bench_wave>(0.0f, 0.5f, 0.05f);
    for (int32_t v = 0; v < voices; ++v) {
        auto* filter = g.add<ug_filter_sv>();
        connect_plugs(in->plugs[bench_wave::plug_out].get(), filter->get_plug(0));
        filter->get_plug(1)->set_default_from_text(v % 2 == 0 ? "5" : "5.5");
        filter->get_plug(2)->set_default_from_text("5");
    }
    g.start();
    g.run(state);
    state.counters["per_sample"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * bench::block * bench::blocks_per_iteration * voices,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SvFilterVoices)->Arg(1)->Arg(16)->Arg(64);

void BM_OnePoleLp(benchmark::State& state) {
    run_filter<ug_filter_1pole>(state);
}
BENCHMARK(BM_OnePoleLp)->Arg(0)->Arg(1);

void BM_LadderFilter(benchmark::State& state) {
    run_filter<ug_filter_biquad>(state);
}
BENCHMARK(BM_LadderFilter)->Arg(0)->Arg(1);

void BM_AllPass(benchmark::State& state) {
    run_filter<ug_filter_allpass>(state);
}
BENCHMARK(BM_AllPass)->Arg(0)->Arg(1);

void BM_ParametricEq(benchmark::State& state) {
    run_filter<ug_filter_eq_parametric>(state);
}
BENCHMARK(BM_ParametricEq)->Arg(0)->Arg(1);

} // namespace
} // namespace kv

BENCHMARK_MAIN();
