/*
 * Checks how a variable holds a value with its metadata and tells the attached controls when
 * either changes. A viewer control attaches to the variable, pulls the metadata and value whenever
 * it is called, and writes each call to a log shared by the viewers of a test, so the log shows
 * both who was told and in which order. Typed tests run the same steps for five value types. The
 * last tests use metadata standing alone and check its conversions between values and the
 * normalised range.
 */
#include "model/base/variable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace kv {
namespace {

using Log = std::vector<std::string>;

// A typed control the way the control classes use a variable: it reads the value and the
// metadata when told, so a test sees what a widget would show.
template <class T, class Meta>
struct Viewer : generic_control {
    Viewer(std::string name_, Log& log_) : name(std::move(name_)), log(log_) {}
    // Detaches while the variable still exists. The tests declare the variable before its viewers,
    // and C++ destroys locals in reverse order.
    ~Viewer() override { detach(); }
    // The cast comes first, so a feature of the wrong type is refused before the base class links
    // to it. The two calls at the end fill in the viewer at once, metadata before value, which is
    // why attaching alone logs "a:meta" and "a:value".
    bool attach_to(generic_feature* f) override {
        var = dynamic_cast<variable_base<T, Meta>*>(f);
        if (var == nullptr) return false;
        generic_control::attach_to(f);
        on_metadata_changed();
        on_value_changed();
        return true;
    }
    // Without its pointer the viewer counts as unattached, and the change handlers, which follow
    // that pointer unchecked, must not be called until it is attached again.
    void detach_quiet() override { var = nullptr; }
    void on_value_changed() override {
        log.push_back(name + ":value");
        seen = var->get_value();
    }
    void on_metadata_changed() override {
        log.push_back(name + ":meta");
        meta = var->get_metadata();
    }
    generic_feature* get_variable() override { return var; }
    bool is_attached() override { return var != nullptr; }

    std::string name;
    Log& log;
    variable_base<T, Meta>* var = nullptr;
    T seen{};
    Meta* meta = nullptr;
};

// One value type with two distinct values.
template <class T, class Meta, int Kind>
struct ValueKind {
    using type = T;
    using meta = Meta;
    // Kind picks the branch at compile time, so T("Saw.wav") is not compiled for the number types.
    // For every kind the result differs from both T{} and second(), so setting it on a fresh
    // variable is a real change.
    static T first() {
        if constexpr (Kind == 0)
            return true;
        else if constexpr (Kind == 4)
            return T("Saw.wav");
        else
            return T(5);
    }
    static T second() {
        if constexpr (Kind == 0)
            return false;
        else if constexpr (Kind == 4)
            return T("saw.wav"); // differs in case only
        else
            return T(-2);
    }
};

template <class K>
class VariableOfEachType : public ::testing::Test {};
using Kinds = ::testing::Types<ValueKind<bool, MetaData_none, 0>, ValueKind<int, MetaData_none, 1>,
                               ValueKind<float, MetaData_float, 2>, ValueKind<short, MetaData_enum, 3>,
                               ValueKind<std::string, MetaData_filename, 4>>;
TYPED_TEST_SUITE(VariableOfEachType, Kinds);

TYPED_TEST(VariableOfEachType, NotifiesOnlyWhenTheValueChanges) {
    using T = typename TypeParam::type;
    using M = typename TypeParam::meta;
    Log log;
    variable<T, M> v;
    EXPECT_EQ(v.get_value(), T{}); // false, 0, 0.0, 0 or empty
    Viewer<T, M> a("a", log), b("b", log);
    ASSERT_TRUE(a.attach_to(&v));
    ASSERT_TRUE(b.attach_to(&v));
    // One control gets both of its calls before the next is attached, so the log is grouped by
    // control.
    EXPECT_EQ(log, (Log{"a:meta", "a:value", "b:meta", "b:value"}));
    EXPECT_EQ(a.meta, v.get_metadata());

    log.clear();
    v.set_value(TypeParam::first());
    // Leaves the log with one entry per viewer from the first call.
    v.set_value(TypeParam::first()); // equal: nobody
    EXPECT_EQ(log, (Log{"a:value", "b:value"}));
    EXPECT_EQ(b.seen, TypeParam::first());

    log.clear();
    // Stores without telling anyone, so the viewers' copies are stale until the next notifying
    // set.
    v.set_value_quiet(TypeParam::second());
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(v.get_value(), TypeParam::second());
    // The comparison is with the stored value, which is now second(). Going back to first()
    // therefore notifies, although first() is the last value the viewers saw.
    v.set_value(TypeParam::first());
    EXPECT_EQ(log, (Log{"a:value", "b:value"}));
}

TYPED_TEST(VariableOfEachType, DummyIgnoresSetValue) {
    using T = typename TypeParam::type;
    using M = typename TypeParam::meta;
    Log log;
    variable_dummy<T, M> dummy;
    Viewer<T, M> a("a", log);
    a.attach_to(&dummy);
    // Drops the entries made by attaching, so that what follows is judged alone.
    log.clear();
    dummy.set_value(TypeParam::first());
    EXPECT_EQ(dummy.get_value(), T{});
    EXPECT_TRUE(log.empty());
    dummy.set_value_quiet(TypeParam::second()); // still stores
    EXPECT_EQ(dummy.get_value(), TypeParam::second());
    // Two calls must hand out the same object.
    variable_dummy<T, M>* shared = &variable_dummy<T, M>::shared();
    EXPECT_EQ(shared, (&variable_dummy<T, M>::shared()));
}

TEST(Variable, NanDoesNotNotifyAgain) {
    Log log;
    variable<float, MetaData_float> v;
    Viewer<float, MetaData_float> a("a", log);
    a.attach_to(&v);
    log.clear();
    v.set_value(std::numeric_limits<float>::quiet_NaN());
    // NaN is unequal to itself, so a plain comparison would see a change here and log a second
    // entry.
    v.set_value(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(log, (Log{"a:value"}));
}

TEST(Variable, MetadataChangeTellsEachControlMetadataThenValue) {
    Log log;
    variable<short, MetaData_enum> v;
    Viewer<short, MetaData_enum> a("a", log), b("b", log);
    a.attach_to(&v);
    b.attach_to(&v);
    log.clear();
    v.set_text("Off,On");
    v.set_text("Off,On"); // equal text: nobody
    // Both calls go to one control before the next hears anything, so a control rereads its value
    // under the new metadata straight away.
    EXPECT_EQ(log, (Log{"a:meta", "a:value", "b:meta", "b:value"}));
    EXPECT_EQ(a.meta->get_text(), "Off,On");

    log.clear();
    variable<float, MetaData_float> f;
    Viewer<float, MetaData_float> c("c", log);
    c.attach_to(&f);
    log.clear();
    // The top comes first in the arguments, so this is the range 0 to 10.
    f.set_range(10.0f, 0.0f); // the initial range: unchanged
    f.set_range(5.0f, -5.0f);
    EXPECT_EQ(log, (Log{"c:meta", "c:value"}));

    log.clear();
    variable<std::string, MetaData_filename> t;
    Viewer<std::string, MetaData_filename> d("d", log);
    d.attach_to(&t);
    log.clear();
    t.set_text("wav");
    EXPECT_EQ(log, (Log{"d:meta", "d:value"}));

    // Metadata standing alone tells nobody and keeps the text.
    MetaData_enum alone;
    // No variable owns this metadata, so the setter has nobody to pass the change to.
    alone.set_text("false,true");
    EXPECT_EQ(alone.get_text(), "false,true");
}

struct FloatCase {
    float top, bottom, value, normalised;
};

// The position is (value - bottom) / (top - bottom), held within 0 to 1. A reversed range works by
// the same formula: top 0, bottom 10 and value 2.5 give -7.5 / -10 = 0.75. An empty range would
// divide by zero, and NaN has no position, so both answer 0.
TEST(Variable, FloatRangeConversions) {
    const FloatCase to_normalised[] = {
        {10, 0, 5, 0.5f},
        {10, 0, 12, 1.0f},
        {10, 0, -1, 0.0f},
        {0, 10, 2.5f, 0.75f},
        {10, 10, 10, 0.0f}, // empty range
        {10, 0, std::numeric_limits<float>::quiet_NaN(), 0.0f},
    };
    for (const FloatCase& c : to_normalised) {
        MetaData_float m;
        m.set_range(c.top, c.bottom);
        EXPECT_FLOAT_EQ(m.value_to_normalised(c.value), c.normalised)
            << c.top << ".." << c.bottom << " value " << c.value;
    }
    MetaData_float m;
    m.set_range(10.0f, -10.0f);
    // Here bottom + n * (top - bottom) gives -10 + 0.25 * 20 = -5, and 1.5 gives 20, beyond the
    // top.
    EXPECT_FLOAT_EQ(m.normalised_to_value(0.25f), -5.0f);
    EXPECT_FLOAT_EQ(m.normalised_to_value(1.5f), 20.0f); // not clamped
}

struct VariableEnumCase {
    const char* text;
    float normalised;
    int value;
};

// The position is scaled by the number of items, truncated and kept within the list, and the
// result is that item's value, not its index. So 1.0 on three items gives index 3, held to 2, and
// on "x=3,y=7,z=5" that is 5. For "range 1,128" at 0.5 it is 1 + 64 = 65.
TEST(Variable, EnumNormalisedToValue) {
    const VariableEnumCase cases[] = {
        {"a,b,c", 1.0f, 2},  {"a,b,c", 0.0f, 0},       {"a,b,c", 0.6667f, 2}, // trunc(3 * 0.6667)
        {"a,b,c", 0.5f, 1},  {"x=3,y=7,z=5", 1.0f, 5}, {"range 1,128", 1.0f, 128}, {"range 1,128", 0.5f, 65},
        {"", 0.5f, 0},       {"a,b,c", 2.0f, 2}, // kept in the list
        {"a,b,c", -1.0f, 0},
    };
    for (const VariableEnumCase& c : cases) {
        MetaData_enum m;
        m.set_text(c.text);
        EXPECT_EQ(m.normalised_to_value(c.normalised), c.value) << c.text << " at " << c.normalised;
    }
}

// This direction divides the item's index by the number of items less one, so the last item lands
// on 1.0: value 1 of "a,b,c" gives 1 / 2 = 0.5. With "Learn=-2,Set...=1" the value 1 is the second
// of two items, hence 1.0. A single item would divide by zero and gives 0, as does a value not in
// the list.
TEST(Variable, EnumValueToNormalised) {
    const VariableEnumCase cases[] = {
        {"Off,On", 1.0f, 1},
        {"Off,On", 0.0f, 0},
        {"Only", 0.0f, 0},   // one item
        {"Off,On", 0.0f, 7}, // a value no item has
        {"Learn=-2,Set...=1", 1.0f, 1},
        {"range 0,4", 0.5f, 2},
        {"a,b,c", 0.5f, 1},
    };
    for (const VariableEnumCase& c : cases) {
        MetaData_enum m;
        m.set_text(c.text);
        EXPECT_FLOAT_EQ(m.value_to_normalised(c.value), c.normalised) << c.text << " value " << c.value;
    }
}

} // namespace
} // namespace kv
