#pragma once
// The engine side of the modules whose value is set on a front panel (ug_control). Its document
// twin stores one value per patch of its container; the engine object does not receive the value
// in a message but reads it from the twin when told to (notification 2 right after the engine
// objects are made, 1 when the value of the current patch changes) and when a program change
// reaches it. The control is also filed in its container under its MIDI controller (or NRPN/RPN
// number) and sends its normalised value to the container's automation output on every edit.
//
// Threads: plug lists and open at build time. Everything else runs on the engine thread, except
// that an editor notification made while the engine is stopped runs at once on the GUI thread.
// The engine reads the twin's stored values while the GUI thread may store new ones; the twin
// keeps them in atomics (control_patch_values), so a read sees the old or the new value, never a
// torn one. get_value_text runs on the GUI thread and reads only atomics of the engine object.

#include "engine/ug_base.h"
#include "engine/ug_container.h"

#include <cstdint>
#include <string>

namespace kv {

// What a panel control's engine object reads of its document twin. A negative patch is the
// container's current patch (patch 0 when the control does not follow programs); a patch beyond
// the stored ones reads patch 0. Any thread; never blocks or allocates.
class control_patch_values {
  public:
    virtual ~control_patch_values() = default;
    virtual int32_t GetPatchValue(int32_t patch) const noexcept = 0;
    virtual double GetPatchValueDouble(int32_t patch) const noexcept = 0;
    // Copies the text of a patch into `out` (allocating only when the text outgrows its room);
    // false, leaving `out` as it was, when the twin keeps no texts.
    virtual bool CopyPatchText(int32_t /*patch*/, std::string& /*out*/) const noexcept { return false; }
};

// The twin's values behind an engine object, or null when its twin keeps none. Finds the document
// module behind the engine's view of it; no allocation.
const control_patch_values* find_control_values(const ug_base& module) noexcept;

class ug_control : public ug_base, public controller_client {
  public:
    // Plug numbers, in plug-list order.
    enum : int32_t {
        plug_channel = 0,
        plug_midi_in,
        plug_midi_out,
        plug_midi_controller_id,
        plug_ignore_program_change,
        plug_midi_nrpn
    };
    // Notification codes of the document twin.
    static constexpr int32_t notify_value_changed = 1;
    static constexpr int32_t notify_created = 2;
    // Programs the twin stores.
    static constexpr int32_t program_count = 128;

    ug_control();
    // "Channel", "MIDI In", "MIDI Out" (placeholders), "MIDI Controller ID", "Ignore Program
    // Change", "MIDI NRPN": always plugs 0 to 5; subclasses append theirs.
    void list_plugs(InterfaceObjectArray& plugs) override;
    // Files the control under its controller and keeps room in the controller lists, so that a
    // later change of controller never allocates on the engine thread.
    void open() override;
    void handle_internal_event(int32_t code, int32_t value) noexcept override;
    void handle_event(ug_event* e) noexcept override;
    void on_plug_state_change(sample_time time, connector* c, state_type state) noexcept override;
    // Loads the stored value of the program (clamped to the stored programs) unless program
    // changes are ignored.
    void on_program_change(int32_t channel, int32_t program) noexcept override;

    // controller_client
    int32_t get_midi_controller() const noexcept override { return midi_controller; }
    int32_t get_midi_parameter_number() const noexcept override { return get_midi_nrpn(); }
    float get_normalised_value() const noexcept override { return 0.0f; }

    int32_t get_midi_nrpn() const noexcept { return midi_nrpn; }
    // Takes over the twin's stored value of a patch (-1: the current patch).
    virtual void apply_patch_value(int32_t /*patch*/, bool /*smooth*/) noexcept {}
    // A MIDI controller value 0..1; true when the control's value changed.
    virtual bool on_controller_value(float /*x*/) noexcept { return false; }
    // GUI thread: the current value as the twin stores it.
    virtual std::string get_value_text() const { return {}; }

    int16_t midi_controller = -1;
    int16_t midi_nrpn = 0;
    bool ignore_program_change = false;

  protected:
    const control_patch_values* values() noexcept;

  private:
    void file_controller() noexcept;

    const control_patch_values* values_ = nullptr;
    bool values_looked_up_ = false;
    int32_t filed_as_ = -1; // the controller number the control is filed under
    // Placeholder storage of the plugs the engine object never reads.
    int16_t channel_placeholder_ = -1;
    midi_input midi_in_placeholder_;
    midi_output midi_out_placeholder_;
};

} // namespace kv
