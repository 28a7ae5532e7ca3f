// The bytes of "cpur" both ways: the editor's ask and the engine twin's answer, read back whole and
// refused when cut short or impossible.

#include "protocol/codec.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

namespace kv::cpu_report_codec_test {

using bytes = std::vector<uint8_t>;

struct byte_sink final : my_output_stream {
    bytes out;
    void write(const void* data, int32_t length) noexcept override {
        const auto* p = static_cast<const uint8_t*>(data);
        out.insert(out.end(), p, p + length);
    }
};

// A payload ending where the bytes end, as a frame does.
struct byte_source final : my_input_stream {
    explicit byte_source(bytes b) : in(std::move(b)) {}
    bytes in;
    size_t at = 0;
    bool read(void* data, int32_t length) noexcept override {
        // Refuses before copying, so a failed read takes nothing, and once the stream has failed
        // every later read fails too.
        if (failed() || length < 0 || in.size() - at < static_cast<size_t>(length)) return fail();
        if (length) std::memcpy(data, in.data() + at, static_cast<size_t>(length));
        at += static_cast<size_t>(length);
        return true;
    }
};

// An answer for three copies: the twin runs, voice 1 sleeps, voice 2 is suspended.
cpu_report three_copies() {
    cpu_report r;
    r.serial = 0x01020304;
    r.ticks = 0x1122334455667788u;
    r.copies = 3;
    r.states[0] = cpu_report::running;
    r.states[1] = cpu_report::sleeping;
    r.states[2] = cpu_report::suspended;
    return r;
}

// Spelled out by hand, without a helper that could share a mistake with the writer. The tests
// below cut and alter it by offset: serial at 0, ticks at 4, copies at 12, states from 16, 19
// bytes in all. A change of layout must change those offsets too.
const bytes three_copies_bytes = {0x04, 0x03, 0x02, 0x01,                         // serial
                                  0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, // ticks
                                  0x03, 0x00, 0x00, 0x00,                         // copies
                                  0x00, 0x01, 0x02};                              // states

TEST(CpuReportCodec, TheAskIsItsSerial) {
    byte_sink sink;
    write_cpu_ask(sink, -2);
    EXPECT_EQ(sink.out, (bytes{0xFE, 0xFF, 0xFF, 0xFF}));
    byte_source whole(sink.out);
    int32_t serial = 0;
    EXPECT_TRUE(read_cpu_ask(whole, serial));
    EXPECT_EQ(serial, -2);
    byte_source cut(bytes{0xFE, 0xFF, 0xFF});
    // Set to something other than the -2 read above, so that an output left alone can be told from
    // one stored again.
    serial = 7;
    EXPECT_FALSE(read_cpu_ask(cut, serial));
    EXPECT_TRUE(cut.failed());
    EXPECT_EQ(serial, 7);
}

TEST(CpuReportCodec, TheAnswerWritesItsGoldenBytesAndReadsThemBack) {
    byte_sink sink;
    write_cpu_report(sink, three_copies());
    EXPECT_EQ(sink.out, three_copies_bytes);

    byte_source source(sink.out);
    cpu_report read;
    ASSERT_TRUE(read_cpu_report(source, read));
    // The reader stops right after the third state; the count, not the end of the stream, tells it
    // how many to take.
    EXPECT_EQ(source.at, three_copies_bytes.size());
    EXPECT_EQ(read.serial, 0x01020304);
    EXPECT_EQ(read.ticks, 0x1122334455667788u);
    // Asserted, since the states below mean something only if three were read.
    ASSERT_EQ(read.copies, 3);
    EXPECT_EQ(read.states[0], cpu_report::running);
    EXPECT_EQ(read.states[1], cpu_report::sleeping);
    EXPECT_EQ(read.states[2], cpu_report::suspended);
}

TEST(CpuReportCodec, AnAnswerWithoutCopiesAndOneWithTheMostRoundTrip) {
    for (const int32_t copies : {0, cpu_report::max_copies}) {
        SCOPED_TRACE(copies);
        cpu_report r;
        r.copies = copies;
        for (int32_t i = 0; i < copies; ++i) r.states[i] = static_cast<uint8_t>(i % 3);
        byte_sink sink;
        write_cpu_report(sink, r);
        EXPECT_EQ(sink.out.size(), 16u + static_cast<size_t>(copies));
        byte_source source(sink.out);
        cpu_report read;
        // Starts at a count that no case uses, so with 0 copies the reader must really store the
        // 0.
        read.copies = 99;
        ASSERT_TRUE(read_cpu_report(source, read));
        ASSERT_EQ(read.copies, copies);
        for (int32_t i = 0; i < copies; ++i) EXPECT_EQ(read.states[i], r.states[i]) << i;
    }
}

TEST(CpuReportCodec, ACountOutsideTheBoundsIsWrittenAsNoCopies) {
    for (const int32_t copies : {-1, cpu_report::max_copies + 1}) {
        SCOPED_TRACE(copies);
        // The states are filled in, so the test would notice if any of them were written after the
        // count of 0.
        cpu_report r = three_copies();
        r.copies = copies;
        byte_sink sink;
        write_cpu_report(sink, r);
        // The first 12 bytes, serial and ticks, still go out as they are; only the count turns to
        // 0 and the states are dropped, which leaves 16 bytes.
        bytes expected(three_copies_bytes.begin(), three_copies_bytes.begin() + 12);
        expected.insert(expected.end(), {0, 0, 0, 0});
        EXPECT_EQ(sink.out, expected);
    }
}

// Every shorter cut fails, and so do a count or a state the answer cannot hold; the caller's
// report stays as it was.
TEST(CpuReportCodec, ShortOrImpossibleAnswersFailTheStream) {
    std::vector<bytes> refused;
    // Cuts of 0 to 18 bytes, ending inside each field in turn; with the three altered answers
    // below that makes 22 refused payloads.
    for (size_t n = 0; n < three_copies_bytes.size(); ++n)
        refused.emplace_back(three_copies_bytes.begin(),
                             three_copies_bytes.begin() + static_cast<std::ptrdiff_t>(n));
    bytes eleven = three_copies_bytes;
    // Offset 12 is the low byte of the count, so this alone turns 3 copies into 11.
    eleven[12] = 11;
    refused.push_back(eleven);
    bytes negative = three_copies_bytes;
    // Four FF bytes make the count -1, which must be refused and not taken as a huge unsigned
    // number.
    negative[12] = 0xFF;
    negative[13] = 0xFF;
    negative[14] = 0xFF;
    negative[15] = 0xFF;
    refused.push_back(negative);
    bytes unknown_state = three_copies_bytes;
    // The length and the count are right here; only the last state lies past the known 0 to 2.
    unknown_state.back() = 3;
    refused.push_back(unknown_state);

    for (const bytes& b : refused) {
        // The size tells which cut failed; the three altered answers all show 19.
        SCOPED_TRACE(b.size());
        byte_source source(b);
        cpu_report kept;
        kept.serial = 5;
        kept.copies = 1;
        EXPECT_FALSE(read_cpu_report(source, kept));
        EXPECT_TRUE(source.failed());
        EXPECT_EQ(kept.serial, 5);
        EXPECT_EQ(kept.copies, 1);
        // Ticks were not set above, so this is the value a new report starts with; the payload's
        // ticks are not zero, so an early store would show.
        EXPECT_EQ(kept.ticks, 0u);
    }
}

} // namespace kv::cpu_report_codec_test
