// Voices that start or settle together: every voice reports its new state to the voice sum at the
// same instant, one event each, and the sum is made again once for all of them. What comes out
// must be what every report taken on its own would give.

#include "editors/module_families.h"
#include "engine/scheduler.h"
#include "engine/ug_container.h"
#include "modules/sound/adder.h"
#include "tools/engine_harness.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace kv {
namespace {

// A voice's output: `level`, plus `slope` per sample position while it streams.
class ug_voice_out : public ug_base {
  public:
    ug_voice_out() { set_sub_process(&ug_voice_out::sub_process_write); }
    std::unique_ptr<ug_base> create_new() override { return std::make_unique<ug_voice_out>(); }
    void list_plugs(InterfaceObjectArray& plugs) override {
        plugs.emplace_back(nullptr, "Out", DR_OUT, DT_FSAMPLE, "0", "", 0, "", &out);
    }
    // Reports at the present instant. A settled output holds its level in the whole buffer, as a
    // module's static fill leaves it.
    void drive(float new_level, float new_slope, state_type state) {
        level = new_level;
        slope = state == ST_RUN ? new_slope : 0.0f;
        if (state != ST_RUN) plugs[0]->get_sample_block()->fill(level);
        plugs[0]->transmit_state(clock, state);
    }

    float level = 0.0f;
    float slope = 0.0f;
    float* out = nullptr;

  private:
    void sub_process_write(int32_t pos, int32_t count) noexcept {
        for (int32_t i = pos; i < pos + count; ++i) out[i] = level + slope * static_cast<float>(i);
    }
};

// One voice's report at the shared instant.
struct report {
    int voice;
    float level;
    float slope;
    state_type state;
};

struct instant_case {
    std::string name;
    std::vector<report> before; // each in a block of its own
    std::vector<report> at_once;
};

void PrintTo(const instant_case& c, std::ostream* os) {
    *os << c.name;
}

// Levels and slopes are multiples of 1/64 small enough that every sum is exact in any order.
const instant_case instant_cases[] = {
    {"all start",
     {},
     {{0, 0.5f, 1.0f / 64, ST_RUN},
      {1, 0.25f, 1.0f / 32, ST_RUN},
      {2, 0.125f, 0.0f, ST_RUN},
      {3, 1.0f, 1.0f / 16, ST_RUN}}},
    {"all settle",
     {{0, 0.5f, 1.0f / 64, ST_RUN}, {1, 0.25f, 1.0f / 32, ST_RUN}, {2, 0.125f, 0.0f, ST_RUN}},
     {{0, 0.75f, 0.0f, ST_STATIC}, {1, 0.375f, 0.0f, ST_STATIC}, {2, 0.0625f, 0.0f, ST_STATIC}}},
    {"some start while others settle",
     {{0, 0.5f, 1.0f / 64, ST_RUN}, {1, 0.25f, 0.0f, ST_STATIC}},
     {{0, 0.75f, 0.0f, ST_STATIC}, {1, 0.25f, 1.0f / 32, ST_RUN}, {3, 2.0f, 1.0f / 16, ST_RUN}}},
    {"a voice settles and starts again",
     {{0, 0.5f, 1.0f / 64, ST_RUN}},
     {{0, 0.75f, 0.0f, ST_STATIC}, {2, 0.125f, 0.0f, ST_STATIC}, {0, 0.25f, 1.0f / 8, ST_RUN}}},
    {"a voice starts and settles again",
     {{1, 0.25f, 0.0f, ST_STATIC}},
     {{1, 0.5f, 1.0f / 32, ST_RUN}, {3, 1.0f, 1.0f / 16, ST_RUN}, {1, 0.375f, 0.0f, ST_STATIC}}},
};

class VoiceStartTest : public ::testing::TestWithParam<instant_case> {
  protected:
    static void SetUpTestSuite() { register_all_modules(); }
    void step() { master.process_span(master.block_size()); }

    KvAudioMaster master{nullptr};
    ug_container top;
};

TEST_P(VoiceStartTest, ReportsAtOneInstantSumAsEachTakenAlone) {
    const instant_case& c = GetParam();
    constexpr int voices = 4;
    auto* adder = static_cast<ug_adder*>(top.create_adder(DT_FSAMPLE));
    std::vector<ug_voice_out*> outs;
    for (int v = 0; v < voices; ++v) {
        outs.push_back(test::add_with_plugs<ug_voice_out>(top, master));
        connect_plugs(outs.back()->plugs[0].get(), adder->get_plug(1));
    }
    test::open_graph(top, master);
    step();
    for (const report& r : c.before) {
        outs[static_cast<size_t>(r.voice)]->drive(r.level, r.slope, r.state);
        step();
    }
    for (const report& r : c.at_once) outs[static_cast<size_t>(r.voice)]->drive(r.level, r.slope, r.state);

    // What the voices hold after the instant: the last report of each, else what came before.
    std::vector<report> last(voices);
    for (int v = 0; v < voices; ++v) last[static_cast<size_t>(v)] = {v, 0.0f, 0.0f, ST_STOP};
    for (const auto* list : {&c.before, &c.at_once})
        for (const report& r : *list) last[static_cast<size_t>(r.voice)] = r;
    float settled = 0.0f;
    bool streaming = false;
    for (const report& r : last) {
        if (r.state == ST_RUN)
            streaming = true;
        else
            settled += r.level;
    }
    for (int block = 0; block < 2; ++block) {
        step();
        EXPECT_EQ(adder->static_sum(), settled) << c.name;
        const float* out = adder->plugs[ug_adder::plug_out]->get_sample_buffer();
        for (int32_t i = 0; i < master.block_size(); ++i) {
            float expected = settled;
            for (const report& r : last)
                if (r.state == ST_RUN) expected += r.level + r.slope * static_cast<float>(i);
            ASSERT_EQ(out[i], expected) << c.name << ", block " << block << ", sample " << i;
        }
    }
    // A sum of settled voices stops running until one streams again.
    EXPECT_EQ(master.is_in_run_list(adder), streaming) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Instants, VoiceStartTest, ::testing::ValuesIn(instant_cases),
                         [](const ::testing::TestParamInfo<instant_case>& info) {
                             std::string name;
                             for (char ch : info.param.name)
                                 if (ch != ' ') name += ch;
                             return name;
                         });

} // namespace
} // namespace kv
