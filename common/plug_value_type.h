#pragma once
// The one place that turns a plug data type number into what its value is. Code that handles
// every data type calls visit_plug_value_type with a generic callable and picks the cases it
// needs with `if constexpr` on the tag it receives, so that a value's C++ type is named once
// here and never guessed again beside a cast of untyped storage.

#include "common/interface_object.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace kv {

// A data type whose value is one C++ object: list (its item value), text, double, switch, float
// and integer.
template <class T>
struct plain_value_tag {
    using type = T;
};
// Audio streams a block of samples and MIDI a run of messages: neither is one value.
struct audio_value_tag {};
struct midi_value_tag {};
// A hosted plug-in's parameter, or a number no data type has: nothing to hold.
struct no_value_tag {};

template <class Tag>
inline constexpr bool is_plain_value_v = false;
template <class T>
inline constexpr bool is_plain_value_v<plain_value_tag<T>> = true;

// True when Tag is the plain value tag of T.
template <class Tag, class T>
inline constexpr bool is_value_v = std::is_same_v<Tag, plain_value_tag<T>>;

// Calls f with the tag of the data type. Every call of f returns the same type.
template <class F>
constexpr decltype(auto) visit_plug_value_type(int32_t datatype, F&& f) {
    switch (datatype) {
    case DT_ENUM:
        return std::forward<F>(f)(plain_value_tag<int16_t>{});
    case DT_TEXT:
        return std::forward<F>(f)(plain_value_tag<std::string>{});
    case DT_MIDI:
        return std::forward<F>(f)(midi_value_tag{});
    case DT_DOUBLE:
        return std::forward<F>(f)(plain_value_tag<double>{});
    case DT_BOOL:
        return std::forward<F>(f)(plain_value_tag<bool>{});
    case DT_FSAMPLE:
        return std::forward<F>(f)(audio_value_tag{});
    case DT_FLOAT:
        return std::forward<F>(f)(plain_value_tag<float>{});
    case DT_INT:
        return std::forward<F>(f)(plain_value_tag<int32_t>{});
    default:
        return std::forward<F>(f)(no_value_tag{});
    }
}

// A value typed as text, read as the engine stores it: list items, switches and integers as
// base-10 integers, numbers as decimals (leading blanks and a '+' skipped; what does not parse
// reads 0, a number stops at the first character that is not part of it).
int64_t parse_plug_integer(std::string_view text) noexcept;
double parse_plug_number(std::string_view text) noexcept;

} // namespace kv
