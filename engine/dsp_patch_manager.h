#pragma once
// The engine twin of a container's patch manager. It is made while the engine graph is built,
// registered under its editor manager's handle, and kept (owned) by its engine container. From
// the editor's "init" messages it makes the engine patch parameters; it files them by packed MIDI
// controller code, hands incoming controller values to them and performs MIDI learn.
//
// Messages:
//   editor -> engine "init" (to the manager): int32 class id (20..24), int32 parameter handle,
//     int32 module handle, int32 index of the plug among the module's patch-parameter plugs,
//     int32 controller code, value, metadata (see dsp_patch_parameter.h for their forms)
//   engine -> editor "lern" (to the parameter): int32 the controller code just learned
//
// An "init" with a class id that names no parameter type cannot be read past (its length
// depends on the type), so it ends the engine start: "mbox" to the editor, and while the graph
// is built the scheduler's start_refused, which keeps the engine host from starting it; should
// one reach a running engine, the engine is asked to stop instead. A parameter that cannot be
// made (out of memory) ends the start the same way. Nothing is thrown.
//
// Threads: construction, "init" and destruction on the thread that builds the graph (or tears
// it down); on_midi_controller, file_controller and the parameters' messages on the thread that
// runs the scheduler, where they never allocate.

#include "engine/dsp_patch_parameter.h"
#include "engine/ug_event.h"
#include "protocol/message_stream.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kv {

class KvAudioMaster;
class engine_container;

class dsp_patch_manager final : public dsp_msg_target, public patch_param_owner {
  public:
    // Registers with the scheduler under the editor manager's handle. container: the engine
    // container whose patch manager this is; not owned.
    dsp_patch_manager(KvAudioMaster& master, int32_t editor_handle, engine_container* container);
    ~dsp_patch_manager() override;
    dsp_patch_manager(const dsp_patch_manager&) = delete;
    dsp_patch_manager& operator=(const dsp_patch_manager&) = delete;

    // "init" makes a parameter; other ids are ignored.
    void on_message(int32_t id, my_input_stream& stream) noexcept override;
    void file_controller(dsp_patch_parameter_base* p, int32_t code) noexcept override;
    // A controller message (packed code, value 0..1) from the container's MIDI automator: a
    // learning parameter takes the code first ("lern" to its editor twin); then every parameter
    // filed under the code gets the value, in filing order.
    void on_midi_controller(sample_time time, int32_t code, float x) noexcept;

    engine_container* get_container() const noexcept { return container_; }
    const std::vector<std::unique_ptr<dsp_patch_parameter_base>>& get_parameters() const noexcept {
        return parameters_;
    }
    dsp_patch_parameter_base* get_learn_pending() const noexcept { return learn_pending_; }
    // The parameters filed under a code, in filing order (tests and diagnostics; allocates).
    std::vector<dsp_patch_parameter_base*> filed_under(int32_t code) const;

  private:
    struct filing {
        int32_t code;
        dsp_patch_parameter_base* parameter; // not owned
    };

    // Tells the editor why the patch cannot play, then ends the start (or the run).
    void refuse_start(const char* reason) noexcept;

    std::vector<std::unique_ptr<dsp_patch_parameter_base>> parameters_; // creation order
    dsp_patch_parameter_base* learn_pending_ = nullptr;
    // Ascending code; equal codes in filing order. Room for every parameter is made when it is
    // added, and each is filed at most once, so filing never allocates.
    std::vector<filing> controller_map_;
    engine_container* container_; // not owned
};

// The deleter an engine container keeps with the manager it owns.
void delete_dsp_patch_manager(dsp_patch_manager* manager) noexcept;

} // namespace kv
