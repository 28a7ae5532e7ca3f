/*
 * Looks values up in enumeration texts by seeking through a temporary it_enum_list.
 */
#include "model/base/iterator.h"

namespace kv {

bool enum_list_contains_value(const std::string& text, int value) {
    return it_enum_list(text).SeekValue(value);
}

int enum_list_value_or_first(const std::string& text, int value) {
    it_enum_list items(text);
    if (items.SeekValue(value)) return value;
    // The failed seek left the walk done, so start again.
    items.First();
    return items.IsDone() ? 0 : items.CurrentItem()->value;
}

} // namespace kv
