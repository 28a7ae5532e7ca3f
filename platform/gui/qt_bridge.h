#pragma once
// Private to platform/gui: how our surfaces, colours and fonts meet Qt. Code outside platform/gui
// never includes this.

#include "platform/gui/device_context.h"
#include "platform/gui/font.h"

#include <QColor>
#include <QFont>
#include <QImage>

namespace kv::platform::qt {

// A QImage that draws straight into the surface's memory (no copy). Qt writes 0xFF into the top
// byte of the pixels it paints; clear_top_byte puts the surface's 0x00RRGGBB form back.
inline QImage wrap(Surface& surface) {
    return QImage(reinterpret_cast<uchar*>(surface.pixels()), surface.width(), surface.height(),
                  static_cast<qsizetype>(surface.stride()) * 4, QImage::Format_RGB32);
}

void clear_top_byte(Surface& surface, const Rect& device_area);

inline QColor colour(ColorRef c, int alpha = 255) {
    return QColor(get_r(c), get_g(c), get_b(c), alpha);
}

const QFont& qfont(const Font& font);

} // namespace kv::platform::qt
