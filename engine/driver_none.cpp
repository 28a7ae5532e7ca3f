/*
 * Drives the scheduler with no device behind it: run processes block after block until a stop is
 * requested, and pacing decides only how long the engine thread sleeps in between. A paced run
 * needs start first, because due time is measured from the moment it records.
 */
#include "engine/driver_none.h"

#include "engine/scheduler.h"
#include "engine/uplug.h"
#include "platform/framework/clock.h"

namespace kv {

IO_None::IO_None() = default;

bool IO_None::open(const std::string&, bool, bool) {
    return true;
}

void IO_None::enumerate() {
    if (is_enumerated()) return;
    add_device("<none>", "<none>");
    set_enumerated();
}

int32_t IO_None::get_sample_rate() {
    return requested_sample_rate();
}

int32_t IO_None::get_block_size() {
    return KvAudioMaster::engine_base_block();
}

int32_t IO_None::get_latency() {
    return 0;
}

bool IO_None::is_real_time() {
    return paced;
}

bool IO_None::start() {
    start_time_ = platform::now_ms();
    return true;
}

void IO_None::run() {
    KvAudioMaster* master = get_master();
    if (!master) return;
    const int32_t block = get_block_size();
    const int64_t rate = get_sample_rate();
    if (!paced || rate < 1) {
        while (!master->stop_requested.load()) {
            master->process_span(block);
            if (audio_driver_client* client = get_client())
                if (const int64_t rest = client->take_pause_ms(); rest > 0) platform::sleep_ms(rest);
        }
        return;
    }
    while (!master->stop_requested.load()) {
        master->process_span(block);
        // Audio time due by now, against the time actually passed since the start.
        const int64_t due = master->clock * 1000 / rate;
        // At 48000 Hz a clock of 96000 samples is due at 2000 ms; with 1990 ms gone the thread
        // sleeps 10 ms. When late, it processes blocks without sleeping until it has caught up.
        const int64_t wait = due - (platform::now_ms() - start_time_);
        if (wait > 0) {
            const int64_t before = platform::now_ms();
            platform::sleep_ms(wait);
            add_idle_time(platform::now_ms() - before);
        }
    }
}

} // namespace kv
