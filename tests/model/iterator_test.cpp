/*
 * Pins down how the text of an enum list is turned into items, and how iterators over other
 * sequences behave. They share one protocol: First, then CurrentItem and Next until IsDone. walk()
 * and drain() run that loop and collect the items, so that a test can compare a complete pass with
 * a literal list. Further tests seek within a list, and append to a container while it is being
 * iterated.
 */
#include "model/base/iterator.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kv {
namespace {

struct Entry {
    int index;
    int value;
    std::string text;
    bool operator==(const Entry&) const = default;
};

// GoogleTest finds this function by its signature and uses it to print readable entries when a
// comparison fails.
void PrintTo(const Entry& e, std::ostream* os) {
    *os << "(" << e.index << ", " << e.value << ", \"" << e.text << "\")";
}

std::vector<Entry> walk(const std::string& text) {
    std::vector<Entry> out;
    it_enum_list it(text);
    for (it.First(); !it.IsDone(); it.Next()) {
        // The fields are copied before Next() moves on, so nothing depends on how long the
        // returned pointer stays valid.
        const enum_list_entry* e = it.CurrentItem();
        out.push_back({e->index, e->value, e->text});
    }
    return out;
}

struct EnumCase {
    const char* text;
    std::vector<Entry> entries;
    // Kept apart from entries because Count() can exceed the number of items walked: "a,b," walks
    // 2 and counts 3, "" walks none and counts 1. Loops should therefore end on IsDone().
    int count;
};

TEST(EnumList, WalksItemsAndRanges) {
    const EnumCase cases[] = {
        {"Off,On Panel,On Module", {{0, 0, "Off"}, {1, 1, "On Panel"}, {2, 2, "On Module"}}, 3},
        {"Learn=-2,Set...=1", {{0, -2, "Learn"}, {1, 1, "Set..."}}, 2},
        {"a=1,b,c=5", {{0, 1, "a"}, {1, 2, "b"}, {2, 5, "c"}}, 3},
        {"<none>=-1,0 - Bank Select", {{0, -1, "<none>"}, {1, 0, "0 - Bank Select"}}, 2},
        {"  Sine = 4 , Saw ", {{0, 4, "Sine"}, {1, 5, "Saw"}}, 2}, // white space is not text
        {"=5,x", {{0, 0, "=5"}, {1, 1, "x"}}, 2},                  // "=" in first place is text
        {"a,=,b=x", {{0, 0, "a"}, {1, 1, "="}, {2, 0, "b"}}, 3},   // no number after "=" gives 0
        {"a,b,", {{0, 0, "a"}, {1, 1, "b"}}, 3},                   // Count counts the trailing comma
        {"", {}, 1},                                               // no entry, Count 1
        {",", {{0, 0, ""}}, 1},                                    // a comma in first place is not counted
        {"range 2,5", {{0, 2, "2"}, {1, 3, "3"}, {2, 4, "4"}, {3, 5, "5"}}, 4},
        {"range -1,1", {{0, -1, "-1"}, {1, 0, "0"}, {2, 1, "1"}}, 3},
        {"range 3", {{0, 3, "3"}}, 1},                                          // no comma: high = low
        {"range 5,2", {{0, 2, "2"}, {1, 3, "3"}, {2, 4, "4"}, {3, 5, "5"}}, 4}, // descending: min..max
        {"Range 1,2", {{0, 0, "Range 1"}, {1, 1, "2"}}, 2},                     // "range" is case-sensitive
    };
    for (const EnumCase& c : cases) {
        EXPECT_EQ(walk(c.text), c.entries) << '"' << c.text << '"';
        EXPECT_EQ(it_enum_list(c.text).Count(), c.count) << '"' << c.text << '"';
    }
}

TEST(EnumList, LargeRanges) {
    it_enum_list it("range 1,128");
    EXPECT_EQ(it.Count(), 128);
    int n = 0;
    for (it.First(); !it.IsDone(); it.Next()) ++n;
    EXPECT_EQ(n, 128);
    ASSERT_TRUE(it.SeekIndex(127));
    EXPECT_EQ(it.CurrentItem()->text, "128");

    // This range holds 4294967296 values, more than an int can count, so Count() stops at the
    // largest int.
    it_enum_list full("range -2147483648,2147483647");
    EXPECT_EQ(full.Count(), 2147483647); // capped
    ASSERT_TRUE(full.SeekValue(2147483647));
    full.Next(); // past the top without overflow
    EXPECT_TRUE(full.IsDone());
}

TEST(EnumList, Seeks) {
    it_enum_list it("Learn=-2,Set...=1,Other");
    ASSERT_TRUE(it.SeekValue(1));
    EXPECT_EQ(it.CurrentItem()->index, 1);
    ASSERT_TRUE(it.SeekIndex(2));
    EXPECT_EQ(it.CurrentItem()->value, 2);
    // A failed seek does not keep the old position: it leaves the iterator done.
    EXPECT_FALSE(it.SeekValue(0));
    EXPECT_TRUE(it.IsDone());
    EXPECT_FALSE(it.SeekIndex(3));

    it_enum_list range("range 10,20");
    ASSERT_TRUE(range.SeekValue(12));
    // The index is the value minus the low end, 12 - 10 = 2, and Next() carries on from where the
    // seek stopped.
    EXPECT_EQ(range.CurrentItem()->index, 2);
    range.Next();
    EXPECT_EQ(range.CurrentItem()->value, 13);
    EXPECT_FALSE(range.SeekValue(21));
    EXPECT_FALSE(range.SeekIndex(-1));
    EXPECT_TRUE(range.IsDone());
}

TEST(EnumList, ContainsAndValueOrFirst) {
    EXPECT_TRUE(enum_list_contains_value("Learn=-2,Set...=1", -2));
    EXPECT_FALSE(enum_list_contains_value("Learn=-2,Set...=1", 0));
    EXPECT_EQ(enum_list_value_or_first("Learn=-2,Set...=1", 1), 1);
    // 5 is not in the list, so the first item's value, -2, is returned; an empty list has no first
    // item and gives 0.
    EXPECT_EQ(enum_list_value_or_first("Learn=-2,Set...=1", 5), -2);
    EXPECT_EQ(enum_list_value_or_first("range 3,9", 1), 3);
    EXPECT_EQ(enum_list_value_or_first("", 7), 0);
}

// Iterates a vector of ints.
struct IntIterator : GenericIterator<int> {
    explicit IntIterator(std::vector<int> v_) : v(std::move(v_)) {}
    void First() override { i = 0; }
    void Next() override { ++i; }
    bool IsDone() const override { return i >= v.size(); }
    int* CurrentItem() override { return &v[i]; }
    std::vector<int> v;
    size_t i = 0;
};

std::vector<int> drain(GenericIterator<int>& it) {
    std::vector<int> out;
    for (it.First(); !it.IsDone(); it.Next()) out.push_back(*it.CurrentItem());
    return out;
}

TEST(Iterators, DualIteratorJoinsTwoSequences) {
    struct Case {
        std::vector<int> a, b, joined;
    };
    // An empty first sequence must be skipped by First() itself, or the loop would read an item
    // that is not there.
    const Case cases[] = {
        {{1, 2}, {3}, {1, 2, 3}},
        {{}, {3, 4}, {3, 4}},
        {{1}, {}, {1}},
        {{}, {}, {}},
    };
    for (const Case& c : cases) {
        DualIterator<int> dual(std::make_unique<IntIterator>(c.a), std::make_unique<IntIterator>(c.b));
        EXPECT_EQ(drain(dual), c.joined);
        EXPECT_EQ(drain(dual), c.joined); // First starts over
    }
    EmptyIterator<int> empty;
    empty.First();
    EXPECT_TRUE(empty.IsDone());
    EXPECT_EQ(empty.CurrentItem(), nullptr);
}

TEST(Iterators, ParameterListReachesAppendedEntries) {
    std::vector<generic_parameter*> list;
    auto* p1 = reinterpret_cast<generic_parameter*>(0x10); // never dereferenced
    auto* p2 = reinterpret_cast<generic_parameter*>(0x20);
    // The iterator works on the vector itself, not on a snapshot, so Next() reaches p2 although it
    // was appended after First(). It has to keep its place by position: push_back may move the
    // elements, and a pointer to one could dangle.
    it_parameter_list it(list);
    it.First();
    EXPECT_TRUE(it.IsDone());
    list.push_back(p1);
    it.First();
    ASSERT_FALSE(it.IsDone());
    EXPECT_EQ(it.CurrentItem(), p1);
    list.push_back(p2);
    it.Next();
    ASSERT_FALSE(it.IsDone());
    EXPECT_EQ(it.CurrentItem(), p2);
    it.Next();
    EXPECT_TRUE(it.IsDone());
}

} // namespace
} // namespace kv
