/*
 * Converts text between UTF-8, UTF-16 and Windows-1252, compares and recases it, and does
 * printf-style formatting. Whatever reads UTF-8 steps through it with next_code_point, so
 * malformed bytes are treated alike everywhere; whatever builds UTF-8 from code points ends in
 * append_utf8. The case functions put a plain code-point mapping between those two. Only
 * utf16_decoder carries state from one call to the next, a high surrogate waiting for its partner,
 * so finish must follow the last put.
 */
#include "platform/framework/text.h"

#include <cstdio>
#include <vector>

namespace kv::platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Picks the shortest form by range and does not check cp: surrogates get three bytes, which the
// WTF-8 round trip relies on. For example 0x20AC gives E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Bytes 0x80..0x9F of Windows-1252; the undefined ones keep their C1 control.
constexpr char16_t kCp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Lower-cases by fixed distances between the alphabets' upper and lower blocks; a code point
// outside the listed ranges comes back unchanged. One code point always gives one code point, so
// no letter expands into two.
char32_t fold_case(char32_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    // 0xD7 is the multiplication sign, which sits among the capital letters.
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;
    if (c >= 0x100 && c <= 0x17F) {
        // Latin Extended-A pairs upper/lower at even/odd, except the 0x139..0x148 and 0x179..0x17E runs.
        if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c + 1 : c;
        if (c == 0x178) return 0xFF;
        if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
        // Here capitals are even: 0x100 becomes 0x101. In the two runs above they are odd: 0x139
        // becomes 0x13A.
        return (c & 1) ? c : c + 1;
    }
    // 0x3A2 is no letter; adding 32 would turn it into final sigma, 0x3C2.
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
    if (c == 0x386) return 0x3AC;
    if (c >= 0x388 && c <= 0x38A) return c + 37;
    if (c == 0x38C) return 0x3CC;
    if (c == 0x38E || c == 0x38F) return c + 63;
    if (c >= 0x410 && c <= 0x42F) return c + 32;
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    return c;
}

// Runs the ranges of fold_case backwards, so a change to a range or distance there needs its
// counterpart here.
char32_t upper_case(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 32 : c;
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
    // Its capital lies outside Latin-1; 32 below it is 0xDF, a different letter.
    if (c == 0xFF) return 0x178;
    if (c >= 0x100 && c <= 0x17F) {
        if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c : c - 1;
        if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
        return (c & 1) ? c - 1 : c;
    }
    if (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) return c - 32;
    if (c == 0x3AC) return 0x386;
    if (c >= 0x3AD && c <= 0x3AF) return c - 37;
    if (c == 0x3CC) return 0x38C;
    if (c == 0x3CD || c == 0x3CE) return c - 63;
    if (c >= 0x430 && c <= 0x44F) return c - 32;
    if (c >= 0x450 && c <= 0x45F) return c - 80;
    return c;
}

// Malformed bytes come out as U+FFFD, three bytes for one, so the result can outgrow the reserved
// size.
template <typename Map>
std::string map_code_points(std::string_view text, Map map) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) append_utf8(out, map(next_code_point(text, i)));
    return out;
}

} // namespace

// Moves i by the whole length only after every check has passed; each failure moves it by one. E2
// 82 41 therefore gives U+FFFD, U+FFFD and 'A', and the letter after a cut sequence is not
// swallowed.
char32_t next_code_point(std::string_view text, size_t& i) noexcept {
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int len = 0;
    char32_t cp = 0;
    // The smallest code point that needs this length. It rejects overlong forms: C0 80 decodes to
    // 0, below 0x80.
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        // A continuation byte without a lead, or a byte from 0xF8 up, begins no sequence.
        ++i;
        return kReplacement;
    }
    // Must come before the loop, which reads text[i + k] without a bounds check of its own.
    if (i + len > text.size()) {
        ++i;
        return kReplacement;
    }
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return kReplacement;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // A surrogate's own three bytes are kept (WTF-8): they carry an unpaired UTF-16 unit of a
    // stored text through the UTF-8 form and back.
    if (cp < min || cp > 0x10FFFF) {
        ++i;
        return kReplacement;
    }
    i += len;
    return cp;
}

std::u16string utf8_to_utf16(std::string_view text) {
    std::u16string out;
    // Enough for any input: a sequence of one to three bytes gives one unit, one of four bytes
    // gives two, and a bad byte gives one.
    out.reserve(text.size());
    for_each_utf16_unit(text, [&](char16_t unit) { out += unit; });
    return out;
}

// Holds a high surrogate back until the next unit shows whether it is half of a pair. D83D then
// DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A low surrogate with nothing waiting is
// written as it is.
void utf16_decoder::put(char16_t unit) {
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (high_ != 0) {
        if (low) {
            append_utf8(out_, 0x10000 + ((char32_t{high_} - 0xD800) << 10) + (char32_t{unit} - 0xDC00));
            high_ = 0;
            return;
        }
        // An unpaired surrogate keeps its own three bytes (see next_code_point).
        append_utf8(out_, high_);
        // No return here: the current unit is still unwritten and may itself be a high surrogate
        // that starts a new wait.
        high_ = 0;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF)
        high_ = unit;
    else
        append_utf8(out_, unit);
}

// Clearing high_ means a second finish writes nothing and the decoder can take another text.
void utf16_decoder::finish() {
    if (high_ != 0) append_utf8(out_, high_);
    high_ = 0;
}

std::string utf16_to_utf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    utf16_decoder decoder(out);
    for (char16_t unit : text) decoder.put(unit);
    decoder.finish();
    return out;
}

std::string cp1252_to_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        // char may be signed; without the cast, bytes from 0x80 up would be negative and miss the
        // table range.
        const auto b = static_cast<unsigned char>(ch);
        append_utf8(out, (b >= 0x80 && b < 0xA0) ? kCp1252High[b - 0x80] : b);
    }
    return out;
}

// Code points equal to their byte are copied; the rest are searched for in kCp1252High, whose
// index plus 0x80 is the byte: 0x178 is found at 31 and gives 0x9F. A malformed byte arrives as
// U+FFFD, which is not in the table, and becomes '?'.
std::string utf8_to_cp1252(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const char32_t cp = next_code_point(text, i);
        if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
            out += static_cast<char>(cp);
            continue;
        }
        char byte = '?';
        for (int k = 0; k < 32; ++k) {
            if (kCp1252High[k] == cp) {
                byte = static_cast<char>(0x80 + k);
                break;
            }
        }
        out += byte;
    }
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size();) {
        const size_t start = i;
        const char32_t cp = next_code_point(bytes, i);
        // A genuine U+FFFD is three bytes; a replacement for a bad byte advances only one.
        if (cp == kReplacement && i - start != 3) return false;
        // next_code_point lets surrogates through for WTF-8, so strict UTF-8 has to refuse them
        // here.
        if (cp >= 0xD800 && cp <= 0xDFFF) return false;
    }
    return true;
}

int compare_no_case(std::string_view a, std::string_view b) {
    // Final sigma folds to sigma only here: lower-casing a word must keep its final form.
    auto fold = [](char32_t c) {
        c = fold_case(c);
        return c == 0x3C2 ? char32_t{0x3C3} : c;
    };
    // Separate positions, because letters that fold alike need not take the same number of bytes.
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const char32_t ca = fold(next_code_point(a, i));
        const char32_t cb = fold(next_code_point(b, j));
        // The order is that of the folded code point values, not of any language's alphabet.
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    // All shared characters matched, so the longer text sorts after its prefix: "ab" comes before
    // "ABC".
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

bool equal_no_case(std::string_view a, std::string_view b) {
    return compare_no_case(a, b) == 0;
}

std::string to_lower(std::string_view text) {
    return map_code_points(text, fold_case);
}
std::string to_upper(std::string_view text) {
    return map_code_points(text, upper_case);
}

// Formats twice: once without a buffer to learn the length, then into one of that size. The first
// pass uses a copy because vsnprintf consumes its argument list; args itself is used up on return.
std::string vformat(const char* fmt, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    // Covers both an empty result and a formatting error, which is negative and must not reach the
    // size calculation.
    if (n <= 0) return {};
    // One extra byte for the terminator vsnprintf writes; the returned string leaves it out.
    std::vector<char> buf(static_cast<size_t>(n) + 1);
    std::vsnprintf(buf.data(), buf.size(), fmt, args);
    return std::string(buf.data(), static_cast<size_t>(n));
}

std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string s = vformat(fmt, args);
    va_end(args);
    return s;
}

} // namespace kv::platform
