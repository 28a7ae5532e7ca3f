/*
 * Pins down the conversions between UTF-8, UTF-16 and code page 1252, and the case mapping,
 * case-insensitive comparison and printf-style formatting built around them. Well-formed text has
 * to survive a trip in both directions unchanged. Malformed UTF-8 is replaced byte by byte on the
 * way to UTF-16, whereas unpaired surrogates are carried through a three-byte form that still
 * counts as invalid. Tables of inputs and expected results drive either parameterised suites or
 * plain loops. The tests share no state, so they can run in any order.
 */
#include "platform/framework/text.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace kv::platform {
namespace {

// The name becomes part of the generated test name, so it must be unique within the suite and hold
// only letters, digits and underscores.
struct Utf16Case {
    const char* name;
    std::string utf8;
    std::u16string utf16;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of the struct. Without it a failing case would be shown as a dump of raw bytes.
void PrintTo(const Utf16Case& c, std::ostream* os) {
    *os << c.name;
}

class Utf16RoundTrip : public ::testing::TestWithParam<Utf16Case> {};

TEST_P(Utf16RoundTrip, BothWays) {
    const Utf16Case& c = GetParam();
    EXPECT_EQ(utf8_to_utf16(c.utf8), c.utf16);
    EXPECT_EQ(utf16_to_utf8(c.utf16), c.utf8);
    EXPECT_TRUE(is_valid_utf8(c.utf8));
}

// The cases sit on the edges of the encodings: U+FFFF is the last code point with one unit,
// U+10000 the first with two. For the pair, U+1F3B9 less 0x10000 is 0xF3B9; its upper bits 0x3C
// give D83C and its lower ten bits 0x3B9 give DFB9. A real U+FFFD in the input must still count as
// valid, so validity cannot be judged by looking for that character in the result.
INSTANTIATE_TEST_SUITE_P(
    Text, Utf16RoundTrip,
    ::testing::Values(Utf16Case{"empty", "", u""}, Utf16Case{"ascii", "Patch 1", u"Patch 1"},
                      Utf16Case{"two_byte", "Grüße", u"Gr\u00FC\u00DFe"},
                      Utf16Case{"three_byte", "€ 5", u"\u20AC 5"},
                      Utf16Case{"genuine_replacement_char", "\xEF\xBF\xBD", u"\uFFFD"},
                      Utf16Case{"last_bmp", "\xEF\xBF\xBF", u"\uFFFF"},
                      Utf16Case{"surrogate_pair", "a🎹z", u"a\xD83C\xDFB9z"},
                      Utf16Case{"first_supplementary", "\xF0\x90\x80\x80", u"\xD800\xDC00"},
                      Utf16Case{"last_code_point", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"}),
    [](const auto& info) { return std::string(info.param.name); });

struct InvalidUtf8Case {
    const char* name;
    std::string bytes;
    std::u16string utf16; // each invalid byte becomes one U+FFFD, valid text around it is kept
};

void PrintTo(const InvalidUtf8Case& c, std::ostream* os) {
    *os << c.name;
}

class InvalidUtf8 : public ::testing::TestWithParam<InvalidUtf8Case> {};

// The repaired text holds U+FFFD where the bad bytes were, so a second trip has nothing left to
// replace. For "a\xC3" the units are 'a' and U+FFFD, which encode as 61 EF BF BD and decode to the
// same two units.
TEST_P(InvalidUtf8, BecomesReplacementCharacters) {
    const InvalidUtf8Case& c = GetParam();
    EXPECT_FALSE(is_valid_utf8(c.bytes));
    EXPECT_EQ(utf8_to_utf16(c.bytes), c.utf16);
    // Converting to UTF-8 repairs the text the same way.
    EXPECT_EQ(utf8_to_utf16(utf16_to_utf8(utf8_to_utf16(c.bytes))), c.utf16);
    EXPECT_TRUE(is_valid_utf8(utf16_to_utf8(utf8_to_utf16(c.bytes))));
}

// Some literals are split because a hex escape takes every hex digit after it: "\x80b" would be
// one escape, not a byte and a letter. The counts show that a broken sequence is not merged into
// one replacement: E2 82 before 'A' gives two, and F4 90 80 80, which would decode to 0x110000,
// gives four.
INSTANTIATE_TEST_SUITE_P(
    Text, InvalidUtf8,
    ::testing::Values(InvalidUtf8Case{"lone_continuation",
                                      "a\x80"
                                      "b",
                                      u"a\uFFFDb"},
                      InvalidUtf8Case{"byte_ff", "\xFF", u"\uFFFD"},
                      InvalidUtf8Case{"cut_at_end", "a\xC3", u"a\uFFFD"},
                      InvalidUtf8Case{"cut_before_ascii",
                                      "\xE2\x82"
                                      "A",
                                      u"\uFFFD\uFFFDA"},
                      InvalidUtf8Case{"overlong_slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
                      InvalidUtf8Case{"overlong_three_byte", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
                      InvalidUtf8Case{"above_10ffff", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
                      InvalidUtf8Case{"five_byte_lead", "\xF8\x88\x80\x80\x80",
                                      u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Text, UnpairedSurrogatesSurviveTheUtf8FormUnitForUnit) {
    const std::string lead = "\xED\xA0\xBC";  // U+D83C alone
    const std::string trail = "\xED\xBE\xB9"; // U+DFB9 alone
    // U+1F3B9 as four bytes. A complete pair must take this form and not two three-byte halves.
    const std::string keys = "\xF0\x9F\x8E\xB9";
    const struct {
        std::u16string in;
        std::string out;
    } cases[] = {
        {u"\xD800", "\xED\xA0\x80"},
        {u"a\xD83C", "a" + lead},
        {u"\xDFFF"
         "a",
         "\xED\xBF\xBF"
         "a"},
        {u"\xDFB9\xD83C", trail + lead},      // trail before lead is no pair
        {u"\xD83C\xD83C\xDFB9", lead + keys}, // a lead followed by a whole pair
        {u"\xD83C"
         "a\xDFB9",
         lead + "a" + trail},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf16_to_utf8(c.in), c.out) << testing::PrintToString(c.out);
        EXPECT_EQ(utf8_to_utf16(c.out), c.in) << testing::PrintToString(c.out);
        // Validation is stricter than decoding here: these bytes decode to the original units, yet
        // they are not valid UTF-8.
        EXPECT_FALSE(is_valid_utf8(c.out)) << testing::PrintToString(c.out);
        // Case mapping passes the kept units through.
        EXPECT_EQ(to_lower(c.out), c.out);
    }
}

TEST(Text, Cp1252EveryByteRoundTrips) {
    // The counter is an int because an unsigned char could never reach 256 and the loop would not
    // end. Byte 0 is included, so the conversions must go by the string's length and not stop at a
    // NUL.
    for (int b = 0; b < 256; ++b) {
        const std::string byte(1, static_cast<char>(b));
        const std::string utf8 = cp1252_to_utf8(byte);
        EXPECT_TRUE(is_valid_utf8(utf8)) << b;
        EXPECT_EQ(utf8_to_cp1252(utf8), byte) << b;
    }
}

TEST(Text, Cp1252MapsBothWays) {
    const struct {
        unsigned char byte;
        const char* utf8;
    } cases[] = {{0x41, "A"}, {0x80, "€"},        {0x8A, "Š"}, {0x99, "™"},
                 {0x9F, "Ÿ"}, {0xA0, "\xC2\xA0"}, {0xE9, "é"}, {0xFF, "ÿ"}};
    for (const auto& c : cases) {
        const std::string byte(1, static_cast<char>(c.byte));
        // The cast to int makes the failure message show a number instead of a raw character.
        EXPECT_EQ(cp1252_to_utf8(byte), c.utf8) << int(c.byte);
        EXPECT_EQ(utf8_to_cp1252(c.utf8), byte) << int(c.byte);
    }
    // The undefined bytes stand for the C1 control of the same number.
    for (unsigned char b : {0x81, 0x8D, 0x8F, 0x90, 0x9D}) {
        const std::string byte(1, static_cast<char>(b));
        // For U+0080 to U+00BF the second UTF-8 byte equals the code point, so 0x81 becomes C2 81
        // and the prefix is all that is added.
        EXPECT_EQ(cp1252_to_utf8(byte), "\xC2" + byte) << int(b);
        EXPECT_EQ(utf8_to_cp1252("\xC2" + byte), byte) << int(b);
    }
}

TEST(Text, Cp1252UnmappableBecomesQuestionMark) {
    const struct {
        const char* utf8;
        const char* cp1252;
    } cases[] = {
        {"日本", "??"},    // one '?' per character
        {"a🎹b", "a?b"},    // one '?' for a supplementary character
        {"Ā", "?"},        // Latin, but not in the code page
        {"Σ", "?"},        // Greek
        {"\xC2\x80", "?"}, // C1 control whose byte is taken by the euro sign
        {"x\xFFy", "x?y"}, // invalid UTF-8
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_to_cp1252(c.utf8), c.cp1252) << c.utf8;
}

// Reduces a comparison result to -1, 0 or 1, so the tests depend on its sign and not on its size.
int sign_of(int v) {
    return (v > 0) - (v < 0);
}

// The "[" case fixes the direction of folding: 0x5B lies above 'A' (0x41) but below 'a' (0x61), so
// it sorts first only if letters fold to lower case. "×" and "÷" are 0x20 apart, just like the
// letter pairs around them, and must not be folded together.
TEST(Text, CompareNoCaseOrdersByFoldedLetters) {
    const struct {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {
        {"", "", 0},
        {"Hello", "hELLO", 0},
        {"abc", "ABD", -1},
        {"abc", "AB", 1},
        {"", "a", -1},
        {"a", "B", -1}, // letters order by their folded form: as bytes 'B' < 'a'
        {"[", "A", -1},
        {"ÉCOLE", "école", 0},
        {"ÀÎÕÜ", "àîõü", 0},
        {"×", "÷", -1}, // not a case pair
        {"Ÿ", "ÿ", 0},
        {"ŁÓDŹ", "łódź", 0},
        {"Œ", "œ", 0},
        {"e", "é", -1},
        {"ΑΒΓ", "αβγ", 0},
        {"ΟΔΟΣ", "οδος", 0}, // final sigma
        {"Άλφα", "άλφα", 0},
        {"Ώ", "ώ", 0},
        {"МОСКВА", "москва", 0},
        {"Ё", "ё", 0},
        {"А", "α", 1}, // Cyrillic A is not Greek alpha
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(sign_of(compare_no_case(c.a, c.b)), c.sign);
        // Swapping the arguments must flip the sign, which any sort using this comparison relies
        // on.
        EXPECT_EQ(sign_of(compare_no_case(c.b, c.a)), -c.sign);
        EXPECT_EQ(equal_no_case(c.a, c.b), c.sign == 0);
    }
}

// Case mapping and comparison treat final sigma differently: to_lower leaves it as it is, while
// compare_no_case counts it as equal to the capital sigma.
TEST(Text, LowerAndUpperCase) {
    EXPECT_EQ(to_lower("MIX ÉTÉ Ÿ ΆΣ Ё"), "mix été ÿ άσ ё");
    EXPECT_EQ(to_upper("mix été ÿ άσ ё"), "MIX ÉTÉ Ÿ ΆΣ Ё");
    // Lower-casing keeps a final sigma final; sharp s has no single capital.
    EXPECT_EQ(to_lower("οδός"), "οδός");
    EXPECT_EQ(to_upper("straße"), "STRAßE");
}

TEST(Text, FormatsOutputOfAnyLength) {
    EXPECT_EQ(format("%s", ""), "");
    EXPECT_EQ(format("%d V, %.2f Hz, %s", -3, 440.0, "sine"), "-3 V, 440.00 Hz, sine");
    const std::string long_text(100000, 'x');
    const std::string s = format("[%s]%05d", long_text.c_str(), 42);
    // The seven extra characters are the two brackets and the five digits of 00042. The assertion
    // is fatal because the checks below index from the end.
    ASSERT_EQ(s.size(), long_text.size() + 7);
    EXPECT_EQ(s.front(), '[');
    EXPECT_EQ(s.substr(s.size() - 6), "]00042");
    // The search starts after the opening bracket, so finding the closing one first proves that
    // every character between them is still an 'x'.
    EXPECT_EQ(s.find_first_not_of('x', 1), long_text.size() + 1);
}

} // namespace
} // namespace kv::platform
