// The multiplier's loops are the engine's hottest plain loops and run four samples at a time; every
// routine must give the bits of the one-sample formula (b × a × 10 formed in double and rounded
// once) for any float, at any offset and length within a block.

#include "common/interface_object.h"
#include "engine/scheduler.h"
#include "engine/ug_container.h"
#include "modules/sound/math_base.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace kv {
namespace {

constexpr int32_t block = 96;

float reference(float a, float b) {
    return static_cast<float>(static_cast<double>(b) * static_cast<double>(a) * 10.0);
}

// A plain output whose buffer the test fills.
class buffer_source : public ug_base {
  public:
    std::unique_ptr<ug_base> create_new() override { return std::make_unique<buffer_source>(); }
    void list_plugs(InterfaceObjectArray& plugs) override {
        plugs.emplace_back(nullptr, "Out", DR_OUT, DT_FSAMPLE, "0", "", 0, "", nullptr);
    }
};

// One multiplier fed by two sources, opened in a container as at engine start; the test calls
// its routines directly.
struct multiplier_rig {
    multiplier_rig() {
        master.choose_block_size(block);
        top.master = &master;
        ug_base* s1 = add(std::make_unique<buffer_source>());
        ug_base* s2 = add(std::make_unique<buffer_source>());
        mult = static_cast<ug_math_mult*>(add(std::make_unique<ug_math_mult>()));
        connect_plugs(s1->plugs[0].get(), mult->plugs[0].get());
        connect_plugs(s2->plugs[0].get(), mult->plugs[1].get());
        top.bypass_io_plugs();
        top.sort_modules();
        top.create_voices();
        master.attach_container(&top);
        a = s1->plugs[0]->get_sample_buffer();
        b = s2->plugs[0]->get_sample_buffer();
        y = mult->plugs[2]->get_sample_buffer();
    }
    ug_base* add(std::unique_ptr<ug_base> m) {
        m->master = &master;
        m->create_plugs_from_descriptions();
        m->create_plug_buffers();
        m->count_audio_plugs();
        return top.add_module(std::move(m));
    }

    KvAudioMaster master{nullptr};
    ug_container top;
    ug_math_mult* mult = nullptr;
    float* a = nullptr;
    float* b = nullptr;
    float* y = nullptr;
};

// Random bit patterns hit every class of float: NaNs with payloads, infinities, denormals, zeros
// of both signs, products that overflow or underflow a float; plus a few picked values.
std::vector<float> samples_for_test(std::mt19937& random) {
    std::vector<float> v(block);
    for (float& x : v) x = std::bit_cast<float>(static_cast<uint32_t>(random()));
    const float picked[] = {0.1f, -0.0f, 3.4e38f, 1e-38f, 1.0f, 0.7f};
    for (size_t i = 0; i < std::size(picked); ++i) v[i * 13] = picked[i];
    return v;
}

// The bits of the one-sample formula. When both factors are NaN the result must be a NaN, but
// which of the two payloads survives follows the order the compiler gives the operands of a
// product, which neither the language nor the formula fixes.
bool same_bits(float got, float a, float b) {
    if (std::isnan(a) && std::isnan(b)) return std::isnan(got);
    return std::bit_cast<uint32_t>(got) == std::bit_cast<uint32_t>(reference(a, b));
}

TEST(MultiplyLoops, EveryRoutineGivesTheBitsOfTheOneSampleFormula) {
    multiplier_rig r;
    std::mt19937 random(7);
    // Offsets and lengths around the four-sample groups and the block's ends, and whole 64-sample
    // pieces whose held sample (0.1, -0.0) multiplies in single precision.
    const int32_t spans[][2] = {{0, block}, {0, 1},   {1, 3},  {3, 4},  {5, 7},
                                {90, 6},    {17, 64}, {95, 1}, {0, 64}, {13, 64}};
    // Each routine as its class has it and as the scheduler calls it (the processor's widest
    // loops); which input each holds.
    enum class held { none, input_1, input_2 };
    const ug_math_base::held_routines& table = r.mult->routines();
    struct routine_case {
        const char* name;
        plain_routine run;
        held by;
    };
    const routine_case routines[] = {
        {"both streaming", &plain_routine_of<&ug_math_mult::process_both_streaming>, held::none},
        {"input 2 held", &plain_routine_of<&ug_math_mult::process_input2_held>, held::input_2},
        {"input 1 held", &plain_routine_of<&ug_math_mult::process_input1_held>, held::input_1},
        {"both streaming, as called", table.both_streaming.plain, held::none},
        {"input 2 held, as called", table.input2_held.plain, held::input_2},
        {"input 1 held, as called", table.input1_held.plain, held::input_1},
    };
    for (int round = 0; round < 50; ++round) {
        const std::vector<float> ins1 = samples_for_test(random);
        const std::vector<float> ins2 = samples_for_test(random);
        for (const auto& span : spans) {
            const int32_t pos = span[0], count = span[1];
            std::copy(ins1.begin(), ins1.end(), r.a);
            std::copy(ins2.begin(), ins2.end(), r.b);
            // Twice each: the first piece takes a held sample that changed, the second one that
            // did not.
            for (const routine_case& c : routines) {
                for (int piece = 0; piece < 2; ++piece) {
                    std::fill(r.y, r.y + block, 0.0f);
                    c.run(r.mult, pos, count);
                    for (int32_t i = pos; i < pos + count; ++i) {
                        const float x1 = c.by == held::input_1 ? r.a[pos] : r.a[i];
                        const float x2 = c.by == held::input_2 ? r.b[pos] : r.b[i];
                        ASSERT_TRUE(same_bits(r.y[i], x1, x2))
                            << c.name << ", piece " << piece << ", round " << round << " sample " << i << ": "
                            << x1 << " x " << x2;
                    }
                }
            }
        }
    }
}

} // namespace
} // namespace kv
