#pragma once
// Fonts by face, pixel height, weight, italic and underline, found through fontconfig. Faces
// that stored documents name ("Arial", "Times New Roman", "Courier New") resolve to installed
// faces of the same metrics.
//
// Fonts are shared: Font::get hands out one object per distinct request for as long as anybody
// holds it, and every field of the request is part of the key, so a bold request never gets the
// regular face made for an earlier one.
//
// Thread rules: GUI thread only (see gui_application.h); making the first font makes the
// application object when the program has none yet.

#include "platform/framework/geometry.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kv::platform {

inline constexpr int fw_normal = 400;
inline constexpr int fw_bold = 700;

struct FontSpec {
    std::string face = "Arial";
    // Pixels. Negative: the character height (the em square); positive: the height of the
    // character cell, accents and descenders included; 0: a 12-pixel character height.
    int height = -12;
    int weight = fw_normal; // 100 (thin) to 900 (black)
    bool italic = false;
    bool underline = false;

    friend bool operator==(const FontSpec&, const FontSpec&) = default;
};

struct TextMetrics {
    int height = 0;  // ascent + descent: the distance between lines
    int ascent = 0;  // from the cell's top to the baseline
    int descent = 0; // from the baseline to the cell's bottom
    int average_char_width = 0;
};

class Font {
  public:
    struct Impl;

    // The shared font for the request.
    static std::shared_ptr<const Font> get(const FontSpec& spec);
    // The font a device context draws with before one is selected.
    static std::shared_ptr<const Font> default_font();

    explicit Font(const FontSpec& spec);
    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    const FontSpec& spec() const noexcept;
    // The family of the installed face that draws this font.
    std::string resolved_family() const;
    TextMetrics metrics() const;
    // Width and height of one line of text as drawn with this font (cy is the line height).
    Size text_extent(std::string_view utf8) const;

    const Impl& impl() const noexcept { return *impl_; }

  private:
    std::unique_ptr<Impl> impl_;
};

// Families of the installed fonts, as fontconfig names them, sorted.
std::vector<std::string> installed_font_families();

} // namespace kv::platform
