#pragma once
// The skin block a document carries when its skin flag is set: the skins its panels used, each
// with its name, the images drawn from it and its text styles, so that a patch shows the same
// panels on a computer that lacks the skin.
//
// This is the block's stored form and the program-wide list of the skins read from documents,
// enough for every program (headless ones included) to open and save such documents. It keeps
// PNG image bytes as stored, so a document saved again writes the very bytes it was read from;
// images of older documents, stored as raw pixels, are written in the newest (PNG) form.
//
// Reading merges by name: a skin already in the list (compared ignoring case) keeps its own
// images and styles and the stored one is dropped. Writing stores every skin of the list that
// holds at least one image with pixels.
//
// GUI thread only.

#include "platform/framework/archive.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kv {

// One image of a skin: the pixels (PNG bytes) and the description values that cut it into frames.
class skin_block_image : public platform::Object {
  public:
    static const platform::RuntimeClass runtime_class;
    const platform::RuntimeClass* GetRuntimeClass() const override { return &runtime_class; }

    void Serialize(platform::Archive& ar) override;

    bool HasPixels() const noexcept { return !png_.empty(); }
    const std::string& GetName() const noexcept { return name_; }
    const std::vector<uint8_t>& GetPng() const noexcept { return png_; }

  private:
    int32_t height_ = 0;
    int32_t width_ = 0;
    std::string name_;
    int32_t format_ = 0; // 0: 32-bit pixels 0xTTRRGGBB; 1: 8-bit grey
    std::vector<uint8_t> png_;
    // Segment count, mouse response, handle range (second, first), handle rectangle, frame
    // width and height, last frame index, kind, padding (left, right, top, bottom).
    int32_t description_[16] = {};
};

// One text style of a skin.
class skin_block_style : public platform::Object {
  public:
    static const platform::RuntimeClass runtime_class;
    const platform::RuntimeClass* GetRuntimeClass() const override { return &runtime_class; }

    void Serialize(platform::Archive& ar) override;

    std::string name;
    std::string family;
    int32_t size = 12;
    int32_t colour = 0xFFFFFF;
    int32_t background = -1; // none
    int32_t flags = 0;
};

struct skin_block_skin {
    std::string name;
    std::vector<std::unique_ptr<skin_block_image>> images;
    std::vector<std::unique_ptr<skin_block_style>> styles;
};

class skin_block_list {
  public:
    // The program-wide list, made on first use.
    static skin_block_list& Instance();

    // Reads (merging) or writes the block at the revision the document stream is read at.
    void Serialize(platform::Archive& ar);

    const std::vector<std::unique_ptr<skin_block_skin>>& GetSkins() const noexcept { return skins_; }
    // The skin named so, compared ignoring case; null when none.
    skin_block_skin* FindSkin(const std::string& name) const;
    void Clear() { skins_.clear(); }

  private:
    std::unique_ptr<skin_block_skin> ReadSkin(platform::Archive& ar, int revision);
    void WriteSkin(platform::Archive& ar, const skin_block_skin& skin);

    std::vector<std::unique_ptr<skin_block_skin>> skins_;
};

// Registers the stored classes of the block.
void register_skin_block_classes();

// Encodes 32-bit pixels (0xTTRRGGBB, TT the transparency), row by row from the top, as an 8-bit
// RGBA PNG without compression (stored deflate blocks).
std::vector<uint8_t> encode_png(int32_t width, int32_t height, const std::vector<uint32_t>& pixels);

} // namespace kv
