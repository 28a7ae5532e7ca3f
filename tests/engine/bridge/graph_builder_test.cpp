/*
 * Builds small patches from document modules, has document_graph_builder turn them into an engine
 * graph, and checks run order, wiring through container walls, voices and adders, refused patches,
 * played samples and CPU figures. The fixture registers the test modules, gives a test an empty
 * main container and keeps the builder alive with the graph. A test adds its modules and wires
 * first, calls build(), and then follows GetDspObject() from a document module to its engine twin.
 * Twins are valid only while the graph stands, so checks on them come before the builder is reset
 * or the graph deleted.
 */
#include "engine/bridge/graph_builder.h"

#include "editors/module_families.h"
#include "engine/kv_exception.h"
#include "engine/scheduler.h"
#include "engine/ug_container.h"
#include "engine/voice.h"
#include "model/base/ui_msg_target.h"
#include "model/catalogue/module_factory.h"
#include "model/catalogue/module_info.h"
#include "model/document/container.h"
#include "model/document/objects/cpu_history_parameter.h"
#include "model/document/objects/plug.h"
#include "model/document/parameter_adapters.h"
#include "support/engine_run.h"
#include "support/owned_as.h"
#include "support/temp_dir.h"
#include "tools/engine_harness.h"
#include "tools/wav_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kv {
namespace {

using test::engine_harness;
using test::engine_run;

// The catalogue entries in register_types() hold factories like this one. The gain goes through a
// local because one of its members has to change before it is handed over as the base type.
std::unique_ptr<engine_module> make_gain() {
    auto gain = std::make_unique<test::ug_test_gain>();
    gain->record = false;
    return gain;
}
std::unique_ptr<engine_module> make_source() {
    return std::make_unique<test::ug_test_source>();
}
std::unique_ptr<engine_module> make_sink() {
    return std::make_unique<test::ug_test_recorder>(1);
}

// A note source that does not make voices (enough for the nesting check).
class ug_test_note_source final : public test::ug_test_plain, public voice_note_source {
  public:
    // This answer comes from the engine module, while MI_NOTE_SOURCE on its catalogue entry marks
    // the type as a note source; the two are set separately and have to be kept in step by hand.
    bool creates_voices() const noexcept override { return false; }
};
std::unique_ptr<engine_module> make_note_source() {
    return std::make_unique<ug_test_note_source>();
}

// A note source that makes voices, with one audio output.
class ug_test_voices final : public ug_base, public voice_note_source {
  public:
    ug_test_voices() {
        // UGF_POLYPHONIC here is what the voice test starts from: it expects the flag to show up
        // on the gain downstream and to stop at the mono sink.
        flags = UGF_RUNS_EARLY | UGF_STAYS_WITH_VOICE | UGF_POLYPHONIC;
        // The module produces no signal; the test that uses it only looks at the shape of the
        // graph and never steps the engine.
        set_sub_process(&ug_base::sub_process_idle);
    }
    // A copy gets its flags and idle process from the constructor, so anything set on one instance
    // afterwards is not carried into the copies.
    std::unique_ptr<ug_base> create_new() override { return std::make_unique<ug_test_voices>(); }
    void list_plugs(InterfaceObjectArray& plugs) override {
        plugs.emplace_back(nullptr, "Gate", DR_OUT, DT_FSAMPLE, "0", "", 0, "", nullptr);
    }
    bool creates_voices() const noexcept override { return true; }
};
std::unique_ptr<engine_module> make_voices() {
    return std::make_unique<ug_test_voices>();
}

// An output whose single input does not carry polyphony.
class ug_test_mono_sink final : public ug_base {
  public:
    ug_test_mono_sink() { set_sub_process(&ug_base::sub_process_idle); }
    std::unique_ptr<ug_base> create_new() override { return std::make_unique<ug_test_mono_sink>(); }
    void list_plugs(InterfaceObjectArray& plugs) override {
        // IO_NO_POLYPHONY on this input is what forces the voices to be summed before they reach
        // the sink.
        plugs.emplace_back(nullptr, "In", DR_IN, DT_FSAMPLE, "0", "", IO_NO_POLYPHONY, "", nullptr);
    }
};
std::unique_ptr<engine_module> make_mono_sink() {
    return std::make_unique<ug_test_mono_sink>();
}

// A value output, and a module with one value input: no adder sums values, so a second wire into
// that input cannot be built.
class ug_test_value final : public ug_base {
  public:
    ug_test_value() { set_sub_process(&ug_base::sub_process_idle); }
    std::unique_ptr<ug_base> create_new() override { return std::make_unique<ug_test_value>(); }
    void list_plugs(InterfaceObjectArray& plugs) override {
        // DT_FLOAT rather than DT_FSAMPLE is the point of this type: the refusal test depends on
        // the data type having no adder.
        plugs.emplace_back(nullptr, "Value", DR_OUT, DT_FLOAT, "0", "", 0, "", nullptr);
    }
};
std::unique_ptr<engine_module> make_value() {
    return std::make_unique<ug_test_value>();
}
class ug_test_value_sink final : public ug_base {
  public:
    ug_test_value_sink() { set_sub_process(&ug_base::sub_process_idle); }
    std::unique_ptr<ug_base> create_new() override { return std::make_unique<ug_test_value_sink>(); }
    void list_plugs(InterfaceObjectArray& plugs) override {
        // The refusal test compares the whole error text, so this plug name and "Value" above are
        // part of what it expects.
        plugs.emplace_back(nullptr, "Value In", DR_IN, DT_FLOAT, "0", "", 0, "", nullptr);
    }
};
std::unique_ptr<engine_module> make_value_sink() {
    return std::make_unique<ug_test_value_sink>();
}

// SetUp() calls this before each test, but the catalogue is one instance for the whole process, so
// the static flag lets the registrations happen once. register_all_modules() has to be included
// because the tests also create "Container", "Wave Player" and "Wave Recorder" by name.
void register_types() {
    static bool done = false;
    if (done) return;
    done = true;
    register_all_modules();
    ModuleFactory& catalogue = ModuleFactory::Instance();
    catalogue.RegisterModule(
        std::make_unique<Module_Info>("GB Gain", "", -1, -1, nullptr, &make_gain, MI_STRUCTURE_VIEW, "", -1));
    catalogue.RegisterModule(std::make_unique<Module_Info>("GB Source", "", -1, -1, nullptr, &make_source,
                                                           MI_STRUCTURE_VIEW, "", -1));
    catalogue.RegisterModule(
        std::make_unique<Module_Info>("GB Sink", "", -1, -1, nullptr, &make_sink, MI_STRUCTURE_VIEW, "", -1));
    catalogue.RegisterModule(std::make_unique<Module_Info>("GB Notes", "", -1, -1, nullptr, &make_note_source,
                                                           MI_STRUCTURE_VIEW | MI_NOTE_SOURCE, "", -1));
    catalogue.RegisterModule(std::make_unique<Module_Info>("GB Voices", "", -1, -1, nullptr, &make_voices,
                                                           MI_STRUCTURE_VIEW | MI_NOTE_SOURCE, "", -1));
    catalogue.RegisterModule(std::make_unique<Module_Info>("GB Mono Sink", "", -1, -1, nullptr,
                                                           &make_mono_sink, MI_STRUCTURE_VIEW, "", -1));
    catalogue.RegisterModule(std::make_unique<Module_Info>("GB Value", "", -1, -1, nullptr, &make_value,
                                                           MI_STRUCTURE_VIEW, "", -1));
    catalogue.RegisterModule(std::make_unique<Module_Info>("GB Value Sink", "", -1, -1, nullptr,
                                                           &make_value_sink, MI_STRUCTURE_VIEW, "", -1));
}

// The container takes ownership and the returned pointer only borrows, so it is good for as long
// as the module stays in the patch. The check is an EXPECT because the ASSERT macros need a
// function that returns void; after a failure the null still reaches the caller.
CUG* add(CContainer& container, const std::string& type) {
    auto* module = static_cast<CUG*>(container.AddChild(CDocOb::CreateModuleByName(type)));
    EXPECT_NE(module, nullptr) << type;
    return module;
}
CContainer* add_container(CContainer& parent) {
    return static_cast<CContainer*>(add(parent, "Container"));
}
// A missing plug is reported with its name, but the null is still returned, so a misspelt name
// records a failure here before the caller uses the result.
CPlug2* plug(CUG* module, const std::string& name) {
    CPlug2* p = module->FindPlug(name);
    EXPECT_NE(p, nullptr) << name;
    return p;
}
// Gives null both when the module has no engine object and when that object is not a ug_base,
// which is why tests assert on it before reading its members.
ug_base* twin(CUG* module) {
    return dynamic_cast<ug_base*>(module->GetDspObject());
}
// Unlike plug(), this reports nothing when the twin or the plug is absent; the callers assert on
// the result.
UPlug* engine_plug(CUG* module, const std::string& name) {
    ug_base* ug = twin(module);
    return ug != nullptr ? ug->get_plug_by_name(name) : nullptr;
}

class GraphBuilderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        register_types();
        main = test::owned_as<CContainer>(CDocOb::CreateModuleByName("Container"));
    }
    void TearDown() override { builder.reset(); }
    // The builder is stored before its build() runs, so when that throws, the member still holds
    // it and the test can reset it and look at what the failure left behind.
    ug_base* build() {
        builder = std::make_unique<document_graph_builder>(*main);
        return builder->build(h.master);
    }

    // Members are destroyed from last to first, so the builder goes before the container it was
    // made from, and both go before the engine. Keep this order when adding members.
    engine_harness h;
    std::unique_ptr<CContainer> main;
    std::unique_ptr<document_graph_builder> builder;
};

TEST_F(GraphBuilderTest, AChainRunsSourceFirst) {
    CUG* source = add(*main, "GB Source");
    CUG* gain = add(*main, "GB Gain");
    CUG* sink = add(*main, "GB Sink");
    main->AddWire(plug(source, "Out"), plug(gain, "Signal in"));
    main->AddWire(plug(gain, "Signal Out"), plug(sink, "In0"));
    ASSERT_NE(build(), nullptr);
    ASSERT_TRUE(twin(source) && twin(gain) && twin(sink));
    // A larger sort_order means an earlier turn, so along source, gain, sink the numbers must
    // fall.
    EXPECT_GT(twin(source)->sort_order, twin(gain)->sort_order);
    EXPECT_GT(twin(gain)->sort_order, twin(sink)->sort_order);
    // The main container has a twin of its own, and modules placed directly in it belong to that
    // twin's domain.
    EXPECT_EQ(twin(source)->program_domain, dynamic_cast<ug_container*>(twin(main.get())));
    // Deleting the graph must also clear the document's links to it, otherwise GetDspObject()
    // would point at a destroyed module.
    builder->delete_engine_graph();
    EXPECT_EQ(source->GetDspObject(), nullptr);
}

TEST_F(GraphBuilderTest, AFeedbackPathIsRefused) {
    CUG* a = add(*main, "GB Gain");
    CUG* b = add(*main, "GB Gain");
    main->AddWire(plug(a, "Signal Out"), plug(b, "Signal in"));
    // The second wire closes the loop a, b, a, so neither gain could run before the other. Adding
    // the wire is allowed in the document; the refusal comes from build().
    main->AddWire(plug(b, "Signal Out"), plug(a, "Signal in"));
    try {
        build();
        FAIL() << "no exception";
    } catch (const KvException& e) {
        EXPECT_EQ(e.code(), KvException::feedback_path);
    }
}

TEST_F(GraphBuilderTest, NestedNoteSourcesAreRefusedButSiblingsAreNot) {
    struct row {
        const char* name;
        bool outer_in_main; // else the two note sources sit in sibling sub-containers
        bool refused;
    };
    for (const row& r : {row{"main and sub-container", true, true}, row{"siblings", false, false}}) {
        SCOPED_TRACE(r.name);
        // Each row needs a fresh patch, or the note sources of the first row would still be there
        // and make the siblings row fail.
        main = test::owned_as<CContainer>(CDocOb::CreateModuleByName("Container"));
        CContainer* first = add_container(*main);
        add(*first, "GB Notes");
        // With a source in main as well, main encloses the one in `first`, which is nesting. In
        // the other row the second source gets its own sub-container, and neither container
        // encloses the other.
        if (r.outer_in_main)
            add(*main, "GB Notes");
        else
            add(*add_container(*main), "GB Notes");
        if (r.refused) {
            try {
                build();
                // ADD_FAILURE, unlike FAIL, does not return from the test, so the builder is still
                // reset and the next row still runs.
                ADD_FAILURE() << "no exception";
            } catch (const KvException& e) {
                EXPECT_EQ(e.code(), KvException::nested_note_allocators);
            }
        } else {
            EXPECT_NO_THROW(build());
        }
        // The next round replaces main, so the builder made from the old container is dropped
        // first.
        builder.reset();
    }
}

// What the engine core refuses while the graph is built reaches the user as a KvException that
// names the wire's modules and plugs; the patch keeps both wires and no twin is left behind.
TEST_F(GraphBuilderTest, AWireTheEngineCannotMakeIsRefusedNamingItsPlugs) {
    // The titles make up the module paths in the expected message: main titled "Main" and the
    // first value titled "Knob A" give "Main.Knob A".
    main->SetTitle("Main");
    CUG* first = add(*main, "GB Value");
    first->SetTitle("Knob A");
    CUG* second = add(*main, "GB Value");
    second->SetTitle("Knob B");
    CUG* sink = add(*main, "GB Value Sink");
    sink->SetTitle("Meter");
    main->AddWire(plug(first, "Value"), plug(sink, "Value In"));
    main->AddWire(plug(second, "Value"), plug(sink, "Value In"));
    try {
        build();
        FAIL() << "no exception";
    } catch (const KvException& e) {
        EXPECT_EQ(e.code(), KvException::refused_module);
        // Whichever of the two wires is joined second is the one refused.
        const auto refused = [](const std::string& knob) {
            return "The wire from \"Main." + knob +
                   "\" plug \"Value\" to \"Main.Meter\" plug \"Value In\" cannot be made: no adder sums "
                   "plugs of this data type.";
        };
        const std::string text = e.what();
        EXPECT_TRUE(text == refused("Knob A") || text == refused("Knob B")) << text;
    }
    builder.reset();
    // The failed build must leave the document as the user drew it: both wires still end at the
    // meter, and the modules no longer point to engine objects.
    EXPECT_EQ(plug(sink, "Value In")->GetWireCount(), 2);
    for (CUG* module : {first, second, sink}) EXPECT_EQ(module->GetDspObject(), nullptr);
}

TEST_F(GraphBuilderTest, AWireThroughAContainerWallJoinsTheModulesOnBothSides) {
    // source -> [wall -> gain] -> sink: the engine wires the source straight to the gain inside.
    CUG* source = add(*main, "GB Source");
    CContainer* box = add_container(*main);
    box->Initialise(false);
    CUG* gain = add(*box, "GB Gain");
    CUG* sink = add(*main, "GB Sink");
    // A wall plug has two faces: this one on the outside and its partner on the inside. The
    // outside is wired first, and the partner is then asked for and wired to the gain.
    CPlug2* wall_in = box->FindContainerIoPlug();
    ASSERT_NE(wall_in, nullptr);
    ASSERT_NE(plug(source, "Out")->Connect(wall_in), nullptr);
    ASSERT_NE(wall_in->GetPartner(), nullptr);
    ASSERT_NE(wall_in->GetPartner()->Connect(plug(gain, "Signal in")), nullptr);
    // The first wall plug is now in use, so the same call has to hand out another one; the check
    // below makes sure the input and the output do not share a plug.
    CPlug2* wall_out = box->FindContainerIoPlug();
    ASSERT_NE(wall_out, nullptr);
    ASSERT_NE(wall_out, wall_in);
    ASSERT_NE(wall_out->Connect(plug(sink, "In0")), nullptr);
    ASSERT_NE(wall_out->GetPartner(), nullptr);
    ASSERT_NE(plug(gain, "Signal Out")->Connect(wall_out->GetPartner()), nullptr);

    ASSERT_NE(build(), nullptr);
    UPlug* gain_in = engine_plug(gain, "Signal in");
    UPlug* sink_in = engine_plug(sink, "In0");
    ASSERT_TRUE(gain_in && sink_in);
    // Exactly one connector, owned at its far end by the source's twin, shows that the wall leaves
    // no extra module in the signal path.
    ASSERT_EQ(gain_in->connectors.size(), 1u);
    EXPECT_EQ(gain_in->connectors.front()->output->owner, twin(source));
    ASSERT_EQ(sink_in->connectors.size(), 1u);
    EXPECT_EQ(sink_in->connectors.front()->output->owner, twin(gain));
    EXPECT_GT(twin(source)->sort_order, twin(gain)->sort_order);
    EXPECT_GT(twin(gain)->sort_order, twin(sink)->sort_order);
}

TEST_F(GraphBuilderTest, AWallPlugWithNothingInsideConnectsNothing) {
    CUG* source = add(*main, "GB Source");
    CContainer* box = add_container(*main);
    box->Initialise(false);
    add(*box, "GB Gain"); // not wired to the wall
    CPlug2* wall_in = box->FindContainerIoPlug();
    ASSERT_NE(wall_in, nullptr);
    // The outside of the wall is wired and the inside is not, so the wire leads nowhere. The build
    // must succeed and simply leave the source's output without connectors.
    ASSERT_NE(plug(source, "Out")->Connect(wall_in), nullptr);

    ASSERT_NE(build(), nullptr);
    UPlug* out = engine_plug(source, "Out");
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(out->connectors.empty());
}

TEST_F(GraphBuilderTest, APolyphonicChainMeetsASingleInputThroughAnAdderFedByEveryVoice) {
    CUG* notes = add(*main, "GB Voices");
    CUG* gain = add(*main, "GB Gain");
    CUG* sink = add(*main, "GB Mono Sink");
    main->AddWire(plug(notes, "Gate"), plug(gain, "Signal in"));
    main->AddWire(plug(gain, "Signal Out"), plug(sink, "In"));

    auto* top = dynamic_cast<ug_container*>(build());
    ASSERT_NE(top, nullptr);
    // With a single voice there would be nothing to sum, and the adder checks below would prove
    // nothing.
    ASSERT_GT(top->polyphony, 1);
    EXPECT_EQ(top->voice_count(), top->polyphony);
    EXPECT_TRUE(twin(gain)->flags & UGF_POLYPHONIC);
    EXPECT_FALSE(twin(sink)->flags & UGF_POLYPHONIC);
    UPlug* sink_in = engine_plug(sink, "In");
    ASSERT_NE(sink_in, nullptr);
    ASSERT_EQ(sink_in->connectors.size(), 1u);
    ug_base* adder = sink_in->connectors.front()->output->owner;
    // If the sink were wired straight to the gain, only one voice would be heard; a different
    // owner here means something stands between them.
    ASSERT_NE(adder, twin(gain));
    EXPECT_TRUE(adder->flags & UGF_NO_POLYPHONY);
    ASSERT_GE(adder->plugs.size(), 2u);
    // One input per voice, each from that voice's gain.
    const std::vector<connector*>& inputs = adder->plugs[1]->connectors;
    ASSERT_EQ(static_cast<int32_t>(inputs.size()), top->polyphony);
    // Collects the index of the voice that holds each gain feeding the adder. With three voices,
    // inputs found in voices 2, 0, 1 sort to 0, 1, 2 and match. A voice wired twice gives 0, 1, 1,
    // and a gain that belongs to no voice leaves the list short, so both fail.
    std::vector<int32_t> voices;
    for (const connector* c : inputs) {
        EXPECT_NE(dynamic_cast<test::ug_test_gain*>(c->output->owner), nullptr);
        for (int32_t v = 0; v < top->voice_count(); ++v)
            for (const auto& m : top->voice_at(v).modules)
                if (m.get() == c->output->owner) voices.push_back(v);
    }
    std::sort(voices.begin(), voices.end());
    std::vector<int32_t> every_voice(static_cast<size_t>(top->polyphony));
    for (size_t v = 0; v < every_voice.size(); ++v) every_voice[v] = static_cast<int32_t>(v);
    EXPECT_EQ(voices, every_voice);
}

// A player into a recorder through two gains reproduces the file sample for sample, the gains beside
// them or moved into a container of their own: the wires through the container's wall carry the
// samples unchanged.
struct chain_case {
    // Used as the suffix of the test's name, where GoogleTest accepts only letters, digits and
    // underscores.
    const char* name;
    bool containerised;
    uint32_t noise_seed;
};

// The fixture already derives from testing::Test, so the parameter is mixed in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class GraphBuilderChain : public GraphBuilderTest, public ::testing::WithParamInterface<chain_case> {};

TEST_P(GraphBuilderChain, APlayerIntoARecorderReproducesTheFile) {
    test::TempDir dir;
    // 0.25 s of 16-bit stereo noise.
    constexpr uint32_t frames = 11025;
    const std::string data = test::pcm16(test::noise(frames * 2, GetParam().noise_seed));
    const std::string in_path =
        dir.write("in.wav", test::wave(test::chunk("fmt ", test::fmt_data(1, 2, 16, 44100)) +
                                       test::chunk("data", data)));
    const std::string out_path = dir / "out.wav";

    CUG* player = add(*main, "Wave Player");
    CUG* left = add(*main, "GB Gain"); // makes up for the player's half level
    CUG* right = add(*main, "GB Gain");
    CUG* recorder = add(*main, "Wave Recorder");
    main->AddWire(plug(player, "Left Out"), plug(left, "Signal in"));
    main->AddWire(plug(player, "Right Out"), plug(right, "Signal in"));
    main->AddWire(plug(left, "Signal Out"), plug(recorder, "Left (Mono)"));
    main->AddWire(plug(right, "Signal Out"), plug(recorder, "Right"));
    plug(player, "File Name")->SetValueText(in_path);
    plug(recorder, "File Name")->SetValueText(out_path);
    // The same length as the input file, so the recording should hold its 11025 frames and no
    // more. Change it together with `frames`.
    plug(recorder, "Time Limit")->SetValueText("0.25");
    if (GetParam().containerised) {
        // The wires exist before the gains are moved, so containerising has to reroute all four of
        // them through the new container's wall. The gains stay the same objects, which is why the
        // pointers can be checked again afterwards.
        left->SetSelected(true, false);
        right->SetSelected(true, false);
        CContainer* inner = main->Containerize();
        ASSERT_NE(inner, nullptr);
        ASSERT_EQ(left->GetParent(), inner);
        ASSERT_EQ(right->GetParent(), inner);
    }

    ug_base* root = build();
    ASSERT_NE(root, nullptr);
    // The loop below steps until a stop is requested; the limit on the clock keeps a graph that
    // never asks for one from hanging the test.
    engine_run run(h.master, *root);
    while (!h.master.stop_requested.load() && h.master.clock < 100000) h.step(96);
    run.stop(); // the recorder finishes its file as the graph closes

    const std::string bytes = dir.read("out.wav");
    // A plain PCM WAV header takes 44 bytes: 12 for RIFF, 24 for the format chunk and 8 for the
    // data chunk's head. The file must therefore be 44 + 44100 = 44144 bytes, and the samples are
    // compared from byte 44 on.
    ASSERT_EQ(bytes.size(), 44u + data.size());
    EXPECT_TRUE(bytes.compare(44, std::string::npos, data) == 0) << "the recording differs from the file";
}

INSTANTIATE_TEST_SUITE_P(GraphBuilder, GraphBuilderChain,
                         ::testing::Values(chain_case{"gains_beside_them", false, 9},
                                           chain_case{"gains_in_a_container", true, 21}),
                         [](const auto& info) { return std::string(info.param.name); });

// Finds the history by its type rather than by name or position. The module keeps ownership, and a
// module without such a parameter gives null.
parameter_cpu_history* cpu_history(CUG* module) {
    auto it = module->GetParameterIterator();
    for (it->First(); !it->IsDone(); it->Next())
        if (auto* h = dynamic_cast<parameter_cpu_history*>(it->CurrentItem())) return h;
    return nullptr;
}

// A panel widget's stand-in: all a CPU history asks of it is to keep observing.
struct panel_observer final : Notifiable {
    int OnNotify(Notifier*, int code, intptr_t) override {
        // Other notification codes are ignored, so the count can be matched against the number of
        // metering windows.
        if (code == NOTIFY_PROGRAMS_CHANGED) ++samples;
        return 0;
    }
    int samples = 0;
};

TEST_F(GraphBuilderTest, ACpuHistoryHearsTheEnginesWindowsOnlyWhileAPanelShowsIt) {
    CUG* source = add(*main, "GB Source");
    CUG* sink = add(*main, "GB Sink");
    main->AddWire(plug(source, "Out"), plug(sink, "In0"));
    ug_base* root = build();
    ASSERT_NE(root, nullptr);
    // Being local, the run ends with the test body, before TearDown() drops the builder and its
    // graph.
    engine_run run(h.master, *root);
    engine_graph_link& link = get_engine_graph_link();
    // Steps the engine until a metering window has ended (the window runs on the real clock).
    auto end_window = [&] {
        // A window that never ends makes the test fail after five seconds instead of hanging. The
        // lambda returns the state itself, so a window that ends just at the deadline still
        // counts.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (h.master.metering_state.load() != 1 && std::chrono::steady_clock::now() < give_up) h.step(96);
        return h.master.metering_state.load() == 1;
    };
    // The engine's next span answers the history's ask; the program's drain brings the answer.
    auto answer = [&] {
        h.step(96);
        // Messages for the application's own handle get no target, since no application listens
        // here; other handles are looked up as usual, which is how the answer reaches the history.
        drain_dsp_to_ui(h.host.queue, [](int32_t handle) -> ui_msg_target* {
            return handle == test::fake_engine_host::app_handle ? nullptr : ui_msg_target::find(handle);
        });
    };

    // The sink runs every block; a source with a steady output sleeps and costs nothing.
    parameter_cpu_history* history = cpu_history(sink);
    ASSERT_NE(history, nullptr);
    EXPECT_EQ(history->get_name(), "CPU");
    panel_observer panel;
    history->AddObserver(&panel);
    // In this test, metering state 1 means a window has ended and waits for a reader, and 2 means
    // the next one has been asked for. The state has to be 1 here for the change to 2 below to
    // show anything.
    ASSERT_TRUE(end_window());
    // Showing the history while the engine waits for a reader starts the next window.
    history->create_panel_control();
    EXPECT_TRUE(history->IsRegistered());
    EXPECT_EQ(h.master.metering_state.load(), 2);

    // Taken before the first window, because each new average depends on the one before it.
    float previous_average = history->GetAverage();
    for (int window = 0; window < 3; ++window) {
        ASSERT_TRUE(end_window());
        link.OnCpuFigures(); // what the application does on the engine's "cpu"
        EXPECT_EQ(h.master.metering_state.load(), 2);
        answer();
        const float newest = history->GetHistory().back();
        EXPECT_GT(newest, 0.0f);
        EXPECT_LT(newest, 100.0f);
        // The newest figure counts for a quarter. From an average of 0, a reading of 4 gives (4 +
        // 0) / 4 = 1, and a second reading of 4 gives (4 + 3) / 4 = 1.75.
        EXPECT_FLOAT_EQ(history->GetAverage(), (newest + 3.0f * previous_average) / 4.0f);
        previous_average = history->GetAverage();
    }
    EXPECT_EQ(panel.samples, 3);
    // New figures enter at the back and push older ones forward. After three windows the last but
    // one place is filled, while the front has not been reached and still holds its initial zero.
    EXPECT_NE(history->GetHistory()[history->history_length - 2], 0.0f);
    EXPECT_EQ(history->GetHistory()[0], 0.0f);

    // The panel closes: the next figures unregister the history and metering stays off.
    history->RemoveObserver(&panel);
    ASSERT_TRUE(end_window());
    link.OnCpuFigures();
    EXPECT_FALSE(history->IsRegistered());
    // The call that unregistered the history may find a window already under way, so one more end
    // is awaited. With no history left to ask, the figures call after it must leave the state at
    // 1.
    ASSERT_TRUE(end_window());
    link.OnCpuFigures();
    EXPECT_EQ(h.master.metering_state.load(), 1);
    // A copy, not a reference, so that the comparison at the end shows whether further engine
    // steps and another figures call changed the stored values.
    const std::array<float, parameter_cpu_history::history_length> before = history->GetHistory();
    h.step(96 * 100);
    link.OnCpuFigures();
    EXPECT_EQ(h.master.metering_state.load(), 1);
    EXPECT_EQ(history->GetHistory(), before);
}

} // namespace
} // namespace kv
