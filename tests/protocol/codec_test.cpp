/*
 * Pins the payload bytes of the protocol's writers and readers. golden_cases() pairs a writer call
 * with the bytes it must give and a reader that checks the values; one test runs the pairs both
 * ways, another feeds the reader all shorter prefixes. Writers fill a byte_sink, readers draw from
 * a byte_source, and the tests compare the bytes, the position reached and the failed state. The
 * other tests cover the rules that golden bytes cannot show: outputs kept on failure, bounds on
 * counts, unknown kinds, reuse of a string's storage and unpaired surrogates. Sinks and sources
 * are made afresh for a case, so no state passes between cases.
 */
#include "protocol/codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace kv {
namespace {

using bytes = std::vector<uint8_t>;

// Keeps what a writer emits, in order, so a test can compare the whole payload and its size; an
// empty vector means that nothing was written.
struct byte_sink final : my_output_stream {
    bytes out;
    void write(const void* data, int32_t length) noexcept override {
        const auto* p = static_cast<const uint8_t*>(data);
        out.insert(out.end(), p, p + length);
    }
};

// A payload ending where the bytes end, as a frame does.
struct byte_source final : my_input_stream {
    // Taken by value and moved, so the source owns its bytes and a temporary, such as a cut
    // payload, can be handed in.
    explicit byte_source(bytes b) : in(std::move(b)) {}
    bytes in;
    // Bytes taken so far. It moves only after the check in read(), so it never passes in.size()
    // and the subtraction there cannot wrap.
    size_t at = 0;
    bool read(void* data, int32_t length) noexcept override {
        // A request is met whole or not at all: with 2 bytes left, a read of 4 fails, copies
        // nothing and leaves the position where it was. Asking failed() first makes a failure
        // stick, so a later, smaller read cannot succeed on the leftover bytes.
        if (failed() || length < 0 || in.size() - at < static_cast<size_t>(length)) return fail();
        // An empty vector may give a null data(), and memcpy wants valid pointers even for zero
        // bytes.
        if (length) std::memcpy(data, in.data() + at, static_cast<size_t>(length));
        at += static_cast<size_t>(length);
        return true;
    }
};

// A braced part is a list of byte values, so {1} is the single byte 1; a run of equal bytes needs
// parentheses, as in bytes(8, 0) for eight zeros.
bytes cat(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// Shifts pick the bytes, so the result does not depend on the host's byte order: 0x01020304 gives
// 04 03 02 01. Negative numbers are passed as their two's complement, -7 as 0xFFFFFFF9.
bytes le32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}
// Low byte first and as long as a pointer of the build, so a payload that carries one is 4 bytes
// longer in a 64-bit build than in a 32-bit one.
bytes pointer_bytes(uintptr_t v) {
    bytes out;
    for (size_t k = 0; k < sizeof v; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
    return out;
}

// The bytes within serial and ticks are all different, so a swapped byte or swapped halves cannot
// pass unseen.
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
// Ticks are put together from two 32-bit halves, low half first, which equals one little-endian
// 64-bit number. The length is 4 + 8 + 4 + 3 = 19 bytes, one state byte for each copy and no
// padding.
bytes three_copies_bytes() {
    return cat({le32(0x01020304u), le32(0x55667788u), le32(0x11223344u), le32(3), {0, 1, 2}});
}

// The one set of golden bytes of every message kind: the editor and the engine both write and
// read through these functions, so these bytes are what crosses the queues.
struct golden {
    const char* kind;
    std::function<void(my_output_stream&)> write;
    // Used in both directions: the writer's output is compared with it, and the reader is fed from
    // it rather than from that output, so a wrong writer cannot hide a wrong reader.
    bytes expected;
    // Reads the payload back and checks the values; called on the whole payload and on every
    // shorter cut, where it must fail.
    std::function<bool(my_input_stream&)> read_back;
};

// The type of the value given to write_ppc sets the width after the flag byte: two bytes for
// int16_t, one for bool, four for float and int32_t. Nothing in the payload names the type, so the
// reader has to be called with the same one. Hence int16_t{-2}, as a plain -2 would be an int.
std::vector<golden> golden_cases() {
    // Stands for a pointer in the payloads that carry one. It points at nothing, so a writer may
    // send its value but must not look behind it. The lambdas capture it by value because they
    // outlive this function.
    const uintptr_t address = sizeof(uintptr_t) == 8 ? 0x0123456789ABCDEFu : 0x89ABCDEFu;
    return {
        {"ppc enumeration item",
         [](my_output_stream& s) { write_ppc(s, 1, int16_t{-2}); },
         {1, 0xFE, 0xFF},
         [](my_input_stream& s) {
             // Outputs start at values other than the expected ones, so a reader that returned
             // true without storing anything would still be caught.
             uint8_t flag = 0;
             int16_t v = 0;
             return read_ppc(s, flag, v) && flag == 1 && v == -2;
         }},
        {"ppc switch",
         [](my_output_stream& s) { write_ppc(s, 0, true); },
         {0, 1},
         [](my_input_stream& s) {
             uint8_t flag = 9;
             bool v = false;
             return read_ppc(s, flag, v) && flag == 0 && v;
         }},
        {"ppc float",
         [](my_output_stream& s) { write_ppc(s, 0, 2.5f); },
         {0, 0, 0, 0x20, 0x40},
         [](my_input_stream& s) {
             // 2.5f is 0x40200000, which gives 00 00 20 40 after the flag.
             uint8_t flag = 9;
             float v = 0;
             return read_ppc(s, flag, v) && flag == 0 && v == 2.5f;
         }},
        {"ppc int", [](my_output_stream& s) { write_ppc(s, 1, int32_t{-7}); }, cat({{1}, le32(0xFFFFFFF9u)}),
         [](my_input_stream& s) {
             uint8_t flag = 0;
             int32_t v = 0;
             return read_ppc(s, flag, v) && flag == 1 && v == -7;
         }},
        // Text: count of UTF-16 units with the terminator, then the units; "é" is one unit and the
        // clef a surrogate pair.
        {"ppc text", [](my_output_stream& s) { write_ppc(s, 0, std::string("a\xC3\xA9\xF0\x9D\x84\x9E")); },
         cat({{0}, le32(5), {'a', 0, 0xE9, 0, 0x34, 0xD8, 0x1E, 0xDD, 0, 0}}),
         [](my_input_stream& s) {
             // The clef is U+1D11E: less 0x10000 that leaves 0xD11E, whose upper part 0x34 gives
             // the unit 0xD834 and whose low ten bits 0x11E give 0xDD1E. With "a", "é" and the
             // terminator that makes 5 units. Starting from "old" shows that the reader replaces
             // the text and does not append to it.
             uint8_t flag = 9;
             std::string v = "old";
             return read_ppc(s, flag, v) && flag == 0 && v == "a\xC3\xA9\xF0\x9D\x84\x9E";
         }},
        // The double whole and little-endian: -2.5 is 0xC004000000000000.
        {"ctlv",
         [](my_output_stream& s) {
             write_control_value(s, {.patch = 127, .int_value = -1, .double_value = -2.5});
         },
         cat({le32(127), le32(0xFFFFFFFFu), {0, 0, 0, 0, 0, 0, 0x04, 0xC0}}),
         [](my_input_stream& s) {
             // The payload is 4 + 4 + 8 = 16 bytes, in the order patch, integer, double.
             control_value v;
             return read_control_value(s, v) && v.patch == 127 && v.int_value == -1 && v.double_value == -2.5;
         }},
        {"pval integer",
         [](my_output_stream& s) {
             // The form byte decides what the 8 bytes after it mean here: 0 an integer, 1 a
             // double. The integer is 64 bits wide, so -3 fills the upper half with FF too.
             write_plug_value(s, {.plug_index = 4, .form = plug_value::integer, .integer_value = -3});
         },
         cat({le32(4), {0}, le32(0xFFFFFFFDu), le32(0xFFFFFFFFu)}),
         [](my_input_stream& s) {
             plug_value v;
             return read_plug_value(s, v) && v.plug_index == 4 && v.form == plug_value::integer &&
                    v.integer_value == -3;
         }},
        {"pval number",
         [](my_output_stream& s) {
             write_plug_value(s, {.plug_index = 0, .form = plug_value::number, .number_value = -2.5});
         },
         cat({le32(0), {1}, {0, 0, 0, 0, 0, 0, 0x04, 0xC0}}),
         [](my_input_stream& s) {
             plug_value v;
             return read_plug_value(s, v) && v.plug_index == 0 && v.form == plug_value::number &&
                    v.number_value == -2.5;
         }},
        {"pval text",
         [address](my_output_stream& s) {
             // Only the address of the snapshot crosses, not its text, so this form is 13 bytes
             // long with 8-byte pointers and 9 with 4-byte ones.
             write_plug_value(s, {.plug_index = 2,
                                  .form = plug_value::text,
                                  .text_snapshot = static_cast<intptr_t>(address)});
         },
         cat({le32(2), {2}, pointer_bytes(address)}),
         [address](my_input_stream& s) {
             plug_value v;
             return read_plug_value(s, v) && v.plug_index == 2 && v.form == plug_value::text &&
                    static_cast<uintptr_t>(v.text_snapshot) == address;
         }},
        {"cpur ask", [](my_output_stream& s) { write_cpu_ask(s, -2); }, le32(0xFFFFFFFEu),
         [](my_input_stream& s) {
             int32_t serial = 0;
             return read_cpu_ask(s, serial) && serial == -2;
         }},
        // The twin runs, voice 1 sleeps, voice 2 is suspended.
        {"cpur answer", [](my_output_stream& s) { write_cpu_report(s, three_copies()); },
         three_copies_bytes(),
         [](my_input_stream& s) {
             cpu_report r;
             return read_cpu_report(s, r) && r.serial == 0x01020304 && r.ticks == 0x1122334455667788u &&
                    r.copies == 3 && r.states[0] == cpu_report::running &&
                    r.states[1] == cpu_report::sleeping && r.states[2] == cpu_report::suspended;
         }},
        {"CCID and lern", [](my_output_stream& s) { write_controller(s, 0x2000007); }, le32(0x2000007),
         [](my_input_stream& s) {
             // Two kinds share this payload, a bare 32-bit code without a flag: 0x2000007 goes as
             // 07 00 00 02.
             int32_t code = 0;
             return read_controller(s, code) && code == 0x2000007;
         }},
        {"meta range", [](my_output_stream& s) { write_range(s, -1.0f, 10.0f); },
         cat({le32(0xBF800000u), le32(0x41200000u)}),
         [](my_input_stream& s) {
             // Bottom goes first; the two words are the float bits of -1 and 10.
             float bottom = 0, top = 0;
             return read_range(s, bottom, top) && bottom == -1.0f && top == 10.0f;
         }},
        {"meta enumeration items", [](my_output_stream& s) { write_text(s, "Off,On=4"); },
         cat({le32(9), {'O', 0, 'f', 0, 'f', 0, ',', 0, 'O', 0, 'n', 0, '=', 0, '4', 0, 0, 0}}),
         [](my_input_stream& s) {
             // The list travels as one unparsed text, commas and "=4" included: 8 characters and
             // the terminator make the count 9.
             std::string list;
             return read_text(s, list) && list == "Off,On=4";
         }},
        {"init header",
         [](my_output_stream& s) {
             // Five 32-bit fields, 20 bytes, each given a different value so that two fields
             // exchanged in the writer or the reader would show.
             init_header h;
             h.type_id = 3;
             h.handle = 701;
             h.module_handle = 12;
             h.plug_index = 2;
             h.controller = -1;
             write_init_header(s, h);
         },
         cat({le32(3), le32(701), le32(12), le32(2), le32(0xFFFFFFFFu)}),
         [](my_input_stream& s) {
             init_header h;
             return read_init_header(s, h) && h.type_id == 3 && h.handle == 701 && h.module_handle == 12 &&
                    h.plug_index == 2 && h.controller == -1;
         }},
        {"mbox", [](my_output_stream& s) { write_mbox(s, "No", 0x30); },
         cat({le32(3), {'N', 0, 'o', 0, 0, 0}, le32(0x30)}),
         [](my_input_stream& s) {
             // The type follows the text, so its place depends on the count: "No" takes 4 + 6
             // bytes and the type starts at offset 10.
             std::string text;
             int32_t type = 0;
             return read_mbox(s, text, type) && text == "No" && type == 0x30;
         }},
        {"idle",
         [address](my_output_stream& s) { write_idle(s, 44, reinterpret_cast<const void*>(address)); },
         cat({le32(44), pointer_bytes(address)}),
         [address](my_input_stream& s) {
             int32_t handle = 0;
             intptr_t object = 0;
             return read_idle(s, handle, object) && handle == 44 && static_cast<uintptr_t>(object) == address;
         }},
        {"noti",
         [address](my_output_stream& s) {
             // The stamp is 32 bits wide and four zero bytes follow it before the module address.
             // They are zero even for a negative stamp, so -5 is FB FF FF FF 00 00 00 00 and not a
             // sign-extended 64-bit number.
             notify_payload p;
             p.stamp_ms = -5;
             p.module = static_cast<intptr_t>(address);
             p.code = 1;
             p.value = 6;
             write_notify(s, p);
         },
         cat({le32(0xFFFFFFFBu), le32(0), pointer_bytes(address), le32(1), le32(6)}),
         [address](my_input_stream& s) {
             notify_payload p;
             return read_notify(s, p) && p.stamp_ms == -5 && static_cast<uintptr_t>(p.module) == address &&
                    p.code == 1 && p.value == 6;
         }},
        {"exec", [](my_output_stream& s) { write_command_request(s, "ls"); },
         cat({le32(3), {'l', 0, 's', 0, 0, 0}}),
         [](my_input_stream& s) {
             std::string command;
             return read_command_request(s, command) && command == "ls";
         }},
        {"prnt", [](my_output_stream& s) { write_print(s, "Hi\n"); },
         cat({le32(4), {'H', 0, 'i', 0, '\n', 0, 0, 0}}),
         [](my_input_stream& s) {
             std::string text = "old";
             return read_print(s, text) && text == "Hi\n";
         }},
        {"updt", [](my_output_stream& s) { write_plug_text(s, 3, "2.5"); },
         cat({le32(3), le32(4), {'2', 0, '.', 0, '5', 0, 0, 0}}),
         [](my_input_stream& s) {
             // The plug index stands before the text, and the number 2.5 goes as its characters,
             // not as a float.
             int32_t plug = -1;
             std::string text;
             return read_plug_text(s, plug, text) && plug == 3 && text == "2.5";
         }},
        {"sdk",
         [](my_output_stream& s) {
             // The last data byte is zero on purpose: the length comes from the count alone, and a
             // zero does not end the data as it ends a text.
             const uint8_t data[] = {0xDE, 0xAD, 0x00};
             EXPECT_TRUE(write_sdk(s, -3, data, 3));
         },
         cat({le32(0xFFFFFFFDu), le32(3), {0xDE, 0xAD, 0x00}}),
         [](my_input_stream& s) {
             int32_t value = 0;
             int32_t count = -1;
             // read_sdk is given no capacity, so the caller has to provide room for sdk_max_bytes
             // whatever count the payload holds.
             std::vector<uint8_t> buffer(static_cast<size_t>(sdk_max_bytes));
             return read_sdk(s, value, buffer.data(), count) && value == -3 && count == 3 &&
                    bytes(buffer.begin(), buffer.begin() + 3) == bytes{0xDE, 0xAD, 0x00};
         }},
        {"vprm",
         [](my_output_stream& s) {
             // Six fields of 4 bytes, 24 in all; mapping goes as 1 and 0.5f as 0x3F000000.
             hosted_parameter_change c;
             c.kind = hosted_parameter_change::mapping;
             c.index = 2;
             c.program = -1;
             c.normalised = 0.5f;
             c.controller = 99;
             c.nrpn = 300;
             write_hosted_parameter(s, c);
         },
         cat({le32(1), le32(2), le32(0xFFFFFFFFu), le32(0x3F000000u), le32(99), le32(300)}),
         [](my_input_stream& s) {
             hosted_parameter_change c;
             return read_hosted_parameter(s, c) && c.kind == hosted_parameter_change::mapping &&
                    c.index == 2 && c.program == -1 && c.normalised == 0.5f && c.controller == 99 &&
                    c.nrpn == 300;
         }},
        {"ptxt",
         [address](my_output_stream& s) {
             write_text_snapshot(s, 1, reinterpret_cast<const value_snapshot*>(address));
         },
         cat({{1}, pointer_bytes(address)}),
         [address](my_input_stream& s) {
             uint8_t flag = 0;
             intptr_t snapshot = 0;
             return read_text_snapshot(s, flag, snapshot) && flag == 1 &&
                    static_cast<uintptr_t>(snapshot) == address;
         }},
        {"plst",
         [address](my_output_stream& s) {
             write_list_snapshot(s, reinterpret_cast<const value_snapshot*>(address));
         },
         pointer_bytes(address),
         [address](my_input_stream& s) {
             intptr_t snapshot = 0;
             return read_list_snapshot(s, snapshot) && static_cast<uintptr_t>(snapshot) == address;
         }},
        {"free",
         [address](my_output_stream& s) {
             write_free(s, reinterpret_cast<const value_snapshot*>(address), 0x1122334455667788u);
         },
         cat({pointer_bytes(address), {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}}),
         [address](my_input_stream& s) {
             // The address alone does not make up the message: a 64-bit serial follows it, low
             // byte first, and both must come back.
             intptr_t snapshot = 0;
             uint64_t serial = 0;
             return read_free(s, snapshot, serial) && static_cast<uintptr_t>(snapshot) == address &&
                    serial == 0x1122334455667788u;
         }},
    };
}

TEST(Codec, EveryKindWritesItsGoldenBytesAndReadsThemBack) {
    for (const golden& c : golden_cases()) {
        SCOPED_TRACE(c.kind);
        byte_sink sink;
        c.write(sink);
        EXPECT_EQ(sink.out, c.expected);
        byte_source whole(c.expected);
        EXPECT_TRUE(c.read_back(whole));
        EXPECT_FALSE(whole.failed());
        // Taking too little would pass the value checks, so the position is compared as well.
        EXPECT_EQ(whole.at, c.expected.size()) << "a reader takes exactly its payload";
    }
}

TEST(Codec, EveryKindFailsOnAPayloadCutShort) {
    for (const golden& c : golden_cases()) {
        // n stops one short of the whole payload, so the longest cut lacks just the last byte and
        // proves that the reader asks for its final field in full.
        for (size_t n = 0; n < c.expected.size(); ++n) {
            SCOPED_TRACE(std::string(c.kind) + ", cut to " + std::to_string(n));
            byte_source cut(bytes(c.expected.begin(), c.expected.begin() + static_cast<std::ptrdiff_t>(n)));
            EXPECT_FALSE(c.read_back(cut));
            // read_back also returns false when a value differs; this makes sure the stream itself
            // ran out.
            EXPECT_TRUE(cut.failed());
        }
    }
}

TEST(Codec, FailedReadsLeaveNumericOutputsAsTheyWere) {
    // The flag is there in full but the float has 2 of its 4 bytes. The flag must stay 7 all the
    // same, so a reader may store nothing until its last read has succeeded.
    byte_source cut(bytes{1, 0, 0});
    uint8_t flag = 7;
    float value = 3.0f;
    EXPECT_FALSE(read_ppc(cut, flag, value));
    EXPECT_EQ(flag, 7);
    EXPECT_EQ(value, 3.0f);

    // 8 of the 20 header bytes: the handle 701 is present, yet h must keep 99.
    byte_source short_header(cat({le32(3), le32(701)}));
    init_header h;
    h.handle = 99;
    EXPECT_FALSE(read_init_header(short_header, h));
    EXPECT_EQ(h.handle, 99);
}

// The one bound of "sdk" holds both ways: a writer refuses what a reader would refuse, and a reader
// refuses an impossible count before it reads a byte of the data, so a buffer of the bound's size
// is never overrun.
TEST(Codec, SdkCountsPastTheBoundAreRefusedBothWays) {
    // Exactly as long as the bound, so in the case of one byte more the writer must refuse before
    // it touches the data, or it would read past this vector.
    const bytes largest(static_cast<size_t>(sdk_max_bytes), 0x5A);
    struct write_case {
        const char* name;
        int32_t count;
        const void* data;
        bool written;
    } writes[] = {
        {"nothing", 0, nullptr, true},
        {"the bound", sdk_max_bytes, largest.data(), true},
        {"past the bound", sdk_max_bytes + 1, largest.data(), false},
        {"a negative count", -1, largest.data(), false},
        {"bytes missing", 4, nullptr, false},
    };
    for (const write_case& c : writes) {
        SCOPED_TRACE(c.name);
        byte_sink sink;
        EXPECT_EQ(write_sdk(sink, 1, c.data, c.count), c.written);
        // Value and count take 8 bytes, which are written even when there is no data. A refused
        // call leaves the sink empty, with no half-written payload.
        EXPECT_EQ(sink.out.size(), c.written ? 8 + static_cast<size_t>(c.count) : 0U);
    }

    // The first frame really holds as many bytes as it claims, so it can be refused only for its
    // count and not for running short.
    struct read_case {
        const char* name;
        bytes frame;
    } reads[] = {
        {"a count past the bound", cat({le32(1), le32(static_cast<uint32_t>(sdk_max_bytes) + 1),
                                        bytes(static_cast<size_t>(sdk_max_bytes) + 1, 0)})},
        {"a negative count", cat({le32(1), le32(0xFFFFFFFFu), bytes(8, 0)})},
        {"fewer bytes than the count", cat({le32(1), le32(6), bytes(5, 0)})},
    };
    for (const read_case& c : reads) {
        SCOPED_TRACE(c.name);
        byte_source in(c.frame);
        // The 16 bytes past the bound are a guard: the first of them must still be 0xEE after the
        // read.
        std::vector<uint8_t> buffer(static_cast<size_t>(sdk_max_bytes) + 16, 0xEE);
        int32_t value = 9;
        int32_t count = 9;
        EXPECT_FALSE(read_sdk(in, value, buffer.data(), count));
        EXPECT_TRUE(in.failed());
        // The value 1 stands whole in the frames, but it is not handed out once the count or the
        // data fails.
        EXPECT_EQ(value, 9);
        EXPECT_EQ(count, 9);
        EXPECT_LE(in.at, 8U + 5U) << "nothing past the count was taken";
        EXPECT_EQ(buffer[static_cast<size_t>(sdk_max_bytes)], 0xEE);
    }
}

// A kind or form byte no reader knows fails the stream (the drain counts the frame as malformed)
// and leaves the outputs as they were.
TEST(Codec, KindsAndFormsNoReaderKnowsAreRefused) {
    // The serial in the payloads is 5, so a kept 9 proves that nothing was stored before the bad
    // count or state was found.
    const auto keeps_cpu_report = [](my_input_stream& s) {
        cpu_report kept;
        kept.serial = 9;
        kept.copies = 1;
        return !read_cpu_report(s, kept) && kept.serial == 9 && kept.copies == 1 && kept.ticks == 0u;
    };
    // The payloads have their full length, so only the odd value can make the reader fail. Kind -1
    // tests the lower side, which a check against the highest kind alone would let through.
    const struct {
        const char* name;
        bytes payload;
        std::function<bool(my_input_stream&)> read_keeps_outputs;
    } cases[] = {
        {"vprm kind 3", cat({le32(3), le32(1), le32(0), le32(0), le32(0), le32(0)}),
         [](my_input_stream& s) {
             hosted_parameter_change change;
             change.index = 4;
             return !read_hosted_parameter(s, change) && change.index == 4;
         }},
        {"vprm kind -1", cat({le32(0xFFFFFFFFu), le32(1), le32(0), le32(0), le32(0), le32(0)}),
         [](my_input_stream& s) {
             hosted_parameter_change change;
             change.index = 4;
             return !read_hosted_parameter(s, change) && change.index == 4;
         }},
        {"pval form 3", cat({le32(1), {3}, le32(0), le32(0)}),
         [](my_input_stream& s) {
             plug_value v;
             v.plug_index = 9;
             return !read_plug_value(s, v) && v.plug_index == 9;
         }},
        {"cpur with 11 copies", cat({le32(5), le32(0), le32(0), le32(11), bytes(11, 0)}), keeps_cpu_report},
        {"cpur with -1 copies", cat({le32(5), le32(0), le32(0), le32(0xFFFFFFFFu)}), keeps_cpu_report},
        {"cpur with state 3", cat({le32(5), le32(0), le32(0), le32(1), {3}}), keeps_cpu_report},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        byte_source in(c.payload);
        EXPECT_TRUE(c.read_keeps_outputs(in));
        EXPECT_TRUE(in.failed());
    }
}

// A CPU answer carries as many states as copies, none past the bound: a count outside it is
// written as no copies.
TEST(Codec, CpuAnswersCarryAStateForEachCopyUpToTheBound) {
    for (const int32_t copies : {0, cpu_report::max_copies, -1, cpu_report::max_copies + 1}) {
        SCOPED_TRACE(copies);
        cpu_report r;
        r.copies = copies;
        // Clamped because copies also runs one past the bound, where filling that many states
        // would write outside the array; i % 3 goes through the three known states.
        for (int32_t i = 0; i < std::clamp(copies, 0, cpu_report::max_copies); ++i)
            r.states[i] = static_cast<uint8_t>(i % 3);
        byte_sink sink;
        write_cpu_report(sink, r);
        // Not a clamp: one copy too many is written as 0 copies, not as the maximum. The 16 bytes
        // below are serial, ticks and count.
        const int32_t carried = copies >= 0 && copies <= cpu_report::max_copies ? copies : 0;
        EXPECT_EQ(sink.out.size(), 16u + static_cast<size_t>(carried));
        byte_source source(sink.out);
        cpu_report read;
        ASSERT_TRUE(read_cpu_report(source, read));
        // Asserted before the loop, which would otherwise index the states by a count that was not
        // met.
        ASSERT_EQ(read.copies, carried);
        for (int32_t i = 0; i < carried; ++i) EXPECT_EQ(read.states[i], r.states[i]) << i;
    }
}

TEST(Codec, TextReadsReuseTheStringsRoom) {
    byte_sink sink;
    write_text(sink, "abc");
    std::string text;
    // Room must be reserved before its address is taken. 64 characters are far more than "abc"
    // needs, so the reader has no cause to move the string.
    text.reserve(64);
    const char* room = text.data();
    byte_source in(sink.out);
    ASSERT_TRUE(read_text(in, text));
    EXPECT_EQ(text, "abc");
    EXPECT_EQ(text.data(), room) << "a text that fits is read without allocating";
}

// A document may hold unpaired surrogates (archives keep them as three-byte forms); a text that
// goes to the engine and comes back must come back as it went, or the next save changes it.
TEST(Codec, UnpairedSurrogatesComeBackAsTheyWent) {
    struct surrogate_case {
        const char* name;
        // Two bytes a unit, so the count sent is half the size: 6 bytes are 3 units.
        bytes units; // little-endian, terminator included
        std::string utf8;
    };
    // A surrogate without its partner takes the three-byte form, 0xD800 as ED A0 80. With two
    // highs and a low, the first high stands alone and the second still joins the low as F0 9D 84
    // 9E, so the reader must not skip a unit after a failed pairing.
    const surrogate_case cases[] = {
        {"high then plain", {0x00, 0xD8, 'x', 0, 0, 0}, "\xED\xA0\x80x"},
        {"lone low", {'x', 0, 0x00, 0xDC, 0, 0}, "x\xED\xB0\x80"},
        {"high at the end", {'x', 0, 0xFF, 0xDB, 0, 0}, "x\xED\xAF\xBF"},
        {"two highs then a low", {0x00, 0xD8, 0x34, 0xD8, 0x1E, 0xDD, 0, 0}, "\xED\xA0\x80\xF0\x9D\x84\x9E"},
        {"low before high", {0x00, 0xDC, 0x00, 0xD8, 0, 0}, "\xED\xB0\x80\xED\xA0\x80"},
    };
    for (const surrogate_case& c : cases) {
        SCOPED_TRACE(c.name);
        const bytes frame = cat({le32(static_cast<uint32_t>(c.units.size() / 2)), c.units});
        byte_source in(frame);
        std::string text;
        ASSERT_TRUE(read_text(in, text));
        EXPECT_EQ(text, c.utf8);
        byte_sink again;
        // The writer has to accept the three-byte forms and turn each back into its one unit;
        // replacing them would change the frame.
        write_text(again, text);
        EXPECT_EQ(again.out, frame) << "written again, the units are the ones read";
    }
}

} // namespace
} // namespace kv
