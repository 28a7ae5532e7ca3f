#include "modules/sound/sound_registration.h"

#include "model/catalogue/builtin_records.h"
#include "model/catalogue/module_factory.h"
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

// The module types whose engine classes live here; the built-in table has their records.
const module_row k_rows[] = {
    // Math and one-in-one-out modules
    {"Divide", engine_factory<ug_math_div>()},
    {"Multiply", engine_factory<ug_math_mult>()},
    {"Subtract", engine_factory<ug_math_sub>()},
    {"Ring Modulator", engine_factory<ug_multiplier>()},
    {"Ceil", engine_factory<ug_math_ceil>()},
    {"Floor", engine_factory<ug_math_floor>()},
    {"Rectifier", engine_factory<ug_rectifier>()},
    {"Denormal Detector", engine_factory<ug_denormal_detect>()},
    {"Denormal Cleaner", engine_factory<ug_denormal_stop>()},
    // Logic gates
    {"AND Gate", engine_factory<ug_logic_AND>()},
    {"OR Gate", engine_factory<ug_logic_OR>()},
    {"XOR Gate", engine_factory<ug_logic_XOR>()},
    {"NAND Gate", engine_factory<ug_logic_NAND>()},
    {"NOT Gate", engine_factory<ug_logic_not>()},
    {"NOR Gate", engine_factory<ug_logic_NOR>()},
    // Clocked logic
    {"Binary Counter", engine_factory<ug_logic_Bin_Count>()},
    {"Step Counter2", engine_factory<ug_logic_counter2>()},
    {"Step Counter", engine_factory<ug_logic_counter>()},
    {"Decade Counter", engine_factory<ug_logic_decade>()},
    {"Shift Register", engine_factory<ug_logic_shift>()},
    // Comparator and quantiser
    {"Comparator", engine_factory<ug_comparator>()},
    {"Quantiser", engine_factory<ug_quantiser>()},
    // Monostable, sample and hold
    {"Monostable", engine_factory<ug_monostable>()},
    {"Sample and Hold", engine_factory<ug_sample_hold>()},
    // Adders, oscillators and test sources
    {"Float Adder", engine_factory<ug_adder>()},
    {"Voice Combiner", engine_factory<ug_voice_combiner>()},
    {"Oscillator", engine_factory<ug_oscillator2>()},
    {"Phase Dist Osc", engine_factory<ug_oscillator_pd>()},
    {"1 KHz Tone", engine_factory<ug_test_tone>()},
    {"random", engine_factory<ug_random>()},
    // The editor twin that draws the response graph belongs to the module editors; until they
    // register it the module has the plain document twin.
    {"Freq Response Test", engine_factory<UFreqResp>()},
    // Delays. The document module of the feedback delay makes the output end beside the input end
    // this factory makes.
    {"Delay2", engine_factory<ug_delay2>()},
    {"Feedback Delay", engine_factory<ug_feedback_delay>(), editor_factory<CFeedbackDelay>()},
    // Their document-side editors (the point and formula editors) register with the editors.
    {"WaveShaper", engine_factory<ug_wave_shaper>()},
    {"WaveShaper2", engine_factory<ug_wave_shaper2>()},
    // Its editor (the spectrum display) registers with the module editors.
    {"Freq Analyser", engine_factory<ug_freq_anal>()},
    {"8 Stage Env", engine_factory<ug_8_stage>()},
    // Filters
    {"1 Pole LP", engine_factory<ug_filter_1pole>()},
    {"1 Pole HP", engine_factory<ug_filter_1pole_hp>()},
    {"Moog Filter", engine_factory<ug_filter_biquad>()},
    {"All Pass", engine_factory<ug_filter_allpass>()},
    {"Parametric EQ", engine_factory<ug_filter_eq_parametric>()},
    // The multistage envelope; its point editor registers with the module editors.
    {"Multistage Env", engine_factory<ug_envelope_ms>()},
    {"Soundfont Oscillator", engine_factory<ug_osc_sf>()},
    // The genetic programmer's listeners; its search editor registers with the module editors.
    {"GenProg", engine_factory<ug_genprog>()},
    {"GenProg Trigger", engine_factory<ug_genprog_trigger>()},
    // Types of the oldest block.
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
    register_module_rows(catalogue, k_rows);
}

} // namespace kv
