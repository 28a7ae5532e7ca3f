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
    {"Divide", engine_factory<ug_math_div>(), "Divides Input 1 by Input 2."},
    {"Multiply", engine_factory<ug_math_mult>(), "Multiplys two Voltages."},
    {"Subtract", engine_factory<ug_math_sub>(), "Subtracts Input 2 from Input 1."},
    {"Ring Modulator", engine_factory<ug_multiplier>(),
     "One input controls the level of the other.  It can be used for ring modulation, or to apply an "
     "envelope "
     "to a signal ( amplitude modulation ), or to scale a signal by a fixed amount."},
    {"Ceil", engine_factory<ug_math_ceil>(), "Outputs the next highest whole number"},
    {"Floor", engine_factory<ug_math_floor>(), "Outputs the next lowest whole number"},
    {"Rectifier", engine_factory<ug_rectifier>(), "'Flips' negative voltages to positive"},
    {"Denormal Detector", engine_factory<ug_denormal_detect>(),
     "A diagnostic module to indicate DeNormal numbers in the audio.  Connect to a LED for visual "
     "indication.  "
     "Denormal numbers are VERY small values that are inaudible, but waste CPU resources."},
    {"Denormal Cleaner", engine_factory<ug_denormal_stop>(),
     "Cleans DeNormal numbers any audio passing through.  Denormal numbers are VERY small value that are "
     "inaudible, but waste CPU resources.  This module is no longer needed, now that denormal removal is "
     "built-in to many other modules."},
    // Logic gates
    {"AND Gate", engine_factory<ug_logic_AND>(),
     "Simulated Logic Gate. Output goes high when all inputs high."},
    {"OR Gate", engine_factory<ug_logic_OR>(),
     "Simulated Logic Gate. Output goes high when any one input high."},
    {"XOR Gate", engine_factory<ug_logic_XOR>(),
     "Simulated Logic Gate. Output goes high when exactly one input high."},
    {"NAND Gate", engine_factory<ug_logic_NAND>(),
     "Simulated Logic Gate. Output goes high when any inputs low."},
    {"NOT Gate", engine_factory<ug_logic_not>(), "Simulated Logic Gate. Output is opposit of input."},
    {"NOR Gate", engine_factory<ug_logic_NOR>(), "Simulated Logic Gate. Output goes high if all inputs low"},
    // Clocked logic
    {"Binary Counter", engine_factory<ug_logic_Bin_Count>(), "Output steps though binary count when clocked"},
    {"Step Counter2", engine_factory<ug_logic_counter2>(),
     "When clocked, each output in turn goes HI (5 Volts). Similar to decade counter, but can be configured "
     "to "
     "any number of outputs"},
    {"Step Counter", engine_factory<ug_logic_counter>(), ""},
    {"Decade Counter", engine_factory<ug_logic_decade>(), "When triggered, send MIDI note messages"},
    {"Shift Register", engine_factory<ug_logic_shift>(),
     "Digital Shift Register. For you seriously warped experimenters"},
    // Comparator and quantiser
    {"Comparator", engine_factory<ug_comparator>(),
     "Compares the two input levels. If input A is greater, output is high (5), else low (-5)."},
    {"Quantiser", engine_factory<ug_quantiser>(),
     "Use to contrain the voltage to discrete 'steps', e.g. to the nearest whole Volt."},
    // Monostable, sample and hold
    {"Monostable", engine_factory<ug_monostable>(), "When triggered, produces a fixed length pulse"},
    {"Sample and Hold", engine_factory<ug_sample_hold>(), "Sample and Hold Module"},
    // Adders, oscillators and test sources
    {"Float Adder", engine_factory<ug_adder>()},
    {"Voice Combiner", engine_factory<ug_voice_combiner>(),
     "Forces signal to be monophonic. Usefull for triggering a monophonic LFO from a MIDI CV gate signal."},
    {"Oscillator", engine_factory<ug_oscillator2>(),
     "The Oscillator is the starting point for many patches. It produces a choice of simple waveforms, "
     "plus "
     "white or pink noise.  The Phase Mod input is for 'frequency modulation' style synthesis (works well "
     "with a sine-wave output).  See <a href=signals.htm>Signal Levels and Conversions</a> for Voltage to "
     "pitch conversion info"},
    {"Phase Dist Osc", engine_factory<ug_oscillator_pd>(),
     "The phase distortion oscillator <a href=\"phase_dist.htm\">more</a>"},
    {"1 KHz Tone", engine_factory<ug_test_tone>(), "Produces a pure 1 KHz tone"},
    {"random", engine_factory<ug_random>(), "Generates a random voltage when triggered"},
    // The editor twin that draws the response graph belongs to the module editors; until they
    // register it the module has the plain document twin.
    {"Freq Response Test", engine_factory<UFreqResp>()},
    // Delays. The document module of the feedback delay makes the output end beside the input end
    // this factory makes.
    {"Delay2", engine_factory<ug_delay2>(), "Creates an echo effect"},
    {"Feedback Delay", engine_factory<ug_feedback_delay>(), "", &CFeedbackDelay_create},
    // Their document-side editors (the point and formula editors) register with the editors.
    {"WaveShaper", engine_factory<ug_wave_shaper>()},
    {"WaveShaper2", engine_factory<ug_wave_shaper2>()},
    // Its editor (the spectrum display) registers with the module editors.
    {"Freq Analyser", engine_factory<ug_freq_anal>()},
    {"8 Stage Env", engine_factory<ug_8_stage>(),
     "An 8 segment Rate/Level style envelope. Configurable Sustain and End points.  The segment rates are "
     "based on a log 'timecent scale' ie 0V = 0.01s, 5V = 0.3 s, 10V = 10s, 15V = 322 seconds"},
    // Filters
    {"1 Pole LP", engine_factory<ug_filter_1pole>(),
     "A simple, efficient Low Pass filter. Has 6db/Octave response."},
    {"1 Pole HP", engine_factory<ug_filter_1pole_hp>(),
     "A simple, efficient Hi Pass filter. Has 6db/Octave response."},
    {"Moog Filter", engine_factory<ug_filter_biquad>(),
     "A very 'Fat' 4 pole low pass filter.  Has built in overdrive if pushed too far. Has higher CPU "
     "load than the SV Filter."},
    {"All Pass", engine_factory<ug_filter_allpass>(), "A two-pole all-pass filter."},
    {"Parametric EQ", engine_factory<ug_filter_eq_parametric>(), "Paramteric Equaliser Filter"},
    // The multistage envelope; its point editor registers with the module editors.
    {"Multistage Env", engine_factory<ug_envelope_ms>()},
    {"Soundfont Oscillator", engine_factory<ug_osc_sf>()},
    // The genetic programmer's listeners; its search editor registers with the module editors.
    {"GenProg", engine_factory<ug_genprog>()},
    {"GenProg Trigger", engine_factory<ug_genprog_trigger>(), "Genetic Programmer"},
};

// Rows of the built-in table whose engine classes live here.
struct table_row_factory {
    const char* id;
    EngineFactory engine_factory;
};

const table_row_factory k_table_rows[] = {
    {"Level Adj", engine_factory<ug_multiplier>()},
    {"Clipper", engine_factory<ug_clipper>()},
    {"Inverter", engine_factory<ug_inverter>()},
    {"Peak Follower", engine_factory<ug_peak_det>()},
    {"Thrasher", engine_factory<UThrasher>()},
    // The retired "MIDI Adder" row names the delay's engine class, so old documents holding it
    // still load and play.
    {"Delay", engine_factory<ug_delay>()},
    {"MIDI Adder(obsolete)", engine_factory<ug_delay>()},
    // Envelopes, amplifier and panners.
    {"ADSR", engine_factory<ug_adsr>()},
    {"VCA", engine_factory<ug_vca>()},
    {"Pan", engine_factory<ug_pan>()},
    {"X-Mix", engine_factory<ug_cross_fade>()},
    // The state-variable filter, and the two retired filter rows whose documents now play the
    // ladder filter.
    {"SV Filter", engine_factory<ug_filter_sv>()},
    {"Filter2 obsolete", engine_factory<ug_filter_biquad>()},
    {"Filter obs", engine_factory<ug_filter_biquad>()},
};
} // namespace

void register_sound_modules(ModuleFactory& catalogue) {
    register_feedback_delay_class();
    register_builtin_rows(catalogue, k_rows);
    for (const table_row_factory& r : k_table_rows) catalogue.SetFactories(r.id, nullptr, r.engine_factory);
}

} // namespace kv
