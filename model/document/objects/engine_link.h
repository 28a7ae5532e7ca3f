#pragma once
// What the document asks of the audio engine and its host: the engine installs its link at
// start-up, and the modules, the guard that suspends the engine around an edit and the CPU meters
// reach it here without the engine's headers.

#include <cstdint>
#include <memory>
#include <string>

namespace kv {

class CUG;
class engine_module;
class ug_container;

// Hears the CPU figures of each metering window (a module's CPU history while a panel shows it).
class cpu_load_watcher {
  public:
    virtual ~cpu_load_watcher() = default;
    // scale turns engine clock ticks into percent of the window.
    virtual void add_sample(float scale) = 0;
};

// What document modules ask of the audio engine and its host. The engine installs its
// implementation at start-up; the default answers that no engine runs and does nothing, so a
// headless program (tests, file tools) works without one. GUI thread only.
class engine_link {
  public:
    struct twin_state {
        int voice = -1;      // voice number of a clone, -1 for the prototype
        int sort_order = -1; // processing-order position, -1 when not sorted
        int flags = 0;       // the engine module's flag word (0x4 polyphonic)
    };

    virtual ~engine_link() = default;
    virtual bool IsAudioRunning() { return false; }
    // Stops a running engine (waiting until it has left).
    virtual void StopAudio() {}
    // Stops any running engine and starts it again on the active document.
    virtual void PlayActiveDocument() {}

    // A new twin made for the module: builds the twin's plugs from the module's plugs and stores
    // the module as the twin's back pointer.
    virtual void CreatePlugs(engine_module& /*twin*/, CUG& /*module*/) {}
    // The module dies before its twin: the twin forgets it.
    virtual void ClearBackPointer(engine_module& /*twin*/) {}
    // Adds the twin (which the engine container takes over) to the engine container, links the
    // engine plugs of wall plugs to those of their partners (modules with record flag 0x4), sets
    // the twin's program domain and copies every plug's value text into the twin's plugs.
    // Without an engine the twin is dropped and the module forgets it.
    virtual void AddToGraph(ug_container& container, ug_container* domain, CUG& module,
                            std::unique_ptr<engine_module> twin);
    // Queues (code, value) for the twin; with clones, also for each of its voice copies.
    virtual void SendNotify(engine_module& /*twin*/, int /*code*/, int /*value*/, bool /*clones*/) {}
    // The twin's plug at that position takes the value text as its default value.
    virtual void SetPlugDefaultFromText(engine_module& /*twin*/, int /*dsp_plug_index*/,
                                        const std::string& /*text*/) {}
    virtual twin_state DescribeTwin(engine_module& /*twin*/) { return {}; }
    // Asks the module's engine twin for its CPU figures ("cpur" with the serial): the twin answers
    // the module through the engine-to-editor queue (CUG::on_message) with what it and its voice
    // copies spent since its last answer, and their states. False when no engine holds a twin of
    // the module, the twin's engine is not the one whose metering window is being handed out, or
    // the ask did not fit the queue.
    virtual bool AskCpuReport(CUG& /*module*/, int32_t /*serial*/) { return false; }
    // The application's watchers of CPU figures (no duplicates). Adding one restarts metering
    // when it waits for a reader.
    virtual void AddCpuWatcher(cpu_load_watcher& /*watcher*/) {}
    virtual void RemoveCpuWatcher(cpu_load_watcher& /*watcher*/) {}
};

// The services record's engine link, or one that does nothing.
engine_link& get_engine_link();

} // namespace kv
