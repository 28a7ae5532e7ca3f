#pragma once
// A wave shaper's transfer curve and the slot through which the GUI side hands finished curves to
// the engine thread (a snapshot slot, protocol/snapshot_slot.h).

#include <array>
#include <cstdint>

#include "protocol/snapshot_slot.h"

namespace kv {

// Entry i (0..512) is the output for the input (i / 512 - 0.5) x 10 V; entry 513 repeats 512 so
// that the interpolation at the top end reads a finite neighbour. Every entry is finite.
struct shaper_curve {
    static constexpr int32_t size = 514;
    std::array<float, size> values{};
};

// The curves' hand-over to the engine thread; the engine reads silence until the first curve.
class shaper_curve_slot final : public snapshot_slot<shaper_curve> {
  public:
    shaper_curve_slot() noexcept;
};

} // namespace kv
