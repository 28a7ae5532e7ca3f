/*
 * Reads typed plug values with std::from_chars, which ignores the locale, after trimmed drops the
 * leading characters it would refuse.
 */
#include "common/plug_value_type.h"

#include <charconv>

namespace kv {

namespace {
std::string_view trimmed(std::string_view text) noexcept {
    size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    // from_chars accepts a '-' but no '+'.
    if (at < text.size() && text[at] == '+') ++at;
    return text.substr(at);
}
} // namespace

int64_t parse_plug_integer(std::string_view text) noexcept {
    const std::string_view t = trimmed(text);
    int64_t v = 0;
    // Out of range leaves v at 0.
    std::from_chars(t.data(), t.data() + t.size(), v, 10);
    return v;
}

double parse_plug_number(std::string_view text) noexcept {
    const std::string_view t = trimmed(text);
    double v = 0.0;
    std::from_chars(t.data(), t.data() + t.size(), v);
    return v;
}

} // namespace kv
