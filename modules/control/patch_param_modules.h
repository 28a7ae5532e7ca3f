#pragma once
// The two hidden service modules an engine container keeps for its patch parameters. The user
// never sees them and they have no catalogue entry; the container makes each on first demand,
// at most one of each, in its first voice.
// - ug_patch_param_setter owns the hidden outputs that feed the container's unwired
//   patch-parameter inputs: the value typed into such an input and every new value of the patch
//   parameter bound to it arrive through one such output, as a value event (kind 20) that the
//   base module writes into the output and reports with ST_STATIC.
// - ug_patch_param_watcher owns one input for every patch parameter bound to a module output,
//   wired from that output; each state report on it sends the parameter's value to the editor.
//
// Threads: made and wired while the graph is built (add_parameter_plug allocates); state reports
// are handled on the engine thread without allocating.

#include "engine/dsp_patch_parameter.h"
#include "engine/ug_base.h"
#include "engine/uplug.h"

#include <memory>
#include <vector>

namespace kv {

class ug_patch_param_setter final : public ug_module<ug_patch_param_setter> {
  public:
    // Plug numbers of the two placeholders, the whole plug list; the watcher numbers them alike.
    enum : int32_t { plug_placeholder_in = 0, plug_placeholder_out };
    ug_patch_param_setter();
    // "MIDI In" and "MIDI Out", placeholders that carry nothing; the hidden outputs follow.
    void list_plugs(InterfaceObjectArray& plugs) override;

  private:
    midi_input midi_in_;
    midi_output midi_out_;
};

class ug_patch_param_watcher final : public ug_module<ug_patch_param_watcher>, public patch_param_watcher {
  public:
    // Plug numbers of the two placeholders; plugs from first_parameter_plug on report for a
    // parameter each.
    enum : int32_t { plug_placeholder_in = 0, plug_placeholder_out, first_parameter_plug };

    ug_patch_param_watcher();
    // "MIDI In" and "MIDI Out", placeholders that carry nothing; the parameter inputs follow.
    void list_plugs(InterfaceObjectArray& plugs) override;
    // An input of the bound plug's data type, tied to p and wired from p's bound output.
    void add_parameter_plug(dsp_patch_parameter_base& p) override;
    void on_plug_state_change(sample_time time, connector* c, state_type state) noexcept override;

    // The parameter the input at a plug index reports for; null for the placeholders.
    dsp_patch_parameter_base* parameter_of(int32_t plug_index) const noexcept;

  private:
    midi_input midi_in_;
    midi_output midi_out_;
    // By plug index - first_parameter_plug; not owned (the patch manager owns the parameters).
    std::vector<dsp_patch_parameter_base*> parameters_;
};

// Create functions for the engine container, which makes the two modules on first demand.
std::unique_ptr<ug_base> ug_patch_param_setter_create();
std::unique_ptr<ug_base> ug_patch_param_watcher_create();

} // namespace kv
