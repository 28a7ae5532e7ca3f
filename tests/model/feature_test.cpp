/*
 * Exercises how a variable tells its attached controls about a change, how an owner hears of it
 * after them, and how published features are looked up by name. The recording controls write into
 * a shared log, so a test sets a value, destroys something or detaches a control, and then
 * compares the log with the exact sequence it expects. Entries ending in ":value" come from a
 * change, those ending in ":quiet" from a variable that is going away. The log has to outlive the
 * controls, which hold a reference to it.
 */
#include "model/base/feature.h"
#include "model/base/variable.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kv {
namespace {

using Log = std::vector<std::string>;

// A control as the typed controls behave towards their feature: remembers what it is attached
// to, detaches when destroyed, and logs every call.
struct RecordingControl : generic_control {
    RecordingControl(std::string name_, Log& log_) : name(std::move(name_)), log(log_) {}
    // Detaching here, not in the base destructor, means that virtual calls made on the way still
    // reach this class and its members are still alive.
    ~RecordingControl() override { detach(); }
    bool attach_to(generic_feature* f) override {
        feature = f;
        return generic_control::attach_to(f);
    }
    // Only forgets the feature and makes no call back into it, since the feature may be in the
    // middle of its own destruction.
    void detach_quiet() override {
        log.push_back(name + ":quiet");
        feature = nullptr;
    }
    // The entry is logged before the action runs, so it stands even when the action detaches
    // controls or destroys the variable.
    void on_value_changed() override {
        log.push_back(name + ":value");
        if (action) action();
    }
    void on_metadata_changed() override { log.push_back(name + ":meta"); }
    generic_feature* get_variable() override { return feature; }
    bool is_attached() override { return feature != nullptr; }

    std::string name;
    Log& log;
    generic_feature* feature = nullptr;
    std::function<void()> action;
};

// The list may hold one control several times: with a, b, a attached, one change gives three
// calls, and a single remove_control(&a) leaves just b.
TEST(Feature, ControlsAreToldInAttachmentOrderOncePerEntry) {
    Log log;
    variable<int, MetaData_none> v;
    RecordingControl a("a", log), b("b", log);
    a.attach_to(&v);
    b.attach_to(&v);
    v.add_control(&a); // attached twice
    v.set_value(3);
    EXPECT_EQ(log, (Log{"a:value", "b:value", "a:value"}));

    log.clear();
    v.remove_control(&a); // both entries go
    EXPECT_FALSE(v.has_control(&a));
    v.remove_control(&a); // not attached: ignored
    v.set_value(4);
    EXPECT_EQ(log, (Log{"b:value"}));
}

// The variable's scope ends while both controls are alive. They hear the quiet detachment in
// attachment order and no value change.
TEST(Feature, DyingFeatureMovesItsControlsOffWithoutDeletingThem) {
    Log log;
    RecordingControl a("a", log), b("b", log);
    {
        variable<bool, MetaData_none> v;
        a.attach_to(&v);
        b.attach_to(&v);
    }
    EXPECT_EQ(log, (Log{"a:quiet", "b:quiet"}));
    EXPECT_FALSE(a.is_attached());
    EXPECT_FALSE(b.is_attached());
}

// The opposite order of destruction: the control goes first and must take its entry along, or the
// later set_value would call a dead object.
TEST(Feature, DyingControlLeavesTheList) {
    Log log;
    variable<int, MetaData_none> v;
    {
        RecordingControl a("a", log);
        a.attach_to(&v);
        EXPECT_EQ(v.get_control_count(), 1u);
    }
    EXPECT_EQ(v.get_control_count(), 0u);
    v.set_value(1); // nothing dangling to call
    EXPECT_TRUE(log.empty());
}

// Changes the list while it is being walked: a removes b before its turn, c is still reached and
// removes itself, which leaves a as the one entry.
TEST(Feature, ControlsDetachedDuringANotificationAreSkipped) {
    Log log;
    variable<int, MetaData_none> v;
    RecordingControl a("a", log), b("b", log), c("c", log);
    for (RecordingControl* x : {&a, &b, &c}) x->attach_to(&v);
    a.action = [&] { b.detach(); }; // another one
    b.action = [&] { FAIL() << "b was detached before its turn"; };
    c.action = [&] { c.detach(); }; // itself
    v.set_value(1);
    EXPECT_EQ(log, (Log{"a:value", "c:value"}));
    EXPECT_EQ(v.get_control_count(), 1u);
}

// The variable dies inside its own set_value. After a's action returns, the walk must touch
// neither the variable nor its list, and b gets the quiet call but no value call.
TEST(Feature, AControlDestroyingItsVariableStopsTheNotification) {
    Log log;
    auto v = std::make_unique<variable<int, MetaData_none>>();
    RecordingControl a("a", log), b("b", log);
    a.attach_to(v.get());
    b.attach_to(v.get());
    a.action = [&] { v.reset(); };
    v->set_value(1);
    EXPECT_EQ(log, (Log{"a:value", "a:quiet", "b:quiet"}));
}

// Writes to the log that the test also hands to its control, so the order between control and
// owner shows.
struct FeatureOwner : has_features {
    void OnFeatureChanged(generic_feature* f) override {
        log.push_back("owner");
        changed = f;
    }
    Log log;
    generic_feature* changed = nullptr;
};

TEST(Feature, AddinTellsItsOwnerAfterTheControls) {
    FeatureOwner owner;
    variable_addin<std::string, MetaData_filename> title(&owner);
    RecordingControl a("a", owner.log);
    a.attach_to(&title);
    title.set_value("Osc");
    EXPECT_EQ(owner.log, (Log{"a:value", "owner"}));
    EXPECT_EQ(owner.changed, &title);

    owner.log.clear();
    title.set_value("Osc"); // unchanged: nobody
    title.set_value_quiet("Osc 2");
    EXPECT_TRUE(owner.log.empty());
    EXPECT_EQ(title.get_value(), "Osc 2");
}

// Publishes a fixed table of features.
struct Publisher : has_features {
    // The false answer for index 3 ends a walk. Entries 1 and 2 differ only in the case of their
    // names, which tells an exact comparison from a loose one.
    bool GetFeature(int index, feature_info& info) override {
        ++calls;
        switch (index) {
        case 0:
            info.Set("Animation Position", &own_control, 6, "");
            return true;
        case 1:
            info.SetTarget("Wrap", &wrap, 4, "");
            return true;
        case 2:
            info.SetTarget("wrap", &other, 4, "", 1, 7);
            return true;
        default:
            return false;
        }
    }
    // Declared before own_control, which refers to it, so it is constructed first and destroyed
    // last.
    Log log;
    RecordingControl own_control{"own", log};
    variable<bool, MetaData_none> wrap, other;
    int calls = 0;
};

TEST(Feature, LookupByNameIsExactAndWalksUntilTheFirstMiss) {
    Publisher p;
    EXPECT_EQ(find_feature_by_name(&p, "Animation Position"), &p.own_control);
    EXPECT_EQ(find_feature_target_by_name(&p, "Animation Position"), nullptr); // published as a control
    EXPECT_EQ(find_feature_target_by_name(&p, "Wrap"), &p.wrap);
    EXPECT_EQ(find_feature_target_by_name(&p, "wrap"), &p.other);
    p.calls = 0;
    EXPECT_EQ(find_feature_target_by_name(&p, "WRAP"), nullptr);
    EXPECT_EQ(p.calls, 4); // indexes 0..2, then the false answer
    has_features none;
    EXPECT_EQ(find_feature_by_name(&none, "Wrap"), nullptr);
    EXPECT_EQ(none.FindFeatureA(0), nullptr);
    EXPECT_EQ(none.FindFeatureB(0), nullptr);
}

// Fills one feature_info again and again: a control and a variable must not both stay set, or a
// reader could follow the pointer of the earlier fill.
TEST(Feature, InfoFillsClearTheOtherPointer) {
    Log log;
    RecordingControl c("c", log);
    variable<int, MetaData_none> v;
    feature_info info;
    info.SetTarget("AUTO_ID", &v, 8, "x", 1, 2);
    info.Set("Increment", &c, 4, "y");
    EXPECT_EQ(info.variable, nullptr);
    EXPECT_EQ(info.control, &c);
    EXPECT_EQ(info.flag, 0);
    info.SetTarget("AUTO_ID", &v, 8, "x", 1, 2);
    EXPECT_EQ(info.control, nullptr);
    EXPECT_EQ(info.variable, &v);
    EXPECT_EQ(info.kind, 8);
    EXPECT_EQ(info.text, "x");
    EXPECT_EQ(info.extra, 2);
}

struct Reloadable {
    void Reload() { ++reloads; }
    int reloads = 0;
};

// An event keeps the object and the member function to call, and each fire() runs it once more;
// the base event has no operation to run.
TEST(Feature, EventsFireTheirOperation) {
    Reloadable module;
    feature_event_cug reload(&module, &Reloadable::Reload);
    reload.fire();
    reload.fire();
    EXPECT_EQ(module.reloads, 2);
    generic_event plain;
    plain.fire(); // does nothing
}

} // namespace
} // namespace kv
