// Hosted VST 2 plug-ins in the engine, at 48 kHz in blocks of 64:
// - BM_VstDirect / BM_VstThroughModule: one plug-in's processing called straight on its buffers,
//   and the same plug-in run by the scheduler through its engine module. The difference per block is
//   the hosting's own cost (the module's routine choice, event block, pointer set-up and the
//   scheduler's share of one module).
// - BM_Vst64Direct / BM_Vst64ThroughEngine: 64 instances of the plug-in, each with its own wrapper as
//   a document of 64 plug-in modules has them, called straight and run by the scheduler in one patch.
// The plug-in is KV_BENCH_VST, else Debian's PingPongPan (dpf-plugins-vst), a light stereo effect.

#include "engine/scheduler.h"
#include "engine/ug_container.h"
#include "hosting/vst_engine.h"
#include "hosting/vst_wrapper.h"
#include "platform/framework/user_services.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace kv::bench {
namespace {

constexpr int32_t vst_block = 64;
constexpr float vst_rate = 48000.0f;
constexpr int32_t vst_blocks_per_iteration = 100;

class bench_vst_host final : public VST_HostApp {
  public:
    void StartIdle() override {}
    void StopIdle() override {}
    void ProcessEvents(vst2::VstEvents* /*events*/) override {}
    int SetTime(vst2::VstTimeInfo* /*info*/) override { return 0; }
    vst2::VstTimeInfo* GetTimeInfo(int32_t /*filter*/) override { return &time_; }
    int GetSampleRate() override { return static_cast<int>(vst_rate); }
    int GetBlockSize() override { return vst_block; }
    int OpenFileSelector(int /*kind*/, const std::string& /*filter*/, std::string& /*result*/) override {
        return 0;
    }
    void OnAutomate(int /*index*/, float /*value*/) override {}
    bool IsAutoReloadEnabled() override { return false; }
    void UpdateDisplay() override {}

  private:
    vst2::VstTimeInfo time_{0, vst_rate, 0, 0, 120.0, 0, 0, 0, 4, 4, 0, 0, 0, 0};
};

std::string bench_plugin_path() {
    const char* chosen = std::getenv("KV_BENCH_VST");
    return chosen != nullptr && *chosen != '\0' ? chosen : "/usr/lib/vst/PingPongPan-vst.so";
}

// n loaded instances of the plug-in; empty (and the benchmark skipped) when it cannot be loaded.
struct instances {
    explicit instances(int n) {
        platform::set_user_services(&user);
        const std::string path = bench_plugin_path();
        for (int i = 0; i < n; ++i) {
            auto w = std::make_unique<VST_Wrapper>(host);
            if (w->Load(path, path.substr(0, path.rfind('/'))) != 0) {
                wrappers.clear();
                return;
            }
            wrappers.push_back(std::move(w));
        }
    }
    ~instances() {
        wrappers.clear();
        platform::set_user_services(nullptr);
    }
    instances(const instances&) = delete;
    instances& operator=(const instances&) = delete;

    platform::RecordingUserServices user;
    bench_vst_host host;
    std::vector<std::unique_ptr<VST_Wrapper>> wrappers;
};

void report_blocks(benchmark::State& state, int modules) {
    const double blocks = static_cast<double>(state.iterations()) * vst_blocks_per_iteration;
    state.counters["per_block"] =
        benchmark::Counter(blocks, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["per_module_block"] =
        benchmark::Counter(blocks * modules, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void run_direct(benchmark::State& state, int n) {
    instances plugins(n);
    if (plugins.wrappers.empty()) {
        state.SkipWithError(("cannot load " + bench_plugin_path()).c_str());
        return;
    }
    struct buffers {
        std::vector<std::vector<float>> in, out;
        std::vector<float*> in_ptr, out_ptr;
    };
    std::vector<buffers> all(plugins.wrappers.size());
    for (size_t i = 0; i < all.size(); ++i) {
        VST_Wrapper& w = *plugins.wrappers[i];
        w.SetSampleRate(vst_rate);
        w.SetBlockSize(vst_block);
        w.Resume();
        buffers& b = all[i];
        b.in.assign(static_cast<size_t>(w.GetNumInputs()), std::vector<float>(vst_block, 0.25f));
        b.out.assign(static_cast<size_t>(w.GetNumOutputs()), std::vector<float>(vst_block));
        for (auto& v : b.in) b.in_ptr.push_back(v.data());
        for (auto& v : b.out) b.out_ptr.push_back(v.data());
    }
    for (auto _ : state)
        for (int32_t k = 0; k < vst_blocks_per_iteration; ++k)
            for (size_t i = 0; i < all.size(); ++i) {
                vst2::AEffect* e = plugins.wrappers[i]->GetEffect();
                e->processReplacing(e, all[i].in_ptr.data(), all[i].out_ptr.data(), vst_block);
                benchmark::DoNotOptimize(all[i].out_ptr[0][0]);
            }
    for (auto& w : plugins.wrappers) w->Suspend();
    report_blocks(state, n);
}

void run_through_engine(benchmark::State& state, int n) {
    instances plugins(n);
    if (plugins.wrappers.empty()) {
        state.SkipWithError(("cannot load " + bench_plugin_path()).c_str());
        return;
    }
    KvAudioMaster master{nullptr};
    master.choose_block_size(vst_block);
    master.set_sample_rate(vst_rate);
    {
        ug_container top;
        top.master = &master;
        for (auto& w : plugins.wrappers) {
            auto m = std::make_unique<ug_vst_plugin>();
            m->set_plugin(w.get(), {});
            m->master = &master;
            m->create_plugs_from_descriptions();
            m->create_plug_buffers();
            m->count_audio_plugs();
            top.add_module(std::move(m));
        }
        top.bypass_io_plugs();
        top.sort_modules();
        top.create_voices();
        master.attach_container(&top);
        for (int32_t i = 0; i < 10; ++i) master.process_span(vst_block); // settles the start events
        for (auto _ : state)
            for (int32_t k = 0; k < vst_blocks_per_iteration; ++k) master.process_span(vst_block);
        top.close();
    }
    report_blocks(state, n);
}

void BM_VstDirect(benchmark::State& state) {
    run_direct(state, 1);
}
void BM_VstThroughModule(benchmark::State& state) {
    run_through_engine(state, 1);
}
void BM_Vst64Direct(benchmark::State& state) {
    run_direct(state, 64);
}
void BM_Vst64ThroughEngine(benchmark::State& state) {
    run_through_engine(state, 64);
}

BENCHMARK(BM_VstDirect);
BENCHMARK(BM_VstThroughModule);
BENCHMARK(BM_Vst64Direct);
BENCHMARK(BM_Vst64ThroughEngine);

} // namespace
} // namespace kv::bench

BENCHMARK_MAIN();
