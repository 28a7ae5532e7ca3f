#pragma once
// The sanctioned way to close a loop: one document module that the engine runs as two unit
// generators. The input end takes the signal at the end of the loop and copies it into the
// output end's block; the output end feeds the start of the loop. The two ends share no wire, so
// the graph has no cycle: the output end's consumers run before the input end and read, in each
// block, what the input end copied in the block before, a delay of exactly one engine block,
// which the output end reports in milliseconds on "Delay Time Out".
//
// Threads: making and linking the pair, plug lists and cloning at graph build (they allocate);
// processing and events on the engine thread, without allocating.

#include "engine/ug_base.h"
#include "model/document/objects/ug.h"

#include <cstdint>
#include <memory>

namespace kv {

class ug_feedback_delay_out;

// The input end; its plug list is also the document module's.
class ug_feedback_delay : public ug_module<ug_feedback_delay> {
  public:
    // Plug numbers, in plug-list order; the output end numbers its plugs alike.
    enum : int32_t { plug_audio_in = 0, plug_audio_out = 1, plug_delay_time_out = 2 };
    ug_feedback_delay();

    void list_plugs(InterfaceObjectArray& plugs) override;
    void open() override;
    void on_plug_state_change(sample_time time, connector* c, state_type state) noexcept override;
    // Flags and voice marks that reach one end continue to the other, so the pair counts as one
    // module when voices are assigned.
    void propagate_downstream_flag() override;
    void propagate_voice_downstream(int32_t voice_mark) override;
    // A voice clone links with the clone of its partner in the same voice.
    void clone_wiring(ug_base* prototype, CUGLookupList& lookup) override;

    ug_feedback_delay_out* partner = nullptr; // not owned

  private:
    void sub_process_copy(int32_t pos, int32_t count) noexcept;
    void sub_process_copy_static(int32_t pos, int32_t count) noexcept;

    float* in_ = nullptr;
    float* partner_out_ = nullptr; // the output end's "Audio Out" block
};

// The output end, made by the document module beside the input end.
class ug_feedback_delay_out : public ug_module<ug_feedback_delay_out> {
  public:
    // Plug numbers, in plug-list order: a placeholder where the input end has its audio input.
    enum : int32_t { plug_placeholder = 0, plug_audio_out = 1, plug_delay_time_out = 2 };
    ug_feedback_delay_out();

    void list_plugs(InterfaceObjectArray& plugs) override;
    void open() override;
    // The input end's state changes arrive one block late as module-defined events.
    void handle_event(ug_event* e) noexcept override;
    void propagate_upstream_flag() override;
    void propagate_voice_upstream(int32_t voice_mark) override;
    void clone_wiring(ug_base* prototype, CUGLookupList& lookup) override;

    ug_feedback_delay* partner = nullptr; // not owned

  private:
    void sub_process_delay_time(int32_t pos, int32_t count) noexcept;

    int16_t placeholder_ = 0; // the nameless plug 0 that keeps the indices of the document's plugs
    float* audio_out_ = nullptr;
    float* delay_time_out_ = nullptr;
};

// Makes the two ends partners and gives the input end's outputs the output end's plugs as their
// proxies, so that wires drawn from the module's outputs join the output end. Build time.
void link_feedback_delay(ug_feedback_delay& in_end, ug_feedback_delay_out& out_end);

// The document module: one module with the input end's plugs, whose engine twin is the pair.
// GUI thread, while the graph is built.
class CFeedbackDelay : public CUG {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    explicit CFeedbackDelay(Module_Info* record = nullptr);
    ~CFeedbackDelay() override;

    // The input end (the module's twin), with the output end made, plugged and linked beside it.
    std::unique_ptr<engine_module> CreateDspObject() override;
    // Adds the input end as every module's twin is added, then the output end to the same
    // container with the same patch owner.
    void AddToDspGraph(ug_container& container, ug_container* domain) override;

  private:
    std::unique_ptr<ug_feedback_delay_out> out_end_; // made with the twin, until it joins the graph
};

// Lets documents that hold the module be read (start-up).
void register_feedback_delay_class();

} // namespace kv
