// The envelope and the VCA run through the scheduler block by block, as in a patch: the ADSR in
// a long static attack (additions only) and in an attack whose time input streams (one
// exponential per sample); the VCA with a static volume (one multiply per sample), with a
// streaming volume (one table interpolation per sample) and with a streaming volume on the
// Linear curve (a clamp and a multiply); and the adder that sums 64 voices into one signal
// (per_sample there is per voice and sample). Their inputs stream from a source that reports
// ST_RUN but writes nothing per sample, so the module's own work is what is timed.
// Baseline: the same number of samples copied by a plain loop. Counters: CPU time per sample, and
// its ratio to the baseline's (x_copy).

#include "bench/bench_graph.h"
#include "modules/sound/adder.h"
#include "modules/sound/envelope.h"
#include "modules/sound/vca.h"

#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>
#include <utility>
#include <vector>

namespace kv {
namespace {

using bench::baseline_ns_per_sample;
using bench::bench_hold;
using bench::block;
using bench::blocks_per_iteration;
using bench::graph;

BENCHMARK(bench::BM_CopyBaseline);

// Argument 0: static attack time (a precomputed linear ramp); 1: the attack time streams.
void BM_EnvelopeAttack(benchmark::State& state) {
    const bool streaming = state.range(0) != 0;
    graph g;
    auto* env = g.add<ug_adsr>();
    if (streaming)
        connect_plugs(g.add<bench_hold>(1.5f)->plugs[bench_hold::plug_out].get(), env->get_plug(1));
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

// Argument 0: static volume; 1: streaming volume on the Exponential curve; 2: streaming volume on
// the Linear curve.
void BM_Vca(benchmark::State& state) {
    const bool streaming = state.range(0) != 0;
    graph g;
    auto* signal = g.add<bench_hold>(0.3f);
    auto* vca = g.add<ug_vca>();
    connect_plugs(signal->plugs[bench_hold::plug_out].get(), vca->get_plug(0));
    if (streaming)
        connect_plugs(g.add<bench_hold>(0.8f)->plugs[bench_hold::plug_out].get(), vca->get_plug(1));
    else
        vca->get_plug(1)->set_default_from_text("8");
    vca->get_plug(3)->set_default_from_text(state.range(0) == 2 ? "2" : "1");
    g.start();
    g.run(state, baseline_ns_per_sample());
}
BENCHMARK(BM_Vca)->Arg(0)->Arg(1)->Arg(2);

// The voices of a polyphonic patch summed into one signal: an adder with 64 streaming inputs.
void BM_VoiceSum(benchmark::State& state) {
    constexpr int32_t voices = 64;
    graph g;
    auto* adder = g.add<ug_adder>();
    for (int32_t v = 0; v < voices; ++v)
        connect_plugs(g.add<bench_hold>(0.01f * static_cast<float>(v))->plugs[bench_hold::plug_out].get(),
                      adder->get_plug(1));
    g.start();
    for (int32_t i = 0; i < 10; ++i) g.master.process_span(block);
    for (auto _ : state)
        for (int32_t b = 0; b < blocks_per_iteration; ++b) g.master.process_span(block);
    const double samples = static_cast<double>(state.iterations()) * block * blocks_per_iteration * voices;
    state.counters["per_sample"] =
        benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_VoiceSum);

} // namespace
} // namespace kv

BENCHMARK_MAIN();
