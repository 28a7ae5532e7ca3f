/*
 * Checks how the two switch modules route a signal, what they report downstream and when they
 * sleep, and that obsolete modules warn without making sound. Tests add modules, wire sources and
 * probes to plugs by index, then run a few blocks and read what the probes recorded. In both
 * switches plug 0 takes the choice. The one-to-many switch has its input at plug 1 and outputs
 * from plug 2, the many-to-one switch its output at plug 1 and inputs from plug 2.
 */
#include "modules/control/switches.h"

#include "modules/control/obsolete_controls.h"
#include "tests/modules/control/control_fixture.h"
#include "tools/host_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace kv::control_test {
namespace {

using SwitchTest = ControlModuleTest;

// Each choice routes the input to one output and leaves the others silent; choices outside
// the outputs select the nearest end.
TEST_F(SwitchTest, OneToManyRoutesTheInputToTheChosenOutput) {
    const struct {
        int choice;
        int fed;
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {-1, 0}, {7, 2}};
    // Keeps a switch with its probes in output order, so that entry k of the list belongs to case
    // k after the shared run.
    struct made {
        ug_switch* sw;
        std::vector<ug_probe*> outs;
    };
    std::vector<made> switches;
    for (const auto& c : cases) {
        made m{add<ug_switch>("Switch (1->Many)", 0, 3), {}};
        value_source(m.sw, 0, std::to_string(c.choice));
        constant(0.3f, 1, m.sw);
        for (int i = 0; i < 3; ++i) m.outs.push_back(watch(m.sw, 2 + i));
        switches.push_back(m);
    }
    run(4 * block);
    for (size_t k = 0; k < std::size(cases); ++k) {
        SCOPED_TRACE(cases[k].choice);
        const made& m = switches[k];
        // The index counts plugs, not outputs: choice 7 is limited to output 2, which is plug 4.
        EXPECT_EQ(m.sw->selected_plug_index(), cases[k].fed + 2);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(m.outs[static_cast<size_t>(i)]->samples.back(), i == cases[k].fed ? 0.3f : 0.0f) << i;
        // A static input is passed on for one block, then the switch sleeps.
        EXPECT_FALSE(awake(m.sw));
    }
}

TEST_F(SwitchTest, SwitchingAStreamingInputClearsTheOldOutputForOneBlock) {
    auto* sw = add<ug_switch>("Switch (1->Many)", 0, 2);
    rig_source* choice = value_source(sw, 0, "0");
    // The ramp runs from 0.001 to 0.1 and never touches zero, so a zero on a probe cannot be the
    // input passed through.
    stream([](sample_time t) { return 0.001f * static_cast<float>(t % 100 + 1); }, 1, sw);
    ug_probe* a = watch(sw, 2);
    ug_probe* b = watch(sw, 3);
    // Five samples into a block, so the change has to take effect in mid-block and not at the next
    // block's start.
    const sample_time at = 3 * block + 5;
    rig.at(at, [choice] { choice->set_value_text("1"); });
    run(8 * block);

    const auto input = [](sample_time t) { return 0.001f * static_cast<float>(t % 100 + 1); };
    // The first block is left out of the comparison. Equality is exact because the switch passes
    // samples on without scaling them.
    for (sample_time t = block; t < at; ++t) ASSERT_EQ(a->samples[static_cast<size_t>(t)], input(t)) << t;
    for (sample_time t = at; t < at + block; ++t) ASSERT_EQ(a->samples[static_cast<size_t>(t)], 0.0f) << t;
    for (sample_time t = at; t < 8 * block; ++t) ASSERT_EQ(b->samples[static_cast<size_t>(t)], input(t)) << t;
    // The old output rests at ST_STATIC from the switch on; the new one streams from then.
    ASSERT_FALSE(a->reports_after(0).empty());
    // The front report being the one at the switch also shows that the old output reported nothing
    // between time 0 and then.
    EXPECT_EQ(a->reports_after(0).front().time, at);
    EXPECT_EQ(a->reports_after(0).front().state, ST_STATIC);
    ASSERT_FALSE(b->reports_after(0).empty());
    EXPECT_EQ(b->reports_after(0).back().time, at);
    EXPECT_EQ(b->reports_after(0).back().state, ST_RUN);
}

TEST_F(SwitchTest, OneToManyWithoutOutputsStaysIdle) {
    auto* sw = add<ug_switch>("Switch (1->Many)");
    stream([](sample_time) { return 0.5f; }, 1, sw);
    run(4 * block);
    // With no outputs there is no nearest end to limit the choice to, so the index is -1, and the
    // switch sleeps even though its input streams.
    EXPECT_EQ(sw->selected_plug_index(), -1);
    EXPECT_FALSE(awake(sw));
}

TEST_F(SwitchTest, ManyToOnePassesTheChosenInput) {
    const struct {
        int choice;
        float out;
    } cases[] = {{0, 0.1f}, {1, 0.2f}, {2, 0.3f}, {-4, 0.1f}, {9, 0.3f}};
    std::vector<std::pair<ug_switch2*, ug_probe*>> switches;
    for (const auto& c : cases) {
        auto* sw = add<ug_switch2>("Switch (Many->1)", 3, 0);
        value_source(sw, 0, std::to_string(c.choice));
        // Input i holds (i + 1) / 10, so the level heard tells which input was chosen: choice 9
        // gives 0.3, the last one.
        for (int i = 0; i < 3; ++i) constant(0.1f * static_cast<float>(i + 1), 2 + i, sw);
        switches.emplace_back(sw, watch(sw, 1));
    }
    run(4 * block);
    for (size_t k = 0; k < std::size(cases); ++k) {
        SCOPED_TRACE(cases[k].choice);
        EXPECT_EQ(switches[k].second->samples.back(), cases[k].out);
        EXPECT_FALSE(awake(switches[k].first));
    }
}

// Reports of an unselected input change nothing; selecting a streaming input makes the output
// stream.
TEST_F(SwitchTest, ManyToOneFollowsOnlyTheSelectedInput) {
    auto* sw = add<ug_switch2>("Switch (Many->1)", 2, 0);
    rig_source* choice = value_source(sw, 0, "0");
    constant(0.1f, 2, sw);
    rig_source* other = constant(0.2f, 3, sw);
    ug_probe* out = watch(sw, 1);
    // The unselected input starts streaming two blocks before it is chosen, so its report comes
    // while the switch must ignore it.
    rig.at(2 * block, [other] { other->stream([](sample_time) { return 0.25f; }); });
    rig.at(4 * block + 3, [choice] { choice->set_value_text("1"); });
    run(6 * block);

    // A streaming report before the switch would mean that the unselected input had leaked through
    // to the output's state.
    for (const auto& r : out->reports_after(0)) {
        if (r.time < 4 * block + 3) {
            EXPECT_NE(r.state, ST_RUN) << r.time;
        }
    }
    ASSERT_FALSE(out->reports_after(0).empty());
    EXPECT_EQ(out->reports_after(0).back().time, 4 * block + 3);
    EXPECT_EQ(out->reports_after(0).back().state, ST_RUN);
    // The last sample before the change still comes from the old input, which fixes the switch to
    // the exact sample.
    EXPECT_EQ(out->samples[4 * block + 2], 0.1f);
    EXPECT_EQ(out->samples.back(), 0.25f);
    // The chosen input goes on streaming, so the switch has to keep running, unlike with static
    // inputs.
    EXPECT_TRUE(awake(sw));
}

// An obsolete module warns once when the engine starts, whatever number of voices copies it,
// and stays silent; each of several obsolete modules warns for itself.
TEST_F(SwitchTest, ObsoleteModulesWarnOncePerModuleAndStaySilent) {
    ug_base* sw = add("Switch");
    ug_base* button = add("Button");
    ASSERT_NE(sw, nullptr);
    ASSERT_NE(button, nullptr);
    // Two voice copies of the switch, as a polyphonic container makes them.
    for (int voice = 1; voice <= 2; ++voice) {
        std::unique_ptr<ug_base> copy = sw->clone();
        // The voice is set before the move, which leaves the pointer empty.
        copy->voice = voice;
        rig.container().add_module(std::move(copy));
    }
    constant(0.4f, 1, sw);
    ug_probe* out = watch(sw, 2);
    run(4 * block);

    const std::vector<std::string> boxes = test::take_message_boxes(rig.host().queue);
    // Sorted so that the check does not depend on which module warned first. Comparing the whole
    // list also limits the count: three switches and one button give two messages.
    std::vector<std::string> sorted = boxes;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::string>{"Button : " + std::string(obsolete_module_warning),
                                                "Switch : " + std::string(obsolete_module_warning)}));
    // The input is held at 0.4, so silence here means that the module passes nothing on.
    for (float s : out->samples) ASSERT_EQ(s, 0.0f);
}

} // namespace
} // namespace kv::control_test
