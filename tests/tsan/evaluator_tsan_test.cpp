// Two threads evaluate formulas at once, as the formula editor and the curve builder do: each
// with an evaluator of its own (and the shaper helper's per-thread one). Neither may see the
// other's variables or disturb its parse, and ThreadSanitizer must find no shared state.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <thread>

#include "expr/evaluator.h"

namespace kv {
namespace {

constexpr int rounds = 20000;

// Counts results that differ from what this thread's own variables give.
void evaluate_on_own_thread(double scale, std::atomic<int>& wrong) {
    Evaluator ev;
    double value = 0.0;
    int32_t assignment = 0;
    if (ev.evaluate("k = " + std::to_string(scale), value, assignment) != Evaluator::ok) ++wrong;
    for (int i = 0; i < rounds; ++i) {
        const double x = (i % 513) / 51.2 - 5.0;
        ev.set_variable("x", x);
        if (ev.evaluate("k * x + max(x, 0) - 1/(1 + x*x)", value, assignment) != Evaluator::ok ||
            value != scale * x + std::max(x, 0.0) - 1 / (1 + x * x))
            ++wrong;
        if (wave_shaper_evaluate_formula("x * " + std::to_string(scale), x) != x * scale) ++wrong;
        // A failing parse on one thread leaves the other's state alone.
        if (ev.evaluate("1 + (2", value, assignment) != Evaluator::unbalanced_parenthesis) ++wrong;
    }
}

TEST(EvaluatorThreads, TwoEvaluatorsOnTwoThreadsStayApart) {
    std::atomic<int> wrong{0};
    std::thread editor([&] { evaluate_on_own_thread(2.0, wrong); });
    std::thread builder([&] { evaluate_on_own_thread(-3.0, wrong); });
    editor.join();
    builder.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
} // namespace kv
