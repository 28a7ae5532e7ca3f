/*
 * Parses Standard MIDI Files and steps through their events in time order, and encodes the numbers
 * and the header that a recording needs. read_smf() checks the file header, walks the chunks and
 * runs check_track() over the tracks, which cuts a damaged track at its last good event.
 * smf_cursor later decodes the same bytes with the same read_item(), so it meets the events that
 * were checked. The cursor points into the song's bytes, which must stay alive and unchanged while
 * it is used, and reset() must come before its other calls. Oddities that still allow playing go
 * to song.problems, the rest to song.error.
 */
#include "modules/control/smf_file.h"

#include "platform/framework/disk_file.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <utility>

namespace kv {

namespace {

constexpr uint32_t id_header = 0x4D546864; // "MThd"
constexpr uint32_t id_track = 0x4D54726B;  // "MTrk"

// MIDI files store numbers high byte first. Building them from bytes works whatever the machine's
// byte order and the alignment of p; the caller makes sure that four bytes are there.
uint32_t read_u32(const uint8_t* p) noexcept {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

uint32_t read_u16(const uint8_t* p) noexcept {
    return (static_cast<uint32_t>(p[0]) << 8) | static_cast<uint32_t>(p[1]);
}

// A text already in the list is not added again, so a fault that repeats throughout a file is
// reported once.
void add_problem(smf_song& song, std::string text) {
    if (std::find(song.problems.begin(), song.problems.end(), text) == song.problems.end())
        song.problems.push_back(std::move(text));
}

// The pattern may use up to two %lld, matching the long long parameters; a pattern with one leaves
// b unused. Longer results are cut to 199 characters.
std::string format_text(const char* pattern, long long a, long long b = 0) {
    char text[200];
    std::snprintf(text, sizeof text, pattern, a, b);
    return text;
}

// Data bytes a channel message with this status carries.
int data_bytes(uint8_t status) noexcept {
    // The low four bits are the channel and do not matter here: 0xC5, a program change, carries
    // one byte just like 0xC0.
    const uint8_t type = status & 0xF0;
    return type == 0xC0 || type == 0xD0 ? 1 : 2;
}

// zero_tempo is kept apart from other so that check_track() can report it while the cursor passes
// over it. end means that the bytes ran out exactly between two items; running out inside one is
// damaged.
enum class item_kind { event, other, zero_tempo, end, damaged };

// Reads the item of a track at pos (before end): a channel message or a tempo change gives an
// event (its track left 0), a meta or system-exclusive event something else. damage is where a
// damaged item went wrong.
item_kind read_item(const uint8_t* bytes, size_t end, size_t& pos, uint64_t& tick, uint8_t& status,
                    smf_event& out, size_t& damage) noexcept {
    if (pos >= end) return item_kind::end;
    damage = pos;
    uint32_t delta = 0;
    if (!read_smf_number(bytes, end, pos, delta)) return item_kind::damaged;
    // Times in a track are distances from the item before, so the delta counts even when the item
    // turns out to be of no interest. Skipping it would make the later events early.
    tick += delta;
    if (pos >= end) return item_kind::damaged;
    damage = pos;
    const uint8_t first = bytes[pos];
    // pos stays on this byte, so it is read below as the first data byte. After 90 3C 40, the
    // bytes 10 3E 40 mean a delta of 16 and another 0x90 message with the data 3E 40.
    if (first < 0x80) {
        // A data byte where a status belongs continues the running status, if there is one.
        if (status == 0) return item_kind::damaged;
    } else if (first == 0xF0 || first == 0xF7) {
        ++pos;
        uint32_t length = 0;
        // Comparing with the bytes left, rather than adding length to pos, cannot overflow. The
        // same check guards the meta events below.
        if (!read_smf_number(bytes, end, pos, length) || length > end - pos) return item_kind::damaged;
        pos += length;
        // A system-exclusive or meta event ends the running status, so a data byte directly after
        // it counts as damage.
        status = 0;
        return item_kind::other;
    } else if (first == 0xFF) {
        ++pos;
        if (pos >= end) return item_kind::damaged;
        const uint8_t type = bytes[pos++];
        uint32_t length = 0;
        if (!read_smf_number(bytes, end, pos, length) || length > end - pos) return item_kind::damaged;
        item_kind kind = item_kind::other;
        // Type 0x51 sets the tempo in microseconds a quarter note, high byte first: 07 A1 20 is
        // 500000, or 120 beats a minute. Bytes beyond the third are skipped with the rest of the
        // event, and a shorter event counts as other.
        if (type == 0x51 && length >= 3) {
            const uint32_t us = (static_cast<uint32_t>(bytes[pos]) << 16) |
                                (static_cast<uint32_t>(bytes[pos + 1]) << 8) | bytes[pos + 2];
            // A quarter note that lasts no time cannot be played, so this gives no event and the
            // tempo before it stays in force.
            if (us == 0) {
                kind = item_kind::zero_tempo;
            } else {
                out = {tick, 0, smf_event::tempo, us};
                kind = item_kind::event;
            }
        }
        pos += length;
        status = 0;
        return kind;
    } else if (first >= 0xF0) {
        return item_kind::damaged; // real-time and common messages have no place in a file
    } else {
        status = first;
        ++pos;
    }
    const int n = data_bytes(status);
    if (end - pos < static_cast<size_t>(n)) return item_kind::damaged;
    const uint8_t d1 = bytes[pos];
    const uint8_t d2 = n == 2 ? bytes[pos + 1] : 0;
    // A set high bit marks a status byte, so the message was cut short. For a message with one
    // data byte d2 is 0 and passes.
    if (d1 >= 0x80 || d2 >= 0x80) return item_kind::damaged;
    pos += static_cast<size_t>(n);
    // Packs the message with the status in the lowest byte: 90 3C 40 becomes 0x403C90.
    out = {tick, 0, smf_event::channel,
           static_cast<uint32_t>(status) | (static_cast<uint32_t>(d1) << 8) |
               (static_cast<uint32_t>(d2) << 16)};
    return item_kind::event;
}

// Checks one track, counting its events and moving the song's end. Returns false when the track
// is damaged: it then plays up to the event where the damage lies (span.end), and damage says
// where that is.
bool check_track(const uint8_t* bytes, smf_song::track_span& span, smf_song& song, size_t& damage) {
    size_t pos = span.begin;
    uint64_t tick = 0;
    uint8_t status = 0; // running status; 0 after a meta or system-exclusive event
    smf_event event;
    for (;;) {
        const size_t item_start = pos;
        switch (read_item(bytes, span.end, pos, tick, status, event, damage)) {
        case item_kind::end:
            return true;
        case item_kind::damaged:
            // Cuts the track in front of the damaged item, delta included, so that the cursor
            // later finds a plain end there. The event count and end_tick leave that item out as
            // well.
            span.end = item_start;
            return false;
        case item_kind::event:
            ++song.event_count;
            break;
        case item_kind::zero_tempo:
            add_problem(song, "A tempo of 0 in this MIDI file was ignored.");
            break;
        case item_kind::other:
            break;
        }
        // Items that give no event move the end too, so a closing meta event after a rest keeps
        // the rest in the song's length.
        song.end_tick = std::max(song.end_tick, tick);
    }
}

} // namespace

// Reads a number of up to four bytes, seven bits in each, where a set high bit means that another
// byte follows: 81 48 gives 1 * 128 + 72 = 200. If the bytes end early or the fourth still asks
// for more, the result is false and both pos and n are left as they were.
bool read_smf_number(const uint8_t* bytes, size_t end, size_t& pos, uint32_t& n) noexcept {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        if (pos + static_cast<size_t>(i) >= end) return false;
        const uint8_t b = bytes[pos + static_cast<size_t>(i)];
        value = (value << 7) | (b & 0x7Fu);
        if ((b & 0x80) == 0) {
            pos += static_cast<size_t>(i) + 1;
            n = value;
            return true;
        }
    }
    return false;
}

// Splits n into groups of seven bits, lowest first, and writes them in reverse with the high bit
// on all but the last: 200 gives the groups 48 and 01 and is written as 81 48. The loop runs at
// least once, so 0 becomes one zero byte. Above 0x0FFFFFFF five bytes result, more than
// read_smf_number() accepts.
void append_smf_number(std::vector<uint8_t>& out, uint32_t n) {
    uint8_t groups[5];
    int count = 0;
    do {
        groups[count++] = static_cast<uint8_t>(n & 0x7F);
        n >>= 7;
    } while (n != 0 && count < 5);
    while (count > 1) out.push_back(static_cast<uint8_t>(groups[--count] | 0x80));
    out.push_back(groups[0]);
}

void make_smf_recording_header(uint8_t out[22], uint32_t track_length) noexcept {
    // One track in format 0. The time division E7 28 means 25 frames a second (0xE7 is -25) of 40
    // ticks each, so a tick is one millisecond. track_length counts the bytes that follow these
    // 22.
    const uint8_t fixed[18] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0xE7, 0x28, 'M', 'T', 'r', 'k'};
    std::copy(std::begin(fixed), std::end(fixed), out);
    out[18] = static_cast<uint8_t>(track_length >> 24);
    out[19] = static_cast<uint8_t>(track_length >> 16);
    out[20] = static_cast<uint8_t>(track_length >> 8);
    out[21] = static_cast<uint8_t>(track_length);
}

smf_song read_smf(std::vector<uint8_t> file) {
    smf_song song;
    const uint8_t* bytes = file.data();
    const size_t size = file.size();
    // The size is tested first, so the reads after it stay inside the file. A header chunk longer
    // than 6 bytes is accepted; its extra bytes are stepped over with the chunk.
    if (size < 14 || read_u32(bytes) != id_header || read_u32(bytes + 4) < 6) {
        song.error = smf_not_a_midi_file;
        song.refused = true;
        return song;
    }
    song.format = static_cast<int32_t>(read_u16(bytes + 8));
    const auto declared = static_cast<int32_t>(read_u16(bytes + 10));
    const uint32_t division = read_u16(bytes + 12);
    // With the top bit set, the high byte is the negative frame rate and the low byte the ticks a
    // frame: E7 28 gives 25 * 40 = 1000 ticks a second. The value 29 stands for the 29.97 frames
    // of drop-frame time code. The frame rate cannot be 0 here, because the high byte is negative.
    if ((division & 0x8000) != 0) {
        const int fps = -static_cast<int>(static_cast<int8_t>(division >> 8));
        const uint32_t ticks_per_frame = division & 0xFF;
        if (ticks_per_frame == 0) {
            song.error = "This MIDI file's time division has 0 ticks a frame, so it can't be played.";
            return song;
        }
        song.ticks_per_second = (fps == 29 ? 29.97 : static_cast<double>(fps)) * ticks_per_frame;
    } else if (division == 0) {
        song.error = "This MIDI file's time division is 0, so it can't be played.";
        return song;
    } else {
        song.ticks_per_quarter = static_cast<int32_t>(division);
        if (division < 24)
            add_problem(song,
                        format_text("This MIDI file has only %lld ticks a quarter note; its timing clock "
                                    "is sent once a tick.",
                                    division));
    }
    // The loop below stops at this many tracks; chunks of other kinds do not count towards it.
    const int32_t wanted = std::min(declared, smf_max_tracks);
    if (declared > smf_max_tracks)
        add_problem(song, format_text("This MIDI file has %lld tracks; only the first %lld are played.",
                                      declared, smf_max_tracks));

    size_t chunk = 0;
    // The chunk's full size, with its 8 bytes of id and length. The first one is the file header,
    // usually 14, so the first track chunk is then looked for at byte 14.
    uint64_t chunk_size = 8 + static_cast<uint64_t>(read_u32(bytes + 4));
    std::vector<size_t> damaged;
    while (song.tracks_read < wanted) {
        // Works by subtraction so that a huge length in the file cannot wrap around. The first
        // test must come first: it makes sure that the second difference is not negative. A chunk
        // cut at the end of the file also ends the loop here.
        if (chunk_size > size - chunk || size - chunk - chunk_size < 8) break; // no further chunk header
        chunk += static_cast<size_t>(chunk_size);
        const uint32_t id = read_u32(bytes + chunk);
        const uint32_t length = read_u32(bytes + chunk + 4);
        chunk_size = 8 + static_cast<uint64_t>(length);
        size_t end = chunk + 8 + length;
        if (length > size - chunk - 8) {
            add_problem(song, "A chunk of this MIDI file runs past the end of the file; it is cut there.");
            end = size;
        }
        if (id != id_track) {
            add_problem(song, "We've hit (and skipped over) an UNKNOWN CHUNK\n");
            continue;
        }
        size_t damage = 0;
        const auto track = static_cast<uint16_t>(song.tracks_read++);
        // The index in song.tracks is the track's number. The span is changed in place by
        // check_track(), and the reference holds until the next track is added.
        smf_song::track_span& span = song.tracks.emplace_back(smf_song::track_span{chunk + 8, end});
        if (!check_track(bytes, span, song, damage))
            add_problem(song,
                        format_text("Track %lld of this MIDI file is damaged at byte %lld; it stops there.",
                                    track + 1, static_cast<long long>(damage)));
    }
    if (song.tracks_read < wanted)
        add_problem(song, format_text("This MIDI file announces %lld tracks but holds only %lld.", wanted,
                                      song.tracks_read));
    // Comes last because bytes points into file until here. The early returns above leave
    // song.bytes empty.
    song.bytes = std::move(file);
    return song;
}

smf_song read_smf(const uint8_t* bytes, size_t size) {
    return read_smf(std::vector<uint8_t>(bytes, bytes + size));
}

bool read_whole_file(const std::string& path, std::vector<uint8_t>& out) {
    // Through the disk file, which refuses at once what is not a regular file (a named pipe
    // would hold the load for ever).
    try {
        platform::DiskFile file(path, platform::DiskFile::Mode::read);
        const uint64_t size = file.GetLength();
        // Tested before the length is narrowed to size_t, which would cut it short where size_t
        // has 32 bits.
        if (size > std::numeric_limits<size_t>::max() / 2) return false;
        out.assign(static_cast<size_t>(size), 0);
        // A short read returns false although out has already been resized, so the caller must not
        // use its content then.
        return file.Read(out.data(), out.size()) == out.size();
    } catch (const platform::FileException&) {
        return false;
    }
}

// Returns false when the disk access failed, with the cause in why. True means that song holds the
// outcome, which may still be a refusal, so the caller has to look at song.error as well.
bool read_smf_file(const std::string& path, smf_song& song, std::string& why) {
    song = smf_song();
    try {
        platform::DiskFile file(path, platform::DiskFile::Mode::read);
        const uint64_t size = file.GetLength();
        uint8_t head[4] = {};
        // The first four bytes are tested before the size limit, so a large file of another kind
        // is reported as no MIDI file and is not loaded.
        if (size < sizeof head || file.Read(head, sizeof head) != sizeof head ||
            read_u32(head) != id_header) {
            song.error = smf_not_a_midi_file;
            song.refused = true;
            return true;
        }
        if (size > smf_max_file_bytes) {
            song.error = "This MIDI file holds " + std::to_string(size) + " bytes; at most " +
                         std::to_string(smf_max_file_bytes) + " (64 MiB) are read.";
            song.refused = true;
            return true;
        }
        std::vector<uint8_t> bytes(static_cast<size_t>(size));
        // The first four bytes were already taken from the file, so they are put back in front and
        // the next read continues behind them.
        std::copy(std::begin(head), std::end(head), bytes.begin());
        const size_t rest = bytes.size() - sizeof head;
        if (file.Read(bytes.data() + sizeof head, rest) != rest) {
            why = "the file ended before its length";
            return false;
        }
        song = read_smf(std::move(bytes));
        return true;
    } catch (const platform::FileException& e) {
        // The cause alone: every caller names the file its own way.
        why = e.what();
        // Removes a leading path from the message: for "a.mid", the text "a.mid: no access"
        // becomes "no access". A message that starts otherwise stays whole.
        if (const std::string named = e.path() + ": "; why.rfind(named, 0) == 0) why.erase(0, named.size());
        return false;
    }
}

// --- smf_cursor ----------------------------------------------------------------------------------

void smf_cursor::reset(const smf_song& song) noexcept {
    // Points at the song's own buffer instead of copying it. Tracks beyond the size of tracks_ are
    // left out.
    bytes_ = song.bytes.data();
    track_count_ = static_cast<int32_t>(std::min<size_t>(song.tracks.size(), tracks_.size()));
    for (int32_t i = 0; i < track_count_; ++i) {
        track_state& t = tracks_[static_cast<size_t>(i)];
        t.begin = song.tracks[static_cast<size_t>(i)].begin;
        t.end = song.tracks[static_cast<size_t>(i)].end;
        t.event.track = static_cast<uint16_t>(i);
    }
    rewind();
}

// Puts every track on its first event and then picks the earliest, so the cursor stands on an
// event right away unless the song has none.
void smf_cursor::rewind() noexcept {
    for (int32_t i = 0; i < track_count_; ++i) {
        track_state& t = tracks_[static_cast<size_t>(i)];
        t.pos = t.begin;
        t.tick = 0;
        t.status = 0;
        advance(t);
    }
    pick();
}

// Moves just the track whose event was current, as the others still hold their next one. After the
// last event the call does nothing.
void smf_cursor::next() noexcept {
    if (current_ < 0) return;
    advance(tracks_[static_cast<size_t>(current_)]);
    pick();
}

// Passes over items that give no event, while t.tick keeps adding their deltas. read_item() sets
// the event's track to 0, so the number given by reset() is saved first and put back.
void smf_cursor::advance(track_state& t) noexcept {
    const uint16_t track = t.event.track;
    size_t damage = 0;
    for (;;) {
        // The reader cut a damaged track before its damage, so only its end stops it here.
        const item_kind kind = read_item(bytes_, t.end, t.pos, t.tick, t.status, t.event, damage);
        if (kind == item_kind::event) {
            t.event.track = track;
            t.has_event = true;
            return;
        }
        if (kind == item_kind::end || kind == item_kind::damaged) {
            t.event.track = track;
            t.has_event = false;
            return;
        }
    }
}

// Chooses the lowest tick, and on a tie the lower track number, because a later track must be
// strictly earlier to win. With tracks 0 and 2 both at tick 480, track 0 gives its events of that
// tick first. current_ stays -1 when no track has an event left.
void smf_cursor::pick() noexcept {
    current_ = -1;
    uint64_t best = 0;
    for (int32_t i = 0; i < track_count_; ++i) {
        const track_state& t = tracks_[static_cast<size_t>(i)];
        if (!t.has_event || (current_ >= 0 && t.event.tick >= best)) continue;
        current_ = i;
        best = t.event.tick;
    }
}

} // namespace kv
