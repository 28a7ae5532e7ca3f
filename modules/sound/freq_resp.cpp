#include "modules/sound/freq_resp.h"

#include "common/interface_object.h"
#include "platform/framework/clock.h"
#include "platform/framework/random.h"

namespace kv {

void UFreqResp::list_plugs(InterfaceObjectArray& plugs) {
    plugs.emplace_back(nullptr, "Signal in", DR_IN, DT_FSAMPLE, "0", "", IO_NO_POLYPHONY, "", nullptr);
    plugs.emplace_back(nullptr, "Osc Freq", DR_OUT, DT_FSAMPLE, "", "", 0, "", nullptr);
    plugs.emplace_back(nullptr, "Flt Freq", DR_OUT, DT_FSAMPLE, "", "", 0, "", nullptr);
    plugs.emplace_back(&test_points, "Number of test points", DR_PARAMETER, DT_DOUBLE, "20", "", 0, "",
                       nullptr);
}

void UFreqResp::open() {}

void UThrasher::list_plugs(InterfaceObjectArray& plugs) {
    plugs.emplace_back(nullptr, "Signal in", DR_IN, DT_FSAMPLE, "0", "", IO_AUDIO_INPUT, "", nullptr);
    plugs.emplace_back(nullptr, "Freq", DR_OUT, DT_FSAMPLE, "", "", IO_AUDIO_INPUT, "", nullptr);
    plugs.emplace_back(nullptr, "Resonance", DR_OUT, DT_FSAMPLE, "", "", IO_AUDIO_INPUT, "", nullptr);
    plugs.emplace_back(&test_points, "Number of test points", DR_PARAMETER, DT_DOUBLE, "20", "", 0, "",
                       nullptr);
}

void UThrasher::open() {
    ug_base::open();
    platform::rand_seed(static_cast<unsigned>(platform::current_clock().wall_seconds()));
    next_action_time = clock + platform::rand15() % 16;
}

} // namespace kv
