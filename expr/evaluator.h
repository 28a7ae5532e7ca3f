#pragma once
// Arithmetic expressions given as text, with named variables, the constants pi and e, a fixed
// table of functions and environment variables (a name beginning with "_"). The parser descends
// recursively and computes while it parses; the first error ends the evaluation.
//
// Threads: an Evaluator keeps all its state in itself, so each thread that evaluates uses an
// object of its own; one object is never used by two threads at once. Evaluation allocates
// nothing: the variable table, the token text and the copy of the expression are fixed arrays.

#include <array>
#include <cstdint>
#include <string_view>

namespace kv {

class Evaluator {
  public:
    enum error_code : int32_t {
        ok = 0,
        syntax_error = 1,
        unbalanced_parenthesis = 2,
        division_by_zero = 3,
        unknown_variable = 4,
        too_many_variables = 5,
        unknown_function = 6,
        wrong_argument_count = 7,
        missing_argument = 8,
        empty_expression = 9,
    };

    static constexpr int32_t max_variables = 50;
    // Characters of a name that count; longer names are the same name as their start.
    static constexpr int32_t max_name = 15;
    static constexpr int32_t max_token = 31;
    // A longer expression is a syntax error at this position.
    static constexpr int32_t max_expression = 303;

    Evaluator() noexcept;

    // Returns the error code (0 on success). value starts at 0 and is built up while parsing, so
    // after an error it holds what was accumulated before it. assignment is written only on
    // success: 1 when the text assigned or removed a variable, else 0.
    int32_t evaluate(std::string_view text, double& value, int32_t& assignment) noexcept;

    // Replaces any variable of that name; false when the table is full or the name is empty.
    bool set_variable(std::string_view name, double value) noexcept;
    // False when there is no variable of that name.
    bool clear_variable(std::string_view name) noexcept;
    // "_NAME" reads the environment variable NAME as a decimal number; otherwise the variables in
    // table order, then the constants. False when nothing matches.
    bool get_value(std::string_view name, double& value) const noexcept;

    // Of the last failed evaluation: index into the text and the token being read.
    int32_t error_position() const noexcept { return error_position_; }
    std::string_view error_token() const noexcept { return {error_token_.data(), error_token_length_}; }
    int32_t error() const noexcept { return error_; }
    // The message for a code; empty for 0 and unknown codes.
    static std::string_view error_text(int32_t code) noexcept;

  private:
    enum token_type : int32_t { tok_end = 0, tok_name = 1, tok_delimiter = 2, tok_number = 3 };

    struct variable {
        std::array<char, max_name + 1> name{}; // zero-terminated; a zero first byte marks a free entry
        double value = 0.0;
    };

    // Each parse step returns false once an error is recorded; callers pass that straight up.
    bool next_token() noexcept;
    bool parse_assignment(double& value) noexcept;
    bool parse_sum(double& value) noexcept;
    bool parse_product(double& value) noexcept;
    bool parse_power(double& value) noexcept;
    bool parse_signed(double& value) noexcept;
    bool parse_primary(double& value) noexcept;
    bool parse_call(double& value) noexcept;
    bool fail(int32_t code) noexcept;
    bool fail_at(int32_t code, int32_t position, std::string_view token) noexcept;
    bool is_delimiter(char c) const noexcept { return token_type_ == tok_delimiter && token_[0] == c; }
    char next_char() const noexcept { return text_[static_cast<size_t>(pos_)]; }
    std::string_view token() const noexcept { return {token_.data(), token_length_}; }

    std::array<variable, max_variables> variables_{};

    // Parse state of the current evaluation.
    std::array<char, max_expression + 1> text_{}; // lower-cased copy, zero-terminated
    int32_t length_ = 0;
    int32_t pos_ = 0; // always on the first character of the token after the current one
    token_type token_type_ = tok_end;
    std::array<char, max_token + 1> token_{};
    size_t token_length_ = 0;
    double number_ = 0.0;
    int32_t error_ = ok;
    int32_t error_position_ = 0;
    std::array<char, max_token + 1> error_token_{};
    size_t error_token_length_ = 0;
};

// The value of a wave-shaper formula at x (volts), with the variable "x" set to x. Each calling
// thread has an evaluator of its own, made on first use. The formula counts in Windows-1252 and
// is cut to 199 characters; an error gives the value accumulated before it (0 when none).
double wave_shaper_evaluate_formula(std::string_view formula, double x);

} // namespace kv
