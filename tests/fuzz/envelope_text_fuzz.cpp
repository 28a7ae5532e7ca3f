// fuzz-link: kv_editors
// Feeds arbitrary text to the envelope editor as a patch's points. Whatever the text, the points
// are finite and within the engine's table, the sustain point is one of them or none, the segment
// table ends where the engine expects and the engine twin takes it, and the points written back
// read as the same number of points with the same sustain point.

#include "editors/envelope_editor.h"
#include "modules/sound/multistage_envelope.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<kv::env_seg> points;
    int sustain = -1;
    kv::envelope_text::parse(text, points, sustain, kv::ms_point_table::max_points);
    check(points.size() <= kv::ms_point_table::max_points);
    check(sustain >= -1 && sustain < static_cast<int>(points.size()));
    for (const kv::env_seg& p : points) check(std::isfinite(p.level) && std::isfinite(p.time));

    std::unique_ptr<kv::ms_point_table> table = kv::make_segment_table(points, sustain);
    check(table->points.size() == points.size() + 1);
    check(table->points.back().kind == kv::ms_point_kind::end);
    if (!points.empty()) check(table->points[points.size() - 1].kind == kv::ms_point_kind::end);
    kv::ug_envelope_ms twin;
    twin.publish(std::move(table)); // throws, and so fails, on a table the engine refuses

    std::vector<kv::env_seg> again;
    int sustain_again = -1;
    kv::envelope_text::parse(kv::envelope_text::format(points, sustain), again, sustain_again,
                             kv::ms_point_table::max_points);
    check(again.size() == points.size());
    check(sustain_again == sustain);
    return 0;
}
