/*
 * Checks how short MIDI messages are measured and packed, and how the ALSA system behaves on a
 * machine without a sequencer.
 */
#include "platform/midi/midi_devices.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace kv::platform {
namespace {

TEST(MidiMessages, ShortMessageLengthsAndPacking) {
    const struct {
        uint8_t status;
        // Length counts the status byte too. 0 means that the byte cannot start a short message:
        // 0xF0 opens a sysex, and values below 0x80 are data. For channel messages the low four
        // bits are the channel and do not matter, so 0x8F counts as 0x80 would.
        int length;
    } cases[] = {{0x90, 3}, {0x8F, 3}, {0xB0, 3}, {0xE5, 3}, {0xC3, 2}, {0xD0, 2}, {0xF1, 2}, {0xF2, 3},
                 {0xF3, 2}, {0xF6, 1}, {0xF8, 1}, {0xFF, 1}, {0xF0, 0}, {0xF7, 1}, {0x40, 0}, {0x00, 0}};
    for (const auto& c : cases) EXPECT_EQ(midi_short_message_length(c.status), c.length) << int(c.status);
    // The status is the lowest byte and the data follow upwards: 60 is 0x3C and 100 is 0x64.
    EXPECT_EQ(midi_short_message(0x90, 60, 100), 0x00643C90u);
    // 0xFF is cut to 0x7F, and 0x80 to 0.
    EXPECT_EQ(midi_short_message(0xB0, 0xFF, 0x80), 0x00007FB0u); // data bytes keep 7 bits
}

// Containers have no sequencer device: the lists are empty and opening explains why.
TEST(AlsaMidi, WithoutASequencerListsAreEmptyAndOpeningFails) {
    if (::access("/dev/snd/seq", F_OK) == 0) GTEST_SKIP() << "this machine has a MIDI sequencer";
    auto system = make_alsa_midi_system("kvtest");
    EXPECT_TRUE(system->input_devices().empty());
    EXPECT_TRUE(system->output_devices().empty());
    struct Ignore : MidiInCallback {
        void on_short_message(uint32_t, int64_t) noexcept override {}
        void on_sysex(const uint8_t*, size_t, int64_t) noexcept override {}
    } callback;
    std::string error;
    EXPECT_EQ(system->open_input("Midi Through:Midi Through Port-0", &callback, error), nullptr);
    EXPECT_FALSE(error.empty());
    // Emptied so that the next check needs a text from open_output itself.
    error.clear();
    EXPECT_EQ(system->open_output("Midi Through:Midi Through Port-0", error), nullptr);
    EXPECT_FALSE(error.empty());
}

} // namespace
} // namespace kv::platform
