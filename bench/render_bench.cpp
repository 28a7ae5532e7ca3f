// The offline render's way to disk, as kv_render uses it: a stereo sine at 384 kHz pushed in
// buffers of 64 frames through the render's ring into a 32-bit float WAV file, the producer
// waiting for the writer whenever the ring is full. Reports, for two lengths, the most heap the
// program held at once while streaming (peak_heap_MB: the ring, whatever the length) beside what
// holding the whole render would take (whole_render_MB), and the rate at which frames reach the
// file. The target: peak_heap_MB the same at both lengths.

#include "tests/tools/render_stream.h"
#include "tests/tools/replace_new.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <malloc.h>
#include <new>
#include <string>
#include <vector>

namespace {

// Heap bytes in use, and the most at once since the last reset.
std::atomic<long long> live_bytes{0};
std::atomic<long long> peak_bytes{0};

} // namespace

void on_heap_allocated(void* p) noexcept {
    const auto size = static_cast<long long>(malloc_usable_size(p));
    const long long now = live_bytes.fetch_add(size) + size;
    long long peak = peak_bytes.load(std::memory_order_relaxed);
    while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
    }
}
void on_heap_released(void* p) noexcept {
    live_bytes.fetch_sub(static_cast<long long>(malloc_usable_size(p)));
}

namespace {

constexpr int rate = 384000;
constexpr int block = 64;

void BM_StreamRenderToDisk(benchmark::State& state) {
    const int64_t frames = state.range(0) * int64_t{rate};
    const std::string path = (std::filesystem::temp_directory_path() / "kv_render_bench.wav").string();
    std::vector<float> left(block), right(block);
    for (auto _ : state) {
        peak_bytes.store(live_bytes.load());
        const long long before = live_bytes.load();
        kv::test::render_stream out(std::max<int64_t>(rate, int64_t{4} * block));
        if (!out.open(path, rate)) {
            state.SkipWithError("the file cannot be written");
            return;
        }
        double phase = 0.0;
        for (int64_t done = 0; done < frames; done += block) {
            for (int i = 0; i < block; ++i, phase += 440.0 / rate) {
                left[static_cast<size_t>(i)] = static_cast<float>(std::sin(6.283185307179586 * phase));
                right[static_cast<size_t>(i)] = left[static_cast<size_t>(i)];
            }
            if (!out.wait_for_room(block)) {
                state.SkipWithError("the writer failed");
                return;
            }
            out.push(left.data(), right.data(), block);
        }
        if (!out.finish()) state.SkipWithError("the file was not finished");
        state.counters["peak_heap_MB"] = static_cast<double>(peak_bytes.load() - before) / 1e6;
    }
    std::filesystem::remove(path);
    state.counters["whole_render_MB"] = static_cast<double>(frames) * 8.0 / 1e6;
    state.counters["frames_per_s"] = benchmark::Counter(
        static_cast<double>(frames) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StreamRenderToDisk)
    ->Arg(10)
    ->Arg(100)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
