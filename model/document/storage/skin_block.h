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

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace kv {

// One image of a skin: the pixels (PNG bytes) and the description values that cut it into frames.
class skin_block_image : public platform::Object {
  public:
    static const platform::RuntimeClass runtime_class;
    const platform::RuntimeClass* GetRuntimeClass() const override { return &runtime_class; }

    void Serialize(platform::Archive& ar) override;

    // Segment count, mouse response, handle range (second, first), handle rectangle (left, top,
    // right, bottom), frame width and height, last frame index, kind, padding (left, right, top,
    // bottom).
    static constexpr size_t description_size = 16;

    bool HasPixels() const noexcept { return !png_.empty(); }
    const std::string& GetName() const noexcept { return name_; }
    int32_t GetWidth() const noexcept { return width_; }
    int32_t GetHeight() const noexcept { return height_; }
    int32_t GetFormat() const noexcept { return format_; }
    const std::vector<uint8_t>& GetPng() const noexcept { return png_; }
    std::span<const int32_t, description_size> GetDescription() const noexcept { return description_; }

    // The image as a document stores it: png holds the pixels (8-bit grey for format 1, else
    // RGBA), width and height their size.
    void SetImage(std::string name, int32_t format, int32_t width, int32_t height, std::vector<uint8_t> png);
    void SetDescription(std::span<const int32_t, description_size> values) noexcept;

  private:
    int32_t height_ = 0;
    int32_t width_ = 0;
    std::string name_;
    int32_t format_ = 0; // 0: 32-bit pixels 0xTTRRGGBB; 1: 8-bit grey
    std::vector<uint8_t> png_;
    int32_t description_[description_size] = {};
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

using skin_block_skins = std::vector<std::unique_ptr<skin_block_skin>>;

// The program's own skins, as the block sees them. The panels install theirs at start-up, so
// that a document stores the images its panels show and opens with the skins it carries; a
// program without panels keeps the skins read from documents in the list itself.
class skin_block_store {
  public:
    // The skins to write, in list order, each with the images that have pixels.
    virtual skin_block_skins CollectSkins() = 0;
    // Takes the skins of a block that was read whole, in block order.
    virtual void AdoptSkins(skin_block_skins skins) = 0;

  protected:
    ~skin_block_store() = default;
};

class skin_block_list {
  public:
    // The program-wide list, made on first use.
    static skin_block_list& Instance();

    // Reads (merging) or writes the block at the revision the document stream is read at. With a
    // store installed the store's skins are written and the skins read go to the store.
    void Serialize(platform::Archive& ar);
    // Not owned; nullptr keeps the skins in the list again.
    void SetStore(skin_block_store* store) noexcept { store_ = store; }
    skin_block_store* GetStore() const noexcept { return store_; }

    const std::vector<std::unique_ptr<skin_block_skin>>& GetSkins() const noexcept { return skins_; }
    // The skin named so, compared ignoring case; null when none.
    skin_block_skin* FindSkin(const std::string& name) const;
    void Clear() { skins_.clear(); }

  private:
    static skin_block_skins ReadSkins(platform::Archive& ar);
    static std::unique_ptr<skin_block_skin> ReadSkin(platform::Archive& ar, int revision);
    static void WriteSkin(platform::Archive& ar, const skin_block_skin& skin);

    skin_block_skins skins_;
    std::mutex merging_; // held while a read block joins the list
    skin_block_store* store_ = nullptr;
};

// Registers the stored classes of the block.
void register_skin_block_classes();

// Encodes 32-bit pixels (0xTTRRGGBB, TT the transparency), row by row from the top, as an 8-bit
// RGBA PNG without compression (stored deflate blocks).
std::vector<uint8_t> encode_png(int32_t width, int32_t height, const std::vector<uint32_t>& pixels);

} // namespace kv
