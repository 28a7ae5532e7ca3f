#pragma once
// What the hosting tests need around a VST_Wrapper: a host that records what the wrapper asked of
// it, and a reader of the fixture plug-in's call table (tests/hosting/vst_fixture).

#include "hosting/vst_wrapper.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kv::test {

// The fixture's record of what it was asked (the layout of its C source).
struct vst_fixture_entry {
    int32_t opcode, index;
    intptr_t value;
    float opt;
    int32_t thread; // the calling thread's number, as the fixture counts threads
};
struct vst_fixture_log {
    int32_t count;
    int32_t version_in_entry;
    int32_t process_calls;
    int32_t last_frames;
    int32_t events_received;
    int32_t events_sent;
    double last_time_rate;
    double last_time_tempo;
    vst_fixture_entry entries[4096];
};
struct vst_fixture_call {
    int32_t opcode, index;
    intptr_t value;
    void* ptr;
    float opt;
    intptr_t result;
};

// The fixture's table; null when the effect is not the fixture.
inline vst_fixture_log* fixture_log_of(vst2::AEffect* effect) {
    if (effect == nullptr) return nullptr;
    vst_fixture_log* log = nullptr;
    effect->dispatcher(effect, vst2::effVendorSpecific, vst2::fourcc('L', 'O', 'G', 'S'), 0, &log, 0.0f);
    return log;
}

// The opcodes the fixture was sent, in order, from entry `from` on.
inline std::vector<int32_t> fixture_opcodes(vst2::AEffect* effect, int32_t from = 0) {
    std::vector<int32_t> out;
    if (vst_fixture_log* log = fixture_log_of(effect))
        for (int32_t i = from; i < log->count; ++i) out.push_back(log->entries[i].opcode);
    return out;
}

// The fixture's number for the calling thread, the one its table records for this thread's calls.
inline int32_t fixture_thread(vst2::AEffect* effect) {
    return static_cast<int32_t>(effect->dispatcher(effect, vst2::effVendorSpecific,
                                                   vst2::fourcc('T', 'H', 'R', 'D'), 0, nullptr, 0.0f));
}

// Has the plug-in switch to `program` and set its first parameter there by itself, at its next
// processing call, as its own preset browser would: the host is told nothing.
inline bool choose_own_program(vst2::AEffect* effect, int32_t program, float value) {
    struct {
        int32_t program;
        float value;
    } choice{program, value};
    return effect->dispatcher(effect, vst2::effVendorSpecific, vst2::fourcc('O', 'W', 'N', 'P'), 0, &choice,
                              0.0f) == 1;
}
// Whether a choice of choose_own_program still waits for the plug-in's processing.
inline bool own_program_choice_waits(vst2::AEffect* effect) {
    return effect->dispatcher(effect, vst2::effVendorSpecific, vst2::fourcc('O', 'W', 'N', 'P'), 0, nullptr,
                              0.0f) != 0;
}

// Has the plug-in call its host, as a plug-in would.
inline intptr_t call_host_as_plugin(vst2::AEffect* effect, int32_t opcode, int32_t index = 0,
                                    intptr_t value = 0, void* ptr = nullptr, float opt = 0.0f) {
    vst_fixture_call call{opcode, index, value, ptr, opt, 0};
    effect->dispatcher(effect, vst2::effVendorSpecific, vst2::fourcc('C', 'A', 'L', 'L'), 0, &call, 0.0f);
    return call.result;
}

class recording_vst_host : public VST_HostApp {
  public:
    void StartIdle() override { ++start_idle; }
    void StopIdle() override { ++stop_idle; }
    void ProcessEvents(vst2::VstEvents* events) override {
        for (int32_t i = 0; events != nullptr && i < events->numEvents; ++i) {
            const auto* m = reinterpret_cast<const vst2::VstMidiEvent*>(events->events[i]);
            midi.emplace_back(m->deltaFrames, static_cast<uint8_t>(m->midiData[0]) |
                                                  static_cast<uint8_t>(m->midiData[1]) << 8 |
                                                  static_cast<uint8_t>(m->midiData[2]) << 16);
        }
    }
    int SetTime(vst2::VstTimeInfo* /*info*/) override { return ++set_time; }
    vst2::VstTimeInfo* GetTimeInfo(int32_t filter) override {
        last_filter = filter;
        return &time;
    }
    int GetSampleRate() override { return 48000; }
    int GetBlockSize() override { return 96; }
    int OpenFileSelector(int kind, const std::string& /*filter*/, std::string& result) override {
        selector_kind = kind;
        result = chosen_file;
        return chosen_file.empty() ? 0 : 1;
    }
    void OnAutomate(int index, float value) override { automated.emplace_back(index, value); }
    bool IsAutoReloadEnabled() override { return auto_reload; }
    void UpdateDisplay() override { ++display_updates; }

    int start_idle = 0;
    int stop_idle = 0;
    int set_time = 0;
    int32_t last_filter = -1;
    int selector_kind = 0;
    int display_updates = 0;
    bool auto_reload = false;
    std::string chosen_file;
    vst2::VstTimeInfo time{0, 48000.0, 0, 0, 133.0, 0, 0, 0, 4, 4, 0, 0, 0, 0};
    std::vector<std::pair<int, float>> automated;
    std::vector<std::pair<int32_t, int32_t>> midi; // (deltaFrames, status | data1 << 8 | data2 << 16)
};

// The folder holding a fixture library: the root it is trusted under.
inline std::string folder_of(const std::string& path) {
    return path.substr(0, path.rfind('/'));
}

} // namespace kv::test
