/*
 * Carries values between the GUI and a hosted plug-in by way of the hosting module. A plain
 * parameter keeps the last value set or heard and answers from it until ForgetValue. The program
 * parameters keep no value and ask the module at each call. A value set here is sent on to the
 * plug-in, while one told through TakeValue is announced but not sent back.
 */
#include "model/patches/hosted_plugin_parameter.h"

#include "model/parameters/param_services.h"
#include "model/parameters/parameter_texts.h"
#include "platform/framework/text.h"

#include <algorithm>
#include <cmath>

namespace kv {

// No genes: the genetic programmer leaves these values alone.
void parameter_vst::randomise_genes(gp_array& /*genes*/) {}

std::unique_ptr<gp_array> parameter_vst::create_gene_array(int /*length*/) {
    return nullptr;
}

void parameter_vst::set_midi_controller(int controller) {
    controller_ = controller;
    // The mapping goes out whole, so the NRPN already held travels with the new controller.
    module_.SendMidiMapping(index_, controller_, nrpn_);
}

void parameter_vst::set_midi_nrpn(int nrpn) {
    nrpn_ = nrpn;
    module_.SendMidiMapping(index_, controller_, nrpn_);
}

void parameter_vst::set_normalised(float x) {
    value_ = x;
    known_ = true;
    module_.SetParameter(index_, x);
    notify_value_changed();
}

void parameter_vst::TakeValue(float x) {
    value_ = x;
    known_ = true;
    notify_value_changed();
}

std::string parameter_vst::get_value_text() {
    return platform::format("%f", static_cast<double>(get_normalised()));
}

void parameter_vst::set_value_text(const std::string& text) {
    value_ = adapter_text_to_float(text);
    known_ = true;
    module_.SetParameter(index_, value_);
}

// --- parameter_vst_xtra --------------------------------------------------------------------------

float parameter_vst_xtra::get_normalised() {
    const int last = module_.GetProgramCount() - 1;
    // One program or none would leave nothing to divide by.
    if (last < 1) return 0.0f;
    // With 5 programs last is 4, so program 1 reads as 0.25.
    return static_cast<float>(std::clamp(module_.GetCurrentProgram(), 0, last)) / static_cast<float>(last);
}

void parameter_vst_xtra::set_normalised(float x) {
    const int last = module_.GetProgramCount() - 1;
    if (last < 0) return;
    const float position = std::isnan(x) ? 0.0f : std::clamp(x, 0.0f, 1.0f);
    // Rounding to the nearest undoes get_normalised: with 5 programs 0.25 selects program 1, and
    // 0.6 gives 2.4 and selects 2.
    module_.SelectProgram(static_cast<int>(std::lround(position * static_cast<float>(last))));
    notify_value_changed();
}

std::string parameter_vst_xtra::get_value_text() {
    if (index_ == program) return std::to_string(module_.GetCurrentProgram());
    if (index_ == program_name) return module_.GetProgramName(module_.GetCurrentProgram());
    return {};
}

std::string parameter_vst_xtra::get_display_text() {
    return module_.GetProgramName(module_.GetCurrentProgram());
}

void parameter_vst_xtra::set_value_text(const std::string& text) {
    if (index_ == program)
        module_.SelectProgram(adapter_text_to_int(text));
    else if (index_ == program_name)
        module_.SetProgramName(text);
}

std::string parameter_vst_xtra::get_name() {
    if (index_ == program) return "Program";
    if (index_ == program_name) return "Program Name";
    return "???";
}

std::string parameter_vst_xtra::get_metadata_text() {
    const int count = module_.GetProgramCount();
    if (index_ != program_name || count < 1) return {};
    std::string list = enum_item_text(module_.GetProgramName(0));
    // Only the first item carries a number: programs A, B and C give "A=0,B,C".
    if (!list.empty()) list += "=0";
    for (int i = 1; i < count; ++i) {
        // Two appends: GCC 12 warns falsely (-Wrestrict) about "," put before a temporary string.
        list += ',';
        list += enum_item_text(module_.GetProgramName(i));
    }
    return list;
}

} // namespace kv
