/*
 * Passes value and metadata changes on to the attached controls, and converts between normalised
 * positions and values. The metadata setters compare before storing, so only a real change travels
 * on through on_changed.
 */
#include "model/base/variable.h"

#include "common/helpers.h"

namespace kv {

void generic_variable::on_value_changed() {
    for_each_control([](generic_control* c) { c->on_value_changed(); });
}

void generic_variable::on_metadata_changed() {
    for_each_control([](generic_control* c) {
        // Metadata goes first, so a control handling the value call can already convert with the
        // new range or text.
        c->on_metadata_changed();
        c->on_value_changed();
    });
}

void MetaData_float::set_range(float top, float bottom) {
    if (detail::same_value(top, top_) && detail::same_value(bottom, bottom_)) return;
    top_ = top;
    bottom_ = bottom;
    on_changed();
}

float MetaData_float::normalised_to_value(float n) const {
    return bottom_ + (top_ - bottom_) * n;
}

float MetaData_float::value_to_normalised(float v) const {
    const float span = top_ - bottom_;
    if (span == 0.0f) return 0.0f;
    const float n = (v - bottom_) / span;
    if (n > 1.0f) return 1.0f;
    // Negated because NaN fails every comparison: a NaN v passes the test above and ends here as
    // 0.
    if (!(n >= 0.0f)) return 0.0f; // below 0, or unordered
    return n;
}

void MetaData_enum::set_text(const std::string& text) {
    if (text == text_) return;
    text_ = text;
    on_changed();
}

int MetaData_enum::normalised_to_value(float n) const {
    return normalised_to_enum_value(get_text(), n);
}

float MetaData_enum::value_to_normalised(int v) const {
    return enum_index_to_normalised(get_text(), v);
}

void MetaData_filename::set_text(const std::string& text) {
    if (text == text_) return;
    text_ = text;
    on_changed();
}

// The header declares these five extern, so their code has to be instantiated here.
template class variable<bool, MetaData_none>;
template class variable<int, MetaData_none>;
template class variable<float, MetaData_float>;
template class variable<short, MetaData_enum>;
template class variable<std::string, MetaData_filename>;

} // namespace kv
