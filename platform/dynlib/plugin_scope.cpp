#include "platform/dynlib/plugin_scope.h"

#include "platform/framework/user_services.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace kv::platform {

namespace {
thread_local const char* t_current_plugin = nullptr;
thread_local bool t_watched = false;

// What the watched thread publishes: the library it is inside (null outside any, or while the
// program answers the plug-in) and a count that moves at every change of it.
std::atomic<const char*> g_watched_plugin{nullptr};
std::atomic<uint64_t> g_watched_changes{0};
std::atomic<int32_t> g_bound_ms{2000};
std::atomic<plugin_hang_handler> g_on_hung{nullptr};
std::atomic<bool> g_watching{false};

void publish(const char* path) noexcept {
    g_watched_plugin.store(path, std::memory_order_relaxed);
    g_watched_changes.fetch_add(1, std::memory_order_release);
}

void watch_loop() noexcept {
    using clock = std::chrono::steady_clock;
    uint64_t seen = g_watched_changes.load(std::memory_order_acquire);
    uint64_t answers_seen = user_answers_begun();
    clock::time_point since = clock::now();
    // The change count of the call last told about: told once, however long it then stays stuck.
    uint64_t told_at = 0;
    bool told = false;
    for (;;) {
        const int32_t bound = g_bound_ms.load(std::memory_order_relaxed);
        std::this_thread::sleep_for(std::chrono::milliseconds(bound / 10 > 0 ? bound / 10 : 1));
        const uint64_t changes = g_watched_changes.load(std::memory_order_acquire);
        const uint64_t answers = user_answers_begun();
        const char* inside = g_watched_plugin.load(std::memory_order_relaxed);
        const clock::time_point now = clock::now();
        // A box the program shows from inside a plug-in's call waits for the user, not the plug-in.
        if (changes != seen || inside == nullptr || answers != answers_seen || waiting_for_user()) {
            seen = changes;
            answers_seen = answers;
            since = now;
            continue;
        }
        if (now - since < std::chrono::milliseconds(bound) || (told && told_at == changes)) continue;
        told = true;
        told_at = changes;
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
    t_current_plugin = path;
    if (t_watched) publish(path);
}

plugin_scope::~plugin_scope() {
    t_current_plugin = previous_;
    if (t_watched) publish(previous_);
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
