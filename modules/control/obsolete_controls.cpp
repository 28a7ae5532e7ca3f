/*
 * Declares the plugs of three obsolete control modules, two switches and a push button, and shows
 * a warning when an obsolete module opens. Each list_plugs method binds plug numbers to titles,
 * directions, types and defaults, and passes a member variable for the settings and MIDI plugs but
 * none for the signal plugs. No signal is processed here.
 */
#include "modules/control/obsolete_controls.h"

#include "common/helpers.h"
#include "common/interface_object.h"

#include <string>

namespace kv {

void ug_obsolete::open() {
    ug_base::open();
    // Voice copies share their document module: only the original speaks for it.
    if ((flags & UGF_VOICE_CLONE) == 0) message_box(obsolete_module_warning, 0);
}

void ug_obs_USwitch_v1::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_choice, &choice_, "Choice", DR_IN, DT_ENUM, "0", "1,2,3,4", IO_AUDIO_INPUT, "",
              nullptr);
    list_plug(plugs, plug_input, nullptr, "Input", DR_IN, DT_FSAMPLE, "", "", IO_NO_POLYPHONY, "", nullptr);
    // Plug numbers run on from plug_output1 while titles count from 1, so i = 3 lists plug_output1
    // + 2 as "Output 3". Choice offers four entries, so way_count has to stay in step with that
    // list.
    for (int32_t i = 1; i <= way_count; ++i)
        list_plug(plugs, plug_output1 + i - 1, nullptr, "Output " + std::to_string(i), DR_OUT, DT_FSAMPLE, "",
                  "", 0, "", nullptr);
}

void ug_obs_USwitch2_v1::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_choice, &choice_, "Choice", DR_IN, DT_ENUM, "0", "1,2,3,4", IO_AUDIO_INPUT, "",
              nullptr);
    // Here the inputs are the repeated plugs, so the plug numbers from plug_input1 up must be free
    // of gaps for way_count entries; i = 4 lists plug_input1 + 3.
    for (int32_t i = 1; i <= way_count; ++i)
        list_plug(plugs, plug_input1 + i - 1, nullptr, "Input " + std::to_string(i), DR_IN, DT_FSAMPLE, "",
                  "", IO_NO_POLYPHONY, "", nullptr);
    list_plug(plugs, plug_output, nullptr, "Output", DR_OUT, DT_FSAMPLE, "", "", 0, "", nullptr);
}

void ug_obs_UPushButton::list_plugs(InterfaceObjectArray& plugs) {
    // The MIDI channel is bound to choice_, despite that member's name. The default of -1 is the
    // list's "All" entry.
    list_plug(plugs, plug_channel, &choice_, "Channel", DR_IN, DT_ENUM, "-1",
              "All=-1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16", IO_AUDIO_INPUT | IO_IGNORE_PATCH_CHANGE,
              "MIDI Channel", nullptr);
    list_plug(plugs, plug_midi_in, &midi_in_, "MIDI In", DR_IN, DT_MIDI, "0", "", 0,
              "Use this to automate the control from a MIDI sequence", nullptr);
    list_plug(plugs, plug_midi_out, &midi_out_, "MIDI Out", DR_OUT, DT_MIDI, "", "", 0,
              "Sends MIDI controller messages when control is changed", nullptr);
    list_plug(plugs, plug_midi_controller_id, &controller_, "MIDI Controller ID", DR_PARAMETER, DT_ENUM, "11",
              midi_controller_id_list(), IO_AUDIO_INPUT, "Sets which MIDI controller this sends/responds to",
              nullptr);
    list_plug(plugs, plug_ignore_program_change, &ignore_program_change_, "Ignore Program Change",
              DR_PARAMETER, DT_BOOL, "0", "", 0,
              "Prevents this control responding to patch changes from 'Patch Select' module", nullptr);
    list_plug(plugs, plug_midi_nrpn, &nrpn_, "MIDI NRPN", DR_PARAMETER, DT_ENUM, "0", "range 0,16255", 0,
              "Used with Controller 99 and 101 to provide user definable controllers", nullptr);
    list_plug(plugs, plug_signal_out, nullptr, "Signal Out", DR_OUT, DT_FSAMPLE, "", "", 0, "", nullptr);
    list_plug(plugs, plug_inverse_out, nullptr, "Inverse Out", DR_OUT, DT_FSAMPLE, "", "", 0, "", nullptr);
    // The two levels default to 0 and 10 and are listed without a member, so unlike Toggle no
    // variable is bound to them here.
    list_plug(plugs, plug_lo_value, nullptr, "Lo Value", DR_PARAMETER, DT_FSAMPLE, "0", "", 0, "", nullptr);
    list_plug(plugs, plug_hi_value, nullptr, "Hi Value", DR_PARAMETER, DT_FSAMPLE, "10", "", 0, "", nullptr);
    list_plug(plugs, plug_toggle, &toggle_, "Toggle", DR_PARAMETER, DT_BOOL, "0", "", 0,
              "One click for ON one for OFF", nullptr);
}

} // namespace kv
