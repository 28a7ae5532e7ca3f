#include "platform/gui/image/image.h"

#include "platform/framework/disk_file.h"

namespace kv::platform {

Image image_from_surface(const Surface& surface) {
    Image image;
    image.format = PixelFormat::argb32;
    image.width = surface.width();
    image.height = surface.height();
    image.argb.resize(static_cast<size_t>(image.width) * image.height);
    for (int y = 0; y < image.height; ++y) {
        const uint32_t* src = surface.row(y);
        uint32_t* dst = image.argb.data() + static_cast<size_t>(y) * image.width;
        for (int x = 0; x < image.width; ++x) dst[x] = src[x] & 0x00FFFFFFu;
    }
    return image;
}

std::vector<uint8_t> read_image_file(const std::string& path) {
    // A compressed image is never bigger than its pixels, so this bounds any file worth reading.
    constexpr uint64_t max_file_bytes = uint64_t{max_image_pixels} * 4 + (1 << 20);
    // Through the disk file, as every reader: what is not a regular file (a named pipe, which would
    // hold the reader for ever, a device, a folder) is refused at once, by name and cause.
    try {
        DiskFile file(path, DiskFile::Mode::read);
        const uint64_t size = file.GetLength();
        if (size > max_file_bytes) throw ImageError("Cannot read " + path + ": the file is too large");
        std::vector<uint8_t> bytes(static_cast<size_t>(size));
        if (file.Read(bytes.data(), bytes.size()) != bytes.size()) throw ImageError("Cannot read " + path);
        return bytes;
    } catch (const FileException& e) {
        throw ImageError(std::string("Cannot open ") + e.what());
    }
}

} // namespace kv::platform
