#pragma once
// What the engine core calls on the objects around it that are built elsewhere: its enclosing
// container, the document-side twin of a module and the application that hosts the engine (the
// device manager's face stands with the scheduler that owns it, engine/scheduler.h). Each is a
// small abstract class; the classes that play these parts derive from them, and the engine tests
// use hand-made stand-ins.

#include <atomic>
#include <cstdint>
#include <string>

namespace kv {

class ug_base;
class dsp_patch_manager;
class patch_param_host;
class dsp_to_ui_que;
class Voice;

// The engine container a module sits in (ug_container plays this part).
class engine_container {
  public:
    virtual ~engine_container() = default;
    // A new adder for a second wire into a single input: "Float Adder" for audio, "MIDI Adder2"
    // for MIDI, already added to the container with its plugs and audio storage made. Build time.
    // Both adders number their plugs alike (their own plug lists take these places).
    enum adder_plug : int32_t { adder_out = 0, adder_in = 1 };
    virtual ug_base* create_adder(int32_t datatype) = 0;
    // The container's patch-parameter setter and I/O module, made on first use. Build time.
    virtual ug_base* get_patch_param_setter() = 0;
    virtual ug_base* get_io_mod() = 0;
    // The engine-side patch manager of the nearest container up the chain that has one.
    virtual dsp_patch_manager* get_patch_manager() noexcept = 0;
    // The container as its parameters' host, or null: asked on the engine thread, where a cast
    // through the type's tables is not wanted.
    virtual patch_param_host* get_param_host() noexcept { return nullptr; }
    // The voice of that number when the container keeps voices and has it; else null. Build
    // time: a module asks while it opens.
    virtual Voice* voice_of(int32_t /*number*/) noexcept { return nullptr; }
};

// What the engine needs of a module's document-side twin.
class editor_twin {
  public:
    virtual ~editor_twin() = default;
    // The handle the twin and its engine module share on both queues.
    virtual int32_t get_handle() const noexcept = 0;
    virtual const std::string& get_title() const noexcept = 0;
    // Set by the engine before it queues "refr" for the twin, cleared by the editor before it
    // refreshes: at most one "refr" per module waits in the queue.
    virtual std::atomic<bool>& refresh_pending() noexcept = 0;
};

// The application as the engine's host.
class engine_host {
  public:
    virtual ~engine_host() = default;
    // The application's message handle: the scheduler registers under it and signs its own
    // messages to the editor with it.
    virtual int32_t get_handle() const noexcept = 0;
    // The engine-to-editor queue, owned by the application.
    virtual dsp_to_ui_que& queue_to_editor() noexcept = 0;
    // Runs at the start of a span when the application asked for it (engine thread).
    virtual void on_engine_callback() noexcept = 0;
};

} // namespace kv
