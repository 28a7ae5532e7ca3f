// Outputs that take turns on shared blocks must give every reader the samples it would read from
// blocks of their own: each case renders a chain of multipliers twice, once as it stands (where
// the chain's outputs share blocks) and once with a recorder on every output (which keeps every
// output on its own block), and the end of the chain must hear the same samples to the bit.

#include "common/interface_object.h"
#include "engine/block_sharing.h"
#include "engine/scheduler.h"
#include "engine/ug_container.h"
#include "modules/sound/math_base.h"
#include "tools/engine_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace kv::sharing_test {
namespace {

constexpr int32_t block = 32;
constexpr int32_t chain_length = 5;

// A signal that follows the clock (never zero, never the same for long), or a held level;
// queued calls switch between the two at any instant, as a module whose inputs change would.
class ramp_source final : public ug_module<ramp_source> {
  public:
    void list_plugs(InterfaceObjectArray& plugs) override {
        list_plug(plugs, 0, nullptr, "Out", DR_OUT, DT_FSAMPLE, "0", "", 0, "", &out);
    }
    void open() override {
        ug_base::open();
        if (constant)
            hold();
        else
            stream();
    }
    void stream() noexcept {
        set_sub_process(&ramp_source::sub_process_ramp);
        plugs[0]->transmit_state(clock, ST_RUN);
    }
    void hold() noexcept {
        if (!constant) level = value_at(clock);
        set_sub_process(&ramp_source::sub_process_hold);
        restart_static_fill();
        plugs[0]->transmit_state(clock, ST_STATIC);
    }

    bool constant = false;
    float level = 0.0f;
    float* out = nullptr;

  private:
    static float value_at(sample_time t) noexcept { return 0.01f * static_cast<float>(t % 89 + 3); }
    void sub_process_ramp(int32_t pos, int32_t count) noexcept {
        for (int32_t i = 0; i < count; ++i) out[pos + i] = value_at(clock + i);
    }
    void sub_process_hold(int32_t pos, int32_t count) noexcept {
        std::fill_n(out + pos, count, level);
        static_fill_count -= count;
        if (static_fill_count <= 0) set_sub_process(&ug_base::sub_process_idle);
    }
};

struct source_change {
    sample_time time;
    bool streams;
};

struct sharing_case;
void PrintTo(const sharing_case& c, std::ostream* os);

struct sharing_case {
    std::string name;
    int32_t span;                       // samples per driver request
    std::vector<source_change> changes; // of the chain's first source
    int32_t suspend_after = -1;         // spans after which the first multiplier is suspended
    int32_t resume_after = -1;          // and resumed, as its voice would be
    bool feedback = false;              // the second multiplier feeds the first back
};

// source → m1 → m2 → … → m5 → end. m2 also multiplies by a second streaming signal, so that it
// keeps streaming while m1 is settled; the other second inputs are held levels. With feedback,
// m1 subtracts m2's output from the source and the run order is given by hand, m2 after m1.
struct chain_rig {
    chain_rig(const sharing_case& c, bool record_every_output) {
        master.choose_block_size(block);
        top.master = &master;
        source = add(std::make_unique<ramp_source>());
        auto* other = add(std::make_unique<ramp_source>());
        auto* level = add(std::make_unique<ramp_source>());
        level->constant = true;
        level->level = 0.12f;
        auto* half = add(std::make_unique<ramp_source>());
        half->constant = true;
        half->level = 0.05f;
        for (int32_t i = 0; i < chain_length; ++i) {
            if (i == 0 && c.feedback)
                math.push_back(add(std::make_unique<ug_math_sub>()));
            else
                math.push_back(add(std::make_unique<ug_math_mult>()));
        }
        connect_plugs(source->plugs[0].get(), math[0]->plugs[ug_math_base::plug_input_1].get());
        for (int32_t i = 1; i < chain_length; ++i)
            connect_plugs(output_of(i - 1),
                          math[static_cast<size_t>(i)]->plugs[ug_math_base::plug_input_1].get());
        const auto second = [&](int32_t i) {
            return math[static_cast<size_t>(i)]->plugs[ug_math_base::plug_input_2].get();
        };
        if (c.feedback) {
            connect_plugs(output_of(1), second(0));
            connect_plugs(half->plugs[0].get(), second(1));
        } else {
            connect_plugs(level->plugs[0].get(), second(0));
            connect_plugs(other->plugs[0].get(), second(1));
        }
        for (int32_t i = 2; i < chain_length; ++i) connect_plugs(level->plugs[0].get(), second(i));
        if (record_every_output)
            for (int32_t i = 0; i + 1 < chain_length; ++i)
                connect_plugs(output_of(i), add_recorder()->plugs[0].get());
        end = add_recorder();
        connect_plugs(output_of(chain_length - 1), end->plugs[0].get());

        top.bypass_io_plugs();
        if (c.feedback) {
            // Every module in the order added: m1 runs before m2, whose output it reads.
            int32_t rank = 1000;
            for (ug_base* m : added) m->sort_order = rank -= 10;
        } else {
            top.sort_modules();
        }
        top.create_voices();
        if (c.suspend_after >= 0) math[0]->set_polyphonic(true);
        for (const source_change& change : c.changes)
            source->post_callback_event(change.time,
                                        change.streams ? &ramp_source::stream : &ramp_source::hold);
        master.attach_container(&top);
    }
    template <class T>
    T* add(std::unique_ptr<T> m) {
        T* raw = m.get();
        test::make_plugs(*raw, master);
        added.push_back(raw);
        top.add_module(std::move(m));
        return raw;
    }
    test::ug_test_recorder* add_recorder() { return add(std::make_unique<test::ug_test_recorder>()); }
    UPlug* output_of(int32_t i) const {
        return math[static_cast<size_t>(i)]->plugs[ug_math_base::plug_output].get();
    }

    void run(const sharing_case& c, int32_t spans) {
        for (int32_t i = 0; i < spans; ++i) {
            master.process_span(c.span);
            if (i == c.suspend_after) math[0]->suspend();
            if (i == c.resume_after) math[0]->resume();
        }
    }
    // Whether any two outputs of the chain were lent the same block.
    bool any_block_shared() const {
        for (int32_t i = 0; i < chain_length; ++i)
            for (int32_t j = i + 1; j < chain_length; ++j)
                if (output_of(i)->lent_block && output_of(i)->lent_block == output_of(j)->lent_block)
                    return true;
        return false;
    }

    KvAudioMaster master{nullptr};
    ug_container top;
    std::vector<ug_base*> added;
    ramp_source* source = nullptr;
    std::vector<ug_math_base*> math;
    test::ug_test_recorder* end = nullptr;
};

void PrintTo(const sharing_case& c, std::ostream* os) {
    *os << c.name;
}

std::vector<uint32_t> bits_of(const std::vector<float>& samples) {
    std::vector<uint32_t> bits(samples.size());
    std::transform(samples.begin(), samples.end(), bits.begin(),
                   [](float s) { return std::bit_cast<uint32_t>(s); });
    return bits;
}

const std::vector<sharing_case> cases = {
    // m1 settles inside a block while m2 goes on streaming: m2 reads m1's held samples for blocks
    // after m1 has gone to sleep, while m3, which shares m1's block, goes on writing.
    {"settled_output_read_in_later_blocks", block, {{45, false}}},
    // Settling and streaming again at instants that cut the blocks, and driver requests that cut
    // them too.
    {"changes_inside_blocks", 23, {{40, false}, {77, true}, {150, false}, {161, true}, {230, false}}},
    {"change_at_a_block_start", block, {{64, false}, {128, true}}},
    // m1 leaves the run list with its voice and comes back three requests later.
    {"suspended_and_resumed", 23, {}, 3, 6},
    // m2's output is read by m1 before m2 writes it again.
    {"feedback_pair", 23, {}, -1, -1, true},
    {"feedback_pair_settling", block, {{50, false}, {120, true}}, -1, -1, true},
};

class block_sharing : public ::testing::TestWithParam<sharing_case> {};

TEST_P(block_sharing, end_of_chain_hears_what_own_blocks_give) {
    const sharing_case& c = GetParam();
    const int32_t spans = 16;
    chain_rig shared(c, false);
    chain_rig reference(c, true);
    EXPECT_TRUE(shared.any_block_shared());
    EXPECT_FALSE(reference.any_block_shared());
    shared.run(c, spans);
    reference.run(c, spans);
    ASSERT_EQ(reference.end->heard.size(), static_cast<size_t>(c.span) * spans);
    EXPECT_EQ(bits_of(shared.end->heard), bits_of(reference.end->heard));
}

INSTANTIATE_TEST_SUITE_P(engine, block_sharing, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<sharing_case>& info) { return info.param.name; });

// A streaming multiplier writes on its lent block; a settled one keeps its value on its own
// block while the block it was lent serves the next output.
TEST(block_sharing_moves, a_settled_output_keeps_its_own_block) {
    const sharing_case c{"", block, {{40, false}}};
    chain_rig rig(c, false);
    UPlug* first = rig.output_of(0);
    ASSERT_NE(first->lent_block, nullptr);
    EXPECT_EQ(first->lent_block, rig.output_of(2)->lent_block);
    rig.run(c, 1);
    EXPECT_TRUE(first->on_lent_block());
    EXPECT_EQ(rig.math[1]->plugs[ug_math_base::plug_input_1]->get_sample_block(), first->lent_block);
    rig.run(c, 3);
    EXPECT_FALSE(first->on_lent_block());
    EXPECT_EQ(rig.math[1]->plugs[ug_math_base::plug_input_1]->get_sample_block(), first->get_sample_block());
    rig.top.close();
    EXPECT_EQ(first->lent_block, nullptr);
}

// Many outputs alive at once, freed in another order than they were lent: source → m0 → m1 → …,
// each multiplier also reading the output of one further back (two to six places), so that up to
// six outputs wait for their last reader at a time. No block may serve two outputs while the
// first still waits for a reader, and no more blocks are made than outputs are alive at once.
TEST(block_sharing_moves, outputs_alive_at_once_share_only_blocks_already_read) {
    constexpr int32_t count = 40;
    KvAudioMaster master{nullptr};
    master.choose_block_size(block);
    ug_container top;
    top.master = &master;
    const auto add = [&](std::unique_ptr<ug_base> m) {
        ug_base* raw = m.get();
        test::make_plugs(*raw, master);
        top.add_module(std::move(m));
        return raw;
    };
    auto* source = static_cast<ramp_source*>(add(std::make_unique<ramp_source>()));
    std::vector<ug_base*> math;
    for (int32_t i = 0; i < count; ++i) {
        math.push_back(add(std::make_unique<ug_math_mult>()));
        UPlug* first = i == 0 ? source->plugs[0].get()
                              : math[static_cast<size_t>(i - 1)]->plugs[ug_math_base::plug_output].get();
        connect_plugs(first, math.back()->plugs[ug_math_base::plug_input_1].get());
        const int32_t back = 2 + (i * 7) % 5;
        UPlug* second = i >= back
                            ? math[static_cast<size_t>(i - back)]->plugs[ug_math_base::plug_output].get()
                            : source->plugs[0].get();
        connect_plugs(second, math.back()->plugs[ug_math_base::plug_input_2].get());
    }
    connect_plugs(math.back()->plugs[ug_math_base::plug_output].get(),
                  add(std::make_unique<test::ug_test_recorder>())->plugs[0].get());
    top.bypass_io_plugs();
    top.sort_modules();
    top.create_voices();
    master.attach_container(&top);

    // Each output's life, in sort orders: from its module's down to its last reader's.
    struct life {
        USampBlock* block;
        int32_t rank;
        int32_t last_read;
    };
    std::vector<life> lives;
    for (ug_base* m : math) {
        const UPlug& out = *m->plugs[ug_math_base::plug_output];
        if (out.lent_block == nullptr) continue;
        life l{out.lent_block, m->sort_order, m->sort_order};
        for (const connector* c : out.connectors)
            l.last_read = std::min(l.last_read, c->input->owner->sort_order);
        lives.push_back(l);
    }
    ASSERT_GE(lives.size(), static_cast<size_t>(count - 2));
    size_t most_alive = 0;
    for (const life& at : lives) {
        const auto alive = std::count_if(lives.begin(), lives.end(), [&](const life& l) {
            return l.last_read <= at.rank && at.rank <= l.rank;
        });
        most_alive = std::max(most_alive, static_cast<size_t>(alive));
    }
    EXPECT_GE(most_alive, 5U);
    std::vector<USampBlock*> blocks;
    for (const life& a : lives) {
        blocks.push_back(a.block);
        for (const life& b : lives) {
            if (&a == &b || a.block != b.block || a.rank <= b.rank) continue;
            EXPECT_GT(a.last_read, b.rank) << "an output written at " << b.rank
                                           << " takes the block of one still read at " << a.last_read;
        }
    }
    std::sort(blocks.begin(), blocks.end());
    EXPECT_EQ(static_cast<size_t>(std::unique(blocks.begin(), blocks.end()) - blocks.begin()), most_alive);
    top.close();
}

} // namespace
} // namespace kv::sharing_test
