// The bridge between the skin list and the skin block of documents.

#include "common/app_services.h"
#include "model/base/model_services.h"
#include "panels/gamma.h"
#include "panels/skin.h"
#include "platform/framework/text.h"
#include "platform/gui/image/png.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <utility>

namespace kv {

namespace {

using description_values = std::array<int32_t, skin_block_image::description_size>;

// The position in this array is the stored form of a description, and read_description takes each
// value back by the same index. A value moved, inserted or dropped on one side only would land in
// the wrong field, and blocks stored earlier would be read wrongly too.
description_values stored_description(const skin_image_description& d) {
    return {d.segment_count,    d.mouse_response,  d.handle_range_second, d.handle_range_first,
            d.handle_rect.left, d.handle_rect.top, d.handle_rect.right,   d.handle_rect.bottom,
            d.frame_width,      d.frame_height,    d.last_frame,          d.kind,
            d.padding_left,     d.padding_right,   d.padding_top,         d.padding_bottom};
}

skin_image_description read_description(std::span<const int32_t, skin_block_image::description_size> v) {
    skin_image_description d;
    d.segment_count = v[0];
    d.mouse_response = v[1];
    // The second end of the range comes before the first, just as stored_description writes it.
    // Putting them in natural order here alone would swap the two ends with each save and load.
    d.handle_range_second = v[2];
    d.handle_range_first = v[3];
    d.handle_rect = {v[4], v[5], v[6], v[7]};
    d.frame_width = v[8];
    d.frame_height = v[9];
    d.last_frame = v[10];
    d.kind = v[11];
    d.padding_left = v[12];
    d.padding_right = v[13];
    d.padding_top = v[14];
    d.padding_bottom = v[15];
    return d;
}

// The bitmap's grey flag decides which pixel array is filled; the colour branch leaves the image's
// format at its default. CollectSkins passes only bitmaps that have pixels, so there is always
// something to encode.
std::unique_ptr<skin_block_image> stored_image(const CAnimBitmap& bitmap) {
    platform::Image image;
    image.width = bitmap.GetWidth();
    image.height = bitmap.GetHeight();
    if (bitmap.IsGrey()) {
        image.format = platform::PixelFormat::grey8;
        image.grey = bitmap.GetGreyPixels();
    } else {
        image.argb = bitmap.GetColourPixels();
    }
    auto stored = std::make_unique<skin_block_image>();
    stored->SetImage(bitmap.GetName(), bitmap.GetFormat(), image.width, image.height,
                     platform::write_png(image));
    stored->SetDescription(stored_description(bitmap.GetDescription()));
    return stored;
}

// An image whose bytes do not decode stays without pixels, as one from a damaged file does.
skin_image_ref adopted_image(const skin_block_image& stored) {
    skin_image_ref bitmap(new CAnimBitmap(stored.GetName(), stored.GetFormat()));
    bitmap->SetDescription(read_description(stored.GetDescription()));
    // The description and the document mark are set before the early return and the decoding, so
    // an image left without pixels still carries both.
    bitmap->SetFromDocument();
    if (!stored.HasPixels()) return bitmap;
    try {
        platform::Image image = platform::read_png(stored.GetPng());
        // The bitmap's own kind decides how its pixels are kept, not the format found in the PNG.
        // Where the two differ, the pixels are converted one way or the other.
        if (bitmap->IsGrey()) {
            if (image.format == platform::PixelFormat::grey8)
                bitmap->SetGreyPixels(image.width, image.height, std::move(image.grey));
            else
                bitmap->MakeGreyPixels(image);
        } else if (image.format == platform::PixelFormat::grey8) {
            std::vector<uint32_t> colour;
            colour.reserve(image.grey.size());
            // Multiplying copies the grey level into the three colour bytes and leaves the top
            // byte zero: 0x80 becomes 0x808080.
            for (uint8_t g : image.grey) colour.push_back(uint32_t{g} * 0x010101u);
            bitmap->SetColourPixels(image.width, image.height, std::move(colour));
        } else {
            bitmap->SetColourPixels(image.width, image.height, std::move(image.argb));
        }
    } catch (const platform::ImageError&) {
        // Left without pixels.
    }
    return bitmap;
}

// The cache itself holds one reference to each image, so a count of 2 or more means that something
// outside the cache is using it. One such image with pixels is enough.
bool in_use(const SkinInfo& skin) {
    const auto& cache = skin.GetCachedImages();
    return std::any_of(cache.begin(), cache.end(),
                       [](const skin_image_ref& r) { return r->HasPixels() && r->GetReferenceCount() >= 2; });
}

} // namespace

// A skin is written when it is in use and, if at least one skin in the list is marked, also marked
// itself. With no marks at all, use alone decides.
skin_block_skins SkinList::CollectSkins() {
    skin_block_skins out;
    // Marks name the skins a patch written on its own uses; other panels' skins stay out of it.
    const bool marked = std::any_of(skins_.begin(), skins_.end(), [](const auto& s) { return s->GetMark(); });
    for (const auto& skin : skins_) {
        if (!in_use(*skin) || (marked && !skin->GetMark())) continue;
        auto stored = std::make_unique<skin_block_skin>();
        stored->name = skin->GetName();
        for (const skin_image_ref& r : skin->GetCachedImages())
            if (r->HasPixels()) stored->images.push_back(stored_image(*r));
        const auto& styles = skin->GetStyles();
        // Styles before this index came from the skins folder's style file and are not written.
        // With 5 of those and 2 from a document, the loop starts at index 5 and stores 2.
        for (auto it = styles.begin() + static_cast<std::ptrdiff_t>(skin->first_stored_style_);
             it != styles.end(); ++it) {
            const SkinFontInfo& style = *it;
            auto s = std::make_unique<skin_block_style>();
            s->name = style.name;
            s->family = style.family;
            s->size = style.size;
            s->colour = style.colour;
            s->background = style.background;
            s->flags = style.flags;
            stored->styles.push_back(std::move(s));
        }
        out.push_back(std::move(stored));
    }
    return out;
}

// The name check runs against the growing list, so of two stored skins whose names differ only in
// case, just the first is adopted. A skipped skin is dropped whole; its images and styles are not
// merged into the installed one.
void SkinList::AdoptSkins(skin_block_skins skins) {
    for (const auto& stored : skins) {
        // The installed skin wins over the stored one.
        if (std::any_of(skins_.begin(), skins_.end(),
                        [&](const auto& s) { return platform::equal_no_case(s->GetName(), stored->name); }))
            continue;
        // Made nameless, the skin first takes the styles of the skins folder's own style file.
        auto skin = std::make_unique<SkinInfo>(*this, std::string(), 0);
        skin->name_ = stored->name;
        for (const auto& image : stored->images) skin->cache_.push_back(adopted_image(*image));
        // This count must be taken after the constructor has added the file's styles and before
        // the document's are added, since CollectSkins uses it to tell the two apart.
        skin->first_stored_style_ = skin->styles_.size();
        for (const auto& style : stored->styles) {
            SkinFontInfo s;
            s.name = style->name;
            s.family = style->family;
            s.size = style->size;
            s.colour = style->colour;
            s.background = style->background;
            s.flags = style->flags;
            skin->AddStyle(s);
        }
        skins_.push_back(std::move(skin));
    }
}

// The block lives only for this call and is bound to this list, so the shared instance set up in
// install_skins is not touched.
void SkinList::Serialize(platform::Archive& ar) {
    skin_block_list block;
    block.SetStore(this);
    block.Serialize(ar);
}

void install_skins() {
    build_gamma_tables();
    SkinList& skins = skin_list();
    // The subfolder is appended without a separator, so the program folder must already end in
    // one. The list gets its folder before it is handed out below as the source of names and as
    // the block's store.
    skins.UseFolder(application().get_program_folder() + "skins/");
    program_model_services().skin_names = &skins;
    skin_block_list::Instance().SetStore(&skins);
}

} // namespace kv
