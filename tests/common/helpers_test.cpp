/*
 * Checks the helpers for codes, flags, time, numbers, texts, paths, enumeration lists and MIDI
 * against literal expected results. The usual test is a local Case struct, a constant table and a
 * loop that passes each row to the helper and streams the input into the failure message, so a new
 * case is one more row. Enumeration lists go through walk(), which turns a list text into
 * comparable entries; the round-trip test reuses it to feed the normalising helpers. Two tests
 * touch state outside themselves, the process locale and the temporary directory, and put it back
 * before they end.
 */
#include "common/enum_list.h"
#include "common/helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace kv {
namespace {

// --- Four-character codes -------------------------------------------------------------------

static_assert(make_four_cc("refr") == 0x72656672, "ids must be usable as case labels");

// The first character lands in the highest byte: 'r' 0x72, 'e' 0x65, 'f' 0x66, 'r' 0x72 give
// 0x72656672. Short text leaves the low bytes zero, whereas text_to_four_cc fills them with
// spaces, so the two differ for any id below four letters.
TEST(FourCc, MakeFourCcPacksBytesHighestFirstUnsigned) {
    struct Case {
        std::string_view text;
        uint32_t code;
    };
    const Case cases[] = {
        {"refr", 0x72656672u},
        {"ppc", 0x70706300u}, // three-letter id: zero low byte
        {"RIFF", 0x52494646u},
        {"fmt ", 0x666D7420u},
        {"\xE9\x80\x01\x02", 0xE9800102u}, // high bytes must not sign-extend into others
        {"\x01\xFF\x02\xFE", 0x01FF02FEu},
        {"abcdef", 0x61626364u}, // only the first four count
        {"", 0u},
    };
    // 0xE9800102 has its top bit set and would be negative as a signed 32-bit number, so the
    // comparison is made on unsigned values.
    for (const auto& c : cases) EXPECT_EQ(static_cast<uint32_t>(make_four_cc(c.text)), c.code) << c.text;
}

// The text is read as UTF-8 but counted in UTF-16 units, and each unit gives its low byte. A
// character stored as a surrogate pair therefore uses up two of the four places.
TEST(FourCc, TextToFourCcPadsWithSpacesAndMasksUnits) {
    struct Case {
        const char* text;
        uint32_t code;
    };
    // The literal for U+0100 and b is split in two because a hex escape swallows every hex digit
    // after it, and b is one.
    const Case cases[] = {
        {"", 0x20202020u},
        {"ab", 0x61622020u},
        {"Kv01", 0x4B763031u},
        {"abcdef", 0x61626364u},
        {"\xC3\xA9", 0xE9202020u}, // U+00E9 fits in a byte
        {"\xC4\x80"
         "b",
         0x00622020u},                     // U+0100 keeps its low byte 0x00
        {"\xE2\x82\xAC", 0xAC202020u},     // U+20AC
        {"\xF0\x9F\x98\x80", 0x3D002020u}, // U+1F600: surrogates D83D DE00, two units
    };
    for (const auto& c : cases) EXPECT_EQ(static_cast<uint32_t>(text_to_four_cc(c.text)), c.code) << c.text;
}

// A zero byte ends the text even when letters follow it: 0x61006263 gives "a" and drops 62 and 63.
// Spaces are kept, so padding is not trimmed away again.
TEST(FourCc, FourCcToTextStopsAtZeroByte) {
    struct Case {
        uint32_t code;
        std::string text;
    };
    const Case cases[] = {
        {0x72656672u, "refr"},        {0x70706300u, "ppc"}, {0x61006263u, "a"}, {0u, ""},
        {0xE9202020u, "\xC3\xA9   "}, // byte E9 read as Windows-1252
    };
    // The function takes a signed code; values such as 0xE9202020 reach it as negative numbers and
    // must still split into the same four bytes.
    for (const auto& c : cases) EXPECT_EQ(four_cc_to_text(static_cast<int32_t>(c.code)), c.text) << c.code;
}

// --- Flags ------------------------------------------------------------------------------------

TEST(Flags, SetFlagBitsReportsUnchangedWord) {
    // The result tells whether the word already had the wanted state, not whether the flag is now
    // on: setting 0x4 in 0x4 returns true, setting it in 0x0 returns false.
    struct Case {
        uint32_t word, mask;
        bool on;
        uint32_t after;
        bool unchanged;
    };
    // With a mask of several bits, one missing bit is enough to count as a change: 0x3 with mask
    // 0x6 lacks 0x4, becomes 0x7 and returns false. The last row clears the top bit, so the mask
    // must be handled as unsigned.
    const Case cases[] = {
        {0x0, 0x4, true, 0x4, false},
        {0x4, 0x4, true, 0x4, true},
        {0x5, 0x4, false, 0x1, false},
        {0x1, 0x4, false, 0x1, true},
        {0x1, 0x6, true, 0x7, false},
        {0x3, 0x6, true, 0x7, false},
        {0xF0000000, 0x80000000, false, 0x70000000, false},
    };
    for (const auto& c : cases) {
        // set_flag_bits writes through its first argument, so it works on a copy; the row stays
        // intact for the failure message.
        uint32_t word = c.word;
        EXPECT_EQ(set_flag_bits(word, c.mask, c.on), c.unchanged) << c.word << " " << c.mask;
        EXPECT_EQ(word, c.after);
    }
    // The helper must also accept a narrower signed word and change it in place, not a widened
    // temporary.
    int16_t small = 0;
    EXPECT_FALSE(set_flag_bits(small, 0x100, true));
    EXPECT_EQ(small, 0x100);
}

// --- Time -------------------------------------------------------------------------------------

TEST(Time, SamplesToMsRoundsToNearest) {
    struct Case {
        int64_t samples, rate, ms;
    };
    // The expected value is samples * 1000 / rate to the nearest whole number: 2 samples at rate 3
    // are 666.67 ms and give 667, 1 sample is 333.33 ms and gives 333.
    const Case cases[] = {
        {44100, 44100, 1000}, {22050, 44100, 500}, {1, 44100, 0}, {22, 44100, 0}, // 0.499 ms
        {23, 44100, 1},                                                           // 0.522 ms
        {1, 3, 333},          {2, 3, 667},         {0, 48000, 0}, {96000, 48000, 2000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(samples_to_ms(c.samples, c.rate), c.ms) << c.samples << "/" << c.rate;
}

// This direction drops the fraction: 1 ms at 44100 is 44.1 samples and gives 44. Since
// samples_to_ms rounds, those 44 samples (0.998 ms) still come back as 1 ms.
TEST(Time, MsToSamplesTruncates) {
    struct Case {
        int64_t ms, rate, samples;
    };
    const Case cases[] = {
        {1500, 44100, 66150}, {1, 44100, 44}, {0, 44100, 0}, {1000, 48000, 48000}, {-1500, 44100, -66150},
    };
    for (const auto& c : cases) EXPECT_EQ(ms_to_samples(c.ms, c.rate), c.samples) << c.ms << "/" << c.rate;
}

TEST(Time, LongSpansDoNotOverflow) {
    // A thousand years at 44.1 kHz.
    const int64_t ms = int64_t{1000} * 365 * 86400 * 1000;
    // The span is a whole number of seconds, so dividing first loses nothing and keeps the
    // intermediate product small. The result is about 1.39e15 samples.
    const int64_t samples = ms / 1000 * 44100;
    EXPECT_EQ(samples_to_ms(samples, 44100), ms);
    // 23 samples are 0.52 ms, just enough to round up, which shows that single samples still count
    // at this size.
    EXPECT_EQ(samples_to_ms(samples + 23, 44100), ms + 1);
    EXPECT_EQ(ms_to_samples(ms, 44100), samples);

    // Where samples * 1000 alone would overflow 64 bits.
    for (const int64_t rate : {44100, 96000, 192000}) {
        // About 1.3e18 samples: times 1000 that is 1.3e21, far beyond the 9.2e18 a signed 64-bit
        // number holds, while the result in milliseconds fits easily.
        const int64_t big = std::numeric_limits<int64_t>::max() / 7;
        // The reference value is rounded in 128-bit integers: adding rate to the doubled numerator
        // and dividing by twice the rate adds one half before the cut. For 2 samples at rate 3
        // that is (4000 + 3) / 6 = 667.
        const __int128 exact = (static_cast<__int128>(big) * 2000 + rate) / (2 * static_cast<__int128>(rate));
        EXPECT_EQ(samples_to_ms(big, rate), static_cast<int64_t>(exact)) << rate;
    }
}

// The rate is the divisor in samples_to_ms, so zero has to be caught before the division; a
// negative rate is treated the same way instead of giving a negative time.
TEST(Time, NonPositiveRateGivesZero) {
    EXPECT_EQ(samples_to_ms(1000, 0), 0);
    EXPECT_EQ(ms_to_samples(1000, 0), 0);
    EXPECT_EQ(samples_to_ms(1000, -1), 0);
}

// --- Byte order and floats ------------------------------------------------------------------

TEST(ByteOrder, SwapInt32ArrayReversesEachValueInPlace) {
    // The count is in 4-byte values, not bytes: 2 covers the eight bytes from offset 1. The 0xAA
    // and 0xBB at the ends are guards that must survive.
    unsigned char bytes[10] = {0xAA, 1, 2, 3, 4, 5, 6, 7, 8, 0xBB};
    swap_int32_array(bytes + 1, 2); // deliberately unaligned
    const unsigned char expected[10] = {0xAA, 4, 3, 2, 1, 8, 7, 6, 5, 0xBB};
    EXPECT_EQ(0, std::memcmp(bytes, expected, sizeof bytes));
}

// A denormal is a nonzero number of smaller magnitude than FLT_MIN, so FLT_MIN itself is the first
// that is not one. Zero shares the denormals' zero exponent, which is why a test on the exponent
// alone would not do.
TEST(Floats, IsDenormal) {
    struct Case {
        float x;
        bool denormal;
    };
    const Case cases[] = {
        {0.0f, false},
        {-0.0f, false},
        {1.0f, false},
        {FLT_MIN, false},
        {FLT_MIN / 2, true},
        {std::numeric_limits<float>::denorm_min(), true},
        {-std::numeric_limits<float>::denorm_min(), true},
        {std::numeric_limits<float>::infinity(), false},
        {std::numeric_limits<float>::quiet_NaN(), false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_denormal(c.x), c.denormal) << c.x;
}

// --- Numbers ------------------------------------------------------------------------------------

TEST(Numbers, CstringToDoubleTakesLeadingDecimal) {
    // Leading blanks and tabs are skipped, then a sign and a decimal number are read, and the rest
    // of the text is ignored. Text that does not start with a number gives 0.
    struct Case {
        const char* text;
        double value;
    };
    // An exponent counts only if digits follow it: "1.5e+2x" is 150, but "2e-" is 2. Hex and
    // "inf", which strtod would accept, are not read: "0x10" stops at the x and gives 0. A comma
    // ends the number, whatever the locale.
    const Case cases[] = {
        {"3.5", 3.5},       {"  \t-0.25xyz", -0.25},
        {"+.5", 0.5},       {"5.", 5.0},
        {"1.5e+2x", 150.0}, {"-1E3", -1000.0},
        {"2e", 2.0},        {"2e-", 2.0},
        {"7e-1", 0.7},      {"", 0.0},
        {"abc", 0.0},       {".", 0.0},
        {"-", 0.0},         {"e5", 0.0},
        {"0x10", 0.0},      {"inf", 0.0},
        {"12,5", 12.0},     {"1e-400", 0.0},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(cstring_to_double(c.text), c.value) << c.text;
    // Too large a number gives HUGE_VAL with the sign of the text. These two need an exact
    // comparison and stand outside the table.
    EXPECT_EQ(cstring_to_double("1e400"), HUGE_VAL);
    EXPECT_EQ(cstring_to_double("-1e400"), -HUGE_VAL);
}

TEST(Numbers, CstringToIntTakesLeadingIntegerInBase) {
    struct Case {
        const char* text;
        int base;
        int value;
    };
    // Base 0 takes the base from the prefix: "0x10" is 16, "010" is 8, "10" is 10. Base 16 allows
    // the 0x prefix, but in "0xg" only the 0 is a number. Bases outside 2 to 36 give 0. Values
    // beyond int are limited to INT_MAX or INT_MIN; where long has 64 bits, strtol alone would not
    // do that.
    const Case cases[] = {
        {"42", 10, 42},
        {"  -17xyz", 10, -17},
        {"+7", 10, 7},
        {"3.9", 10, 3},
        {"ff", 16, 255},
        {"0x1A", 16, 26},
        {"0xg", 16, 0},
        {"z", 36, 35},
        {"1012", 2, 5},
        {"0x10", 0, 16},
        {"010", 0, 8},
        {"10", 0, 10},
        {"", 10, 0},
        {"abc", 10, 0},
        {"12", 1, 0},
        {"12", 37, 0},
        {"99999999999", 10, INT_MAX},
        {"-99999999999", 10, INT_MIN},
        {"-2147483648", 10, INT_MIN},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cstring_to_int(c.text, c.base), c.value) << c.text << " base " << c.base;
}

// A number written as 2.5 must be read and printed with a point even when LC_NUMERIC asks for a
// comma. The C locale belongs to the whole process, so the test has to restore it.
TEST(Numbers, IgnoreTheProcessLocale) {
    // A null name only asks for the current locale. The answer is copied because a later setlocale
    // call may overwrite the text it points to.
    const std::string old = std::setlocale(LC_NUMERIC, nullptr);
    bool comma_locale = false;
    // The spelling of locale names differs between systems. A name that is not installed makes
    // setlocale return null and change nothing, so the loop can simply try the next.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"})
        if (std::setlocale(LC_NUMERIC, name)) {
            comma_locale = true;
            break;
        }
    // Nothing was switched if the search failed, so leaving here needs no restoring.
    if (!comma_locale) GTEST_SKIP() << "no locale with a decimal comma installed";
    // All three results are taken first and the old locale is put back before anything is
    // compared, so that the checks and later tests do not run with a decimal comma.
    const double parsed = cstring_to_double("2.5");
    const std::string shown = double_to_short_text(2.5);
    const std::string fixed = float_to_text(0.25, 2);
    std::setlocale(LC_NUMERIC, old.c_str());
    EXPECT_DOUBLE_EQ(parsed, 2.5);
    EXPECT_EQ(shown, "2.5");
    EXPECT_EQ(fixed, "0.25");
}

// --- Short texts ------------------------------------------------------------------------------

TEST(Texts, IntToString) {
    EXPECT_EQ(int_to_string(0), "0");
    EXPECT_EQ(int_to_string(-42), "-42");
    // INT_MIN has no positive counterpart in int, so a conversion that negates the number before
    // taking its digits would overflow here.
    EXPECT_EQ(int_to_string(INT_MIN), "-2147483648");
}

TEST(Texts, DoubleToShortTextDropsTrailingZeros) {
    struct Case {
        double x;
        const char* text;
    };
    // The number is rounded to six decimals, then trailing zeros and a bare point go: 0.000001
    // survives and 0.0000001 becomes "0". Zeros before the point stay, as in "100". The value
    // 1234567.125 shows that the digits are not limited to six significant ones.
    const Case cases[] = {
        {0.0, "0"},     {-1.25, "-1.25"},       {100.0, "100"},   {2.5, "2.5"},
        {3.0, "3"},     {0.000001, "0.000001"}, {0.0000001, "0"}, {1234567.125, "1234567.125"},
        {10.1, "10.1"},
    };
    for (const auto& c : cases) EXPECT_EQ(double_to_short_text(c.x), c.text) << c.x;
}

TEST(Texts, FloatToTextChoosesDecimalsByMagnitude) {
    struct Case {
        double x;
        int decimals;
        const char* text;
    };
    // With -1 the magnitude picks the decimals, whatever the sign: below 0.1 four, up to and
    // including 10 two, up to and including 100 one, above that none. So 0.1 gives "0.10" and
    // 100.0 gives "100.0". A count of 0 or more is used as given, with rounding: 2.7 with 0
    // decimals is "3".
    const Case cases[] = {
        {0.05, -1, "0.0500"},   {5.0, -1, "5.00"},    {50.0, -1, "50.0"},  {500.0, -1, "500"},
        {-0.05, -1, "-0.0500"}, {-50.0, -1, "-50.0"}, {0.1, -1, "0.10"},   {10.0, -1, "10.00"},
        {100.0, -1, "100.0"},   {123.4, -1, "123"},   {0.0, -1, "0.0000"}, {3.14159, 2, "3.14"},
        {2.7, 0, "3"},          {1.0, 3, "1.000"},
    };
    for (const auto& c : cases) EXPECT_EQ(float_to_text(c.x, c.decimals), c.text) << c.x << " " << c.decimals;
}

// Underscores are replaced one for one, so a double one leaves two spaces and a trailing one
// leaves a space at the end.
TEST(Texts, UnderscoresToSpaces) {
    EXPECT_EQ(underscores_to_spaces("Wave_Shaper__2_"), "Wave Shaper  2 ");
    EXPECT_EQ(underscores_to_spaces(""), "");
}

// --- Narrow text ------------------------------------------------------------------------------

TEST(NarrowText, CstringToNarrowCutsAndTerminates) {
    struct Case {
        const char* text;
        size_t size;
        std::string expected;
    };
    // The size is in bytes and includes the terminator. The accented word takes four bytes in
    // Windows-1252, so size 5 holds it whole and size 4 keeps only "caf". U+20AC has a place
    // there, 0x80; U+0100 has none and becomes "?".
    const Case cases[] = {
        {"caf\xC3\xA9", 10, "caf\xE9"},
        {"caf\xC3\xA9", 5, "caf\xE9"},
        {"caf\xC3\xA9", 4, "caf"},
        {"caf\xC3\xA9", 1, ""},
        {"", 8, ""},
        {"\xE2\x82\xAC", 8, "\x80"},
        {"\xC4\x80", 8, "?"},
    };
    for (const auto& c : cases) {
        // The buffer is longer than the largest size in the table and filled with X, so
        // buffer[c.size] is a valid guard just behind the part the function may use.
        char buffer[16];
        std::memset(buffer, 'X', sizeof buffer);
        cstring_to_narrow(c.text, buffer, c.size);
        // Making a string from the buffer relies on the terminator; if it were missing, the X
        // filling would show up in the comparison.
        EXPECT_EQ(std::string(buffer), c.expected) << c.text << " size " << c.size;
        EXPECT_EQ(buffer[c.size], 'X') << "wrote past the buffer";
    }
    // With size 0 there is no room even for the terminator, so the one byte must stay as it is.
    char untouched = 'X';
    cstring_to_narrow("abc", &untouched, 0);
    EXPECT_EQ(untouched, 'X');
}

TEST(NarrowText, CstringCopyToBufferCutsWithoutSplittingSurrogates) {
    struct Case {
        const char* text;
        size_t size;
        std::u16string expected;
    };
    // Here the size counts UTF-16 units, again with the terminator. The letter and the surrogate
    // pair take three units, so size 4 is the smallest that holds them.
    const Case cases[] = {
        {"abc", 8, u"abc"},
        {"abc", 4, u"abc"},
        {"abc", 2, u"a"},
        {"abc", 1, u""},
        {"a\xF0\x9F\x98\x80", 4, u"a\U0001F600"},
        {"a\xF0\x9F\x98\x80", 3, u"a"}, // room for one half only: the pair is dropped whole
    };
    for (const auto& c : cases) {
        char16_t buffer[16];
        // memset fills byte by byte and could not write the two-byte unit u'X', hence std::fill.
        std::fill(std::begin(buffer), std::end(buffer), u'X');
        cstring_copy_to_buffer(c.text, buffer, c.size);
        EXPECT_EQ(std::u16string(buffer), c.expected) << c.text << " size " << c.size;
        EXPECT_EQ(buffer[c.size], u'X') << "wrote past the buffer";
    }
}

// Byte E9 and byte 80 convert both ways without loss. A character outside the code page turns into
// "?", so going through a narrow string cannot bring it back.
TEST(NarrowText, StdStringConversionsUseWindows1252) {
    EXPECT_EQ(cstring_to_std_string("\xC3\xA9\xE2\x82\xAC"), "\xE9\x80");
    EXPECT_EQ(std_string_to_cstring("\xE9\x80"), "\xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(cstring_to_std_string("\xC4\x80"), "?");
}

// --- Paths ------------------------------------------------------------------------------------

std::string to_slashes(std::string s) {
    // Only backslashes change; the tests use this to derive the forward-slash form of a path from
    // the one in the table.
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

TEST(Paths, PartsOfAPathWithEitherSeparator) {
    struct Case {
        const char* path;
        const char* file_name;
        const char* extension;
        const char* without_extension;
        const char* folder;
        const char* name;
    };
    // Only the last dot after the last separator starts an extension: "b.tar.GZ" gives "gz", and
    // the dot in the folder "Audio.Dir" does not count. The extension is returned in lower case,
    // beyond ASCII too, while the file name keeps its spelling. The folder keeps its closing
    // separator.
    const Case cases[] = {
        {"C:\\Audio.Dir\\Take", "Take", "", "C:\\Audio.Dir\\Take", "C:\\Audio.Dir\\", "Take"},
        {"Loop.WAV", "Loop.WAV", "wav", "Loop", "", "Loop"},
        {"C:\\a\\b.tar.GZ", "b.tar.GZ", "gz", "C:\\a\\b.tar", "C:\\a\\", "b.tar"},
        {"\\Samples\\Kick.Wav", "Kick.Wav", "wav", "\\Samples\\Kick", "\\Samples\\", "Kick"},
        {".wav", ".wav", "", ".wav", "", ".wav"}, // a dot in first place is no extension
        {"C:\\a\\", "", "", "C:\\a\\", "C:\\a\\", ""},
        {"Song.\xC3\x84IFF", "Song.\xC3\x84IFF", "\xC3\xA4iff", "Song", "", "Song"},
        {"", "", "", "", "", ""},
    };
    for (const auto& c : cases) {
        // Each row runs twice, once as written and once with forward slashes, and the parts must
        // come back with the separators that went in.
        for (const bool slashes : {false, true}) {
            const auto conv = [&](const char* s) { return slashes ? to_slashes(s) : std::string(s); };
            const std::string path = conv(c.path);
            SCOPED_TRACE(path);
            EXPECT_EQ(get_file_name(path), conv(c.file_name));
            EXPECT_EQ(get_file_extension(path), c.extension);
            EXPECT_EQ(remove_file_extension(path), conv(c.without_extension));
            // The outputs start with old text because split_path must overwrite all three, also
            // where the part is empty.
            std::string name = "stale", folder = "stale", extension = "stale";
            split_path(path, name, folder, extension);
            EXPECT_EQ(name, conv(c.name));
            EXPECT_EQ(folder, conv(c.folder));
            EXPECT_EQ(extension, c.extension);
        }
    }
}

// The split falls at the last separator of either kind, here a backslash after a slash, and the
// folder keeps its mixture unchanged.
TEST(Paths, MixedSeparatorsSplitAtTheLastOfEither) {
    std::string name, folder, extension;
    split_path("C:/Users\\kv/Sub\\Pad.Mp3", name, folder, extension);
    EXPECT_EQ(folder, "C:/Users\\kv/Sub\\");
    EXPECT_EQ(name, "Pad");
    EXPECT_EQ(extension, "mp3");
    // The dot comes before the separator and so belongs to the folder.
    EXPECT_EQ(get_file_extension("a.b/c"), "");
}

TEST(Paths, JoinPath) {
    struct Case {
        const char* folder;
        const char* name;
        const char* joined;
    };
    // One separator at the start of the name is dropped. A folder that already ends in one keeps
    // it; otherwise "/" is added, even after a folder written with backslashes, so "C:\\a" and
    // "b.wav" give "C:\\a/b.wav". An empty folder also gets the "/", which turns a bare name into
    // "/b.wav".
    const Case cases[] = {
        {"C:\\a\\", "\\b.wav", "C:\\a\\b.wav"},
        {"C:/a/", "/b.wav", "C:/a/b.wav"},
        {"/home/u", "b.wav", "/home/u/b.wav"},
        {"/home/u", "/b.wav", "/home/u/b.wav"},
        {"C:\\a", "b.wav", "C:\\a/b.wav"},
        {"C:\\a", "\\b.wav", "C:\\a/b.wav"},
        {"", "b.wav", "/b.wav"},
        {"", "\\b.wav", "/b.wav"},
        {"/home/u/", "", "/home/u/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(join_path(c.folder, c.name), c.joined) << c.folder << " + " << c.name;
}

TEST(Paths, FileExistsOnlyForReadableFiles) {
    // The random number in the folder name keeps test runs apart that share one temporary
    // directory.
    const auto folder =
        std::filesystem::temp_directory_path() / ("kv_helpers_" + std::to_string(std::random_device{}()));
    ("kv_helpers_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    std::filesystem::create_directories(folder);
    const auto file = folder / "present.txt";
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before it is looked for.
    std::ofstream(file) << "x";
    EXPECT_TRUE(file_exists(file.string()));
    EXPECT_FALSE(file_exists((folder / "absent.txt").string()));
    // The folder is there on disk but is not a file, so mere existence of the path is not enough.
    EXPECT_FALSE(file_exists(folder.string()));
    EXPECT_FALSE(file_exists(""));
    // Failed EXPECT checks do not leave the test, so the folder is removed after them as well.
    std::filesystem::remove_all(folder);
}

// --- Enumeration lists ------------------------------------------------------------------------

struct Entry {
    // Position in the list, counted from 0, also for ranges that start at another number.
    int index;
    // The number after "=", or one more than the item before; a list without any "=" starts at 0.
    int value;
    std::string text;
    // Lets EXPECT_EQ compare whole vectors of entries.
    bool operator==(const Entry&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Entry;
// without it a failing comparison would print the entries as raw bytes.
void PrintTo(const Entry& e, std::ostream* os) {
    *os << "(" << e.index << ", " << e.value << ", \"" << e.text << "\")";
}

// Runs one full pass with First, IsDone and Next, and copies each item out, since Current() speaks
// only of the position the walker is at.
std::vector<Entry> walk(const std::string& text) {
    std::vector<Entry> out;
    EnumListWalker w(text);
    for (w.First(); !w.IsDone(); w.Next())
        out.push_back({w.Current().index, w.Current().value, w.Current().text});
    return out;
}

TEST(EnumList, WalksItemsAndCounts) {
    struct Case {
        std::string text;
        std::vector<Entry> entries;
        // Kept apart from the number of entries because the two differ for an empty list: the walk
        // yields nothing, yet Count() is 1.
        int count;
    };
    // An item without "=" takes the value after its predecessor's: in "a=1,b,c=5" b is 2. Blanks
    // around names and numbers are trimmed. A range numbers its items from its smaller bound, with
    // the number itself as text, and index 0 belongs to that bound, so "range -1, 1" starts with
    // index 0 and value -1.
    const std::vector<Case> cases = {
        {"Off,On Panel,On Module", {{0, 0, "Off"}, {1, 1, "On Panel"}, {2, 2, "On Module"}}, 3},
        {"Learn=-2,Set...=1", {{0, -2, "Learn"}, {1, 1, "Set..."}}, 2},
        {"a=1,b,c=5", {{0, 1, "a"}, {1, 2, "b"}, {2, 5, "c"}}, 3},
        {"<none>=-1,0 - Bank Select", {{0, -1, "<none>"}, {1, 0, "0 - Bank Select"}}, 2},
        {"  Sine = 4 ,\tSaw ", {{0, 4, "Sine"}, {1, 5, "Saw"}}, 2},
        {"=,x,=y", {{0, 0, "="}, {1, 1, "x"}, {2, 2, "=y"}}, 3}, // "=" in first place stays text
        {"range 1,4", {{0, 1, "1"}, {1, 2, "2"}, {2, 3, "3"}, {3, 4, "4"}}, 4},
        {"range -1, 1", {{0, -1, "-1"}, {1, 0, "0"}, {2, 1, "1"}}, 3},
        {"range 3,1", {{0, 1, "1"}, {1, 2, "2"}, {2, 3, "3"}}, 3}, // descending: min to max
        {"range 7", {{0, 7, "7"}}, 1},
        {"Range 1,2", {{0, 0, "Range 1"}, {1, 1, "2"}}, 2}, // the keyword is case-sensitive
        {"", {}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(walk(c.text), c.entries);
        // A fresh walker is used, so Count() must work without a First() before it.
        EXPECT_EQ(EnumListWalker(c.text).Count(), c.count);
    }
}

// In this range the index is the value less one, so the last item has index 127 and value 128.
TEST(EnumList, LongRangeYieldsEveryValue) {
    const auto entries = walk("range 1,128");
    ASSERT_EQ(entries.size(), 128u);
    EXPECT_EQ(entries.front(), (Entry{0, 1, "1"}));
    EXPECT_EQ(entries.back(), (Entry{127, 128, "128"}));
    EXPECT_EQ(EnumListWalker("range 1,128").Count(), 128);
}

TEST(EnumList, SeekValueAndIndex) {
    // Both texts have the values 1 and 2 at the indexes 0 and 1, neither has a value 3 or an index
    // 3, so one set of checks serves the item list and the range.
    for (const std::string text : {"a=1,b,c=5", "range 1,2"}) {
        SCOPED_TRACE(text);
        EnumListWalker w(text);
        ASSERT_TRUE(w.SeekValue(2));
        EXPECT_EQ(w.Current().index, 1);
        // The walker stands on index 1 here, so a seek has to be able to go backwards.
        ASSERT_TRUE(w.SeekIndex(0));
        EXPECT_EQ(w.Current().value, 1);
        // A value that is not found leaves the walker at the end, not on its old item.
        EXPECT_FALSE(w.SeekValue(3));
        EXPECT_TRUE(w.IsDone());
        EXPECT_FALSE(w.SeekIndex(-1));
        EXPECT_FALSE(w.SeekIndex(3));
    }
    EnumListWalker range("range 10,20");
    // Next() continues from the place a seek found: 15 has index 5 in this range, so 16 with index
    // 6 follows.
    ASSERT_TRUE(range.SeekValue(15));
    range.Next();
    EXPECT_EQ(range.Current().value, 16);
    EXPECT_EQ(range.Current().index, 6);
    EXPECT_EQ(range.Current().text, "16");
}

TEST(EnumList, ExtremeRangeBoundsDoNotOverflow) {
    // The upper bound is INT_MAX. A loop that steps an int until it exceeds the bound would
    // overflow before it could stop.
    EXPECT_EQ(walk("range 2147483646,2147483647").size(), 2u);
    // The full range holds 4294967296 values, more than an int can count, so the count is limited
    // to INT_MAX.
    EXPECT_EQ(EnumListWalker("range -2147483648,2147483647").Count(), INT_MAX);
    EXPECT_EQ(walk("range -2147483648,-2147483647").size(), 2u);
}

TEST(EnumListHelpers, Compatibility) {
    struct Case {
        const char* a;
        const char* b;
        bool compatible;
    };
    // Two lists match when they have the same values in the same number; the texts do not matter.
    // "range 0,2" fits "Off,Slow,Fast" because both mean 0, 1, 2, while "range 1,3" has three
    // items but other values. In "a=1,b" the b is 2, which is why it fits "x=1,y=2".
    const Case cases[] = {
        {"range 0,2", "Off,Slow,Fast", true},
        {"Off,Slow,Fast", "range 0,2", true},
        {"range 0,2", "range 0,2", true},
        {"range 0,2", "range 2,0", true},
        {"range 0,2", "range 0,3", false},
        {"range 1,3", "Off,Slow,Fast", false},
        {"a,b", "a,b,c", false},
        {"a,b,c", "a,b", false},
        {"a=1,b", "x=1,y=2", true},
        {"a=1,b", "x=1,y=3", false},
        {"", "", true},
        {"", "a", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(enum_lists_compatible(c.a, c.b), c.compatible) << c.a << " / " << c.b;
}

TEST(EnumListHelpers, FirstAndLastValue) {
    struct Case {
        const char* list;
        int first, last;
    };
    // "range 5,1" gives 1 and 5, since a range is walked from its smaller bound. An empty list
    // gives 0 for both.
    const Case cases[] = {
        {"range 1,128", 1, 128}, {"range 5,1", 1, 5}, {"a=1,b,c=5", 1, 5}, {"Learn=-2,Set...=1", -2, 1},
        {"Off,On", 0, 1},        {"", 0, 0},          {"x=9", 9, 9},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(enum_list_first_value(c.list), c.first) << c.list;
        EXPECT_EQ(enum_list_last_value(c.list), c.last) << c.list;
    }
}

TEST(EnumListHelpers, IndexToNormalised) {
    struct Case {
        const char* list;
        int value;
        float normalised;
    };
    // The argument is an item's value; its index is looked up and divided by the count less one.
    // In "range 1,5" the value 4 has index 3, and 3 / 4 = 0.75. A single item would divide by zero
    // and gives 0, as do a missing value and an empty list.
    const Case cases[] = {
        {"Off,On", 1, 1.0f},     {"Off,On", 0, 0.0f},    {"Only", 0, 0.0f},      {"Only=7", 7, 0.0f},
        {"a=1,b,c=5", 5, 1.0f},  {"a=1,b,c=5", 2, 0.5f}, {"a=1,b,c=5", 3, 0.0f}, // missing value
        {"range 1,5", 4, 0.75f}, {"range 5,1", 5, 1.0f}, {"range 1,5", 9, 0.0f}, {"", 0, 0.0f},
        {"a=0,b=0,c", 0, 0.0f}, // the first item with the value counts
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(enum_index_to_normalised(c.list, c.value), c.normalised) << c.list << " " << c.value;
}

TEST(EnumListHelpers, NormalisedToValue) {
    struct Case {
        const char* list;
        float x;
        int value;
    };
    // NaN fails ordered comparisons, so limiting with less-than and greater-than can let it
    // through, and converting it to an integer is undefined. It has to end at the first item.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Input beyond 0 to 1 is limited to the end items. Halfway goes to the upper item: 0.5 in 128
    // values is index 64, value 65, and with two items 0.49 is still the first and 0.5 the second.
    // The result is the item's value, so 0.99 over "a=1,b,c=5" gives 5 and not its index 2.
    const Case cases[] = {
        {"range 1,128", 1.0f, 128},
        {"range 1,128", 0.5f, 65},
        {"range 1,128", 0.0f, 1},
        {"range 1,128", 2.0f, 128},
        {"range 1,128", -1.0f, 1},
        {"range 1,128", nan, 1},
        {"Off,On", 0.49f, 0},
        {"Off,On", 0.5f, 1},
        {"a=1,b,c=5", 0.99f, 5},
        {"a=1,b,c=5", 0.34f, 2},
        {"", 0.5f, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(normalised_to_enum_value(c.list, c.x), c.value) << c.list << " " << c.x;
}

// Holds only for lists without repeated values, as these are, because a repeated value normalises
// to its first item. The other way round is no identity: 0.49 over "Off,On" gives 0, which
// normalises to 0.0.
TEST(EnumListHelpers, NormalisedRoundTripKeepsEveryValue) {
    for (const char* list :
         {"range -3,3", "Off,On", "Sine=0,Saw=3,Square", "a=1,b,c=5", "range 1,128", "range 9,2"}) {
        for (const auto& e : walk(list))
            EXPECT_EQ(normalised_to_enum_value(list, enum_index_to_normalised(list, e.value)), e.value)
                << list;
    }
}

TEST(EnumListHelpers, ValueToText) {
    struct Case {
        const char* list;
        int value;
        const char* text;
    };
    // A range turns any number into text, even one outside its bounds such as 500; a list of items
    // gives an empty text for a value it lacks.
    const Case cases[] = {
        {"range 1,128", 7, "7"}, {"range 1,128", 500, "500"}, {"Sine=0,Saw=3", 3, "Saw"},
        {"Sine=0,Saw=3", 2, ""}, {"Sine=0,Saw=3", 0, "Sine"}, {"", 0, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(enum_value_to_text(c.list, c.value), c.text) << c.list << " " << c.value;
}

// --- 14-bit MIDI values -----------------------------------------------------------------------

TEST(Midi14, SetBytesAndNormalise) {
    // Starts with both halves filled to show that each setter replaces only its own seven bits:
    // MSB 64 and LSB 0 give 64 * 128 = 8192.
    int16_t word = 0x1234;
    midi14_set_msb(word, 64);
    midi14_set_lsb(word, 0);
    EXPECT_EQ(word, 8192);

    // The same in the other order, LSB first; setting the MSB must not clear the 0x55 already
    // there.
    word = 0;
    midi14_set_lsb(word, 0x55);
    midi14_set_msb(word, 0x2A);
    EXPECT_EQ(word, 0x2A * 128 + 0x55);
    midi14_set_lsb(word, 0x01); // keeps the MSB
    EXPECT_EQ(word, 0x2A * 128 + 0x01);

    // Full scale is 16256 = 127 * 128, the highest MSB with LSB 0, so a sender that uses only the
    // MSB reaches exactly 1.0. With the LSB also at 127 the word is 16383 and the result lies
    // slightly above 1, and is not limited.
    EXPECT_FLOAT_EQ(midi14_to_normalised(16256), 1.0f);
    EXPECT_FLOAT_EQ(midi14_to_normalised(0), 0.0f);
    EXPECT_GT(midi14_to_normalised(16383), 1.0f);
    EXPECT_FLOAT_EQ(midi14_to_normalised(8128), 0.5f);
}

// --- MIDI controller names --------------------------------------------------------------------

TEST(ControllerNames, EntriesNamedByTheirNumber) {
    struct Case {
        int number;
        const char* name;
    };
    // 99 and 101 carry the name shared by a pair of controllers, while 98 and 100 are plain
    // numbers. The blank in " 98" is part of the stored text.
    const Case cases[] = {
        {0, "0 - Bank Select"},
        {3, "3"},
        {7, "7 - Volume"},
        {32, "32"},
        {33, "33 - Mod Wheel LSB"},
        {64, "64 - Hold Pedal"},
        {98, " 98"},
        {99, "98/99 - NRPN"},
        {100, "100"},
        {101, "100/101 - RPN"},
        {102, "102"},
        {119, "119"},
        {127, "127 - Polyphonic"},
    };
    for (const auto& c : cases) EXPECT_EQ(midi_controller_name(c.number), c.name) << c.number;
}

TEST(ControllerNames, EveryEntryStartsWithItsOwnNumber) {
    // Catches a miscounted item: apart from the shared NRPN and RPN names, each text begins with
    // the controller number it is filed under.
    const auto& table = build_midi_controller_names();
    for (int n = 0; n < 128; ++n) {
        // The shared names begin with the lower number of the pair, so 99 reads as 98 and 101 as
        // 100.
        const int expected = n == 99 ? 98 : n == 101 ? 100 : n;
        // std::stoi skips leading blanks and stops at the first character that is no digit: " 98"
        // gives 98, and so does "98/99 - NRPN".
        EXPECT_EQ(std::stoi(table[n]), expected) << n << ": " << table[n];
    }
    EXPECT_EQ(&build_midi_controller_names(), &table); // built once
}

TEST(ControllerNames, BothListSpellingsKeepTheBytesTheyWereSavedWith) {
    // Plugs offer one of these texts and documents keep what a plug offered, so a changed byte
    // shows up in saved files even though the items stay the same.
    const std::string written =
        "<none>=-1,0 - Bank Select,1 - Mod Wheel,2 - Breath,3,4 - Foot pedal,5 - Portamento Time"
        ",6 - Data Entry Slider,7 - Volume,8 - Balance,9,10 - Pan,11 - Expression,12 - Effect 1 Control"
        ",13 - Effect 2 Control,14,15,16 - General Purpose Slider,17 - General Purpose Slider"
        ",18 - General Purpose Slider,19 - General Purpose Slider,20,21,22,23,24,25,26,27,28,29,30,31,32"
        ",33 - Mod Wheel LSB=33,34 - Breath LSB,35 - LSB,36 - Foot LSB,37 - Portamento Time LSB"
        ",38 - Data Entry Slider LSB,39 - Volume LSB,40 - Balance LSB,41,42 - Pan LSB=42"
        ",43 - Expression LSB,44 - Effect 1 LSB,45 - Effect 2 LSB,46,47,48 - General Purpose LSB=48"
        ",49 - General Purpose LSB,50 - General Purpose LSB,51 - General Purpose LSB,52,53,54,55,56,57,58"
        ",59,60,61,62,63,64 - Hold Pedal=64,65 - Portamento,66 - Sustenuto,67 - Soft pedal,68 - Legato"
        ",69 - Hold 2 Pedal,70 - Sound Variation,71 - Sound Timbre,72 - Release Time,73 - Attack Time"
        ",74 - Sound Brightness,75 - Sound Control,76 - Sound Control,77 - Sound Control"
        ",78 - Sound Control,79 - Sound Control,80 - General Purpose button,81 - General Purpose button"
        ",82 - General Purpose button,83 - General Purpose button,84,85,86,87,88,89,90,91 - Effects Level"
        ",92 - Tremelo Level,93 - Chorus Level,94 - Celeste level,95 - phaser level"
        ",96 - Data button Increment,97 - data button decrement,98/99 - NRPN=99,100/101 - RPN=101,102=102"
        ",103,104,105,106,107,108,109,110,111,112,113,114,115,116,117,118,119,120 - All sound off"
        ",121 - All controllers off,122 - local keybord on/off,123 - All notes off,124 - Omni Off"
        ",125 - Omni on,126 - Monophonic,127 - Polyphonic";
    // Checks the literal above before the function: a slip while editing these joined pieces would
    // show here as a wrong length.
    ASSERT_EQ(written.size(), 1559u);
    EXPECT_EQ(std::string(midi_controller_id_list()), written);

    // The list built from the name table drops the "=number" of items that follow their
    // predecessor; nothing else differs.
    std::string built = written;
    // These five items have the value they would get anyway, one above their predecessor, so their
    // "=number" can go. NRPN=99 and RPN=101 have to keep theirs, as 98 and 100 are left out of the
    // list before them.
    for (const char* marker :
         {"Mod Wheel LSB=33,", "Pan LSB=42,", "General Purpose LSB=48,", "Hold Pedal=64,", ",102=102,"}) {
        const size_t at = built.find(marker);
        // Has to stop the test, because searching and erasing from npos would throw.
        ASSERT_NE(at, std::string::npos) << marker;
        const size_t equals = built.find('=', at);
        // Erases from "=" up to the next comma, which stays: "Pan LSB=42," becomes "Pan LSB,".
        built.erase(equals, built.find(',', equals) - equals);
    }
    EXPECT_EQ(midi_controller_list_text(), built);
    // Four markers lose three characters and 102 loses four, 16 in all: 1559 - 16 = 1543.
    EXPECT_EQ(built.size(), 1543u);
    EXPECT_EQ(&midi_controller_list_text(), &midi_controller_list_text()); // built once
}

TEST(ControllerNames, OutOfRangeNumbersHaveNoName) {
    // Numbers just outside 0 to 127 must be caught before they index the table.
    EXPECT_EQ(midi_controller_name(-1), "");
    EXPECT_EQ(midi_controller_name(128), "");
}

} // namespace
} // namespace kv
