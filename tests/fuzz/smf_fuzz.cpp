// fuzz-link: kv_modules_control
// Feeds arbitrary bytes to the Standard MIDI File reader. Whatever the bytes, nothing may crash or
// read outside the file, every problem is listed once, and an accepted file's cursor yields every
// channel message and tempo it counted, in time order, that a player can time without dividing
// by zero.

#include "modules/control/smf_file.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

void fuzz_reader(const uint8_t* data, size_t size) {
    // A copy of exactly the input's size, so that the sanitizer sees any read past its end.
    const std::vector<uint8_t> bytes(data, data + size);
    const kv::smf_song song = kv::read_smf(bytes.data(), bytes.size());
    for (size_t i = 0; i < song.problems.size(); ++i)
        for (size_t j = i + 1; j < song.problems.size(); ++j) check(song.problems[i] != song.problems[j]);
    if (!song.error.empty()) {
        check(song.tracks.empty() && song.event_count == 0);
        return;
    }
    check((song.ticks_per_quarter > 0) != (song.ticks_per_second > 0.0));
    check(song.tracks_read >= 0 && song.tracks_read <= kv::smf_max_tracks);
    kv::smf_cursor cursor;
    cursor.reset(song);
    size_t count = 0;
    kv::smf_event p;
    for (; !cursor.done(); cursor.next(), ++count) {
        const kv::smf_event& e = cursor.event();
        check(e.track < song.tracks_read);
        check(e.tick <= song.end_tick);
        if (count > 0) check(p.tick < e.tick || (p.tick == e.tick && p.track <= e.track));
        p = e;
        if (e.kind == kv::smf_event::tempo) {
            check(e.data > 0 && e.data < (1u << 24));
        } else {
            const uint32_t status = e.data & 0xFF;
            check(status >= 0x80 && status < 0xF0);
            check(((e.data >> 8) & 0x80) == 0 && ((e.data >> 16) & 0x80) == 0 && (e.data >> 24) == 0);
        }
    }
    check(count == song.event_count);
}

void fuzz_numbers(const uint8_t* data, size_t size) {
    if (size < 4) return;
    const uint32_t n = (static_cast<uint32_t>(data[0]) << 24 | static_cast<uint32_t>(data[1]) << 16 |
                        static_cast<uint32_t>(data[2]) << 8 | data[3]) &
                       0x0FFFFFFF;
    std::vector<uint8_t> out;
    kv::append_smf_number(out, n);
    size_t pos = 0;
    uint32_t back = 0;
    check(kv::read_smf_number(out.data(), out.size(), pos, back));
    check(back == n && pos == out.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_reader(data, size);
    fuzz_numbers(data, size);
    return 0;
}
