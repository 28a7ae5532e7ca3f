#include "engine/ug_container.h"

#include "common/interface_object.h"
#include "engine/kv_exception.h"
#include "engine/scheduler.h"
#include "tools/engine_harness.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace kv {
namespace {

// A module with one audio input (0), one float parameter (1) and one audio output (2).
class ug_node : public ug_base {
  public:
    explicit ug_node(uint32_t module_flags = 0) {
        flags = module_flags;
        set_sub_process(&ug_base::sub_process_idle);
    }
    std::unique_ptr<ug_base> create_new() override { return std::make_unique<ug_node>(flags); }
    void list_plugs(InterfaceObjectArray& plugs) override {
        plugs.emplace_back(nullptr, "In", DR_IN, DT_FSAMPLE, "0", "", 0, "", nullptr);
        plugs.emplace_back(&param, "Param", DR_PARAMETER, DT_FLOAT, "0", "", 0, "", nullptr);
        plugs.emplace_back(nullptr, "Out", DR_OUT, DT_FSAMPLE, "0", "", 0, "", nullptr);
    }
    UPlug* in() const { return plugs[0].get(); }
    UPlug* par() const { return plugs[1].get(); }
    UPlug* out() const { return plugs[2].get(); }
    float param = 0.0f;
};

class ug_note_node : public ug_node, public voice_note_source {
  public:
    ug_note_node() : ug_node(UGF_RUNS_EARLY | UGF_STAYS_WITH_VOICE | UGF_POLYPHONIC) {}
    std::unique_ptr<ug_base> create_new() override { return std::make_unique<ug_note_node>(); }
    bool creates_voices() const noexcept override { return true; }
};

// A panel control on a given controller.
class ug_test_control : public ug_base, public controller_client {
  public:
    ug_test_control(int32_t controller, int32_t parameter) : controller_(controller), parameter_(parameter) {}
    std::unique_ptr<ug_base> create_new() override {
        return std::make_unique<ug_test_control>(controller_, parameter_);
    }
    int32_t get_midi_controller() const noexcept override { return controller_; }
    int32_t get_midi_parameter_number() const noexcept override { return parameter_; }
    float get_normalised_value() const noexcept override { return 0.25f; }
    void set_controller(int32_t c) { controller_ = c; }

  private:
    int32_t controller_;
    int32_t parameter_;
};

class GraphTest : public ::testing::Test {
  protected:
    template <class T, class... Args>
    T* add(ug_container& c, Args&&... args) {
        return test::add_with_plugs<T>(c, master, std::forward<Args>(args)...);
    }
    std::unique_ptr<ug_container> make_container() {
        auto c = std::make_unique<ug_container>();
        c->master = &master;
        return c;
    }
    // A container wall plug and its inside partner on the I/O module.
    static UPlug* wall_plug(ug_container& c, int32_t direction) {
        UPlug* outer = c.add_plug(std::make_unique<UPlug>(&c, direction, DT_FSAMPLE));
        outer->allocate_value_storage();
        ug_base* io = c.get_io_mod();
        UPlug* inner =
            io->add_plug(std::make_unique<UPlug>(io, direction == DR_IN ? DR_OUT : DR_IN, DT_FSAMPLE));
        inner->allocate_value_storage();
        outer->partner = inner;
        inner->partner = outer;
        return outer;
    }
    static ug_base* source_of(const UPlug* in) { return in->connectors.front()->output->owner; }

    test::fake_engine_host host;
    KvAudioMaster master{&host};
    std::unique_ptr<ug_container> top = make_container();
};

TEST_F(GraphTest, AChainRunsFromItsHeadAndAParameterFeederIsOrderedByTheScan) {
    auto* a = add<ug_node>(*top);
    auto* b = add<ug_node>(*top);
    auto* c = add<ug_node>(*top);
    auto* d = add<ug_node>(*top);
    auto* early = add<ug_node>(*top, UGF_RUNS_EARLY);
    connect_plugs(a->out(), b->in());
    connect_plugs(b->out(), c->in());
    connect_plugs(d->out(), c->par());
    top->sort_modules();
    EXPECT_EQ(a->sort_order, 8);
    EXPECT_EQ(b->sort_order, 4);
    EXPECT_EQ(c->sort_order, 0);
    EXPECT_EQ(d->sort_order, 1);
    EXPECT_EQ(early->sort_order, 200);

    // Voices keep their modules in ascending order once made.
    top->create_voices();
    std::vector<int32_t> orders;
    for (const auto& m : top->voice_at(0).modules) orders.push_back(m->sort_order);
    EXPECT_EQ(orders, (std::vector<int32_t>{0, 1, 4, 8, 200}));
}

// A module feeding a parameter of every module of a long chain and two sinks waits until the last
// of them is ordered, and then runs before all of them; modules of one order stand in a voice in the
// reverse of the order they joined in.
TEST_F(GraphTest, AModuleFeedingAWholeChainIsOrderedAfterTheLastModuleItFeeds) {
    constexpr int length = 1000;
    auto* hub = add<ug_node>(*top);
    std::vector<ug_node*> chain;
    for (int i = 0; i < length; ++i) {
        chain.push_back(add<ug_node>(*top));
        if (i > 0) connect_plugs(chain[static_cast<size_t>(i - 1)]->out(), chain.back()->in());
    }
    auto* sink1 = add<ug_node>(*top);
    auto* sink2 = add<ug_node>(*top);
    for (ug_node* m : chain) connect_plugs(hub->out(), m->par());
    connect_plugs(hub->out(), sink1->in());
    connect_plugs(hub->out(), sink2->in());
    top->sort_modules();
    for (int i = 0; i < length; ++i)
        ASSERT_EQ(chain[static_cast<size_t>(i)]->sort_order, 4 * (length - 1 - i)) << "module " << i;
    EXPECT_EQ(sink1->sort_order, 0);
    EXPECT_EQ(sink2->sort_order, 0);
    EXPECT_EQ(hub->sort_order, 4 * length);

    top->create_voices();
    std::vector<ug_base*> expected{sink2, sink1};
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) expected.push_back(*it);
    expected.push_back(hub);
    std::vector<ug_base*> voice;
    for (const auto& m : top->voice_at(0).modules) voice.push_back(m.get());
    EXPECT_EQ(voice, expected);
}

// A seeded tangle as a large patch has it: modules joined in no particular order, each fed by a
// few earlier ones, hubs feeding the parameters of hundreds (the hidden value setters), modules
// that run early, and loose ends. The orders are those recorded from the
// sort before it kept its place along a module's wires; any change would change renders.
TEST_F(GraphTest, ALargeTangleKeepsTheRecordedOrder) {
    constexpr size_t count = 3000;
    uint32_t seed = 12345;
    const auto next = [&seed](uint32_t below) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % below;
    };
    // rank[i]: the module's place in a hidden downstream-first order; wires only go down it.
    std::vector<ug_node*> by_rank(count);
    std::vector<size_t> join(count);
    for (size_t i = 0; i < count; ++i) join[i] = i;
    for (size_t i = count - 1; i > 0; --i) std::swap(join[i], join[next(static_cast<uint32_t>(i + 1))]);
    std::vector<ug_node*> joined;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t flags = next(50) == 0 ? UGF_RUNS_EARLY : 0u;
        joined.push_back(add<ug_node>(*top, flags));
        by_rank[join[i]] = joined.back();
    }
    // An input takes one wire (a second would need the engine's adder): each module's In and
    // Param are taken by the first wire that reaches them.
    std::unordered_set<const UPlug*> taken;
    const auto wire = [&taken](ug_node* from, ug_node* to) {
        for (UPlug* in : {to->in(), to->par()})
            if (taken.insert(in).second) {
                connect_plugs(from->out(), in);
                return;
            }
    };
    for (size_t hub = 0; hub < 5; ++hub) {
        for (int k = 0; k < 300; ++k)
            wire(by_rank[count - 1 - hub], by_rank[next(static_cast<uint32_t>(count - 5))]);
    }
    for (size_t r = 1; r < count; ++r) {
        const uint32_t wires = next(4); // 0 to 3 wires to modules further down
        for (uint32_t w = 0; w < wires; ++w) wire(by_rank[r], by_rank[next(static_cast<uint32_t>(r))]);
    }
    top->sort_modules();

    uint64_t hash = 1469598103934665603ull;
    const auto mix = [&hash](uint64_t v) {
        hash ^= v;
        hash *= 1099511628211ull;
    };
    for (const ug_node* m : joined) mix(static_cast<uint64_t>(static_cast<uint32_t>(m->sort_order)));
    EXPECT_EQ(hash, 8304973145488221604ull);
}

// A loop is refused naming the modules where the order broke: the two ends of a path that comes
// back, or one module twice when it feeds itself (a parameter feeder beside it is not part of it).
TEST_F(GraphTest, AFeedbackPathIsRefusedNamingTheModulesItJoins) {
    struct loop_case {
        const char* name;
        // Wires the loop among new modules of the container; the modules the refusal must name.
        std::function<std::pair<ug_base*, ug_base*>(ug_container&)> wire;
    };
    const loop_case cases[] = {
        {"two modules feeding each other",
         [this](ug_container& c) {
             auto* a = add<ug_node>(c);
             auto* b = add<ug_node>(c);
             connect_plugs(a->out(), b->in());
             connect_plugs(b->out(), a->in());
             return std::pair<ug_base*, ug_base*>{a, b};
         }},
        {"a module wired to itself",
         [this](ug_container& c) {
             auto* up = add<ug_node>(c);
             auto* m = add<ug_node>(c);
             connect_plugs(up->out(), m->par());
             connect_plugs(m->out(), m->in());
             return std::pair<ug_base*, ug_base*>{m, m};
         }},
    };
    for (const loop_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<ug_container> graph = make_container();
        const auto [first, second] = c.wire(*graph);
        try {
            graph->sort_modules();
            ADD_FAILURE() << "a loop was ordered";
        } catch (const KvException& e) {
            EXPECT_EQ(e.code(), KvException::feedback_path);
            EXPECT_EQ(e.data1(), first);
            EXPECT_EQ(e.data2(), second);
            EXPECT_STREQ(e.what(), "feedback path in the engine graph");
        }
    }
}

TEST_F(GraphTest, ContainerWallsLeaveTheSignalPath) {
    auto* s = add<ug_node>(*top);
    auto* k = add<ug_node>(*top);
    ug_container* sub = static_cast<ug_container*>(top->add_module(make_container()));
    UPlug* sub_in = wall_plug(*sub, DR_IN);
    UPlug* sub_out = wall_plug(*sub, DR_OUT);
    auto* g = add<ug_node>(*sub);
    connect_plugs(s->out(), sub_in);
    connect_plugs(sub_in->partner, g->in());
    connect_plugs(g->out(), sub_out->partner);
    connect_plugs(sub_out, k->in());

    top->bypass_io_plugs();
    EXPECT_FALSE(sub_in->is_connected());
    EXPECT_FALSE(sub_out->is_connected());
    ASSERT_EQ(g->in()->connectors.size(), 1u);
    EXPECT_EQ(source_of(g->in()), s);
    ASSERT_EQ(k->in()->connectors.size(), 1u);
    EXPECT_EQ(source_of(k->in()), g);

    top->sort_modules();
    EXPECT_EQ(k->sort_order, 0);
    EXPECT_EQ(g->sort_order, 4);
    EXPECT_EQ(s->sort_order, 8);
}

TEST_F(GraphTest, NoteSourcesInNestedContainersAreRefused) {
    // root > first > deeper, the inner note source in deeper; code 2 names the container that
    // holds the inner note source's container.
    struct build {
        const char* name;
        bool outer_source_first; // the root's note source is added before the inner one
        bool sibling;            // the second note source sits in a sibling of first instead
        bool first_built_apart;  // first (with deeper and its source) joins root only afterwards
        int root_modules;        // plain modules in root before the outer note source
    };
    const build cases[] = {
        {"outer first", true, false, false, 0},
        {"inner first", false, false, false, 0},
        {"inner first, many modules beside", false, false, false, 200},
        {"inner built apart, then joined", false, false, true, 0},
        {"siblings", true, true, false, 0},
        {"siblings beside many modules", false, true, false, 200},
    };
    for (const build& b : cases) {
        SCOPED_TRACE(b.name);
        auto root = make_container();
        for (int i = 0; i < b.root_modules; ++i) add<ug_node>(*root);
        auto apart = make_container();
        ug_container* first = b.first_built_apart
                                  ? apart.get()
                                  : static_cast<ug_container*>(root->add_module(make_container()));
        ug_container* deeper = static_cast<ug_container*>(first->add_module(make_container()));
        ug_container* sibling = static_cast<ug_container*>(root->add_module(make_container()));
        ug_container* outer = b.sibling ? sibling : root.get();
        auto run = [&] {
            if (b.outer_source_first) add<ug_note_node>(*outer);
            add<ug_note_node>(*deeper);
            if (b.first_built_apart) root->add_module(std::move(apart));
            if (!b.outer_source_first) add<ug_note_node>(*outer);
        };
        if (b.sibling) {
            EXPECT_NO_THROW(run());
            continue;
        }
        try {
            run();
            FAIL() << "nested note sources were accepted";
        } catch (const KvException& e) {
            EXPECT_EQ(e.code(), KvException::nested_note_allocators);
            EXPECT_EQ(e.data1(), first);
            EXPECT_EQ(e.data2(), nullptr);
        }
    }
}

TEST_F(GraphTest, ANoteSourceInASubContainerAddedToOneThatHoldsOneIsRefused) {
    add<ug_note_node>(*top);
    auto sub = make_container();
    add<ug_note_node>(*sub);
    try {
        top->add_module(std::move(sub));
        FAIL() << "nested note sources were accepted";
    } catch (const KvException& e) {
        EXPECT_EQ(e.code(), KvException::nested_note_allocators);
        EXPECT_EQ(e.data1(), top.get());
    }
}

TEST_F(GraphTest, ControllersAreFiledByNumberAndRpnNeedsItsParameter) {
    auto* rpn = add<ug_test_control>(*top, 101, 7);
    auto* volume = add<ug_test_control>(*top, 7, 0);
    top->register_controller(rpn);
    top->register_controller(volume);
    EXPECT_EQ(top->controllers[6].size(), 1u);
    EXPECT_EQ(top->controllers[7].size(), 1u);

    master.attach_container(top.get());
    const sample_time t = 5;
    top->dispatch_controller(t, 6, 3, -1, 0.5f); // another RPN: not this control's
    top->dispatch_controller(t, 6, 7, -1, 0.5f);
    top->dispatch_controller(t, 7, -1, -1, 0.75f);
    ASSERT_EQ(rpn->event_count(), 1);
    EXPECT_EQ(rpn->first_event()->kind, UET_CONTROLLER);
    EXPECT_EQ(rpn->first_event()->a, 6);
    EXPECT_EQ(rpn->first_event()->value_float(), 0.5f);
    ASSERT_EQ(volume->event_count(), 1);
    EXPECT_EQ(volume->first_event()->value_float(), 0.75f);

    volume->set_controller(10);
    top->register_controller(volume);
    EXPECT_TRUE(top->controllers[7].empty());
    EXPECT_EQ(top->controllers[10].size(), 1u);
}

TEST_F(GraphTest, ProgramChangesReachTheModulesOfTheirDomainOnly) {
    auto* mine = add<ug_node>(*top);
    auto* other = add<ug_node>(*top);
    mine->program_domain = top.get();
    top->program_domain = top.get();
    auto elsewhere = make_container();
    other->program_domain = elsewhere.get();
    master.attach_container(top.get());
    top->add_event(top->make_event(0, UET_PROG_CHANGE, 12), true);
    master.process_span(master.block_size());
    // Handled in the next block: delivered at the piece end.
    bool seen = false;
    for (ug_event* e = mine->first_event(); e; e = e->next) seen |= e->kind == UET_PROG_CHANGE && e->a == 12;
    EXPECT_TRUE(seen);
    EXPECT_FALSE(other->has_events());
    top->close();
}

TEST_F(GraphTest, APatchManagerIsFoundUpTheChain) {
    ug_container* sub = static_cast<ug_container*>(top->add_module(make_container()));
    auto* inner = add<ug_node>(*sub);
    alignas(16) static std::byte cell[16];
    auto* manager = reinterpret_cast<dsp_patch_manager*>(cell); // never dereferenced
    top->set_patch_manager(patch_manager_ptr(manager, [](dsp_patch_manager*) {}));
    EXPECT_EQ(inner->get_patch_manager(), manager);
    EXPECT_EQ(sub->get_patch_manager(), manager);
}

// Each container stores the two plugs only the editor reads: a value one graph takes must never
// show up in another graph.
TEST_F(GraphTest, EachContainerKeepsItsOwnEditorOnlyPlugValues) {
    auto other = make_container();
    for (ug_container* c : {top.get(), other.get()}) test::make_plugs(*c, master);
    // The wall's spare plug gets an engine plug only from a wire, so the parameters come first:
    // the polyphony, then the two plugs only the editor uses.
    struct row {
        size_t plug;
        int32_t datatype;
        const char* given;
        double read;
    };
    for (const row& r : std::initializer_list<row>{{1, DT_BOOL, "1", 1.0}, {2, DT_ENUM, "2", 2.0}}) {
        ASSERT_GT(top->plugs.size(), r.plug);
        UPlug* mine = top->plugs[r.plug].get();
        UPlug* theirs = other->plugs[r.plug].get();
        ASSERT_EQ(mine->datatype, r.datatype) << r.plug;
        const auto value = [](const UPlug* p) {
            return p->datatype == DT_BOOL ? (p->value_bool() ? 1.0 : 0.0)
                                          : static_cast<double>(p->value_enum());
        };
        mine->set_value_from_text(r.given);
        EXPECT_EQ(value(mine), r.read) << r.plug;
        EXPECT_EQ(value(theirs), 0.0) << r.plug << ": the other container saw the value";
        theirs->set_value_from_text("0");
        EXPECT_EQ(value(mine), r.read) << r.plug << ": the other container's value reached this one";
    }
}

} // namespace
} // namespace kv
