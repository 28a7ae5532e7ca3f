#include "modules/sound/sound_registration.h"

#include "model/module_factory.h"
#include "modules/sound/adder.h"
#include "modules/sound/allpass_filter.h"
#include "modules/sound/clipper.h"
#include "modules/sound/delay.h"
#include "modules/sound/envelope.h"
#include "modules/sound/feedback_delay.h"
#include "modules/sound/freq_analyser.h"
#include "modules/sound/freq_resp.h"
#include "modules/sound/genprog.h"
#include "modules/sound/ladder_filter.h"
#include "modules/sound/logic_complex.h"
#include "modules/sound/logic_gate.h"
#include "modules/sound/math_base.h"
#include "modules/sound/monostable.h"
#include "modules/sound/multistage_envelope.h"
#include "modules/sound/one_pole_filter.h"
#include "modules/sound/oscillator.h"
#include "modules/sound/oscillator_pd.h"
#include "modules/sound/pan.h"
#include "modules/sound/peq_filter.h"
#include "modules/sound/soundfont_osc.h"
#include "modules/sound/svf_filter.h"
#include "modules/sound/test_tone.h"
#include "modules/sound/vca.h"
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
constexpr int32_t str_math = 312;         // "Math"
constexpr int32_t str_logic = 325;        // "Logic"

// A static registration: shown in the structure view, with an empty category.
struct sound_record {
    const char* id;
    int32_t name_string_id;
    int32_t group_string_id;
    EngineFactory engine_factory;
    const char* description;
    int32_t legacy_number;
};

const sound_record k_records[] = {
    // Math and one-in-one-out modules
    {"Divide", 507, str_math, &ug_math_div_create, "Divides Input 1 by Input 2.", 107},
    {"Multiply", 506, str_math, &ug_math_mult_create, "Multiplys two Voltages.", 106},
    {"Subtract", 508, str_math, &ug_math_sub_create, "Subtracts Input 2 from Input 1.", 108},
    {"Ring Modulator", 461, str_effects, &ug_multiplier_create,
     "One input controls the level of the other.  It can be used for ring modulation, or to apply an "
     "envelope "
     "to a signal ( amplitude modulation ), or to scale a signal by a fixed amount.",
     61},
    {"Ceil", 512, str_math, &ug_math_ceil_create, "Outputs the next highest whole number", 112},
    {"Floor", 511, str_math, &ug_math_floor_create, "Outputs the next lowest whole number", 111},
    {"Rectifier", 451, str_modifiers, &ug_rectifier_create, "'Flips' negative voltages to positive", 51},
    {"Denormal Detector", 505, str_special, &ug_denormal_detect_create,
     "A diagnostic module to indicate DeNormal numbers in the audio.  Connect to a LED for visual "
     "indication.  "
     "Denormal numbers are VERY small values that are inaudible, but waste CPU resources.",
     105},
    {"Denormal Cleaner", 504, str_special, &ug_denormal_stop_create,
     "Cleans DeNormal numbers any audio passing through.  Denormal numbers are VERY small value that are "
     "inaudible, but waste CPU resources.  This module is no longer needed, now that denormal removal is "
     "built-in to many other modules.",
     104},
    // Logic gates
    {"AND Gate", 452, str_logic, &ug_logic_and_create,
     "Simulated Logic Gate. Output goes high when all inputs high.", 52},
    {"OR Gate", 453, str_logic, &ug_logic_or_create,
     "Simulated Logic Gate. Output goes high when any one input high.", 53},
    {"XOR Gate", 454, str_logic, &ug_logic_xor_create,
     "Simulated Logic Gate. Output goes high when exactly one input high.", 54},
    {"NAND Gate", 455, str_logic, &ug_logic_nand_create,
     "Simulated Logic Gate. Output goes high when any inputs low.", 55},
    {"NOT Gate", 456, str_logic, &ug_logic_not_create, "Simulated Logic Gate. Output is opposit of input.",
     56},
    {"NOR Gate", 357, str_logic, &ug_logic_nor_create,
     "Simulated Logic Gate. Output goes high if all inputs low", 57},
    // Clocked logic
    {"Binary Counter", 482, str_logic, &ug_logic_bin_count_create,
     "Output steps though binary count when clocked", 82},
    {"Step Counter2", 525, str_logic, &ug_logic_counter2_create,
     "When clocked, each output in turn goes HI (5 Volts). Similar to decade counter, but can be configured "
     "to "
     "any number of outputs",
     125},
    {"Step Counter", 493, str_debug, &ug_logic_counter_create, "", 93},
    {"Decade Counter", 483, str_debug, &ug_logic_decade_create, "When triggered, send MIDI note messages",
     83},
    {"Shift Register", 485, str_logic, &ug_logic_shift_create,
     "Digital Shift Register. For you seriously warped experimenters", 85},
    // Comparator and quantiser
    {"Comparator", 498, str_modifiers, &ug_comparator_create,
     "Compares the two input levels. If input A is greater, output is high (5), else low (-5).", 98},
    {"Quantiser", 503, str_modifiers, &ug_quantiser_create,
     "Use to contrain the voltage to discrete 'steps', e.g. to the nearest whole Volt.", 103},
    // Monostable, sample and hold
    {"Monostable", 489, str_logic, &ug_monostable_create, "When triggered, produces a fixed length pulse",
     89},
    {"Sample and Hold", 465, str_modifiers, &ug_sample_hold_create, "Sample and Hold Module", 65},
};

// Rows of the built-in table whose engine classes live here.
struct table_row_factory {
    const char* id;
    EngineFactory engine_factory;
};

const table_row_factory k_table_rows[] = {
    {"Level Adj", &ug_multiplier_create},
    {"Clipper", &ug_clipper_create},
    {"Inverter", &ug_inverter_create},
    {"Peak Follower", &ug_peak_det_create},
};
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
    for (const sound_record& r : k_records)
        catalogue.RegisterModule(std::make_unique<Module_Info>(r.id, "", r.name_string_id, r.group_string_id,
                                                               nullptr, r.engine_factory, MI_STRUCTURE_VIEW,
                                                               r.description, r.legacy_number));
    for (const table_row_factory& r : k_table_rows) catalogue.SetFactories(r.id, nullptr, r.engine_factory);
    // Its editor (the spectrum display) registers with the module editors.
    catalogue.RegisterModule(std::make_unique<Module_Info>("Freq Analyser", "", 468, 32828, nullptr,
                                                           &ug_freq_anal_create,
                                                           MI_STRUCTURE_VIEW | MI_PANEL_VIEW, "", 68));

    // Envelopes, amplifier and panners.
    catalogue.SetFactories("ADSR", nullptr, &ug_adsr_create);
    catalogue.RegisterModule(std::make_unique<Module_Info>(
        "8 Stage Env", "", 450, str_debug, nullptr, &ug_8_stage_create, MI_STRUCTURE_VIEW,
        "An 8 segment Rate/Level style envelope. Configurable Sustain and End points.  The segment rates are "
        "based on a log 'timecent scale' ie 0V = 0.01s, 5V = 0.3 s, 10V = 10s, 15V = 322 seconds",
        50));
    catalogue.SetFactories("VCA", nullptr, &ug_vca_create);
    catalogue.SetFactories("Pan", nullptr, &ug_pan_create);
    catalogue.SetFactories("X-Mix", nullptr, &ug_cross_fade_create);

    // Filters. The state-variable filter is a row of the built-in table; so are the two retired
    // filter rows, whose documents now play the ladder filter.
    constexpr int32_t str_filters = 301; // "Filters"
    catalogue.SetFactories("SV Filter", nullptr, &ug_filter_sv_create);
    catalogue.SetFactories("Filter2 obsolete", nullptr, &ug_filter_biquad_create);
    catalogue.SetFactories("Filter obs", nullptr, &ug_filter_biquad_create);
    const sound_record filters[] = {
        {"1 Pole LP", 458, str_filters, &ug_filter_1pole_create,
         "A simple, efficient Low Pass filter. Has 6db/Octave response.", 58},
        {"1 Pole HP", 501, str_filters, &ug_filter_1pole_hp_create,
         "A simple, efficient Hi Pass filter. Has 6db/Octave response.", 101},
        {"Moog Filter", 448, str_filters, &ug_filter_biquad_create,
         "A very 'Fat' 4 pole low pass filter.  Has built in overdrive if pushed too far. Has higher CPU "
         "load than the SV Filter.",
         48},
        {"All Pass", 467, str_filters, &ug_filter_allpass_create, "A two-pole all-pass filter.", 67},
        {"Parametric EQ", 509, str_debug, &ug_filter_eq_parametric_create, "Paramteric Equaliser Filter",
         109},
    };
    for (const sound_record& r : filters)
        catalogue.RegisterModule(std::make_unique<Module_Info>(r.id, "", r.name_string_id, r.group_string_id,
                                                               nullptr, r.engine_factory, MI_STRUCTURE_VIEW,
                                                               r.description, r.legacy_number));

    // The multistage envelope; its point editor registers with the module editors.
    catalogue.RegisterModule(std::make_unique<Module_Info>("Multistage Env", "", 496, str_debug, nullptr,
                                                           &ug_envelope_ms_create,
                                                           MI_STRUCTURE_VIEW | MI_PANEL_VIEW, "", 96));
    catalogue.RegisterModule(std::make_unique<Module_Info>("Soundfont Oscillator", "", 514, str_waveform,
                                                           nullptr, &ug_osc_sf_create,
                                                           MI_STRUCTURE_VIEW | MI_PANEL_VIEW, "", 114));

    // The genetic programmer's listeners; its search editor registers with the module editors.
    catalogue.RegisterModule(std::make_unique<Module_Info>("GenProg", "", 478, str_debug, nullptr,
                                                           &ug_genprog_create, MI_STRUCTURE_VIEW, "", 78));
    catalogue.RegisterModule(std::make_unique<Module_Info>("GenProg Trigger", "", 479, str_debug, nullptr,
                                                           &ug_genprog_trigger_create, MI_STRUCTURE_VIEW,
                                                           "Genetic Programmer", 79));
}

} // namespace kv
