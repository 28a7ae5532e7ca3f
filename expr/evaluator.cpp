/*
 * Computes a formula given as text, such as "2*sin(x)+1", by recursive descent in one pass,
 * without building a tree. evaluate copies the text in lower case and loads the first token; the
 * parse functions then call each other from the weakest operator to the strongest. Each expects
 * its first token already loaded and, on success, leaves loaded the token that follows its part. A
 * failure is recorded through fail_at and returned as false all the way up. Variables live in the
 * object, so one formula's assignment is seen by the next.
 */
#include "expr/evaluator.h"

#include "platform/framework/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace kv {

namespace {

using unary = double (*)(double);
using binary = double (*)(double, double);

// parse_call uses one when args is 1 and two for any other count, so the pointer that matches args
// must be set.
struct function_entry {
    std::string_view name;
    int32_t args;
    unary one;
    binary two;
};

// The cmath names are overloaded, so the table points at these plain wrappers. Arguments outside a
// function's domain raise no error: log(-1) passes on as NaN.
double f_sin(double x) {
    return std::sin(x);
}
double f_cos(double x) {
    return std::cos(x);
}
double f_tan(double x) {
    return std::tan(x);
}
double f_asin(double x) {
    return std::asin(x);
}
double f_acos(double x) {
    return std::acos(x);
}
double f_atan(double x) {
    return std::atan(x);
}
double f_sinh(double x) {
    return std::sinh(x);
}
double f_cosh(double x) {
    return std::cosh(x);
}
double f_tanh(double x) {
    return std::tanh(x);
}
double f_exp(double x) {
    return std::exp(x);
}
double f_log(double x) {
    return std::log(x);
}
double f_log10(double x) {
    return std::log10(x);
}
double f_sqrt(double x) {
    return std::sqrt(x);
}
double f_floor(double x) {
    return std::floor(x);
}
double f_ceil(double x) {
    return std::ceil(x);
}
double f_abs(double x) {
    return std::fabs(x);
}
double f_deg(double x) {
    return x * 57.29577951308232;
}
double f_rad(double x) {
    return x * 0.017453292519943295;
}
// Zero counts as positive, so the result is never 0.
double f_sgn(double x) {
    return x >= 0.0 ? 1.0 : -1.0;
}
double f_hypot(double a, double b) {
    return std::sqrt(a * a + b * b);
}
double f_min(double a, double b) {
    return a < b ? a : b;
}
double f_max(double a, double b) {
    return a > b ? a : b;
}

// Names must be in lower case, since they are compared with text that evaluate has lowered.
constexpr function_entry functions[] = {
    {"sin", 1, f_sin, nullptr},   {"cos", 1, f_cos, nullptr},     {"tan", 1, f_tan, nullptr},
    {"asin", 1, f_asin, nullptr}, {"acos", 1, f_acos, nullptr},   {"atan", 1, f_atan, nullptr},
    {"sinh", 1, f_sinh, nullptr}, {"cosh", 1, f_cosh, nullptr},   {"tanh", 1, f_tanh, nullptr},
    {"exp", 1, f_exp, nullptr},   {"log", 1, f_log, nullptr},     {"log10", 1, f_log10, nullptr},
    {"sqrt", 1, f_sqrt, nullptr}, {"floor", 1, f_floor, nullptr}, {"ceil", 1, f_ceil, nullptr},
    {"abs", 1, f_abs, nullptr},   {"hypot", 2, nullptr, f_hypot}, {"deg", 1, f_deg, nullptr},
    {"rad", 1, f_rad, nullptr},   {"sgn", 1, f_sgn, nullptr},     {"min", 2, nullptr, f_min},
    {"max", 2, nullptr, f_max},
};

const function_entry* find_function(std::string_view name) noexcept {
    for (const function_entry& f : functions)
        if (f.name == name) return &f;
    return nullptr;
}

// error_text indexes this by code, so the order must follow the numbers of the error codes.
constexpr std::string_view error_texts[] = {
    "",
    "Syntax error",
    "Unbalanced parenthesis",
    "Division by zero",
    "Unknown variable",
    "Maximum variables exceeded",
    "Unrecognised funtion",
    "Wrong number of arguments to funtion",
    "Missing an argument",
    "Empty expression",
};

bool is_blank(char c) noexcept {
    return c == ' ' || c == '\t';
}
bool is_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}
// Lower case is enough here because evaluate has already lowered the text.
bool is_letter(char c) noexcept {
    return (c >= 'a' && c <= 'z') || c == '_';
}
char lower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Names that agree in their first max_name characters are therefore the same variable.
std::string_view cut_name(std::string_view name) noexcept {
    return name.substr(0, Evaluator::max_name);
}

// The decimal prefix of the text, as the C library reads it (0 when there is none).
double decimal_prefix(const char* first, const char* last) noexcept {
    while (first != last && (is_blank(*first) || *first == '\n' || *first == '\r')) ++first;
    // from_chars accepts neither leading blanks nor a plus sign, so both are consumed by hand:
    // "+2.5dB" gives 2.5.
    bool negative = false;
    if (first != last && (*first == '+' || *first == '-')) negative = *first++ == '-';
    double v = 0.0;
    if (std::from_chars(first, last, v).ec != std::errc()) return 0.0;
    return negative ? -v : v;
}

} // namespace

Evaluator::Evaluator() noexcept = default;

std::string_view Evaluator::error_text(int32_t code) noexcept {
    if (code < 0 || code >= static_cast<int32_t>(std::size(error_texts))) return {};
    return error_texts[code];
}

// False for an empty name or when no slot is free. The old entry is cleared first, so a name never
// holds two slots and can be set again even in a full table.
bool Evaluator::set_variable(std::string_view name, double value) noexcept {
    name = cut_name(name);
    if (name.empty()) return false;
    clear_variable(name);
    for (variable& v : variables_) {
        if (v.name[0] != 0) continue;
        std::memcpy(v.name.data(), name.data(), name.size());
        v.name[name.size()] = 0;
        v.value = value;
        return true;
    }
    return false;
}

bool Evaluator::clear_variable(std::string_view name) noexcept {
    name = cut_name(name);
    for (variable& v : variables_) {
        if (v.name[0] == 0 || name != std::string_view(v.name.data())) continue;
        // A zero first character is what marks a slot as free.
        v.name.fill(0);
        v.value = 0.0;
        return true;
    }
    return false;
}

// Leaves value alone when the name is not found. The table is searched before the constants, so a
// variable called "pi" or "e" hides the constant until it is cleared.
bool Evaluator::get_value(std::string_view name, double& value) const noexcept {
    name = cut_name(name);
    if (!name.empty() && name[0] == '_') {
        // The underscore is dropped from a name of at most max_name characters, so the copy always
        // keeps its closing zero. An environment variable that does not begin with a number still
        // counts as found, with the value 0.
        char env_name[max_name + 1] = {};
        std::memcpy(env_name, name.data() + 1, name.size() - 1);
        const char* text = std::getenv(env_name);
        if (!text) return false;
        value = decimal_prefix(text, text + std::strlen(text));
        return true;
    }
    for (const variable& v : variables_) {
        if (v.name[0] != 0 && name == std::string_view(v.name.data())) {
            value = v.value;
            return true;
        }
    }
    if (name == "pi") {
        value = 3.141592653589793;
        return true;
    }
    if (name == "e") {
        value = 2.718281828459045;
        return true;
    }
    return false;
}

// Returns false always, so that callers can record and return in one statement. The token is
// copied because the parser's own token buffer is reused.
bool Evaluator::fail_at(int32_t code, int32_t position, std::string_view token) noexcept {
    error_ = code;
    error_position_ = position;
    error_token_length_ = std::min(token.size(), static_cast<size_t>(max_token));
    if (error_token_length_ > 0) std::memcpy(error_token_.data(), token.data(), error_token_length_);
    error_token_[error_token_length_] = 0;
    return false;
}

// The position is the last character before the next token, as next_token has already passed the
// current one and the blanks behind it: an unknown "abc" in "abc+1" is reported at 2.
bool Evaluator::fail(int32_t code) noexcept {
    return fail_at(code, pos_ - 1, token());
}

// Blanks are skipped on both sides of the token. Callers rely on the second skip when they test
// next_char for "=" or "(": it makes "x = 3" an assignment and "sin (1)" a call.
bool Evaluator::next_token() noexcept {
    token_length_ = 0;
    token_[0] = 0;
    while (is_blank(next_char())) ++pos_;
    const char c = next_char();
    // This test must come before strchr, which would also find a zero character, at the end of its
    // list.
    if (c == 0) {
        token_type_ = tok_end;
        return true;
    }
    if (std::strchr("+-*/%^(),=", c)) {
        token_type_ = tok_delimiter;
        token_[0] = c;
        token_[1] = 0;
        token_length_ = 1;
        ++pos_;
    } else if (is_digit(c) || c == '.') {
        const int32_t start = pos_;
        while (is_digit(next_char()) || next_char() == '.') ++pos_;
        const char* first = text_.data() + start;
        const char* last = text_.data() + pos_;
        token_type_ = tok_number;
        token_length_ = std::min(static_cast<size_t>(pos_ - start), static_cast<size_t>(max_token));
        std::memcpy(token_.data(), first, token_length_);
        token_[token_length_] = 0;
        // Read from the whole run, so a number longer than the token text keeps its value.
        number_ = 0.0;
        // from_chars leaves number_ untouched when it fails, so a lone "." counts as the 0 set
        // before.
        std::from_chars(first, last, number_);
    } else if (is_letter(c)) {
        const int32_t start = pos_;
        while (is_letter(next_char()) || is_digit(next_char())) ++pos_;
        token_type_ = tok_name;
        token_length_ = std::min(static_cast<size_t>(pos_ - start), static_cast<size_t>(max_name));
        std::memcpy(token_.data(), text_.data() + start, token_length_);
        token_[token_length_] = 0;
    } else {
        return fail_at(syntax_error, pos_, std::string_view(&text_[static_cast<size_t>(pos_)], 1));
    }
    while (is_blank(next_char())) ++pos_;
    return true;
}

// Returns ok or the error code. After an error, value keeps what was computed so far (5/0 leaves
// 5) and assignment is not written.
int32_t Evaluator::evaluate(std::string_view text, double& value, int32_t& assignment) noexcept {
    value = 0.0;
    error_ = ok;
    pos_ = 0;
    token_type_ = tok_end;
    token_length_ = 0;
    token_[0] = 0;
    // The whole length counts here, including anything behind a zero byte.
    if (text.size() > static_cast<size_t>(max_expression)) {
        fail_at(syntax_error, max_expression, {});
        return error_;
    }
    // The text ends at its first zero byte, as a C string would.
    length_ = static_cast<int32_t>(std::min(text.size(), text.find('\0')));
    for (int32_t i = 0; i < length_; ++i) text_[static_cast<size_t>(i)] = lower(text[static_cast<size_t>(i)]);
    text_[static_cast<size_t>(length_)] = 0;

    if (!next_token()) return error_;
    if (token_type_ == tok_end) {
        fail(empty_expression);
        return error_;
    }
    bool assigned = false;
    // Decided before parsing, which consumes the name. Only an assignment at the start of the text
    // is reported: "(x=3)+1" sets x but leaves assignment at 0.
    if (token_type_ == tok_name && next_char() == '=') assigned = true;
    if (!parse_assignment(value)) return error_;
    assignment = assigned ? 1 : 0;
    return ok;
}

// The name is copied because next_token overwrites the token. The variable is set as soon as its
// right side is known, so "(x=3)*x" gives 9. A name followed by "=" and the end of the text clears
// the variable instead.
bool Evaluator::parse_assignment(double& value) noexcept {
    if (token_type_ != tok_name || next_char() != '=') return parse_sum(value);
    std::array<char, max_name + 1> name{};
    std::memcpy(name.data(), token_.data(), token_length_);
    if (!next_token() || !next_token()) return false; // the name, then "="
    if (token_type_ == tok_end) {
        clear_variable(name.data());
        return true;
    }
    if (!parse_sum(value)) return false;
    if (!set_variable(name.data(), value)) return fail(too_many_variables);
    return true;
}

bool Evaluator::parse_sum(double& value) noexcept {
    if (!parse_product(value)) return false;
    // Folding into value as it goes makes the operators group from the left: 10-4-3 is 6-3 = 3.
    while (is_delimiter('+') || is_delimiter('-')) {
        const char op = token_[0];
        double rhs = 0.0;
        if (!next_token() || !parse_product(rhs)) return false;
        value = op == '+' ? value + rhs : value - rhs;
    }
    return true;
}

bool Evaluator::parse_product(double& value) noexcept {
    if (!parse_power(value)) return false;
    while (is_delimiter('*') || is_delimiter('/') || is_delimiter('%')) {
        const char op = token_[0];
        double rhs = 0.0;
        if (!next_token() || !parse_power(rhs)) return false;
        if (op == '*') {
            value *= rhs;
        } else {
            // Covers "%" as well as "/". The remainder takes the sign of the left side: -7%3 is
            // -1.
            if (rhs == 0.0) return fail(division_by_zero);
            value = op == '/' ? value / rhs : std::fmod(value, rhs);
        }
    }
    return true;
}

// Both sides take their sign before the power is applied, so -2^2 is 4 and 2^-1 is 0.5.
bool Evaluator::parse_power(double& value) noexcept {
    if (!parse_signed(value)) return false;
    if (!is_delimiter('^')) return true;
    double exponent = 0.0;
    if (!next_token() || !parse_signed(exponent)) return false;
    value = std::pow(value, exponent);
    return true;
}

// Takes one sign at most; a second one reaches parse_primary and is a syntax error.
bool Evaluator::parse_signed(double& value) noexcept {
    if (!is_delimiter('+') && !is_delimiter('-')) return parse_primary(value);
    const bool negate = token_[0] == '-';
    if (!next_token() || !parse_primary(value)) return false;
    if (negate) value = -value;
    return true;
}

bool Evaluator::parse_primary(double& value) noexcept {
    if (is_delimiter('(')) {
        if (!next_token()) return false;
        if (is_delimiter(')')) return fail(missing_argument);
        // Parentheses start again at the weakest level, assignment included. Each level uses up a
        // "(", so the length of the text bounds the recursion.
        if (!parse_assignment(value)) return false;
        if (!is_delimiter(')')) return fail(unbalanced_parenthesis);
        return next_token();
    }
    if (token_type_ == tok_number) {
        // Must be taken before next_token, which overwrites number_ when another number follows.
        value = number_;
        return next_token();
    }
    if (token_type_ == tok_name) {
        // Only a "(" behind the name makes it a call, so a variable may share its name with a
        // function.
        if (next_char() == '(') return parse_call(value);
        if (!get_value(token(), value)) return fail(unknown_variable);
        return next_token();
    }
    return fail(syntax_error);
}

bool Evaluator::parse_call(double& value) noexcept {
    // Points into the constant table, so it stays valid while the arguments replace the token.
    const function_entry* f = find_function(token());
    if (!f) return fail(unknown_function);
    if (!next_token()) return false; // onto "("
    // Larger than any function needs, so min(1,2,3) is read to its end and reported as a wrong
    // count. It also bounds the writes to args.
    constexpr int32_t max_args = 4;
    double args[max_args] = {};
    int32_t n = 0;
    do {
        if (!next_token()) return false;
        // Catches "sin()" as well as the gap in "min(1,,2)".
        if (is_delimiter(')') || is_delimiter(',')) return fail(missing_argument);
        if (!parse_assignment(args[n++])) return false;
    } while (n < max_args && is_delimiter(','));
    if (!next_token()) return false; // the closing token, whatever it is
    // The current token is already past the call, so the function's name is passed for the
    // message.
    if (n != f->args) return fail_at(wrong_argument_count, pos_ - 1, f->name);
    value = f->args == 1 ? f->one(args[0]) : f->two(args[0], args[1]);
    return true;
}

// Each thread keeps its own evaluator, so no lock is needed, and variables a formula assigns last
// into later calls on that thread; x is set anew each time.
double wave_shaper_evaluate_formula(std::string_view formula, double x) {
    thread_local Evaluator evaluator;
    std::string bytes = platform::utf8_to_cp1252(formula);
    // Longer formulas are cut, not refused. The code page has one byte per character, so the cut
    // cannot split one.
    if (bytes.size() > 199) bytes.resize(199);
    evaluator.set_variable("x", x);
    double value = 0.0;
    int32_t assignment = 0;
    evaluator.evaluate(bytes, value, assignment);
    return value;
}

} // namespace kv
