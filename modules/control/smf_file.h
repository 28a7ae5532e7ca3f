#pragma once
// Standard MIDI Files: a whole-file reader that checks a file's tracks and a cursor that plays
// their events merged by time, and the pieces a writer needs (variable-length numbers, the
// recorder's header).
//
// The reader trusts nothing in the file: every length and count is checked against the bytes
// that are there. A damaged track stops at the damage while the others play on; a file that
// cannot be timed (division 0) is refused. Each problem found is listed once per reading, in the
// order found, so a player can report it once per load however often it loops.
//
// Threads: plain functions without shared state; reading allocates, so it runs where a module
// opens (engine start), never on the audio path; a cursor may walk a song on any one thread.

#include <array>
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
    // Set with error when the file is no Standard MIDI File at all, or too large to be read: the
    // wrong file was given, rather than a damaged song.
    bool refused = false;
    // Ticks per quarter note for a metrical division; 0 for a frame-based one.
    int32_t ticks_per_quarter = 0;
    // Ticks per second for a frame-based division (frames per second x ticks per frame, with
    // the 29.97 frame rate for -29); 0 for a metrical one.
    double ticks_per_second = 0.0;
    int32_t format = 0;
    int32_t tracks_read = 0;
    // The file's bytes: the events are decoded from them as they play (smf_cursor), so a song
    // takes little more memory than its file. A list of decoded events took five to eight times
    // as much (a channel message with running status is two or three bytes).
    std::vector<uint8_t> bytes;
    // Where each track read lies in bytes: up to its end, or up to the event where it is damaged.
    struct track_span {
        size_t begin = 0;
        size_t end = 0;
    };
    std::vector<track_span> tracks;
    // Channel messages and tempo changes of every track (tempos of 0 microseconds left out).
    size_t event_count = 0;
    // The tick of the last event of any track (meta and system-exclusive events included): the
    // song ends there.
    uint64_t end_tick = 0;
    // Problems found while reading, each once.
    std::vector<std::string> problems;
};

// Reads a song, keeping the bytes (the pointer form copies them).
smf_song read_smf(std::vector<uint8_t> bytes);
smf_song read_smf(const uint8_t* bytes, size_t size);
// The whole file at path into out, allocated once at its size; false when it cannot be read.
bool read_whole_file(const std::string& path, std::vector<uint8_t>& out);

// The largest MIDI file read: songs hold a few hundred kilobytes at most, and the whole file is kept
// while it plays. A larger file is refused before anything of it is read.
inline constexpr uint64_t smf_max_file_bytes = uint64_t{64} << 20;
// The words every refusal of a Standard MIDI File by its first bytes gives.
inline constexpr const char* smf_not_a_midi_file = "This is NOT a Standard MIDI File";

// Reads the song at path as a player does: a file that is not a regular file or cannot be opened
// gives false and why (the system's cause without the path: "access denied (is a named pipe, not a
// file)"); a file whose first bytes
// are not a Standard MIDI File's header, or one larger than smf_max_file_bytes, is refused from its
// first bytes and its size (song.error says which), so reading allocates at most the bound.
bool read_smf_file(const std::string& path, smf_song& song, std::string& why);

// Walks a song's channel messages and tempo changes merged by time: by tick; within a tick
// earlier tracks first, and within a track the file's order. It holds a fixed state per track
// and never allocates, so it runs on the audio path. The song must outlive the cursor unchanged.
class smf_cursor {
  public:
    // To the song's first event.
    void reset(const smf_song& song) noexcept;
    // Back to the first event of the same song.
    void rewind() noexcept;
    bool done() const noexcept { return current_ < 0; }
    // The current event; only while not done.
    const smf_event& event() const noexcept { return tracks_[static_cast<size_t>(current_)].event; }
    void next() noexcept;

  private:
    struct track_state {
        size_t begin = 0;
        size_t pos = 0;
        size_t end = 0;
        uint64_t tick = 0;
        uint8_t status = 0;
        bool has_event = false;
        smf_event event;
    };
    void advance(track_state& track) noexcept;
    void pick() noexcept;

    const uint8_t* bytes_ = nullptr;
    std::array<track_state, smf_max_tracks> tracks_{};
    int32_t track_count_ = 0;
    int32_t current_ = -1;
};

// Appends n as a variable-length number (seven bits a byte, most significant first).
void append_smf_number(std::vector<uint8_t>& out, uint32_t n);

// Reads a variable-length number of at most four bytes at pos (before end); false when it runs
// past end or is longer than four bytes. pos moves past it on success.
bool read_smf_number(const uint8_t* bytes, size_t end, size_t& pos, uint32_t& n) noexcept;

// The recorder's header chunk and track chunk header: format 0, one track, 1 ms ticks (25 frames
// of 40 ticks a second); track_length is the byte count of the track's data.
void make_smf_recording_header(uint8_t out[22], uint32_t track_length) noexcept;

} // namespace kv
