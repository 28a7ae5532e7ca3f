#include "modules/sound/shaper_curve.h"

namespace kv {

namespace {
// What the engine reads before the first curve is published: silence.
const shaper_curve silent_curve{};
} // namespace

shaper_curve_slot::shaper_curve_slot() noexcept : snapshot_slot<shaper_curve>(&silent_curve) {}

} // namespace kv
