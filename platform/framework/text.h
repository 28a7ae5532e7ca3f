#pragma once
// Text in memory is UTF-8 std::string. UTF-16 and Windows-1252 exist only where bytes cross a
// boundary (archives, queue strings, program-file names), so these conversions sit there.

#include <cstdarg>
#include <string>
#include <string_view>

namespace kv::platform {

// Texts read from UTF-16 may hold unpaired surrogates (a name cut in the middle of a pair, for
// example); they are kept unit for unit as WTF-8: each such unit is its own three-byte sequence
// (ED A0..BF xx), which the conversions here read back as that unit. Well-formed texts are plain
// UTF-8.

// One code point from UTF-8 at i, advancing i past it; a surrogate's three-byte form yields the
// surrogate. A malformed sequence yields U+FFFD for its first byte only, so the next byte starts
// afresh. i must be below text.size().
char32_t next_code_point(std::string_view text, size_t& i) noexcept;

// Calls unit(char16_t) for each UTF-16 unit of the text, without allocating (code points above
// U+FFFF become surrogate pairs); usable on the audio path.
template <class Unit>
void for_each_utf16_unit(std::string_view text, Unit&& unit) noexcept {
    for (size_t i = 0; i < text.size();) {
        char32_t cp = next_code_point(text, i);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            unit(static_cast<char16_t>(0xD800 + (cp >> 10)));
            unit(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            unit(static_cast<char16_t>(cp));
        }
    }
}

// The one way back from UTF-16: units in, UTF-8 appended to the string, one unit at a time, so
// that a reader converts straight from its input (an archive, a queue frame) without holding the
// text twice. A surrogate pair becomes its code point; an unpaired surrogate keeps its own three
// bytes (above), so that a text read and written again gives the same units. Allocates only when
// the string outgrows its capacity.
class utf16_decoder {
  public:
    explicit utf16_decoder(std::string& out) noexcept : out_(out) {}
    void put(char16_t unit);
    // The end of the text: a high surrogate still waiting for its partner is written as itself.
    void finish();

  private:
    std::string& out_;
    char16_t high_ = 0; // a high surrogate waiting for the next unit; 0 for none
};

// Invalid UTF-8 bytes become U+FFFD; code points above U+FFFF become surrogate pairs.
std::u16string utf8_to_utf16(std::string_view text);
// Unpaired surrogates keep their three-byte form, so that utf8_to_utf16 gives the same units back.
std::string utf16_to_utf8(std::u16string_view text);

// Windows-1252: the five undefined bytes (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 controls of
// the same number, as the system code page does, so every byte converts and round-trips.
std::string cp1252_to_utf8(std::string_view bytes);
// Characters without a Windows-1252 byte become '?'.
std::string utf8_to_cp1252(std::string_view text);

// True when the bytes are well-formed UTF-8 (a kept surrogate is not).
bool is_valid_utf8(std::string_view bytes);

// Case-insensitive comparison by Unicode simple case folding of Latin, Greek and Cyrillic letters;
// negative, zero or positive like strcmp.
int compare_no_case(std::string_view a, std::string_view b);
bool equal_no_case(std::string_view a, std::string_view b);
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

// printf-style formatting into a std::string of any length.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string vformat(const char* fmt, va_list args);

} // namespace kv::platform
