/*
 * Turns integers, floats, pointers and text into little-endian bytes in a queue's frames and back,
 * and supplies the steps of the drain loop. An output stream appends its fields to the frame being
 * written, and send() commits them. On the reading side open_message(), read_message_id() and
 * close_message() surround each delivery, with skip_unknown() taking over when no receiver has the
 * handle. A failed read marks the stream, and close_message() turns that mark into a noted
 * discard.
 */
#include "protocol/message_stream.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "platform/framework/text.h"

namespace kv {

namespace {

void put_le32(uint8_t* out, uint32_t v) noexcept {
    // Shifting gives the same order on any host: 0x11223344 is stored as 44 33 22 11.
    for (int k = 0; k < 4; ++k) out[k] = static_cast<uint8_t>(v >> (8 * k));
}

uint32_t get_le32(const uint8_t* in) noexcept {
    return uint32_t{in[0]} | uint32_t{in[1]} << 8 | uint32_t{in[2]} << 16 | uint32_t{in[3]} << 24;
}

} // namespace

// --- output ---

void my_output_stream::write_int(int32_t value) noexcept {
    uint8_t bytes[4];
    put_le32(bytes, static_cast<uint32_t>(value));
    write(bytes, 4);
}

void my_output_stream::write_float(float value) noexcept {
    write_int(std::bit_cast<int32_t>(value));
}

void my_output_stream::write_pointer(const void* pointer) noexcept {
    auto value = reinterpret_cast<uintptr_t>(pointer);
    uint8_t bytes[sizeof(uintptr_t)];
    for (size_t k = 0; k < sizeof bytes; ++k) bytes[k] = static_cast<uint8_t>(value >> (8 * k));
    write(bytes, sizeof bytes);
}

void my_output_stream::write_string(std::string_view utf8) noexcept {
    // The text is walked twice because its count goes first and bytes already in the queue cannot
    // be patched. "ab" gives count 3, then a, b and zero, 10 bytes in all.
    int32_t units = 0;
    platform::for_each_utf16_unit(utf8, [&](char16_t) { ++units; });
    write_int(units + 1);
    auto put = [this](char16_t u) {
        const uint8_t bytes[2] = {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8)};
        write(bytes, 2);
    };
    platform::for_each_utf16_unit(utf8, put);
    put(0);
}

my_msg_que_output_stream::my_msg_que_output_stream(lock_free_fifo& queue, int32_t handle, int32_t id) noexcept
    : queue_(queue) {
    write_int(handle);
    write_int(id);
}

my_msg_que_output_stream::~my_msg_que_output_stream() {
    // This also clears the queue's failed mark and renews its waiting budget for the next frame.
    if (pending_) queue_.abandon_frame();
}

void my_msg_que_output_stream::write(const void* data, int32_t length) noexcept {
    pending_ = true;
    queue_.write(length, data);
}

bool my_msg_que_output_stream::send() {
    // Cleared whatever commit() returns, because publish() resets the frame state on failure too
    // and leaves the destructor nothing to undo.
    pending_ = false;
    return queue_.commit();
}

// --- input ---

bool my_input_stream::read_int(int32_t& value) noexcept {
    uint8_t bytes[4];
    // The flag is tested before reading, so that after a failure a smaller field is not taken from
    // the wrong offset.
    if (failed_ || !read(bytes, 4)) return fail();
    value = static_cast<int32_t>(get_le32(bytes));
    return true;
}

bool my_input_stream::read_float(float& value) noexcept {
    int32_t bits = 0;
    if (!read_int(bits)) return false;
    value = std::bit_cast<float>(bits);
    return true;
}

bool my_input_stream::read_pointer(intptr_t& value) noexcept {
    uint8_t bytes[sizeof(uintptr_t)];
    if (failed_ || !read(bytes, sizeof bytes)) return fail();
    uintptr_t v = 0;
    for (size_t k = 0; k < sizeof bytes; ++k) v |= uintptr_t{bytes[k]} << (8 * k);
    value = static_cast<intptr_t>(v);
    return true;
}

bool my_input_stream::read_string(std::string& text) {
    return read_string_within(text, SIZE_MAX);
}

bool my_input_stream::read_string_in_place(std::string& text) {
    return read_string_within(text, text.capacity());
}

// room is in UTF-8 bytes and the test assumes the worst case: a room of 15 admits 5 units before
// the zero, so a count of 7 fails even for plain ASCII.
bool my_input_stream::read_string_within(std::string& text, size_t room) {
    int32_t count = 0;
    if (!read_int(count)) return false;
    // The count includes the terminating zero, so an empty text has count 1.
    if (count < 1) return fail();
    // A UTF-16 unit never takes more than three bytes in UTF-8.
    if ((static_cast<size_t>(count) - 1) > room / 3) return fail();
    // Unit by unit, straight into the caller's string: a count larger than the frame fails at the
    // frame's end, and a string with room enough never allocates.
    text.clear();
    platform::utf16_decoder decoder(text);
    bool ended = false;
    for (int32_t k = 0; k < count; ++k) {
        uint8_t bytes[2];
        if (!read(bytes, 2)) return fail();
        const auto u = static_cast<char16_t>(bytes[0] | bytes[1] << 8);
        // Units after the first zero are still read, though not stored, so that the next field
        // starts at the right byte.
        if (u == 0) ended = true;
        if (!ended) decoder.put(u);
    }
    decoder.finish();
    return true;
}

bool my_msg_que_input_stream::read(void* data, int32_t length) noexcept {
    if (failed() || !queue_.read(length, data)) return fail();
    return true;
}

// --- drains ---

namespace detail {

bool open_message(lock_free_fifo& queue, int32_t& handle) {
    // A frame under four bytes is noted with handle 0 and the loop goes on, so false means no
    // committed frame was waiting.
    while (queue.begin_frame()) {
        uint8_t bytes[4];
        if (queue.read(4, bytes)) {
            handle = static_cast<int32_t>(get_le32(bytes));
            return true;
        }
        queue.note_discard(0, 0, discard_reason::malformed);
        queue.end_frame();
    }
    return false;
}

bool read_message_id(lock_free_fifo& queue, int32_t handle, int32_t& id) {
    uint8_t bytes[4];
    if (queue.read(4, bytes)) {
        id = static_cast<int32_t>(get_le32(bytes));
        return true;
    }
    queue.note_discard(handle, 0, discard_reason::malformed);
    // On false, drain() moves on without calling close_message(), so the frame is closed here.
    queue.end_frame();
    return false;
}

void skip_unknown(lock_free_fifo& queue, int32_t handle) {
    int32_t id = 0;
    uint8_t bytes[4];
    // The id is read only for the record and stays 0 when the frame ends before it.
    if (queue.read(4, bytes)) id = static_cast<int32_t>(get_le32(bytes));
    queue.note_discard(handle, id, discard_reason::unknown_handle);
    queue.end_frame();
}

void close_message(lock_free_fifo& queue, my_input_stream& stream, int32_t handle, int32_t id) {
    // Unread payload is no error: only a failed read is noted, and end_frame() skips the rest.
    // drain() counts the frame as delivered either way.
    if (stream.failed()) queue.note_discard(handle, id, discard_reason::malformed);
    queue.end_frame();
}

} // namespace detail

} // namespace kv
