#pragma once
// Control modules that survive only so that old documents still load. Their engine objects warn
// once when the engine starts and otherwise do nothing: outputs carry nothing, inputs are ignored.
// The document side normally replaces them with their successors when the file is read.
//
// The warning comes from the document module's own engine object only, not from the copies the
// voices make of it, so a patch shows it once per obsolete module per engine start.
//
// Threads: construction and plug lists at build time; open when the engine starts.

#include "engine/ug_base.h"
#include "engine/uplug.h"

#include <cstdint>
#include <memory>
#include <string_view>

namespace kv {

inline constexpr std::string_view obsolete_module_warning =
    " This patch contains an obsolete module, it will be disabled";

class ug_obsolete : public ug_base {
  public:
    void open() override;

  protected:
    int16_t choice_ = 0;
};

class ug_obs_USwitch_v1 final : public ug_module<ug_obs_USwitch_v1, ug_obsolete> {
  public:
    static constexpr int32_t way_count = 4;
    // Plug numbers, in plug-list order: "Output i" is plug plug_output1 + i - 1.
    enum : int32_t { plug_choice = 0, plug_input, plug_output1 };
    void list_plugs(InterfaceObjectArray& plugs) override;
};

class ug_obs_USwitch2_v1 final : public ug_module<ug_obs_USwitch2_v1, ug_obsolete> {
  public:
    static constexpr int32_t way_count = 4;
    // Plug numbers, in plug-list order: "Input i" is plug plug_input1 + i - 1.
    enum : int32_t { plug_choice = 0, plug_input1, plug_output = plug_input1 + way_count };
    void list_plugs(InterfaceObjectArray& plugs) override;
};

class ug_obs_UPushButton final : public ug_module<ug_obs_UPushButton, ug_obsolete> {
  public:
    // Plug numbers, in plug-list order.
    enum : int32_t {
        plug_channel = 0,
        plug_midi_in,
        plug_midi_out,
        plug_midi_controller_id,
        plug_ignore_program_change,
        plug_midi_nrpn,
        plug_signal_out,
        plug_inverse_out,
        plug_lo_value,
        plug_hi_value,
        plug_toggle
    };
    void list_plugs(InterfaceObjectArray& plugs) override;

  private:
    midi_input midi_in_;
    midi_output midi_out_;
    int16_t controller_ = 0;
    bool ignore_program_change_ = false;
    int16_t nrpn_ = 0;
    bool toggle_ = false;
};

} // namespace kv
