/*
 * Exercises an expression evaluator through its results, its error reports and the state it keeps
 * between calls. Each evaluation returns a code and writes a value and an assignment flag, and the
 * details of a failure are then read back from the same object. The two table-driven tests build a
 * fresh evaluator per row, so no row can lean on another. The tests for variables instead reuse
 * one object, so the order of their statements matters. The last test goes through a free function
 * that returns only a number, so errors show there merely as the value reached so far.
 */
#include "expr/evaluator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace kv {
namespace {

// Must be the very double the evaluator holds for PI, since the assignment test compares the two
// exactly, without a tolerance.
constexpr double pi = 3.141592653589793;

struct value_case {
    const char* text;
    double expected;
};

// Precedence, associativity, signs, numbers, constants and every function of the table; x = 0.
const value_case value_cases[] = {
    {"5 * sin(x/PI)", 0.0},
    {"2+3*4", 14.0},
    {"2*3^2", 18.0},
    {"8-3-2", 3.0},
    {"64/4/2", 8.0},
    {"2*6%4", 0.0}, // (2*6)%4: one level, left to right
    {"-2^2", 4.0},  // the sign binds tighter than ^
    {"2^-1", 0.5},  // a signed primary after ^
    {"2^3^2", 8.0}, // one ^ only; the rest is not read
    {"1 2", 1.0},   // text after the expression is not examined
    {"2*-3", -6.0}, // a sign on the right operand of a product
    {"(1+2)*3", 9.0},
    {"7%3", 1.0},
    {"-7%3", -1.0}, // the remainder keeps the sign of the left operand
    {"7.5%-2", 1.5},
    {"1.2.3", 1.2}, // a number reads as far as the decimal conversion goes
    {".5+5.", 5.5},
    {"  \t3\t ", 3.0},
    {"PI", pi},
    {"e", 2.718281828459045},
    {"sin(pi/2)+cos(0)+tan(0)", 2.0},
    {"asin(1)*2", pi},
    {"acos(-1)", pi},
    {"atan(1)*4", pi},
    {"sinh(0)+cosh(0)+tanh(0)", 1.0},
    {"exp(1)", 2.718281828459045},
    {"log(e)", 1.0},
    {"log10(1000)", 3.0},
    {"sqrt(16)", 4.0},
    {"floor(-1.5)", -2.0},
    {"ceil(-1.5)", -1.0},
    {"abs(-3)", 3.0},
    {"hypot(3,4)", 5.0},
    {"deg(pi)", 180.0},
    {"rad(180)", pi},
    {"sgn(0)", 1.0},
    {"sgn(-0.1)", -1.0},
    {"min(2,2)", 2.0},
    {"min(3,-1)", -1.0},
    {"max(1,2)", 2.0},
    {"max(2,max(7,3))", 7.0},
    {"sin(1", std::sin(1.0)}, // the closing token is passed unchecked
    {"12345678901234567890123456789012345678", 12345678901234567890123456789012345678.0},
};

// The flag starts at -1, so finding 0 afterwards proves that a plain expression writes it. The
// ASSERT checks leave the test at the first row that fails to evaluate, so later rows are then not
// run.
TEST(EvaluatorTest, ValuesFollowThePrecedenceAndTheFunctionTable) {
    for (const value_case& c : value_cases) {
        Evaluator ev;
        ASSERT_TRUE(ev.set_variable("x", 0.0));
        double value = -1.0;
        int32_t assignment = -1;
        ASSERT_EQ(ev.evaluate(c.text, value, assignment), Evaluator::ok) << c.text;
        // The tolerance is absolute up to magnitude 1 and relative above it: 1e-12 for an expected
        // 0, but about 1.2e25 for the 38-digit number, where neighbouring doubles are already far
        // more than 1 apart.
        EXPECT_NEAR(value, c.expected, 1e-12 * std::max(1.0, std::fabs(c.expected))) << c.text;
        EXPECT_EQ(assignment, 0) << c.text;
    }
}

TEST(EvaluatorTest, DomainErrorsAreTheLibrarysValuesNotErrors) {
    Evaluator ev;
    double value = 0.0;
    int32_t assignment = 0;
    EXPECT_EQ(ev.evaluate("sqrt(-1)", value, assignment), Evaluator::ok);
    // NaN compares unequal even to itself, so an equality check could not pass here.
    EXPECT_TRUE(std::isnan(value));
    EXPECT_EQ(ev.evaluate("log(0)", value, assignment), Evaluator::ok);
    EXPECT_EQ(value, -INFINITY);
}

// The position is a zero-based index into the text: in "1 + 2 / 0" it is 8, the zero divisor. The
// accumulated value there is 1, the left operand of the sum, not the 2 of the failed quotient. For
// an unknown name the position is that of its last character, or of the last blank before the
// parenthesis, as in "3+FOO (1)" with 5. Tokens come back in lower case and cut to 15 characters.
struct error_case {
    std::string text;
    int32_t code;
    int32_t position;
    const char* token;
    double accumulated;
};

std::string repeated(char c, size_t n) {
    return std::string(n, c);
}

TEST(EvaluatorTest, EachErrorHasItsCodePositionTokenAndAccumulatedValue) {
    const error_case cases[] = {
        {"", Evaluator::empty_expression, -1, "", 0.0},
        {"   ", Evaluator::empty_expression, 2, "", 0.0},
        {"()", Evaluator::missing_argument, 1, ")", 0.0},
        {"(", Evaluator::syntax_error, 0, "", 0.0},
        {"2*(3", Evaluator::unbalanced_parenthesis, 3, "", 2.0},
        {"1/0", Evaluator::division_by_zero, 2, "", 1.0},
        {"5%0", Evaluator::division_by_zero, 2, "", 5.0},
        {"1 + 2 / 0", Evaluator::division_by_zero, 8, "", 1.0},
        {"foo*2", Evaluator::unknown_variable, 2, "foo", 0.0},
        {"foo(1)", Evaluator::unknown_function, 2, "foo", 0.0},
        {"3+FOO (1)", Evaluator::unknown_function, 5, "foo", 3.0},
        {"min(1)", Evaluator::wrong_argument_count, 5, "min", 0.0},
        {"hypot(1,2,3,4,5)", Evaluator::wrong_argument_count, 14, "hypot", 0.0},
        {"sin()", Evaluator::missing_argument, 4, ")", 0.0},
        {"max(1,)", Evaluator::missing_argument, 6, ")", 0.0},
        {"max(,1)", Evaluator::missing_argument, 4, ",", 0.0},
        {"#", Evaluator::syntax_error, 0, "#", 0.0},
        {"1 + #", Evaluator::syntax_error, 4, "#", 1.0},
        {"2*", Evaluator::syntax_error, 1, "", 2.0},
        {"--2", Evaluator::syntax_error, 1, "-", 0.0},
        {"1+)", Evaluator::syntax_error, 2, ")", 1.0},
        {"x = 1 + @", Evaluator::syntax_error, 8, "@", 1.0},
        // Over-long input is refused, never copied past the buffer.
        {"1" + repeated(' ', 302) + "+", Evaluator::syntax_error, 303, "", 0.0},
        {repeated('q', 40), Evaluator::unknown_variable, 39, "qqqqqqqqqqqqqqq", 0.0},
    };
    for (const error_case& c : cases) {
        Evaluator ev;
        double value = -1.0;
        int32_t assignment = 7;
        EXPECT_EQ(ev.evaluate(c.text, value, assignment), c.code) << '"' << c.text << '"';
        EXPECT_EQ(ev.error(), c.code) << c.text;
        EXPECT_EQ(ev.error_position(), c.position) << '"' << c.text << '"';
        EXPECT_EQ(ev.error_token(), c.token) << '"' << c.text << '"';
        // No row expects the starting -1, so this also shows that a failed evaluation still writes
        // the value. Exact comparison works because the accumulated numbers are small integers.
        EXPECT_EQ(value, c.accumulated) << '"' << c.text << '"';
        EXPECT_EQ(assignment, 7) << "the flag is left alone after an error: " << c.text;
    }
}

TEST(EvaluatorTest, AnExpressionOfTheFullLengthIsRead) {
    Evaluator ev;
    double value = 0.0;
    int32_t assignment = 0;
    // 1 + 300 + 2 gives 303 characters, one fewer than the refused text in the error table. The
    // result 3 needs the final digit, so it shows that the last permitted character is really
    // read.
    const std::string text = "1" + repeated(' ', 300) + "+2";
    ASSERT_EQ(text.size(), static_cast<size_t>(Evaluator::max_expression));
    EXPECT_EQ(ev.evaluate(text, value, assignment), Evaluator::ok);
    EXPECT_EQ(value, 3.0);
}

TEST(EvaluatorTest, AssignmentsPersistUntilRemoved) {
    Evaluator ev;
    double value = 0.0;
    int32_t assignment = 0;
    ASSERT_EQ(ev.evaluate("a = 3", value, assignment), Evaluator::ok);
    EXPECT_EQ(value, 3.0);
    EXPECT_EQ(assignment, 1);
    ASSERT_EQ(ev.evaluate("a*2", value, assignment), Evaluator::ok);
    EXPECT_EQ(value, 6.0);
    EXPECT_EQ(assignment, 0);
    // An assignment in parentheses is itself a value: a becomes 4 and b gets 4 + 1. The next
    // evaluation confirms that the inner one was stored too.
    ASSERT_EQ(ev.evaluate("b = (a = 4) + 1", value, assignment), Evaluator::ok);
    EXPECT_EQ(value, 5.0);
    ASSERT_EQ(ev.evaluate("a", value, assignment), Evaluator::ok);
    EXPECT_EQ(value, 4.0);

    // An empty right side removes the variable. It still succeeds and counts as an assignment, so
    // the flag is 1.
    ASSERT_EQ(ev.evaluate("a =", value, assignment), Evaluator::ok);
    EXPECT_EQ(assignment, 1);
    EXPECT_EQ(ev.evaluate("a", value, assignment), Evaluator::unknown_variable);

    // A variable hides a constant of the same name until it is removed.
    ASSERT_EQ(ev.evaluate("pi = 3", value, assignment), Evaluator::ok);
    ASSERT_EQ(ev.evaluate("pi", value, assignment), Evaluator::ok);
    EXPECT_EQ(value, 3.0);
    ASSERT_EQ(ev.evaluate("pi =", value, assignment), Evaluator::ok);
    ASSERT_EQ(ev.evaluate("pi", value, assignment), Evaluator::ok);
    EXPECT_EQ(value, pi);
}

TEST(EvaluatorTest, NamesCountToFifteenCharacters) {
    Evaluator ev;
    double value = 0.0;
    int32_t assignment = 0;
    // The 20-letter name is stored under its first 15 letters, a to o, so both longer and exactly
    // 15-letter spellings find it. The 14-letter one below is a different name.
    ASSERT_EQ(ev.evaluate("abcdefghijklmnopqrst = 2", value, assignment), Evaluator::ok);
    ASSERT_EQ(ev.evaluate("abcdefghijklmno * 3", value, assignment), Evaluator::ok);
    EXPECT_EQ(value, 6.0);
    ASSERT_EQ(ev.evaluate("abcdefghijklmnoXYZ", value, assignment), Evaluator::ok);
    EXPECT_EQ(value, 2.0);
    EXPECT_EQ(ev.evaluate("abcdefghijklmn", value, assignment), Evaluator::unknown_variable);
}

TEST(EvaluatorTest, TheFiftyFirstVariableDoesNotFit) {
    Evaluator ev;
    double value = 0.0;
    int32_t assignment = 0;
    // The bound follows the constant, but the names v49 and v50 further down assume a limit of 50,
    // so changing the limit means changing them as well.
    for (int i = 0; i < Evaluator::max_variables; ++i) {
        const std::string text = "v" + std::to_string(i) + " = " + std::to_string(i);
        ASSERT_EQ(ev.evaluate(text, value, assignment), Evaluator::ok) << text;
    }
    // Reassigning a name reuses its entry.
    EXPECT_EQ(ev.evaluate("v7 = 70", value, assignment), Evaluator::ok);
    EXPECT_EQ(ev.evaluate("v50 = 1", value, assignment), Evaluator::too_many_variables);
    // The refused assignment leaves nothing behind under the new name.
    EXPECT_EQ(ev.evaluate("v50", value, assignment), Evaluator::unknown_variable);
    EXPECT_FALSE(ev.set_variable("other", 1.0));
    // Removing one frees its entry for the next.
    ASSERT_EQ(ev.evaluate("v3 =", value, assignment), Evaluator::ok);
    // v50 takes the place freed by v3, and 70 + 49 = 119 shows that the reassigned v7 and the last
    // entry v49 both survived the removal.
    EXPECT_EQ(ev.evaluate("v50 = v7 + v49", value, assignment), Evaluator::ok);
    EXPECT_EQ(value, 119.0);
}

TEST(EvaluatorTest, AnUnderscoreNameReadsTheEnvironment) {
    ::setenv("kvexprlevel", " 2.5volts", 1);
    ::unsetenv("kvexprabsent");
    Evaluator ev;
    double value = 0.0;
    int32_t assignment = 0;
    // The name is looked up without its underscore and in lower case. Leading blanks are skipped
    // and reading stops at the first letter, so " 2.5volts" counts as 2.5 and doubles to 5.
    ASSERT_EQ(ev.evaluate("_KVEXPRLEVEL * 2", value, assignment), Evaluator::ok);
    EXPECT_EQ(value, 5.0);
    EXPECT_EQ(ev.evaluate("_kvexprabsent", value, assignment), Evaluator::unknown_variable);
    ::setenv("kvexprlevel", "none", 1);
    // A variable that is set but holds no number reads as 0, giving 0 + 1, whereas an unset one is
    // an error.
    ASSERT_EQ(ev.evaluate("_kvexprlevel + 1", value, assignment), Evaluator::ok);
    EXPECT_EQ(value, 1.0);
    ::unsetenv("kvexprlevel");
}

TEST(EvaluatorTest, TheShaperFormulaSetsXAndIgnoresErrors) {
    EXPECT_EQ(wave_shaper_evaluate_formula("5 * sin(x/PI)", 0.0), 0.0);
    // With x = pi * pi / 2 the sine's argument is pi / 2, so the formula reaches its peak of 5.
    EXPECT_NEAR(wave_shaper_evaluate_formula("5 * sin(x/PI)", pi * pi / 2), 5.0, 1e-12);
    EXPECT_EQ(wave_shaper_evaluate_formula("X*X", -3.0), 9.0);
    EXPECT_EQ(wave_shaper_evaluate_formula("1/x + 2", 0.0), 1.0); // error 3 with 1 accumulated
    EXPECT_EQ(wave_shaper_evaluate_formula("x + 1/0", 4.0), 4.0);
    // Only the first 199 characters count.
    const std::string formula = "x*" + repeated(' ', 196) + "10";
    ASSERT_EQ(formula.size(), 200u);
    // The text has 200 characters, so the final 0 is dropped and 3 * 1 remains. The next check has
    // one blank fewer, fits in 199 and yields 3 * 10.
    EXPECT_EQ(wave_shaper_evaluate_formula(formula, 3.0), 3.0);
    EXPECT_EQ(wave_shaper_evaluate_formula(formula.substr(0, 197) + "10", 3.0), 30.0);
}

} // namespace
} // namespace kv
