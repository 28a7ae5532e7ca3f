// Document load and save speed: a patch-shaped object tree (containers of modules, each with
// plugs, texts and numbers) written to and read from memory. Baseline: the raw byte copy of the
// same stream, so the ratio shows what the format's bookkeeping costs.

#include "platform/framework/archive.h"
#include "platform/framework/file.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using kv::platform::Archive;
using kv::platform::MemFile;

// Builds a tree of modules with their plugs, stores it through an Archive into a MemFile, and
// times the store, the load and a plain memcpy of the resulting bytes. The store function is the
// timed work of the first benchmark and untimed setup for the other two, so for equal arguments
// their throughputs refer to the same tree. main registers both classes before it starts the
// benchmarks.
class BenchPlug : public kv::platform::Object {
    KV_DECLARE_RUNTIME_CLASS()
  public:
    std::string name = "Signal In";
    float value = 0.5f;
    // The two branches must keep the same field order, name then value, as the load reads back
    // what the store wrote.
    void Serialize(Archive& ar) override {
        if (ar.IsStoring()) {
            ar.WriteText(name);
            ar.WriteFloat(value);
        } else {
            name = ar.ReadText();
            value = ar.ReadFloat();
        }
    }
};
KV_IMPLEMENT_SERIAL(BenchPlug, kv::platform::Object, 1);

class BenchModule : public kv::platform::Object {
    KV_DECLARE_RUNTIME_CLASS()
  public:
    std::string title = "Oscillator";
    kv::platform::Rect rect{10, 20, 110, 80};
    std::vector<std::unique_ptr<BenchPlug>> plugs;
    void Serialize(Archive& ar) override {
        if (ar.IsStoring()) {
            ar.WriteText(title);
            ar.WriteRect(rect);
            ar.WriteObjectList(plugs);
        } else {
            title = ar.ReadText();
            rect = ar.ReadRect();
            plugs = ar.ReadOwnedList<BenchPlug>();
        }
    }
};
KV_IMPLEMENT_SERIAL(BenchModule, kv::platform::Object, 1);

std::vector<std::unique_ptr<BenchModule>> make_patch(int modules) {
    std::vector<std::unique_ptr<BenchModule>> patch;
    for (int m = 0; m < modules; ++m) {
        auto module = std::make_unique<BenchModule>();
        // Eight plugs per module: an argument of 100 gives 900 objects, 5000 gives 45,000.
        for (int p = 0; p < 8; ++p) module->plugs.push_back(std::make_unique<BenchPlug>());
        patch.push_back(std::move(module));
    }
    return patch;
}

std::vector<uint8_t> store(const std::vector<std::unique_ptr<BenchModule>>& patch) {
    MemFile file;
    {
        // The inner block ends the archive's life before Detach takes the bytes from the file it
        // writes to.
        Archive ar(file, Archive::Mode::store);
        ar.WriteObjectList(patch);
        ar.Close();
    }
    return file.Detach();
}

void BM_ArchiveStore(benchmark::State& state) {
    const auto patch = make_patch(static_cast<int>(state.range(0)));
    size_t bytes = 0;
    for (auto _ : state) {
        auto out = store(patch);
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    // The patch never changes between iterations, so the last size times the iteration count gives
    // the total.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ArchiveStore)->Arg(100)->Arg(5000);

void BM_ArchiveLoad(benchmark::State& state) {
    const auto bytes = store(make_patch(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        // Each iteration needs a new file and archive to read from the start. The loaded tree is
        // destroyed at the end of the loop body, so its destruction is timed along with the
        // reading.
        MemFile file(bytes);
        Archive ar(file, Archive::Mode::load);
        auto patch = ar.ReadOwnedList<BenchModule>();
        benchmark::DoNotOptimize(patch.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ArchiveLoad)->Arg(100)->Arg(5000);

// Baseline for the ratio: copying the stream's bytes.
void BM_RawCopyBaseline(benchmark::State& state) {
    const auto bytes = store(make_patch(static_cast<int>(state.range(0))));
    // Allocated before the loop, so that only the copy is timed.
    std::vector<uint8_t> copy(bytes.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_RawCopyBaseline)->Arg(100)->Arg(5000);

} // namespace

int main(int argc, char** argv) {
    kv::platform::RegisterRuntimeClass(BenchPlug::runtime_class);
    kv::platform::RegisterRuntimeClass(BenchModule::runtime_class);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
