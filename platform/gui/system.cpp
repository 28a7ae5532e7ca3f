#include "platform/gui/system.h"

#include <array>
#include <cstddef>

namespace kv::platform {

namespace {

constexpr std::array<ColorRef, 25> classic_colours = {
    rgb(192, 192, 192), // scrollbar
    rgb(0, 128, 128),   // background
    rgb(0, 0, 128),     // active caption
    rgb(128, 128, 128), // inactive caption
    rgb(192, 192, 192), // menu
    rgb(255, 255, 255), // window
    rgb(0, 0, 0),       // window frame
    rgb(0, 0, 0),       // menu text
    rgb(0, 0, 0),       // window text
    rgb(255, 255, 255), // caption text
    rgb(192, 192, 192), // active border
    rgb(192, 192, 192), // inactive border
    rgb(128, 128, 128), // app workspace
    rgb(0, 0, 128),     // highlight
    rgb(255, 255, 255), // highlight text
    rgb(192, 192, 192), // button face
    rgb(128, 128, 128), // button shadow
    rgb(128, 128, 128), // grey text
    rgb(0, 0, 0),       // button text
    rgb(192, 192, 192), // inactive caption text
    rgb(255, 255, 255), // button highlight
    rgb(0, 0, 0),       // 3-D dark shadow
    rgb(223, 223, 223), // 3-D light
    rgb(0, 0, 0),       // tool-tip text
    rgb(255, 255, 225), // tool-tip background
};

} // namespace

ColorRef sys_color(int index) noexcept {
    if (index < 0 || index >= static_cast<int>(classic_colours.size())) return 0;
    return classic_colours[static_cast<size_t>(index)];
}

ColorRef sys_color(SysColor index) noexcept {
    return sys_color(static_cast<int>(index));
}

int sys_metric(int index) noexcept {
    switch (static_cast<SysMetric>(index)) {
    case SysMetric::cx_vscroll:
    case SysMetric::cy_hscroll:
    case SysMetric::cy_vthumb:
    case SysMetric::cx_hthumb:
    case SysMetric::cy_vscroll:
    case SysMetric::cx_hscroll:
        return 17;
    case SysMetric::cy_caption:
        return 19;
    case SysMetric::cx_border:
    case SysMetric::cy_border:
        return 1;
    case SysMetric::cx_icon:
    case SysMetric::cy_icon:
        return 32;
    case SysMetric::cy_menu:
        return 19;
    case SysMetric::cx_edge:
    case SysMetric::cy_edge:
        return 2;
    case SysMetric::cx_small_icon:
    case SysMetric::cy_small_icon:
        return 16;
    }
    return 0;
}

int sys_metric(SysMetric index) noexcept {
    return sys_metric(static_cast<int>(index));
}

} // namespace kv::platform
