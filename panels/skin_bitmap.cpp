/*
 * Turns the picture files of a skin into pixels in memory, together with the settings that say how
 * a picture is cut into frames and answers the mouse. LoadFromFile leads the way: it parses the
 * text beside the picture first, because the key position found there steers how a BMP becomes
 * transparent, then loads the pixels, then works out the last frame from the picture's height. The
 * format set beforehand decides whether the loaders store colour words or grey bytes. Pixel
 * replacement goes through ClearPixels, which also drops the cached device bitmap, so that picture
 * cannot outlive the pixels it was made from.
 */
#include "panels/skin_bitmap.h"

#include "platform/framework/disk_file.h"
#include "platform/gui/image/bmp.h"
#include "platform/gui/image/png.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string_view>

namespace kv {

bool skin_file_readable(const std::string& path) {
    try {
        // Opening is itself the test: the constructor throws FileException when it fails.
        // Exceptions of other types pass on to the caller.
        const platform::DiskFile file(path, platform::DiskFile::Mode::read);
        return true;
    } catch (const platform::FileException&) {
        return false;
    }
}

namespace {

// The path without the extension of its file name.
std::string without_extension(const std::string& path) {
    // A dot before the last slash belongs to a folder, so "skins.v2/knob" comes back unchanged
    // while "skins.v2/knob.png" loses ".png". Both slash styles count as separators.
    const size_t dot = path.find_last_of('.');
    const size_t slash = path.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path;
    return path.substr(0, dot);
}

std::string extension_lower(const std::string& path) {
    const std::string stem = without_extension(path);
    // Equal lengths mean nothing was cut off, so there is no extension and no dot to step over.
    // "Knob.PNG" gives "png".
    if (stem.size() == path.size()) return {};
    std::string ext = path.substr(stem.size() + 1);
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes above 127 have where char is signed.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

uint8_t grey_of(uint32_t p) noexcept {
    return static_cast<uint8_t>((((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF)) / 3);
}

// A signed decimal number from the token's leading characters; 0 when there are no digits.
// Values beyond 32 bits stop at the limit.
int32_t leading_int(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])) != 0) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    int64_t v = 0;
    // Stops at the first character that is no digit, so "12px" gives 12.
    for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) != 0; ++i) {
        v = v * 10 + (s[i] - '0');
        if (v > INT32_MAX) {
            // One past INT32_MAX is enough: negated it is exactly INT32_MIN, and positive it is
            // clamped to INT32_MAX. Leaving the loop here also keeps v from overflowing on long
            // digit strings.
            v = int64_t{INT32_MAX} + 1;
            break;
        }
    }
    if (negative) v = -v;
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Cuts a line at a space or comma and swallows the white space after it, so "padding 1, 2" gives
// "padding", "1", "2". The first token is the key for parse_image_description; the rest are its
// values.
std::vector<std::string> description_tokens(std::string line) {
    std::vector<std::string> tokens;
    while (!line.empty()) {
        const size_t sep = line.find_first_of(" ,");
        if (sep == std::string::npos || sep == 0) {
            tokens.push_back(line);
            break;
        }
        std::string token = line.substr(0, sep);
        size_t rest = sep + 1;
        while (rest < line.size() && std::isspace(static_cast<unsigned char>(line[rest])) != 0) ++rest;
        line.erase(0, rest);
        // A token that starts with a semicolon opens a remark: it and the remainder of the line
        // are dropped. A line starting with "; " therefore yields no tokens.
        if (token[0] == ';') break;
        tokens.push_back(std::move(token));
    }
    return tokens;
}

} // namespace

// --- Pixels -------------------------------------------------------------------------------------

uint32_t CSkinBitmap::GetPixel32(int x, int y) const noexcept {
    // The setters keep the buffer at exactly width x height entries, so these bounds are all that
    // the index below needs.
    if (IsGrey() || colour_.empty() || x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
    return colour_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)];
}

uint8_t CSkinBitmap::GetPixel8(int x, int y) const noexcept {
    if (!IsGrey() || grey_.empty() || x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
    return grey_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)];
}

// Zeroes the size along with the buffers, so the getters find every position outside. The format
// stays as it was, which lets Load refill the image in the same format.
void CSkinBitmap::ClearPixels() noexcept {
    device_bitmap_.reset();
    colour_.clear();
    grey_.clear();
    width_ = 0;
    height_ = 0;
}

void CSkinBitmap::SetColourPixels(int32_t width, int32_t height, std::vector<uint32_t> pixels) {
    ClearPixels();
    // The format changes even when the buffer is then refused; the image ends up empty in the new
    // format.
    format_ = 0;
    if (width <= 0 || height <= 0 ||
        pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height))
        return;
    width_ = width;
    height_ = height;
    colour_ = std::move(pixels);
}

void CSkinBitmap::SetGreyPixels(int32_t width, int32_t height, std::vector<uint8_t> pixels) {
    ClearPixels();
    format_ = 1;
    if (width <= 0 || height <= 0 ||
        pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height))
        return;
    width_ = width;
    height_ = height;
    grey_ = std::move(pixels);
}

void CSkinBitmap::MakeGreyPixels(const platform::Image& image) {
    std::vector<uint8_t> grey;
    if (image.format == platform::PixelFormat::grey8) {
        grey = image.grey;
    } else {
        grey.reserve(image.argb.size());
        for (uint32_t p : image.argb) grey.push_back(grey_of(p));
    }
    // SetGreyPixels checks the buffer against the size and switches the format to 1, so a colour
    // image turns grey here.
    SetGreyPixels(image.width, image.height, std::move(grey));
}

// The extension alone picks the decoder: "png" in either case goes to the PNG reader, any other
// name is tried as a BMP. The key position matters for BMP files only.
bool CSkinBitmap::Load(const std::string& path, int key_x, int key_y) {
    const int32_t format = format_;
    ClearPixels();
    format_ = format;
    if (!skin_file_readable(path)) return true;
    if (extension_lower(path) == "png") {
        // A damaged PNG leaves the image without pixels, which the cache remembers.
        try {
            platform::Image image = platform::read_png_file(path);
            if (IsGrey()) {
                MakeGreyPixels(image);
            } else if (image.format == platform::PixelFormat::grey8) {
                std::vector<uint32_t> colour;
                colour.reserve(image.grey.size());
                // Repeats the grey level in red, green and blue: 0x80 becomes 0x00808080, whose
                // top byte 0 means opaque.
                for (uint8_t g : image.grey) colour.push_back(uint32_t{g} * 0x010101u);
                SetColourPixels(image.width, image.height, std::move(colour));
            } else {
                SetColourPixels(image.width, image.height, std::move(image.argb));
            }
        } catch (const platform::ImageError&) {
            ClearPixels();
        }
        return false;
    }
    return LoadBmp(path, key_x, key_y);
}

bool CSkinBitmap::LoadBmp(const std::string& path, int key_x, int key_y) {
    platform::Image mask;
    const std::string mask_path = without_extension(path) + "_mask.bmp";
    if (skin_file_readable(mask_path)) {
        try {
            mask = platform::read_bmp_file(mask_path);
        } catch (const platform::ImageError&) {
            // An unreadable mask counts as no mask, so the key colour gets its chance below.
            mask = {};
        }
    }
    platform::Image image;
    try {
        image = platform::read_bmp_file(path);
    } catch (const platform::ImageError&) {
        return true;
    }
    // Grey images take neither mask nor key colour; their levels are the coverage already.
    if (IsGrey()) {
        MakeGreyPixels(image);
        return false;
    }
    std::vector<uint32_t> pixels(image.argb.size());
    const auto rgb = [&](int x, int y) { return image.argb_at(x, y) & 0xFFFFFFu; };
    // A mask takes precedence: with one present the key colour is not looked at.
    const bool use_mask = !mask.empty();
    const bool key_inside = key_x >= 0 && key_y >= 0 && key_x < image.width && key_y < image.height;
    // The key is a colour, not a place: every pixel equal to the one at the key position turns
    // transparent, wherever it lies. The 0 used for a position outside the picture is never
    // compared, as key_inside guards the test.
    const uint32_t key = key_inside ? rgb(key_x, key_y) : 0;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            uint32_t p = rgb(x, y);
            if (use_mask) {
                // Outside the mask counts as white: transparent.
                uint32_t tt = 255;
                if (x < mask.width && y < mask.height)
                    tt = mask.format == platform::PixelFormat::grey8 ? mask.grey_at(x, y)
                                                                     : (mask.argb_at(x, y) >> 16) & 0xFF;
                // The top byte of p is still 0 here, so the OR sets it: mask level 0x40 over
                // 0x123456 gives 0x40123456.
                p |= tt << 24;
            } else if (key_inside && p == key) {
                p = 0xFF000000u;
            }
            pixels[static_cast<size_t>(y) * static_cast<size_t>(image.width) + static_cast<size_t>(x)] = p;
        }
    }
    SetColourPixels(image.width, image.height, std::move(pixels));
    return false;
}

// Built on first use and kept until the pixels are replaced. The image owns the surface, so the
// pointer must not be held across a load or a setter call.
const platform::Surface* CSkinBitmap::GetMaskedDeviceBitmap() {
    if (device_bitmap_) return device_bitmap_.get();
    if (IsGrey() || colour_.empty()) return nullptr;
    auto surface = std::make_unique<platform::Surface>(width_, height_);
    for (int y = 0; y < height_; ++y)
        for (int x = 0; x < width_; ++x) {
            const uint32_t p =
                colour_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)];
            surface->at(x, y) = (p >> 24) != 0 ? 0u : p;
        }
    device_bitmap_ = std::move(surface);
    return device_bitmap_.get();
}

// --- Description --------------------------------------------------------------------------------

skin_image_description parse_image_description(const std::string& text) {
    skin_image_description d;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::vector<std::string> t = description_tokens(line);
        if (t.empty()) continue;
        const std::string& key = t[0];
        const size_t values = t.size() - 1;
        if (key == "type" && values >= 1) {
            const std::string& w = t[1];
            if (w == "slider")
                d.kind = 0;
            else if (w == "knob" || w == "animated")
                d.kind = 1;
            else if (w == "button")
                d.kind = 2;
            else if (w == "bargraph")
                d.kind = 3;
        }
        if (key == "frame_size" && values >= 2) {
            d.frame_width = leading_int(t[1]);
            d.frame_height = leading_int(t[2]);
            d.frame_size_given = true;
        }
        // The order in the text is top, bottom, left, right.
        if (key == "padding" && values >= 4) {
            d.padding_top = leading_int(t[1]);
            d.padding_bottom = leading_int(t[2]);
            d.padding_left = leading_int(t[3]);
            d.padding_right = leading_int(t[4]);
        }
        if (key == "handle_rect" && values >= 4)
            d.handle_rect = {leading_int(t[1]), leading_int(t[2]), leading_int(t[3]), leading_int(t[4])};
        if ((key == "handle_range" || key == "segment") && values >= 2) {
            d.handle_range_first = leading_int(t[1]);
            d.handle_range_second = leading_int(t[2]);
        }
        // Three keys share one field and only the first letter of the value counts: "rotary"
        // stores 3, "click" stores 2, and "tiled true" stores 0 just as "vertical" does.
        if ((key == "orientation" || key == "tiled" || key == "mouse_response") && values >= 1 &&
            !t[1].empty()) {
            switch (t[1][0]) {
            case 'f':
                d.mouse_response = 1;
                break;
            case 't':
                d.mouse_response = 0;
                break;
            case 'h':
                d.mouse_response = 1;
                break;
            case 'v':
                d.mouse_response = 0;
                break;
            case 'c':
                d.mouse_response = 2;
                break;
            case 's':
                d.mouse_response = 4;
                break;
            case 'r':
                d.mouse_response = 3;
                break;
            default:
                break;
            }
        }
        if ((key == "line_end_length" || key == "segment_count") && values >= 1)
            d.segment_count = leading_int(t[1]);
        if (key == "transparent_pixel" && values >= 2) {
            d.key_x = leading_int(t[1]);
            d.key_y = leading_int(t[2]);
        }
    }
    return d;
}

// The object may be gone on return, so the caller must not touch it again. Calling this with no
// hold taken deletes it as well, since the count drops below zero.
void CAnimBitmap::Release() noexcept {
    if (--references_ <= 0) delete this;
}

bool CAnimBitmap::LoadFromFile(const std::string& path) {
    {
        std::ifstream in(without_extension(path) + ".txt", std::ios::binary);
        if (in) {
            std::ostringstream text;
            text << in.rdbuf();
            // Replaces the whole description, so settings absent from the text return to their
            // defaults. Without a text file the present description stays.
            description_ = parse_image_description(text.str());
        }
    }
    if (Load(path, description_.key_x, description_.key_y)) return true;
    if (description_.frame_size_given) {
        // Frames are stacked downwards and counted from 0: a picture 1152 high with frames of 32
        // gives 1152 / 32 - 1 = 35. A PNG that failed to decode has height 0 and gives -1. A frame
        // height below 1 is kept out of the division.
        description_.last_frame =
            description_.frame_height >= 1 ? GetHeight() / description_.frame_height - 1 : 0;
    } else {
        // Without a given frame size the whole picture is the single frame 0.
        description_.frame_width = GetWidth();
        description_.frame_height = GetHeight();
        description_.last_frame = 0;
    }
    return false;
}

} // namespace kv
