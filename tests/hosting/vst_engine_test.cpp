// The engine side of a hosted plug-in, run in the module rig around the fixture plug-in: what
// comes out is judged by numpy from the fixture's documented behaviour.

#include "hosting/vst_engine.h"

#include <gtest/gtest.h>

#include "hosting/vst_wrapper.h"
#include "modules/control/midi_fixture.h"
#include "platform/framework/user_services.h"
#include "protocol/codec.h"
#include "support/temp_dir.h"
#include "tools/module_rig.h"
#include "tools/reference_check.h"
#include "vst_test_host.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace kv {
namespace {

// A host that hands the plug-in's MIDI to the engine module, as the document side does.
class engine_side_host final : public test::recording_vst_host {
  public:
    void ProcessEvents(vst2::VstEvents* events) override {
        if (module != nullptr) module->OnPluginMidi(events);
    }
    ug_vst_plugin* module = nullptr;
};

// The fixture loaded and its engine module in a rig, with its plugs numbered as a document's
// graph gives them: "Signal in" and "Signal Out" repeated per plug-in channel.
class vst_rig {
  public:
    vst_rig(float rate, int32_t block) : rig(rate, block) {
        platform::set_user_services(&user);
        EXPECT_EQ(wrapper.Load(KV_VST_FIXTURE_PATH, test::folder_of(KV_VST_FIXTURE_PATH)), 0);
    }
    ~vst_rig() { platform::set_user_services(nullptr); }

    void build() {
        auto made = std::make_unique<ug_vst_plugin>();
        module = made.get();
        module->set_plugin(&wrapper, setup);
        host.module = module;
        rig.adopt(std::move(made));
        module->delete_plugs();
        InterfaceObjectArray descriptors;
        module->list_plugs(descriptors);
        for (size_t i = 0; i < descriptors.size(); ++i) {
            const bool audio = descriptors[i].get_datatype() == DT_FSAMPLE;
            for (int32_t k = 0; k < (audio ? 2 : 1); ++k) {
                UPlug* p = module->add_plug(std::make_unique<UPlug>(module, descriptors[i]));
                if (audio) (p->direction == DR_IN ? ins : outs).push_back(p);
                if (p->datatype == DT_BOOL) switches.push_back(p);
            }
        }
        module->create_plug_buffers();
        module->count_audio_plugs();
    }

    test::vst_fixture_log& log() { return *test::fixture_log_of(wrapper.GetEffect()); }

    platform::RecordingUserServices user;
    test::module_rig rig;
    engine_side_host host;
    VST_Wrapper wrapper{host};
    // The document's three parameters, unmapped.
    std::vector<hosted_parameter_setup> setup = std::vector<hosted_parameter_setup>(3, {true, -1, 0});
    ug_vst_plugin* module = nullptr;
    std::vector<UPlug*> ins;
    std::vector<UPlug*> outs;
    std::vector<UPlug*> switches; // ProcessReplacing Fix, Data Alignment Fix, MIDI Automation
};

float input_sample(sample_time t) {
    return 0.25f * static_cast<float>(std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(t) / 48000.0));
}

// An editor message to the module, on the queue the engine drains at its next span.
void send_change(vst_rig& r, const hosted_parameter_change& change) {
    my_msg_que_output_stream out(r.rig.master().queue_from_editor(), r.module->handle, msg_vprm);
    write_hosted_parameter(out, change);
    ASSERT_TRUE(out.send());
}

hosted_parameter_change value_change(int32_t index, float value) {
    hosted_parameter_change c;
    c.index = index;
    c.normalised = value;
    return c;
}

// The "vprm" messages the module sent its editor, oldest first.
std::vector<hosted_parameter_change> changes_told(vst_rig& r) {
    std::vector<hosted_parameter_change> told;
    lock_free_fifo& queue = r.rig.host().queue;
    int32_t handle = 0;
    while (detail::open_message(queue, handle)) {
        int32_t id = 0;
        if (detail::read_message_id(queue, handle, id) && id == msg_vprm && handle == r.module->handle) {
            my_msg_que_input_stream in(queue);
            hosted_parameter_change c;
            EXPECT_TRUE(read_hosted_parameter(in, c));
            told.push_back(c);
        }
        queue.end_frame();
    }
    return told;
}

// Runs the judge on one output; the input is input_sample throughout.
test::judge_result judge(const std::vector<float>& out, const std::string& arguments) {
    test::TempDir dir;
    std::vector<float> in(out.size());
    for (size_t t = 0; t < in.size(); ++t) in[t] = input_sample(static_cast<sample_time>(t));
    test::write_floats(dir / "out.f32", out);
    test::write_floats(dir / "in.f32", in);
    return test::run_judge("/usr/bin/python3 '" + std::string(KV_SOURCE_DIR) +
                           "/tests/hosting/vst_reference.py' '" + (dir / "out.f32") + "' '" +
                           (dir / "in.f32") + "' " + arguments);
}

TEST(VstEngine, PlaysNotesAndProcessesAudioAtTheEnginesRateAndBlockSize) {
    vst_rig r(48000.0f, 64);
    r.build();
    for (UPlug* in : r.ins) r.rig.source(in)->stream(input_sample);
    test::rig_capture* left = r.rig.capture(r.outs[0]);
    test::rig_capture* right = r.rig.capture(r.outs[1]);
    test::rig_midi_source* midi = r.rig.midi_source(r.module, "MIDI In");
    r.rig.at(1000, [&] { midi->send(0x90 | 69 << 8 | 127 << 16); });
    r.rig.at(3000, [&] { midi->send(0x80 | 69 << 8 | 64 << 16); });
    r.rig.run(4800);

    for (test::rig_capture* c : {left, right}) {
        ASSERT_EQ(c->samples.size(), 4800U);
        const test::judge_result verdict = judge(c->samples, "48000 0.5 0 0 69 127 1000 3000");
        EXPECT_EQ(verdict.exit_code, 0) << verdict.output;
        ASSERT_FALSE(c->states.empty());
        EXPECT_EQ(c->states.front().state, ST_RUN);
    }

    // The plug-in heard the engine's rate and block size, was resumed, and processed whole blocks.
    bool told_rate = false;
    bool told_block = false;
    bool resumed = false;
    for (int32_t i = 0; i < r.log().count; ++i) {
        const test::vst_fixture_entry& e = r.log().entries[i];
        told_rate |= e.opcode == vst2::effSetSampleRate && e.opt == 48000.0f;
        told_block |= e.opcode == vst2::effSetBlockSize && e.value == r.rig.block_size();
        resumed |= e.opcode == vst2::effMainsChanged && e.value == 1;
    }
    EXPECT_TRUE(told_rate);
    EXPECT_TRUE(told_block);
    EXPECT_TRUE(resumed);
    EXPECT_EQ(r.log().last_frames, r.rig.block_size());
    EXPECT_EQ(r.log().events_received, 2);
}

TEST(VstEngine, MidiReachesThePluginOnItsChannelAndComesBackAtItsSample) {
    struct Case {
        const char* name;
        const char* channel; // the "Channel" value: -1 all, else the channel number - 1
        int32_t sent;
        int32_t heard_back; // the fixture answers with data byte 1 raised by one
    } cases[] = {
        {"all channels keep the channel", "-1", 0x94 | 60 << 8 | 100 << 16, 0x94 | 61 << 8 | 100 << 16},
        {"a chosen channel reaches the plug-in as channel 1", "4", 0x94 | 60 << 8 | 100 << 16,
         0x90 | 61 << 8 | 100 << 16},
        {"program change carries 0xFF as its last byte", "-1", 0xC0 | 5 << 8, 0xC0 | 6 << 8 | 0xFF << 16},
        {"channel pressure too", "-1", 0xD0 | 33 << 8, 0xD0 | 34 << 8 | 0xFF << 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vst_rig r(44100.0f, 64);
        r.build();
        r.rig.set(r.module, "Channel", c.channel);
        test::rig_midi_source* midi = r.rig.midi_source(r.module, "MIDI In");
        auto* sink = dynamic_cast<test::midi_sink*>(r.rig.adopt(std::make_unique<test::midi_sink>()));
        ASSERT_NE(sink, nullptr);
        connect_plugs(r.module->get_plug_by_name("MIDI Out"), sink->plugs[0].get());
        r.rig.at(1005, [&] { midi->send(c.sent); });
        r.rig.run(2048);
        EXPECT_EQ(sink->channel_messages(), (std::vector<test::heard_midi>{{1005, c.heard_back}}));
    }
}

TEST(VstEngine, TheWorkaroundsGiveTheSameSoundAndDelayOnlyWhatTheBlockForces) {
    struct Case {
        const char* name;
        int32_t block;
        bool replacing_fix; // the adding routine into cleared outputs
        bool alignment_fix; // 32 samples per call
        int32_t lag;        // samples the output trails the input
    } cases[] = {
        {"aligned, whole pieces", 64, false, true, 0},
        {"aligned, pieces of 48", 48, false, true, 16},
        {"adding", 64, true, false, 0},
        {"adding and aligned", 48, true, true, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vst_rig r(48000.0f, c.block);
        ASSERT_EQ(r.rig.block_size(), c.block);
        r.build();
        r.rig.set(r.switches[0], c.replacing_fix ? "1" : "0");
        r.rig.set(r.switches[1], c.alignment_fix ? "1" : "0");
        for (UPlug* in : r.ins) r.rig.source(in)->stream(input_sample);
        test::rig_capture* left = r.rig.capture(r.outs[0]);
        r.rig.run(4800);
        const test::judge_result verdict =
            judge(left->samples, "48000 0.5 " + std::to_string(c.lag) + " " + std::to_string(2 * c.block));
        EXPECT_EQ(verdict.exit_code, 0) << verdict.output;
        EXPECT_EQ(r.log().last_frames, c.alignment_fix ? 32 : c.block);
    }
}

TEST(VstEngine, ControllersOnChannelOneMoveTheParametersMappedToThem) {
    constexpr float held = 1.0f / 16256.0f;
    struct Case {
        const char* name;
        bool automation;
        std::vector<int32_t> controllers; // (controller, value) pairs, all on channel 1 unless 0xB1
        int parameter;
        float expected;
        bool learned; // the module moved the parameter, and told the editor
    } cases[] = {
        {"a mapped controller", true, {0xB0, 7, 64}, 0, 8192 * held, true},
        {"another channel", true, {0xB1, 7, 64}, 0, 0.5f, false},
        {"automation off", false, {0xB0, 7, 64}, 0, 0.5f, false},
        {"its NRPN chosen, then data entry",
         true,
         {0xB0, 99, 2, 0xB0, 98, 44, 0xB0, 6, 100, 0xB0, 38, 5},
         1,
         (100 << 7 | 5) * held,
         true},
        {"another NRPN chosen", true, {0xB0, 99, 2, 0xB0, 98, 43, 0xB0, 6, 100}, 1, 0.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vst_rig r(44100.0f, 64);
        r.setup[0].controller = 7;
        r.setup[1] = {true, 99, 300}; // NRPN 2 x 128 + 44
        r.build();
        r.rig.set(r.switches[2], c.automation ? "1" : "0");
        test::rig_midi_source* midi = r.rig.midi_source(r.module, "MIDI In");
        sample_time t = 100;
        for (size_t i = 0; i + 2 < c.controllers.size(); i += 3, t += 10) {
            const int32_t word = c.controllers[i] | c.controllers[i + 1] << 8 | c.controllers[i + 2] << 16;
            r.rig.at(t, [midi, word] { midi->send(word); });
        }
        r.rig.run(1024);
        EXPECT_FLOAT_EQ(r.wrapper.GetParameter(c.parameter), c.expected);
        // The editor hears of each value the module learned, carrying it.
        const std::vector<hosted_parameter_change> told = changes_told(r);
        ASSERT_EQ(!told.empty(), c.learned);
        if (c.learned) {
            EXPECT_EQ(told.back().kind, hosted_parameter_change::value);
            EXPECT_EQ(told.back().index, c.parameter);
            EXPECT_FLOAT_EQ(told.back().normalised, c.expected);
            EXPECT_FLOAT_EQ(r.module->parameter_value(c.parameter), c.expected);
        }
    }
}

// The editor's values and program changes reach the plug-in on the engine thread in the order they
// were sent, so each value lands in the program that was current when it was set.
TEST(VstEngine, EditorValuesAndProgramsReachThePluginInTheirOrder) {
    vst_rig r(44100.0f, 64);
    r.build();
    r.rig.run(64);
    hosted_parameter_change program;
    program.kind = hosted_parameter_change::program_change;
    send_change(r, value_change(0, 0.125f));
    program.program = 2;
    send_change(r, program);
    send_change(r, value_change(0, 0.75f));
    send_change(r, value_change(0, 0.875f));
    program.program = 1;
    send_change(r, program);
    send_change(r, value_change(2, 0.25f));
    // Not the plug-in's: past the table, and a negative index.
    send_change(r, value_change(3, 0.5f));
    send_change(r, value_change(-1, 0.5f));
    r.rig.run(64);

    EXPECT_EQ(r.wrapper.GetProgram(), 1);
    EXPECT_FLOAT_EQ(r.wrapper.GetParameter(2), 0.25f);
    EXPECT_FLOAT_EQ(r.module->parameter_value(0), 0.875f);
    r.wrapper.SetProgram(2);
    EXPECT_FLOAT_EQ(r.wrapper.GetParameter(0), 0.875f);
    r.wrapper.SetProgram(0);
    EXPECT_FLOAT_EQ(r.wrapper.GetParameter(0), 0.125f);
    EXPECT_EQ(r.rig.master().queue_from_editor().discarded_frames(), 0U);

    // Each program selected is told back, so the editor reads the new program's values then.
    std::vector<int32_t> programs;
    for (const hosted_parameter_change& c : changes_told(r))
        if (c.kind == hosted_parameter_change::program_change) programs.push_back(c.program);
    EXPECT_EQ(programs, (std::vector<int32_t>{2, 1}));
}

TEST(VstEngine, AMappingFromTheEditorRefilesTheParameterAndABadFrameIsCounted) {
    vst_rig r(44100.0f, 64);
    r.build();
    r.rig.set(r.switches[2], "1");
    r.rig.run(64);
    hosted_parameter_change mapping;
    mapping.kind = hosted_parameter_change::mapping;
    mapping.index = 2;
    mapping.controller = 74;
    send_change(r, mapping);
    {
        // A kind no editor writes.
        my_msg_que_output_stream out(r.rig.master().queue_from_editor(), r.module->handle, msg_vprm);
        hosted_parameter_change odd = mapping;
        odd.kind = 7;
        write_hosted_parameter(out, odd);
        ASSERT_TRUE(out.send());
    }
    test::rig_midi_source* midi = r.rig.midi_source(r.module, "MIDI In");
    r.rig.at(r.rig.now() + 100, [midi] { midi->send(0xB0 | 74 << 8 | 127 << 16); });
    r.rig.run(256);
    EXPECT_FLOAT_EQ(r.wrapper.GetParameter(2), (127 << 7) * ug_vst_plugin::held_value_scale);
    EXPECT_EQ(r.rig.master().queue_from_editor().discarded_frames(), 1U);
    EXPECT_EQ(r.rig.master().queue_from_editor().last_discard().why, discard_reason::malformed);
}

} // namespace
} // namespace kv
