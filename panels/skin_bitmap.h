#pragma once
// Skin images: the pictures of knobs, sliders, buttons, bar graphs and group frames.
//
// A CSkinBitmap holds the pixels of one image, top row first, width pixels per row:
// - format 0, colour: one word 0xTTRRGGBB per pixel, TT the transparency (0 opaque, 255 fully
//   transparent; a fully transparent pixel from the loaders is 0xFF000000);
// - format 1, grey: one byte per pixel, the coverage that tinted controls paint in their colour.
// It blends them straight into the memory of the painting tile (the blitters), with or without
// gamma correction.
//
// A CAnimBitmap is an image shared by reference count that also carries the description read from
// the text file beside it: how the picture is cut into frames and how a control built on it
// answers the mouse. Skins cache them (panels/skin.h); skin_image_ref is one counted hold.
//
// GUI thread only; the counts are plain integers.

#include "platform/gui/device_context.h"
#include "platform/gui/image/image.h"
#include "platform/gui/image/surface.h"
#include "platform/gui/system.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kv {

// Whether path is a regular file that opens for reading. Asked without waiting: a named pipe or a
// device is no image, and opening a pipe without a writer would hold the skin's reader for ever.
bool skin_file_readable(const std::string& path);

class CSkinBitmap {
  public:
    CSkinBitmap() = default;
    virtual ~CSkinBitmap() = default;
    CSkinBitmap(const CSkinBitmap&) = delete;
    CSkinBitmap& operator=(const CSkinBitmap&) = delete;

    int32_t GetWidth() const noexcept { return width_; }
    int32_t GetHeight() const noexcept { return height_; }
    int32_t GetFormat() const noexcept { return format_; }
    bool IsGrey() const noexcept { return format_ == 1; }
    const std::string& GetName() const noexcept { return name_; }
    bool HasPixels() const noexcept { return IsGrey() ? !grey_.empty() : !colour_.empty(); }
    const std::vector<uint32_t>& GetColourPixels() const noexcept { return colour_; }
    const std::vector<uint8_t>& GetGreyPixels() const noexcept { return grey_; }

    // The pixel, or 0 when the image has none or (x, y) lies outside it.
    uint32_t GetPixel32(int x, int y) const noexcept;
    uint8_t GetPixel8(int x, int y) const noexcept;

    // Replaces the pixels (and drops the device bitmap). The buffer must hold width x height
    // pixels of the image's format; otherwise the image is left without pixels.
    void SetColourPixels(int32_t width, int32_t height, std::vector<uint32_t> pixels);
    void SetGreyPixels(int32_t width, int32_t height, std::vector<uint8_t> pixels);

    // Loads the pixels of a PNG or BMP file. A BMP takes its transparency from the file named like
    // it with "_mask.bmp" (the mask's red level), else from the colour of the pixel at the key
    // position when that is given (key_x >= 0), else it is opaque. True on failure: the file is
    // missing or a BMP cannot be read. A PNG that cannot be decoded is not a failure; the image
    // then has no pixels.
    bool Load(const std::string& path, int key_x, int key_y);

    // Grey levels (red + green + blue) / 3 of a colour image; the format becomes 1.
    void MakeGreyPixels(const platform::Image& image);

    // The blitters draw width x height image pixels from (sx, sy) at logical (x, y) of the painting
    // tile's device context, cut to its clip box and to the image. Colour images only for Blit
    // and BlitGamma, grey ones only for BlitColour; anything else draws nothing.
    void Blit(platform::DeviceContext& dc, int x, int y, int width, int height, int sx, int sy) const;
    void BlitGamma(platform::DeviceContext& dc, int x, int y, int width, int height, int sx, int sy) const;
    // The grey pixels as coverage of colour (0x00BBGGRR), blended in linear light.
    void BlitColour(platform::DeviceContext& dc, int x, int y, int width, int height, int sx, int sy,
                    platform::ColorRef colour) const;
    // Cuts the block to the device context's clip box. True when nothing is left to draw.
    static bool ClipToDC(const platform::DeviceContext& dc, int& x, int& y, int& width, int& height, int& sx,
                         int& sy) noexcept;

    // The picture for plain block transfers, made once: opaque pixels in their colour, every
    // pixel with any transparency black, so that it can be ORed over a background cut out in the
    // same shape. Null when the image has no colour pixels.
    const platform::Surface* GetMaskedDeviceBitmap();

  protected:
    void SetIdentity(std::string name, int32_t format) {
        name_ = std::move(name);
        format_ = format;
    }
    void ClearPixels() noexcept;

  private:
    bool LoadBmp(const std::string& path, int key_x, int key_y);
    // Cuts the block to the image too, so no blit ever reads outside the pixels.
    bool ClipToImage(int& x, int& y, int& width, int& height, int& sx, int& sy) const noexcept;

    int32_t height_ = 0;
    int32_t width_ = 0;
    int32_t format_ = 0;
    std::vector<uint32_t> colour_;
    std::vector<uint8_t> grey_;
    std::string name_;
    std::unique_ptr<platform::Surface> device_bitmap_;
};

// What a control needs to know of an image beyond its pixels.
struct skin_image_description {
    int32_t segment_count = 5;
    // -1 none, 0 vertical drag, 1 horizontal drag, 2 click, 3 rotary, 4 step.
    int32_t mouse_response = -1;
    int32_t handle_range_second = 50;
    int32_t handle_range_first = 0;
    platform::Rect handle_rect{0, 0, 10, 10};
    int32_t frame_width = 10;
    int32_t frame_height = 10;
    int32_t last_frame = -1;
    int32_t kind = 1; // 0 slider, 1 knob or animation, 2 button, 3 bar graph
    int32_t padding_left = 0;
    int32_t padding_right = 0;
    int32_t padding_top = 0;
    int32_t padding_bottom = 0;
    // From the text file only: where a BMP without mask takes its key colour.
    int32_t key_x = -1;
    int32_t key_y = -1;
    bool frame_size_given = false;

    friend bool operator==(const skin_image_description&, const skin_image_description&) = default;
};

// Reads a description text (8-bit, one line per setting) over the defaults.
skin_image_description parse_image_description(const std::string& text);

class CAnimBitmap final : public CSkinBitmap {
  public:
    enum kind_t { kind_slider = 0, kind_knob = 1, kind_button = 2, kind_bar_graph = 3 };

    // A new image with no holder; the first AddRef makes it live.
    CAnimBitmap(std::string name, int32_t format) { SetIdentity(std::move(name), format); }

    void AddRef() noexcept { ++references_; }
    // Deletes the image when the last holder lets go.
    void Release() noexcept;
    int32_t GetReferenceCount() const noexcept { return references_; }
    // An image read from a document has no file to be loaded from again, so purges keep it.
    bool IsFromDocument() const noexcept { return from_document_; }
    void SetFromDocument() noexcept { from_document_ = true; }

    // Reads the description text beside the path ("name.txt"), then the pixels, then sets the
    // frames. True on failure (the description is kept, the frames are not set).
    bool LoadFromFile(const std::string& path);

    const skin_image_description& GetDescription() const noexcept { return description_; }
    void SetDescription(const skin_image_description& d) noexcept { description_ = d; }
    int32_t GetKind() const noexcept { return description_.kind; }
    int32_t GetMouseResponse() const noexcept { return description_.mouse_response; }
    int32_t GetSegmentCount() const noexcept { return description_.segment_count; }
    int32_t GetFrameWidth() const noexcept { return description_.frame_width; }
    int32_t GetFrameHeight() const noexcept { return description_.frame_height; }
    int32_t GetLastFrame() const noexcept { return description_.last_frame; }
    const platform::Rect& GetHandleRect() const noexcept { return description_.handle_rect; }
    std::pair<int32_t, int32_t> GetHandleRange() const noexcept {
        return {description_.handle_range_first, description_.handle_range_second};
    }
    platform::Size GetPreferredSize() const noexcept {
        return {description_.frame_width + description_.padding_left + description_.padding_right,
                description_.frame_height + description_.padding_top + description_.padding_bottom};
    }
    platform::Point GetOrigin() const noexcept {
        return {description_.padding_left, description_.padding_top};
    }

  private:
    ~CAnimBitmap() override = default;

    int32_t references_ = 0;
    bool from_document_ = false;
    skin_image_description description_;
};

// One counted hold on a shared image; empty when there is none.
class skin_image_ref {
  public:
    skin_image_ref() = default;
    explicit skin_image_ref(CAnimBitmap* image) noexcept : image_(image) {
        if (image_ != nullptr) image_->AddRef();
    }
    skin_image_ref(const skin_image_ref& o) noexcept : skin_image_ref(o.image_) {}
    skin_image_ref(skin_image_ref&& o) noexcept : image_(std::exchange(o.image_, nullptr)) {}
    skin_image_ref& operator=(skin_image_ref o) noexcept {
        std::swap(image_, o.image_);
        return *this;
    }
    ~skin_image_ref() { reset(); }

    void reset() noexcept {
        if (CAnimBitmap* i = std::exchange(image_, nullptr)) i->Release();
    }
    CAnimBitmap* get() const noexcept { return image_; }
    CAnimBitmap* operator->() const noexcept { return image_; }
    CAnimBitmap& operator*() const noexcept { return *image_; }
    explicit operator bool() const noexcept { return image_ != nullptr; }

  private:
    CAnimBitmap* image_ = nullptr;
};

} // namespace kv
