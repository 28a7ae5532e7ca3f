/*
 * Converts and formats numbers, text, times, byte order and file paths, and answers questions
 * about enumeration lists and MIDI controller names. Numbers go through from_chars and to_chars
 * with local blank and digit tests, so the process locale has no say in them. The enumeration
 * functions each walk a private copy of the list with EnumListWalker, whose parser in turn calls
 * cstring_to_int here. The only lasting state is the controller name table and the list text built
 * from it, both made on first use and constant afterwards.
 */
#include "common/helpers.h"

#include "common/enum_list.h"
#include "platform/framework/text.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace kv {
namespace {

constexpr std::string_view kSeparators = "\\/";

// White space as the "C" locale sees it, whatever locale the process runs in.
constexpr bool is_blank(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
constexpr bool is_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}

size_t skip_blanks(std::string_view text) noexcept {
    size_t i = 0;
    while (i < text.size() && is_blank(text[i])) ++i;
    return i;
}

// 99 lies above every base up to 36, so the caller's "d >= base" test stops at any other
// character.
int digit_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

// Formats like "%.<decimals>f" in the "C" locale.
std::string fixed_text(double x, int decimals) {
    // The largest double has 309 digits before the point; with sign and point that leaves room to
    // spare, whatever the number of decimals.
    std::string buf(340 + static_cast<size_t>(decimals), '\0');
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::fixed, decimals);
    buf.resize(r.ec == std::errc() ? static_cast<size_t>(r.ptr - buf.data()) : 0);
    return buf;
}

// Position of the extension's dot: the last "." after the last separator, not at position 0.
size_t extension_dot(std::string_view path) noexcept {
    // The separator test keeps a dot in a folder name from counting: "a.b/c" has no extension.
    const size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::string_view::npos;
    const size_t sep = path.find_last_of(kSeparators);
    if (sep != std::string_view::npos && sep > dot) return std::string_view::npos;
    return dot;
}

// The one place the controller names are written. The redundant "=33", "=42", "=48", "=64" and
// "102=102" are part of what panel controls have always offered and saved, so the bytes stay.
constexpr const char* kControllerList =
    "<none>=-1,0 - Bank Select,1 - Mod Wheel,2 - Breath,3,4 - Foot pedal,5 - Portamento Time,6 - Data "
    "Entry Slider,7 - Volume,8 - Balance,9,10 - Pan,11 - Expression,12 - Effect 1 Control,13 - Effect 2 "
    "Control,14,15,16 - General Purpose Slider,17 - General Purpose Slider,18 - General Purpose Slider,19 - "
    "General Purpose Slider,20,21,22,23,24,25,26,27,28,29,30,31,32,33 - Mod Wheel LSB=33,34 - Breath LSB,35 "
    "- "
    "LSB,36 - Foot LSB,37 - Portamento Time LSB,38 - Data Entry Slider LSB,39 - Volume LSB,40 - Balance "
    "LSB,41,42 - Pan LSB=42,43 - Expression LSB,44 - Effect 1 LSB,45 - Effect 2 LSB,46,47,48 - General "
    "Purpose LSB=48,49 - General Purpose LSB,50 - General Purpose LSB,51 - General Purpose "
    "LSB,52,53,54,55,56,57,58,59,60,61,62,63,64 - Hold Pedal=64,65 - Portamento,66 - Sustenuto,67 - Soft "
    "pedal,68 - Legato,69 - Hold 2 Pedal,70 - Sound Variation,71 - Sound Timbre,72 - Release Time,73 - "
    "Attack Time,74 - Sound Brightness,75 - Sound Control,76 - Sound Control,77 - Sound Control,78 - Sound "
    "Control,79 - Sound Control,80 - General Purpose button,81 - General Purpose button,82 - General "
    "Purpose button,83 - General Purpose button,84,85,86,87,88,89,90,91 - Effects Level,92 - Tremelo "
    "Level,93 - Chorus Level,94 - Celeste level,95 - phaser level,96 - Data button Increment,97 - data "
    "button decrement,98/99 - NRPN=99,100/101 - RPN=101,102=102,103,104,105,106,107,108,109,110,111,112,"
    "113,114,115,116,117,118,119,120 - All sound off,121 - All controllers off,122 - local keybord on/"
    "off,123 - All notes off,124 - Omni Off,125 - Omni on,126 - Monophonic,127 - Polyphonic";

} // namespace

// --- Four-character codes -------------------------------------------------------------------

int32_t text_to_four_cc(std::string_view text) {
    // The four added spaces pad short text and make units[0] to units[3] exist even for empty
    // text. Each unit gives its low byte, first character highest: "ab" becomes 0x61622020.
    std::u16string units = platform::utf8_to_utf16(text);
    units += u"    ";
    uint32_t code = 0;
    for (size_t i = 0; i < 4; ++i) code = (code << 8) | (units[i] & 0xFFu);
    return static_cast<int32_t>(code);
}

// Reads the bytes from the highest down and stops at the first zero byte. Padding spaces stay, so
// 0x61622020 gives "ab" followed by two spaces.
std::string four_cc_to_text(int32_t code) {
    const auto bits = static_cast<uint32_t>(code);
    std::string bytes;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto c = static_cast<char>((bits >> shift) & 0xFFu);
        if (c == '\0') break;
        bytes += c;
    }
    return platform::cp1252_to_utf8(bytes);
}

// --- Time -------------------------------------------------------------------------------------

int64_t samples_to_ms(int64_t samples, int64_t rate) noexcept {
    if (rate <= 0) return 0;
    // Whole seconds and the remainder are converted apart, so that samples * 1000 is never formed
    // and long positions do not overflow. Half the rate is added to round to the nearest: at
    // 44100, 66 samples give 1 ms and 67 give 2.
    return samples / rate * 1000 + (samples % rate * 1000 + rate / 2) / rate;
}

int64_t ms_to_samples(int64_t ms, int64_t rate) noexcept {
    if (rate <= 0) return 0;
    // Split like samples_to_ms, but the fraction is cut off, not rounded: 1 ms at 44100 is 44
    // samples.
    return rate * (ms / 1000) + rate * (ms % 1000) / 1000;
}

// --- Byte order -------------------------------------------------------------------------------

void swap_int32_array(void* data, size_t count) noexcept {
    // Works byte by byte, so data needs no alignment. count is the number of 4-byte values, not of
    // bytes, and a second call restores the original order.
    auto* bytes = static_cast<unsigned char*>(data);
    for (size_t i = 0; i < count; ++i, bytes += 4) {
        std::swap(bytes[0], bytes[3]);
        std::swap(bytes[1], bytes[2]);
    }
}

// --- Text and numbers -----------------------------------------------------------------------

double cstring_to_double(std::string_view text) noexcept {
    // Scans for the longest numeric prefix and hands just that span to from_chars, so trailing
    // text is ignored: " -1.5e3x" gives -1500. The sign is taken off first because from_chars
    // rejects a leading plus.
    size_t i = skip_blanks(text);
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const size_t start = i;

    // Decimal exponent of the first significant digit, to tell overflow from underflow below.
    int64_t magnitude = 0;
    bool significant = false;
    size_t digits = 0;
    while (i < text.size() && is_digit(text[i])) {
        if (significant)
            ++magnitude;
        else if (text[i] != '0')
            significant = true;
        ++i, ++digits;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_digit(text[i])) {
            if (!significant) {
                // Zeros after the point count down until the first other digit: "0.001" ends at
                // -3, while "1234" ended at 3 in the loop above.
                --magnitude;
                if (text[i] != '0') significant = true;
            }
            ++i, ++digits;
        }
    }
    // Without a digit on either side of the point there is no number; "-" and "." both give 0.
    if (digits == 0) return 0.0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        size_t j = i + 1;
        bool exp_negative = false;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) exp_negative = text[j++] == '-';
        // The "e" belongs to the number only when a digit follows its optional sign; "2em" is read
        // as 2 because i stays at the "e".
        if (j < text.size() && is_digit(text[j])) {
            int64_t exponent = 0;
            // The cap prevents overflow on very long exponents, while the loop still takes in all
            // their digits.
            for (; j < text.size() && is_digit(text[j]); ++j)
                exponent = std::min<int64_t>(exponent * 10 + (text[j] - '0'), 1'000'000);
            magnitude += exp_negative ? -exponent : exponent;
            i = j;
        }
    }
    double value = 0.0;
    const auto r = std::from_chars(text.data() + start, text.data() + i, value, std::chars_format::general);
    // from_chars leaves value unchanged when out of range and does not say in which direction. The
    // magnitude does: "1e400" gives infinity and "1e-400" gives 0.
    if (r.ec == std::errc::result_out_of_range)
        value = magnitude > 0 ? HUGE_VAL : 0.0;
    else if (r.ec != std::errc())
        value = 0.0;
    return negative ? -value : value;
}

// Reads a leading integer and ignores what follows; no digits or an unusable base give 0. Results
// beyond the int range are clamped to its limits, so "99999999999" gives 2147483647.
int cstring_to_int(std::string_view text, int base) noexcept {
    size_t i = skip_blanks(text);
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // The prefix counts only with a hex digit behind it, so "0x" alone reads as 0. In base 0
    // "0x1F" gives 31, "017" is octal and gives 15, and the rest is decimal.
    const bool hex_prefix = i + 2 < text.size() && text[i] == '0' &&
                            (text[i + 1] == 'x' || text[i + 1] == 'X') && digit_value(text[i + 2]) < 16;
    if (base == 0) base = hex_prefix ? 16 : (i < text.size() && text[i] == '0') ? 8 : 10;
    if (base < 2 || base > 36) return 0;
    if (base == 16 && hex_prefix) i += 2;

    int64_t value = 0;
    for (; i < text.size(); ++i) {
        const int d = digit_value(text[i]);
        if (d >= base) break;
        // Holding the value at 2^40 keeps the next multiplication by at most 36 within 64 bits,
        // yet far enough above the int range for the final clamp to apply.
        value = std::min<int64_t>(value * base + d, int64_t{1} << 40);
    }
    if (negative) value = -value;
    return static_cast<int>(std::clamp<int64_t>(value, INT_MIN, INT_MAX));
}

std::string int_to_string(int n) {
    char buf[16];
    // The longest int, "-2147483648", takes 11 characters. to_chars writes no terminator, hence
    // the pointer pair below.
    const auto r = std::to_chars(buf, buf + sizeof buf, n);
    return {buf, r.ptr};
}

// Six decimals at most, with trailing zeros and then a bare point removed: 2.5 gives "2.5" and 3
// gives "3". Infinity and NaN have no point and pass as they are.
std::string double_to_short_text(double x) {
    std::string s = fixed_text(x, 6);
    if (s.find('.') == std::string::npos) return s;
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.') s.pop_back();
    return s;
}

std::string float_to_text(double x, int decimals) {
    if (decimals < 0) {
        const double a = std::fabs(x);
        // Smaller numbers get more decimals: 0.05 gives "0.0500", 10 gives "10.00", 10.5 gives
        // "10.5" and 250 gives "250". NaN fails each comparison and gets none.
        decimals = a < 0.1 ? 4 : a <= 10.0 ? 2 : a <= 100.0 ? 1 : 0;
    }
    // Digits past the exact expansion of the smallest double are all zeros; a corrupt count
    // must not ask for gigabytes.
    return fixed_text(x, std::min(decimals, 1100));
}

std::string underscores_to_spaces(std::string_view text) {
    std::string s(text);
    std::replace(s.begin(), s.end(), '_', ' ');
    return s;
}

// --- Narrow text ------------------------------------------------------------------------------

void cstring_to_narrow(std::string_view text, char* buffer, size_t size) {
    // size includes the terminator; with 0 there is no room even for that, and size - 1 below
    // would wrap. Code page 1252 has one byte per character, so the cut cannot split one.
    if (size == 0) return;
    const std::string narrow = platform::utf8_to_cp1252(text);
    const size_t n = std::min(narrow.size(), size - 1);
    std::memcpy(buffer, narrow.data(), n);
    buffer[n] = '\0';
}

void cstring_copy_to_buffer(std::string_view text, char16_t* buffer, size_t size) {
    if (size == 0) return;
    const std::u16string units = platform::utf8_to_utf16(text);
    size_t n = std::min(units.size(), size - 1);
    // A cut between the halves of a surrogate pair would leave a lone high surrogate, so that half
    // is dropped too and the text ends one unit earlier.
    if (n < units.size() && n > 0 && units[n - 1] >= 0xD800 && units[n - 1] <= 0xDBFF) --n;
    std::copy_n(units.data(), n, buffer);
    buffer[n] = u'\0';
}

// The result holds code page 1252 bytes, not UTF-8; std_string_to_cstring is the way back.
std::string cstring_to_std_string(std::string_view text) {
    return platform::utf8_to_cp1252(text);
}

std::string std_string_to_cstring(std::string_view narrow) {
    return platform::cp1252_to_utf8(narrow);
}

// --- Files and paths ------------------------------------------------------------------------

bool file_exists(std::string_view path) {
    if (path.empty()) return false;
    const std::filesystem::path p(path);
    std::error_code ec;
    // The error_code form reports failures such as a denied folder without throwing; they count as
    // no file.
    const std::filesystem::file_status status = std::filesystem::status(p, ec);
    if (ec || std::filesystem::is_directory(status) || !std::filesystem::exists(status)) return false;
    // A named pipe or a device is there, and opening it here could wait for ever for a writer:
    // the reader that opens it afterwards refuses it by name.
    if (!std::filesystem::is_regular_file(status)) return true;
    // For a regular file, being there is not enough: it must also open for reading.
    std::ifstream file(p, std::ios::binary);
    return file.is_open();
}

// Both separators count; a path that ends in one gives an empty name.
std::string get_file_name(std::string_view path) {
    const size_t sep = path.find_last_of(kSeparators);
    return std::string(sep == std::string_view::npos ? path : path.substr(sep + 1));
}

// The extension comes without its dot and in lower case, so "Song.WAV" gives "wav" and callers can
// compare it directly.
std::string get_file_extension(std::string_view path) {
    const size_t dot = extension_dot(path);
    if (dot == std::string_view::npos) return {};
    return platform::to_lower(path.substr(dot + 1));
}

std::string remove_file_extension(std::string_view path) {
    // Without an extension the position is npos, and substr then returns the whole path.
    return std::string(path.substr(0, extension_dot(path)));
}

// Puts one separator between the parts: "a/" and "/b" give "a/b". An empty folder gets one too, so
// "" and "b" give "/b". Only the first leading separator of name is dropped.
std::string join_path(std::string_view folder, std::string_view name) {
    std::string joined(folder);
    if (folder.empty() || kSeparators.find(folder.back()) == std::string_view::npos) joined += '/';
    if (!name.empty() && kSeparators.find(name.front()) != std::string_view::npos) name.remove_prefix(1);
    joined += name;
    return joined;
}

// The folder keeps its trailing separator: "x/Song.WAV" gives "x/", "Song" and "wav". path must
// not view the extension or folder string, since both are written while it is still being read.
void split_path(std::string_view path, std::string& name, std::string& folder, std::string& extension) {
    extension = get_file_extension(path);
    const std::string_view rest = path.substr(0, extension_dot(path));
    const size_t sep = rest.find_last_of(kSeparators);
    const size_t name_start = sep == std::string_view::npos ? 0 : sep + 1;
    folder.assign(rest.substr(0, name_start));
    name.assign(rest.substr(name_start));
}

// --- Enumeration lists ------------------------------------------------------------------------

bool enum_lists_compatible(std::string_view a, std::string_view b) {
    EnumListWalker wa{std::string(a)}, wb{std::string(b)};
    // Two ranges are settled by their bounds, since walking them could take billions of steps.
    if (wa.IsRange() && wb.IsRange())
        return wa.RangeLow() == wb.RangeLow() && wa.RangeHigh() == wb.RangeHigh();
    wa.First();
    wb.First();
    // Only the values and their order count, not the texts: "A,B" matches "range 0,1". Both walks
    // must also end together, so a longer list does not match its own beginning.
    for (; !wa.IsDone() && !wb.IsDone(); wa.Next(), wb.Next())
        if (wa.Current().value != wb.Current().value) return false;
    return wa.IsDone() && wb.IsDone();
}

int enum_list_first_value(std::string_view list) {
    EnumListWalker w{std::string(list)};
    w.First();
    return w.IsDone() ? 0 : w.Current().value;
}

// For the item form this is the last item's value, not the largest: "A=5,B=2" gives 2. An empty
// list gives 0.
int enum_list_last_value(std::string_view list) {
    EnumListWalker w{std::string(list)};
    if (w.IsRange()) return w.RangeHigh();
    int last = 0;
    for (w.First(); !w.IsDone(); w.Next()) last = w.Current().value;
    return last;
}

float enum_index_to_normalised(std::string_view list, int value) {
    EnumListWalker w{std::string(list)};
    const int count = w.Count();
    // Fewer than two entries would divide by zero below. A value not in the list gives 0, the same
    // as the first entry.
    if (count < 2 || !w.SeekValue(value)) return 0.0f;
    // Spreads the indexes evenly over 0 to 1: in "Off,Slow=4,Fast" the value 4 has index 1 of 3
    // entries and gives 0.5.
    return static_cast<float>(static_cast<double>(w.Current().index) / (count - 1));
}

int normalised_to_enum_value(std::string_view list, float x) {
    EnumListWalker w{std::string(list)};
    const int count = w.Count();
    // NaN would pass through clamp, and converting it to int is undefined, so it is taken as 0.
    const double clamped = std::isnan(x) ? 0.0 : std::clamp(static_cast<double>(x), 0.0, 1.0);
    // Cuts 0 to 1 into count equal parts: with 3 entries 0.5 gives 1.5 and so index 1. Exactly 1
    // would give index 3, which the min brings back to 2.
    const int index = std::min(static_cast<int>(count * clamped), count - 1);
    // The seek can fail because Count also counts entries that are never yielded, as in an empty
    // list; the result is then 0.
    return w.SeekIndex(index) ? w.Current().value : 0;
}

std::string enum_value_to_text(std::string_view list, int value) {
    // A range's text is just the number, so no walker is needed; the bounds are not checked, and a
    // value outside them still gets its text.
    if (list.substr(0, 5) == "range") return int_to_string(value);
    EnumListWalker w{std::string(list)};
    return w.SeekValue(value) ? w.Current().text : std::string();
}

// --- MIDI controller names --------------------------------------------------------------------

const std::array<std::string, 128>& build_midi_controller_names() {
    static const std::array<std::string, 128> names = [] {
        std::array<std::string, 128> table;
        for (int n = 0; n < 128; ++n) {
            table[n] = int_to_string(n);
            // Pads the default names to three characters, as in "  7" and " 42". The list then
            // overwrites each number it names; only 98 and 100 keep their default.
            table[n].insert(0, 3 - std::min<size_t>(3, table[n].size()), ' ');
        }
        EnumListWalker w{kControllerList};
        for (w.First(); !w.IsDone(); w.Next())
            if (w.Current().value >= 0 && w.Current().value < 128)
                table[w.Current().value] = w.Current().text;
        return table;
    }();
    return names;
}

// The view points into the static table, so it stays valid after the call; a number outside 0 to
// 127 gives an empty one.
std::string_view midi_controller_name(int number) {
    if (number < 0 || number >= 128) return {};
    return build_midi_controller_names()[number];
}

const char* midi_controller_id_list() noexcept {
    return kControllerList;
}

// Gives the same items and values as midi_controller_id_list, but without the redundant numbers.
const std::string& midi_controller_list_text() {
    // Built from the name table so that names and list never disagree. Controllers 98 and 100
    // select NRPN and RPN numbers and have no item of their own.
    static const std::string text = [] {
        std::string list = "<none>=-1";
        int previous = -1;
        for (int number = 0; number < 128; ++number) {
            if (number == 98 || number == 100) continue;
            list += ',';
            list += midi_controller_name(number);
            // A number is written only where counting up from the previous item would miss: after
            // 97 comes 99, so its item ends in "=99", and likewise 101.
            if (number != previous + 1) {
                // Two appends: GCC 12 warns falsely (-Wrestrict) about "=" put before a temporary
                // string.
                list += '=';
                list += int_to_string(number);
            }
            previous = number;
        }
        return list;
    }();
    return text;
}

} // namespace kv
