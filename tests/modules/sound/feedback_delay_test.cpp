#include "modules/sound/feedback_delay.h"

#include "engine/bridge/graph_builder.h"
#include "engine/kv_exception.h"
#include "engine/scheduler.h"
#include "engine/ug_container.h"
#include "model/catalogue/module_factory.h"
#include "modules/sound/sound_fixture.h"
#include "modules/sound/sound_registration.h"
#include "tools/module_rig.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kv {
namespace {

// The loop's mixer: Out = In0 + gain × In1, always streaming.
class ug_mix : public ug_base {
  public:
    ug_mix() { set_sub_process(&ug_mix::sub_process_mix); }
    std::unique_ptr<ug_base> create_new() override { return std::make_unique<ug_mix>(); }
    void list_plugs(InterfaceObjectArray& plugs) override {
        plugs.emplace_back(nullptr, "In0", DR_IN, DT_FSAMPLE, "0", "", 0, "", &in0);
        plugs.emplace_back(nullptr, "In1", DR_IN, DT_FSAMPLE, "0", "", 0, "", &in1);
        plugs.emplace_back(nullptr, "Out", DR_OUT, DT_FSAMPLE, "0", "", 0, "", &out);
    }
    void open() override {
        ug_base::open();
        plugs[2]->transmit_state(clock, ST_RUN);
    }
    float gain = 0.5f;
    float* in0 = nullptr;
    float* in1 = nullptr;
    float* out = nullptr;

  private:
    void sub_process_mix(int32_t pos, int32_t count) noexcept {
        for (int32_t i = pos; i < pos + count; ++i) out[i] = in0[i] + gain * in1[i];
    }
};

class FeedbackDelayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        master.choose_block_size(96);
        master.set_sample_rate(44100.0f);
    }
    template <class T>
    T* add() {
        return test::add_with_plugs<T>(top, master);
    }
    void step() { master.process_span(master.block_size()); }

    KvAudioMaster master{nullptr};
    ug_container top;
};

TEST_F(FeedbackDelayTest, ALoopThroughThePairBuildsAndDelaysByExactlyOneBlock) {
    auto* source = add<test::ug_signal>();
    source->signal = {1.0f};
    auto* mix = add<ug_mix>();
    auto* in_end = add<ug_feedback_delay>();
    auto* out_end = add<ug_feedback_delay_out>();
    auto* meter = add<test::ug_test_recorder>();
    link_feedback_delay(*in_end, *out_end);
    connect_plugs(source->get_plug(0), mix->get_plug(0));
    connect_plugs(mix->get_plug(2), in_end->get_plug(0));
    // Wires drawn from the module's outputs, as the document draws them, join the output end.
    connect_plugs(in_end->get_plug(1), mix->get_plug(1));
    connect_plugs(in_end->get_plug(2), meter->get_plug(0));
    EXPECT_FALSE(in_end->get_plug(1)->is_connected());
    EXPECT_TRUE(out_end->get_plug(1)->is_connected());
    ASSERT_NO_THROW(test::open_graph(top, master));

    std::vector<float> heard;
    for (int b = 0; b < 5; ++b) {
        step();
        heard.insert(heard.end(), mix->out, mix->out + master.block_size());
    }
    // The impulse goes round once per block and is halved by the mixer each time.
    for (size_t t = 0; t < heard.size(); ++t) {
        const float expected = t % 96 == 0 ? 1.0f / static_cast<float>(1 << (t / 96)) : 0.0f;
        ASSERT_EQ(heard[t], expected) << t;
    }
    // 96 samples at 44.1 kHz: 2.1769 ms, as 2.18 V.
    EXPECT_NEAR(meter->heard.back(), 0.21769f, 1e-5f);
    EXPECT_FLOAT_EQ(out_end->get_plug(2)->get_sample_buffer()[0], 96.0f / 44100.0f * 100.0f);
}

TEST_F(FeedbackDelayTest, TheSameLoopWithoutThePairIsRefused) {
    auto* mix = add<ug_mix>();
    auto* other = add<ug_mix>();
    connect_plugs(mix->get_plug(2), other->get_plug(0));
    connect_plugs(other->get_plug(2), mix->get_plug(1));
    EXPECT_THROW(test::open_graph(top, master), KvException);
}

TEST_F(FeedbackDelayTest, AStateChangeOfTheInputReachesTheOutputOneBlockLater) {
    auto* source = add<test::ug_signal>();
    auto* in_end = add<ug_feedback_delay>();
    auto* out_end = add<ug_feedback_delay_out>();
    auto* listener = add<test::ug_test_recorder>();
    link_feedback_delay(*in_end, *out_end);
    connect_plugs(source->get_plug(0), in_end->get_plug(0));
    connect_plugs(in_end->get_plug(1), listener->get_plug(0));
    test::open_graph(top, master);
    step();
    step();
    const sample_time changed_at = source->clock + 10;
    // A change in the middle of a block: heard by the output end's consumers a block later.
    source->get_plug(0)->transmit_state(changed_at, ST_STATIC);
    for (int b = 0; b < 4; ++b) step();
    std::vector<sample_time> run_times, static_times;
    for (const auto& e : listener->trace.events) {
        if (e.kind != UET_STAT_CHANGE) continue;
        (e.a == ST_RUN ? run_times : static_times).push_back(e.time);
    }
    ASSERT_EQ(run_times.size(), 1u);
    EXPECT_EQ(run_times[0], 96); // the start's ST_RUN, one block after sample 0
    // The report of the opening state, then the change.
    EXPECT_EQ(static_times, (std::vector<sample_time>{0, changed_at + 96}));
    // The input end copied one more block after the change, then fell asleep.
    EXPECT_FALSE(master.is_in_run_list(in_end));
}

// The document module is one module; its engine twin is the input end, and adding it to a graph
// adds the linked output end to the same container.
TEST_F(FeedbackDelayTest, TheDocumentModuleAddsBothEndsLinked) {
    ModuleFactory& catalogue = ModuleFactory::Instance();
    test::register_catalogue();
    Module_Info* record = catalogue.FindModule("Feedback Delay");
    ASSERT_NE(record, nullptr);
    std::unique_ptr<CUG> module(record->GetEditorFactory()(record));
    ASSERT_NE(dynamic_cast<CFeedbackDelay*>(module.get()), nullptr);
    ASSERT_EQ(module->GetPlugs().size(), 3u);

    module->AddToDspGraph(top, &top);
    ug_feedback_delay* in_end = nullptr;
    ug_feedback_delay_out* out_end = nullptr;
    for (const auto& m : top.voice_at(0).modules) {
        if (auto* i = dynamic_cast<ug_feedback_delay*>(m.get())) in_end = i;
        if (auto* o = dynamic_cast<ug_feedback_delay_out*>(m.get())) out_end = o;
    }
    ASSERT_NE(in_end, nullptr);
    ASSERT_NE(out_end, nullptr);
    EXPECT_EQ(module->GetDspObject(), in_end);
    EXPECT_EQ(in_end->partner, out_end);
    EXPECT_EQ(out_end->partner, in_end);
    EXPECT_EQ(out_end->program_domain, &top);
    ASSERT_EQ(out_end->plugs.size(), 3u);
    EXPECT_EQ(in_end->get_plug(1)->end_of_proxy_chain(), out_end->get_plug(1));
    EXPECT_EQ(in_end->get_plug(2)->end_of_proxy_chain(), out_end->get_plug(2));
    EXPECT_EQ(out_end->get_plug(0)->datatype, DT_ENUM);
    module.reset(); // the document module goes before the graph, as when a document closes
}

TEST_F(FeedbackDelayTest, RegistrationGivesTheCatalogueRecord) {
    ModuleFactory& catalogue = ModuleFactory::Instance();
    test::register_catalogue();
    const Module_Info* record = catalogue.FindModule("Feedback Delay");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->GetFlags(), 0x1100);
    EXPECT_EQ(record->GetLegacyNumber(), 124);
    EXPECT_EQ(record->GetNameStringId(), 524);
    EXPECT_EQ(record->GetGroupStringId(), 324);
    const InterfaceObjectArray& plugs = record->GetPlugs();
    ASSERT_EQ(plugs.size(), 3u);
    EXPECT_EQ(plugs[0].get_name(), "Audio In");
    EXPECT_EQ(plugs[0].get_flags(), 0x200);
    EXPECT_EQ(plugs[2].get_name(), "Delay Time Out");
}

} // namespace
} // namespace kv
