// Both queues under two real threads: an editor thread and an engine thread each send a million
// frames of random length while draining the other direction. Every frame must arrive whole and
// in order, or be counted as dropped; none may be torn or invented.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <thread>

#include "model/base/ui_msg_target.h"
#include "protocol/editor_queue.h"
#include "protocol/lock_free_fifo.h"

namespace kv {
namespace {

constexpr int32_t frames_each_way = 1'000'000;
constexpr int32_t sender_handle = 1;
constexpr int32_t max_payload = 40;

// Real sleeps, but short, so a ring that fills costs the editor little.
struct short_sleeper : platform::Clock {
    int64_t now_ns() const noexcept override { return 0; }
    int64_t wall_ns() const noexcept override { return 0; }
    void sleep_ms(int64_t) override { std::this_thread::sleep_for(std::chrono::microseconds(200)); }
};

uint8_t pattern(int32_t seq, int32_t k) {
    return static_cast<uint8_t>(seq * 31 + k * 7);
}

// Payload: sequence number, byte count n, n patterned bytes.
void send_frame(lock_free_fifo& q, int32_t seq, int32_t n) {
    my_msg_que_output_stream out(q, sender_handle, msg_sdk);
    out.write_int(seq);
    out.write_int(n);
    uint8_t payload[max_payload];
    for (int32_t k = 0; k < n; ++k) payload[k] = pattern(seq, k);
    out.write(payload, n);
    out.send();
}

// Checks each frame against its sequence number; counts frames and sequence gaps.
struct checking_receiver {
    int32_t received = 0;
    int32_t last_seq = -1;
    int32_t torn = 0;
    void check(int32_t id, my_input_stream& s) {
        int32_t seq = 0, n = 0;
        uint8_t payload[max_payload];
        bool ok = id == msg_sdk && s.read_int(seq) && s.read_int(n) && n >= 0 && n <= max_payload &&
                  seq > last_seq && s.read(payload, n);
        for (int32_t k = 0; ok && k < n; ++k) ok = payload[k] == pattern(seq, k);
        if (!ok) ++torn;
        last_seq = seq;
        ++received;
    }
};

struct engine_receiver final : dsp_msg_target, checking_receiver {
    void on_message(int32_t id, my_input_stream& s) override { check(id, s); }
};
struct editor_receiver final : ui_msg_target, checking_receiver {
    void on_message(int32_t id, my_input_stream& s) override { check(id, s); }
};

TEST(QueueThreads, MillionFramesEachWayArriveWholeOrAreCounted) {
    short_sleeper sleeper;
    ui_to_dsp_que to_engine(nullptr, sleeper);
    dsp_to_ui_que to_editor;
    engine_receiver at_engine;
    editor_receiver at_editor;
    std::atomic<bool> editor_done{false}, engine_done{false};

    std::thread engine([&] {
        std::mt19937 rng(2);
        std::uniform_int_distribution<int32_t> length(0, max_payload);
        int32_t sent = 0;
        for (;;) {
            const bool editor_finished = editor_done.load(std::memory_order_acquire);
            drain_ui_to_dsp(to_engine, [&](int32_t h) -> dsp_msg_target* {
                return h == sender_handle ? &at_engine : nullptr;
            });
            for (int i = 0; i < 4 && sent < frames_each_way; ++i) send_frame(to_editor, sent++, length(rng));
            if (sent == frames_each_way) engine_done.store(true, std::memory_order_release);
            if (editor_finished && sent == frames_each_way && to_engine.empty()) break;
        }
    });

    std::mt19937 rng(1);
    std::uniform_int_distribution<int32_t> length(0, max_payload);
    int32_t sent = 0;
    for (;;) {
        const bool engine_finished = engine_done.load(std::memory_order_acquire);
        for (int i = 0; i < 4 && sent < frames_each_way; ++i) send_frame(to_engine, sent++, length(rng));
        if (sent == frames_each_way) editor_done.store(true, std::memory_order_release);
        drain_dsp_to_ui(to_editor, [&](int32_t h) -> ui_msg_target* {
            return h == sender_handle ? &at_editor : nullptr;
        });
        if (engine_finished && sent == frames_each_way && to_editor.empty()) break;
    }
    engine.join();

    EXPECT_EQ(at_engine.torn, 0);
    EXPECT_EQ(at_editor.torn, 0);
    EXPECT_EQ(at_engine.received + static_cast<int32_t>(to_engine.dropped_frames()), frames_each_way);
    EXPECT_EQ(at_editor.received + static_cast<int32_t>(to_editor.dropped_frames()), frames_each_way);
    EXPECT_EQ(to_engine.discarded_frames() + to_editor.discarded_frames(), 0u);
    EXPECT_EQ(to_engine.refused_frames() + to_editor.refused_frames(), 0u);
}

} // namespace
} // namespace kv
