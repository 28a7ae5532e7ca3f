/*
 * Checks how the adder builds its output from static and streaming inputs, when it sleeps, and how
 * a container inserts one where voices have to be summed. Small source modules write known samples
 * and report whether they stream or hold. The fixture puts them in a container, opens the graph
 * and advances the master one block at a time. Wires, levels and polyphony are set before the
 * graph opens; later changes are driven from the sources and show in the blocks stepped after
 * them.
 */
#include "modules/sound/adder.h"

#include "common/interface_object.h"
#include "engine/scheduler.h"
#include "engine/ug_container.h"
#include "model/catalogue/module_factory.h"
#include "modules/sound/sound_registration.h"
#include "tools/engine_harness.h"
#include "tools/module_rig.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kv {
namespace {

// A source whose samples are `level`, plus `slope` per sample position while it streams.
class ug_src : public ug_base {
  public:
    ug_src() { set_sub_process(&ug_src::sub_process_write); }
    std::unique_ptr<ug_base> create_new() override { return std::make_unique<ug_src>(); }
    void list_plugs(InterfaceObjectArray& plugs) override {
        plugs.emplace_back(nullptr, "Out", DR_OUT, DT_FSAMPLE, "0", "", 0, "", &out);
    }
    void open() override {
        ug_base::open();
        // Puts the level in the buffer at opening, so a reader finds it there before this source
        // has written its first block.
        plugs[0]->get_sample_block()->fill(level);
    }
    // Sets the new values before reporting the state. The buffer itself changes only when the next
    // block is written, so a step has to follow.
    void drive(float new_level, float new_slope, state_type state) {
        level = new_level;
        slope = new_slope;
        plugs[0]->transmit_state(clock, state);
    }

    float level = 0.0f;
    float slope = 0.0f;
    float* out = nullptr;

  private:
    void sub_process_write(int32_t pos, int32_t count) noexcept {
        // The ramp follows the position in the buffer, not the running time, so each block repeats
        // the same samples. With level 0.5 and slope 1/1024, position 8 holds 0.5078125 in any
        // block, which lets a test compute the expected value from the index alone.
        for (int32_t i = pos; i < pos + count; ++i) out[i] = level + slope * static_cast<float>(i);
    }
};

// A note source that creates voices and feeds one audio output.
class ug_notes : public ug_base, public voice_note_source {
  public:
    ug_notes() {
        flags = UGF_RUNS_EARLY | UGF_STAYS_WITH_VOICE | UGF_POLYPHONIC;
        set_sub_process(&ug_base::sub_process_idle);
    }
    std::unique_ptr<ug_base> create_new() override { return std::make_unique<ug_notes>(); }
    void list_plugs(InterfaceObjectArray& plugs) override {
        plugs.emplace_back(nullptr, "Gate", DR_OUT, DT_FSAMPLE, "0", "", 0, "", nullptr);
    }
    bool creates_voices() const noexcept override { return true; }
};

// Streams 1/8 times (its voice + 1), so every voice is told apart in a sum.
class ug_voice_tone : public ug_base {
  public:
    ug_voice_tone() { set_sub_process(&ug_voice_tone::sub_process_write); }
    std::unique_ptr<ug_base> create_new() override { return std::make_unique<ug_voice_tone>(); }
    void list_plugs(InterfaceObjectArray& plugs) override {
        plugs.emplace_back(nullptr, "In", DR_IN, DT_FSAMPLE, "0", "", 0, "", nullptr);
        plugs.emplace_back(nullptr, "Out", DR_OUT, DT_FSAMPLE, "0", "", 0, "", &out);
    }
    void open() override {
        ug_base::open();
        // The samples are constant, yet the output is reported as streaming, so the adder has to
        // add it sample by sample instead of capturing one value.
        plugs[1]->transmit_state(clock, ST_RUN);
    }
    float* out = nullptr;

  private:
    void sub_process_write(int32_t pos, int32_t count) noexcept {
        // Voice 0 writes 0.125 and voice 3 writes 0.5. Multiples of 1/8 are exact in a float.
        for (int32_t i = pos; i < pos + count; ++i) out[i] = 0.125f * static_cast<float>(voice + 1);
    }
};

// An output module: its input does not carry polyphony.
class ug_sink : public ug_base {
  public:
    ug_sink() { set_sub_process(&ug_base::sub_process_idle); }
    std::unique_ptr<ug_base> create_new() override { return std::make_unique<ug_sink>(); }
    void list_plugs(InterfaceObjectArray& plugs) override {
        plugs.emplace_back(nullptr, "In", DR_IN, DT_FSAMPLE, "0", "", IO_NO_POLYPHONY, "", nullptr);
    }
};

class AdderTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { test::register_catalogue(); }
    template <class T>
    T* add() {
        return test::add_with_plugs<T>(top, master);
    }
    // Call it after the modules are added, wired and given their levels: ug_src fills its buffer
    // from its level when it opens.
    void start() { test::open_graph(top, master); }
    void step() { master.process_span(master.block_size()); }
    const float* out_of(ug_base* m, int32_t plug = 0) {
        return m->plugs[static_cast<size_t>(plug)]->get_sample_buffer();
    }

    // Declared before the container, so it is destroyed after it and outlives the modules the
    // container holds.
    KvAudioMaster master{nullptr};
    ug_container top;
};

TEST_F(AdderTest, RegistrationGivesTheCatalogueRecords) {
    const Module_Info* adder = ModuleFactory::Instance().FindModule("Float Adder");
    const Module_Info* combiner = ModuleFactory::Instance().FindModule("Voice Combiner");
    ASSERT_NE(adder, nullptr);
    ASSERT_NE(combiner, nullptr);
    EXPECT_EQ(adder->GetFlags(), 0x1008);
    EXPECT_EQ(adder->GetLegacyNumber(), 71);
    EXPECT_EQ(combiner->GetFlags(), 0x1100);
    EXPECT_EQ(combiner->GetLegacyNumber(), 118);
    ASSERT_EQ(adder->GetPlugs().size(), 2u);
    EXPECT_EQ(adder->GetPlugs()[1].get_flags(), 0x280);
    // Makes a module from the record as well, since the flag tested next belongs to the object and
    // not to the record.
    auto made = ModuleFactory::Instance().FindModule("Voice Combiner")->CreateDspObject();
    EXPECT_TRUE(dynamic_cast<ug_base*>(made.get())->flags & UGF_NO_POLYPHONY);
}

TEST_F(AdderTest, WithoutWiresTheOutputIsAStaticZeroAndTheAdderSleeps) {
    auto* adder = static_cast<ug_adder*>(top.create_adder(DT_FSAMPLE));
    start();
    step();
    step();
    for (int32_t i = 0; i < master.block_size(); ++i) ASSERT_EQ(out_of(adder)[i], 0.0f);
    EXPECT_FALSE(master.is_in_run_list(adder));
}

TEST_F(AdderTest, StreamingInputsAreAddedPerSampleToTheSumOfTheStaticOnes) {
    auto* adder = static_cast<ug_adder*>(top.create_adder(DT_FSAMPLE));
    // Plug 1 is the adder's input; out_of reads plug 0, its output.
    UPlug* in = adder->get_plug(1);
    std::vector<ug_src*> sources;
    // Powers of two, so their sums are exact and the static sum can be compared with EXPECT_EQ.
    const float levels[] = {0.5f, 0.25f, 0.125f, 0.0625f, 1.0f};
    for (float level : levels) {
        auto* s = add<ug_src>();
        s->level = level;
        connect_plugs(s->plugs[0].get(), in);
        sources.push_back(s);
    }
    connect_plugs(sources[4]->plugs[0].get(), in); // the same output twice counts twice
    // Five sources make six inputs, because the adder keeps one entry per wire and not per source.
    ASSERT_EQ(adder->inputs().size(), 6);
    start();
    sources[0]->drive(0.5f, 1.0f / 1024, ST_RUN);
    sources[1]->drive(0.25f, 1.0f / 512, ST_RUN);
    step();
    step();
    // Sources 0 and 1 now stream and have left the static sum. What remains is 0.125 + 0.0625 and
    // the source of 1.0 counted twice, 2.1875 in all.
    EXPECT_EQ(adder->static_sum(), 0.125f + 0.0625f + 2.0f);
    const float* out = out_of(adder);
    for (int32_t i = 0; i < master.block_size(); ++i) {
        // At position 8 the two ramps give 0.5078125 + 0.265625 = 0.7734375, and the output should
        // be 2.9609375.
        const float voices = (0.5f + static_cast<float>(i) / 1024) + (0.25f + static_cast<float>(i) / 512);
        ASSERT_FLOAT_EQ(out[i], 2.1875f + voices) << i;
    }

    // A static input whose value changes: the sum is made again from every captured value.
    sources[2]->level = 0.375f;
    sources[2]->drive(0.375f, 0.0f, ST_STATIC);
    step();
    EXPECT_EQ(adder->static_sum(), 0.375f + 0.0625f + 2.0f);

    // A streaming input that settles keeps contributing the value it had at that moment.
    sources[0]->drive(0.75f, 0.0f, ST_STATIC);
    sources[1]->drive(0.25f, 0.0f, ST_STATIC);
    step();
    sources[0]->level = 0.875f; // no report: the adder does not look again
    step();
    step();
    // All six inputs are static again: 3.4375 in total. Had the adder read source 0 again after
    // its level became 0.875, the sum would be 3.5625.
    EXPECT_EQ(adder->static_sum(), 0.75f + 0.25f + 0.375f + 0.0625f + 2.0f);
    EXPECT_EQ(out_of(adder)[master.block_size() - 1], adder->static_sum());
    EXPECT_FALSE(master.is_in_run_list(adder));
}

TEST_F(AdderTest, APolyphonicToneIntoAnOutputGetsAnAdderThatSumsEveryVoice) {
    auto* notes = add<ug_notes>();
    auto* tone = add<ug_voice_tone>();
    auto* sink = add<ug_sink>();
    connect_plugs(notes->plugs[0].get(), tone->plugs[0].get());
    connect_plugs(tone->plugs[1].get(), sink->plugs[0].get());
    // Has to be set before the graph opens, which is when the voices are copied and the adder is
    // inserted.
    top.polyphony = 4;
    start();

    UPlug* sink_in = sink->plugs[0].get();
    // The direct wire from the tone is gone: the sink's single connector now comes from the
    // inserted adder, found through the owner of the output at its other end.
    ASSERT_EQ(sink_in->connectors.size(), 1u);
    auto* adder = dynamic_cast<ug_adder*>(sink_in->connectors[0]->output->owner);
    ASSERT_NE(adder, nullptr);
    EXPECT_TRUE(adder->flags & UGF_NO_POLYPHONY);
    EXPECT_FALSE(adder->flags & UGF_POLYPHONIC);
    // One wire for each of the four voices, all on the same input plug.
    EXPECT_EQ(adder->get_plug(1)->connectors.size(), 4u);
    EXPECT_EQ(adder->inputs().size(), 4);

    step();
    step();
    // Each voice writes a constant, so any position would do: 0.125 + 0.25 + 0.375 + 0.5 = 1.25.
    EXPECT_FLOAT_EQ(out_of(adder)[3], 0.125f * (1 + 2 + 3 + 4));
}

} // namespace
} // namespace kv
