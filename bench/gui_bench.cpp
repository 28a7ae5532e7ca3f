// Fill and blit throughput of the 128 x 128 painting tile: every window paints through such a
// tile, one fill of the background and one blit to the window per tile, so these two bound how
// fast panels can repaint. Baseline: a plain memcpy of the tile's 64 KiB.
// Target: an opaque 128 x 128 blit under 10 us.

#include "platform/gui/device_context.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

using namespace kv::platform;
constexpr int tile = 128;

void BM_TileMemcpyBaseline(benchmark::State& state) {
    Surface from(tile, tile, 0x123456), to(tile, tile);
    for (auto _ : state) {
        std::memcpy(to.pixels(), from.pixels(), sizeof(uint32_t) * tile * tile);
        benchmark::DoNotOptimize(to.pixels());
    }
    state.SetItemsProcessed(state.iterations() * tile * tile);
}
BENCHMARK(BM_TileMemcpyBaseline);

void BM_TileBlit(benchmark::State& state) {
    Surface from(tile, tile, 0x123456), window(3 * tile, 2 * tile);
    DeviceContext dc(window);
    int x = 0;
    for (auto _ : state) {
        // Lands on a different window position each time, as the tiles of one paint do.
        dc.BitBlt(x, tile / 2, tile, tile, from, 0, 0);
        x = (x + 4) % (2 * tile);
        benchmark::DoNotOptimize(window.pixels());
    }
    state.SetItemsProcessed(state.iterations() * tile * tile);
}
BENCHMARK(BM_TileBlit);

void BM_TileFill(benchmark::State& state) {
    Surface surface(tile, tile);
    DeviceContext dc(surface);
    ColorRef colour = 0;
    for (auto _ : state) {
        dc.FillSolidRect({0, 0, tile, tile}, colour++);
        benchmark::DoNotOptimize(surface.pixels());
    }
    state.SetItemsProcessed(state.iterations() * tile * tile);
}
BENCHMARK(BM_TileFill);

void BM_TileXorPatternFill(benchmark::State& state) {
    Surface surface(tile, tile, 0x808080);
    DeviceContext dc(surface);
    dc.SelectBrush(Brush::pattern8x8({0x11, 0x44, 0x11, 0x44, 0x11, 0x44, 0x11, 0x44}));
    for (auto _ : state) {
        dc.PatBlt(0, 0, tile, tile, BlitOp::pat_invert);
        benchmark::DoNotOptimize(surface.pixels());
    }
    state.SetItemsProcessed(state.iterations() * tile * tile);
}
BENCHMARK(BM_TileXorPatternFill);

} // namespace

BENCHMARK_MAIN();
