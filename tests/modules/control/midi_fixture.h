#pragma once
// Pieces shared by the MIDI module tests: a module that records every MIDI message reaching it,
// the message boxes a rig's modules showed, and the mido judge kept beside the tests.

#include "common/interface_object.h"
#include "engine/ug_base.h"
#include "model/catalogue/module_factory.h"
#include "model/catalogue/module_info.h"
#include "tools/host_harness.h"
#include "tools/module_rig.h"
#include "tools/reference_check.h"

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace kv::test {

struct heard_midi {
    sample_time time;
    int32_t midi;
    bool operator==(const heard_midi&) const = default;
};

// Records each MIDI message with its time; room for them is made up front, off the audio path.
class midi_sink final : public ug_base {
  public:
    midi_sink() { heard.reserve(200000); }
    std::unique_ptr<ug_base> create_new() override { return std::make_unique<midi_sink>(); }
    void list_plugs(InterfaceObjectArray& plugs) override {
        plugs.emplace_back(&in, "MIDI In", DR_IN, DT_MIDI, "", "", 0, "", nullptr);
    }
    void handle_event(ug_event* e) noexcept override {
        if (e->kind == UET_MIDI && heard.size() < heard.capacity())
            heard.push_back({e->time, static_cast<int32_t>(e->a)});
        else
            ug_base::handle_event(e);
    }
    // Channel messages only (no clock, start or stop).
    std::vector<heard_midi> channel_messages() const {
        std::vector<heard_midi> out;
        for (const heard_midi& h : heard)
            if ((h.midi & 0xF0) != 0xF0) out.push_back(h);
        return out;
    }
    std::vector<sample_time> times_of(int32_t status) const {
        std::vector<sample_time> out;
        for (const heard_midi& h : heard)
            if ((h.midi & 0xFF) == status) out.push_back(h.time);
        return out;
    }

    midi_input in;
    std::vector<heard_midi> heard;
};

inline std::unique_ptr<engine_module> make_midi_sink() {
    return std::make_unique<midi_sink>();
}

// A sink wired to a module's MIDI output in the rig.
inline midi_sink* add_midi_sink(module_rig& rig, ug_base* from, const std::string& output) {
    register_catalogue();
    if (!ModuleFactory::Instance().FindModule("Test MIDI Sink"))
        ModuleFactory::Instance().RegisterModule(std::make_unique<Module_Info>(
            "Test MIDI Sink", "", -1, -1, nullptr, &make_midi_sink, MI_STRUCTURE_VIEW, "", -1));
    auto* sink = dynamic_cast<midi_sink*>(rig.add("Test MIDI Sink"));
    rig.connect(from, output, sink, "MIDI In");
    return sink;
}

inline judge_result run_midi_judge(const std::string& arguments) {
    return run_judge(std::string("/usr/bin/python3 '") + KV_SOURCE_DIR +
                     "/tests/modules/control/smf_reference.py' " + arguments);
}

inline std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

} // namespace kv::test
