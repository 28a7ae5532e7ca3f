/*
 * Turns MIDI events into the track bytes of a file, passing them between two threads without a
 * lock. write_event fills ring slots and moves write_pos_, while drain empties them and moves
 * read_pos_; storing a position hands the slots before it to the other side. The bytes go through
 * write_bytes, and a failure there is latched in failed_, which the engine side sees and reports.
 * finish_file joins the writer before it touches the file, so byte_count_ and last_time_ms_ need
 * no atomics.
 */
#include "modules/control/midi_recorder.h"

#include "common/interface_object.h"
#include "engine/scheduler.h"
#include "modules/control/midi_file_player.h"
#include "modules/control/midi_values.h"
#include "modules/control/smf_file.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace kv {

namespace {
// A Standard MIDI File's header chunk takes 14 bytes, and the track chunk's tag and length another
// 8.
constexpr size_t header_bytes = 22;
} // namespace

ug_midi_recorder::~ug_midi_recorder() {
    // A recorder destroyed without close still ends its thread and lets go of its file.
    if (writer_.joinable()) {
        stopping_.store(true, std::memory_order_release);
        writer_.join();
    }
    if (file_) std::fclose(file_);
}

void ug_midi_recorder::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_file_name, &file_name_, "File Name", DR_IN, DT_TEXT, "korvand", "mid", IO_FILENAME,
              "A MIDI (*.mid) file.", nullptr);
    list_plug(plugs, plug_midi_in, &midi_in_, "MIDI In", DR_IN, DT_MIDI, "", "", 0, "", nullptr);
    list_plug(plugs, plug_channel, &midi_in_.channel, "Channel", DR_IN, DT_ENUM, "-1", midi_channel_list,
              IO_AUDIO_INPUT | IO_IGNORE_PATCH_CHANGE, "MIDI Channel", nullptr);
}

void ug_midi_recorder::open() {
    ug_base::open();
    byte_count_ = 0;
    last_time_ms_ = 0;
    write_pos_ = 0;
    read_pos_ = 0;
    failed_ = false;
    error_ = 0;
    stopping_ = false;
    failure_reported_ = false;
    path_ = complete_midi_path(file_name_, midi_folder());
    file_ = path_.empty() ? nullptr : std::fopen(path_.c_str(), "wb");
    if (!file_) {
        const int error = errno;
        message_box("File open error : " + path_ +
                    (error != 0 ? ": " + std::string(std::strerror(error)) : ""));
        master->request_stop();
        return;
    }
    // Room for the chunk headers, written with their lengths when the recording ends.
    const uint8_t placeholder[header_bytes] = {};
    write_bytes(placeholder, header_bytes);
    // Started last, since the thread reads the members set above; starting it makes those writes
    // visible to it.
    writer_ = std::thread([this] { run_writer(); });
}

void ug_midi_recorder::close() {
    finish_file();
    ug_base::close();
}

void ug_midi_recorder::handle_event(ug_event* e) noexcept {
    if (e->kind == UET_MIDI) {
        write_event(e->time, static_cast<int32_t>(e->a));
        return;
    }
    ug_base::handle_event(e);
}

void ug_midi_recorder::write_event(sample_time time, int32_t midi) noexcept {
    if ((midi & 0xF0) == 0xF0 || !file_) return; // system messages are not recorded
    // Acquire pairs with the release store in fail, so error_ is readable once failed_ is seen.
    if (failed_.load(std::memory_order_acquire)) {
        report_failure();
        return;
    }
    const auto rate = static_cast<int64_t>(sample_rate());
    const int64_t w = write_pos_.load(std::memory_order_relaxed);
    // Positions keep counting up and are wrapped just for indexing, so their difference is the
    // number waiting. A full ring loses the new message and keeps the old ones.
    if (w - read_pos_.load(std::memory_order_acquire) >= ring_size) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // Sample time becomes milliseconds: 66150 at 44100 Hz gives 1500. The slot must be filled
    // before write_pos_ moves, or the writer could read a half-made record.
    ring_[static_cast<size_t>(w % ring_size)] = {rate > 0 ? time * 1000 / rate : 0, midi};
    write_pos_.store(w + 1, std::memory_order_release);
}

void ug_midi_recorder::run_writer() noexcept {
    while (!stopping_.load(std::memory_order_acquire)) {
        drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    drain();
}

void ug_midi_recorder::drain() noexcept {
    const int64_t w = write_pos_.load(std::memory_order_acquire);
    int64_t r = read_pos_.load(std::memory_order_relaxed);
    if (r == w) return;
    uint8_t bytes[16];
    for (; r < w; ++r) {
        const record rec = ring_[static_cast<size_t>(r % ring_size)];
        int32_t status = rec.midi & 0xFF;
        int32_t d2 = (rec.midi >> 16) & 0x7F;
        // A note-on of velocity 0 ends the note: it is written as what it means.
        if ((status & 0xF0) == 0x90 && d2 == 0) status = 0x80 | (status & 0x0F);
        // Time does not run backwards in the track: stamps 100, 90 and 120 give deltas 100, 0 and
        // 20 after a start at 0.
        const int64_t delta = rec.time_ms > last_time_ms_ ? rec.time_ms - last_time_ms_ : 0;
        last_time_ms_ = std::max(last_time_ms_, rec.time_ms);
        size_t n = 0;
        // The cap is the largest value four 7-bit groups hold, so groups cannot overflow.
        uint32_t v = static_cast<uint32_t>(std::min<int64_t>(delta, 0x0FFFFFFF));
        uint8_t groups[4];
        int count = 0;
        // Lowest group first, then written in reverse with the top bit set on all but the last:
        // 300 splits into 0x2C and 0x02 and goes out as 0x82 0x2C. A delta of 0 still makes one
        // byte.
        do {
            groups[count++] = static_cast<uint8_t>(v & 0x7F);
            v >>= 7;
        } while (v != 0);
        while (count > 1) bytes[n++] = static_cast<uint8_t>(groups[--count] | 0x80);
        bytes[n++] = groups[0];
        bytes[n++] = static_cast<uint8_t>(status);
        bytes[n++] = static_cast<uint8_t>((rec.midi >> 8) & 0x7F);
        const int32_t type = status & 0xF0;
        if (type != 0xC0 && type != 0xD0) bytes[n++] = static_cast<uint8_t>(d2);
        write_bytes(bytes, n);
        byte_count_ += static_cast<uint32_t>(n);
    }
    // Freed after the loop, so the engine thread cannot overwrite a slot still to be copied.
    read_pos_.store(r, std::memory_order_release);
    if (file_ && !failed_.load(std::memory_order_relaxed) && std::fflush(file_) != 0) fail(errno);
}

void ug_midi_recorder::write_bytes(const uint8_t* bytes, size_t n) noexcept {
    if (!file_ || failed_.load(std::memory_order_relaxed)) return;
    if (std::fwrite(bytes, 1, n, file_) != n) fail(errno);
}

void ug_midi_recorder::fail(int error) noexcept {
    if (!failed_.load(std::memory_order_relaxed)) error_.store(error, std::memory_order_relaxed);
    failed_.store(true, std::memory_order_release);
}

void ug_midi_recorder::finish_file() noexcept {
    if (writer_.joinable()) {
        stopping_.store(true, std::memory_order_release);
        writer_.join();
    }
    if (!file_) return;
    const uint8_t end_of_track[4] = {0x00, 0xFF, 0x2F, 0x00};
    write_bytes(end_of_track, sizeof end_of_track);
    byte_count_ += sizeof end_of_track;
    uint8_t header[header_bytes];
    make_smf_recording_header(header, byte_count_);
    // A failed seek sets failed_, and write_bytes then skips the header instead of putting it in
    // the wrong place.
    if (std::fseek(file_, 0, SEEK_SET) != 0) fail(errno);
    write_bytes(header, header_bytes);
    // Closing flushes what is still buffered, so a write error can first show here.
    if (std::fclose(file_) != 0) fail(errno);
    file_ = nullptr;
    if (failed_.load()) report_failure();
}

void ug_midi_recorder::report_failure() noexcept {
    if (failure_reported_) return;
    failure_reported_ = true;
    // Also said from the engine thread: the text is made without allocating.
    char buffer[128];
    const int error = error_.load(std::memory_order_relaxed);
    // This form of strerror_r returns the text, which need not be in buffer, so the returned
    // pointer is the one to use.
    const char* reason = error != 0 ? ::strerror_r(error, buffer, sizeof buffer) : nullptr;
    char text[512];
    std::snprintf(text, sizeof text, "Error writing file %s%s%s", path_.c_str(),
                  reason != nullptr ? ": " : "", reason != nullptr ? reason : "");
    message_box(text);
}

} // namespace kv
