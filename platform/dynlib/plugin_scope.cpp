#include "platform/dynlib/plugin_scope.h"

#include "platform/framework/audio_thread.h"
#include "platform/framework/clock.h"
#include "platform/framework/user_services.h"

#include <atomic>
#include <optional>
#include <thread>

namespace kv::platform {

namespace {
thread_local const char* t_current_plugin = nullptr;
thread_local bool t_watched = false;

// What the watched thread publishes: the library it is inside (null outside any, or while the
// program answers the plug-in), when that began on the current clock, and a count that moves at
// every change of it (stored last, so that a reader of the count sees the other two).
std::atomic<const char*> g_watched_plugin{nullptr};
std::atomic<int64_t> g_watched_since_ns{0};
std::atomic<uint64_t> g_watched_changes{0};
std::atomic<int32_t> g_bound_ms{2000};
std::atomic<plugin_hang_handler> g_on_hung{nullptr};
std::atomic<bool> g_watching{false};
// The call last told about: its change count and when it began; pending until the watched
// thread leaves it (or the watch finds it left before telling), whoever takes the flag first.
std::atomic<uint64_t> g_told_changes{0};
std::atomic<int64_t> g_told_since_ns{0};
std::atomic<const char*> g_told_path{nullptr};
std::atomic<bool> g_told_pending{false};
std::atomic<plugin_back_handler> g_on_back{nullptr};

constexpr int64_t k_ns_per_ms = 1'000'000;

void publish(const char* path) noexcept {
    // Only the watched thread moves the count.
    const uint64_t before = g_watched_changes.load(std::memory_order_relaxed);
    const int64_t now = now_ns();
    g_watched_plugin.store(path, std::memory_order_relaxed);
    g_watched_since_ns.store(now, std::memory_order_relaxed);
    g_watched_changes.fetch_add(1, std::memory_order_release);
    // Leaving a call the watch told about: said here, before this thread goes on (and perhaps
    // ends the program), not at the watch's next look.
    if (g_told_pending.load(std::memory_order_acquire) &&
        g_told_changes.load(std::memory_order_acquire) == before && g_told_pending.exchange(false)) {
        if (const plugin_back_handler on_back = g_on_back.load())
            on_back(g_told_path.load(),
                    (now - g_told_since_ns.load(std::memory_order_relaxed)) / k_ns_per_ms);
    }
}

// Whole milliseconds from now until due, rounded up: a sleep of it never wakes before due.
int64_t ms_until(int64_t due_ns, int64_t now) noexcept {
    return (due_ns - now + k_ns_per_ms - 1) / k_ns_per_ms;
}

// The bound is counted from the moment the call began (or the program's last box closed), not
// from when the watch first saw it: a call is told about when it has been inside the plug-in for
// exactly the bound, whenever the watch looked before.
void watch_loop() noexcept {
    uint64_t answers_seen = user_answers_begun();
    // When the watch last saw a box of the program's, shown from inside a plug-in's call: the
    // time it waited for the user is not the plug-in's.
    int64_t box_seen_ns = 0;
    bool box_was_open = false;
    uint64_t seen = g_watched_changes.load(std::memory_order_acquire);
    uint64_t told_at = 0;
    bool told = false;
    for (;;) {
        Clock& clock = current_clock();
        const int64_t bound_ns = int64_t{g_bound_ms.load(std::memory_order_relaxed)} * k_ns_per_ms;
        const int64_t look_ns = bound_ns / 10 > k_ns_per_ms ? bound_ns / 10 : k_ns_per_ms;
        const uint64_t changes = g_watched_changes.load(std::memory_order_acquire);
        const char* inside = g_watched_plugin.load(std::memory_order_relaxed);
        const int64_t since = g_watched_since_ns.load(std::memory_order_relaxed);
        const uint64_t answers = user_answers_begun();
        const int64_t now = clock.now_ns();
        // A box seen before the call changed was in an earlier call.
        if (changes != seen) {
            seen = changes;
            box_seen_ns = 0;
        }
        // A box that closed between two looks counts as open until the later one: the bound
        // errs late, never early.
        const bool waiting = waiting_for_user();
        if (answers != answers_seen || waiting || box_was_open) {
            answers_seen = answers;
            box_seen_ns = now;
        }
        box_was_open = waiting;
        // Nothing to time, or told once already, however long it then stays stuck.
        if (inside == nullptr || waiting || (told && told_at == changes)) {
            clock.sleep_ms(look_ns / k_ns_per_ms);
            continue;
        }
        const int64_t due = (since > box_seen_ns ? since : box_seen_ns) + bound_ns;
        if (now < due) {
            // Wakes in time for this call's bound, or sooner to see a box shown meanwhile.
            clock.sleep_ms(ms_until(due < now + look_ns ? due : now + look_ns, now));
            continue;
        }
        // A call that changed while this look was made is looked at again.
        if (g_watched_changes.load(std::memory_order_acquire) != changes) continue;
        told = true;
        told_at = changes;
        g_told_since_ns.store(since, std::memory_order_relaxed);
        g_told_path.store(inside, std::memory_order_relaxed);
        g_told_changes.store(changes, std::memory_order_release);
        g_told_pending.store(true, std::memory_order_release);
        // Left between the look and now: nothing to tell (what left said so, if it saw the flag).
        if (g_watched_changes.load(std::memory_order_acquire) != changes) {
            g_told_pending.store(false, std::memory_order_release);
            continue;
        }
        // The text is the plug-in's holder's, which stays while the thread is inside it. A
        // handler that returns leaves the watch going: a slow call may yet come back.
        if (const plugin_hang_handler on_hung = g_on_hung.load()) on_hung(inside);
    }
}
} // namespace

const char* current_plugin() noexcept {
    return t_current_plugin;
}

plugin_scope::plugin_scope(const char* path) noexcept : previous_(t_current_plugin) {
    if (previous_ == nullptr && path != nullptr && !in_audio_thread()) note_plugin_call_begins();
    t_current_plugin = path;
    if (t_watched) publish(path);
}

plugin_scope::~plugin_scope() {
    const char* path = t_current_plugin;
    t_current_plugin = previous_;
    if (t_watched) publish(previous_);
    if (previous_ == nullptr && path != nullptr && !in_audio_thread()) adopt_libraries_loaded_by(path);
}

plugin_answer_scope::plugin_answer_scope() noexcept : previous_(t_current_plugin) {
    if (t_watched && previous_ != nullptr) publish(nullptr);
}

plugin_answer_scope::~plugin_answer_scope() {
    if (t_watched && previous_ != nullptr) publish(previous_);
}

uint64_t watched_call_changes() noexcept {
    return g_watched_changes.load(std::memory_order_acquire);
}

std::optional<int64_t> wait_for_told_call(int32_t give_up_ms) {
    const uint64_t stuck_at = g_told_changes.load(std::memory_order_acquire);
    const int64_t since = g_told_since_ns.load(std::memory_order_relaxed);
    const int64_t give_up_at = since + int64_t{give_up_ms} * k_ns_per_ms;
    constexpr int64_t look_ns = 100 * k_ns_per_ms;
    Clock& clock = current_clock();
    for (;;) {
        const int64_t now = clock.now_ns();
        const uint64_t changes = g_watched_changes.load(std::memory_order_acquire);
        if (changes != stuck_at) {
            // Back from the call: when it came back is known exactly unless more calls followed.
            const int64_t back =
                changes == stuck_at + 1 ? g_watched_since_ns.load(std::memory_order_relaxed) : now;
            return (back - since) / k_ns_per_ms;
        }
        if (now >= give_up_at) return std::nullopt;
        clock.sleep_ms(ms_until(give_up_at < now + look_ns ? give_up_at : now + look_ns, now));
    }
}

void on_told_call_back(plugin_back_handler on_back) noexcept {
    g_on_back.store(on_back);
}

bool watch_plugin_calls(int32_t bound_ms, plugin_hang_handler on_hung) {
    g_bound_ms.store(bound_ms > 0 ? bound_ms : 1, std::memory_order_relaxed);
    g_on_hung.store(on_hung);
    t_watched = true;
    if (g_watching.exchange(true)) return true;
    try {
        // It sleeps until the program ends; nothing waits for it.
        std::thread(watch_loop).detach();
    } catch (...) {
        // A thread that cannot be started (std::system_error, or no memory): the caller hears
        // false and the next call may try again.
        g_watching.store(false);
        return false;
    }
    return true;
}

} // namespace kv::platform
