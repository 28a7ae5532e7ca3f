/*
 * Decodes a BMP held in memory into a 32-bit image whose rows run from top to bottom. The work
 * goes in stages: header fields, then bit masks or palette, then the extent of the pixel data, and
 * only after that is the image allocated and filled. The byte readers and the row loop do no
 * bounds checks of their own, so they depend on the checks made in the earlier stages. A broken
 * rule ends in fail, which throws ImageError.
 */
#include "platform/gui/image/bmp.h"

#include <array>
#include <bit>
#include <vector>

namespace kv::platform {

namespace {

constexpr uint32_t bi_rgb = 0;
constexpr uint32_t bi_bitfields = 3;
constexpr uint32_t bi_alphabitfields = 6;

// Reads little-endian whatever the host's byte order: the bytes 34 12 (hex) give 0x1234. The
// caller must know that both bytes exist.
uint32_t u16(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8;
}
uint32_t u32(std::span<const uint8_t> b, size_t at) {
    return u16(b, at) | u16(b, at + 2) << 16;
}

[[noreturn]] void fail(const std::string& why) {
    throw ImageError("Damaged BMP file: " + why);
}

// One colour channel described by a bit mask: where it sits and how to widen it to 8 bits.
struct Channel {
    uint32_t mask = 0;
    int shift = 0;
    uint32_t max = 0; // the largest value after shifting

    explicit Channel(uint32_t m) : mask(m) {
        // An empty mask leaves max at 0, which level answers with 0. Going on would shift by 32,
        // which is undefined for a 32-bit value.
        if (m == 0) return;
        // For the mask 0x03E0 the shift is 5 and max is 31.
        shift = std::countr_zero(m);
        max = m >> shift;
    }
    uint32_t level(uint32_t pixel) const {
        if (max == 0) return 0;
        // Held in 64 bits because a wide mask times 255 overflows 32. Adding half of max rounds to
        // the nearest level: 16 of 31 gives (4080 + 15) / 31 = 132, and 31 of 31 gives 255.
        const uint64_t v = (pixel & mask) >> shift;
        return static_cast<uint32_t>((v * 255 + max / 2) / max);
    }
};

} // namespace

Image read_bmp(std::span<const uint8_t> b) {
    // The 14-byte file header and the smallest info header must be present before the two reads
    // below.
    if (b.size() < 14 + 12 || b[0] != 'B' || b[1] != 'M') fail("not a bitmap file");
    const uint32_t pixel_offset = u32(b, 10);
    const uint32_t header_size = u32(b, 14);
    if (header_size != 12 && header_size != 40 && header_size != 52 && header_size != 56 &&
        header_size != 108 && header_size != 124)
        fail("unknown header size " + std::to_string(header_size));
    if (14 + static_cast<size_t>(header_size) > b.size()) fail("the header is truncated");

    int64_t width, height;
    uint32_t planes, bits, compression = bi_rgb, colours_used = 0;
    // The short header has unsigned 16-bit sizes, so its images are always bottom-up, and it has
    // no compression or palette count, so the defaults stand.
    if (header_size == 12) {
        width = u16(b, 18);
        height = u16(b, 20);
        planes = u16(b, 22);
        bits = u16(b, 24);
    } else {
        width = static_cast<int32_t>(u32(b, 18));
        // The sign carries the row order. Widening to 64 bits lets even the lowest 32-bit value be
        // negated below.
        height = static_cast<int32_t>(u32(b, 22));
        planes = u16(b, 26);
        bits = u16(b, 28);
        compression = u32(b, 30);
        colours_used = u32(b, 46);
    }
    const bool top_down = height < 0;
    if (top_down) height = -height;
    if (planes != 1) fail("plane count is not 1");
    if (width <= 0 || height <= 0 || width > max_image_side || height > max_image_side ||
        static_cast<uint64_t>(width * height) > max_image_pixels)
        fail("bad image size");
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        fail("unsupported depth of " + std::to_string(bits) + " bits");
    if (compression != bi_rgb &&
        !((compression == bi_bitfields || compression == bi_alphabitfields) && (bits == 16 || bits == 32)))
        fail("unsupported compression");

    // Bit fields: inside the longer headers, else straight after the info header.
    uint32_t masks[3] = {0, 0, 0};
    size_t after_header = 14 + static_cast<size_t>(header_size);
    if (compression != bi_rgb) {
        // The masks start at offset 54 in either layout. After a 40-byte header they are extra
        // data, so the palette and pixel checks must start 12 or 16 bytes later; in longer headers
        // they are already counted.
        const size_t at = 14 + 40;
        const size_t count = compression == bi_alphabitfields ? 4 : 3;
        if (at + 12 > b.size()) fail("the bit fields are truncated");
        for (int i = 0; i < 3; ++i) masks[i] = u32(b, at + 4 * static_cast<size_t>(i));
        if (header_size == 40) after_header += 4 * count;
    } else if (bits == 16) {
        // Without bit fields, 16-bit pixels hold five bits per channel and the top bit is ignored.
        masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
    } else if (bits == 32) {
        masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
    }

    std::vector<uint32_t> palette;
    if (bits <= 8) {
        const uint32_t most = 1u << bits;
        // A count of 0 means a full palette, such as 256 entries at 8 bits.
        const uint32_t count = colours_used == 0 ? most : colours_used;
        if (count > most) fail("the palette has more colours than the depth allows");
        const size_t entry = header_size == 12 ? 3 : 4;
        // The palette must end before the pixels as well as inside the file. With a 40-byte header
        // and 256 entries it ends at 54 + 1024 = 1078.
        if (after_header + count * entry > b.size() || after_header + count * entry > pixel_offset)
            fail("the palette is truncated");
        palette.resize(count);
        for (uint32_t i = 0; i < count; ++i) {
            const size_t at = after_header + i * entry;
            palette[i] =
                static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 1]) << 8 | b[at];
        }
    }

    // Rows are padded to a multiple of four bytes: three pixels of 24 bits need 9 bytes and take
    // 12.
    const uint64_t row_bytes = (static_cast<uint64_t>(width) * bits + 31) / 32 * 4;
    // The offset is compared with the size first, so the subtraction after it cannot wrap around.
    if (pixel_offset < after_header || pixel_offset > b.size() ||
        row_bytes * static_cast<uint64_t>(height) > b.size() - pixel_offset)
        fail("the pixels are truncated");

    const Channel red(masks[0]), green(masks[1]), blue(masks[2]);
    Image image;
    image.format = PixelFormat::argb32;
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    image.argb.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int64_t y = 0; y < height; ++y) {
        // Bottom-up files store the last row first: with a height of 4, output row 0 comes from
        // file row 3.
        const size_t file_row = static_cast<size_t>(top_down ? y : height - 1 - y);
        const uint8_t* row = b.data() + pixel_offset + file_row * row_bytes;
        uint32_t* out = image.argb.data() + static_cast<size_t>(y) * static_cast<size_t>(width);
        for (int64_t x = 0; x < width; ++x) {
            uint32_t pixel;
            switch (bits) {
            case 1:
            case 4:
            case 8: {
                const uint64_t bit = static_cast<uint64_t>(x) * bits;
                // The leftmost pixel sits in the highest bits of a byte. At 4 bits, x = 0 shifts
                // by 4 and x = 1 by 0.
                const uint32_t index = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
                // A palette may be shorter than the depth allows: with 10 colours at 4 bits, index
                // 12 ends here.
                if (index >= palette.size()) fail("a pixel lies outside the palette");
                pixel = palette[index];
                break;
            }
            case 24: {
                const uint8_t* p = row + x * 3;
                pixel = static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
                break;
            }
            // Only 16 and 32 bits get here, as the depth was checked above.
            default: {
                const uint8_t* p = row + x * (bits / 8);
                const uint32_t v =
                    bits == 16 ? (static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8)
                               : (static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                  static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
                pixel = red.level(v) << 16 | green.level(v) << 8 | blue.level(v);
                break;
            }
            }
            out[x] = pixel;
        }
    }
    return image;
}

Image read_bmp_file(const std::string& path) {
    const std::vector<uint8_t> bytes = read_image_file(path);
    try {
        return read_bmp(bytes);
    } catch (const ImageError& e) {
        // Thrown anew so that the message also names the file.
        throw ImageError(path + ": " + e.what());
    }
}

} // namespace kv::platform
