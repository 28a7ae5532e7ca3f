/*
 * Turns controller, channel pressure and pitch wheel messages into six gliding output signals.
 * on_midi decodes a message and calls send_value, which gives one ramp a new target and switches
 * sub_process back on; sub_process then runs the ramps and goes idle once they may sleep. outputs_
 * lies in the order of the output plugs from plug_aftertouch on, and both open and send_value
 * index it by that offset, so the two orders must stay the same.
 */
#include "modules/control/midi_controllers.h"

#include "common/helpers.h"
#include "common/interface_object.h"
#include "modules/control/midi_values.h"

namespace kv {

namespace {
constexpr const char* type_hint = "Choose which MIDI controller you want converted to a Voltage output";
constexpr float one_over_127 = 0.007874015718698502f;
constexpr float one_over_8192 = 0.0001220703125f;
} // namespace

ug_midi_controllers::ug_midi_controllers() {
    set_sub_process(&ug_midi_controllers::sub_process);
}

void ug_midi_controllers::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_midi_in, &midi_in_, "MIDI In", DR_IN, DT_MIDI, "0", "", 0, "", nullptr);
    list_plug(plugs, plug_channel, &midi_in_.channel, "Channel", DR_IN, DT_ENUM, "-1", midi_channel_list,
              IO_AUDIO_INPUT | IO_IGNORE_PATCH_CHANGE, "MIDI Channel", nullptr);
    const std::string& list = midi_controller_list_text();
    for (int32_t i = 0; i < controller_count; ++i)
        list_plug(plugs, plug_type0 + i, &numbers_[static_cast<size_t>(i)], "Type", DR_IN, DT_ENUM,
                  std::to_string(i + 1), list, IO_AUDIO_INPUT, type_hint, nullptr);
    list_plug(plugs, plug_aftertouch, nullptr, "Aftertouch", DR_OUT, DT_FSAMPLE, "", "", 0, "", nullptr);
    list_plug(plugs, plug_bender, nullptr, "Bender", DR_OUT, DT_FSAMPLE, "", "", 0, "", nullptr);
    for (int32_t i = 0; i < controller_count; ++i)
        list_plug(plugs, plug_controller + i, nullptr, "Controller", DR_OUT, DT_FSAMPLE, "", "", 0, "",
                  nullptr);
}

void ug_midi_controllers::open() {
    ug_midi_device::open();
    // The rate is cut to whole hertz before dividing: 44100 Hz gives a glide of 735 samples.
    const int32_t length = static_cast<int32_t>(sample_rate()) / 60;
    for (size_t i = 0; i < outputs_.size(); ++i) {
        outputs_[i].init(value_ramp::mode_linear, 4);
        outputs_[i].attach(plugs[static_cast<size_t>(plug_aftertouch) + i].get());
        outputs_[i].mode = value_ramp::mode_linear;
        outputs_[i].default_length = length;
    }
    values_.fill(0);
}

void ug_midi_controllers::resume() noexcept {
    ug_base::resume();
    for (value_ramp& o : outputs_) o.restart_static_fill();
}

void ug_midi_controllers::on_midi(sample_time, int32_t midi) noexcept {
    const int32_t type = midi & 0xF0;
    const int32_t d1 = (midi >> 8) & 0x7F;
    const int32_t d2 = (midi >> 16) & 0x7F;
    switch (type) {
    case 0xB0:
        // The loop goes on after a match, so two outputs set to the same controller both follow
        // it.
        for (int32_t i = 0; i < 4; ++i) {
            const int32_t number = numbers_[static_cast<size_t>(i)];
            int16_t& value = values_[static_cast<size_t>(i)];
            if (d1 == number) {
                midi14_set_msb(value, d2);
                send_value(plug_controller + i, midi14_to_normalised(value));
            }
            // Number 1 takes its low bits from controller 33. Without the range test, number 64
            // would take controller 96 for its low half, and -1 would take controller 31.
            if (number >= 0 && number <= 31 && d1 == number + 32) {
                midi14_set_lsb(value, d2);
                send_value(plug_controller + i, midi14_to_normalised(value));
            }
        }
        break;
    case 0xD0:
        send_value(plug_aftertouch, static_cast<float>(d1) * one_over_127);
        break;
    case 0xE0:
        // The second data byte is the high half. The centre (64, 0) gives 0, the bottom (0, 0)
        // gives -1, and the top (127, 127) gives 8191/8192, just under 1.
        send_value(plug_bender, static_cast<float>((d2 - 64) * 128 + d1) * one_over_8192);
        break;
    default:
        break;
    }
}

void ug_midi_controllers::send_value(int32_t plug, float value) noexcept {
    set_sub_process(&ug_midi_controllers::sub_process);
    value_ramp& o = outputs_[static_cast<size_t>(plug - plug_aftertouch)];
    o.set_target_now(clock, value);
    o.restart_static_fill();
    // Set after restart_static_fill, so that block_size() is the count that stands.
    o.static_fill_count = block_size();
}

void ug_midi_controllers::sub_process(int32_t pos, int32_t count) noexcept {
    bool may_sleep = true;
    for (size_t i = outputs_.size(); i-- > 0;) outputs_[i].process(pos, count, may_sleep);
    // Reached only after all six ramps have run; the next send_value ends the sleep.
    if (may_sleep) set_sub_process(&ug_base::sub_process_idle);
}

} // namespace kv
