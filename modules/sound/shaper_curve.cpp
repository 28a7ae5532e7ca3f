#include "modules/sound/shaper_curve.h"

namespace kv {

namespace {
// What the engine reads before the first curve is published: silence.
const shaper_curve silent_curve{};
} // namespace

shaper_curve_slot::~shaper_curve_slot() = default;

void shaper_curve_slot::publish(std::unique_ptr<shaper_curve> curve) {
    current_.store(curve.get(), std::memory_order_seq_cst);
    if (owned_) retired_.push_back(std::move(owned_));
    owned_ = std::move(curve);
    collect();
}

void shaper_curve_slot::collect() {
    // A read that began before the store above may still hold a replaced curve, and it is counted
    // in readers_; a read that begins after it can only find the new curve.
    if (readers_.load(std::memory_order_seq_cst) == 0) retired_.clear();
}

const shaper_curve* shaper_curve_slot::enter() noexcept {
    readers_.fetch_add(1, std::memory_order_seq_cst);
    const shaper_curve* c = current_.load(std::memory_order_seq_cst);
    return c ? c : &silent_curve;
}

void shaper_curve_slot::leave() noexcept {
    readers_.fetch_sub(1, std::memory_order_seq_cst);
}

} // namespace kv
