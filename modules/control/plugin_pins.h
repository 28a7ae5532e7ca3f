#pragma once
// The two modules through which a patch exported as a plug-in meets its host:
// - ug_vst_in ("VST Input"): its outputs carry the host's audio (one plug per channel) and MIDI
//   into the patch.
// - ug_vst_out ("VST Output"): its inputs carry the patch's audio and MIDI back to the host.
// They talk to no driver. They register with the exported plug-in's wrapper, which hands them the
// host's channel buffers before each processing call and calls their copy operations within it.
// In the editor there is no wrapper and they register with nothing.
//
// Threads: everything runs on the thread that runs the engine (in an exported plug-in, the host's
// processing thread); the copy operations and the MIDI ring never allocate.

#include "engine/ug_base.h"
#include "engine/uplug.h"
#include "modules/control/midi_device.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace kv {

class ug_vst_in;
class ug_vst_out;

// What the pin modules need of an exported plug-in's runtime: the slots in which they announce
// themselves while open. The runtime itself lives outside this program.
struct vst_export_wrapper {
    ug_vst_in* input_module = nullptr;   // not owned
    ug_vst_out* output_module = nullptr; // not owned
};

// An engine's wrapper is its KvAudioMaster::export_wrapper.

// MIDI from the patch to the host, read by the wrapper after each processing call. Each entry
// is 12 bytes; the time holds the low 32 bits of the engine sample time, so the wrapper takes
// its offset into the host block as a wrapping 32-bit difference from the block's start.
class plugin_midi_ring {
  public:
    struct event {
        int32_t time = 0;
        int32_t spare = 0;
        int32_t midi = 0;
    };
    static_assert(sizeof(event) == 12);
    static constexpr int32_t capacity = 1000;

    // A full ring keeps what it holds and drops (and counts) the new event; false then.
    bool push(sample_time time, int32_t midi) noexcept;
    // The oldest event, all zero when empty.
    event pop() noexcept;
    bool empty() const noexcept { return count_ == 0; }
    int32_t size() const noexcept { return count_; }
    int64_t dropped() const noexcept { return dropped_; }
    void clear() noexcept;

  private:
    std::array<event, capacity> events_{};
    int32_t read_ = 0;
    int32_t count_ = 0;
    int64_t dropped_ = 0;
};

class ug_vst_in final : public ug_module<ug_vst_in> {
  public:
    // Plug numbers, in plug-list order.
    enum : int32_t { plug_midi_out = 0, plug_audio };
    void list_plugs(InterfaceObjectArray& plugs) override;
    void open() override;
    void close() override;
    void process_block(int32_t n) noexcept override;

    // The host's MIDI for the patch, stamped with engine sample times, queued by the wrapper
    // before the processing call it belongs to; each goes out on "MIDI Out" in the engine block
    // that holds its time (a late one at once). A full ring drops the event (counted).
    void queue_midi(const midi_event& e) noexcept { host_midi_.push(e); }
    int64_t dropped_midi() const noexcept { return host_midi_.dropped(); }

    // Called by the wrapper before each processing call: one pointer per audio plug, in plug
    // order. Missing entries leave their channels without a buffer (the plug outputs silence).
    void set_host_buffers(std::span<float* const> buffers) noexcept;
    // The processing routine: copies the host's channels into the audio outputs and moves each
    // host pointer past what it copied.
    void process(int32_t pos, int32_t count) noexcept;

  private:
    midi_output midi_out_;
    UMidiBuffer host_midi_;
    sample_time last_sent_ = 0;
    std::vector<float*> host_;  // one per audio plug
    std::vector<UPlug*> audio_; // the audio plugs, in order
};

class ug_vst_out final : public ug_module<ug_vst_out, ug_midi_device> {
  public:
    // Plug numbers, in plug-list order.
    enum : int32_t { plug_midi_in = 0, plug_audio };
    ug_vst_out();
    void list_plugs(InterfaceObjectArray& plugs) override;
    void open() override;
    void close() override;
    void on_midi(sample_time time, int32_t midi) noexcept override;

    // Called by the wrapper; see ug_vst_in::set_host_buffers.
    void set_host_buffers(std::span<float* const> buffers) noexcept;
    // Within the wrapper's processing call: writes count samples of each audio input from pos
    // into its host channel (or adds them to it) and moves the host pointer past them.
    void process_replacing(int32_t pos, int32_t count) noexcept;
    void process_accumulating(int32_t pos, int32_t count) noexcept;

    // The wrapper reads and empties it.
    plugin_midi_ring& midi_ring() noexcept { return ring_; }

  private:
    template <bool accumulate>
    void copy_out(int32_t pos, int32_t count) noexcept;

    plugin_midi_ring ring_;
    std::vector<float*> host_;              // one per audio plug
    std::vector<UPlug*> audio_;             // the audio plugs, in order
    vst_export_wrapper* wrapper_ = nullptr; // not owned; taken at open
};

} // namespace kv
