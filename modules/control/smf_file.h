#pragma once
// Standard MIDI Files: a whole-file reader that turns a file's tracks into one list of events
// merged by time, and the pieces a writer needs (variable-length numbers, the recorder's header).
//
// The reader trusts nothing in the file: every length and count is checked against the bytes
// that are there. A damaged track stops at the damage while the others play on; a file that
// cannot be timed (division 0) is refused. Each problem found is listed once per reading, in the
// order found, so a player can report it once per load however often it loops.
//
// Threads: plain functions without shared state; reading allocates, so it runs where a module
// opens (engine start), never on the audio path.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kv {

// At most this many tracks are played; further ones are ignored with one problem.
inline constexpr int32_t smf_max_tracks = 50;

struct smf_event {
    enum kind_type : uint8_t { channel = 0, tempo = 1 };
    uint64_t tick = 0;
    uint16_t track = 0;
    kind_type kind = channel;
    // channel: the MIDI word (status | data1 << 8 | data2 << 16); tempo: microseconds per quarter.
    uint32_t data = 0;
};

struct smf_song {
    // Empty when the file can be played; else why not (nothing else is then set).
    std::string error;
    // Ticks per quarter note for a metrical division; 0 for a frame-based one.
    int32_t ticks_per_quarter = 0;
    // Ticks per second for a frame-based division (frames per second x ticks per frame, with
    // the 29.97 frame rate for -29); 0 for a metrical one.
    double ticks_per_second = 0.0;
    int32_t format = 0;
    int32_t tracks_read = 0;
    // Channel messages and tempo changes of every track, by tick; within a tick earlier tracks
    // first, and within a track the file's order. Tempo events of 0 microseconds are left out.
    std::vector<smf_event> events;
    // The tick of the last event of any track (meta and system-exclusive events included): the
    // song ends there.
    uint64_t end_tick = 0;
    // Problems found while reading, each once.
    std::vector<std::string> problems;
};

smf_song read_smf(const uint8_t* bytes, size_t size);

// Appends n as a variable-length number (seven bits a byte, most significant first).
void append_smf_number(std::vector<uint8_t>& out, uint32_t n);

// Reads a variable-length number of at most four bytes at pos (before end); false when it runs
// past end or is longer than four bytes. pos moves past it on success.
bool read_smf_number(const uint8_t* bytes, size_t end, size_t& pos, uint32_t& n) noexcept;

// The recorder's header chunk and track chunk header: format 0, one track, 1 ms ticks (25 frames
// of 40 ticks a second); track_length is the byte count of the track's data.
void make_smf_recording_header(uint8_t out[22], uint32_t track_length) noexcept;

} // namespace kv
