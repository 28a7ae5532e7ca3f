/*
 * Reads an enumeration text in its range form or its item form and steps through the entries. The
 * free functions parse and keep no state. The walker owns a copy of the text, settles the form
 * once in its constructor, and then steps either by arithmetic on next_ or by calling
 * next_enum_item from position_. First puts the state just before the first entry and lets Next
 * produce it, so a new walker counts as done until First or a successful seek.
 */
#include "common/enum_list.h"

#include "common/helpers.h"

#include <algorithm>
#include <climits>
#include <string_view>
#include <utility>

namespace kv {
namespace {

constexpr std::string_view kBlanks = " \t\n\v\f\r";

std::string_view trim(std::string_view s) {
    const size_t begin = s.find_first_not_of(kBlanks);
    if (begin == std::string_view::npos) return {};
    const size_t end = s.find_last_not_of(kBlanks);
    return s.substr(begin, end - begin + 1);
}

} // namespace

// Only the first five characters decide the form, and low and high stay untouched on false. "range
// 5,2" gives 2 and 5; without a comma both bounds are the one number.
bool parse_enum_range(std::string_view list, int& low, int& high) {
    if (list.substr(0, 5) != "range") return false;
    const std::string_view bounds = list.substr(5);
    const int a = cstring_to_int(bounds, 10);
    int b = a;
    if (const size_t comma = bounds.find(','); comma != std::string_view::npos)
        b = cstring_to_int(bounds.substr(comma + 1), 10);
    // Descending bounds give the ascending range, so that a walk and a count agree.
    low = std::min(a, b);
    high = std::max(a, b);
    return true;
}

bool next_enum_item(std::string_view list, size_t& position, int& value, std::string_view& text) noexcept {
    if (position >= list.size()) return false;
    const size_t comma = list.find(',', position);
    const size_t end = comma == std::string_view::npos ? list.size() : comma;
    std::string_view item = list.substr(position, end - position);
    // After the last item this is size + 1, after a trailing comma exactly size; the test at the
    // top ends the walk for both.
    position = end + 1;
    // One past the previous value, wrapping at the int maximum as the editor's own count does.
    value = static_cast<int>(static_cast<unsigned>(value) + 1u);
    // An "=" in first place is part of the text, so "=" itself can be an item.
    if (const size_t eq = item.find('=', 1); eq != std::string_view::npos) {
        value = cstring_to_int(item.substr(eq + 1), 10);
        item = item.substr(0, eq);
    }
    text = trim(item);
    return true;
}

int enum_item_count(std::string_view list) noexcept {
    int low = 0;
    int high = 0;
    if (parse_enum_range(list, low, high)) {
        // The widest range holds 2^32 values, so the difference is taken in 64 bits before the
        // cap.
        const int64_t n = static_cast<int64_t>(high) - low + 1;
        return static_cast<int>(std::min<int64_t>(n, INT_MAX));
    }
    if (list.empty()) return 1;
    // begin() + 1 needs at least one character, which the empty test above ensures.
    return 1 + static_cast<int>(std::count(list.begin() + 1, list.end(), ','));
}

EnumListWalker::EnumListWalker(std::string text) : text_(std::move(text)) {
    range_ = parse_enum_range(text_, low_, high_);
}

void EnumListWalker::First() {
    if (range_) {
        next_ = low_;
    } else {
        position_ = 0;
        entry_.value = -1;
    }
    entry_.index = -1;
    Next();
}

// Stepping and both seeks set range entries here, so Next carries on correctly after a seek.
void EnumListWalker::SetRangeEntry(int index, int64_t value) {
    entry_.index = index;
    entry_.value = static_cast<int>(value);
    entry_.text = int_to_string(entry_.value);
    next_ = value + 1;
}

// Calling Next again after the end is harmless: next_ or position_ stays past the last entry and
// the index stays -1.
void EnumListWalker::Next() {
    const int index = entry_.index + 1;
    if (range_) {
        if (next_ > high_) {
            entry_.index = -1;
            entry_.text.clear();
            return;
        }
        SetRangeEntry(index, next_);
        return;
    }
    int value = entry_.value;
    std::string_view item;
    if (!next_enum_item(text_, position_, value, item)) {
        entry_.index = -1;
        entry_.text.clear();
        return;
    }
    entry_.index = index;
    entry_.value = value;
    entry_.text.assign(item);
}

// With repeated values the first match wins: in "A=1,B=1" the value 1 finds A. A failed seek
// leaves the walker done.
bool EnumListWalker::SeekValue(int value) {
    if (range_) {
        if (value < low_ || value > high_) {
            entry_.index = -1;
            entry_.text.clear();
            return false;
        }
        SetRangeEntry(static_cast<int>(static_cast<int64_t>(value) - low_), value);
        return true;
    }
    for (First(); !IsDone(); Next())
        if (entry_.value == value) return true;
    return false;
}

bool EnumListWalker::SeekIndex(int index) {
    if (range_) {
        // A range's index is its distance from low_: in "range 3,9" index 2 is the value 5. The
        // 64-bit difference keeps wide ranges from overflowing.
        if (index < 0 || index > static_cast<int64_t>(high_) - low_) {
            entry_.index = -1;
            entry_.text.clear();
            return false;
        }
        SetRangeEntry(index, static_cast<int64_t>(low_) + index);
        return true;
    }
    for (First(); !IsDone(); Next())
        if (entry_.index == index) return true;
    return false;
}

int EnumListWalker::Count() const noexcept {
    return enum_item_count(text_);
}

} // namespace kv
