// fuzz-link: kv_expr
// Feeds arbitrary text to the expression evaluator. Whatever the text, nothing may read or write
// past the evaluator's fixed buffers, every result is one of its codes with an error position
// inside the text, and the same text evaluates the same way again in a fresh evaluator.

#include "expr/evaluator.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

int32_t run(std::string_view text, double& value, int32_t& position) {
    kv::Evaluator ev;
    ev.set_variable("x", 0.25);
    int32_t assignment = -1;
    const int32_t code = ev.evaluate(text, value, assignment);
    check(code >= 0 && code <= 9);
    check(code == ev.error());
    if (code == kv::Evaluator::ok) {
        check(assignment == 0 || assignment == 1);
        position = -2;
        return code;
    }
    check(assignment == -1);
    position = ev.error_position();
    check(position >= -1 && position <= static_cast<int32_t>(kv::Evaluator::max_expression));
    check(position <= static_cast<int32_t>(text.size()));
    check(ev.error_token().size() <= static_cast<size_t>(kv::Evaluator::max_token));
    check(!kv::Evaluator::error_text(code).empty());
    // A failed parse leaves nothing behind that spoils the next evaluation.
    double again = 0.0;
    check(ev.evaluate("2*(1+1)", again, assignment) == kv::Evaluator::ok && again == 4.0);
    return code;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    double first = 0.0, second = 0.0;
    int32_t p1 = 0, p2 = 0;
    const int32_t c1 = run(text, first, p1);
    const int32_t c2 = run(text, second, p2);
    check(c1 == c2 && p1 == p2);
    check((std::isnan(first) && std::isnan(second)) || first == second);
    kv::wave_shaper_evaluate_formula(text, 1.5);
    return 0;
}
