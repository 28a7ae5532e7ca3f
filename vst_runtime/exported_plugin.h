#pragma once
// The runtime of a patch exported as a VST 2 plug-in. The exported library is this runtime, copied
// unchanged; the patch lies beside it as "<name>.dat" (a document file). Each instance the host
// makes reads that file, builds the patch's engine graph with the host's sample rate and block
// size, and runs it inside the host's processing calls: the host's audio and MIDI enter the patch
// through its "VST Input" module and leave it through its "VST Output" module.
//
// A file that is missing or cannot be read leaves the instance loaded but silent; why is written
// to the error stream. Each instance has its own document, engine and pin slots, so several
// instances of one plug-in (also at different rates) play side by side in one host process, and
// the host may open, change, play and close them on different threads at the same time: nothing
// one instance reads, builds or tears down is kept where another one meets it.
//
// Threads:
// - dispatch (opening, closing, rate, block size, resume and suspend, idle, names): one host
//   thread at a time for an instance (its main thread); other instances may be called at the same
//   time on other threads. It may block (a resume builds the graph and waits for the engine to start).
// - process_replacing, process_accumulating and the events of effProcessEvents: the host's
//   processing thread, which runs the scheduler while the engine thread waits. They never
//   allocate, lock or wait; before a resume and after a suspend they play silence.

#include "engine/bridge/engine_host.h"
#include "engine/uplug.h"
#include "modules/control/plugin_pins.h"
#include "platform/vst/vst2.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace kv {

class CContainer;
class CKorvantisDocBase;
class document_graph_builder;
class plugin_host_driver;
class plugin_engine_host;

class exported_plugin {
  public:
    // Host MIDI events kept for the next processing call; more in one call are dropped.
    static constexpr int32_t max_events_per_call = 1024;

    // library_path: the file the host loaded (this runtime's copy); the patch is read from the
    // same path with the extension ".dat".
    exported_plugin(vst2::HostCallback host, const std::string& library_path);
    ~exported_plugin();
    exported_plugin(const exported_plugin&) = delete;
    exported_plugin& operator=(const exported_plugin&) = delete;

    vst2::AEffect* effect() noexcept { return &effect_; }
    // True when the patch was read and has a graph to build.
    bool has_patch() const noexcept { return document_ != nullptr; }
    // Why the instance is silent; empty when the patch was read.
    const std::string& load_error() const noexcept { return load_error_; }

    intptr_t dispatch(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);
    void process(float** inputs, float** outputs, int32_t frames, bool accumulate) noexcept;

  private:
    void load(const std::string& patch_path);
    void fail_load(const std::string& why);
    void resume();
    void suspend();
    // Stops a running engine, makes the change (a setting the engine is built with) and starts the
    // engine again.
    template <class Change>
    void change_while_stopped(Change change);
    void take_events(const vst2::VstEvents* events) noexcept;
    // The container the patch was exported from (the programs are its patches); null without one.
    CContainer* synth_container() const;
    std::string program_name(int32_t program);
    void silence(float** outputs, int32_t frames) const noexcept;

    vst2::AEffect effect_{};
    vst2::HostCallback host_;
    std::string patch_path_;
    std::string load_error_;
    std::string product_;
    float sample_rate_ = 44100.0f;
    int32_t block_size_ = 512;
    int32_t program_ = 0;

    std::unique_ptr<CKorvantisDocBase> document_;
    std::unique_ptr<document_graph_builder> builder_;
    std::unique_ptr<plugin_host_driver> driver_;
    std::unique_ptr<plugin_engine_host> engine_;
    vst_export_wrapper pins_;

    // Host MIDI of the coming processing call: offsets into its block and the words.
    std::array<midi_event, max_events_per_call> events_{};
    int32_t event_count_ = 0;

    // The patch's MIDI for the host, handed over after each processing call; laid out as the
    // interface's event list, whose pointer array runs on past its declared two entries.
    void send_patch_midi(ug_vst_out& out, sample_time start, int32_t frames) noexcept;
    struct host_event_list {
        int32_t numEvents = 0;
        intptr_t reserved = 0;
        std::array<vst2::VstEvent*, max_events_per_call> events{};
    };
    std::array<vst2::VstMidiEvent, max_events_per_call> out_events_{};
    host_event_list out_list_;
};

} // namespace kv
