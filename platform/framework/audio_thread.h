#pragma once
// The mark of a thread that is running audio, and the floating-point mode audio runs in.
//
// Every driver callback and every engine block runs inside an audio_thread_scope. The scope
// switches on flush-to-zero and denormals-are-zero (a decaying filter tail would otherwise fall
// into denormal numbers, which cost up to a hundred times as much on some processors) and puts
// back the caller's mode when the outermost scope ends. It also marks the thread, so that a test
// build can catch an allocation, a lock, a wait, a sleep or a file call made while the mark is
// set: the test programs link a guard that checks in_audio_thread() inside those calls and
// aborts with a stack trace. The product never checks the mark itself.
//
// Thread rules: every function works on the calling thread only; none allocates, locks or waits.
// Scopes nest; the mode and the mark end with the outermost one.

#include <cstdint>

namespace kv::platform {

class audio_thread_scope {
  public:
    audio_thread_scope() noexcept;
    ~audio_thread_scope();
    audio_thread_scope(const audio_thread_scope&) = delete;
    audio_thread_scope& operator=(const audio_thread_scope&) = delete;

  private:
    uint32_t saved_mode_ = 0;
    bool outermost_ = false;
};

// Lifts the mark for its lifetime, keeping the floating-point mode. For test instrumentation
// that records what a module saw, and for the guard's own report. In the product it marks, and
// so keeps countable, the audio-path work still waiting to move to another thread.
class audio_thread_exemption {
  public:
    audio_thread_exemption() noexcept;
    ~audio_thread_exemption();
    audio_thread_exemption(const audio_thread_exemption&) = delete;
    audio_thread_exemption& operator=(const audio_thread_exemption&) = delete;

  private:
    int32_t saved_depth_;
};

// True inside an audio_thread_scope that no exemption has lifted.
bool in_audio_thread() noexcept;

// True when the calling thread flushes denormal results to zero and reads denormal operands as
// zero (both, where the processor has both switches).
bool denormals_flushed() noexcept;
// Switches both on for the rest of the thread's life (threads that only ever run audio).
void flush_denormals() noexcept;

// Asks for first-in-first-out real-time scheduling of the calling thread at a priority below the
// audio server's. Refused (no permission, no such policy), the thread keeps its normal
// scheduling; the first refusal in the program is written to the error stream once, naming
// `who`. Returns whether the request was granted. May be called on any thread, before its
// audio work starts.
bool request_realtime_scheduling(const char* who) noexcept;

} // namespace kv::platform
