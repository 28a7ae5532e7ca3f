#pragma once
// The voice benchmark W1, shared by the tool that writes its document and song (kv_make_bench)
// and the tests that play it: N voices, each a band-limited saw into the state-variable low pass
// at 1500 Hz (Q 1) into an ADSR (5 ms, 100 ms, 0.7, 200 ms) into a linear VCA, summed into a
// 16-bit stereo recorder; voice v plays key w1_key(v, t) at second t for 0.8 s.

#include "model/document/container.h"
#include "tests/tools/patch_builder.h"
#include "tests/tools/smf_song.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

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

// A container holds at most this many voices.
inline constexpr int w1_voices_per_container = 128;

// One voice's chain inside `b`'s container, from a note source's MIDI input to the VCA, whose
// output is returned (the MIDI to CV module in `notes`).
inline CUG* build_w1_voice(patch_builder& b, CUG*& notes) {
    CUG* cv = b.add("Midi to CV", "Midi to CV", 160, 20);
    CUG* osc = b.add("Oscillator", "Oscillator", 300, 20);
    CUG* filter = b.add("SV Filter", "SV Filter", 440, 20);
    CUG* adsr = b.add("ADSR", "ADSR", 300, 160);
    CUG* vca = b.add("VCA", "VCA", 580, 20);
    b.set(osc, "Waveform", "1"); // saw
    b.set(filter, "Pitch", w1_volts(5.0 + std::log2(1500.0 / 440.0)));
    b.set(filter, "Resonance", "5"); // Q 1
    b.set(adsr, "Attack", w1_volts(w1_envelope_volts(0.005, 1.0)));
    b.set(adsr, "Decay", w1_volts(w1_envelope_volts(0.100, 0.3)));
    b.set(adsr, "Sustain", "7");
    b.set(adsr, "Release", w1_volts(w1_envelope_volts(0.200, 0.7)));
    b.set(adsr, "Overall Level", "0.5"); // the mix's x 0.05, taken before the sum
    b.set(vca, "Response Curve", "2");   // linear
    b.wire(cv, "Pitch", osc, "Pitch");
    b.wire(cv, "Gate", adsr, "Gate");
    b.wire(osc, "Audio Out", filter, "Signal");
    b.wire(filter, "Low Pass", vca, "Signal");
    b.wire(adsr, "Signal Out", vca, "Volume");
    notes = cv;
    return vca;
}

inline CUG* add_w1_recorder(patch_builder& b, double recording_seconds, const std::string& recording,
                            bool wide) {
    CUG* recorder = b.add("Wave Recorder", "Wave Recorder", 720, 20);
    b.set(recorder, "File Name", recording);
    b.set(recorder, "Format", wide ? "1" : "0"); // 32-bit float, 16 bit
    b.set(recorder, "Time Limit", w1_volts(recording_seconds));
    return recorder;
}

// Places W1's polyphonic container of `voices` voices in `main`, recording to `recording` for
// `recording_seconds`. Above 128 voices, the voices of each eight channels (128 voices) play in a
// container of their own behind a MIDI filter, all fed by one MIDI input in `main` and summed into
// one recorder there, which records 32-bit floats: 16 bits would clip the sum of so many voices.
// False when a step failed (named on standard error with `tool`).
inline bool build_w1(CContainer& main, int voices, double recording_seconds, const std::string& recording,
                     const char* tool) {
    patch_builder outer{main, tool};
    if (voices <= w1_voices_per_container) {
        auto* box = dynamic_cast<CContainer*>(outer.add("Container", "Container", 40, 40));
        if (box == nullptr) return false;
        outer.set(box, "Polyphony", std::to_string(voices));
        patch_builder b{*box, tool};
        CUG* midi = b.add("MIDI In", "MIDI In", 20, 20);
        CUG* notes = nullptr;
        CUG* vca = build_w1_voice(b, notes);
        CUG* recorder = add_w1_recorder(b, recording_seconds, recording, false);
        b.wire(midi, "MIDI Data", notes, "MIDI In");
        b.wire(vca, "Output", recorder, "Left (Mono)");
        b.wire(vca, "Output", recorder, "Right");
        return outer.ok && b.ok;
    }
    CUG* midi = outer.add("MIDI In", "MIDI In", 20, 20);
    CUG* recorder = add_w1_recorder(outer, recording_seconds, recording, true);
    bool ok = true;
    for (int first = 0, k = 0; first < voices; first += w1_voices_per_container, ++k) {
        auto* box = dynamic_cast<CContainer*>(
            outer.add("Container", "Voices " + std::to_string(k + 1), 200, 40 + 120 * k));
        if (box == nullptr) return false;
        outer.set(box, "Polyphony", std::to_string(std::min(voices - first, w1_voices_per_container)));
        patch_builder b{*box, tool};
        CUG* channels = b.add("MIDI Filter", "MIDI Filter", 20, 20);
        const int lowest = w1_channel(first);
        b.set(channels, "Channel Lo", std::to_string(lowest + 1));
        b.set(channels, "Channel Hi",
              std::to_string(w1_channel(std::min(voices, first + w1_voices_per_container) - 1) + 1));
        CUG* notes = nullptr;
        CUG* vca = build_w1_voice(b, notes);
        b.wire(channels, "MIDI Out", notes, "MIDI In");
        outer.wire_in(midi, "MIDI Data", box, channels, "MIDI In");
        outer.wire_out(box, vca, "Output", recorder, "Left (Mono)");
        outer.wire_out(box, vca, "Output", recorder, "Right");
        ok = ok && b.ok;
    }
    return outer.ok && ok;
}

// W1's song, one track at 500 ticks a quarter and 120 beats a minute (a tick is a millisecond):
// every voice v starts key w1_key(v, t) on channel w1_channel(v) each second t and holds it 0.8 s.
inline bool write_w1_song(const std::string& path, int voices, double seconds) {
    struct note {
        uint32_t ms;
        uint8_t status, key, velocity;
    };
    std::vector<note> notes;
    for (int t = 0; t < static_cast<int>(std::ceil(seconds)); ++t) {
        for (int v = 0; v < voices; ++v) {
            const auto key = static_cast<uint8_t>(w1_key(v, t));
            const auto channel = static_cast<uint8_t>(w1_channel(v));
            notes.push_back(
                {static_cast<uint32_t>(1000 * t), static_cast<uint8_t>(0x90 | channel), key, 127});
            notes.push_back(
                {static_cast<uint32_t>(1000 * t + 800), static_cast<uint8_t>(0x80 | channel), key, 0});
        }
    }
    std::stable_sort(notes.begin(), notes.end(), [](const note& a, const note& b) { return a.ms < b.ms; });
    std::vector<uint8_t> track = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}; // 500000 us a quarter
    uint32_t now = 0;
    for (const note& n : notes) {
        put_smf_variable(track, n.ms - now);
        now = n.ms;
        track.insert(track.end(), {n.status, n.key, n.velocity});
    }
    if (!write_smf_song(path, std::move(track))) {
        std::fprintf(stderr, "%s: the W1 song was not written\n", path.c_str());
        return false;
    }
    return true;
}

} // namespace kv::test
