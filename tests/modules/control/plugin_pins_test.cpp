// The pins of an exported patch, driven the way the plug-in's runtime drives them: it hands the
// host's channel pointers over, runs the engine and pulls the output within the same call.

#include "modules/control/plugin_pins.h"

#include "editors/module_families.h"
#include "engine/bridge/graph_builder.h"
#include "model/catalogue/module_factory.h"
#include "model/document/container.h"
#include "model/document/objects/plug.h"
#include "support/owned_as.h"
#include "tests/modules/control/midi_fixture.h"
#include "tools/engine_harness.h"
#include "tools/module_rig.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace kv {
namespace {

CUG* add(CContainer& container, const std::string& type) {
    auto* module = static_cast<CUG*>(container.AddChild(CDocOb::CreateModuleByName(type)));
    EXPECT_NE(module, nullptr) << type;
    return module;
}

// The "Audio" plug still waiting for a wire (each wire makes the next one).
CPlug2* spare_audio(CUG* module) {
    CPlug2* spare = nullptr;
    for (CPlug2* p : module->GetPlugs())
        if (p->get_name() == "Audio" && p->GetWireCount() == 0) spare = p;
    EXPECT_NE(spare, nullptr);
    return spare;
}

ug_base* twin(CUG* module) {
    return dynamic_cast<ug_base*>(module->GetDspObject());
}

// A document whose "VST Input" feeds its two host channels straight into "VST Output".
class PluginPinsTest : public ::testing::Test {
  protected:
    static constexpr int32_t host_block = 96;

    void SetUp() override {
        if (ModuleFactory::Instance().FindModule("Float Adder") == nullptr) register_all_modules();
        main = test::owned_as<CContainer>(CDocOb::CreateModuleByName("Container"));
        in = add(*main, "VST Input");
        out = add(*main, "VST Output");
        ASSERT_TRUE(in && out);
        for (int channel = 0; channel < 2; ++channel) main->AddWire(spare_audio(in), spare_audio(out));
    }
    void TearDown() override {
        if (root != nullptr) root->close();
        builder.reset();
    }
    void open(vst_export_wrapper* wrapper) {
        h.master.export_wrapper = wrapper;
        builder = std::make_unique<document_graph_builder>(*main);
        root = builder->build(h.master);
        ASSERT_NE(root, nullptr);
        h.master.mark_launched();
        h.master.running = true;
        h.master.started = true;
        h.master.attach_container(root);
        pin_in = dynamic_cast<ug_vst_in*>(twin(in));
        pin_out = dynamic_cast<ug_vst_out*>(twin(out));
        ASSERT_TRUE(pin_in && pin_out);
        ASSERT_EQ(pin_in->plugs.size(), 3u);
        ASSERT_EQ(pin_out->plugs.size(), 3u);
    }

    test::engine_harness h;
    std::unique_ptr<CContainer> main;
    std::unique_ptr<document_graph_builder> builder;
    ug_base* root = nullptr;
    CUG* in = nullptr;
    CUG* out = nullptr;
    ug_vst_in* pin_in = nullptr;
    ug_vst_out* pin_out = nullptr;
};

TEST_F(PluginPinsTest, TwoHostChannelsPassThroughThePatchInPieces) {
    struct piece_case {
        const char* name;
        std::vector<int32_t> pieces; // the engine runs these within each host block
        bool accumulate;
    };
    const piece_case cases[] = {
        {"whole block, replacing", {96}, false},
        {"three pieces, replacing", {40, 1, 55}, false},
        {"two pieces, accumulating", {17, 79}, true},
    };
    vst_export_wrapper wrapper;
    ASSERT_NO_FATAL_FAILURE(open(&wrapper));
    EXPECT_EQ(wrapper.input_module, pin_in);
    EXPECT_EQ(wrapper.output_module, pin_out);

    int block_number = 0;
    for (const piece_case& c : cases) {
        SCOPED_TRACE(c.name);
        ++block_number;
        std::array<std::vector<float>, 2> host_in;
        std::array<std::vector<float>, 2> host_out;
        for (int ch = 0; ch < 2; ++ch) {
            for (int i = 0; i < host_block; ++i)
                host_in[ch].push_back(static_cast<float>((ch == 0 ? 1 : -1) * (i + 1) * block_number) *
                                      1e-3f);
            host_out[ch].assign(host_block, ch == 0 ? 0.25f : -0.5f); // what the host's buffer held
        }
        const std::array<float*, 2> in_ptrs{host_in[0].data(), host_in[1].data()};
        const std::array<float*, 2> out_ptrs{host_out[0].data(), host_out[1].data()};
        wrapper.input_module->set_host_buffers(in_ptrs);
        wrapper.output_module->set_host_buffers(out_ptrs);
        int32_t pos = 0;
        for (int32_t n : c.pieces) {
            h.step(n);
            if (c.accumulate)
                wrapper.output_module->process_accumulating(pos, n);
            else
                wrapper.output_module->process_replacing(pos, n);
            pos += n;
        }
        ASSERT_EQ(pos, host_block);
        for (int ch = 0; ch < 2; ++ch) {
            const float held = ch == 0 ? 0.25f : -0.5f;
            for (int i = 0; i < host_block; ++i) {
                const float want = host_in[ch][i] + (c.accumulate ? held : 0.0f);
                ASSERT_FLOAT_EQ(host_out[ch][i], want) << "channel " << ch << " sample " << i;
            }
        }
    }
    // The input module's first "Audio" plug carries the host's first channel.
    UPlug* first = get_engine_graph_link().engine_plug(*in->FindPlug("Audio"));
    ASSERT_NE(first, nullptr);
    EXPECT_FLOAT_EQ(first->get_sample_buffer()[host_block - 1], 3 * host_block * 1e-3f);

    root->close();
    root = nullptr;
    EXPECT_EQ(wrapper.input_module, nullptr);
    EXPECT_EQ(wrapper.output_module, nullptr);
}

TEST_F(PluginPinsTest, WithoutAWrapperTheModulesRunAsPlainModules) {
    ASSERT_NO_FATAL_FAILURE(open(nullptr));
    EXPECT_NE(pin_in->flags & UGF_OPEN, 0u);
    EXPECT_NE(pin_out->flags & UGF_OPEN, 0u);
    for (int i = 0; i < 3; ++i) h.step(host_block);
    // Nothing handed over: the host channels stay silent, the outputs still stream.
    for (const auto& p : pin_in->plugs) {
        if (p->datatype != DT_FSAMPLE) continue;
        EXPECT_EQ(p->state, ST_RUN);
        for (int i = 0; i < host_block; ++i) ASSERT_EQ(p->get_sample_buffer()[i], 0.0f);
    }
    pin_out->process_replacing(0, host_block); // no host buffers: nothing to write into
    pin_out->process_accumulating(0, host_block);
}

TEST_F(PluginPinsTest, ARegisteredModuleIsNotClearedByAnother) {
    vst_export_wrapper wrapper;
    ASSERT_NO_FATAL_FAILURE(open(&wrapper));
    ug_vst_out other;
    wrapper.output_module = &other; // a later output module took the slot
    root->close();
    root = nullptr;
    EXPECT_EQ(wrapper.output_module, &other);
    EXPECT_EQ(wrapper.input_module, nullptr);
}

// Two instances of the exported plug-in in one host process: each engine's pins announce
// themselves to that instance's wrapper, also when one instance restarts its engine (a new engine
// and graph, as a restart makes them) after the other has opened, and each passes its own host
// channels through.
TEST_F(PluginPinsTest, EachInstanceAnnouncesToItsOwnWrapper) {
    // One running engine of an instance: its graph built from the document and opened.
    struct running {
        test::engine_harness engine; // outlives the graph the builder deletes
        std::unique_ptr<document_graph_builder> builder;
        ug_base* root = nullptr;
        running(CContainer& document, vst_export_wrapper& wrapper) {
            engine.master.export_wrapper = &wrapper;
            builder = std::make_unique<document_graph_builder>(document);
            root = builder->build(engine.master);
            if (root == nullptr) return;
            engine.master.mark_launched();
            engine.master.running = true;
            engine.master.started = true;
            engine.master.attach_container(root);
        }
        ~running() {
            if (root != nullptr) root->close();
            builder.reset();
            engine.master.prepared = false;
            engine.master.running = false;
        }
    };
    auto other_main = test::owned_as<CContainer>(CDocOb::CreateModuleByName("Container"));
    CUG* other_in = add(*other_main, "VST Input");
    CUG* other_out = add(*other_main, "VST Output");
    ASSERT_TRUE(other_in && other_out);
    for (int channel = 0; channel < 2; ++channel)
        other_main->AddWire(spare_audio(other_in), spare_audio(other_out));

    vst_export_wrapper first;
    vst_export_wrapper second;
    auto first_run = std::make_unique<running>(*main, first);
    running second_run(*other_main, second);
    ASSERT_NE(first_run->root, nullptr);
    ASSERT_NE(second_run.root, nullptr);
    EXPECT_EQ(first.input_module, dynamic_cast<ug_vst_in*>(twin(in)));
    EXPECT_EQ(second.input_module, dynamic_cast<ug_vst_in*>(twin(other_in)));

    // The first instance restarts: its pins leave its wrapper and come back to it, not to the
    // wrapper of the instance that opened last.
    first_run.reset();
    EXPECT_EQ(first.input_module, nullptr);
    EXPECT_EQ(first.output_module, nullptr);
    EXPECT_EQ(second.input_module, dynamic_cast<ug_vst_in*>(twin(other_in)))
        << "the first instance's stop reached the second's wrapper";
    first_run = std::make_unique<running>(*main, first);
    ASSERT_NE(first_run->root, nullptr);
    EXPECT_EQ(first.input_module, dynamic_cast<ug_vst_in*>(twin(in)));
    EXPECT_EQ(second.input_module, dynamic_cast<ug_vst_in*>(twin(other_in)))
        << "the first instance's pins went to the second's wrapper";

    // Each passes its own host block through.
    struct instance {
        vst_export_wrapper& wrapper;
        test::engine_harness& engine;
        float level;
    };
    for (const instance& i :
         {instance{first, first_run->engine, 0.25f}, instance{second, second_run.engine, -0.5f}}) {
        std::array<std::vector<float>, 2> host_in;
        std::array<std::vector<float>, 2> host_out;
        for (int ch = 0; ch < 2; ++ch) {
            host_in[ch].assign(host_block, i.level * static_cast<float>(ch + 1));
            host_out[ch].assign(host_block, 0.0f);
        }
        const std::array<float*, 2> in_ptrs{host_in[0].data(), host_in[1].data()};
        const std::array<float*, 2> out_ptrs{host_out[0].data(), host_out[1].data()};
        ASSERT_NE(i.wrapper.input_module, nullptr);
        ASSERT_NE(i.wrapper.output_module, nullptr);
        i.wrapper.input_module->set_host_buffers(in_ptrs);
        i.wrapper.output_module->set_host_buffers(out_ptrs);
        i.engine.step(host_block);
        i.wrapper.output_module->process_replacing(0, host_block);
        EXPECT_EQ(host_out, host_in) << "instance with level " << i.level;
    }
}

// The host's MIDI goes into the patch in the order the host gave it: a message stamped before the
// one it follows, or already past, goes on at the time of the one before it.
TEST(PluginPins, HostMidiKeepsItsOrderAndNeverGoesBack) {
    test::module_rig rig(44100.0f, 64);
    auto* in = dynamic_cast<ug_vst_in*>(rig.add("VST Input"));
    ASSERT_NE(in, nullptr);
    test::midi_sink* sink = test::add_midi_sink(rig, in, "MIDI Out");
    rig.at(0, [in] {
        for (const midi_event& e : {midi_event{120, 0, 0x403C90}, midi_event{110, 0, 0x403E90},
                                    midi_event{50, 0, 0x3C80}, midi_event{130, 0, 0x3E80}})
            in->queue_midi(e);
    });
    rig.run(256);
    const std::vector<test::heard_midi> want = {
        {120, 0x403C90}, {120, 0x403E90}, {120, 0x3C80}, {130, 0x3E80}};
    EXPECT_EQ(sink->channel_messages(), want);
}

TEST(PluginPins, MidiReachingTheOutputArrivesInTheRingWithItsTime) {
    test::module_rig rig;
    ug_base* out = rig.add("VST Output");
    ASSERT_NE(out, nullptr);
    test::rig_midi_source* source = rig.midi_source(out, "MIDI In");
    const std::array<std::pair<sample_time, int32_t>, 3> sent{
        {{5, 0x403C90}, {130, 0x00B0 | (7 << 8) | (99 << 16)}, {131, 0x403C80}}};
    for (const auto& ev : sent) rig.at(ev.first, [source, word = ev.second] { source->send(word); });
    rig.run(300);
    plugin_midi_ring& ring = dynamic_cast<ug_vst_out&>(*out).midi_ring();
    ASSERT_EQ(ring.size(), 3);
    for (const auto& [time, word] : sent) {
        const plugin_midi_ring::event e = ring.pop();
        EXPECT_EQ(e.time, time);
        EXPECT_EQ(e.spare, 0);
        EXPECT_EQ(e.midi, word);
    }
    EXPECT_TRUE(ring.empty());
}

TEST(PluginPins, AFullRingKeepsItsEventsInOrderAndDropsTheRest) {
    auto ring = std::make_unique<plugin_midi_ring>();
    const int32_t extra = 7;
    // Wraps once first, so the kept events straddle the end of the storage.
    for (int32_t i = 0; i < 300; ++i) ring->push(i, i);
    for (int32_t i = 0; i < 300; ++i) ASSERT_EQ(ring->pop().midi, i);
    for (int32_t i = 0; i < plugin_midi_ring::capacity + extra; ++i)
        EXPECT_EQ(ring->push(1000 + i, i), i < plugin_midi_ring::capacity);
    EXPECT_EQ(ring->size(), plugin_midi_ring::capacity);
    EXPECT_EQ(ring->dropped(), extra);
    for (int32_t i = 0; i < plugin_midi_ring::capacity; ++i) {
        const plugin_midi_ring::event e = ring->pop();
        ASSERT_EQ(e.midi, i);
        ASSERT_EQ(e.time, 1000 + i);
    }
    EXPECT_TRUE(ring->empty());
    EXPECT_EQ(ring->pop().midi, 0);
}

} // namespace
} // namespace kv
