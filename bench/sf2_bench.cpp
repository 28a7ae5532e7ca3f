// Stereo SoundFont voices per core at 48 kHz: each voice steps its 8.24 cursor through a looping
// stereo pair and interpolates both sides with the 8-tap table, as the players do, two frames a
// read. The "voices_per_core" counter is voice-samples per second / 48000. bench/peers/run_sf2.py
// sets it beside FluidSynth's figure.

#include "engine/signal_utils.h"
#include "modules/sound/soundfont_user.h"
#include "platform/framework/file.h"
#include "tests/modules/sound/sf2_builder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

namespace {

void stereo_voices(benchmark::State& state) {
    kv::test::sf2_builder b;
    constexpr uint32_t length = 48000;
    for (uint32_t i = 0; i < 2 * length + 16; ++i)
        b.data.push_back(static_cast<int16_t>(20000 * std::sin(i * 0.0577)));
    b.samples = {{"r", 0, length, 100, length - 100, 48000, 60, 0, 1, kv::sf_right_sample},
                 {"l", length + 8, 2 * length + 8, length + 108, 2 * length - 92, 48000, 60, 0, 0,
                  kv::sf_left_sample}};
    b.instruments = {{"i", {{{kv::sf_gen::sample_modes, 1}, {kv::sf_gen::sample_id, 0}}}}};
    b.presets = {{"p", 0, 0, {{{kv::sf_gen::instrument, 0}}}}};
    kv::CSoundFont bank;
    kv::platform::MemFile file(b.bytes());
    if (bank.Load(file) != 0) {
        state.SkipWithError("bank refused");
        return;
    }
    bank.SetBank(0, 0);
    bank.SetProgram(0, 0);
    static kv::ULookup table;
    const float* sinc = kv::get_sinc_interpolation_table(table).data.get();

    const auto voices = static_cast<size_t>(state.range(0));
    std::vector<kv::ug_soundfont_user> users(voices, kv::ug_soundfont_user(sinc));
    for (size_t v = 0; v < voices; ++v) {
        users[v].select_zone(bank, 0, 60, 100);
        users[v].start(
            kv::ug_soundfont_user::increment_for(std::exp2((static_cast<double>(v % 24) - 12) / 12)));
    }
    // The pair routine must give exactly what the one-side routines give, or the figure means
    // nothing: one second of every voice is compared bit for bit before timing.
    for (kv::ug_soundfont_user u : users)
        for (int i = 0; i < 48000; ++i) {
            u.step(true);
            const kv::ug_soundfont_user::stereo_frame f = u.stereo_value();
            if (std::bit_cast<uint32_t>(f.left) != std::bit_cast<uint32_t>(u.partner_value()) ||
                std::bit_cast<uint32_t>(f.right) != std::bit_cast<uint32_t>(u.value())) {
                state.SkipWithError("the stereo routine differs from the one-side routines");
                return;
            }
        }
    constexpr size_t block = 64;
    std::vector<float> left(block), right(block);
    for (auto _ : state) {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        // Two frames a read, as the player takes them.
        for (kv::ug_soundfont_user& u : users)
            for (size_t i = 0; i < block; i += 2) {
                u.step(true);
                const kv::ug_soundfont_user::cursor first = u.here();
                u.step(true);
                kv::ug_soundfont_user::stereo_frame f[2];
                u.stereo_values(first, u.here(), f);
                for (size_t k = 0; k < 2; ++k) {
                    left[i + k] += f[k].left;
                    right[i + k] += f[k].right;
                }
            }
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
    }
    const auto voice_samples = static_cast<double>(state.iterations()) * static_cast<double>(voices) * block;
    state.counters["voices_per_core"] =
        benchmark::Counter(voice_samples / 48000.0, benchmark::Counter::kIsRate);
}
BENCHMARK(stereo_voices)->Arg(64)->Arg(256);

} // namespace

BENCHMARK_MAIN();
