// The filters run through the scheduler block by block, as in a patch: a streaming signal through
// each filter with a static cutoff (coefficients computed once per change) and with a streaming
// cutoff (coefficients per sample); the state-variable filter also with a streaming resonance, the
// routine that writes all four outputs. Counter: CPU time per sample (per_sample), the sources
// included; BM_SourcesOnly gives what they alone cost.

#include "common/interface_object.h"
#include "engine/scheduler.h"
#include "engine/ug_container.h"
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

constexpr int32_t block = 96;
constexpr int32_t blocks_per_iteration = 100;

// A streaming output: a slow sine around a base value.
class bench_wave : public ug_base {
  public:
    bench_wave(float base, float depth, float step) : base_(base), depth_(depth), step_(step) {
        set_sub_process(&bench_wave::sub_process_write);
    }
    std::unique_ptr<ug_base> create_new() override {
        return std::make_unique<bench_wave>(base_, depth_, step_);
    }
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
    void run(benchmark::State& state) {
        for (int32_t i = 0; i < 10; ++i) master.process_span(block); // settles the start events
        for (auto _ : state)
            for (int32_t b = 0; b < blocks_per_iteration; ++b) master.process_span(block);
        const double samples = static_cast<double>(state.iterations()) * block * blocks_per_iteration;
        state.counters["per_sample"] =
            benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }

    KvAudioMaster master{nullptr};
    ug_container top;
};

// Argument 0: static cutoff; 1: streaming cutoff (swept around 5 V); 2: streaming cutoff and
// resonance (where the filter has a resonance input).
template <class Filter>
void run_filter(benchmark::State& state) {
    const auto mode = state.range(0);
    graph g;
    auto* in = g.add<bench_wave>(0.0f, 0.5f, 0.05f);
    auto* filter = g.add<Filter>();
    connect_plugs(in->plugs[0].get(), filter->get_plug(0));
    if (mode >= 1)
        connect_plugs(g.add<bench_wave>(0.5f, 0.2f, 0.001f)->plugs[0].get(), filter->get_plug(1));
    else
        filter->get_plug(1)->set_default_from_text("5");
    if (mode >= 2) connect_plugs(g.add<bench_wave>(0.5f, 0.3f, 0.0007f)->plugs[0].get(), filter->get_plug(2));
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
