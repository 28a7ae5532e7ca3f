#pragma once
// Messages between the editor and the engine. A frame is, little-endian and unpadded:
//   int32 receiver handle (from the handle table; a document twin and its engine twin share it)
//   int32 four-character id, first character in the highest byte ("ppc" ends in a zero byte)
//   payload, written and read field by field by sender and receiver:
//     int32 and float: 4 bytes; a pointer: pointer-sized;
//     text: int32 count of UTF-16 units including the terminating zero, then the units.
// Text is UTF-8 in memory and UTF-16 only inside a frame.
//
// Calling order for one message: construct the output stream on the queue with (handle, id),
// write the payload, send. Nothing of the frame is visible to the reader before send, and a
// frame that did not fit is dropped whole.
//
// Values cross between the editor and the engine only in these messages, each carrying its value,
// or as the snapshots of protocol/snapshot_slot.h. One route is shared instead, because the thing
// itself is one object both sides must call: a hosted VST 2 plug-in (hosting/). The plug-in answers
// the editor (names, value texts, programs, chunks, its own editor window) and processes for the
// engine, both on the one instance, as that interface demands of it; the wrapper holding it is
// made before the engine runs and not changed while it runs. What the editor changes in the
// plug-in's playing state (parameter values, MIDI mappings, the current program) still goes to the
// engine as "vprm", so it reaches the plug-in in order on the engine thread.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/helpers.h"
#include "protocol/lock_free_fifo.h"

namespace kv {

// Message ids (first character in the highest byte). E: editor to engine, G: engine to editor.
inline constexpr int32_t msg_init = make_four_cc("init"); // E, patch parameter set-up
inline constexpr int32_t msg_ppc = make_four_cc("ppc");   // E and G, parameter value
inline constexpr int32_t msg_ccid = make_four_cc("CCID"); // E, parameter's MIDI controller
inline constexpr int32_t msg_meta = make_four_cc("meta"); // E, parameter's metadata
inline constexpr int32_t msg_lern = make_four_cc("lern"); // G, MIDI learn result
inline constexpr int32_t msg_noti = make_four_cc("noti"); // E, notification for a module's engine twin
inline constexpr int32_t msg_cpu = make_four_cc("cpu");   // G, CPU measuring window ended
inline constexpr int32_t msg_refr = make_four_cc("refr"); // G, refresh request
inline constexpr int32_t msg_mbox = make_four_cc("mbox"); // G, message box text and type
inline constexpr int32_t msg_rest = make_four_cc("rest"); // G, restart requested
inline constexpr int32_t msg_idle = make_four_cc("idle"); // G, object to poll at idle
inline constexpr int32_t msg_updt = make_four_cc("updt"); // G, plug index and text
inline constexpr int32_t msg_prnt = make_four_cc("prnt"); // G, one text line
inline constexpr int32_t msg_sdk = make_four_cc("sdk");   // E and G, external plug-in message
inline constexpr int32_t msg_exec = make_four_cc("exec"); // G, a program to start
inline constexpr int32_t msg_ptxt = make_four_cc("ptxt"); // E, text value as a snapshot
inline constexpr int32_t msg_plst = make_four_cc("plst"); // E, enumeration list as a snapshot
inline constexpr int32_t msg_free = make_four_cc("free"); // G, snapshot the engine no longer holds
inline constexpr int32_t msg_evts = make_four_cc("evts"); // G, the event pool runs low or lost events
inline constexpr int32_t msg_vprm = make_four_cc("vprm"); // E and G, a hosted plug-in's parameter or program
inline constexpr int32_t msg_ctlv = make_four_cc("ctlv"); // E, a panel control's edited value
inline constexpr int32_t msg_cpur = make_four_cc("cpur"); // E and G, a module's CPU figures: asked, answered
inline constexpr int32_t msg_pval = make_four_cc("pval"); // E, the value of an input no wire feeds
inline constexpr int32_t msg_povr = make_four_cc("povr"); // G, a plug-in muted for writing past its buffers

class my_output_stream {
  public:
    virtual ~my_output_stream() = default;
    virtual void write(const void* data, int32_t length) noexcept = 0;

    void write_int(int32_t value) noexcept;
    void write_float(float value) noexcept;
    void write_byte(uint8_t value) noexcept { write(&value, 1); }
    // Pointer-sized, so an address survives a 64-bit process.
    void write_pointer(const void* pointer) noexcept;
    // Converts while writing, without allocating (the engine thread writes texts too).
    // Malformed UTF-8 bytes become U+FFFD.
    void write_string(std::string_view utf8) noexcept;
};

// Reads fail, with nothing consumed and nothing invented, when the frame ends first; a failure
// is sticky, so a receiver may read all its fields and test failed() once.
class my_input_stream {
  public:
    virtual ~my_input_stream() = default;
    virtual bool read(void* data, int32_t length) noexcept = 0;

    bool read_int(int32_t& value) noexcept;
    bool read_float(float& value) noexcept;
    bool read_byte(uint8_t& value) noexcept { return read(&value, 1); }
    bool read_pointer(intptr_t& value) noexcept;
    // The text up to the first zero unit, as UTF-8 (a lone surrogate keeps its own three bytes,
    // as in an archive, so that a document's text comes back from the engine as it went),
    // replacing the string's text. Allocates only when the text outgrows the string's capacity; a failed
    // read may leave the string cut short.
    bool read_string(std::string& text);
    // As read_string, for a reader that must not allocate: a text that might not fit the
    // string's present capacity fails the stream instead.
    bool read_string_in_place(std::string& text);

    bool failed() const noexcept { return failed_; }
    // For a reader that finds a field impossible (a count past its bound): the stream fails as on
    // a frame cut short, so the drain counts the frame as malformed. Always false.
    bool refuse() noexcept { return fail(); }

  protected:
    bool fail() noexcept {
        failed_ = true;
        return false;
    }

  private:
    bool read_string_within(std::string& text, size_t room);

    bool failed_ = false;
};

// Writes one frame into a queue. Threads: the queue's writing thread.
class my_msg_que_output_stream final : public my_output_stream {
  public:
    // Starts a frame with no header; the caller writes it.
    explicit my_msg_que_output_stream(lock_free_fifo& queue) noexcept : queue_(queue) {}
    // Starts a frame: writes the handle and the id's code.
    my_msg_que_output_stream(lock_free_fifo& queue, int32_t handle, int32_t id) noexcept;
    my_msg_que_output_stream(lock_free_fifo& queue, int32_t handle, std::string_view id) noexcept
        : my_msg_que_output_stream(queue, handle, make_four_cc(id)) {}
    // A frame never sent is forgotten, so no half frame reaches the reader with the next one.
    ~my_msg_que_output_stream() override;
    my_msg_que_output_stream(const my_msg_que_output_stream&) = delete;
    my_msg_que_output_stream& operator=(const my_msg_que_output_stream&) = delete;

    void write(const void* data, int32_t length) noexcept override;
    // Commits through the queue's own commit; false when the frame was dropped or refused.
    bool send();

  private:
    lock_free_fifo& queue_;
    bool pending_ = false;
};

// Reads the open frame of a queue. Threads: the queue's reading thread.
class my_msg_que_input_stream final : public my_input_stream {
  public:
    explicit my_msg_que_input_stream(lock_free_fifo& queue) noexcept : queue_(queue) {}
    bool read(void* data, int32_t length) noexcept override;

  private:
    lock_free_fifo& queue_;
};

// Engine-side receiver, registered with the scheduler under the handle of its document twin.
// Called on the thread that drains the editor-to-engine queue.
class dsp_msg_target {
  public:
    virtual ~dsp_msg_target() = default;
    // Entry point of the drain; engine modules wake themselves here before handling.
    virtual void on_dsp_message(int32_t id, my_input_stream& stream) { on_message(id, stream); }
    // Reads exactly its payload; the default ignores the message (the drain skips the rest).
    virtual void on_message(int32_t /*id*/, my_input_stream& /*stream*/) {}

    int32_t handle = 0;
};

// Delivers every committed frame of the editor-to-engine queue. find_target(handle) gives the
// registered receiver or null and must not allocate. A frame with no receiver, or one that ends
// before its header or a field its receiver reads, is skipped whole and noted on the queue; the
// next frame is read from its own start whatever the receiver read. Returns the frames delivered.
template <class FindTarget>
int32_t drain_ui_to_dsp(lock_free_fifo& queue, FindTarget&& find_target);

namespace detail {

// Opens the next frame and reads its handle; false when no frame is waiting. A frame too short
// for its handle is skipped here.
bool open_message(lock_free_fifo& queue, int32_t& handle);
// Reads the id of the open frame; false (frame skipped) when it is too short.
bool read_message_id(lock_free_fifo& queue, int32_t handle, int32_t& id);
void skip_unknown(lock_free_fifo& queue, int32_t handle);
// Closes the frame; one whose receiver read beyond its end is noted as malformed.
void close_message(lock_free_fifo& queue, my_input_stream& stream, int32_t handle, int32_t id);

template <class Target, class FindTarget, class Deliver>
int32_t drain(lock_free_fifo& queue, FindTarget& find_target, Deliver deliver) {
    int32_t delivered = 0;
    int32_t handle = 0;
    while (open_message(queue, handle)) {
        Target* target = find_target(handle);
        if (!target) {
            skip_unknown(queue, handle);
            continue;
        }
        int32_t id = 0;
        if (!read_message_id(queue, handle, id)) continue;
        my_msg_que_input_stream stream(queue);
        deliver(*target, id, stream);
        close_message(queue, stream, handle, id);
        ++delivered;
    }
    return delivered;
}

} // namespace detail

template <class FindTarget>
int32_t drain_ui_to_dsp(lock_free_fifo& queue, FindTarget&& find_target) {
    return detail::drain<dsp_msg_target>(
        queue, find_target,
        [](dsp_msg_target& t, int32_t id, my_input_stream& s) { t.on_dsp_message(id, s); });
}

} // namespace kv
