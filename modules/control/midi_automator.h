#pragma once
// The MIDI automator pair:
// - ug_midi_automator ("MIDI Automator") turns controller messages of a MIDI stream into values
//   for the container's controls assigned to those controllers (14 bits for controllers 0 to 31,
//   RPN and NRPN through data entry) and for the parameters learned by the patch manager; on a
//   patch change it can have every assigned control's value sent.
// - ug_midi_automator_out ("MIDI Automator Output", hidden) sends the controller messages of the
//   controls and parameters that change, on its "MIDI Out".
//
// Packed controller ids: top byte 0xFF none, 2 a plain controller (number in the low byte), 3 an
// RPN and 4 an NRPN (number in the low 14 bits).
//
// Threads: engine thread only; nothing allocates on the audio path except the first data-entry
// value of a parameter number, which goes into a table sized at open.

#include "engine/ug_container.h"
#include "modules/control/midi_device.h"

#include <array>
#include <memory>
#include <utility>
#include <vector>

namespace kv {

class ug_container;

inline constexpr int32_t packed_none = -1;
constexpr int32_t pack_controller(int32_t kind, int32_t number) noexcept {
    return (kind << 24) | number;
}

class ug_midi_automator final : public ug_module<ug_midi_automator, ug_midi_device> {
  public:
    // Plug numbers, in plug-list order.
    enum : int32_t {
        plug_channel = 0,
        plug_midi_in,
        plug_midi_out,
        plug_hidden_output,
        plug_send_all_on_patch_change
    };
    static constexpr uint16_t no_number = 0xFFFF;

    ug_midi_automator();
    void list_plugs(InterfaceObjectArray& plugs) override;
    void open() override;
    void handle_event(ug_event* e) noexcept override;
    void on_midi(sample_time time, int32_t midi) noexcept override;

    int16_t channel() const noexcept { return midi_in_.channel; }
    bool send_all_on_patch_change() const noexcept { return send_all_; }
    // The data-entry value stored for a key (the NRPN number, or the RPN number + 0x4000); -1
    // when none (tests).
    int32_t data_entry(uint32_t key) const noexcept;

  private:
    void send_all_callback() noexcept;
    int32_t& data_entry_slot(uint32_t key) noexcept;

    midi_output midi_out_;
    midi_output hidden_out_;
    bool send_all_ = false;
    std::array<int16_t, 32> values_{};
    uint16_t rpn_ = no_number;
    uint16_t nrpn_ = no_number;
    // Keys in the order first touched; few parameters are ever used, so a short list is searched.
    std::vector<std::pair<uint32_t, int32_t>> data_entries_;
    ug_container* container_ = nullptr; // the parent when it is an engine container, found at open
};

class ug_midi_automator_out final : public ug_module<ug_midi_automator_out>, public automation_sink {
  public:
    // Plug numbers, in plug-list order.
    enum : int32_t { plug_channel = 0, plug_hidden_input, plug_midi_out, plug_hidden_output };
    ug_midi_automator_out();
    void list_plugs(InterfaceObjectArray& plugs) override;
    void open() override;

    // The automator whose channel and patch-change setting the output follows.
    void set_automator(ug_midi_automator* automator) noexcept { automator_ = automator; }

    // automation_sink: value_bits are the float bits of a value from 0 to 1.
    void send_controller(sample_time time, int32_t controller, int32_t parameter_number,
                         int32_t value_bits) noexcept override;
    void send_control_value(float x, int32_t code, bool patch_change) noexcept override;

  private:
    void send_cc(sample_time time, int32_t controller, int32_t value) noexcept;
    sample_time now() const noexcept;

    ug_midi_automator* automator_ = nullptr; // not owned
    midi_output midi_out_;
    midi_output hidden_out_;
    midi_input hidden_in_;
    int16_t channel_ = -1;
    sample_time last_send_ = 0;
};

} // namespace kv
