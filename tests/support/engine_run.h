#pragma once
// A run of the scheduler for tests whose own thread plays the engine thread and steps it with
// process_span between looks at its modules. It starts the engine as the engine host and the
// engine thread's run (KvAudioMaster::run) do, launched, then running and started, then the
// container attached and opened, and ends it as the run's end does: no longer prepared, the device
// manager stopped, the container closed, then stopped. The run's body cannot serve here, since it
// runs the device loop to its end in one call; so this mirrors it in one place, and a run a test
// leaves going (a failed assertion) is ended when the object goes. A test program that uses it
// links the engine.

#include "engine/engine_interfaces.h"
#include "engine/scheduler.h"
#include "engine/ug_base.h"

namespace kv::test {

class engine_run {
  public:
    engine_run() = default;
    engine_run(KvAudioMaster& master, ug_base& container) { start(master, container); }
    engine_run(const engine_run&) = delete;
    engine_run& operator=(const engine_run&) = delete;
    ~engine_run() { stop(); }

    // Opening may throw, as the graph's open does in the program; the run has then not started.
    void start(KvAudioMaster& master, ug_base& container) {
        stop();
        master.mark_launched();
        master.running = true;
        master.started = true;
        master_ = &master;
        container_ = &container;
        try {
            master.attach_container(&container);
        } catch (...) {
            stop();
            throw;
        }
    }

    // Ends the run; does nothing when none is going.
    void stop() {
        if (master_ == nullptr) return;
        KvAudioMaster& master = *master_;
        ug_base& container = *container_;
        master_ = nullptr;
        container_ = nullptr;
        master.prepared = false;
        if (engine_io_manager* io = master.get_io_manager()) io->stop();
        container.close();
        master.running = false;
    }

    bool running() const noexcept { return master_ != nullptr; }

  private:
    KvAudioMaster* master_ = nullptr;
    ug_base* container_ = nullptr;
};

} // namespace kv::test
