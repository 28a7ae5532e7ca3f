/*
 * Keeps a nesting depth per thread and switches the processor's flush bits in its floating-point
 * control register. The outermost scope saves the mode and sets the bits, while inner scopes only
 * count. An exemption parks the depth at 0 and puts it back. Scopes and exemptions must end in
 * reverse order on the thread that made them, because each restores state of the calling thread.
 */
#include "platform/framework/audio_thread.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace kv::platform {

namespace {

thread_local int32_t audio_depth = 0;

#if defined(__x86_64__) || defined(__i386__)
// MXCSR: flush-to-zero (bit 15) and denormals-are-zero (bit 6).
constexpr uint32_t flush_bits = 0x8040;
uint32_t read_mode() noexcept {
    return _mm_getcsr();
}
void write_mode(uint32_t mode) noexcept {
    _mm_setcsr(mode);
}
#elif defined(__aarch64__)
// FPCR: flush-to-zero (bit 24), which covers denormal operands too.
constexpr uint32_t flush_bits = 1u << 24;
uint32_t read_mode() noexcept {
    uint64_t v = 0;
    asm volatile("mrs %0, fpcr" : "=r"(v));
    return static_cast<uint32_t>(v);
}
void write_mode(uint32_t mode) noexcept {
    const uint64_t v = mode;
    asm volatile("msr fpcr, %0" : : "r"(v));
}
#else
constexpr uint32_t flush_bits = 0;
uint32_t read_mode() noexcept {
    return 0;
}
void write_mode(uint32_t) noexcept {}
#endif

} // namespace

// A scope opened inside an exemption sees depth 0 and counts as outermost again; it finds the bits
// already set, so neither end writes the mode.
audio_thread_scope::audio_thread_scope() noexcept : outermost_(audio_depth++ == 0) {
    if (!outermost_) return;
    saved_mode_ = read_mode();
    if ((saved_mode_ & flush_bits) != flush_bits) write_mode(saved_mode_ | flush_bits);
}

audio_thread_scope::~audio_thread_scope() {
    --audio_depth;
    // Restores the whole saved word, so other mode changes made inside the scope are lost too.
    if (outermost_ && (saved_mode_ & flush_bits) != flush_bits) write_mode(saved_mode_);
}

audio_thread_exemption::audio_thread_exemption() noexcept : saved_depth_(audio_depth) {
    audio_depth = 0;
}

audio_thread_exemption::~audio_thread_exemption() {
    audio_depth = saved_depth_;
}

bool in_audio_thread() noexcept {
    return audio_depth > 0;
}

bool denormals_flushed() noexcept {
    // Without the first test, a processor with no flush bits would compare 0 with 0 and report
    // true.
    return flush_bits != 0 && (read_mode() & flush_bits) == flush_bits;
}

void flush_denormals() noexcept {
    write_mode(read_mode() | flush_bits);
}

bool request_realtime_scheduling(const char* who) noexcept {
    sched_param param{};
    const int low = sched_get_priority_min(SCHED_FIFO);
    const int high = sched_get_priority_max(SCHED_FIFO);
    // Below a typical audio server (which runs its own threads near 70..80) and above every
    // ordinary thread.
    param.sched_priority = low < 0 || high < 0 ? 0 : std::min(std::max(60, low), high);
    // pthread_setschedparam returns its error number instead of setting errno, so rc can go
    // straight to strerror.
    const int rc = low < 0 || high < 0 ? EINVAL : pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    if (rc == 0) return true;
    static std::atomic<bool> reported{false};
    if (!reported.exchange(true))
        std::fprintf(
            stderr,
            "Korvantis: real-time scheduling refused for the %s thread (%s); running at normal priority\n",
            who ? who : "audio", std::strerror(rc));
    return false;
}

} // namespace kv::platform
