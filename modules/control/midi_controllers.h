#pragma once
// MIDI controllers to voltages ("Controllers"): four outputs follow four chosen controller
// numbers (14 bits for controllers 0 to 31, whose partners 32 to 63 carry the low seven bits),
// "Aftertouch" follows channel pressure and "Bender" the pitch wheel. Each output glides to a new
// value over a sixtieth of a second.
//
// Threads: engine thread only; nothing allocates after open.

#include "engine/signal_utils.h"
#include "modules/control/midi_device.h"

#include <array>
#include <memory>

namespace kv {

class ug_midi_controllers final : public ug_module<ug_midi_controllers, ug_midi_device> {
  public:
    static constexpr int32_t controller_count = 4;
    // Plug numbers, in plug-list order (its own order, not the MIDI device's): controller k has
    // its type at plug_type0 + k and its output at plug_controller + k.
    enum : int32_t {
        plug_midi_in = 0,
        plug_channel,
        plug_type0,
        plug_aftertouch = plug_type0 + controller_count,
        plug_bender,
        plug_controller
    };

    ug_midi_controllers();
    void list_plugs(InterfaceObjectArray& plugs) override;
    void open() override;
    void resume() noexcept override;
    void on_midi(sample_time time, int32_t midi) noexcept override;

  private:
    void send_value(int32_t plug, float value) noexcept;
    void sub_process(int32_t pos, int32_t count) noexcept;

    std::array<int16_t, controller_count> numbers_{1, 2, 3, 4};
    std::array<int16_t, controller_count> values_{};
    std::array<value_ramp, 6> outputs_{}; // aftertouch, bender, the four controllers
};

} // namespace kv
