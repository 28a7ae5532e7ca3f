// PNG and BMP reading and writing. Fixture files are built here byte by byte (PNG chunks through
// zlib, BMP headers by hand), so the readers are checked against an independent encoder.

#include "platform/gui/image/bmp.h"
#include "platform/gui/image/png.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Present in the sanitizer build only; elsewhere the test that needs it is skipped.
extern "C" __attribute__((weak)) int
__sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                          void (*free_hook)(const volatile void*));

namespace kv::platform {
namespace {

// --- PNG fixtures ---------------------------------------------------------------------------

void put_be32(std::vector<uint8_t>& out, uint32_t v) {
    // PNG stores its integers with the highest byte first: 0x01020304 is written as 01 02 03 04.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// A chunk is length, type, data and checksum. The length counts the data alone, while the checksum
// covers type and data together, which is why both are joined in one buffer first. An empty chunk
// such as IEND therefore takes 12 bytes, a size the tests below use when they cut files. The type
// must point to at least four characters.
void put_chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    put_be32(out, static_cast<uint32_t>(data.size()));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    put_be32(out, static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

// Describes a picture for make_png, which checks none of it, so a test can also describe files
// that a reader must refuse. An empty palette or trns leaves its chunk out altogether.
struct PngSpec {
    uint32_t width, height;
    uint8_t depth, colour_type;
    std::vector<uint8_t> rows; // packed rows without filter bytes
    std::vector<uint8_t> palette = {};
    // For a palette picture, one alpha byte per entry, where entries past the end are opaque; for
    // a grey one, the 16-bit level that is to be transparent.
    std::vector<uint8_t> trns = {};
};

std::vector<uint8_t> make_png(const PngSpec& s) {
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    put_be32(ihdr, s.width);
    put_be32(ihdr, s.height);
    // After depth and colour type come the compression method, the filter method and the interlace
    // flag, all zero: deflate, standard filtering, no interlacing.
    ihdr.insert(ihdr.end(), {s.depth, s.colour_type, 0, 0, 0});
    put_chunk(out, "IHDR", ihdr);
    // The format wants the palette before the transparency that refers to it, and both before the
    // pixel data.
    if (!s.palette.empty()) put_chunk(out, "PLTE", s.palette);
    if (!s.trns.empty()) put_chunk(out, "tRNS", s.trns);
    // The row length comes from the data and not from width and depth: 48 bytes over 4 rows give
    // 12 each. The division rounds down, so a spec with too few bytes yields short or even empty
    // rows, which some refusal cases rely on. A height of zero skips the division.
    const size_t row_bytes = s.height ? s.rows.size() / s.height : 0;
    std::vector<uint8_t> raw;
    for (uint32_t y = 0; y < s.height; ++y) {
        // Each row starts with its filter type; 0 means that the bytes are stored unchanged.
        raw.push_back(0);
        raw.insert(raw.end(), s.rows.begin() + y * row_bytes, s.rows.begin() + (y + 1) * row_bytes);
    }
    // compressBound gives the largest size the result can have. compress then sets size to the
    // bytes really written, and the buffer is cut to that before it becomes a chunk.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> packed(size);
    compress(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()));
    packed.resize(size);
    put_chunk(out, "IDAT", packed);
    put_chunk(out, "IEND", {});
    return out;
}

// The top byte of a pixel is transparency, the reverse of the alpha a PNG holds, so writing and
// reading each turn it round. The colours must survive too, even under a fully transparent pixel.
TEST(PngTest, ColourImagesRoundTripExactly) {
    Image image;
    image.format = PixelFormat::argb32;
    image.width = 5;
    image.height = 3;
    // Opaque, barely transparent, half, nearly and fully transparent, each with its own colour.
    const uint32_t tt[] = {0x00, 0x01, 0x80, 0xFE, 0xFF};
    // The largest channel values are 202, 180 and 186, so none spills into its neighbour.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            image.argb.push_back(tt[x] << 24 | static_cast<uint32_t>(x * 50 + y) << 16 | (y * 90u) << 8 |
                                 (x ^ y) * 31u);
    const Image back = read_png(write_png(image));
    EXPECT_EQ(back.format, PixelFormat::argb32);
    EXPECT_EQ(back.width, 5);
    EXPECT_EQ(back.height, 3);
    EXPECT_EQ(back.argb, image.argb);
}

TEST(PngTest, GreyImagesRoundTripExactly) {
    Image image;
    image.format = PixelFormat::grey8;
    image.width = 16;
    image.height = 16;
    // Each of the 256 grey levels appears once, so a level that changed on the way would show.
    for (int i = 0; i < 256; ++i) image.grey.push_back(static_cast<uint8_t>(i));
    const Image back = read_png(write_png(image));
    EXPECT_EQ(back.format, PixelFormat::grey8);
    EXPECT_EQ(back.grey, image.grey);
}

TEST(PngTest, SavedSurfaceReadsBackAsOpaquePixels) {
    Surface surface(7, 4);
    // The largest value has 0xD8 in its red byte, so the top byte stays 0, which is the opaque
    // form the reader gives back. The 28 pixels compared below are 7 * 4.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 7; ++x)
            surface.at(x, y) = static_cast<uint32_t>(x * 0x240000 + y * 0x3100 + x * y);
    test::TempDir dir;
    save_surface_png(surface, dir / "shot.png");
    const Image back = read_png_file(dir / "shot.png");
    EXPECT_EQ(back.argb, std::vector<uint32_t>(surface.pixels(), surface.pixels() + 28));
}

// One expected picture per fixture. Only the vector that matches format is compared; the other
// stays empty.
struct DecodeCase {
    const char* name;
    PngSpec spec;
    PixelFormat format;
    std::vector<uint32_t> argb; // expected colour pixels, or
    std::vector<uint8_t> grey;  // expected grey pixels
};

TEST(PngTest, EveryColourTypeDecodesToTheSkinPixelForms) {
    // Some values worked out: 0xA0 is 1010 0000 in bits, so four 1-bit pixels widen to 255, 0,
    // 255, 0. The 16-bit alpha 0x7F22 keeps 0x7F, and 255 - 127 gives the transparency 0x80. The
    // palette bytes 0x01 and 0x20 hold the indexes 0, 1 and 2 plus a spare half byte; alphas 0 and
    // 128 become 0xFF and 0x7F, and entry 2, which has no alpha, is opaque.
    const DecodeCase cases[] = {
        {"grey 8-bit stays grey", {3, 1, 8, 0, {0, 128, 255}}, PixelFormat::grey8, {}, {0, 128, 255}},
        {"grey 1-bit widens to 8", {4, 1, 1, 0, {0xA0}}, PixelFormat::grey8, {}, {255, 0, 255, 0}},
        {"grey with alpha becomes colour, TT = 255 - alpha",
         {2, 1, 8, 4, {0x40, 255, 0x80, 0}},
         PixelFormat::argb32,
         {0x00404040, 0xFF808080},
         {}},
        {"grey with a transparent key",
         {2, 1, 8, 0, {7, 9}, {}, {0, 7}},
         PixelFormat::argb32,
         {0xFF070707, 0x00090909},
         {}},
        {"RGB is opaque",
         {2, 1, 8, 2, {1, 2, 3, 250, 251, 252}},
         PixelFormat::argb32,
         {0x00010203, 0x00FAFBFC},
         {}},
        {"16-bit RGBA keeps the high bytes",
         {1, 1, 16, 6, {0x12, 0xFF, 0x34, 0x00, 0x56, 0x11, 0x7F, 0x22}},
         PixelFormat::argb32,
         {0x80123456},
         {}},
        {"palette with transparency reads as RGBA",
         {3, 1, 4, 3, {0x01, 0x20}, {10, 20, 30, 40, 50, 60, 70, 80, 90}, {0, 128}},
         PixelFormat::argb32,
         {0xFF0A141E, 0x7F28323C, 0x0046505A},
         {}},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Image image = read_png(make_png(c.spec));
        EXPECT_EQ(image.format, c.format);
        EXPECT_EQ(image.width, static_cast<int>(c.spec.width));
        if (c.format == PixelFormat::grey8) {
            EXPECT_EQ(image.grey, c.grey);
        } else {
            EXPECT_EQ(image.argb, c.argb);
        }
    }
}

TEST(PngTest, DamagedFilesAreRefused) {
    const std::vector<uint8_t> good = make_png({4, 4, 8, 2, std::vector<uint8_t>(48, 0x5A)});
    // The undamaged file must read, otherwise the refusals below would prove nothing about the
    // damage.
    ASSERT_NO_THROW(read_png(good));
    std::vector<std::pair<std::string, std::vector<uint8_t>>> cases;
    // The cuts fall at chosen places: an empty file, inside the 8-byte signature, just after it,
    // inside the header chunk, and at 33, where that chunk ends (8 + 25). Further on they fall at
    // half the file, before the 12-byte IEND chunk, and one byte short of the end.
    for (size_t cut : {size_t{0}, size_t{7}, size_t{8}, size_t{20}, size_t{33}, good.size() / 2,
                       good.size() - 12, good.size() - 1})
        cases.emplace_back("cut at " + std::to_string(cut),
                           std::vector<uint8_t>(good.begin(), good.begin() + cut));
    std::vector<uint8_t> bad_crc = good;
    // Signature 8, length 4, type 4 and data 13 make 29, the first byte of the header chunk's
    // checksum.
    bad_crc[29] ^= 1;
    cases.emplace_back("IHDR checksum", bad_crc);
    cases.emplace_back("side beyond the limit", make_png({100000, 1, 8, 0, std::vector<uint8_t>(100000, 1)}));
    // Sizes within the side limit whose pixels the file could never hold: refused before the
    // rows are allocated.
    cases.emplace_back("huge promise, tiny data",
                       make_png({16384, 16384, 8, 6, std::vector<uint8_t>(16384 * 4, 0)}));
    // Each side is half of the 16384 used above, but together they make 67,108,864 pixels. The
    // 1024 bytes given, spread over 8192 rows, round down to none per row, so the packed data
    // consists of filter bytes alone.
    cases.emplace_back("pixel count beyond the limit",
                       make_png({8192, 8192, 1, 0, std::vector<uint8_t>(1024, 0)}));
    // Palette pictures may have 1, 2, 4 or 8 bits per pixel; 3 is not among them.
    PngSpec bad_depth{1, 1, 8, 3, {0}, {1, 2, 3}};
    bad_depth.depth = 3;
    cases.emplace_back("palette at a bad depth", make_png(bad_depth));
    cases.emplace_back("index beyond a missing palette", make_png({1, 1, 8, 3, {0}}));
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        EXPECT_THROW(read_png(bytes), ImageError);
    }
}

// One bit of palette per pixel becomes four bytes: a few kilobytes of file that would decode to
// 134 MB are refused before the pixels are allocated, while the same picture at 4 megapixels,
// and a busier one that its file backs, still read.
TEST(PngTest, ADecodedSizeFarBeyondTheFilesIsRefused) {
    const std::vector<uint8_t> palette = {0, 0, 0, 255, 255, 255};
    const std::vector<uint8_t> bomb =
        make_png({8192, 4096, 1, 3, std::vector<uint8_t>(1024 * 4096, 0), palette});
    // Makes sure that the fixture is what the test needs: 134,217,728 decoded bytes from under
    // 204,800 is more than 655 to 1.
    ASSERT_LT(bomb.size(), 200u * 1024u);
    // The message is checked as well as the type, because an ImageError raised for another reason
    // would otherwise pass.
    try {
        read_png(bomb);
        ADD_FAILURE() << "a " << bomb.size() << "-byte file decoding to 134 MB was read";
    } catch (const ImageError& e) {
        EXPECT_NE(std::string(e.what()).find("too large for the size of its file"), std::string::npos)
            << e.what();
    }
    const Image small = read_png(make_png({2048, 2048, 1, 3, std::vector<uint8_t>(256 * 2048, 0), palette}));
    EXPECT_EQ(small.width, 2048);
    EXPECT_EQ(small.argb.size(), 2048u * 2048u);
    // Noise hardly compresses: 6 megapixels from a file of about 1.5 MB.
    std::vector<uint8_t> noise(384 * 4096);
    // A fixed starting value gives the same file on each run. The arithmetic wraps at 32 bits, and
    // the top byte is taken because the low bits of such a generator repeat after few steps.
    uint32_t x = 12345;
    for (uint8_t& b : noise) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    // A row of 3072 one-bit pixels takes 384 bytes, so the 1,572,864 bytes of noise give
    // 12,582,912 pixels, or 32 decoded bytes for each packed one. A limit on that ratio must let
    // such a picture through.
    const Image busy = read_png(make_png({3072, 4096, 1, 3, noise, palette}));
    EXPECT_EQ(busy.argb.size(), 3072u * 4096u);
}

// The largest single allocation made while a watch is on, by any code in the process.
std::atomic<bool> watching_allocations{false};
// Atomic because the hook runs on whichever thread allocates.
std::atomic<size_t> largest_allocation{0};
void note_allocation(const volatile void*, size_t size) {
    if (!watching_allocations.load(std::memory_order_relaxed)) return;
    size_t seen = largest_allocation.load(std::memory_order_relaxed);
    // A failed exchange reloads seen, so the loop ends once this size is stored or another thread
    // has recorded one at least as large. Nothing in here may allocate, since that would call the
    // hook again.
    while (size > seen && !largest_allocation.compare_exchange_weak(seen, size)) {
    }
}
// The hooks are installed as a pair, so this one exists although frees are of no interest.
void note_free(const volatile void*) {}

// A chunk that declares gigabytes in a file of a hundred bytes is refused without an allocation
// of its declared size; ancillary chunks of every kind around the pixels change nothing.
TEST(PngTest, ChunkLengthsBeyondTheFileAllocateNothingOfThatSize) {
    // A weak function that no library defines has a null address, so this test shows whether the
    // sanitizer is linked in.
    if (__sanitizer_install_malloc_and_free_hooks == nullptr) GTEST_SKIP() << "needs the sanitizer build";
    // Static, so that the hooks are installed once per process even if the test is repeated.
    static const bool hooked = __sanitizer_install_malloc_and_free_hooks(&note_allocation, &note_free) != 0;
    ASSERT_TRUE(hooked);
    std::vector<uint8_t> head = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    put_chunk(head, "IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0, 0});
    std::vector<std::pair<std::string, std::vector<uint8_t>>> cases;
    for (const char* type : {"sPLT", "iCCP", "zTXt", "tEXt", "iTXt", "eXIf", "prVt"}) {
        std::vector<uint8_t> bytes = head;
        // The declared length is about 1.9 GB, while the whole file is padded to 114 bytes below.
        put_be32(bytes, 1936946035u); // "ssss"
        bytes.insert(bytes.end(), type, type + 4);
        bytes.insert(bytes.end(), {'s', 0, 8, 0, 0, 0, 0, 0});
        bytes.resize(114, 0);
        cases.emplace_back(type, bytes);
    }
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        // The cases are already built and the trace is set, so what is measured is the read
        // itself, with the exception it throws. The 64 KB bound leaves room for ordinary working
        // buffers.
        largest_allocation = 0;
        watching_allocations = true;
        EXPECT_THROW(read_png(bytes), ImageError);
        watching_allocations = false;
        EXPECT_LT(largest_allocation.load(), size_t{64} * 1024);
    }

    // Whole ancillary chunks (text, a compressed profile, gamma) before and after the pixels.
    const std::vector<uint8_t> plain = make_png({2, 2, 8, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}});
    // The first 33 bytes are the signature and the header chunk, so the extra chunks land between
    // the header and the pixels.
    std::vector<uint8_t> busy(plain.begin(), plain.begin() + 33);
    put_chunk(busy, "gAMA", {0, 0, 0xB1, 0x8F});
    put_chunk(busy, "tEXt", {'T', 'i', 't', 'l', 'e', 0, 'x'});
    // A profile chunk starts with a name, its closing zero and the compression method; the zlib
    // data follows. What it unpacks to is 100,000 equal bytes and no real profile, yet the picture
    // must still read.
    std::vector<uint8_t> profile = {'p', 0, 0};
    std::vector<uint8_t> junk(100000, 7);
    uLongf packed_size = compressBound(static_cast<uLong>(junk.size()));
    std::vector<uint8_t> packed(packed_size);
    compress(packed.data(), &packed_size, junk.data(), static_cast<uLong>(junk.size()));
    profile.insert(profile.end(), packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packed_size));
    put_chunk(busy, "iCCP", profile);
    // Copies the pixel chunk without the closing 12-byte IEND, so that one more text chunk can
    // stand between them.
    busy.insert(busy.end(), plain.begin() + 33, plain.end() - 12);
    put_chunk(busy, "tEXt", {'A', 0, 'b'});
    busy.insert(busy.end(), plain.end() - 12, plain.end());
    EXPECT_EQ(read_png(busy).argb, read_png(plain).argb);
}

TEST(PngTest, MissingFileIsAnImageError) {
    test::TempDir dir;
    EXPECT_THROW(read_png_file(dir / "none.png"), ImageError);
}

// --- BMP fixtures ---------------------------------------------------------------------------

void put_le(std::vector<uint8_t>& out, uint32_t v, int bytes) {
    // BMP stores the lowest byte first. Only the low bytes asked for are written, so 5 in two
    // bytes gives 05 00.
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// One BMP variant. The masks are in the order red, green, blue and count only with bit fields; a
// header size of 12 means the old core header, which has no compression field.
struct BmpSpec {
    const char* name;
    int bits;
    uint32_t header_size;
    uint32_t compression; // 0 plain, 3 bit fields
    std::array<uint32_t, 3> masks;
};

constexpr int bmp_w = 5; // odd, so that rows carry padding
constexpr int bmp_h = 3;

// The value stored for pixel (x, y): a palette index, or the packed pixel word.
uint32_t stored_value(const BmpSpec& s, int x, int y) {
    // Indexes wrap at the palette size: at 1 bit, pixel (3, 1) gives 5 % 2 = 1. In the wider forms
    // each channel stays within its own bits for this 5 by 3 picture. The 32-bit word also carries
    // 0xA5 in its top byte, so a reader that failed to ignore the byte in the plain form would
    // show it.
    switch (s.bits) {
    case 1:
    case 4:
    case 8:
        return static_cast<uint32_t>(x + 2 * y) % (1u << s.bits);
    case 16:
        return static_cast<uint32_t>(x * 6 << 11 | y * 20 << 5 | (x + y) * 3) & 0xFFFF;
    case 24:
        return static_cast<uint32_t>(x * 40 << 16 | y * 70 << 8 | x * y * 13);
    default:
        return static_cast<uint32_t>(0xA5000000u | x * 40 << 16 | y * 70 << 8 | (x + 1) * (y + 3));
    }
}

// The multipliers are odd, so no two of the 256 entries are alike and a wrong index shows as a
// wrong colour. Entry 3 is 111, 17, 159.
uint32_t palette_colour(uint32_t i) {
    return (i * 37 % 256) << 16 | (i * 91 % 256) << 8 | (i * 53 % 256);
}

// Scales a masked channel to 0..255, rounded to the nearest level. With the mask 0x7C00 a stored
// 12 gives 12 * 255 / 31 = 98 with 22 left over; twice 22 is at least 31, so the result is 99. The
// mask must be one unbroken run of bits, and an empty one returns early because the search for its
// lowest bit would never end. The widest here has ten bits, so the product fits easily.
uint32_t level(uint32_t value, uint32_t mask) {
    if (mask == 0) return 0;
    int shift = 0;
    while (!(mask >> shift & 1)) ++shift;
    const uint32_t max = mask >> shift;
    return ((value & mask) >> shift) * 255 / max + (((value & mask) >> shift) * 255 % max * 2 >= max ? 1 : 0);
}

uint32_t expected_pixel(const BmpSpec& s, int x, int y) {
    const uint32_t v = stored_value(s, x, y);
    if (s.bits <= 8) return palette_colour(v);
    if (s.bits == 24) return v;
    std::array<uint32_t, 3> m = s.masks;
    // A plain file states no masks, so the format's fixed ones apply: 5-5-5 for 16 bits and one
    // byte per channel for 32.
    if (s.compression == 0)
        m = s.bits == 16 ? std::array<uint32_t, 3>{0x7C00, 0x03E0, 0x001F}
                         : std::array<uint32_t, 3>{0xFF0000, 0xFF00, 0xFF};
    return level(v, m[0]) << 16 | level(v, m[1]) << 8 | level(v, m[2]);
}

std::vector<uint8_t> make_bmp(const BmpSpec& s, bool top_down, int palette_size = -1) {
    // A negative palette_size asks for the full palette, 256 entries at 8 bits. A smaller count
    // leaves some pixels pointing past its end.
    const uint32_t colours =
        s.bits <= 8 ? (palette_size < 0 ? 1u << s.bits : static_cast<uint32_t>(palette_size)) : 0;
    std::vector<uint8_t> info;
    if (s.header_size == 12) {
        put_le(info, 12, 4);
        put_le(info, bmp_w, 2);
        put_le(info, bmp_h, 2);
        put_le(info, 1, 2);
        put_le(info, static_cast<uint32_t>(s.bits), 2);
    } else {
        put_le(info, s.header_size, 4);
        put_le(info, bmp_w, 4);
        // A negative height marks rows stored from the top down: -3 is written as 0xFFFFFFFD.
        put_le(info, static_cast<uint32_t>(top_down ? -bmp_h : bmp_h), 4);
        put_le(info, 1, 2);
        put_le(info, static_cast<uint32_t>(s.bits), 2);
        put_le(info, s.compression, 4);
        put_le(info, 0, 4);
        put_le(info, 2835, 4);
        put_le(info, 2835, 4);
        // Zero colours in this field stands for the full palette of the depth; a shortened palette
        // must state its count.
        put_le(info, s.bits <= 8 && colours == (1u << s.bits) ? 0 : colours, 4);
        put_le(info, 0, 4);
        // Headers longer than 40 bytes hold the masks themselves, right after the first 40 bytes,
        // and the resize below fills the rest with zeros. With a 40-byte header the masks follow
        // it instead, so they are added after the resize, which would otherwise cut them off.
        if (s.header_size > 40) {
            for (uint32_t m : s.masks) put_le(info, m, 4);
        }
        info.resize(s.header_size, 0);
        if (s.header_size == 40 && s.compression == 3) {
            for (uint32_t m : s.masks) put_le(info, m, 4);
        }
    }
    for (uint32_t i = 0; i < colours; ++i) {
        const uint32_t c = palette_colour(i);
        // Core headers use three bytes per palette entry, the others four with the last one zero.
        // The lowest byte goes first, which gives the order blue, green, red.
        put_le(info, c, s.header_size == 12 ? 3 : 4);
    }
    std::vector<uint8_t> pixels;
    // Rows are padded to a multiple of four bytes: at 24 bits, 120 bits round up to 16 bytes for
    // 15 of data.
    const size_t row_bytes = (bmp_w * s.bits + 31) / 32 * 4;
    for (int r = 0; r < bmp_h; ++r) {
        // Without top_down the last row is stored first, so stored row 0 holds y = 2.
        const int y = top_down ? r : bmp_h - 1 - r;
        std::vector<uint8_t> row(row_bytes, 0);
        for (int x = 0; x < bmp_w; ++x) {
            const uint32_t v = stored_value(s, x, y);
            if (s.bits < 8) {
                const int bit = x * s.bits;
                // The leftmost pixel takes the highest bits. At 4 bits, pixel 0 is shifted by 4
                // and pixel 1 by 0 within the same byte.
                row[bit / 8] |= static_cast<uint8_t>(v << (8 - s.bits - bit % 8));
            } else {
                for (int b = 0; b < s.bits / 8; ++b)
                    row[x * (s.bits / 8) + b] = static_cast<uint8_t>(v >> (8 * b));
            }
        }
        pixels.insert(pixels.end(), row.begin(), row.end());
    }
    std::vector<uint8_t> out = {'B', 'M'};
    put_le(out, static_cast<uint32_t>(14 + info.size() + pixels.size()), 4);
    put_le(out, 0, 4);
    // The pixel offset counts from the start of the file: 14 bytes of file header, then the info
    // header with any masks and palette.
    put_le(out, static_cast<uint32_t>(14 + info.size()), 4);
    out.insert(out.end(), info.begin(), info.end());
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

// The damage test below takes the 8-bit entry by its index, 3, so a new entry belongs after that
// one.
const BmpSpec bmp_specs[] = {
    {"1 bit, core header", 1, 12, 0, {}},
    {"1 bit", 1, 40, 0, {}},
    {"4 bits, latest header", 4, 124, 0, {}},
    {"8 bits", 8, 40, 0, {}},
    {"16 bits, 5-5-5", 16, 40, 0, {}},
    {"16 bits, 5-6-5 bit fields after the header", 16, 40, 3, {0xF800, 0x07E0, 0x001F}},
    {"24 bits, core header", 24, 12, 0, {}},
    {"24 bits", 24, 40, 0, {}},
    {"32 bits, fourth byte ignored", 32, 40, 0, {}},
    {"32 bits, swapped bit fields in the header", 32, 108, 3, {0x000000FF, 0x0000FF00, 0x00FF0000}},
    {"32 bits, narrow bit fields", 32, 56, 3, {0x3FF00000, 0x000FFC00, 0x000003FF}},
};

TEST(BmpTest, EveryDepthAndRowOrderDecodesToTheWrittenPixels) {
    for (const BmpSpec& s : bmp_specs) {
        for (bool top_down : {false, true}) {
            if (top_down && s.header_size == 12) continue; // the core header has no top-down form
            SCOPED_TRACE(std::string(s.name) + (top_down ? ", top-down" : ", bottom-up"));
            const Image image = read_bmp(make_bmp(s, top_down));
            ASSERT_EQ(image.width, bmp_w);
            ASSERT_EQ(image.height, bmp_h);
            // Both sides count y from the top, so a reader that mixed up the row orders would fail
            // here.
            for (int y = 0; y < bmp_h; ++y)
                for (int x = 0; x < bmp_w; ++x)
                    EXPECT_EQ(image.argb_at(x, y), expected_pixel(s, x, y)) << "at " << x << ", " << y;
        }
    }
}

TEST(BmpTest, DamagedFilesAreRefused) {
    const BmpSpec eight = bmp_specs[3];
    const std::vector<uint8_t> good = make_bmp(eight, false);
    ASSERT_NO_THROW(read_bmp(good));
    // Changes a copy of the good file, lowest byte first. Offsets count from the start of the
    // file, where the info header begins at 14: width is at 18, height at 22, depth at 28,
    // compression at 30 and the colour count at 46.
    const auto patched = [&](size_t at, uint32_t value, int bytes = 4) {
        std::vector<uint8_t> b = good;
        for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<uint8_t>(value >> (8 * i));
        return b;
    };
    // Each case breaks one thing. Cutting 4 bytes leaves the last 8-byte row too short for its 5
    // pixels. The height 0x80000000 has no positive counterpart in 32 bits. 16000 rows would need
    // 128,000 bytes of pixels. A pixel offset of 70 leaves 16 bytes, four entries, for a palette
    // of 256. The offset 0xFFFFFF00 would wrap round in 32-bit sums. The short palette has 4
    // entries while the pixels use indexes up to 8.
    const std::pair<const char*, std::vector<uint8_t>> cases[] = {
        {"pixels cut short", std::vector<uint8_t>(good.begin(), good.end() - 4)},
        {"header cut short", std::vector<uint8_t>(good.begin(), good.begin() + 30)},
        {"not a bitmap", patched(0, 'X', 1)},
        {"unknown header size", patched(14, 20)},
        {"zero width", patched(18, 0)},
        {"negative width", patched(18, static_cast<uint32_t>(-5))},
        {"zero height", patched(22, 0)},
        {"most negative height", patched(22, 0x80000000u)},
        {"side beyond the limit", patched(18, 100000)},
        {"more rows than the file holds", patched(22, 16000)},
        {"two planes", patched(26, 2, 2)},
        {"unsupported depth", patched(28, 2, 2)},
        {"run-length compression", patched(30, 1)},
        {"bit fields on a palette image", patched(30, 3)},
        {"more colours than the depth allows", patched(46, 300)},
        {"palette reaching past the pixels", patched(10, 14 + 40 + 16)},
        {"pixel offset past the end", patched(10, 0xFFFFFF00u)},
        {"index outside a short palette", make_bmp(eight, false, 4)},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        EXPECT_THROW(read_bmp(bytes), ImageError);
    }
}

} // namespace
} // namespace kv::platform
