#include "model/base/control.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace kv {
namespace {

// A control that logs its handler calls and what it read from its variable.
template <class T, class Meta>
class LoggingControl : public control_std<T, Meta> {
  public:
    std::vector<std::string>* log = nullptr;
    std::vector<T> seen;

    void on_value_changed() override {
        if (log != nullptr) log->push_back("value");
        seen.push_back(this->get_attached()->get_value());
    }
    void on_metadata_changed() override {
        if (log != nullptr) log->push_back("metadata");
    }
};

// Attaching a typed control to a feature of every other type must fail and leave both sides
// untouched.
template <class T, class Meta>
void expect_refuses(generic_feature& feature, const char* what) {
    const size_t before = feature.get_control_count();
    control_std<T, Meta> c;
    EXPECT_FALSE(c.attach_to(&feature)) << what;
    EXPECT_EQ(c.get_variable(), (&variable_dummy<T, Meta>::shared())) << what;
    EXPECT_FALSE(c.is_attached()) << what;
    EXPECT_EQ(feature.get_control_count(), before) << what;
}

TEST(Control, AttachRefusesEveryOtherType) {
    variable_bool b;
    variable_int i;
    variable_float f;
    variable_enum e;
    variable_text t;
    generic_event ev;

    expect_refuses<float, MetaData_float>(i, "float control on int variable");
    expect_refuses<int, MetaData_none>(f, "int control on float variable");
    expect_refuses<int, MetaData_none>(b, "int control on bool variable");
    expect_refuses<bool, MetaData_none>(e, "bool control on enum variable");
    expect_refuses<short, MetaData_enum>(t, "enum control on text variable");
    expect_refuses<std::string, MetaData_filename>(ev, "text control on an event");
    // Same value type, other metadata kind: still another type.
    expect_refuses<float, MetaData_none>(f, "float/none control on float/float variable");
}

TEST(Control, AttachTellsMetadataThenValueOnce) {
    variable_enum e;
    e.set_text("a,b,c");
    e.set_value(2);
    std::vector<std::string> log;
    LoggingControl<short, MetaData_enum> c;
    c.log = &log;
    ASSERT_TRUE(c.attach_to(&e));
    EXPECT_EQ(log, (std::vector<std::string>{"metadata", "value"}));
    EXPECT_EQ(c.seen, std::vector<short>{2});
    EXPECT_TRUE(c.is_attached());
    EXPECT_EQ(c.get_variable(), &e);
    EXPECT_EQ(e.get_control_count(), 1u);
}

TEST(Control, TextControlReadsAndSetsItsVariable) {
    variable_text t;
    control_std<std::string, MetaData_filename> c;
    ASSERT_TRUE(c.attach_to(&t));
    c.set_value("hello");
    EXPECT_EQ(t.get_value(), "hello");
    t.set_value("world");
    EXPECT_EQ(c.get_value(), "world");
}

TEST(Control, DyingEitherSideLeavesNoDanglingPointer) {
    LoggingControl<float, MetaData_float> c;
    {
        variable_float f;
        ASSERT_TRUE(c.attach_to(&f));
    }
    EXPECT_FALSE(c.is_attached());
    EXPECT_EQ(c.get_variable(), (&variable_dummy<float, MetaData_float>::shared()));

    variable_float f;
    {
        control_std<float, MetaData_float> shortlived;
        ASSERT_TRUE(shortlived.attach_to(&f));
        EXPECT_EQ(f.get_control_count(), 1u);
    }
    EXPECT_EQ(f.get_control_count(), 0u);
    f.set_value(3.0f); // would reach the dead control if it were still listed
}

struct Owner : has_features {
    std::vector<std::pair<std::string, generic_control*>> calls;
    void OnControlValueChanged(generic_control* c) override { calls.emplace_back("value", c); }
    void OnControlMetadataChanged(generic_control* c) override { calls.emplace_back("metadata", c); }
};

TEST(Control, AddinForwardsToItsOwnerWithItsOwnPointer) {
    Owner owner;
    control_addin<bool, MetaData_none> first(&owner);
    control_addin<short, MetaData_enum> second(&owner);
    variable_bool b;
    variable_enum e;
    ASSERT_TRUE(first.attach_to(&b));
    ASSERT_TRUE(second.attach_to(&e));
    owner.calls.clear();

    b.set_value(true);
    e.set_text("x,y");
    const std::vector<std::pair<std::string, generic_control*>> expected = {
        {"value", &first}, {"metadata", &second}, {"value", &second}};
    EXPECT_EQ(owner.calls, expected);
}

// --- Relay ------------------------------------------------------------------------------------

TEST(ControlRelay, MirrorsTheVariableItIsAttachedTo) {
    variable_enum source;
    source.set_text("a,b,c");
    source.set_value(1);

    control_relay<short, MetaData_enum> relay;
    std::vector<std::string> log;
    LoggingControl<short, MetaData_enum> widget;
    widget.log = &log;
    ASSERT_TRUE(widget.attach_to(&relay)); // a relay is a variable of its type
    ASSERT_TRUE(relay.attach_to(&source));
    EXPECT_EQ(relay.get_value(), 1);
    EXPECT_EQ(relay.get_metadata()->get_text(), "a,b,c");
    // The widget's own attach, then the relay's: its metadata change, then its value change.
    EXPECT_EQ(log, (std::vector<std::string>{"metadata", "value", "metadata", "value", "value"}));
    log.clear();
    widget.seen.clear();

    source.set_value(2);
    EXPECT_EQ(widget.seen, std::vector<short>{2});

    widget.get_attached()->set_value(0); // the widget sets the relay
    EXPECT_EQ(source.get_value(), 0);
    EXPECT_EQ(widget.seen, (std::vector<short>{2, 0}));

    relay.set_value_quiet(2);
    EXPECT_EQ(source.get_value(), 2);
    EXPECT_EQ(widget.seen.size(), 2u);

    log.clear();
    source.set_text("x,y,z");
    // The relay passes the metadata change on (metadata, value), then the source's own value
    // call that follows every metadata change.
    EXPECT_EQ(log, (std::vector<std::string>{"metadata", "value", "value"}));
}

TEST(ControlRelay, SourceDyingLeavesRelayOnItsDummy) {
    control_relay<int, MetaData_none> relay;
    LoggingControl<int, MetaData_none> widget;
    ASSERT_TRUE(widget.attach_to(&relay));
    {
        variable_int source;
        ASSERT_TRUE(relay.attach_to(&source));
        source.set_value(4);
        EXPECT_EQ(widget.seen.back(), 4);
    }
    EXPECT_FALSE(relay.is_attached());
    EXPECT_EQ(relay.get_value(), 0);
    relay.set_value(9); // goes to the dummy, which ignores it
    EXPECT_EQ(relay.get_value(), 0);
    EXPECT_TRUE(widget.is_attached());
}

// --- Chains of relays -------------------------------------------------------------------------

using enum_relay = control_relay<short, MetaData_enum>;

// Counts what it is told and keeps what it read then.
struct Watcher : control_std<short, MetaData_enum> {
    int metadata = 0;
    int values = 0;
    short last = -1;
    std::string list;

    void on_metadata_changed() override {
        ++metadata;
        list = get_attached()->get_metadata()->get_text();
    }
    void on_value_changed() override {
        ++values;
        last = get_attached()->get_value();
    }
};

// n relays, each watched by a control, relay i's control face on relay i + 1, linked first to last
// as a document's modules are read: list memories each mirroring the next. The source at the far
// end is linked by the test.
struct RelayChain {
    explicit RelayChain(size_t n) {
        for (size_t i = 0; i < n; ++i) {
            relays.push_back(std::make_unique<enum_relay>());
            watchers.push_back(std::make_unique<Watcher>());
            watchers.back()->attach_to(relays.back().get());
        }
        for (size_t i = 0; i + 1 < n; ++i) relays[i]->attach_to(relays[i + 1].get());
        source->set_text("a,b,c");
        source->set_value(2);
    }
    int told() const {
        int sum = 0;
        for (const auto& w : watchers) sum += w->metadata + w->values;
        return sum;
    }
    void forget() {
        for (auto& w : watchers) w->metadata = w->values = 0;
    }
    // The first watcher whose counts or reading differ from those given; the count when none does.
    size_t first_other(int metadata, int values, short last, const std::string& list) const {
        for (size_t i = 0; i < watchers.size(); ++i) {
            const Watcher& w = *watchers[i];
            if (w.metadata != metadata || w.values != values || w.last != last || w.list != list) return i;
        }
        return watchers.size();
    }

    std::unique_ptr<variable_enum> source = std::make_unique<variable_enum>();
    std::vector<std::unique_ptr<enum_relay>> relays;
    std::vector<std::unique_ptr<Watcher>> watchers;
};

// Every level of a chain hears a change as a control of the source itself would (a metadata
// change: metadata, value, value; a value change: one value), so telling a chain costs in
// proportion to its length; before, each level heard one value change more than the one below it
// and linking a chain of n grew with n cubed.
TEST(ControlRelayChain, EveryLevelIsToldOnceAndReadsTheFarEnd) {
    constexpr size_t n = 256;
    RelayChain chain(n);
    // Linking onto a chain that ends nowhere changes nothing the relays above see.
    EXPECT_LE(chain.told(), static_cast<int>(6 * n));

    chain.forget();
    ASSERT_TRUE(chain.relays.back()->attach_to(chain.source.get()));
    EXPECT_EQ(chain.first_other(1, 2, 2, "a,b,c"), n);

    chain.forget();
    chain.source->set_text("x,y");
    EXPECT_EQ(chain.first_other(1, 2, 2, "x,y"), n);

    chain.forget();
    chain.source->set_value(1);
    EXPECT_EQ(chain.first_other(0, 1, 1, "x,y"), n);

    // A control at the top sets the far end, and every level hears it once.
    chain.forget();
    chain.watchers.front()->get_attached()->set_value(0);
    EXPECT_EQ(chain.source->get_value(), 0);
    EXPECT_EQ(chain.first_other(0, 1, 0, "x,y"), n);

    chain.relays[n / 2]->set_value_quiet(2);
    EXPECT_EQ(chain.source->get_value(), 2);
    EXPECT_EQ(chain.told(), static_cast<int>(n));
}

// Each relay reads the far end of what is left of its chain after a link is cut (as unbinding a
// wire does), a middle relay or the source dies, or the chain is joined again.
TEST(ControlRelayChain, ReadsFollowTheChainWhenItIsCutJoinedOrLosesALink) {
    constexpr size_t n = 12;
    constexpr size_t k = 5;
    using dummy = variable_dummy<short, MetaData_enum>;
    struct Case {
        const char* what;
        std::function<void(RelayChain&)> change;
        size_t first_on_source; // relays from here on read the source, those before it the dummy
    };
    const Case cases[] = {
        {"unbound in the middle",
         [](RelayChain& c) {
             c.relays[k]->detach();
             c.relays[k]->detach_quiet();
         },
         k + 1},
        {"middle relay dies", [](RelayChain& c) { c.relays[k].reset(); }, k + 1},
        {"source dies", [](RelayChain& c) { c.source.reset(); }, n},
        {"unbound, then joined again",
         [](RelayChain& c) {
             c.relays[k]->detach();
             c.relays[k]->detach_quiet();
             c.relays[k]->attach_to(c.relays[k + 1].get());
         },
         0},
        {"the end moved to another source",
         [](RelayChain& c) {
             c.relays.back()->detach();
             c.relays.back()->detach_quiet();
             auto other = std::make_unique<variable_enum>();
             other->set_text("p,q");
             c.relays.back()->attach_to(other.get());
             c.source = std::move(other);
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RelayChain chain(n);
        ASSERT_TRUE(chain.relays.back()->attach_to(chain.source.get()));
        c.change(chain);
        for (size_t i = 0; i < n; ++i) {
            if (chain.relays[i] == nullptr) continue;
            SCOPED_TRACE(i);
            const bool on_source = i >= c.first_on_source;
            EXPECT_EQ(chain.relays[i]->get_metadata(),
                      on_source ? chain.source->get_metadata() : dummy::shared().get_metadata());
            EXPECT_EQ(chain.relays[i]->get_value(),
                      on_source ? chain.source->get_value() : dummy::shared().get_value());
        }
        if (chain.source != nullptr && c.first_on_source == 0) {
            // Joined again: the watchers above the joint were told what they read now.
            EXPECT_EQ(chain.watchers.front()->list, chain.source->get_metadata()->get_text());
            chain.relays.front()->set_value(1);
            EXPECT_EQ(chain.source->get_value(), 1);
        }
    }
}

// --- Loops of relays --------------------------------------------------------------------------

// A watcher that gives up on a change told round a loop past any bound a loop-free chain reaches,
// so that a loop told for ever fails the test instead of running out of stack.
struct BoundedWatcher : Watcher {
    void on_metadata_changed() override {
        Watcher::on_metadata_changed();
        check();
    }
    void on_value_changed() override {
        Watcher::on_value_changed();
        check();
    }
    void check() const {
        if (metadata + values > 100) throw std::runtime_error("a change went round a loop of relays");
    }
};

// A list memory's output wired back into its own chain links relays in a loop. A change told to
// any relay of the loop, or of a relay hanging from it, ends; every relay reads the dummy as an
// unattached one does; and with the closing link moved onto a source, the whole chain follows it
// and is told of its changes again.
TEST(ControlRelayLoop, AChangeToldToALoopEndsAndTheCutLoopFollowsASourceAgain) {
    using dummy = variable_dummy<short, MetaData_enum>;
    struct Case {
        const char* what;
        size_t n;
        std::vector<std::pair<size_t, size_t>> links; // relay first's control face on relay second
    };
    const Case cases[] = {
        {"a relay on itself", 1, {{0, 0}}},
        {"two relays on each other", 2, {{1, 0}, {0, 1}}},
        {"two, linked the other way round", 2, {{0, 1}, {1, 0}}},
        {"a ring of three with a relay hanging from it", 4, {{3, 1}, {1, 2}, {2, 0}, {0, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::unique_ptr<enum_relay>> relays;
        std::vector<std::unique_ptr<BoundedWatcher>> watchers;
        for (size_t i = 0; i < c.n; ++i) {
            relays.push_back(std::make_unique<enum_relay>());
            watchers.push_back(std::make_unique<BoundedWatcher>());
            watchers.back()->attach_to(relays.back().get());
        }
        const auto forget = [&] {
            for (auto& w : watchers) w->metadata = w->values = 0;
        };
        for (const auto& [from, to] : c.links) EXPECT_NO_THROW(relays[from]->attach_to(relays[to].get()));

        for (size_t i = 0; i < c.n; ++i) {
            SCOPED_TRACE(i);
            forget();
            EXPECT_NO_THROW(relays[i]->on_value_changed());
            EXPECT_EQ(watchers[i]->values, 1);
            forget();
            EXPECT_NO_THROW(relays[i]->on_metadata_changed());
            EXPECT_EQ(watchers[i]->metadata, 1);
            EXPECT_EQ(watchers[i]->values, 1);
            for (const auto& w : watchers) EXPECT_LE(w->metadata + w->values, 2);
            EXPECT_NO_THROW(relays[i]->set_value(2));
            EXPECT_EQ(relays[i]->get_value(), dummy::shared().get_value());
            EXPECT_EQ(relays[i]->get_metadata(), dummy::shared().get_metadata());
        }

        // The last link closed the loop; moving it onto a source cuts the loop.
        variable_enum source;
        source.set_text("a,b,c");
        source.set_value(2);
        enum_relay& closing = *relays[c.links.back().first];
        closing.detach();
        closing.detach_quiet();
        ASSERT_TRUE(closing.attach_to(&source));
        forget();
        source.set_value(1);
        for (size_t i = 0; i < c.n; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(relays[i]->get_metadata(), source.get_metadata());
            EXPECT_EQ(watchers[i]->values, 1);
            EXPECT_EQ(watchers[i]->last, 1);
        }
    }
}

// --- Event trigger ----------------------------------------------------------------------------

struct CountingEvent : generic_event {
    int fired = 0;
    void fire() override { ++fired; }
};

TEST(EventTrigger, AttachesOnlyToEventsAndFiresThem) {
    event_trigger_control trigger;
    variable_bool not_an_event;
    EXPECT_FALSE(trigger.attach_to_event(&not_an_event));
    EXPECT_FALSE(trigger.is_attached());
    EXPECT_EQ(not_an_event.get_control_count(), 0u);
    trigger.trigger(); // nothing attached: nothing happens

    CountingEvent event;
    ASSERT_TRUE(trigger.attach_to_event(&event));
    EXPECT_TRUE(trigger.is_attached());
    EXPECT_EQ(event.get_control_count(), 1u);
    trigger.trigger();
    trigger.trigger();
    EXPECT_EQ(event.fired, 2);
}

struct Pressable {
    int presses = 0;
    void press() { ++presses; }
};

TEST(EventTrigger, FiresAMemberFunctionEventAndForgetsADyingEvent) {
    Pressable target;
    event_trigger_control trigger;
    {
        feature_event_cug event(&target, &Pressable::press);
        ASSERT_TRUE(trigger.attach_to_event(&event));
        trigger.trigger();
    }
    EXPECT_EQ(target.presses, 1);
    EXPECT_FALSE(trigger.is_attached());
    trigger.trigger();
    EXPECT_EQ(target.presses, 1);

    CountingEvent event;
    {
        event_trigger_control shortlived;
        ASSERT_TRUE(shortlived.attach_to_event(&event));
    }
    EXPECT_EQ(event.get_control_count(), 0u);
}

} // namespace
} // namespace kv
