#pragma once
// The control-module suites on the module rig: the sound suites' probe and sources, plus sources
// of value plugs (lists, floats, texts) and the messages the engine sent to the editor.

#include "modules/sound/rig_fixture.h"
#include "protocol/codec.h"
#include "protocol/message_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace kv::control_test {

using sound_test::ug_probe;
using sound_test::volts;
using test::rig_source;

// A frame of the engine-to-editor queue: handle, id and the raw payload.
struct editor_frame {
    int32_t handle;
    int32_t id;
    std::vector<uint8_t> payload;
};

inline std::vector<editor_frame> take_frames(lock_free_fifo& queue) {
    std::vector<editor_frame> frames;
    int32_t handle = 0;
    while (detail::open_message(queue, handle)) {
        int32_t id = 0;
        if (!detail::read_message_id(queue, handle, id)) continue;
        editor_frame f{handle, id, {}};
        my_msg_que_input_stream s(queue);
        uint8_t byte = 0;
        while (s.read_byte(byte)) f.payload.push_back(byte);
        queue.end_frame();
        frames.push_back(std::move(f));
    }
    return frames;
}

// Reads a frame's payload as the editor's receiver would, through the codecs.
class payload_reader final : public my_input_stream {
  public:
    explicit payload_reader(const editor_frame& frame) : bytes_(frame.payload) {}
    bool read(void* data, int32_t length) noexcept override {
        if (failed() || length < 0 || bytes_.size() - at_ < static_cast<size_t>(length)) return fail();
        std::copy_n(bytes_.data() + at_, length, static_cast<uint8_t*>(data));
        at_ += static_cast<size_t>(length);
        return true;
    }

  private:
    const std::vector<uint8_t>& bytes_;
    size_t at_ = 0;
};

inline std::vector<editor_frame> frames_with_id(const std::vector<editor_frame>& all, int32_t id) {
    std::vector<editor_frame> out;
    for (const editor_frame& f : all)
        if (f.id == id) out.push_back(f);
    return out;
}

// Records the reports a value output (float, list) sends, with the value each carried.
class ug_value_probe : public ug_base {
  public:
    struct report {
        sample_time time;
        state_type state;
        float value;
    };

    explicit ug_value_probe(int32_t datatype) : datatype_(datatype) {
        set_sub_process(&ug_base::sub_process_idle);
    }
    std::unique_ptr<ug_base> create_new() override { return std::make_unique<ug_value_probe>(datatype_); }
    void list_plugs(InterfaceObjectArray& plugs) override {
        plugs.emplace_back(nullptr, "In", DR_IN, datatype_, "", "", IO_NO_POLYPHONY, "", nullptr);
    }
    void on_plug_state_change(sample_time time, connector* c, state_type state) noexcept override {
        const platform::audio_thread_exemption instrument;
        const UPlug& in = *c->input;
        const float v = in.datatype == DT_FLOAT ? in.value_float() : static_cast<float>(in.value_enum());
        reports.push_back({time, state, v});
    }

    std::vector<report> reports;

  private:
    int32_t datatype_;
};

class ControlModuleTest : public sound_test::SoundModuleTest {
  protected:
    ug_value_probe* watch_value(ug_base* m, int32_t plug) {
        UPlug* out = m->plugs[static_cast<size_t>(plug)].get();
        auto p = std::make_unique<ug_value_probe>(out->datatype);
        ug_value_probe* raw = p.get();
        test::make_plugs(*raw, rig.master());
        rig.container().add_module(std::move(p));
        connect_plugs(out, raw->plugs[0].get());
        return raw;
    }
    // A source of a value plug (any type but audio and MIDI) holding `text` from the start;
    // set_value_text changes it later with a static report.
    rig_source* value_source(ug_base* m, int32_t plug, const std::string& text) {
        UPlug* in = m->plugs[static_cast<size_t>(plug)].get();
        auto s = std::make_unique<rig_source>(in->datatype);
        rig_source* raw = s.get();
        test::make_plugs(*raw, rig.master());
        rig.container().add_module(std::move(s));
        raw->set_value_text(text);
        connect_plugs(raw->plugs[0].get(), in);
        return raw;
    }
    std::vector<editor_frame> editor_frames() { return take_frames(rig.host().queue); }
};

} // namespace kv::control_test
