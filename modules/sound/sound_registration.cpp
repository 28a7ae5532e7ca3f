#include "modules/sound/sound_registration.h"

#include "model/module_factory.h"
#include "modules/sound/adder.h"
#include "modules/sound/delay.h"
#include "modules/sound/feedback_delay.h"
#include "modules/sound/freq_resp.h"
#include "modules/sound/oscillator.h"
#include "modules/sound/oscillator_pd.h"
#include "modules/sound/test_tone.h"
#include "modules/sound/wave_shaper.h"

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
constexpr int32_t str_tone = 480;         // "1 kHz Tone"
constexpr int32_t str_random = 148;       // "Random Voltage"
constexpr int32_t str_freq_resp = 459;    // "Freq Response Test"
constexpr int32_t str_delay2 = 517;       // "Delay2"
constexpr int32_t str_feedback = 524;     // "Feedback (delayed)"
constexpr int32_t str_effects = 317;      // "Effects"
constexpr int32_t str_waveshaper = 447;   // "Waveshaper"
constexpr int32_t str_waveshaper2 = 476;  // "Waveshaper2"
constexpr int32_t str_modifiers = 303;    // "Modifiers"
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
        0));
    catalogue.RegisterModule(std::make_unique<Module_Info>("Phase Dist Osc", "", str_phase_dist, str_waveform,
                                                           nullptr, &ug_oscillator_pd_create,
                                                           MI_STRUCTURE_VIEW,
                                                           "The phase distortion oscillator <a "
                                                           "href=\"phase_dist.htm\">more</a>",
                                                           87));
    catalogue.RegisterModule(std::make_unique<Module_Info>("1 KHz Tone", "", str_tone, str_debug, nullptr,
                                                           &ug_test_tone_create, MI_STRUCTURE_VIEW,
                                                           "Produces a pure 1 KHz tone", 80));
    catalogue.RegisterModule(std::make_unique<Module_Info>("random", "", str_random, str_special, nullptr,
                                                           &ug_random_create, MI_STRUCTURE_VIEW,
                                                           "Generates a random voltage when triggered", -1));
    // The editor twin that draws the response graph belongs to the module editors; until they
    // register it the module has the plain document twin.
    catalogue.RegisterModule(std::make_unique<Module_Info>("Freq Response Test", "", str_freq_resp, str_debug,
                                                           nullptr, &ug_freq_resp_create, MI_STRUCTURE_VIEW,
                                                           "", 59));
    // Row 22 of the built-in table.
    catalogue.SetFactories("Thrasher", nullptr, &ug_thrasher_create);

    // "Delay" is a row of the built-in table; the retired "MIDI Adder" row names the same engine
    // class, so old documents holding it still load and play.
    catalogue.SetFactories("Delay", nullptr, &ug_delay_create);
    catalogue.SetFactories("MIDI Adder(obsolete)", nullptr, &ug_delay_create);
    catalogue.RegisterModule(std::make_unique<Module_Info>("Delay2", "", str_delay2, str_effects, nullptr,
                                                           &ug_delay2_create, MI_STRUCTURE_VIEW,
                                                           "Creates an echo effect", 117));

    // The document module makes the output end beside the input end this factory makes.
    register_feedback_delay_class();
    catalogue.RegisterModule(std::make_unique<Module_Info>("Feedback Delay", "", str_feedback, str_special,
                                                           &CFeedbackDelay_create, &ug_feedback_delay_create,
                                                           MI_STRUCTURE_VIEW, "", 124));

    // Their document-side editors (the point and formula editors) register with the editors.
    catalogue.RegisterModule(std::make_unique<Module_Info>("WaveShaper", "", str_waveshaper, str_modifiers,
                                                           nullptr, &ug_wave_shaper_create,
                                                           MI_STRUCTURE_VIEW | MI_PANEL_VIEW, "", 47));
    catalogue.RegisterModule(std::make_unique<Module_Info>("WaveShaper2", "", str_waveshaper2, str_modifiers,
                                                           nullptr, &ug_wave_shaper2_create,
                                                           MI_STRUCTURE_VIEW | MI_PANEL_VIEW, "", 76));
}

} // namespace kv
