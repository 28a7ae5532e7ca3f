/*
 * Builds small RIFF files as strings and checks what CRiffFile reads from them. A reader is used
 * in a fixed order: open it, which reports the form type, add a match for each chunk wanted, then
 * call ReadChunks, which walks the file and writes through the pointers in the matches. Opening
 * and walking return true on failure, so ASSERT_FALSE marks success. Expected offsets count from
 * the start of the whole file and point at a chunk's data, not at its header.
 */
#include "platform/framework/riff_file.h"

#include "platform/framework/file.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv::platform {
namespace {

using namespace std::string_literals;

// Lowest byte first on any host: 0x01020304 becomes 04 03 02 01.
std::string le32(uint32_t v) {
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
            static_cast<char>(v >> 24)};
}
// A chunk as it stands in a file: id, size, data and the pad byte of an odd size.
std::string chunk(std::string_view id, std::string_view data) {
    // The size field leaves out the pad byte: "xyz" declares 3 but takes 8 + 3 + 1 = 12 bytes.
    std::string out = std::string(id) + le32(static_cast<uint32_t>(data.size())) + std::string(data);
    if (data.size() % 2) out += '\0';
    return out;
}
// The four type letters are part of the data, so they count towards the list's size.
std::string list(std::string_view type, std::string_view body) {
    return chunk("LIST", std::string(type) + std::string(body));
}
std::string riff(std::string_view form, std::string_view body) {
    return chunk("RIFF", std::string(form) + std::string(body));
}

MemFile mem_file(const std::string& bytes) {
    return MemFile(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

// What one match received; the sentinels show an output that was never written.
struct outputs {
    std::vector<uint8_t> data{0xEE};
    int64_t count = -1;
    int64_t offset = -1;
    std::string text() const { return {data.begin(), data.end()}; }
};

// The result holds pointers into out, which must therefore live until ReadChunks has returned.
CRiffFile::riff_match match(std::string_view parent, std::string_view id, outputs& out,
                            int32_t element_size = 1) {
    return {"test", parent, id, &out.data, &out.count, element_size, &out.offset};
}

TEST(RiffFile, FourCcKeepsFileByteOrder) {
    // The first letter lands in the lowest byte: 'R' is 0x52, 'I' is 0x49 and 'F' is 0x46. The
    // next check shows that a short name is filled up with spaces.
    EXPECT_EQ(riff_four_cc("RIFF"), 0x46464952u);
    EXPECT_EQ(riff_four_cc("fmt "), riff_four_cc("fmt"));
    EXPECT_NE(riff_four_cc("fmt "), riff_four_cc("FMT "));
}

TEST(RiffFile, OpenRefusesAnythingButARiffHeader) {
    // The entry with the s suffix needs it: it contains zero bytes, and a plain literal would end
    // at the first of them.
    const std::string cases[] = {
        "",                                  // empty
        "RIFF\x04\0\0\0WAV"s,                // header cut short
        chunk("RIFX", "WAVE"),               // another container
        list("WAVE", chunk("fmt ", "abcd")), // a list first
        chunk("RIFF", "WA"),                 // no room for a form type
    };
    for (const std::string& bytes : cases) {
        MemFile file = mem_file(bytes);
        CRiffFile reader;
        // Starts away from 0 to prove that a failed open clears it. Walking after a failed open
        // must report failure as well.
        uint32_t form = 123;
        EXPECT_TRUE(reader.OpenFile(file, form)) << bytes.size();
        EXPECT_EQ(form, 0u);
        EXPECT_TRUE(reader.ReadChunks());
    }
}

TEST(RiffFile, MatchesChunksUnderTheirDirectParent) {
    // "fmt " directly under the form, "phdr" inside a list, each also placed where it must not match.
    const std::string bytes = riff("sfbk", chunk("fmt ", "FORM") + chunk("phdr", "top") +
                                               list("pdta", chunk("phdr", "inner") + chunk("fmt ", "LIST")) +
                                               chunk("FMT ", "case"));
    MemFile file = mem_file(bytes);
    CRiffFile reader;
    uint32_t form = 0;
    ASSERT_FALSE(reader.OpenFile(file, form));
    EXPECT_EQ(form, riff_four_cc("sfbk"));
    outputs fmt, phdr;
    reader.AddMatch(match("sfbk", "fmt ", fmt));
    reader.AddMatch(match("pdta", "phdr", phdr));
    EXPECT_FALSE(reader.ReadChunks());
    EXPECT_EQ(fmt.text(), "FORM");
    // 8 bytes of "RIFF" header, 4 of form type and 8 of chunk header come before the data: 20.
    EXPECT_EQ(fmt.offset, 20);
    EXPECT_EQ(phdr.text(), "inner");
    EXPECT_EQ(phdr.count, 5);
    EXPECT_EQ(bytes.substr(static_cast<size_t>(phdr.offset), 5), "inner");
}

TEST(RiffFile, WalkGoesOnInTheOuterListAfterAnInnerOne) {
    const std::string bytes = riff(
        "TEST", list("outr", list("innr", chunk("abcd", "1")) + chunk("abcd", "22")) + chunk("abcd", "333"));
    MemFile file = mem_file(bytes);
    CRiffFile reader;
    uint32_t form = 0;
    ASSERT_FALSE(reader.OpenFile(file, form));
    // The same id stands at three depths, so each text shows under which parent the walk believed
    // itself to be. Losing the outer list after "innr" ends would leave "22" unread or credit it
    // to another parent.
    outputs inner, outer, top;
    reader.AddMatch(match("innr", "abcd", inner));
    reader.AddMatch(match("outr", "abcd", outer));
    reader.AddMatch(match("TEST", "abcd", top));
    EXPECT_FALSE(reader.ReadChunks());
    EXPECT_EQ(inner.text(), "1");
    EXPECT_EQ(outer.text(), "22");
    EXPECT_EQ(top.text(), "333");
}

TEST(RiffFile, CountsOffsetsPadsAndRepeats) {
    // A 7-byte chunk (count 3 in 2-byte elements, then a pad byte), a chunk that occurs twice, and
    // a chunk asked for without a copy.
    const std::string bytes =
        riff("TEST", chunk("odd ", "1234567") + chunk("rep ", "first") +
                         chunk("big ", std::string(100, 'x')) + chunk("rep ", "second"));
    MemFile file = mem_file(bytes);
    CRiffFile reader;
    uint32_t form = 0;
    ASSERT_FALSE(reader.OpenFile(file, form));
    outputs odd, ignored, rep;
    int64_t big_count = -1, big_offset = -1;
    // 7 bytes hold three whole 2-byte elements, so the count is 3, yet all 7 bytes are copied.
    reader.AddMatch(match("TEST", "odd ", odd, 2));
    reader.AddMatch(match("TEST", "rep ", ignored));
    reader.AddMatch(match("TEST", "rep ", rep)); // added last: the only one served
    // With no place to copy to, count and offset are still reported: 100 bytes in 4-byte elements
    // make 25.
    reader.AddMatch({"no copy", "TEST", "big ", nullptr, &big_count, 4, &big_offset});
    EXPECT_FALSE(reader.ReadChunks());
    EXPECT_EQ(odd.count, 3);
    EXPECT_EQ(odd.text(), "1234567");
    // The earlier match for the same chunk keeps its sentinels, so a replaced match is not touched
    // at all.
    EXPECT_EQ(ignored.count, -1);
    EXPECT_EQ(ignored.text(), "\xEE");
    EXPECT_EQ(rep.text(), "second");
    EXPECT_EQ(rep.offset, static_cast<int64_t>(bytes.rfind("second")));
    EXPECT_EQ(big_count, 25);
    EXPECT_EQ(big_offset, static_cast<int64_t>(bytes.find("xxx")));
}

TEST(RiffFile, ToleratesAMissingFinalPadAndTrailingBytes) {
    // The last odd chunk ends the "RIFF" chunk without its pad byte; junk follows the "RIFF" chunk.
    std::string body = "TEST" + chunk("abcd", "xyz");
    // Drops the pad byte, leaving 4 + 8 + 3 = 15 bytes as the declared size. The walk has to
    // accept the end there and must not take "junk" for a pad or a chunk.
    body.pop_back();
    const std::string bytes = "RIFF" + le32(static_cast<uint32_t>(body.size())) + body + "junk";
    MemFile file = mem_file(bytes);
    CRiffFile reader;
    uint32_t form = 0;
    ASSERT_FALSE(reader.OpenFile(file, form));
    outputs out;
    reader.AddMatch(match("TEST", "abcd", out));
    EXPECT_FALSE(reader.ReadChunks());
    EXPECT_EQ(out.text(), "xyz");
}

TEST(RiffFile, DamagedFilesFailTheWalk) {
    const std::string good = riff("TEST", chunk("abcd", "data") + chunk("efgh", "more"));
    std::string deep_ok = chunk("abcd", "x");
    // Each round wraps the previous result in one more list, 29 in all; the line after adds the
    // 30th. Together they pin the depth limit from both sides.
    for (int i = 0; i < 29; ++i) deep_ok = list("nest", deep_ok);
    std::string too_deep = list("nest", deep_ok);
    std::string oversized = good;
    // The byte after the id is the lowest one of the size, so 4 becomes 9 while just 4 bytes of
    // data remain in the parent.
    oversized[good.find("efgh") + 4] = 9; // declares more than its parent holds
    struct Case {
        const char* name;
        std::string bytes;
        bool fails;
    };
    const Case cases[] = {
        {"intact", good, false},
        {"truncated", good.substr(0, good.size() - 2), true},
        {"chunk past its parent", oversized, true},
        {"list without a type", riff("TEST", chunk("LIST", "ab")), true},
        {"29 nested lists", riff("TEST", deep_ok), false},
        {"30 nested lists", riff("TEST", too_deep), true},
        {"riff claims 4 GiB", "RIFF\xF0\xFF\xFF\xFFTEST" + chunk("abcd", "data"), true},
    };
    for (const Case& c : cases) {
        MemFile file = mem_file(c.bytes);
        CRiffFile reader;
        uint32_t form = 0;
        // Opening succeeds even for the damaged files, since it looks at the header; the damage
        // comes to light in the walk.
        ASSERT_FALSE(reader.OpenFile(file, form)) << c.name;
        outputs out;
        reader.AddMatch(match("TEST", "abcd", out));
        EXPECT_EQ(reader.ReadChunks(), c.fails) << c.name;
    }
}

TEST(RiffFile, ReadsAFileByNameAndAnOpenFileFromItsPosition) {
    test::TempDir dir;
    const std::string bytes = riff("WAVE", chunk("fmt ", "format") + chunk("data", "samples"));
    const std::string path = dir.write("a.wav", bytes);
    {
        CRiffFile reader;
        uint32_t form = 0;
        ASSERT_FALSE(reader.Open(path, form));
        EXPECT_EQ(form, riff_four_cc("WAVE"));
        outputs data;
        reader.AddMatch(match("WAVE", "data", data));
        EXPECT_FALSE(reader.ReadChunks());
        EXPECT_EQ(data.text(), "samples");
        EXPECT_EQ(data.offset, static_cast<int64_t>(bytes.find("samples")));
    }
    {
        // Embedded after a prefix: positions stay positions in the whole file.
        MemFile file = mem_file("prefix" + bytes);
        // OpenFile starts at the file's current position, here just past the six letters of
        // "prefix".
        file.Seek(6, File::SeekFrom::begin);
        CRiffFile reader;
        uint32_t form = 0;
        ASSERT_FALSE(reader.OpenFile(file, form));
        outputs data;
        reader.AddMatch(match("WAVE", "data", data));
        EXPECT_FALSE(reader.ReadChunks());
        EXPECT_EQ(data.offset, static_cast<int64_t>(bytes.find("samples") + 6));
    }
    CRiffFile missing;
    // A file that cannot be opened is reported through the result, and form is cleared from 1 to
    // 0.
    uint32_t form = 1;
    EXPECT_TRUE(missing.Open(dir / "none.wav", form));
    EXPECT_EQ(form, 0u);
}

} // namespace
} // namespace kv::platform
