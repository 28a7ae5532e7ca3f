// The MIDI monitor and the legacy monitor: decoded lines, the signal watch, the denormal count
// and the limit on how many texts reach the editor.

#include "modules/control/monitors.h"
#include "protocol/message_stream.h"
#include "tests/tools/host_harness.h"
#include "tests/tools/module_rig.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

namespace kv {
namespace {

// The texts of every waiting "prnt" frame, in order.
std::vector<std::string> take_prints(lock_free_fifo& queue) {
    return test::take_texts(queue, msg_prnt);
}

// The formatter returns the length of the text it wrote, and the string is built from exactly that
// many characters of the buffer.
std::string midi_monitor_line(int32_t midi) {
    char line[160];
    return {line, format_midi_monitor_line(midi, line, sizeof line)};
}

std::string monitor_line(int32_t midi) {
    char line[160];
    return {line, format_monitor_midi_line(midi, line, sizeof line)};
}

// Runs one table through both formatters, because the same word can give different texts. The
// comparison is character by character, so the padding, the spelling and the final newline of each
// line all belong to the expected result.
TEST(Monitors, DecodeMidiIntoGoldenLines) {
    struct row {
        int32_t midi;
        const char* midi_monitor;
        const char* monitor;
    };
    // The status is the low byte of a word and the data bytes follow above it: 0x643C90 is status
    // 0x90, key 0x3C = 60, velocity 0x64 = 100. For the bend 0x7F05E0 the MIDI monitor prints the
    // upper data byte less 64, so 127 - 64 = 63, while the legacy monitor prints the lower data
    // byte, 5. Program 0 in 0x00C5 shows as 1 in the first and as 0 in the second.
    const row rows[] = {
        {0x643C90, "C 1 Note On  ( 60,100)\n", "Note On  ( 60,100)\n"},
        {0x003C90, "C 1 Note Off ( 60,  0)\n", "Note Off ( 60,  0)\n"},
        {0x403C8F, "C16 Note Off ( 60, 64)\n", "Note Off ( 60, 64)\n"},
        {0x00C5, "C 6 Prg change (  1)\n", "Prg change (  0)\n"},
        {0x4000E0, "C 1 Bender (  0)\n", "Bender (  0)\n"},
        {0x7F05E0, "C 1 Bender ( 63)\n", "Bender (  5)\n"},
        {0x2A3CA1, "C 2 Poly After-touch (60, 42)\n", "Patern (60)\n"},
        {0x30D2, "C 3 Channel Pressure ( 48)\n", "Channel Pressure ( 48)\n"},
        {0x7F40B0, "C 1 Cntlr: 64 - Hold Pedal (127)\n", "Control (64 - Hold Pedal 0x7f )\n"},
        // "48 - General Purpose LSB" is cut to its first twenty characters.
        {0x0530B0, "C 1 Cntlr: 48 - General Purpose (5)\n", "Control (48 - General Purpose 0x05 )\n"},
        {0x0180B0, "C 1 Cntlr: ILEGAL CNTRLR\n", "Control ( 0x01 )\n"},
        {0xF8, "CLOCK\n", "Byte = f0 00 00\n"},
        {0xFA, "CLOCK - Start\n", "Byte = f0 00 00\n"},
        {0xFB, "CLOCK - Continue\n", "Byte = f0 00 00\n"},
        {0xFC, "CLOCK - Stop\n", "Byte = f0 00 00\n"},
        {0xFE, "SYSTEM (fe)\n", "Byte = f0 00 00\n"},
        {0x020134, "C 5 Byte = 30 01 02\n", "Byte = 30 01 02\n"},
        {0x00, "C 1 Zeros bytes!\n", "Zeros bytes!\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.midi);
        EXPECT_EQ(midi_monitor_line(r.midi), r.midi_monitor);
        EXPECT_EQ(monitor_line(r.midi), r.monitor);
    }
}

TEST(Monitors, MidiMonitorPrintsOneLinePerMessageOfItsChannel) {
    test::module_rig rig(44100.0f, 64);
    ug_base* m = rig.add("MIDI Monitor");
    ASSERT_NE(m, nullptr);
    rig.set(m, "Channel", "1"); // the second channel
    test::rig_midi_source* source = rig.midi_source(m, "MIDI In");
    // The low four bits of the status hold the channel, counted from 0 like the plug's value: 0x90
    // is channel 0 and is filtered out, 0x91 is channel 1 and passes. In 0xF8 those bits are part
    // of the message type, so there is no channel to filter by.
    rig.at(100, [source] { source->send(0x643C90); }); // channel 1: not heard
    rig.at(200, [source] { source->send(0x643C91); }); // channel 2
    rig.at(300, [source] { source->send(0xF8); });     // system: always heard
    rig.run(1000);
    EXPECT_EQ(take_prints(rig.host().queue),
              (std::vector<std::string>{"Sound ON", "C 2 Note On  ( 60,100)\n", "CLOCK\n"}));
}

TEST(Monitors, AFloodOfMessagesIsCappedAndTheSkippedCountReported) {
    test::module_rig rig(44100.0f, 64);
    ug_base* m = rig.add("MIDI Monitor");
    test::rig_midi_source* source = rig.midi_source(m, "MIDI In");
    // A thousand clock messages within the first tenth of a second, one more well after it.
    rig.at(10, [source] {
        for (int i = 0; i < 1000; ++i) source->send(0xF8);
    });
    rig.at(10000, [source] { source->send(0xFC); });
    rig.run(11000);
    const std::vector<std::string> texts = take_prints(rig.host().queue);
    // "Sound ON" uses up the first place in the window, which leaves budget - 1 places for clock
    // lines. The list is then that text, budget - 1 clocks, one line with the skipped count and
    // the final stop line: budget + 2 texts.
    const int32_t budget = text_rate_limit::texts_per_window;
    ASSERT_EQ(texts.size(), static_cast<size_t>(budget + 2));
    EXPECT_EQ(texts[0], "Sound ON");
    for (int32_t i = 1; i < budget; ++i) EXPECT_EQ(texts[static_cast<size_t>(i)], "CLOCK\n");
    // Of the 1000 clocks, budget - 1 were printed and the rest were counted. The count comes out
    // just before the next text that is let through, here the stop message at sample 10000.
    EXPECT_EQ(texts[static_cast<size_t>(budget)],
              "(" + std::to_string(1000 - (budget - 1)) + " texts skipped)\n");
    EXPECT_EQ(texts.back(), "CLOCK - Stop\n");
}

TEST(Monitors, RateLimitOpensANewWindowAfterItsLength) {
    text_rate_limit limit;
    // The window is 100 long and runs from 0, not from the first text: a text at 99 is still
    // refused and one at 100 is admitted, although the first came at 10.
    limit.reset(100);
    int32_t skipped = 0;
    int32_t admitted = 0;
    for (int i = 0; i < 50; ++i) admitted += limit.admit(10, skipped) ? 1 : 0;
    EXPECT_EQ(admitted, text_rate_limit::texts_per_window);
    EXPECT_FALSE(limit.admit(99, skipped));
    EXPECT_EQ(skipped, 0);
    EXPECT_TRUE(limit.admit(100, skipped));
    // The count is handed over only with the text that opens the new window; until then the
    // caller's variable stays 0. It covers the refused calls among the 50 at time 10 plus the one
    // at 99.
    EXPECT_EQ(skipped, 50 - text_rate_limit::texts_per_window + 1);
}

TEST(Monitors, MonitorPassesTheSignalAndPrintsTheVoltageOnlyWhenItChanged) {
    test::module_rig rig(1000.0f, 50);
    ug_base* m = rig.add("Monitor");
    ASSERT_NE(m, nullptr);
    rig.set(m, "Print Time", "0.5");
    // With the status reports switched off, the queue holds only the opening text and the
    // voltages.
    rig.set(m, "Print Input Stat Changes", "0");
    test::rig_source* in = rig.source(m, "Signal in", 0.1f);
    test::rig_capture* out = rig.capture(m, "Signal Out");
    // At 1000 Hz a print time of 0.5 s is 500 samples, so the change at 1200 falls between the
    // prints at 1000 and 1500. A level of 0.1 is printed as 1 V and 0.25 as 2.5 V.
    rig.at(1200, [in] { in->hold(0.25f); });
    rig.run(3000);
    // Prints at 0.5 s (1 V), 1.0 s (unchanged: nothing), 1.5 s (2.5 V), 2.0 s and 2.5 s (nothing).
    EXPECT_EQ(take_prints(rig.host().queue),
              (std::vector<std::string>{"Open", "1.000000 Volts\n", "2.500000 Volts\n"}));
    EXPECT_FLOAT_EQ(out->samples[1000], 0.1f);
    EXPECT_FLOAT_EQ(out->samples.back(), 0.25f);
}

TEST(Monitors, AStaticInputChangingWithoutAReportIsAnError) {
    test::module_rig rig(1000.0f, 50);
    ug_base* m = rig.add("Monitor");
    test::rig_source* in = rig.source(m, "Signal in", 0.0f);
    rig.run(100);
    // Discards the start-up texts so that the final comparison sees only what the later changes
    // cause.
    take_prints(rig.host().queue);
    // A report, then the first change after it (taken as the reported value arriving): silent.
    // A further change without a report: an error.
    rig.at(1500, [in] { in->hold(0.5f); });
    // Writing the level directly changes the samples without the status report that hold() sends
    // along.
    rig.at(1800, [in] { in->level = 0.5f + 0.125f; });
    rig.at(2250, [in] { in->level = 0.25f; });
    rig.run(2900);
    // Each event gives two texts, the time and then the status. The time is whole seconds with the
    // remaining samples in brackets: sample 2250 at 1000 Hz is 2.250 sec and 250 samples. The
    // change at 1800 prints nothing, but it becomes the value the next one is compared with, hence
    // 6.25 V and not 5 V.
    EXPECT_EQ(
        take_prints(rig.host().queue),
        (std::vector<std::string>{"  1.500 sec (00500 samps) ", "Inp Status ST_STATIC.   5 V",
                                  "  2.250 sec (00250 samps) ", "Inp Status ERR. Input 6.25 V ->  2.50 V"}));
}

TEST(Monitors, CountsOnlyDenormalSamples) {
    test::module_rig rig(1000.0f, 8);
    ug_base* m = rig.add("Monitor");
    test::rig_source* in = rig.source(m, "Signal in", 0.0f);
    // A float is denormal when its exponent bits are zero and its fraction is not. The first two
    // samples qualify, one of them negative; both zeros lack a fraction, and 0x00800000 has the
    // lowest exponent bit set.
    const std::vector<float> samples = {std::bit_cast<float>(0x00000001u),  // 2^-149
                                        -std::bit_cast<float>(0x00080000u), // -2^-130
                                        0.0f, -0.0f,
                                        std::bit_cast<float>(0x00800000u)}; // 2^-126, the smallest normal
    in->play(samples);
    rig.run(100);
    EXPECT_EQ(dynamic_cast<ug_monitor*>(m)->denormal_count(), 2);
}

} // namespace
} // namespace kv
