#include "platform/gui/font.h"

#include "platform/gui/gui_application.h"
#include "platform/gui/qt_bridge.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>

namespace kv::platform {

struct Font::Impl {
    FontSpec spec;
    QFont font;
    QFontMetrics metrics;
    // Widths of texts measured before: a structure view lays out thousands of boxes that carry the
    // same few titles and plug names, and each measurement shapes the text again. Emptied when full.
    // Looked up by the text as given, without a copy of it for each lookup.
    struct text_hash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const noexcept {
            return std::hash<std::string_view>{}(text);
        }
    };
    mutable std::unordered_map<std::string, int, text_hash, std::equal_to<>> widths;
    static constexpr size_t most_widths = 4096;
    // The font's metrics, asked for again and again as each box of such a view is laid out; the
    // font never changes once made.
    TextMetrics text_metrics;

    static QFont make(const FontSpec& spec) {
        QFont f(QString::fromStdString(spec.face));
        f.setWeight(static_cast<QFont::Weight>(std::clamp(spec.weight, 100, 900)));
        f.setItalic(spec.italic);
        f.setUnderline(spec.underline);
        // Text widths must be the sum of the glyph advances, as the layout code measures them.
        f.setKerning(false);
        f.setHintingPreference(QFont::PreferFullHinting);
        f.setStyleHint(QFont::AnyStyle, QFont::PreferMatch);
        int pixels = spec.height == 0 ? 12 : std::abs(spec.height);
        f.setPixelSize(pixels);
        if (spec.height > 0) {
            // A cell height: shrink the character height until the cell fits.
            while (pixels > 1 && QFontMetrics(f).height() > spec.height) f.setPixelSize(--pixels);
        }
        return f;
    }

    explicit Impl(const FontSpec& s)
        : spec(s), font(make(s)),
          metrics(font), text_metrics{metrics.ascent() + metrics.descent(), metrics.ascent(),
                                      metrics.descent(), metrics.averageCharWidth()} {}
};

Font::Font(const FontSpec& spec) {
    ensure_gui_application();
    impl_ = std::make_unique<Impl>(spec);
}

Font::~Font() = default;

std::shared_ptr<const Font> Font::get(const FontSpec& spec) {
    using Key = std::tuple<std::string, int, int, bool, bool>;
    static std::map<Key, std::weak_ptr<const Font>> cache;
    const Key key{spec.face, spec.height, spec.weight, spec.italic, spec.underline};
    auto it = cache.find(key);
    if (it != cache.end()) {
        if (auto font = it->second.lock()) return font;
    }
    auto font = std::make_shared<const Font>(spec);
    cache[key] = font;
    return font;
}

std::shared_ptr<const Font> Font::default_font() {
    // Held for the whole run so that drawing without a selected font does not make the font anew
    // each time; never destroyed, because the application object may already be gone at exit.
    static const auto* font = new std::shared_ptr<const Font>(get(FontSpec{}));
    return *font;
}

const FontSpec& Font::spec() const noexcept {
    return impl_->spec;
}

std::string Font::resolved_family() const {
    return QFontInfo(impl_->font).family().toStdString();
}

TextMetrics Font::metrics() const {
    return impl_->text_metrics;
}

Size Font::text_extent(std::string_view utf8) const {
    const int height = impl_->text_metrics.height;
    auto& widths = impl_->widths;
    if (const auto it = widths.find(utf8); it != widths.end()) return {it->second, height};
    const QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    const int width = impl_->metrics.horizontalAdvance(text);
    if (widths.size() >= Impl::most_widths) widths.clear();
    widths.emplace(std::string(utf8), width);
    return {width, height};
}

std::vector<std::string> installed_font_families() {
    ensure_gui_application();
    std::vector<std::string> out;
    for (const QString& family : QFontDatabase::families()) out.push_back(family.toStdString());
    std::sort(out.begin(), out.end());
    return out;
}

namespace qt {
const QFont& qfont(const Font& font) {
    return font.impl().font;
}
} // namespace qt

} // namespace kv::platform
