#pragma once
// WAV files made byte by byte for the wave reader, player and recorder tests: little-endian
// fields, RIFF chunks and the bodies of the "fmt " and "smpl" chunks. Header only.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv::test {

inline std::string le16(uint32_t v) {
    return {static_cast<char>(v), static_cast<char>(v >> 8)};
}
inline std::string le32(uint32_t v) {
    return le16(v) + le16(v >> 16);
}
// A chunk as it stands in a file: id, size, data and the pad byte of an odd size.
inline std::string chunk(std::string_view id, std::string_view data) {
    std::string out = std::string(id) + le32(static_cast<uint32_t>(data.size())) + std::string(data);
    if (data.size() % 2) out += '\0';
    return out;
}
// A whole file: the "RIFF" chunk of form "WAVE" around the given chunks.
inline std::string wave(std::string_view chunks) {
    return chunk("RIFF", "WAVE" + std::string(chunks));
}
// The body of a "fmt " chunk; tag 1 is PCM, 3 float.
inline std::string fmt_data(int tag, int channels, int bits, uint32_t rate = 8000) {
    const int block = bits * channels / 8;
    return le16(tag) + le16(channels) + le32(rate) + le32(rate * block) + le16(block) + le16(bits);
}
// The body of a "smpl" chunk that claims `loops` loops and holds one, over frames [start, end).
inline std::string smpl_data(uint32_t loops, uint32_t start, uint32_t end) {
    return std::string(28, '\0') + le32(loops) + le32(0) + le32(0) + le32(0) + le32(start) + le32(end) +
           le32(0) + le32(0);
}
// 16-bit samples as a "data" chunk holds them.
inline std::string pcm16(const std::vector<int16_t>& samples) {
    std::string out;
    for (int16_t s : samples) out += le16(static_cast<uint16_t>(s));
    return out;
}
// Values that differ from their neighbours in no regular way, inside what a 16-bit file keeps
// through a recording (|v| <= 32735).
inline std::vector<int16_t> noise(size_t count, uint32_t seed) {
    std::vector<int16_t> out(count);
    uint32_t x = seed;
    for (auto& v : out) {
        x = x * 1664525u + 1013904223u;
        v = static_cast<int16_t>(static_cast<int32_t>(x >> 16) % 32001 - 16000);
    }
    return out;
}

} // namespace kv::test
