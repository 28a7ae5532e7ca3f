#pragma once
// Songs the tests and test tools write as Standard MIDI Files: one track at 500 ticks a quarter,
// so that a tick is a millisecond at the default tempo of 120 beats a minute.

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace kv::test {

// A delta time or length as the file writes it: seven bits a byte, the highest first.
inline void put_smf_variable(std::vector<uint8_t>& out, uint32_t value) {
    uint8_t bytes[5];
    int n = 0;
    bytes[n++] = value & 0x7F;
    while ((value >>= 7) != 0) bytes[n++] = static_cast<uint8_t>(0x80 | (value & 0x7F));
    while (n > 0) out.push_back(bytes[--n]);
}

// Writes the track's events, ended, as the file's one track; false when the file was not written
// whole.
inline bool write_smf_song(const std::string& path, std::vector<uint8_t> track) {
    track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
    std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xF4, 'M', 'T', 'r', 'k'};
    const auto size = static_cast<uint32_t>(track.size());
    file.insert(file.end(), {static_cast<uint8_t>(size >> 24), static_cast<uint8_t>(size >> 16),
                             static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)});
    file.insert(file.end(), track.begin(), track.end());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    return out.good();
}

} // namespace kv::test
