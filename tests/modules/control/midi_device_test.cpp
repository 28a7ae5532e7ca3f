// Live MIDI through the device manager (the fake MIDI system, and a real ALSA port where the
// machine has a sequencer), and the MIDI filter's rules.

#include "modules/control/midi_device.h"
#include "tests/modules/control/midi_fixture.h"
#include "tools/fake_midi.h"
#include "tools/host_harness.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace kv {
namespace {

using test::device_fixture;
using test::heard_midi;
using test::midi_sink;
using test::test_driver;

using live_fixture = test::midi_system_fixture;

void wire(ug_base* from, const char* output, ug_base* to, const char* input) {
    connect_plugs(from->get_plug_by_name(output), to->get_plug_by_name(input));
}

// Message words hold the status in the low byte, the first data byte above it and the second data
// byte above that. 0x403C90 is therefore a note-on for the first channel, note 60 (0x3C), velocity
// 64 (0x40). The rest of these tests read and build words the same way.
TEST_F(live_fixture, InputArrivesStampedInOrderWithoutActiveSensing) {
    midi.add_input("Keys", "k:1");
    test_driver::config c;
    c.latency = 9; // input offset 10 ms: 441 samples
    device_fixture f(c, settings(0, -2));
    auto* in = f.add<ug_midi_in>();
    auto* sink = f.add<midi_sink>();
    wire(in, "MIDI Data", sink, "MIDI In");
    f.driver.max_buffers = 40;
    int64_t past_block = -1;
    // The three sends are stamped 0, 10 and 20 ms, which the 441-sample offset turns into samples
    // 441, 882 and 1323. The active sensing byte 0xFE would land on 882 and is dropped, so the
    // sink hears 441 and 1323. Checking wait_delivered inside the callback makes a late delivery
    // fail here and not as a puzzling gap in the final list.
    f.driver.on_buffer = [&](int64_t n) {
        if (n == 2) {
            midi.send_to_input("k:1", 0x00403C90, 0);
            midi.send_to_input("k:1", 0xFE, 10);
            midi.send_to_input("k:1", 0xF8, 20);
            EXPECT_TRUE(midi.wait_delivered("k:1", 5000));
        }
        if (n == 20) {
            // The clock is kept because an event stamped 5 is long overdue by now and is expected
            // at this very time. Of the two later events, the one stamped 2990 was queued second,
            // so it is held back and heard at 3000 along with its predecessor.
            past_block = f.master.clock;
            in->queue_midi({5, 0, 0x7FB0});      // stamped in the past: goes out at once
            in->queue_midi({3000, 0, 0x203E90}); // beyond this block: waits
            in->queue_midi({2990, 0, 0x3E80});   // came later: never overtakes the one before
        }
    };
    ASSERT_TRUE(f.open());
    f.run();
    EXPECT_TRUE(f.message_boxes().empty());
    EXPECT_EQ(sink->heard,
              (std::vector<heard_midi>{
                  {441, 0x403C90}, {1323, 0xF8}, {past_block, 0x7FB0}, {3000, 0x203E90}, {3000, 0x3E80}}));
    EXPECT_EQ(in->dropped(), 0);
}

// A chord of 512 notes struck in one block all arrive; past the ring's room the rest is counted
// and the user told once.
TEST_F(live_fixture, AChordOf512NotesArrivesWholeAndAnOverflowIsCountedAndTold) {
    midi.add_input("Keys", "k:1");
    device_fixture f({}, settings(0, -2));
    auto* in = f.add<ug_midi_in>();
    auto* sink = f.add<midi_sink>();
    wire(in, "MIDI Data", sink, "MIDI In");
    f.driver.max_buffers = 30;
    constexpr int chord = 512;
    sample_time struck = -1;
    f.driver.on_buffer = [&](int64_t n) {
        if (n == 5) {
            // One shared stamp a little ahead of the clock makes the whole chord fall on a single
            // sample. The low four bits take the channel and the next byte the note, so i = 17
            // gives 0x400191, and 512 values cover 16 channels by 32 notes without a repeat.
            struck = f.master.clock + 10;
            for (int i = 0; i < chord; ++i)
                in->queue_midi({struck, 0, 0x400090 | (i % 16) | ((i / 16 % 128) << 8)});
        }
        // By now the chord has left the ring, so the loop offers exactly ten events more than an
        // empty ring holds, and the drop count can be checked as 10. They have to be note-offs
        // (0x80): note-ons would be turned away earlier, at the room kept for note-offs.
        if (n == 15) {
            // Stamped long after the run: they wait in the ring and fill it.
            for (int i = 0; i < ug_midi_in::ring_events + 10; ++i) in->queue_midi({1 << 30, 0, 0x3C80});
        }
    };
    ASSERT_TRUE(f.open());
    f.run();
    int heard_chord = 0;
    // Matching both the stamp and the note-on status counts the chord alone and would expose a
    // note that slipped to another sample.
    for (const heard_midi& h : sink->heard)
        heard_chord += h.time == struck && (h.midi & 0xF0) == 0x90 ? 1 : 0;
    EXPECT_EQ(heard_chord, chord);
    EXPECT_EQ(in->dropped(), 10);
    const std::vector<std::string> boxes = f.message_boxes();
    // The size is asserted before boxes[0] is read, and it also shows that ten lost messages led
    // to one box, not ten.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("some messages were lost"), std::string::npos) << boxes[0];
}

// A flood of note-ons fills the ring but for the note-offs' room: what it cannot take is counted
// and told, while a note-off for every key of every channel still gets in, and all that got in
// arrives, in the order it came, over the blocks that follow.
TEST_F(live_fixture, AFloodOfNotesLeavesRoomForEveryNoteOff) {
    midi.add_input("Keys", "k:1");
    device_fixture f({}, settings(0, -2));
    auto* in = f.add<ug_midi_in>();
    auto* sink = f.add<midi_sink>();
    wire(in, "MIDI Data", sink, "MIDI In");
    f.driver.max_buffers = 40;
    constexpr int flood = 4000;
    constexpr int keys = 16 * 128;
    // The value repeats after 16 * 128 = 2048 steps, so the 4000 note-ons go round the keyboard
    // almost twice, while the 2048 note-offs name every channel and note once.
    const auto key = [](int i) { return (i % 16) | ((i / 16 % 128) << 8); };
    f.driver.on_buffer = [&](int64_t n) {
        // Everything is queued within one callback, so the ring cannot drain between the note-ons
        // and the note-offs. That is what makes the number of accepted note-ons exact.
        if (n != 5) return;
        for (int i = 0; i < flood; ++i) in->queue_midi({f.master.clock, 0, 0x400090 | key(i)});
        for (int i = 0; i < keys; ++i) in->queue_midi({f.master.clock, 0, 0x80 | key(i)});
    };
    ASSERT_TRUE(f.open());
    f.run();
    // Note-ons may fill the ring up to the reserved room and no further. The drop count of flood -
    // taken_ons also proves that no note-off was lost, since a refused one would raise it.
    constexpr int taken_ons = ug_midi_in::ring_events - ug_midi_in::note_off_room;
    EXPECT_EQ(in->dropped(), flood - taken_ons);
    ASSERT_EQ(sink->heard.size(), static_cast<size_t>(taken_ons + keys));
    // The accepted events are the first taken_ons note-ons followed by the note-offs, so the index
    // alone tells which word to expect. The first mismatch ends the loop, as one shift would make
    // every later entry differ too.
    for (size_t i = 0; i < sink->heard.size(); ++i) {
        const int at = static_cast<int>(i);
        const int32_t want = at < taken_ons ? 0x400090 | key(at) : 0x80 | key(at - taken_ons);
        ASSERT_EQ(sink->heard[i].midi, want) << i;
    }
    const std::vector<std::string> boxes = f.message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("some messages were lost"), std::string::npos) << boxes[0];
}

TEST_F(live_fixture, ASecondLiveInputIsRefusedOnceAndHearsNothing) {
    midi.add_input("Keys", "k:1");
    device_fixture f({}, settings(0, -2));
    auto* first = f.add<ug_midi_in>();
    auto* second = f.add<ug_midi_in>();
    auto* heard_first = f.add<midi_sink>();
    auto* heard_second = f.add<midi_sink>();
    wire(first, "MIDI Data", heard_first, "MIDI In");
    wire(second, "MIDI Data", heard_second, "MIDI In");
    f.driver.max_buffers = 20;
    f.driver.on_buffer = [&](int64_t n) {
        if (n != 2) return;
        midi.send_to_input("k:1", 0x00403C90, 0);
        EXPECT_TRUE(midi.wait_delivered("k:1", 5000));
    };
    ASSERT_TRUE(f.open());
    f.run();
    const std::vector<std::string> boxes = f.message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("You can't use more than 1 Live MIDI In Module, please delete one."),
              std::string::npos);
    // One note was sent, so the two sinks together must hold one message. The sum leaves open
    // which of the two modules got the port, and it would be 2 if both were listening.
    EXPECT_EQ(heard_first->heard.size() + heard_second->heard.size(), 1u);
}

TEST_F(live_fixture, OutputIsPlayedAtItsSampleTimePlusTheOutputOffset) {
    midi.add_output("Synth", "s:1");
    test_driver::config c;
    c.latency = 9; // output offset 18 ms
    device_fixture f(c, settings(-2, 0));
    auto* source = f.add<test::rig_midi_source>();
    auto* out = f.add<ug_midi_out>();
    wire(source, "MIDI Out", out, "MIDI In");
    f.driver.max_buffers = 60;
    sample_time sent_at = -1;
    f.driver.on_buffer = [&](int64_t n) {
        if (n != 10) return;
        // The source's own clock is noted just before sending, because the expected play time is
        // this sample converted to milliseconds plus the 18 ms offset.
        sent_at = source->clock;
        source->send(0x7F3C95);
        source->send(0xF8);
    };
    ASSERT_TRUE(f.open());
    f.run();
    const auto sent = midi.sent("s:1");
    ASSERT_EQ(sent.size(), 2u);
    // The word is sent out status first: 0x7F3C95 becomes 95 3C 7F. The clock message 0xF8 has no
    // data bytes, so it must go out as one byte without zero padding.
    EXPECT_EQ(sent[0].bytes, (std::vector<uint8_t>{0x95, 0x3C, 0x7F}));
    EXPECT_EQ(sent[0].time_ms, samples_to_ms(sent_at, 44100) + 18);
    EXPECT_EQ(sent[1].bytes, (std::vector<uint8_t>{0xF8}));
    EXPECT_TRUE(f.message_boxes().empty());
}

// Through the system's own loop-back port ("Midi Through"): what MIDI Out sends, MIDI In hears.
TEST(LiveMidiAlsa, ANoteSentThroughARealPortComesBack) {
    if (::access("/dev/snd/seq", F_OK) != 0)
        GTEST_SKIP() << "no ALSA sequencer here (/dev/snd/seq is missing)";
    // The settings take a plain pointer to this object, so it is declared before the
    // device_fixture. Locals are destroyed in reverse order, which keeps the MIDI system alive
    // until the fixture is gone.
    auto system = platform::make_alsa_midi_system("kvtest");
    // Gives the position in the list, which is what the two index settings expect, or -2 when no
    // port id contains "Through". The negative result becomes a skip below instead of a failure.
    const auto find = [](const std::vector<platform::MidiDeviceInfo>& list) {
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i].id.find("Through") != std::string::npos) return static_cast<int32_t>(i);
        return -2;
    };
    io_manager_settings s;
    s.midi = system.get();
    s.midi_in_index = find(system->input_devices());
    s.midi_out_index = find(system->output_devices());
    if (s.midi_in_index < 0 || s.midi_out_index < 0) GTEST_SKIP() << "the sequencer has no loop-back port";
    test_driver::config c;
    // A real port delivers in wall-clock time, so the buffers are spaced 2 ms apart. The note
    // leaves at buffer 50, about 100 ms in, which leaves almost the full run for it to come back.
    c.pace_ms = 2;
    device_fixture f(c, s);
    auto* source = f.add<test::rig_midi_source>();
    auto* out = f.add<ug_midi_out>();
    auto* in = f.add<ug_midi_in>();
    auto* sink = f.add<midi_sink>();
    wire(source, "MIDI Out", out, "MIDI In");
    wire(in, "MIDI Data", sink, "MIDI In");
    f.driver.max_buffers = 1500; // 3 s
    f.driver.on_buffer = [&](int64_t n) {
        if (n == 50) source->send(0x653D92);
    };
    ASSERT_TRUE(f.open());
    f.run();
    bool heard = false;
    // One match anywhere is enough, since other programs may be sending through the same system
    // port.
    for (const heard_midi& h : sink->heard) heard |= h.midi == 0x653D92;
    EXPECT_TRUE(heard);
}

TEST(MidiFilter, PassesByChannelNoteAndVelocity) {
    struct row {
        const char* name;
        int32_t channel_lo, channel_hi, note_lo, note_hi, velocity_lo, velocity_hi;
        std::vector<int32_t> in;
        std::vector<int32_t> out;
    };
    // Channels count from 1, so status 0x91 is channel 2. The velocity row drops 40 and 63 but
    // keeps 64, and keeps a note-on of velocity 0 because that means note-off. The note row drops
    // 59 and 72 for note-ons and also the note-off for 59, while controllers, program changes,
    // pitch bend and the key pressure word 0x3BA0 pass whatever their data bytes are.
    const std::vector<row> rows = {
        {"channel 2 only",
         2,
         2,
         0,
         127,
         0,
         127,
         {0x403C90, 0x403C91, 0x403C92, 0x0701B1, 0xF8, 0xFA, 0x3C81},
         {0x403C91, 0x0701B1, 0xF8, 0xFA, 0x3C81}},
        {"velocity from 64",
         1,
         16,
         0,
         127,
         64,
         127,
         {0x283C90, 0x3C80, 0x403E90, 0x3F3E90, 0x003E90},
         {0x3C80, 0x403E90, 0x003E90}},
        {"notes 60 to 71",
         1,
         16,
         60,
         71,
         0,
         127,
         {0x403B90, 0x403C90, 0x404790, 0x404890, 0x3B80, 0x4780, 0x0701B0, 0x05C0, 0x4000E0, 0x3BA0},
         {0x403C90, 0x404790, 0x4780, 0x0701B0, 0x05C0, 0x4000E0, 0x3BA0}},
        {"an empty range passes system messages only",
         16,
         1,
         0,
         127,
         0,
         127,
         {0x403C90, 0x403C9F, 0xFC},
         {0xFC}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        test::module_rig rig(44100.0f, 32);
        ug_base* filter = rig.add("MIDI Filter");
        ASSERT_NE(filter, nullptr);
        rig.set(filter, "Channel Lo", std::to_string(r.channel_lo));
        rig.set(filter, "Channel Hi", std::to_string(r.channel_hi));
        rig.set(filter, "Note Lo", std::to_string(r.note_lo));
        rig.set(filter, "Note Hi", std::to_string(r.note_hi));
        rig.set(filter, "Velocity Lo", std::to_string(r.velocity_lo));
        rig.set(filter, "Velocity Hi", std::to_string(r.velocity_hi));
        test::rig_midi_source* source = rig.midi_source(filter, "MIDI In");
        midi_sink* sink = test::add_midi_sink(rig, filter, "MIDI Out");
        // The messages go in at 10, 17, 24 and so on, which spreads them over the 32-sample
        // blocks. A message moved to a block start would show up in the time check below: for
        // sample 32, (32 - 10) % 7 is 1, not 0.
        for (size_t i = 0; i < r.in.size(); ++i)
            rig.at(static_cast<sample_time>(10 + 7 * i), [source, word = r.in[i]] { source->send(word); });
        rig.run(200);
        std::vector<int32_t> out;
        for (const heard_midi& h : sink->heard) out.push_back(h.midi);
        EXPECT_EQ(out, r.out);
        // Whatever passes goes out at the time it came.
        for (const heard_midi& h : sink->heard) EXPECT_EQ((h.time - 10) % 7, 0);
    }
}

} // namespace
} // namespace kv
