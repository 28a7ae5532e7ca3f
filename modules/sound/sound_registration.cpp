#include "modules/sound/sound_registration.h"

#include "model/module_factory.h"
#include "modules/sound/adder.h"
#include "modules/sound/oscillator.h"
#include "modules/sound/oscillator_pd.h"

#include <memory>

namespace kv {

namespace {
// String-table ids of the menu names and groups.
constexpr int32_t str_unnamed = 474;      // "Unnamed (not on menu)"
constexpr int32_t str_debug = 32829;      // "Debug"
constexpr int32_t str_special = 324;      // "Special"
constexpr int32_t str_voice_comb = 518;   // "Voice Combiner"
constexpr int32_t str_oscillator = 32819; // "Oscillator"
constexpr int32_t str_waveform = 32820;   // "Waveform"
constexpr int32_t str_phase_dist = 32822; // "Phase Dist Osc"
} // namespace

void register_sound_modules(ModuleFactory& catalogue) {
    catalogue.RegisterModule(std::make_unique<Module_Info>("Float Adder", "", str_unnamed, str_debug, nullptr,
                                                           &ug_adder_create, MI_OBSOLETE, "", 71));
    catalogue.RegisterModule(std::make_unique<Module_Info>(
        "Voice Combiner", "", str_voice_comb, str_special, nullptr, &ug_voice_combiner_create,
        MI_STRUCTURE_VIEW,
        "Forces signal to be monophonic. Usefull for triggering a monophonic LFO from a MIDI CV gate signal.",
        118));
    catalogue.RegisterModule(std::make_unique<Module_Info>(
        "Oscillator", "", str_oscillator, str_waveform, nullptr, &ug_oscillator2_create, MI_STRUCTURE_VIEW,
        "The Oscillator is the starting point for many patches. It produces a choice of simple waveforms, "
        "plus "
        "white or pink noise.  The Phase Mod input is for 'frequency modulation' style synthesis (works well "
        "with a sine-wave output).  See <a href=signals.htm>Signal Levels and Conversions</a> for Voltage to "
        "pitch conversion info",
        -1));
    catalogue.RegisterModule(std::make_unique<Module_Info>("Phase Dist Osc", "", str_phase_dist, str_waveform,
                                                           nullptr, &ug_oscillator_pd_create,
                                                           MI_STRUCTURE_VIEW,
                                                           "The phase distortion oscillator <a "
                                                           "href=\"phase_dist.htm\">more</a>",
                                                           87));
}

} // namespace kv
