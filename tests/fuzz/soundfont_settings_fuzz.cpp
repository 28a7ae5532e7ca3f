// fuzz-link: kv_editors
// Feeds arbitrary text to the SoundFont editors' settings reader and the wave shaper's point
// reader. Whatever the text, every channel's bank and program lie in their ranges, settings
// written back read as the same channels, and the curve drawn through the points is finite.

#include "editors/soundfont_editor.h"
#include "modules/sound/wave_shaper.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto [file, part] = kv::soundfont_settings::split(text);
    check(file.find(',') == std::string::npos);
    const kv::soundfont_channels channels = kv::soundfont_settings::parse(part);
    for (const kv::soundfont_channel& c : channels) {
        check(c.bank >= 0 && c.bank <= 255);
        check(c.program >= 0 && c.program <= 127);
    }
    const std::string written = kv::soundfont_settings::format(file, channels);
    check(kv::soundfont_settings::parse(kv::soundfont_settings::split(written).second) == channels);

    kv::shaper_curve curve;
    kv::build_point_curve(text, curve);
    for (const float v : curve.values) check(std::isfinite(v));
    return 0;
}
