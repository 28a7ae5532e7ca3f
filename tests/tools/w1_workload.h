#pragma once
// The voice benchmark W1, shared by the tool that writes its document and song (kv_make_bench)
// and the tests that play it: N voices, each a band-limited saw into the state-variable low pass
// at 1500 Hz (Q 1) into an ADSR (5 ms, 100 ms, 0.7, 200 ms) into a linear VCA, summed into a
// 16-bit stereo recorder; voice v plays key w1_key(v, t) at second t for 0.8 s.

#include "model/container.h"
#include "tests/tools/patch_builder.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace kv::test {

inline std::string w1_volts(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", v);
    return text;
}

// The envelope's time inputs set the time of a full-scale change on an exponential scale
// (2^((1200 V - 8000) / 1200) s); a segment covering only part of the range is made to last
// `seconds` by scaling its full-scale time.
inline double w1_envelope_volts(double seconds, double fraction_of_range) {
    return (1200.0 * std::log2(seconds / fraction_of_range) + 8000.0) / 1200.0;
}

inline int w1_key(int voice, int second) {
    return 36 + 2 * (voice % 16) + (12 * (voice / 16)) % 36 + 5 * (second % 4);
}
inline int w1_channel(int voice) {
    return (voice / 16) & 0x0F;
}

// Places W1's polyphonic container of `voices` voices in `main`, recording to `recording` for
// `recording_seconds`. False when a step failed (named on standard error with `tool`).
inline bool build_w1(CContainer& main, int voices, double recording_seconds, const std::string& recording,
                     const char* tool) {
    patch_builder outer{main, tool};
    auto* box = dynamic_cast<CContainer*>(outer.add("Container", "Container", 40, 40));
    if (box == nullptr) return false;
    outer.set(box, "Polyphony", std::to_string(voices));
    patch_builder b{*box, tool};
    CUG* midi = b.add("MIDI In", "MIDI In", 20, 20);
    CUG* cv = b.add("Midi to CV", "Midi to CV", 160, 20);
    CUG* osc = b.add("Oscillator", "Oscillator", 300, 20);
    CUG* filter = b.add("SV Filter", "SV Filter", 440, 20);
    CUG* adsr = b.add("ADSR", "ADSR", 300, 160);
    CUG* vca = b.add("VCA", "VCA", 580, 20);
    CUG* recorder = b.add("Wave Recorder", "Wave Recorder", 720, 20);
    b.set(osc, "Waveform", "1"); // saw
    b.set(filter, "Pitch", w1_volts(5.0 + std::log2(1500.0 / 440.0)));
    b.set(filter, "Resonance", "5"); // Q 1
    b.set(adsr, "Attack", w1_volts(w1_envelope_volts(0.005, 1.0)));
    b.set(adsr, "Decay", w1_volts(w1_envelope_volts(0.100, 0.3)));
    b.set(adsr, "Sustain", "7");
    b.set(adsr, "Release", w1_volts(w1_envelope_volts(0.200, 0.7)));
    b.set(adsr, "Overall Level", "0.5"); // the mix's x 0.05, taken before the sum
    b.set(vca, "Response Curve", "2");   // linear
    b.set(recorder, "File Name", recording);
    b.set(recorder, "Format", "0"); // 16 bit
    b.set(recorder, "Time Limit", w1_volts(recording_seconds));
    b.wire(midi, "MIDI Data", cv, "MIDI In");
    b.wire(cv, "Pitch", osc, "Pitch");
    b.wire(cv, "Gate", adsr, "Gate");
    b.wire(osc, "Audio Out", filter, "Signal");
    b.wire(filter, "Low Pass", vca, "Signal");
    b.wire(adsr, "Signal Out", vca, "Volume");
    b.wire(vca, "Output", recorder, "Left (Mono)");
    b.wire(vca, "Output", recorder, "Right");
    return outer.ok && b.ok;
}

} // namespace kv::test
