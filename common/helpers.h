#pragma once
// Small free helpers shared by the whole program: four-character codes, flag words, sample and
// millisecond conversions, text and numbers, narrow (Windows-1252) text, file-name parts,
// enumeration lists (format in common/enum_list.h), 14-bit MIDI values and the controller names.
//
// Text is UTF-8 unless a helper says it takes or gives narrow text. Number parsing and formatting
// ignore the process locale: the decimal point is always ".". Paths accept both "\" (written on
// the other system) and "/" as separators.
//
// Everything here is safe to call from any thread; the controller-name table and list are built
// once under the runtime's static-initialisation guard. Only the functions marked noexcept suit
// the audio path.

#include <array>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace kv {

// --- Four-character codes -------------------------------------------------------------------

// Code of the first four bytes of an ASCII id, first byte highest; missing bytes count as 0, so a
// three-letter id such as "ppc" ends in a zero low byte. Bytes are taken unsigned. constexpr so
// that message ids can be case labels.
constexpr int32_t make_four_cc(std::string_view text) noexcept {
    uint32_t code = 0;
    for (size_t i = 0; i < 4; ++i)
        code = (code << 8) | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0u);
    return static_cast<int32_t>(code);
}

// The same packing for a typed id: the text is padded with spaces to four UTF-16 units, and each
// of the first four units keeps only its low 8 bits.
int32_t text_to_four_cc(std::string_view text);

// The four bytes, highest first, read as Windows-1252; a zero byte ends the text early.
std::string four_cc_to_text(int32_t code);

// --- Flags and comparisons ------------------------------------------------------------------

// Sets the mask bits when on, else clears them; true when the word did not change.
template <std::integral T>
bool set_flag_bits(T& word, std::type_identity_t<T> mask, bool on) noexcept {
    const T old = word;
    word = on ? static_cast<T>(word | mask) : static_cast<T>(word & ~mask);
    return word == old;
}

// --- Time -------------------------------------------------------------------------------------

// Rounded milliseconds of a sample count; rate in samples per second. Long spans do not
// overflow. A rate of 0 or below gives 0.
int64_t samples_to_ms(int64_t samples, int64_t rate) noexcept;
// Samples of a millisecond count, truncated. A rate of 0 or below gives 0.
int64_t ms_to_samples(int64_t ms, int64_t rate) noexcept;

// --- Byte order and floats ------------------------------------------------------------------

// Reverses the byte order of count consecutive 32-bit values in place; data need not be aligned.
void swap_int32_array(void* data, size_t count) noexcept;

// True for a non-zero float whose exponent field is zero.
constexpr bool is_denormal(float x) noexcept {
    const auto bits = std::bit_cast<uint32_t>(x);
    return (bits & 0x7F800000u) == 0 && (bits & 0x007FFFFFu) != 0;
}

// --- Text and numbers -----------------------------------------------------------------------

// The leading decimal number (white space, sign, digits, optional point and exponent); 0 when
// there is none. Overflow gives +-infinity, underflow +-0. No hexadecimal, "inf" or "nan".
double cstring_to_double(std::string_view text) noexcept;
// The leading integer in base 2..36, or 0 for "0x" / "0" prefixes chosen by the text; 0 when there
// is none or the base is invalid. Values beyond int are clamped to its limits.
int cstring_to_int(std::string_view text, int base) noexcept;
std::string int_to_string(int n);
// Six decimals, then trailing zeros and a bare decimal point removed: 2.5 gives "2.5", 3 gives "3".
std::string double_to_short_text(double x);
// x with that many decimals; a negative count chooses by |x|: below 0.1 four, up to 10 two, up to
// 100 one, above 100 none.
std::string float_to_text(double x, int decimals);
std::string underscores_to_spaces(std::string_view text);

// --- Narrow (Windows-1252) text ---------------------------------------------------------------

// Converts into the caller's buffer of size bytes; a text that does not fit is cut. The buffer
// always ends with a terminator unless size is 0, when nothing is written.
void cstring_to_narrow(std::string_view text, char* buffer, size_t size);
// Copies the text as UTF-16 into a buffer of size units, cut to fit (never between the two
// halves of a surrogate pair) and terminated unless size is 0.
void cstring_copy_to_buffer(std::string_view text, char16_t* buffer, size_t size);
// UTF-8 to narrow bytes ('?' for characters without one) and back.
std::string cstring_to_std_string(std::string_view text);
std::string std_string_to_cstring(std::string_view narrow);

// --- Files and paths ------------------------------------------------------------------------

// True when path names something that is not a folder and can be opened for reading.
bool file_exists(std::string_view path);
// The text after the last separator; the whole path when there is none.
std::string get_file_name(std::string_view path);
// Lower-cased text after the last "." of the final path element; empty when there is none or
// the dot is the path's first character.
std::string get_file_extension(std::string_view path);
// The path without that dot and extension, in its own case.
std::string remove_file_extension(std::string_view path);
// folder + "/" + name; no "/" added when the folder already ends in a separator, and one leading
// separator of the name dropped. An empty folder gives "/" + name.
std::string join_path(std::string_view folder, std::string_view name);
// Extension as get_file_extension; the rest cut into the folder (up to and including the last
// separator) and the file name without extension.
void split_path(std::string_view path, std::string& name, std::string& folder, std::string& extension);

// --- Enumeration lists ------------------------------------------------------------------------

// Same count and the same values in the same order; item texts are not compared.
bool enum_lists_compatible(std::string_view a, std::string_view b);
// Value of the first item; 0 for a list without items.
int enum_list_first_value(std::string_view list);
// Upper bound of a range, else the value of the last item; 0 for a list without items.
int enum_list_last_value(std::string_view list);
// index / (count - 1) of the first item with the value; 0 when the count is below 2 or no item
// has the value.
float enum_index_to_normalised(std::string_view list, int value);
// Value of the item at index count * x (x clamped to 0..1, truncated, capped at count - 1); 0 when
// there is no item at that index.
int normalised_to_enum_value(std::string_view list, float x);
// For a range the value in decimal; else the text of the first item with the value, or "".
std::string enum_value_to_text(std::string_view list, int value);

// --- 14-bit MIDI values -----------------------------------------------------------------------
// A 14-bit value in a 16-bit word: most significant 7 bits above the least significant 7.

constexpr void midi14_set_lsb(int16_t& word, int lsb) noexcept {
    word = static_cast<int16_t>((word & 0x3F80) + lsb);
}
constexpr void midi14_set_msb(int16_t& word, int msb) noexcept {
    word = static_cast<int16_t>(msb * 128 + (word & 0x7F));
}
// Scaled so that an MSB of 127 with an LSB of 0 gives 1.0 (16383 gives slightly more).
constexpr float midi14_to_normalised(int16_t word) noexcept {
    return static_cast<float>(word) / 16256.0f;
}

// --- MIDI controller names --------------------------------------------------------------------

// The program-wide table of 128 controller names, built on first use. Numbers without a name read
// as the number right-aligned in three characters (" 98").
const std::array<std::string, 128>& build_midi_controller_names();
// Entry number of the table; an empty text for a number outside 0..127 (every entry has text).
std::string_view midi_controller_name(int number);

// The controller list as an enumeration text, written once and read by every list of controllers:
// "<none>" = -1, then one item per controller number 0 to 127 with its name, except 98 and 100
// (their items "98/99 - NRPN" and "100/101 - RPN" stand for 99 and 101). Two spellings of the same
// items exist because documents keep whichever text a plug offered when it was saved:
// the MIDI Controller ID plug of panel controls offers this one, as written;
const char* midi_controller_id_list() noexcept;
// the Controllers module and a parameter's controller column offer this one, built once from the
// name table, with "=number" only where a number is skipped.
const std::string& midi_controller_list_text();

} // namespace kv
