#pragma once
// A wave shaper's transfer curve and the slot through which the GUI side hands finished curves to
// the engine thread.
//
// Threads: as marked on each operation. The engine side never allocates, locks, waits or frees.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace kv {

// Entry i (0..512) is the output for the input (i / 512 - 0.5) x 10 V; entry 513 repeats 512 so
// that the interpolation at the top end reads a finite neighbour. Every entry is finite.
struct shaper_curve {
    static constexpr int32_t size = 514;
    std::array<float, size> values{};
};

// Hands curves from the GUI thread to the engine thread. The GUI publishes a new curve whole; the
// engine reads the current one inside a read (enter .. leave) that lasts at most one processing
// piece. A replaced curve is freed on the GUI thread once no read is in progress, so the engine
// never frees and never waits.
class shaper_curve_slot {
  public:
    shaper_curve_slot() = default;
    // GUI thread, after the engine objects sharing the slot are gone.
    ~shaper_curve_slot();
    shaper_curve_slot(const shaper_curve_slot&) = delete;
    shaper_curve_slot& operator=(const shaper_curve_slot&) = delete;

    // GUI thread: makes the curve current and frees replaced curves no read can still hold.
    void publish(std::unique_ptr<shaper_curve> curve);
    // GUI thread: frees replaced curves when no read is in progress.
    void collect();
    // GUI thread: replaced curves not yet freed.
    size_t retired_count() const noexcept { return retired_.size(); }

    // Engine thread: the current curve (all zeros before the first publish) until leave.
    const shaper_curve* enter() noexcept;
    void leave() noexcept;

  private:
    std::atomic<int32_t> readers_{0};
    std::atomic<const shaper_curve*> current_{nullptr};
    std::unique_ptr<shaper_curve> owned_; // GUI side's hold on the current curve
    std::vector<std::unique_ptr<shaper_curve>> retired_;
};

} // namespace kv
