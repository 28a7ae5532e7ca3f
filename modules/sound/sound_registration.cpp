#include "modules/sound/sound_registration.h"

#include "model/builtin_records.h"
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

// Modules whose records come from the built-in static records: their engine factories and the
// descriptions the catalogue shows.
const builtin_module_row k_rows[] = {
    // Math and one-in-one-out modules
    {"Divide", &ug_math_div::create, "Divides Input 1 by Input 2."},
    {"Multiply", &ug_math_mult::create, "Multiplys two Voltages."},
    {"Subtract", &ug_math_sub::create, "Subtracts Input 2 from Input 1."},
    {"Ring Modulator", &ug_multiplier::create,
     "One input controls the level of the other.  It can be used for ring modulation, or to apply an "
     "envelope "
     "to a signal ( amplitude modulation ), or to scale a signal by a fixed amount."},
    {"Ceil", &ug_math_ceil::create, "Outputs the next highest whole number"},
    {"Floor", &ug_math_floor::create, "Outputs the next lowest whole number"},
    {"Rectifier", &ug_rectifier::create, "'Flips' negative voltages to positive"},
    {"Denormal Detector", &ug_denormal_detect::create,
     "A diagnostic module to indicate DeNormal numbers in the audio.  Connect to a LED for visual "
     "indication.  "
     "Denormal numbers are VERY small values that are inaudible, but waste CPU resources."},
    {"Denormal Cleaner", &ug_denormal_stop::create,
     "Cleans DeNormal numbers any audio passing through.  Denormal numbers are VERY small value that are "
     "inaudible, but waste CPU resources.  This module is no longer needed, now that denormal removal is "
     "built-in to many other modules."},
    // Logic gates
    {"AND Gate", &ug_logic_AND::create, "Simulated Logic Gate. Output goes high when all inputs high."},
    {"OR Gate", &ug_logic_OR::create, "Simulated Logic Gate. Output goes high when any one input high."},
    {"XOR Gate", &ug_logic_XOR::create,
     "Simulated Logic Gate. Output goes high when exactly one input high."},
    {"NAND Gate", &ug_logic_NAND::create, "Simulated Logic Gate. Output goes high when any inputs low."},
    {"NOT Gate", &ug_logic_not::create, "Simulated Logic Gate. Output is opposit of input."},
    {"NOR Gate", &ug_logic_NOR::create, "Simulated Logic Gate. Output goes high if all inputs low"},
    // Clocked logic
    {"Binary Counter", &ug_logic_Bin_Count::create, "Output steps though binary count when clocked"},
    {"Step Counter2", &ug_logic_counter2::create,
     "When clocked, each output in turn goes HI (5 Volts). Similar to decade counter, but can be configured "
     "to "
     "any number of outputs"},
    {"Step Counter", &ug_logic_counter::create, ""},
    {"Decade Counter", &ug_logic_decade::create, "When triggered, send MIDI note messages"},
    {"Shift Register", &ug_logic_shift::create,
     "Digital Shift Register. For you seriously warped experimenters"},
    // Comparator and quantiser
    {"Comparator", &ug_comparator::create,
     "Compares the two input levels. If input A is greater, output is high (5), else low (-5)."},
    {"Quantiser", &ug_quantiser::create,
     "Use to contrain the voltage to discrete 'steps', e.g. to the nearest whole Volt."},
    // Monostable, sample and hold
    {"Monostable", &ug_monostable::create, "When triggered, produces a fixed length pulse"},
    {"Sample and Hold", &ug_sample_hold::create, "Sample and Hold Module"},
    // Adders, oscillators and test sources
    {"Float Adder", &ug_adder::create},
    {"Voice Combiner", &ug_voice_combiner::create,
     "Forces signal to be monophonic. Usefull for triggering a monophonic LFO from a MIDI CV gate signal."},
    {"Oscillator", &ug_oscillator2::create,
     "The Oscillator is the starting point for many patches. It produces a choice of simple waveforms, "
     "plus "
     "white or pink noise.  The Phase Mod input is for 'frequency modulation' style synthesis (works well "
     "with a sine-wave output).  See <a href=signals.htm>Signal Levels and Conversions</a> for Voltage to "
     "pitch conversion info"},
    {"Phase Dist Osc", &ug_oscillator_pd::create,
     "The phase distortion oscillator <a href=\"phase_dist.htm\">more</a>"},
    {"1 KHz Tone", &ug_test_tone::create, "Produces a pure 1 KHz tone"},
    {"random", &ug_random::create, "Generates a random voltage when triggered"},
    // The editor twin that draws the response graph belongs to the module editors; until they
    // register it the module has the plain document twin.
    {"Freq Response Test", &UFreqResp::create},
    // Delays. The document module of the feedback delay makes the output end beside the input end
    // this factory makes.
    {"Delay2", &ug_delay2::create, "Creates an echo effect"},
    {"Feedback Delay", &ug_feedback_delay::create, "", &CFeedbackDelay_create},
    // Their document-side editors (the point and formula editors) register with the editors.
    {"WaveShaper", &ug_wave_shaper::create},
    {"WaveShaper2", &ug_wave_shaper2::create},
    // Its editor (the spectrum display) registers with the module editors.
    {"Freq Analyser", &ug_freq_anal::create},
    {"8 Stage Env", &ug_8_stage::create,
     "An 8 segment Rate/Level style envelope. Configurable Sustain and End points.  The segment rates are "
     "based on a log 'timecent scale' ie 0V = 0.01s, 5V = 0.3 s, 10V = 10s, 15V = 322 seconds"},
    // Filters
    {"1 Pole LP", &ug_filter_1pole::create, "A simple, efficient Low Pass filter. Has 6db/Octave response."},
    {"1 Pole HP", &ug_filter_1pole_hp::create,
     "A simple, efficient Hi Pass filter. Has 6db/Octave response."},
    {"Moog Filter", &ug_filter_biquad::create,
     "A very 'Fat' 4 pole low pass filter.  Has built in overdrive if pushed too far. Has higher CPU "
     "load than the SV Filter."},
    {"All Pass", &ug_filter_allpass::create, "A two-pole all-pass filter."},
    {"Parametric EQ", &ug_filter_eq_parametric::create, "Paramteric Equaliser Filter"},
    // The multistage envelope; its point editor registers with the module editors.
    {"Multistage Env", &ug_envelope_ms::create},
    {"Soundfont Oscillator", &ug_osc_sf::create},
    // The genetic programmer's listeners; its search editor registers with the module editors.
    {"GenProg", &ug_genprog::create},
    {"GenProg Trigger", &ug_genprog_trigger::create, "Genetic Programmer"},
};

// Rows of the built-in table whose engine classes live here.
struct table_row_factory {
    const char* id;
    EngineFactory engine_factory;
};

const table_row_factory k_table_rows[] = {
    {"Level Adj", &ug_multiplier::create},
    {"Clipper", &ug_clipper::create},
    {"Inverter", &ug_inverter::create},
    {"Peak Follower", &ug_peak_det::create},
    {"Thrasher", &UThrasher::create},
    // The retired "MIDI Adder" row names the delay's engine class, so old documents holding it
    // still load and play.
    {"Delay", &ug_delay::create},
    {"MIDI Adder(obsolete)", &ug_delay::create},
    // Envelopes, amplifier and panners.
    {"ADSR", &ug_adsr::create},
    {"VCA", &ug_vca::create},
    {"Pan", &ug_pan::create},
    {"X-Mix", &ug_cross_fade::create},
    // The state-variable filter, and the two retired filter rows whose documents now play the
    // ladder filter.
    {"SV Filter", &ug_filter_sv::create},
    {"Filter2 obsolete", &ug_filter_biquad::create},
    {"Filter obs", &ug_filter_biquad::create},
};
} // namespace

void register_sound_modules(ModuleFactory& catalogue) {
    register_feedback_delay_class();
    register_builtin_rows(catalogue, k_rows);
    for (const table_row_factory& r : k_table_rows) catalogue.SetFactories(r.id, nullptr, r.engine_factory);
}

} // namespace kv
