/*
 * Turns parameter values into short texts and back, and rewrites list item texts so that they
 * cannot break an enumeration list.
 */
#include "model/parameters/parameter_texts.h"

#include "common/helpers.h"

#include <algorithm>
#include <cmath>

namespace kv {

std::string enum_item_text(std::string text) {
    std::replace(text.begin(), text.end(), ',', ';');
    std::replace(text.begin(), text.end(), '=', ':');
    return text;
}

std::string adapter_double_text(double value) {
    return double_to_short_text(value);
}

float adapter_text_to_float(const std::string& text) {
    const double value = cstring_to_double(text);
    // std::clamp would let a NaN through, so it becomes 0 before the clamp.
    if (std::isnan(value)) return 0.0f;
    return static_cast<float>(std::clamp(value, -3.4e38, 3.4e38));
}

int adapter_text_to_int(const std::string& text) {
    return cstring_to_int(text, 10);
}

} // namespace kv
