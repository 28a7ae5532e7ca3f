#include "platform/gui/image/png.h"

#include "platform/framework/safe_write.h"

#include <new>
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <string>

namespace kv::platform {

namespace {

// libpng reports errors by longjmp. Every function that calls into libpng below has only
// trivially destructible locals between its setjmp and the calls, and returns false on an error;
// the C++ objects live in its callers.

struct MemoryReader {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

struct ErrorText {
    char text[200];
};

void on_error(png_structp png, png_const_charp message) {
    auto* error = static_cast<ErrorText*>(png_get_error_ptr(png));
    std::snprintf(error->text, sizeof error->text, "%s", message ? message : "damaged file");
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void read_from_memory(png_structp png, png_bytep out, size_t count) {
    auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
    if (count > reader->size - reader->pos) png_error(png, "the file is truncated");
    std::memcpy(out, reader->data + reader->pos, count);
    reader->pos += count;
}

// Decoded bytes allowed for each byte of a file, and decoded bytes always allowed.
constexpr uint64_t png_max_expansion = 256;
constexpr uint64_t png_free_bytes = uint64_t{16} << 20;

struct ReadState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    MemoryReader reader{};
    ErrorText error{};
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    bool grey = false; // the output is one grey byte per pixel
    size_t input_bytes = 0;
};

// Reads the header and sets the transforms; fills width, height and grey.
bool read_header(ReadState& s) {
    if (setjmp(png_jmpbuf(s.png))) return false;
    png_set_user_limits(s.png, max_image_side, max_image_side);
    // Only the pixels, their palette and its transparency are used. Every other chunk is skipped
    // unread: libpng would allocate the length an ancillary chunk declares (gigabytes for a few
    // bytes of file) before finding that the file ends long before it, and would inflate
    // compressed text and colour profiles to megabytes. Skipping reads a chunk through a small
    // fixed buffer, so a declared length beyond the file only ends the read as truncated.
    png_set_keep_unknown_chunks(s.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_read_fn(s.png, &s.reader, &read_from_memory);
    png_read_info(s.png, s.info);
    int bit_depth = 0, colour_type = 0;
    png_get_IHDR(s.png, s.info, &s.width, &s.height, &bit_depth, &colour_type, nullptr, nullptr, nullptr);
    const int channels = png_get_channels(s.png, s.info);
    const bool has_trns = png_get_valid(s.png, s.info, PNG_INFO_tRNS) != 0;

    if (s.width == 0 || s.height == 0 || s.width > static_cast<png_uint_32>(max_image_side) ||
        s.height > static_cast<png_uint_32>(max_image_side) ||
        static_cast<size_t>(s.width) * s.height > max_image_pixels)
        png_error(s.png, "the image is too large");
    // Deflate expands at most about 1032 times; a header promising more pixel data than the file
    // could hold is damaged, and is refused before its rows are allocated.
    const uint64_t row_bytes = (static_cast<uint64_t>(s.width) * channels * bit_depth + 7) / 8 + 1;
    if (row_bytes * s.height > static_cast<uint64_t>(s.input_bytes) * 1032 + 4096)
        png_error(s.png, "the file is truncated");

    s.grey = colour_type == PNG_COLOR_TYPE_GRAY && !has_trns;
    png_set_strip_16(s.png);
    png_set_packing(s.png);
    if (s.grey) {
        png_set_expand_gray_1_2_4_to_8(s.png);
    } else {
        png_set_expand(s.png);
        if (colour_type == PNG_COLOR_TYPE_GRAY || colour_type == PNG_COLOR_TYPE_GRAY_ALPHA)
            png_set_gray_to_rgb(s.png);
        png_set_filler(s.png, 0xFF, PNG_FILLER_AFTER);
    }
    png_set_interlace_handling(s.png);
    png_read_update_info(s.png, s.info);
    if (png_get_rowbytes(s.png, s.info) != static_cast<size_t>(s.width) * (s.grey ? 1 : 4))
        png_error(s.png, "unsupported pixel layout");
    // The transforms expand further (a bit of grey becomes four bytes of colour), so the decoded
    // image is bounded by the file's size as well: any image up to 4 megapixels, and beyond that
    // no more than 256 bytes for each byte of the file.
    const uint64_t decoded = static_cast<uint64_t>(s.width) * s.height * (s.grey ? 1 : 4);
    if (decoded > static_cast<uint64_t>(s.input_bytes) * png_max_expansion + png_free_bytes)
        png_error(s.png, "the image is too large for the size of its file");
    return true;
}

bool read_rows(ReadState& s, png_bytepp rows) {
    if (setjmp(png_jmpbuf(s.png))) return false;
    png_read_image(s.png, rows);
    png_read_end(s.png, nullptr);
    return true;
}

class ReadGuard {
  public:
    explicit ReadGuard(ReadState& s) : s_(s) {}
    ~ReadGuard() { png_destroy_read_struct(&s_.png, &s_.info, nullptr); }
    ReadGuard(const ReadGuard&) = delete;
    ReadGuard& operator=(const ReadGuard&) = delete;

  private:
    ReadState& s_;
};

struct WriteState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ErrorText error{};
    std::vector<uint8_t>* out = nullptr;
};

void write_to_memory(png_structp png, png_bytep data, size_t count) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    try {
        out->insert(out->end(), data, data + count);
    } catch (...) {
        // Whatever the vector throws (memory, a size past its limit) must not unwind through
        // libpng's C frames: it is reported the way libpng expects.
        png_error(png, "out of memory");
    }
}

void flush_nothing(png_structp) {}

bool write_rows(WriteState& s, int width, int height, int colour_type, png_bytepp rows) {
    if (setjmp(png_jmpbuf(s.png))) return false;
    png_set_write_fn(s.png, s.out, &write_to_memory, &flush_nothing);
    png_set_IHDR(s.png, s.info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 colour_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(s.png, s.info);
    png_write_image(s.png, rows);
    png_write_end(s.png, nullptr);
    return true;
}

std::vector<uint8_t> encode(int width, int height, int colour_type, std::vector<uint8_t>& bytes,
                            size_t row_bytes) {
    if (width <= 0 || height <= 0) throw ImageError("Cannot write an empty image as PNG");
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) rows[static_cast<size_t>(y)] = bytes.data() + y * row_bytes;
    std::vector<uint8_t> out;
    WriteState s;
    s.out = &out;
    s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s.error, &on_error, &on_warning);
    if (!s.png) throw ImageError("Cannot write PNG: out of memory");
    s.info = png_create_info_struct(s.png);
    const bool ok = s.info && write_rows(s, width, height, colour_type, rows.data());
    png_destroy_write_struct(&s.png, &s.info);
    if (!ok) throw ImageError(std::string("Cannot write PNG: ") + s.error.text);
    return out;
}

} // namespace

Image read_png(std::span<const uint8_t> bytes) {
    if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0) throw ImageError("Not a PNG file");
    ReadState s;
    s.reader = {bytes.data(), bytes.size(), 0};
    s.input_bytes = bytes.size();
    s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s.error, &on_error, &on_warning);
    if (!s.png) throw ImageError("Cannot read PNG: out of memory");
    ReadGuard guard(s);
    s.info = png_create_info_struct(s.png);
    if (!s.info) throw ImageError("Cannot read PNG: out of memory");
    if (!read_header(s)) throw ImageError(std::string("Damaged PNG file: ") + s.error.text);

    Image image;
    image.width = static_cast<int>(s.width);
    image.height = static_cast<int>(s.height);
    const size_t pixel_count = static_cast<size_t>(s.width) * s.height;
    // The rows are decoded straight into the image's own pixels, colour converted in place: one
    // copy of the image, never two.
    uint8_t* decoded = nullptr;
    if (s.grey) {
        image.format = PixelFormat::grey8;
        image.grey.resize(pixel_count);
        decoded = image.grey.data();
    } else {
        image.format = PixelFormat::argb32;
        image.argb.resize(pixel_count);
        decoded = reinterpret_cast<uint8_t*>(image.argb.data());
    }
    const size_t row_bytes = static_cast<size_t>(s.width) * (s.grey ? 1 : 4);
    std::vector<png_bytep> rows(s.height);
    for (png_uint_32 y = 0; y < s.height; ++y) rows[y] = decoded + y * row_bytes;
    if (!read_rows(s, rows.data())) throw ImageError(std::string("Damaged PNG file: ") + s.error.text);
    if (s.grey) return image;
    for (uint32_t& pixel : image.argb) {
        uint8_t p[4];
        std::memcpy(p, &pixel, 4);
        pixel = static_cast<uint32_t>(255 - p[3]) << 24 | static_cast<uint32_t>(p[0]) << 16 |
                static_cast<uint32_t>(p[1]) << 8 | p[2];
    }
    return image;
}

Image read_png_file(const std::string& path) {
    const std::vector<uint8_t> bytes = read_image_file(path);
    try {
        return read_png(bytes);
    } catch (const ImageError& e) {
        throw ImageError(path + ": " + e.what());
    }
}

std::vector<uint8_t> write_png(const Image& image) {
    if (image.format == PixelFormat::grey8) {
        if (image.grey.size() != static_cast<size_t>(image.width) * image.height)
            throw ImageError("Cannot write PNG: the pixel count does not match the size");
        std::vector<uint8_t> bytes = image.grey;
        return encode(image.width, image.height, PNG_COLOR_TYPE_GRAY, bytes,
                      static_cast<size_t>(image.width));
    }
    if (image.argb.size() != static_cast<size_t>(image.width) * image.height)
        throw ImageError("Cannot write PNG: the pixel count does not match the size");
    std::vector<uint8_t> bytes(image.argb.size() * 4);
    for (size_t i = 0; i < image.argb.size(); ++i) {
        const uint32_t p = image.argb[i];
        bytes[i * 4] = static_cast<uint8_t>(p >> 16);
        bytes[i * 4 + 1] = static_cast<uint8_t>(p >> 8);
        bytes[i * 4 + 2] = static_cast<uint8_t>(p);
        bytes[i * 4 + 3] = static_cast<uint8_t>(255 - (p >> 24));
    }
    return encode(image.width, image.height, PNG_COLOR_TYPE_RGB_ALPHA, bytes,
                  static_cast<size_t>(image.width) * 4);
}

void write_png_file(const std::string& path, const Image& image) {
    write_file_safely(path, write_png(image));
}

void save_surface_png(const Surface& surface, const std::string& path) {
    std::vector<uint8_t> bytes(static_cast<size_t>(surface.width()) * surface.height() * 3);
    size_t i = 0;
    for (int y = 0; y < surface.height(); ++y) {
        const uint32_t* row = surface.row(y);
        for (int x = 0; x < surface.width(); ++x) {
            bytes[i++] = static_cast<uint8_t>(row[x] >> 16);
            bytes[i++] = static_cast<uint8_t>(row[x] >> 8);
            bytes[i++] = static_cast<uint8_t>(row[x]);
        }
    }
    write_file_safely(path, encode(surface.width(), surface.height(), PNG_COLOR_TYPE_RGB, bytes,
                                   static_cast<size_t>(surface.width()) * 3));
}

} // namespace kv::platform
