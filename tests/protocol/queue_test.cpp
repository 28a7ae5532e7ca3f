/*
 * Pins down the byte layout of messages and the behaviour of the ring that carries them between
 * editor and engine. A sender writes through a my_msg_que_output_stream or straight into the fifo,
 * and the reader sees nothing until send or commit publishes the frame. The reader opens a frame
 * with begin_frame, reads within its bounds and closes it with end_frame before opening the next.
 * Both sides run on one thread here, so a reader acts after the writer or from inside a faked
 * sleep. The drain tests go one level up: drain_ui_to_dsp takes handle and id off each frame and
 * passes the rest to the receiver found for that handle.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "protocol/editor_queue.h"
#include "protocol/lock_free_fifo.h"
#include "protocol/message_stream.h"

namespace kv {
namespace {

using bytes = std::vector<uint8_t>;

// Sleeps take no time; each one is recorded and may run a reader in between.
struct fake_waiter : platform::Clock {
    // Doubles as the clock: now_ns is derived from it, so time advances by sleeping alone, and 30
    // ms slept reads as 30,000,000 ns.
    int64_t slept_ms = 0;
    int32_t sleeps = 0;
    std::function<void()> during_sleep;
    int64_t now_ns() const noexcept override { return slept_ms * 1'000'000; }
    int64_t wall_ns() const noexcept override { return now_ns(); }
    void sleep_ms(int64_t ms) override {
        slept_ms += ms;
        ++sleeps;
        // Runs after both counters are updated, so the callback sees a total that includes the
        // current sleep.
        if (during_sleep) during_sleep();
    }
};

struct recording_fifo final : lock_free_fifo {
    using lock_free_fifo::lock_free_fifo;
    int on_full_calls = 0;
    void on_full() noexcept override { ++on_full_calls; }
};

// The next frame's bytes, whole; empty when none is committed.
bytes take_frame(lock_free_fifo& q) {
    if (!q.begin_frame()) return {};
    // Must be asked before the read: right after begin_frame the bytes left are the frame's whole
    // length.
    bytes out(static_cast<size_t>(q.frame_bytes_left()));
    EXPECT_TRUE(q.read(static_cast<int32_t>(out.size()), out.data()));
    q.end_frame();
    return out;
}

// Sends raw bytes without adding a handle or id, which lets a test build frames no stream would
// write. The result of commit is dropped, so callers check the counters or read the frame back.
void send_bytes(lock_free_fifo& q, const bytes& frame) {
    q.write(static_cast<int32_t>(frame.size()), frame.data());
    q.commit();
}

bytes frame_of(uint8_t tag, size_t length) {
    // Parentheses pick the count-and-value constructor; braces would ask for a list of two
    // elements.
    return bytes(length, tag);
}

// Text travels as a 32-bit count of UTF-16 units, terminating zero included, then the units, low
// byte first. "hi" has count 3 and six bytes of units; the surrogate pair of U+1D11E also makes 3.
TEST(MessageFrame, GoldenBytesOfHeaderAndText) {
    struct text_case {
        const char* utf8;
        bytes payload;
    };
    const text_case cases[] = {
        {"", {1, 0, 0, 0, 0, 0}},
        {"hi", {3, 0, 0, 0, 'h', 0, 'i', 0, 0, 0}},
        {"\xC3\xA9", {2, 0, 0, 0, 0xE9, 0, 0, 0}},                        // U+00E9
        {"\xF0\x9D\x84\x9E", {3, 0, 0, 0, 0x34, 0xD8, 0x1E, 0xDD, 0, 0}}, // U+1D11E, a surrogate pair
        {"a\xFF", {3, 0, 0, 0, 'a', 0, 0xFD, 0xFF, 0, 0}},                // a stray byte becomes U+FFFD
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        lock_free_fifo q(64);
        my_msg_que_output_stream out(q, 0x01020304, "ppc");
        out.write_string(c.utf8);
        ASSERT_TRUE(out.send());

        // Handle, then id, each low byte first: 0x01020304 becomes 4, 3, 2, 1, and "ppc", packed
        // as 0x70706300, becomes 0, 'c', 'p', 'p'.
        bytes expected = {4, 3, 2, 1, 0, 'c', 'p', 'p'};
        expected.insert(expected.end(), c.payload.begin(), c.payload.end());
        ASSERT_EQ(take_frame(q), expected);
    }
}

// A three-letter id leaves the lowest byte zero; with four letters 'm', 'b', 'o', 'x' fill 6D, 62,
// 6F, 78 from the top down.
TEST(MessageFrame, IdsPackFirstCharacterHighest) {
    EXPECT_EQ(static_cast<uint32_t>(msg_ppc), 0x70706300u);
    EXPECT_EQ(static_cast<uint32_t>(msg_mbox), 0x6D626F78u);
    EXPECT_EQ(static_cast<uint32_t>(msg_sdk), 0x73646B00u);
}

TEST(MessageFrame, PointerTravelsPointerSized) {
    lock_free_fifo q(64);
    int object = 0;
    my_msg_que_output_stream out(q, 7, msg_noti);
    out.write_int(11);
    out.write_pointer(&object);
    // Written behind the pointer on purpose: it reads back as -2 only if the reader consumed
    // exactly the pointer's width.
    out.write_int(-2);
    ASSERT_TRUE(out.send());

    ASSERT_TRUE(q.begin_frame());
    // The length depends on the build: 8 + 4 + 8 + 4 = 24 bytes with 64-bit pointers, 20 with
    // 32-bit ones.
    EXPECT_EQ(q.frame_bytes_left(), static_cast<int32_t>(8 + 4 + sizeof(void*) + 4));
    my_msg_que_input_stream in(q);
    int32_t handle = 0, id = 0, a = 0, b = 0;
    intptr_t p = 0;
    EXPECT_TRUE(in.read_int(handle) && in.read_int(id) && in.read_int(a) && in.read_pointer(p) &&
                in.read_int(b));
    EXPECT_EQ(p, reinterpret_cast<intptr_t>(&object));
    EXPECT_EQ(b, -2);
}

TEST(MessageFrame, StringsRoundTrip) {
    lock_free_fifo q(256);
    const std::string texts[] = {"", "Signal Out", "\xC3\xA9t\xC3\xA9 \xF0\x9D\x84\x9E"};
    my_msg_que_output_stream out(q, 1, msg_prnt);
    for (const auto& t : texts) out.write_string(t);
    ASSERT_TRUE(out.send());

    ASSERT_TRUE(q.begin_frame());
    my_msg_que_input_stream in(q);
    int32_t word = 0;
    // Steps over handle and id, whose values do not matter here, to reach the first string.
    ASSERT_TRUE(in.read_int(word) && in.read_int(word));
    for (const auto& t : texts) {
        std::string got;
        ASSERT_TRUE(in.read_string(got));
        EXPECT_EQ(got, t);
    }
}

TEST(MessageFrame, TextStopsAtFirstZeroUnit) {
    lock_free_fifo q(64);
    // Count 4 covers the units 'a', 0, 'b', 0. There is no handle or id, so the stream starts
    // directly at the count.
    send_bytes(q, {4, 0, 0, 0, 'a', 0, 0, 0, 'b', 0, 0, 0});
    ASSERT_TRUE(q.begin_frame());
    my_msg_que_input_stream in(q);
    std::string got;
    ASSERT_TRUE(in.read_string(got));
    EXPECT_EQ(got, "a");
}

TEST(MessageFrame, BadTextCountsFailWithoutReadingPastTheFrame) {
    const bytes cases[] = {
        {0, 0, 0, 0},                     // count 0: not even a terminator
        {0xFF, 0xFF, 0xFF, 0xFF},         // negative count
        {0xFF, 0xFF, 0xFF, 0x7F, 'a', 0}, // count far beyond the frame
        {3, 0, 0, 0, 'a', 0},             // one unit short
    };
    for (const auto& c : cases) {
        lock_free_fifo q(64);
        send_bytes(q, c);
        // A marker frame behind the broken one: had the reader run past its frame, these two bytes
        // would be damaged or missing below.
        send_bytes(q, {9, 9});
        ASSERT_TRUE(q.begin_frame());
        my_msg_que_input_stream in(q);
        std::string got;
        EXPECT_FALSE(in.read_string(got));
        EXPECT_TRUE(in.failed());
        // Closing the frame skips whatever the failed read left of it, so the next frame starts at
        // its own first byte.
        q.end_frame();
        EXPECT_EQ(take_frame(q), (bytes{9, 9}));
    }
}

TEST(LockFreeFifo, UncommittedBytesAreInvisible) {
    lock_free_fifo q(16);
    q.write(3, "abc");
    EXPECT_TRUE(q.empty());
    EXPECT_FALSE(q.begin_frame());
    q.commit();
    EXPECT_EQ(take_frame(q), (bytes{'a', 'b', 'c'}));
    EXPECT_TRUE(q.empty());
}

TEST(LockFreeFifo, ReaderNeverReadsBeyondTheFrameOrInventsBytes) {
    lock_free_fifo q(16);
    send_bytes(q, {1, 2, 3, 4});
    send_bytes(q, {5, 6});
    ASSERT_TRUE(q.begin_frame());
    uint8_t got[8] = {};
    EXPECT_FALSE(q.read(8, got)); // only 4 in this frame: nothing is read
    // A failed read consumes nothing, which is why the exact read of 4 can still succeed.
    EXPECT_EQ(q.frame_bytes_left(), 4);
    EXPECT_TRUE(q.read(4, got));
    EXPECT_FALSE(q.read(1, got)); // the next frame's byte stays where it is
    q.end_frame();
    EXPECT_EQ(take_frame(q), (bytes{5, 6}));
}

// One place of the ring stays free, so a size of n carries n - 1 bytes. The three-byte frame fits
// exactly, which shows that frame boundaries take no room among the data.
TEST(LockFreeFifo, RingOfFourHoldsThreeBytes) {
    recording_fifo q(4);
    q.write(3, "abc");
    EXPECT_TRUE(q.commit());
    q.write_byte('d');
    EXPECT_FALSE(q.commit());
    EXPECT_EQ(q.on_full_calls, 1);
    EXPECT_EQ(q.dropped_frames(), 1u);
    EXPECT_EQ(take_frame(q), (bytes{'a', 'b', 'c'}));
}

// The engine side never waits: a frame that does not fit is dropped whole; frames before and
// after it arrive intact, across the ring's wrap.
TEST(LockFreeFifo, FullRingDropsOnlyWholeFrames) {
    recording_fifo q(32); // holds 31 bytes
    send_bytes(q, frame_of(1, 10));
    send_bytes(q, frame_of(2, 10));
    // Twenty of 31 bytes are taken and 11 are free; the first six leave 5, too few for the second
    // six.
    q.write(6, frame_of(3, 6).data()); // fits...
    q.write(6, frame_of(3, 6).data()); // ...but the rest does not: all 12 go
    EXPECT_FALSE(q.commit());
    EXPECT_EQ(q.dropped_frames(), 1u);
    EXPECT_EQ(q.on_full_calls, 1);
    // The drop gave back the six bytes already written, so 11 are free again; otherwise only 5
    // would be.
    send_bytes(q, frame_of(4, 10)); // still room for this one

    EXPECT_EQ(take_frame(q), frame_of(1, 10));
    // Thirty bytes are in place, so this frame takes the last two of the 32 places and continues
    // at the start, which reading frame 1 has freed.
    send_bytes(q, frame_of(5, 10)); // wraps around the end of the buffer
    EXPECT_EQ(take_frame(q), frame_of(2, 10));
    EXPECT_EQ(take_frame(q), frame_of(4, 10));
    EXPECT_EQ(take_frame(q), frame_of(5, 10));
    EXPECT_TRUE(take_frame(q).empty());
    EXPECT_EQ(q.dropped_frames(), 1u);
}

TEST(LockFreeFifo, FrameLongerThanTheRingIsRefusedWithoutWaiting) {
    fake_waiter waiter;
    lock_free_fifo q(16, &waiter);
    q.write(10, frame_of(1, 10).data());
    // The excess shows only in the second write, after ten bytes went in. Waiting could not help,
    // so the writer must not sleep, and the frame counts as refused, not as dropped.
    q.write(6, frame_of(1, 6).data()); // 16 > 15: can never fit
    q.write(2, "zz");                  // the rest of a refused frame is ignored
    EXPECT_FALSE(q.commit());
    EXPECT_EQ(q.refused_frames(), 1u);
    EXPECT_EQ(q.dropped_frames(), 0u);
    EXPECT_EQ(waiter.sleeps, 0);
    EXPECT_TRUE(q.empty());

    send_bytes(q, frame_of(2, 15)); // exactly the capacity
    EXPECT_EQ(take_frame(q), frame_of(2, 15));
}

TEST(LockFreeFifo, EditorSideWaitsAtMostHalfASecondPerFrame) {
    fake_waiter waiter;
    recording_fifo q(16, &waiter);
    send_bytes(q, frame_of(1, 12));
    // Twelve of 15 bytes are taken, so six do not fit; with nobody reading, the whole waiting
    // budget is used up.
    q.write(6, frame_of(2, 6).data());
    EXPECT_FALSE(q.commit());
    EXPECT_EQ(waiter.slept_ms, lock_free_fifo::frame_wait_ms);
    EXPECT_EQ(waiter.sleeps, lock_free_fifo::frame_wait_ms / lock_free_fifo::wait_step_ms);
    EXPECT_EQ(q.on_full_calls, 1);
    EXPECT_EQ(q.dropped_frames(), 1u);

    // The next frame gets its own budget; the reader makes room during the wait.
    waiter.slept_ms = 0;
    waiter.during_sleep = [&] {
        // Equality holds only if the sleeps add up to exactly 30, so wait_step_ms has to divide
        // 30.
        if (waiter.slept_ms == 30) {
            EXPECT_EQ(take_frame(q), frame_of(1, 12));
        }
    };
    send_bytes(q, frame_of(3, 6));
    // The writer stops waiting as soon as the sleep that made room returns.
    EXPECT_EQ(waiter.slept_ms, 30);
    EXPECT_EQ(q.dropped_frames(), 1u);
    EXPECT_EQ(take_frame(q), frame_of(3, 6));
}

// A stream destroyed without send takes back its 12 bytes; left in the ring, they would be
// published in front of the second stream's frame.
TEST(LockFreeFifo, UnsentStreamLeavesNoHalfFrame) {
    lock_free_fifo q(64);
    {
        my_msg_que_output_stream out(q, 5, msg_updt);
        out.write_int(1);
    }
    my_msg_que_output_stream out(q, 6, msg_refr);
    ASSERT_TRUE(out.send());
    EXPECT_EQ(take_frame(q), (bytes{6, 0, 0, 0, 'r', 'f', 'e', 'r'}));
    EXPECT_TRUE(q.empty());
}

struct listener : queue_commit_listener {
    int commits = 0;
    void on_queue_commit() override { ++commits; }
};

TEST(Queues, CommitTellsTheOwnerOnlyOfPublishedFrames) {
    fake_waiter waiter;
    listener owner;
    ui_to_dsp_que q(&owner, waiter);
    EXPECT_EQ(q.size(), 16384);
    my_msg_que_output_stream(q, 1, msg_noti).send();
    EXPECT_EQ(owner.commits, 1);
    std::vector<uint8_t> big(16384);
    // One byte more than the 16383 the ring can hold, so the frame is refused and the owner hears
    // nothing.
    q.write(static_cast<int32_t>(big.size()), big.data());
    EXPECT_FALSE(q.commit());
    EXPECT_EQ(owner.commits, 1);

    dsp_to_ui_que g(&owner);
    EXPECT_EQ(g.size(), 10000);
    my_msg_que_output_stream(g, 1, msg_cpu).send();
    EXPECT_EQ(owner.commits, 2);
}

// --- drains ---

struct int_target : dsp_msg_target {
    std::vector<std::pair<int32_t, int32_t>> got; // (id, value)
    // Set below or above the payload's length to play a receiver that misreads its message.
    int32_t reads = 1;
    void on_message(int32_t id, my_input_stream& s) override {
        int32_t v = 0;
        for (int32_t k = 0; k < reads; ++k) s.read_int(v);
        // A failed read marks the stream, so one check after the loop covers all reads; -1 stands
        // for a misread.
        got.emplace_back(id, s.failed() ? -1 : v);
    }
};

struct dsp_fixture {
    lock_free_fifo q{256};
    std::map<int32_t, dsp_msg_target*> registry;
    int32_t drain() {
        return drain_ui_to_dsp(q, [&](int32_t h) -> dsp_msg_target* {
            auto it = registry.find(h);
            // A null receiver makes the drain discard the frame as unknown_handle.
            return it == registry.end() ? nullptr : it->second;
        });
    }
    void send(int32_t handle, int32_t id, std::initializer_list<int32_t> words) {
        my_msg_que_output_stream out(q, handle, id);
        for (int32_t w : words) out.write_int(w);
        out.send();
    }
};

TEST(DrainToEngine, UnknownHandleAndMisreadPayloadsNeverShiftLaterFrames) {
    struct drain_case {
        const char* name;
        int32_t first_handle; // the first frame's receiver
        int32_t first_reads;  // ints the known receiver reads from a 3-int payload
        discard_reason why;   // what the drain notes for the first frame
    };
    // The payload has three ints: a fourth read fails and is noted as malformed, while a single
    // read leaves eight bytes that are skipped without a note.
    const drain_case cases[] = {
        {"unknown handle", 99, 1, discard_reason::unknown_handle},
        {"receiver reads too much", 1, 4, discard_reason::malformed},
        {"receiver reads too little", 1, 1, discard_reason::none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dsp_fixture f;
        int_target a, b;
        a.reads = c.first_reads;
        f.registry = {{1, &a}, {2, &b}};
        f.send(c.first_handle, msg_noti, {1, 2, 3});
        f.send(2, msg_ppc, {42});
        f.send(2, msg_meta, {43});

        // A malformed frame still counts as delivered because its receiver was called; only the
        // unknown handle lowers the number.
        EXPECT_EQ(f.drain(), c.first_handle == 99 ? 2 : 3);
        EXPECT_EQ(b.got, (std::vector<std::pair<int32_t, int32_t>>{{msg_ppc, 42}, {msg_meta, 43}}));
        EXPECT_EQ(f.q.discarded_frames(), c.why == discard_reason::none ? 0u : 1u);
        if (c.why != discard_reason::none) {
            const auto d = f.q.last_discard();
            EXPECT_EQ(d.handle, c.first_handle);
            EXPECT_EQ(d.id, msg_noti);
            EXPECT_EQ(d.why, c.why);
        }
        EXPECT_TRUE(f.q.empty());
    }
}

TEST(DrainToEngine, FramesTooShortForTheirHeaderAreSkipped) {
    dsp_fixture f;
    int_target a;
    f.registry = {{1, &a}};
    send_bytes(f.q, {1, 0});            // half a handle
    // Handle 1 is registered, so it is the cut-off id that gets this frame discarded.
    send_bytes(f.q, {1, 0, 0, 0, 'x'}); // handle, then half an id
    f.send(1, msg_ppc, {5});
    EXPECT_EQ(f.drain(), 1);
    EXPECT_EQ(a.got, (std::vector<std::pair<int32_t, int32_t>>{{msg_ppc, 5}}));
    EXPECT_EQ(f.q.discarded_frames(), 2u);
}

// Engine modules wake in on_dsp_message, then handle the message in on_message.
TEST(DrainToEngine, DeliversThroughOnDspMessage) {
    struct waking_target : int_target {
        int wakes = 0;
        void on_dsp_message(int32_t id, my_input_stream& s) override {
            ++wakes;
            // The inherited version leads on to on_message, which fills got; without this call the
            // wake would count but no message be recorded.
            int_target::on_dsp_message(id, s);
        }
    };
    dsp_fixture f;
    waking_target t;
    f.registry = {{3, &t}};
    f.send(3, msg_ppc, {8});
    EXPECT_EQ(f.drain(), 1);
    EXPECT_EQ(t.wakes, 1);
    EXPECT_EQ(t.got.size(), 1u);
}

TEST(Queues, ResetDiscardsEveryUnreadFrame) {
    dsp_to_ui_que q;
    my_msg_que_output_stream(q, 1, msg_refr).send();
    my_msg_que_output_stream(q, 2, msg_refr).send();
    q.reset();
    EXPECT_TRUE(q.empty());
    // The queue stays usable after a reset, and the next frame read is this one, not a leftover.
    my_msg_que_output_stream(q, 3, msg_cpu).send();
    EXPECT_EQ(take_frame(q), (bytes{3, 0, 0, 0, 0, 'u', 'p', 'c'}));
}

} // namespace
} // namespace kv
