/*
 * Walks the items of an enumeration text, putting the index, value and text of the current one in
 * entry_. Text that starts with "range" gives two bounds, and its entries are calculated; other
 * text is a comma-separated list parsed item by item from position_. First starts a walk, Next
 * advances it, and SetDone marks the end with index -1. Seeking in a range computes the entry
 * directly, while seeking in a list walks it from the start.
 */
#include "model/iterator.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string_view>

namespace kv {

namespace {

constexpr std::string_view blanks = " \t\n\v\f\r";

// The leading decimal integer (white space skipped, optional sign), saturated to the int range;
// 0 when there is none.
int leading_int(std::string_view s) {
    size_t i = s.find_first_not_of(blanks);
    if (i == std::string_view::npos) return 0;
    bool negative = false;
    if (s[i] == '+' || s[i] == '-') {
        negative = s[i] == '-';
        ++i;
    }
    long long magnitude = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        // Capping at 2^32 on every digit keeps a long number from overflowing. The cap lies
        // outside the int range for either sign, so the clamp below still yields INT_MAX or
        // INT_MIN.
        magnitude = std::min<long long>(magnitude * 10 + (s[i] - '0'), 1LL << 32);
    }
    const long long v = negative ? -magnitude : magnitude;
    return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

std::string_view trim(std::string_view s) {
    const size_t begin = s.find_first_not_of(blanks);
    if (begin == std::string_view::npos) return {};
    return s.substr(begin, s.find_last_not_of(blanks) - begin + 1);
}

} // namespace

it_enum_list::it_enum_list(std::string text) : text_(std::move(text)) {
    // Text shorter than five characters simply compares unequal and is treated as a list.
    range_ = text_.compare(0, 5, "range") == 0;
    if (!range_) return;
    const std::string_view bounds = std::string_view(text_).substr(5);
    const int a = leading_int(bounds);
    // Without a comma both bounds are the same: "range 5" holds the single item 5, while "range
    // 10,-2" runs from -2 to 10.
    int b = a;
    if (const size_t comma = bounds.find(','); comma != std::string_view::npos)
        b = leading_int(bounds.substr(comma + 1));
    // Descending bounds yield the ascending items, so that the walk agrees with Count.
    low_ = std::min(a, b);
    high_ = std::max(a, b);
}

void it_enum_list::SetDone() {
    entry_.index = -1;
    entry_.text.clear();
}

void it_enum_list::SetRangeEntry(int index, long long value) {
    entry_.index = index;
    entry_.value = static_cast<int>(value);
    char digits[16];
    std::snprintf(digits, sizeof digits, "%d", entry_.value);
    entry_.text = digits;
}

void it_enum_list::First() {
    position_ = 0;
    // One below zero, so that a first item without "=" gets the value 0.
    entry_.value = -1;
    if (range_) {
        SetRangeEntry(0, low_);
        return;
    }
    entry_.index = -1;
    Next();
}

void it_enum_list::Next() {
    // A list cannot stop on IsDone here: First sets index -1 before calling Next to read the first
    // item. Its end is found through position_ instead.
    if (IsDone() && range_) return;
    const int index = entry_.index + 1;
    if (range_) {
        // Widened so that stepping past INT_MAX compares greater than high_ instead of
        // overflowing.
        const long long value = static_cast<long long>(entry_.value) + 1;
        if (value > high_)
            SetDone();
        else
            SetRangeEntry(index, value);
        return;
    }
    if (position_ >= text_.size()) {
        SetDone();
        return;
    }
    const size_t comma = text_.find(',', position_);
    const size_t end = comma == std::string::npos ? text_.size() : comma;
    std::string_view item = std::string_view(text_).substr(position_, end - position_);
    // Steps over the comma. After the last item this lies beyond the end of the text, which makes
    // the next call finish the walk.
    position_ = end + 1;

    // An item without a number follows its predecessor: "a,b=5,c" gives 0, 5 and 6. At INT_MAX the
    // value stays put rather than overflow.
    int value = entry_.value == INT_MAX ? INT_MAX : entry_.value + 1;
    // The search starts at the second character, so a leading "=" belongs to the item's text.
    if (const size_t eq = item.find('=', 1); eq != std::string_view::npos) {
        value = leading_int(item.substr(eq + 1));
        item = item.substr(0, eq);
    }
    entry_.index = index;
    entry_.value = value;
    entry_.text.assign(trim(item));
}

bool it_enum_list::SeekValue(int value) {
    if (range_) {
        if (value < low_ || value > high_) {
            SetDone();
            return false;
        }
        // The index is the distance from the low bound: in -2 to 10, value 3 has index 5.
        SetRangeEntry(static_cast<int>(static_cast<long long>(value) - low_), value);
        return true;
    }
    // With duplicate values the first item wins. A failed search leaves the walk at its end.
    for (First(); !IsDone(); Next())
        if (entry_.value == value) return true;
    return false;
}

bool it_enum_list::SeekIndex(int index) {
    if (range_) {
        if (index < 0 || index >= Count()) {
            SetDone();
            return false;
        }
        SetRangeEntry(index, static_cast<long long>(low_) + index);
        return true;
    }
    for (First(); !IsDone(); Next())
        if (entry_.index == index) return true;
    return false;
}

int it_enum_list::Count() const noexcept {
    if (range_) {
        // The full int range has 2^32 items, too many for int, so the count is formed in long long
        // and capped at INT_MAX.
        const long long n = static_cast<long long>(high_) - low_ + 1;
        return static_cast<int>(std::min<long long>(n, INT_MAX));
    }
    if (text_.empty()) return 1;
    return 1 + static_cast<int>(std::count(text_.begin() + 1, text_.end(), ','));
}

bool enum_list_contains_value(const std::string& text, int value) {
    return it_enum_list(text).SeekValue(value);
}

int enum_list_value_or_first(const std::string& text, int value) {
    it_enum_list items(text);
    if (items.SeekValue(value)) return value;
    // The failed seek has left the walk at its end, so it must restart. For "a=3,b=7" a value of 5
    // becomes 3; with no items the result is 0.
    items.First();
    return items.IsDone() ? 0 : items.CurrentItem()->value;
}

} // namespace kv
