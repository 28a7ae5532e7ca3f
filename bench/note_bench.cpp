// Note cost: a polyphonic container of MIDI to CV, an oscillator and a gate-driven Multiply (the
// catalogue's modules) whose voices mix into one output, run through the scheduler in 96-sample
// blocks at 48 kHz.
//
// - BM_NoteOnOffWith64Held: 64 voices hold notes; one more voice sleeps (suspended). Each
//   iteration decodes a note-on that wakes the sleeping voice and then its note-off, as the
//   primary MIDI to CV does for a MIDI word (decoding, voice choice, the events to the voice).
//   Blocks run between iterations, untimed, until the voice sleeps again. Counters: ns per
//   note-on and per note-off.
// - BM_ReleasedVersusSounding: the cost of a block with 64 voices sounding, then of a block after
//   all 64 were released and their monitors put them to sleep. Counters: ns per block for both
//   and their ratio (the target: a released patch under 2% of its sounding cost).

#include "common/interface_object.h"
#include "editors/module_families.h"
#include "engine/scheduler.h"
#include "engine/ug_container.h"
#include "model/catalogue/module_factory.h"
#include "model/catalogue/module_info.h"
#include "modules/control/note_source.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace kv {
namespace {

constexpr float rate = 48000.0f;
constexpr int32_t block = 96;

// The patch's output: takes the mixed voices and does nothing with them.
class bench_sink final : public ug_module<bench_sink> {
  public:
    enum : int32_t { plug_in = 0 };
    bench_sink() { set_sub_process(&ug_base::sub_process_idle); }
    void list_plugs(InterfaceObjectArray& plugs) override {
        list_plug(plugs, plug_in, nullptr, "In", DR_IN, DT_FSAMPLE, "0", "", IO_NO_POLYPHONY, "", nullptr);
    }
};

struct voice_patch {
    explicit voice_patch(int16_t voices) {
        static const bool registered = [] {
            register_all_modules();
            return true;
        }();
        static_cast<void>(registered);
        master.set_sample_rate(rate);
        master.choose_block_size(block);
        top.master = &master;
        top.polyphony = voices;
        ug_base* cv = make("Midi to CV");
        ug_base* osc = make("Oscillator");
        ug_base* vca = make("Multiply");
        ug_base* sink = add(std::make_unique<bench_sink>());
        connect_plugs(cv->get_plug_by_name("Pitch"), osc->get_plug_by_name("Pitch"));
        connect_plugs(osc->get_plug_by_name("Audio Out"), vca->get_plug_by_name("Input 1"));
        connect_plugs(cv->get_plug_by_name("Gate"), vca->get_plug_by_name("Input 2"));
        connect_plugs(vca->get_plug_by_name("Output"), sink->plugs[bench_sink::plug_in].get());
        for (ug_base* m : {cv, osc, vca}) {
            InterfaceObjectArray descriptions;
            m->list_plugs(descriptions);
            for (auto& p : m->plugs) {
                if ((p->direction != DR_IN && p->direction != DR_PARAMETER) || p->is_connected() ||
                    p->datatype == DT_MIDI)
                    continue;
                const std::string& text = descriptions[static_cast<size_t>(p->index)].get_default();
                p->set_default_from_text(m == osc && p->index == 2 ? "0" : text); // a sine
            }
        }
        notes = dynamic_cast<ug_notesource*>(cv);
        top.bypass_io_plugs();
        top.sort_modules();
        top.create_voices();
        master.attach_container(&top);
    }
    ~voice_patch() { top.close(); }

    ug_base* make(const std::string& id) {
        std::unique_ptr<engine_module> made = ModuleFactory::Instance().FindModule(id)->CreateDspObject();
        return add(std::unique_ptr<ug_base>(static_cast<ug_base*>(made.release())));
    }
    ug_base* add(std::unique_ptr<ug_base> m) {
        m->master = &master;
        m->create_plugs_from_descriptions();
        m->create_plug_buffers();
        m->count_audio_plugs();
        return top.add_module(std::move(m));
    }
    void step(int32_t blocks = 1) {
        for (int32_t i = 0; i < blocks; ++i) master.process_span(block);
    }
    // Decodes a MIDI word on the primary at the engine's present time.
    void midi(int32_t word) { notes->on_midi(master.clock, word); }
    static int32_t note_on(int32_t key) { return 0x90 | (key << 8) | (100 << 16); }
    static int32_t note_off(int32_t key) { return 0x80 | (key << 8) | (64 << 16); }

    KvAudioMaster master{nullptr};
    ug_container top;
    ug_notesource* notes = nullptr;
};

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_NoteOnOffWith64Held(benchmark::State& state) {
    voice_patch patch(65);
    patch.step(8);
    for (int32_t k = 0; k < 64; ++k) patch.midi(voice_patch::note_on(24 + k));
    patch.step(8);
    double on = 0.0;
    double off = 0.0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        patch.midi(voice_patch::note_on(100));
        on += seconds_since(t0);
        patch.step();
        t0 = std::chrono::steady_clock::now();
        patch.midi(voice_patch::note_off(100));
        off += seconds_since(t0);
        patch.step(4); // the released voice falls asleep again
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["ns_per_note_on"] = on * 1e9 / n;
    state.counters["ns_per_note_off"] = off * 1e9 / n;
    state.counters["voices"] = patch.top.voice_count();
}
BENCHMARK(BM_NoteOnOffWith64Held);

void BM_ReleasedVersusSounding(benchmark::State& state) {
    constexpr int32_t blocks = 500;
    voice_patch patch(64);
    double sounding = 0.0;
    double released = 0.0;
    for (auto _ : state) {
        for (int32_t k = 0; k < 64; ++k) patch.midi(voice_patch::note_on(24 + k));
        patch.step(4);
        auto t0 = std::chrono::steady_clock::now();
        patch.step(blocks);
        sounding += seconds_since(t0);
        for (int32_t k = 0; k < 64; ++k) patch.midi(voice_patch::note_off(24 + k));
        patch.step(8); // release, silence, then every voice is suspended
        t0 = std::chrono::steady_clock::now();
        patch.step(blocks);
        released += seconds_since(t0);
    }
    int32_t asleep = 0;
    for (int32_t i = 0; i < patch.top.voice_count(); ++i) asleep += patch.top.voice_at(i).suspended ? 1 : 0;
    state.counters["suspended_voices"] = asleep;
    const double per_block = static_cast<double>(state.iterations()) * blocks;
    state.counters["sounding_ns_per_block"] = sounding * 1e9 / per_block;
    state.counters["released_ns_per_block"] = released * 1e9 / per_block;
    state.counters["released_ratio"] = released / sounding;
}
BENCHMARK(BM_ReleasedVersusSounding)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace kv

BENCHMARK_MAIN();
