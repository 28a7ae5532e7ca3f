/*
 * Checks what an InterfaceObject makes of its constructor arguments: flags that depend on
 * direction and datatype, four numbers parsed from the range text, and a shared default
 * descriptor.
 */
#include "common/interface_object.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(InterfaceObject, AudioInputsCountForPolyphonyUnlessToldOtherwise) {
    struct Case {
        int32_t direction, datatype, flags, expected;
    };
    // IO_AUDIO_INPUT is added only for a DT_FSAMPLE input without IO_NO_POLYPHONY; outputs and
    // other datatypes keep 0.
    const Case cases[] = {
        {DR_IN, DT_FSAMPLE, 0, IO_AUDIO_INPUT},
        {DR_IN, DT_FSAMPLE, IO_NO_POLYPHONY, IO_NO_POLYPHONY},
        {DR_OUT, DT_FSAMPLE, 0, 0},
        {DR_IN, DT_FLOAT, 0, 0},
    };
    for (const auto& c : cases) {
        InterfaceObject full(nullptr, "x", c.direction, c.datatype, "", "", c.flags, "", nullptr);
        EXPECT_EQ(full.get_flags(), c.expected);
        // The table constructor must derive the same flags; a table entry has no addresses or help
        // text, so those stay null and empty.
        const plug_table_entry entry{"x", c.direction, c.datatype, "", "", c.flags};
        InterfaceObject from_table(entry);
        EXPECT_EQ(from_table.get_flags(), c.expected);
        EXPECT_EQ(from_table.get_value_address(), nullptr);
        EXPECT_EQ(from_table.get_buffer_pointer_address(), nullptr);
        EXPECT_TRUE(from_table.get_help_text().empty());
    }
}

TEST(InterfaceObject, RangeNeedsExactlyFourTokens) {
    struct Case {
        const char* text;
        double v0, v1, v2, v3;
    };
    // Any other number of tokens leaves 100, 0, 10, 0. Neighbouring separators count as one, so
    // "a,,b,c" has four tokens, and text without a number reads as 0.
    const Case cases[] = {
        {"", 100, 0, 10, 0},
        {"1,2", 100, 0, 10, 0},
        {"1,2,3,4,5", 100, 0, 10, 0},
        {"-100, 0, 0, -10", -100, 0, 0, -10},
        {"5,-5,5,-5", 5, -5, 5, -5},
        {"a,b,c,d", 0, 0, 0, 0},
        {"a,,b,c", 0, 0, 0, 0},
        {" 1,2,3,4", 100, 0, 10, 0}, // the leading blank makes an empty first token
    };
    for (const auto& c : cases) {
        InterfaceObject d(nullptr, "x", DR_IN, DT_FLOAT, "", c.text, 0, "", nullptr);
        plug_range r;
        d.get_range(r);
        EXPECT_EQ(r.v[0], c.v0) << c.text;
        EXPECT_EQ(r.v[1], c.v1) << c.text;
        EXPECT_EQ(r.v[2], c.v2) << c.text;
        EXPECT_EQ(r.v[3], c.v3) << c.text;
    }
}

TEST(InterfaceObject, DefaultDescriptorAndCopies) {
    const InterfaceObject& d = InterfaceObject::default_descriptor();
    EXPECT_EQ(d.get_name(), "?");
    EXPECT_EQ(d.get_direction(), DR_IN);
    EXPECT_EQ(d.get_datatype(), DT_FSAMPLE);
    EXPECT_EQ(d.get_metadata(), "-1");
    EXPECT_EQ(d.get_flags(), IO_AUDIO_INPUT);

    // Assigning to the copy must leave the shared default as it was.
    InterfaceObject copy = d;
    copy = InterfaceObject(nullptr, "changed", DR_OUT, DT_TEXT, "a", "b", 0, "c", nullptr);
    EXPECT_EQ(d.get_name(), "?");
}

} // namespace
} // namespace kv
