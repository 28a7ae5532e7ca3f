// MIDI throughput: messages handed to the live MIDI input's ring, as the MIDI input thread does,
// and delivered through the engine in sample order, alone and through a MIDI filter, to a module
// that counts them, or to the catalogue's "Midi to CV" note source of an 8-voice container, which
// decodes notes into voices (note-ons and note-offs in pairs). Counter: MIDI events per second on
// one core (items_per_second), and the heap allocations made while measuring.

#include "common/interface_object.h"
#include "editors/module_families.h"
#include "engine/scheduler.h"
#include "engine/ug_container.h"
#include "model/catalogue/module_factory.h"
#include "model/catalogue/module_info.h"
#include "modules/control/midi_device.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

#include "tests/tools/counting_new.h"

namespace kv {
namespace {

constexpr int32_t block = 96;
// Messages per engine block: well inside the input ring, one every 1.5 samples.
constexpr int32_t events_per_block = 64;

class counting_sink final : public ug_module<counting_sink> {
  public:
    enum : int32_t { plug_midi_in = 0 };
    void list_plugs(InterfaceObjectArray& plugs) override {
        list_plug(plugs, plug_midi_in, &in, "MIDI In", DR_IN, DT_MIDI, "", "", 0, "", nullptr);
    }
    void handle_event(ug_event* e) noexcept override {
        if (e->kind == UET_MIDI) {
            ++count;
            return;
        }
        ug_base::handle_event(e);
    }
    midi_input in;
    int64_t count = 0;
};

enum : int64_t { to_receiver = 0, through_filter = 1, to_note_source = 2 };

struct midi_graph {
    explicit midi_graph(int64_t kind) : notes(kind == to_note_source) {
        master.choose_block_size(block);
        top.master = &master;
        in = static_cast<ug_midi_in*>(add(std::make_unique<ug_midi_in>()));
        UPlug* from = in->plugs[0].get();
        if (notes) {
            static const bool registered = [] {
                register_all_modules();
                return true;
            }();
            static_cast<void>(registered);
            top.polyphony = 8;
            std::unique_ptr<engine_module> made =
                ModuleFactory::Instance().FindModule("Midi to CV")->CreateDspObject();
            ug_base* cv = add(std::unique_ptr<ug_base>(static_cast<ug_base*>(made.release())));
            connect_plugs(from, cv->get_plug_by_name("MIDI In"));
            top.bypass_io_plugs();
            top.sort_modules();
            top.create_voices();
            master.attach_container(&top);
            return;
        }
        if (kind == through_filter) {
            ug_base* filter = add(std::make_unique<ug_midi_filter>());
            connect_plugs(from, filter->get_plug_by_name("MIDI In"));
            from = filter->get_plug_by_name("MIDI Out");
            // Notes 0 to 126 pass: every message is tested, nearly all go on.
            filter->get_plug_by_name("Note Hi")->value_enum() = 126;
        }
        sink = static_cast<counting_sink*>(add(std::make_unique<counting_sink>()));
        connect_plugs(from, sink->plugs[counting_sink::plug_midi_in].get());
        top.bypass_io_plugs();
        top.sort_modules();
        top.create_voices();
        master.attach_container(&top);
    }
    ug_base* add(std::unique_ptr<ug_base> m) {
        m->master = &master;
        m->create_plugs_from_descriptions();
        m->create_plug_buffers();
        m->count_audio_plugs();
        return top.add_module(std::move(m));
    }
    // One block's messages into the ring, then the block.
    void step() {
        const sample_time start = master.clock;
        for (int32_t i = 0; i < events_per_block; ++i) {
            midi_event e;
            e.time = start + (i * block) / events_per_block;
            // Notes: each key on, then off, keys walking over two octaves.
            e.midi = notes ? ((i & 1) ? 0x80 : 0x90) | ((48 + (i / 2) % 24) << 8) | (0x40 << 16)
                           : 0x400090 | ((i & 0x7F) << 8) | (i & 0x0F);
            in->queue_midi(e);
        }
        master.process_span(block);
    }

    ~midi_graph() { top.close(); }

    bool notes;
    KvAudioMaster master{nullptr};
    ug_container top;
    ug_midi_in* in = nullptr;
    counting_sink* sink = nullptr;
};

void BM_MidiThroughput(benchmark::State& state) {
    midi_graph g(state.range(0));
    for (int i = 0; i < 8; ++i) g.step();
    const int64_t before = g.sink ? g.sink->count : 0;
    allocations = 0;
    counting = true;
    for (auto _ : state) g.step();
    counting = false;
    state.SetItemsProcessed(state.iterations() * events_per_block);
    if (g.sink) state.counters["delivered"] = static_cast<double>(g.sink->count - before);
    state.counters["allocs"] = static_cast<double>(allocations.load());
    state.counters["dropped"] = static_cast<double>(g.in->dropped());
}
// 0: MIDI In straight to the receiver; 1: through a MIDI filter; 2: into a note source.
BENCHMARK(BM_MidiThroughput)->Arg(to_receiver)->Arg(through_filter)->Arg(to_note_source);

} // namespace
} // namespace kv

BENCHMARK_MAIN();
