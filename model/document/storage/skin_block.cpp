/*
 * Stores and loads the skins a document carries, and turns the raw pixels of older documents into
 * PNG on the way in. skin_block_list::Serialize is the entry point. Loading goes through ReadSkins
 * and ReadSkin, where the archive creates the image and style objects and their own Serialize
 * reads the fields; the finished batch then goes to the installed store or merges into the list.
 * Storing takes skins from the same place and passes them to WriteSkin. Loading branches on the
 * document's revision while storing knows only the newest layout, so fields must be written in the
 * order the newest branches read them.
 */
#include "model/document/storage/skin_block.h"

#include "model/document/objects/doc_ob.h"
#include "platform/framework/runtime_class.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace kv {

namespace {

// Revisions from which the block's parts take their newer forms.
constexpr int revision_skin_count = 59;
// From here a skin's images are a run of objects ended by a null; before, an object list like the
// styles.
constexpr int revision_image_sequence = 94720;
constexpr int revision_png_pixels = 94961;
constexpr int revision_padding = 95061;
constexpr int revision_style_colours = 95130;
constexpr int revision_image_format = 95163;

// The first 12 of the 16 description values; the last four are the padding.
constexpr size_t description_without_padding = 12;

// The sizes are compared first because this form of std::equal reads as many characters from b as
// a holds. The casts are needed since tolower is undefined for negative char values.
bool same_ignoring_case(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

[[noreturn]] void fail(platform::Archive& ar, const std::string& detail) {
    throw platform::ArchiveException(platform::ArchiveException::Cause::bad_count, ar.GetFile().GetFilePath(),
                                     detail);
}

// Table-driven CRC-32 as PNG uses it. Passing an earlier result as crc continues that sum over
// further bytes, because the inversion at the end is undone at the start.
uint32_t crc32(const uint8_t* data, size_t size, uint32_t crc = 0) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

void put_be32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// Appends one PNG chunk: length, four-character type, data, CRC. The length counts the data alone,
// while the CRC covers type and data, so start is taken after the length is written.
void put_chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    put_be32(out, static_cast<uint32_t>(data.size()));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put_be32(out, crc32(out.data() + start, out.size() - start));
}

} // namespace

namespace {

// Writes the PNG of a picture straight into one vector of its final size: row(y, out) writes row
// y's pixels, four bytes each (0xAARRGGBB with A a transparency, little-endian), to out. Stored
// deflate blocks, so the size is known before the first row; no whole copy of the picture is made
// on the way (an old document's picture can be hundreds of megabytes).
template <class Row>
std::vector<uint8_t> encode_png_rows(int32_t width, int32_t height, Row&& row) {
    const size_t row_bytes = static_cast<size_t>(std::max(width, 0)) * 4;
    // Each row is preceded by one filter byte. A 2 x 2 picture has 8 pixel bytes per row and so 2
    // * 9 = 18 raw bytes.
    const size_t raw_size = static_cast<size_t>(std::max(height, 0)) * (row_bytes + 1);
    // A stored deflate block holds at most 65535 bytes, so this rounds up: 65536 raw bytes need
    // two blocks. Even an empty picture needs one block to end the stream.
    const size_t blocks = std::max<size_t>(1, (raw_size + 65534) / 65535);
    // Two bytes of zlib header, five of header per block, the raw bytes and four of Adler-32. For
    // 18 raw bytes that is 2 + 5 + 18 + 4 = 29.
    const size_t z_size = 2 + 5 * blocks + raw_size + 4;

    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // Signature, whole IHDR chunk, IDAT framing, IDAT data and empty IEND chunk: for the 2 x 2
    // picture 8 + 25 + 12 + 29 + 12 = 86 bytes. The vector then never grows, which would briefly
    // hold two copies.
    png.reserve(8 + 25 + 12 + z_size + 12);
    std::vector<uint8_t> header;
    put_be32(header, static_cast<uint32_t>(width));
    put_be32(header, static_cast<uint32_t>(height));
    // Bit depth 8, colour type 6 (RGBA), then the standard compression, filter and no interlacing.
    header.insert(header.end(), {8, 6, 0, 0, 0});
    put_chunk(png, "IHDR", header);

    // The IDAT length goes out before its data exists, so z_size must match exactly what the code
    // below appends. IDAT is written by hand because put_chunk would need the data in a second
    // vector.
    put_be32(png, static_cast<uint32_t>(z_size));
    const size_t idat = png.size();
    png.insert(png.end(), {'I', 'D', 'A', 'T', 0x78, 0x01});
    size_t written = 0;    // raw bytes so far
    size_t block_left = 0; // raw bytes the current block still takes
    // The two halves of the Adler-32 sum, taken over the raw bytes without the block headers.
    uint32_t a = 1, b = 0;
    const auto put_raw = [&](uint8_t byte) {
        if (block_left == 0) {
            const size_t len = std::min<size_t>(raw_size - written, 65535);
            // Opens the next block: the final-block flag, the length in little-endian order and
            // its complement. With 65536 raw bytes the first block takes 65535 with flag 0, the
            // second 1 byte with flag 1.
            png.insert(png.end(), {static_cast<uint8_t>(written + len == raw_size ? 1 : 0),
                                   static_cast<uint8_t>(len), static_cast<uint8_t>(len >> 8),
                                   static_cast<uint8_t>(~len), static_cast<uint8_t>(~len >> 8)});
            block_left = len;
        }
        png.push_back(byte);
        --block_left;
        ++written;
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    };
    // With no rows put_raw never runs, so the one empty final block counted in blocks is written
    // here.
    if (raw_size == 0) png.insert(png.end(), {1, 0, 0, 0xFF, 0xFF});
    std::vector<uint8_t> pixels(row_bytes);
    for (int32_t y = 0; y < height; ++y) {
        // Rows are asked for once each, from the top down; a caller that reads them from a stream
        // depends on this order.
        row(y, pixels.data());
        // Rows with their filter byte (none), then RGBA with alpha = 255 - transparency.
        put_raw(0);
        for (size_t x = 0; x < row_bytes; x += 4) {
            // The row's bytes lie as blue, green, red, transparency. Pixel 0x00FF8040 arrives as
            // 40 80 FF 00 and leaves as FF 80 40 FF, fully opaque.
            put_raw(pixels[x + 2]);
            put_raw(pixels[x + 1]);
            put_raw(pixels[x]);
            put_raw(static_cast<uint8_t>(255 - pixels[x + 3]));
        }
    }
    put_be32(png, (b << 16) | a);
    put_be32(png, crc32(png.data() + idat, png.size() - idat));
    put_chunk(png, "IEND", {});
    return png;
}

} // namespace

// pixels must hold at least width * height values. Shifts split each one into bytes, so the result
// does not depend on the host's byte order.
std::vector<uint8_t> encode_png(int32_t width, int32_t height, const std::vector<uint32_t>& pixels) {
    return encode_png_rows(width, height, [&](int32_t y, uint8_t* out) {
        const size_t first = static_cast<size_t>(y) * static_cast<size_t>(width);
        for (size_t x = 0; x < static_cast<size_t>(width); ++x) {
            const uint32_t p = pixels[first + x];
            for (int k = 0; k < 4; ++k)
                out[4 * x + static_cast<size_t>(k)] = static_cast<uint8_t>(p >> (8 * k));
        }
    });
}

// --- Image ------------------------------------------------------------------------------------

const platform::RuntimeClass skin_block_image::runtime_class{
    "CAnimBitmap", 1, true, &platform::CreateObjectOf<skin_block_image>, &platform::Object::runtime_class};

// Height comes before width in the stream. Fields an older revision lacks keep the value the
// object already has, which is zero for a new one.
void skin_block_image::Serialize(platform::Archive& ar) {
    if (ar.IsStoring()) {
        ar.WriteInt32(height_);
        ar.WriteInt32(width_);
        ar.WriteText(name_);
        ar.WriteInt32(format_);
        ar.WriteInt32(static_cast<int32_t>(png_.size()));
        ar.WriteBytes(png_.data(), png_.size());
        for (int32_t value : description_) ar.WriteInt32(value);
        return;
    }
    const int revision = CDocOb::FileVersion(ar);
    height_ = ar.ReadInt32();
    width_ = ar.ReadInt32();
    name_ = ar.ReadText();
    if (revision >= revision_image_format) format_ = ar.ReadInt32();
    if (revision >= revision_png_pixels) {
        const int32_t size = ar.ReadInt32();
        // Refused before the cast below, which would turn a negative size into an enormous one.
        if (size < 0) fail(ar, "negative image size");
        png_ = ar.ReadBlock(static_cast<uint64_t>(size));
    } else {
        const int32_t count = ar.ReadInt32();
        (void)ar.ReadInt32();
        if (count > 0) {
            // Checked before encode_png_rows reserves memory for a picture of this size.
            ar.CheckAvailable(static_cast<uint64_t>(count) * 4);
            // Pixels that do not fill the stated size cannot be drawn: the image keeps none. Either
            // way the pixels are read as they come, never held whole beside their PNG.
            if (width_ > 0 && height_ > 0 &&
                static_cast<uint64_t>(width_) * static_cast<uint64_t>(height_) ==
                    static_cast<uint64_t>(count)) {
                // Each call reads the next width * 4 bytes, so after the last row the archive
                // stands just behind the pixels.
                png_ = encode_png_rows(width_, height_, [&](int32_t, uint8_t* out) {
                    ar.ReadBytes(out, static_cast<size_t>(width_) * 4);
                });
            } else {
                // The unusable pixels must still be consumed, or the description would be read
                // from the middle of them. 1500 pixels are 6000 bytes, passed over as 4096 and
                // 1904.
                uint8_t skipped[4096];
                for (uint64_t left = static_cast<uint64_t>(count) * 4; left > 0;) {
                    const auto n = static_cast<size_t>(std::min<uint64_t>(left, sizeof skipped));
                    ar.ReadBytes(skipped, n);
                    left -= n;
                }
            }
        }
    }
    const size_t fields =
        revision >= revision_padding ? std::size(description_) : description_without_padding;
    for (size_t i = 0; i < fields; ++i) description_[i] = ar.ReadInt32();
}

// Takes the values as given: png is not decoded, so the caller must see that size and format agree
// with it.
void skin_block_image::SetImage(std::string name, int32_t format, int32_t width, int32_t height,
                                std::vector<uint8_t> png) {
    name_ = std::move(name);
    format_ = format;
    width_ = width;
    height_ = height;
    png_ = std::move(png);
}

void skin_block_image::SetDescription(std::span<const int32_t, description_size> values) noexcept {
    std::copy(values.begin(), values.end(), std::begin(description_));
}

// --- Style ------------------------------------------------------------------------------------

const platform::RuntimeClass skin_block_style::runtime_class{
    "SkinFontInfo", 1, true, &platform::CreateObjectOf<skin_block_style>, &platform::Object::runtime_class};

void skin_block_style::Serialize(platform::Archive& ar) {
    if (ar.IsStoring()) {
        ar.WriteText(name);
        ar.WriteText(family);
        ar.WriteInt32(size);
        ar.WriteInt32(colour);
        ar.WriteInt32(background);
        ar.WriteInt32(flags);
        return;
    }
    name = ar.ReadText();
    family = ar.ReadText();
    size = ar.ReadInt32();
    colour = ar.ReadInt32();
    // Older styles keep the defaults: no background and zero flags.
    if (CDocOb::FileVersion(ar) >= revision_style_colours) {
        background = ar.ReadInt32();
        flags = ar.ReadInt32();
    }
}

// --- List -------------------------------------------------------------------------------------

skin_block_list& skin_block_list::Instance() {
    static skin_block_list list;
    return list;
}

// Gives the first match, still owned by the list. It takes no lock, since Serialize calls it while
// holding merging_, which cannot be locked twice.
skin_block_skin* skin_block_list::FindSkin(const std::string& name) const {
    for (const auto& skin : skins_)
        if (same_ignoring_case(skin->name, name)) return skin.get();
    return nullptr;
}

void skin_block_list::Serialize(platform::Archive& ar) {
    if (ar.IsStoring()) {
        std::vector<const skin_block_skin*> written;
        // Owns the store's skins while written points at them, so it must live until the last one
        // is written.
        skin_block_skins collected;
        if (store_ != nullptr) {
            collected = store_->CollectSkins();
            for (const auto& skin : collected) written.push_back(skin.get());
        } else {
            for (const auto& skin : skins_)
                if (std::any_of(skin->images.begin(), skin->images.end(),
                                [](const auto& i) { return i->HasPixels(); }))
                    written.push_back(skin.get());
        }
        // The count must equal the skins that follow, so those without pixels are left out before
        // this point.
        ar.WriteInt32(static_cast<int32_t>(written.size()));
        for (const skin_block_skin* skin : written) WriteSkin(ar, *skin);
        return;
    }
    // Every skin is read before any joins the list, so a damaged block adds none.
    skin_block_skins read = ReadSkins(ar);
    if (store_ != nullptr) {
        store_->AdoptSkins(std::move(read));
        return;
    }
    // Documents read on other threads (a headless program's) merge theirs at the same time.
    const std::lock_guard lock(merging_);
    // Each skin is looked up after the earlier ones have joined, so of "Blue" and "blue" in one
    // block only the first is kept.
    for (auto& skin : read)
        if (FindSkin(skin->name) == nullptr) skins_.push_back(std::move(skin));
}

skin_block_skins skin_block_list::ReadSkins(platform::Archive& ar) {
    const int revision = CDocOb::FileVersion(ar);
    // Blocks older than the count hold exactly one skin. A count of zero or less gives an empty
    // result.
    const int32_t count = revision >= revision_skin_count ? ar.ReadInt32() : 1;
    skin_block_skins read;
    for (int32_t i = 0; i < count; ++i) {
        // The count alone reserves nothing: the list grows skin by skin, each after a check that
        // data is left.
        ar.CheckAvailable(1);
        read.push_back(ReadSkin(ar, revision));
    }
    return read;
}

std::unique_ptr<skin_block_skin> skin_block_list::ReadSkin(platform::Archive& ar, int revision) {
    auto skin = std::make_unique<skin_block_skin>();
    skin->name = ar.ReadText();
    if (revision >= revision_image_sequence) {
        while (auto image = ar.ReadOwned<skin_block_image>()) skin->images.push_back(std::move(image));
    } else {
        std::vector<platform::Object*> images; // the list's null entries left out
        ar.ReadEachObject(&skin_block_image::runtime_class,
                          [&](platform::Object* o) { images.push_back(o); });
        // Ownership passes to the skin only after the whole list is read. The cast relies on the
        // class given to ReadEachObject.
        for (platform::Object* object : images)
            skin->images.push_back(ar.Claim(static_cast<skin_block_image*>(object)));
    }
    std::vector<platform::Object*> styles;
    ar.ReadEachObject(&skin_block_style::runtime_class, [&](platform::Object* o) { styles.push_back(o); });
    for (platform::Object* object : styles)
        skin->styles.push_back(ar.Claim(static_cast<skin_block_style*>(object)));
    return skin;
}

void skin_block_list::WriteSkin(platform::Archive& ar, const skin_block_skin& skin) {
    ar.WriteText(skin.name);
    for (const auto& image : skin.images)
        if (image->HasPixels()) ar.WriteObject(image.get());
    // The null that ends ReadSkin's image loop; without it the styles would be read as images.
    ar.WriteObject(nullptr);
    ar.WriteObjectList(skin.styles);
}

// Makes the image and style classes known to the framework under their stored names, which must
// not change if existing documents are to open.
void register_skin_block_classes() {
    platform::RegisterRuntimeClass(skin_block_image::runtime_class);
    platform::RegisterRuntimeClass(skin_block_style::runtime_class);
}

} // namespace kv
