/*
 * Declares the plugs of two modules whose signal plugs are bound to no variable; test_points is
 * the only value either one takes from a plug. Of the two, only UThrasher does any work on
 * opening, where it sets next_action_time.
 */
#include "modules/sound/freq_resp.h"

#include "common/interface_object.h"
#include "platform/framework/clock.h"
#include "platform/framework/random.h"

namespace kv {

void UFreqResp::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_signal_in, nullptr, "Signal in", DR_IN, DT_FSAMPLE, "0", "", IO_NO_POLYPHONY, "",
              nullptr);
    list_plug(plugs, plug_osc_freq, nullptr, "Osc Freq", DR_OUT, DT_FSAMPLE, "", "", 0, "", nullptr);
    list_plug(plugs, plug_flt_freq, nullptr, "Flt Freq", DR_OUT, DT_FSAMPLE, "", "", 0, "", nullptr);
    list_plug(plugs, plug_number_of_test_points, &test_points, "Number of test points", DR_PARAMETER,
              DT_DOUBLE, "20", "", 0, "", nullptr);
}

// Even ug_base::open is left out, which UThrasher::open calls first.
void UFreqResp::open() {}

void UThrasher::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_signal_in, nullptr, "Signal in", DR_IN, DT_FSAMPLE, "0", "", IO_AUDIO_INPUT, "",
              nullptr);
    list_plug(plugs, plug_freq, nullptr, "Freq", DR_OUT, DT_FSAMPLE, "", "", IO_AUDIO_INPUT, "", nullptr);
    list_plug(plugs, plug_resonance, nullptr, "Resonance", DR_OUT, DT_FSAMPLE, "", "", IO_AUDIO_INPUT, "",
              nullptr);
    list_plug(plugs, plug_number_of_test_points, &test_points, "Number of test points", DR_PARAMETER,
              DT_DOUBLE, "20", "", 0, "", nullptr);
}

void UThrasher::open() {
    ug_base::open();
    // The seed changes once a second, so opens within the same second start from the same seed.
    platform::rand_seed(static_cast<unsigned>(platform::current_clock().wall_seconds()));
    // The remainder limits the delay to at most 15 samples after opening.
    next_action_time = clock + platform::rand15() % 16;
}

} // namespace kv
