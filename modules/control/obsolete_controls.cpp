#include "modules/control/obsolete_controls.h"

#include "common/interface_object.h"

#include <string>

namespace kv {

namespace {
// The controller list of the panel controls.
constexpr const char* controller_list =
    "<none>=-1,0 - Bank Select,1 - Mod Wheel,2 - Breath,3,4 - Foot pedal,5 - Portamento Time,6 - "
    "Data Entry Slider,7 - Volume,8 - Balance,9,10 - Pan,11 - Expression,12 - Effect 1 Control,13"
    " - Effect 2 Control,14,15,16 - General Purpose Slider,17 - General Purpose Slider,18 - Gener"
    "al Purpose Slider,19 - General Purpose Slider,20,21,22,23,24,25,26,27,28,29,30,31,32,33 - Mo"
    "d Wheel LSB=33,34 - Breath LSB,35 - LSB,36 - Foot LSB,37 - Portamento Time LSB,38 - Data Ent"
    "ry Slider LSB,39 - Volume LSB,40 - Balance LSB,41,42 - Pan LSB=42,43 - Expression LSB,44 - E"
    "ffect 1 LSB,45 - Effect 2 LSB,46,47,48 - General Purpose LSB=48,49 - General Purpose LSB,50 "
    "- General Purpose LSB,51 - General Purpose LSB,52,53,54,55,56,57,58,59,60,61,62,63,64 - Hold"
    " Pedal=64,65 - Portamento,66 - Sustenuto,67 - Soft pedal,68 - Legato,69 - Hold 2 Pedal,70 - "
    "Sound Variation,71 - Sound Timbre,72 - Release Time,73 - Attack Time,74 - Sound Brightness,7"
    "5 - Sound Control,76 - Sound Control,77 - Sound Control,78 - Sound Control,79 - Sound Contro"
    "l,80 - General Purpose button,81 - General Purpose button,82 - General Purpose button,83 - G"
    "eneral Purpose button,84,85,86,87,88,89,90,91 - Effects Level,92 - Tremelo Level,93 - Chorus"
    " Level,94 - Celeste level,95 - phaser level,96 - Data button Increment,97 - data button decr"
    "ement,98/99 - NRPN=99,100/101 - RPN=101,102=102,103,104,105,106,107,108,109,110,111,112,113,"
    "114,115,116,117,118,119,120 - All sound off,121 - All controllers off,122 - local keybord on"
    "/off,123 - All notes off,124 - Omni Off,125 - Omni on,126 - Monophonic,127 - Polyphonic";
} // namespace

void ug_obsolete::open() {
    ug_base::open();
    // Voice copies share their document module: only the original speaks for it.
    if ((flags & UGF_VOICE_CLONE) == 0) message_box(obsolete_module_warning, 0);
}

void ug_obs_USwitch_v1::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_choice, &choice_, "Choice", DR_IN, DT_ENUM, "0", "1,2,3,4", IO_AUDIO_INPUT, "",
              nullptr);
    list_plug(plugs, plug_input, nullptr, "Input", DR_IN, DT_FSAMPLE, "", "", IO_NO_POLYPHONY, "", nullptr);
    for (int32_t i = 1; i <= way_count; ++i)
        list_plug(plugs, plug_output1 + i - 1, nullptr, "Output " + std::to_string(i), DR_OUT, DT_FSAMPLE, "",
                  "", 0, "", nullptr);
}

void ug_obs_USwitch2_v1::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_choice, &choice_, "Choice", DR_IN, DT_ENUM, "0", "1,2,3,4", IO_AUDIO_INPUT, "",
              nullptr);
    for (int32_t i = 1; i <= way_count; ++i)
        list_plug(plugs, plug_input1 + i - 1, nullptr, "Input " + std::to_string(i), DR_IN, DT_FSAMPLE, "",
                  "", IO_NO_POLYPHONY, "", nullptr);
    list_plug(plugs, plug_output, nullptr, "Output", DR_OUT, DT_FSAMPLE, "", "", 0, "", nullptr);
}

void ug_obs_UPushButton::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_channel, &choice_, "Channel", DR_IN, DT_ENUM, "-1",
              "All=-1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16", IO_AUDIO_INPUT | IO_IGNORE_PATCH_CHANGE,
              "MIDI Channel", nullptr);
    list_plug(plugs, plug_midi_in, &midi_in_, "MIDI In", DR_IN, DT_MIDI, "0", "", 0,
              "Use this to automate the control from a MIDI sequence", nullptr);
    list_plug(plugs, plug_midi_out, &midi_out_, "MIDI Out", DR_OUT, DT_MIDI, "", "", 0,
              "Sends MIDI controller messages when control is changed", nullptr);
    list_plug(plugs, plug_midi_controller_id, &controller_, "MIDI Controller ID", DR_PARAMETER, DT_ENUM, "11",
              controller_list, IO_AUDIO_INPUT, "Sets which MIDI controller this sends/responds to", nullptr);
    list_plug(plugs, plug_ignore_program_change, &ignore_program_change_, "Ignore Program Change",
              DR_PARAMETER, DT_BOOL, "0", "", 0,
              "Prevents this control responding to patch changes from 'Patch Select' module", nullptr);
    list_plug(plugs, plug_midi_nrpn, &nrpn_, "MIDI NRPN", DR_PARAMETER, DT_ENUM, "0", "range 0,16255", 0,
              "Used with Controller 99 and 101 to provide user definable controllers", nullptr);
    list_plug(plugs, plug_signal_out, nullptr, "Signal Out", DR_OUT, DT_FSAMPLE, "", "", 0, "", nullptr);
    list_plug(plugs, plug_inverse_out, nullptr, "Inverse Out", DR_OUT, DT_FSAMPLE, "", "", 0, "", nullptr);
    list_plug(plugs, plug_lo_value, nullptr, "Lo Value", DR_PARAMETER, DT_FSAMPLE, "0", "", 0, "", nullptr);
    list_plug(plugs, plug_hi_value, nullptr, "Hi Value", DR_PARAMETER, DT_FSAMPLE, "10", "", 0, "", nullptr);
    list_plug(plugs, plug_toggle, &toggle_, "Toggle", DR_PARAMETER, DT_BOOL, "0", "", 0,
              "One click for ON one for OFF", nullptr);
}

} // namespace kv
