#pragma once
// The document's side of a plug data type: the metadata a variable of the data type's value
// carries, and one call that makes the variable (or relay, control, patch value) that fits a data
// type.

#include "common/plug_value_type.h"
#include "model/base/variable.h"

#include <string>
#include <type_traits>

namespace kv {

// void for a value no document variable holds (a double lives only on the engine side).
template <class T>
struct variable_metadata {
    using type = void;
};
template <>
struct variable_metadata<int16_t> {
    using type = MetaData_enum;
};
template <>
struct variable_metadata<std::string> {
    using type = MetaData_filename;
};
template <>
struct variable_metadata<bool> {
    using type = MetaData_none;
};
template <>
struct variable_metadata<float> {
    using type = MetaData_float;
};
template <>
struct variable_metadata<int32_t> {
    using type = MetaData_none;
};

// The value type of a data type on the document side: an audio plug's value is its voltage, a
// float; void where there is no value.
template <class Tag>
struct document_value {
    using type = void;
};
template <class T>
struct document_value<plain_value_tag<T>> {
    using type = T;
};
template <>
struct document_value<audio_value_tag> {
    using type = float;
};
template <class Tag>
using document_value_t = typename document_value<Tag>::type;

// make.template operator()<T, Meta>() for a data type a document variable can hold (list, text,
// switch, float, integer); the empty result (null) for the rest. make's return type is the same
// for every T.
template <class Make>
auto make_for_datatype(int datatype, Make&& make) {
    using result = decltype(make.template operator()<int16_t, MetaData_enum>());
    return visit_plug_value_type(datatype, [&]<class Tag>(Tag) -> result {
        if constexpr (is_plain_value_v<Tag>) {
            using T = typename Tag::type;
            using Meta = typename variable_metadata<T>::type;
            if constexpr (!std::is_void_v<Meta>) return make.template operator()<T, Meta>();
        }
        return result{};
    });
}

} // namespace kv
