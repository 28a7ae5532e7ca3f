#include "platform/gui/image/image.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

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
    constexpr long max_file_bytes = static_cast<long>(max_image_pixels * 4 + (1 << 20));
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) throw ImageError("Cannot open " + path + ": " + std::strerror(errno));
    if (std::fseek(file.get(), 0, SEEK_END) != 0) throw ImageError("Cannot read " + path);
    const long size = std::ftell(file.get());
    if (size < 0 || size > max_file_bytes)
        throw ImageError("Cannot read " + path + ": the file is too large");
    std::rewind(file.get());
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (!bytes.empty() && std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size())
        throw ImageError("Cannot read " + path);
    return bytes;
}

} // namespace kv::platform
