// Oscillator cost: one oscillator made by the catalogue runs in an engine container through the
// scheduler, block after block, with each of its processing routines: every waveform at a static
// pitch and with a streaming pitch, the pulse with a streaming width, phase modulation and hard
// sync at audio rate, and the phase-distortion oscillator's shaped and resonant waves. Blocks
// of 64 and 96 samples. Counter: per_sample (time per output sample, scheduler included).
// Baseline: the streaming source alone, which every streaming case also pays for. Target: a
// static-pitch band-limited saw at most 4 ns per sample.

#include "common/interface_object.h"
#include "editors/module_families.h"
#include "engine/scheduler.h"
#include "engine/ug_container.h"
#include "model/catalogue/module_factory.h"
#include "model/catalogue/module_info.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kv {
namespace {

constexpr float rate = 44100.0f;

// Streams a precomputed signal (so the source costs a copy, not a sine per sample).
class bench_stream : public ug_base {
  public:
    enum : int32_t { plug_out = 0 };
    explicit bench_stream(std::vector<float> cycle) : cycle_(std::move(cycle)) {
        set_sub_process(&bench_stream::sub_process_write);
    }
    std::unique_ptr<ug_base> create_new() override { return std::make_unique<bench_stream>(cycle_); }
    void list_plugs(InterfaceObjectArray& plugs) override {
        list_plug(plugs, plug_out, nullptr, "Out", DR_OUT, DT_FSAMPLE, "0", "", 0, "", &out_);
    }

  private:
    void sub_process_write(int32_t pos, int32_t count) noexcept {
        for (int32_t i = pos; i < pos + count; ++i) {
            out_[i] = cycle_[at_];
            at_ = at_ + 1 == cycle_.size() ? 0 : at_ + 1;
        }
    }
    std::vector<float> cycle_;
    size_t at_ = 0;
    float* out_ = nullptr;
};

// A slow wobble around a centre (sample units), 4096 samples long.
std::vector<float> wobble(float centre, float depth, double hz) {
    std::vector<float> v(4096);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = centre + depth * static_cast<float>(std::sin(2 * M_PI * hz * static_cast<double>(i) / rate));
    return v;
}

struct stream_spec {
    std::string input;
    std::vector<float> signal;
};

struct osc_engine {
    osc_engine(const std::string& id, int32_t block,
               const std::vector<std::pair<std::string, std::string>>& values,
               std::vector<stream_spec> streams) {
        master.set_sample_rate(rate);
        master.choose_block_size(block);
        top.master = &master;
        ug_base* osc = nullptr;
        if (!id.empty()) {
            std::unique_ptr<engine_module> made = ModuleFactory::Instance().FindModule(id)->CreateDspObject();
            osc = add(std::unique_ptr<ug_base>(static_cast<ug_base*>(made.release())));
        }
        for (stream_spec& s : streams) {
            ug_base* source = add(std::make_unique<bench_stream>(std::move(s.signal)));
            source->plugs[bench_stream::plug_out]->state = ST_RUN;
            if (osc)
                connect_plugs(source->plugs[bench_stream::plug_out].get(), osc->get_plug_by_name(s.input));
        }
        if (osc) {
            InterfaceObjectArray descriptions;
            osc->list_plugs(descriptions);
            for (auto& p : osc->plugs) {
                if ((p->direction != DR_IN && p->direction != DR_PARAMETER) || p->is_connected()) continue;
                std::string text = descriptions[static_cast<size_t>(p->index)].get_default();
                for (const auto& [name, value] : values)
                    if (descriptions[static_cast<size_t>(p->index)].get_name() == name) text = value;
                p->set_default_from_text(text);
            }
        }
        top.bypass_io_plugs();
        top.sort_modules();
        top.create_voices();
        master.attach_container(&top);
    }
    ~osc_engine() { top.close(); }
    ug_base* add(std::unique_ptr<ug_base> m) {
        m->master = &master;
        m->create_plugs_from_descriptions();
        m->create_plug_buffers();
        m->count_audio_plugs();
        return top.add_module(std::move(m));
    }

    KvAudioMaster master{nullptr};
    ug_container top;
};

struct bench_case {
    std::string name;
    std::string id; // empty: the streaming source alone
    std::vector<std::pair<std::string, std::string>> values;
    bool pitch_streams = false;
    std::string other_stream; // another streaming input
};

void run_case(benchmark::State& state, const bench_case& c) {
    const auto block = static_cast<int32_t>(state.range(0));
    std::vector<stream_spec> streams;
    if (c.pitch_streams || c.id.empty()) streams.push_back({"Pitch", wobble(0.5f, 0.05f, 3.0)});
    if (c.other_stream == "Pulse Width") streams.push_back({"Pulse Width", wobble(0.0f, 0.8f, 2.0)});
    if (c.other_stream == "Phase Mod") streams.push_back({"Phase Mod", wobble(0.0f, 0.4f, 660.0)});
    if (c.other_stream == "Sync") streams.push_back({"Sync", wobble(0.0f, 0.5f, 173.0)});
    osc_engine engine(c.id, block, c.values, std::move(streams));
    for (int i = 0; i < 50; ++i) engine.master.process_span(block); // past the start's crossfades
    for (auto _ : state) engine.master.process_span(block);
    // Seconds per output sample, shown with its SI prefix ("2.1n" is 2.1 ns).
    state.counters["per_sample"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * block,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

std::vector<bench_case> cases() {
    std::vector<bench_case> list;
    list.push_back({"baseline_stream_source", "", {}, true, ""});
    const std::pair<const char*, const char*> waves[] = {{"sine", "0"},     {"saw", "1"},   {"ramp", "2"},
                                                         {"triangle", "3"}, {"pulse", "4"}, {"white", "5"},
                                                         {"pink", "6"}};
    for (const auto& [name, value] : waves)
        for (const bool streaming : {false, true})
            list.push_back({std::string("osc_") + name + (streaming ? "_streaming_pitch" : "_static_pitch"),
                            "Oscillator",
                            {{"Waveform", value}, {"Pitch", "5.3"}},
                            streaming,
                            ""});
    list.push_back({"osc_pulse_streaming_width", "Oscillator", {{"Waveform", "4"}}, false, "Pulse Width"});
    list.push_back({"osc_sine_phase_mod", "Oscillator", {{"Waveform", "0"}}, false, "Phase Mod"});
    list.push_back({"osc_saw_sync", "Oscillator", {{"Waveform", "1"}}, false, "Sync"});
    const std::pair<const char*, const char*> pd_waves[] = {{"saw", "0"}, {"square", "1"}, {"reso2", "6"}};
    for (const auto& [name, value] : pd_waves)
        for (const bool streaming : {false, true})
            list.push_back({std::string("pd_") + name + (streaming ? "_streaming_pitch" : "_static_pitch"),
                            "Phase Dist Osc",
                            {{"Wave1", value}, {"Pitch", "5.3"}, {"Modulation Depth", "6"}},
                            streaming,
                            ""});
    return list;
}

} // namespace
} // namespace kv

int main(int argc, char** argv) {
    kv::register_all_modules();
    static const std::vector<kv::bench_case> all = kv::cases();
    for (const kv::bench_case& c : all)
        benchmark::RegisterBenchmark(c.name.c_str(), [&c](benchmark::State& s) { kv::run_case(s, c); })
            ->Arg(64)
            ->Arg(96);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
