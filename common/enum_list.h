#pragma once
// Walks the items of an enumeration text, the list format that parameters, panels and the
// controller-name table share:
//   "range a,b"          every integer from min(a, b) to max(a, b), each with its decimal text;
//   "Off,Slow=4,Fast"    comma-separated items; an item may end in "=number", an item without one
//                        takes the previous value plus one (the first such item 0).
// Item texts lose white space at both ends; white space around "=" and the number is ignored.
//
// Plain value type: no sharing between threads, no allocation beyond the copy of the text and
// the current entry's text.

#include <cstdint>
#include <string>
#include <string_view>

namespace kv {

struct enum_entry {
    int index = -1; // position in the walk; -1 once the walk is over
    int value = 0;
    std::string text;
};

// The bounds of a list in the range form, low <= high (a descending range yields the same values
// as its ascending twin); false for a list in the item form.
bool parse_enum_range(std::string_view list, int& low, int& high);

// The item form read one item at a time, the one place that splits items: from `position` (0 for
// the first item), the next item's text without its "=number" and without white space at both
// ends, and its value; `value` holds the previous item's value on entry (-1 before the first).
// Advances position past the item's comma. False, changing nothing, at the end of the list.
bool next_enum_item(std::string_view list, size_t& position, int& value, std::string_view& text) noexcept;

// Range form: |high - low| + 1 (capped at the int maximum). Item form: 1 + the number of "," after
// the first character, so an empty text counts 1 although it yields nothing, and a trailing ","
// counts an item that is never yielded.
int enum_item_count(std::string_view list) noexcept;

class EnumListWalker {
  public:
    explicit EnumListWalker(std::string text);

    // Loop shape: First(); while (!IsDone()) { use Current(); Next(); }
    void First();
    void Next();
    bool IsDone() const noexcept { return entry_.index == -1; }
    const enum_entry& Current() const noexcept { return entry_; }
    enum_entry* CurrentItem() noexcept { return &entry_; }
    const enum_entry* CurrentItem() const noexcept { return &entry_; }

    // First, then on until an entry has that value (or index); false when the walk ends first.
    // A range answers at once instead of stepping.
    bool SeekValue(int value);
    bool SeekIndex(int index);

    // As enum_item_count.
    int Count() const noexcept;

    bool IsRange() const noexcept { return range_; }
    // The bounds of the range form, low <= high. Meaningless for the item form.
    int RangeLow() const noexcept { return low_; }
    int RangeHigh() const noexcept { return high_; }

  private:
    void SetRangeEntry(int index, int64_t value);

    std::string text_;
    enum_entry entry_;
    bool range_ = false;
    int low_ = 0;
    int high_ = 0;
    size_t position_ = 0; // item form: start of the next item in text_
    int64_t next_ = 0;    // range form: value of the next entry, may step past the int maximum
};

} // namespace kv
