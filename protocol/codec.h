#pragma once
// One codec per message kind. The editor and the engine write and read every payload through
// these functions, so the bytes of a kind are defined here once (the frame header and the field
// encodings are described in protocol/message_stream.h).
//
// Writers never allocate: the engine thread writes too. Readers read exactly their payload and
// fail the stream (sticky, see my_input_stream) when the frame ends first. A reader changes its
// outputs only when it succeeds, except a text, which a failed read may leave cut short. Texts are
// decoded into the caller's string, which allocates only when the text outgrows its capacity: an
// engine receiver that made room beforehand reads without allocating.

#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/lock_free_fifo.h"
#include "protocol/message_stream.h"

namespace kv {

class value_snapshot;

// --- Fields ----------------------------------------------------------------------------------------

// A text: int32 count of UTF-16 units including the terminating zero, then the units. Reading
// keeps the units up to the first zero, decoded as my_input_stream::read_string does.
void write_text(my_output_stream& stream, std::string_view utf8) noexcept;
bool read_text(my_input_stream& stream, std::string& utf8);

// A parameter value in the encoding of its type: an enumeration item in two bytes, a switch in one
// byte (0 or 1), float and int in four, a text as above. Any other type is refused at compile
// time, so that a literal text never turns into a switch.
void write_value(my_output_stream& stream, int16_t value) noexcept;
void write_value(my_output_stream& stream, bool value) noexcept;
void write_value(my_output_stream& stream, float value) noexcept;
void write_value(my_output_stream& stream, int32_t value) noexcept;
void write_value(my_output_stream& stream, std::string_view value) noexcept;
inline void write_value(my_output_stream& stream, const std::string& value) noexcept {
    write_value(stream, std::string_view(value));
}
template <class T>
void write_value(my_output_stream& stream, const T& value) = delete;

bool read_value(my_input_stream& stream, int16_t& value) noexcept;
bool read_value(my_input_stream& stream, bool& value) noexcept;
bool read_value(my_input_stream& stream, float& value) noexcept;
bool read_value(my_input_stream& stream, int32_t& value) noexcept;
bool read_value(my_input_stream& stream, std::string& value);
// A text into the room the string has: one that might not fit fails the stream (a reader on the
// engine thread, which must not allocate).
bool read_text_in_place(my_input_stream& stream, std::string& utf8) noexcept;

// --- "ppc": a parameter's value (both ways) -------------------------------------------------------
// A flag byte, then the value. The flag is 1 when the value comes with a patch change or the
// start of the engine, 0 for a live change.

template <class T>
void write_ppc(my_output_stream& stream, uint8_t flag, const T& value) noexcept {
    stream.write_byte(flag);
    write_value(stream, value);
}

template <class T>
bool read_ppc(my_input_stream& stream, uint8_t& flag, T& value) {
    uint8_t f = 0;
    if (!stream.read_byte(f) || !read_value(stream, value)) return false;
    flag = f;
    return true;
}

// --- "ctlv" (editor to engine): a panel control's edited value ---------------------------------
// The patch the edit changed (int32), the value as a list item or integer (int32), then as a
// number: the double's 8 bytes, little-endian like every other field, so that the engine's value
// is the document's to the last bit.

struct control_value {
    int32_t patch = 0;
    int32_t int_value = 0;
    double double_value = 0.0;
};

void write_control_value(my_output_stream& stream, const control_value& value) noexcept;
bool read_control_value(my_input_stream& stream, control_value& value) noexcept;

// --- "pval" (editor to engine): the value the user gave an input no wire feeds -------------------
// The plug's index among the engine module's plugs, a form byte, then the value: 0 an integer
// (8 bytes), 1 a number (a double's 8 bytes), 2 a text as a text snapshot's address
// (pointer-sized; the snapshot carries the spare room the engine needs for it). Little-endian.
// The editor converts the text it holds by the plug's data type; the engine only stores it.

struct plug_value {
    enum form_t : uint8_t { integer = 0, number = 1, text = 2 };
    int32_t plug_index = -1;
    form_t form = integer;
    int64_t integer_value = 0;
    double number_value = 0.0;
    intptr_t text_snapshot = 0;
};

void write_plug_value(my_output_stream& stream, const plug_value& value) noexcept;
// A form other than the three fails the stream, as a frame cut short does.
bool read_plug_value(my_input_stream& stream, plug_value& value) noexcept;

// --- "CCID" (editor to engine) and "lern" (engine to editor): a MIDI controller code ---------------
// The parameter's controller code as the editor stores it; -1 for none, -2 while learning.

void write_controller(my_output_stream& stream, int32_t code) noexcept;
bool read_controller(my_input_stream& stream, int32_t& code) noexcept;

// --- "meta" (editor to engine): a parameter's metadata ---------------------------------------------
// A float parameter's range (bottom, then top); an enumeration's list or a text's file kind as a
// text (write_text, read_text); nothing for the other types. "init" carries the same after the
// value.

void write_range(my_output_stream& stream, float bottom, float top) noexcept;
bool read_range(my_input_stream& stream, float& bottom, float& top) noexcept;

// --- "init" (editor to engine, to the patch manager): one parameter's set-up -----------------------
// The header below, then the value (write_value) and the metadata as in "meta".

struct init_header {
    int32_t type_id = 0;       // the parameter's engine type (dsp_param_*)
    int32_t handle = 0;        // the parameter's own handle, for its later messages
    int32_t module_handle = 0; // the module whose plug it feeds; 0 for none
    int32_t plug_index = -1;   // among the module's patch-parameter plugs; -1 for none
    int32_t controller = -1;   // as in "CCID"
};

void write_init_header(my_output_stream& stream, const init_header& header) noexcept;
bool read_init_header(my_input_stream& stream, init_header& header) noexcept;

// --- "mbox" (engine to editor): a message box ------------------------------------------------------
// Its text, then the box type bits.

void write_mbox(my_output_stream& stream, std::string_view text, int32_t type) noexcept;
bool read_mbox(my_input_stream& stream, std::string& text, int32_t& type);

// --- "idle" (engine to editor, to the application): an object to poll at idle ----------------------
// The object's handle, then its address (pointer-sized). The address may be followed only while
// the handle is alive and still names that object.

void write_idle(my_output_stream& stream, int32_t handle, const void* object) noexcept;
bool read_idle(my_input_stream& stream, int32_t& handle, intptr_t& object) noexcept;

// --- "noti": a notification between a module and its twin -----------------------------------------
// The sender's millisecond clock (wrapping), a spare zero, the engine module's address
// (pointer-sized; a check, never followed), the notification code and its value.

struct notify_payload {
    int32_t stamp_ms = 0;
    intptr_t module = 0;
    int32_t code = 0;
    int32_t value = 0;
};

void write_notify(my_output_stream& stream, const notify_payload& payload) noexcept;
bool read_notify(my_input_stream& stream, notify_payload& payload) noexcept;

// --- "exec" (engine to editor): a program a module asks to start ------------------------------------
// The command line as a text; the GUI side decides whether and how it runs.

void write_command_request(my_output_stream& stream, std::string_view command) noexcept;
bool read_command_request(my_input_stream& stream, std::string& command);

// --- "prnt" (engine to editor): one text a printer module shows -----------------------------------
// The text as it is, line end included when the text has one.

void write_print(my_output_stream& stream, std::string_view text) noexcept;
bool read_print(my_input_stream& stream, std::string& text);

// --- "updt" (engine to editor): the value of one of a module's plugs as text ---------------------
// The plug's index among the module's plugs, then the text.

void write_plug_text(my_output_stream& stream, int32_t plug_index, std::string_view text) noexcept;
bool read_plug_text(my_input_stream& stream, int32_t& plug_index, std::string& text);

// --- "sdk" (both ways): bytes between the two halves of an external module plug-in ---------------
// The plug-in's own value (int32), the byte count (int32), then the bytes. One bound holds for
// both ways, so what one half may send the other can always take: at most sdk_max_bytes bytes,
// which with the frame's header fits either queue whole.

// (protocol/editor_queue.h holds the two queues to it.)
inline constexpr int32_t sdk_max_bytes = 8192;

// False, writing nothing, for a count below 0 or above sdk_max_bytes, or bytes missing.
bool write_sdk(my_output_stream& stream, int32_t value, const void* data, int32_t count) noexcept;
// `buffer` has room for sdk_max_bytes. A count below 0 or above the bound fails the stream (the
// drain counts the frame as malformed) before any byte is read; a frame shorter than its count
// fails as any short frame does. Outputs change only on success (the buffer's first bytes may).
bool read_sdk(my_input_stream& stream, int32_t& value, uint8_t* buffer, int32_t& count) noexcept;

// --- "vprm" (both ways): a hosted plug-in's parameter value, MIDI mapping or program ---------------
// Six fields, always all of them: what changed, the parameter index, a program, the value, the
// controller and the NRPN (int32 each, the value a float). Fields the change does not use are
// written as their defaults and ignored by the reader.
//   value (both ways): a parameter's value, 0..1, for the plug-in's current program. Editor to
//     engine what the user set; engine to editor what the engine learned from a MIDI controller
//     or the plug-in automated.
//   mapping (editor to engine): the parameter's MIDI controller (-1 none) and its NRPN or RPN.
//   program (editor to engine: select it; engine to editor: it was selected): `program`.

struct hosted_parameter_change {
    enum kind_t : int32_t { value = 0, mapping = 1, program_change = 2 };
    int32_t kind = value;
    int32_t index = -1;
    int32_t program = -1;
    float normalised = 0.0f;
    int32_t controller = -1;
    int32_t nrpn = 0;
};

void write_hosted_parameter(my_output_stream& stream, const hosted_parameter_change& change) noexcept;
// A kind other than the three fails the stream, as a frame cut short does.
bool read_hosted_parameter(my_input_stream& stream, hosted_parameter_change& change) noexcept;

// --- "ptxt" (editor to engine): a text parameter's value as a snapshot ------------------------------
// The flag byte as in "ppc", then the snapshot's address (pointer-sized). The snapshot
// (protocol/value_snapshot.h) holds the text and the spare room the engine may need for it.

void write_text_snapshot(my_output_stream& stream, uint8_t flag, const value_snapshot* snapshot) noexcept;
bool read_text_snapshot(my_input_stream& stream, uint8_t& flag, intptr_t& snapshot) noexcept;

// --- "plst" (editor to engine): an enumeration parameter's list as a snapshot ---------------------
// The snapshot's address (pointer-sized); it holds the list text and its parsed values.

void write_list_snapshot(my_output_stream& stream, const value_snapshot* snapshot) noexcept;
bool read_list_snapshot(my_input_stream& stream, intptr_t& snapshot) noexcept;

// --- "free" (engine to editor, to the application): a snapshot the engine no longer holds --------
// The snapshot's address (pointer-sized), then its serial (8 bytes, little-endian). The editor
// deletes only a snapshot its store holds under that address and serial.

void write_free(my_output_stream& stream, const value_snapshot* snapshot, uint64_t serial) noexcept;
bool read_free(my_input_stream& stream, intptr_t& snapshot, uint64_t& serial) noexcept;

// --- "cpur" (both ways): a module's CPU figures -------------------------------------------------
// The editor asks a module's engine twin with a serial of its choice (int32); the twin answers to
// the same handle for itself and its voice copies: the serial asked with, the performance-counter
// ticks they spent since the last answer (8 bytes, little-endian, unsigned), the number of copies
// whose states follow (int32, 0 to cpu_report::max_copies), then a byte per copy, the twin first
// and its voice clones oldest first: 0 running, 1 sleeping, 2 suspended (suspended whether or not
// it also sleeps).

void write_cpu_ask(my_output_stream& stream, int32_t serial) noexcept;
bool read_cpu_ask(my_input_stream& stream, int32_t& serial) noexcept;

struct cpu_report {
    static constexpr int32_t max_copies = 10;
    enum copy_state : uint8_t { running = 0, sleeping = 1, suspended = 2 };
    int32_t serial = 0;
    uint64_t ticks = 0;
    int32_t copies = 0;
    uint8_t states[max_copies] = {};
};

// Writes the first `copies` states (none for a count outside the bounds).
void write_cpu_report(my_output_stream& stream, const cpu_report& report) noexcept;
// A count outside 0..max_copies or a state byte above 2 fails the stream, as a frame cut short does.
bool read_cpu_report(my_input_stream& stream, cpu_report& report) noexcept;

} // namespace kv
