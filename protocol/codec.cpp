/*
 * Writes and reads message payloads field by field. Each writer has a reader that takes the same
 * fields in the same order with the same widths, so a change to one side must be made to the
 * other. Readers with several fixed-size fields gather them in locals and hand them over after the
 * last check, which leaves the caller's values alone when a frame ends early. A value that arrives
 * whole but out of range is turned away through the stream's refuse. Eight-byte and two-byte
 * values are built here by shifts, so their order does not depend on the machine's.
 */
#include "protocol/codec.h"

#include <bit>

namespace kv {

namespace {
// Eight bytes, little-endian like every other field.
void write_le64(my_output_stream& stream, uint64_t v) noexcept {
    uint8_t bytes[8];
    for (int k = 0; k < 8; ++k) bytes[k] = static_cast<uint8_t>(v >> (8 * k));
    stream.write(bytes, 8);
}

bool read_le64(my_input_stream& stream, uint64_t& v) noexcept {
    uint8_t bytes[8];
    if (!stream.read(bytes, 8)) return false;
    uint64_t r = 0;
    // Widened to 64 bits before the shift, because shifting an int by 32 or more is undefined.
    for (int k = 0; k < 8; ++k) r |= uint64_t{bytes[k]} << (8 * k);
    v = r;
    return true;
}
} // namespace

// --- fields ---

void write_text(my_output_stream& stream, std::string_view utf8) noexcept {
    stream.write_string(utf8);
}

bool read_text(my_input_stream& stream, std::string& utf8) {
    return stream.read_string(utf8);
}

bool read_text_in_place(my_input_stream& stream, std::string& utf8) noexcept {
    try {
        return stream.read_string_in_place(utf8);
    } catch (...) {
        // The decoder appends to a std::string, whose append is not noexcept; within the room the
        // read checked first it never allocates, so this only keeps the promise of noexcept.
        return stream.refuse();
    }
}

// Goes through the unsigned type so that a negative item is split by its bit pattern: -2 is 0xFFFE
// and leaves as 0xFE, 0xFF.
void write_value(my_output_stream& stream, int16_t value) noexcept {
    const auto u = static_cast<uint16_t>(value);
    const uint8_t bytes[2] = {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8)};
    stream.write(bytes, 2);
}

void write_value(my_output_stream& stream, bool value) noexcept {
    stream.write_byte(value ? 1 : 0);
}

void write_value(my_output_stream& stream, float value) noexcept {
    stream.write_float(value);
}

void write_value(my_output_stream& stream, int32_t value) noexcept {
    stream.write_int(value);
}

void write_value(my_output_stream& stream, std::string_view value) noexcept {
    write_text(stream, value);
}

bool read_value(my_input_stream& stream, int16_t& value) noexcept {
    uint8_t bytes[2];
    if (!stream.read(bytes, 2)) return false;
    // The bytes are joined as an int and then narrowed, which brings the sign back: 0xFE and 0xFF
    // give 65534, and that becomes -2.
    value = static_cast<int16_t>(bytes[0] | bytes[1] << 8);
    return true;
}

bool read_value(my_input_stream& stream, bool& value) noexcept {
    uint8_t b = 0;
    if (!stream.read_byte(b)) return false;
    // The writer sends 0 or 1, but a byte of any other value also reads as true.
    value = b != 0;
    return true;
}

bool read_value(my_input_stream& stream, float& value) noexcept {
    return stream.read_float(value);
}

bool read_value(my_input_stream& stream, int32_t& value) noexcept {
    return stream.read_int(value);
}

bool read_value(my_input_stream& stream, std::string& value) {
    return read_text(stream, value);
}

// --- kinds ---

// --- "ctlv" ---

void write_control_value(my_output_stream& stream, const control_value& value) noexcept {
    stream.write_int(value.patch);
    stream.write_int(value.int_value);
    write_le64(stream, std::bit_cast<uint64_t>(value.double_value));
}

bool read_control_value(my_input_stream& stream, control_value& value) noexcept {
    control_value read;
    uint64_t bits = 0;
    // The tests stop at the first field that fails, so their order is the order of the bytes and
    // cannot be rearranged.
    if (!stream.read_int(read.patch) || !stream.read_int(read.int_value) || !read_le64(stream, bits))
        return false;
    read.double_value = std::bit_cast<double>(bits);
    value = read;
    return true;
}

// --- "pval" ---

void write_plug_value(my_output_stream& stream, const plug_value& value) noexcept {
    stream.write_int(value.plug_index);
    stream.write_byte(value.form);
    // There is no default case: a form outside the three would leave only the index and the form
    // byte in the payload, and read_plug_value refuses such a form.
    switch (value.form) {
    case plug_value::integer:
        // The cast keeps the two's complement bits, so -1 travels as eight bytes of 0xFF and the
        // reader's cast back restores it.
        write_le64(stream, static_cast<uint64_t>(value.integer_value));
        break;
    case plug_value::number:
        write_le64(stream, std::bit_cast<uint64_t>(value.number_value));
        break;
    case plug_value::text:
        // Only the address is sent, not the text, so the snapshot has to stay alive until the
        // receiver is done with it.
        stream.write_pointer(reinterpret_cast<const void*>(value.text_snapshot));
        break;
    }
}

bool read_plug_value(my_input_stream& stream, plug_value& value) noexcept {
    // Starts from the defaults, so the value fields the form does not use come back as zero rather
    // than as what the caller had there before.
    plug_value read;
    // Kept as a raw byte until the switch has accepted it, since it comes from the stream and may
    // match no enumerator.
    uint8_t form = 0;
    if (!stream.read_int(read.plug_index) || !stream.read_byte(form)) return false;
    uint64_t bits = 0;
    switch (form) {
    case plug_value::integer:
        if (!read_le64(stream, bits)) return false;
        read.integer_value = static_cast<int64_t>(bits);
        break;
    case plug_value::number:
        if (!read_le64(stream, bits)) return false;
        read.number_value = std::bit_cast<double>(bits);
        break;
    case plug_value::text:
        if (!stream.read_pointer(read.text_snapshot)) return false;
        break;
    // Without a known form the width of what follows is unknown, so reading cannot go on.
    default:
        return stream.refuse();
    }
    read.form = static_cast<plug_value::form_t>(form);
    value = read;
    return true;
}

void write_controller(my_output_stream& stream, int32_t code) noexcept {
    stream.write_int(code);
}

bool read_controller(my_input_stream& stream, int32_t& code) noexcept {
    return stream.read_int(code);
}

void write_range(my_output_stream& stream, float bottom, float top) noexcept {
    stream.write_float(bottom);
    stream.write_float(top);
}

bool read_range(my_input_stream& stream, float& bottom, float& top) noexcept {
    float b = 0.0f, t = 0.0f;
    if (!stream.read_float(b) || !stream.read_float(t)) return false;
    bottom = b;
    top = t;
    return true;
}

void write_init_header(my_output_stream& stream, const init_header& header) noexcept {
    // The order of this list is the order of the bytes; a field added here needs the same place in
    // the list of read_init_header.
    for (int32_t v :
         {header.type_id, header.handle, header.module_handle, header.plug_index, header.controller})
        stream.write_int(v);
}

bool read_init_header(my_input_stream& stream, init_header& header) noexcept {
    init_header h;
    // Pointers into the local header let one loop fill the fields in the writer's order, and the
    // first short read leaves the caller's header as it was.
    for (int32_t* v : {&h.type_id, &h.handle, &h.module_handle, &h.plug_index, &h.controller})
        if (!stream.read_int(*v)) return false;
    header = h;
    return true;
}

void write_mbox(my_output_stream& stream, std::string_view text, int32_t type) noexcept {
    write_text(stream, text);
    stream.write_int(type);
}

bool read_mbox(my_input_stream& stream, std::string& text, int32_t& type) {
    // The text is decoded straight into the caller's string, so it may already be replaced when
    // reading the type fails; type alone is untouched then.
    return read_text(stream, text) && stream.read_int(type);
}

void write_idle(my_output_stream& stream, int32_t handle, const void* object) noexcept {
    stream.write_int(handle);
    stream.write_pointer(object);
}

bool read_idle(my_input_stream& stream, int32_t& handle, intptr_t& object) noexcept {
    int32_t h = 0;
    intptr_t o = 0;
    // Handle and address are handed over together or not at all, so a new handle is never paired
    // with an address left from an earlier message.
    if (!stream.read_int(h) || !stream.read_pointer(o)) return false;
    handle = h;
    object = o;
    return true;
}

void write_notify(my_output_stream& stream, const notify_payload& payload) noexcept {
    stream.write_int(payload.stamp_ms);
    // Holds the place of the spare field, which the reader must take off the stream to reach the
    // address behind it.
    stream.write_int(0);
    stream.write_pointer(reinterpret_cast<const void*>(payload.module));
    stream.write_int(payload.code);
    stream.write_int(payload.value);
}

bool read_notify(my_input_stream& stream, notify_payload& payload) noexcept {
    notify_payload p;
    int32_t spare = 0;
    // The spare value is read and dropped without a check, so a sender that put something other
    // than zero there would still be accepted.
    if (!stream.read_int(p.stamp_ms) || !stream.read_int(spare) || !stream.read_pointer(p.module) ||
        !stream.read_int(p.code) || !stream.read_int(p.value))
        return false;
    payload = p;
    return true;
}

// --- "exec" ---------------------------------------------------------------------------------------

void write_command_request(my_output_stream& stream, std::string_view command) noexcept {
    write_text(stream, command);
}

bool read_command_request(my_input_stream& stream, std::string& command) {
    return read_text(stream, command);
}

// --- "prnt", "updt" ---------------------------------------------------------------------------------

void write_print(my_output_stream& stream, std::string_view text) noexcept {
    write_text(stream, text);
}

bool read_print(my_input_stream& stream, std::string& text) {
    return read_text(stream, text);
}

void write_plug_text(my_output_stream& stream, int32_t plug_index, std::string_view text) noexcept {
    stream.write_int(plug_index);
    write_text(stream, text);
}

bool read_plug_text(my_input_stream& stream, int32_t& plug_index, std::string& text) {
    // The index waits in a local until the text has been read too; after a failure the text may
    // have changed but the index has not.
    int32_t index = 0;
    if (!stream.read_int(index) || !read_text(stream, text)) return false;
    plug_index = index;
    return true;
}

// --- "sdk" ----------------------------------------------------------------------------------------

bool write_sdk(my_output_stream& stream, int32_t value, const void* data, int32_t count) noexcept {
    // All checks come before the first write, so a refused call leaves no half payload behind. A
    // null pointer is accepted when the count is 0.
    if (count < 0 || count > sdk_max_bytes || (count > 0 && data == nullptr)) return false;
    stream.write_int(value);
    stream.write_int(count);
    if (count > 0) stream.write(data, count);
    return true;
}

bool read_sdk(my_input_stream& stream, int32_t& value, uint8_t* buffer, int32_t& count) noexcept {
    int32_t v = 0;
    int32_t n = 0;
    if (!stream.read_int(v) || !stream.read_int(n)) return false;
    // Has to come before the bytes are read, since the count decides how much goes into the
    // caller's buffer. A count of 8192 still passes, 8193 does not.
    if (n < 0 || n > sdk_max_bytes) return stream.refuse();
    // A count of 0 is valid and leaves the buffer untouched. With more, the bytes go straight into
    // the buffer, so a failed read may have changed it while value and count stay as they were.
    if (n > 0 && !stream.read(buffer, n)) return stream.refuse();
    value = v;
    count = n;
    return true;
}

// --- "vprm" ---------------------------------------------------------------------------------------

void write_hosted_parameter(my_output_stream& stream, const hosted_parameter_change& change) noexcept {
    stream.write_int(change.kind);
    stream.write_int(change.index);
    stream.write_int(change.program);
    stream.write_float(change.normalised);
    stream.write_int(change.controller);
    stream.write_int(change.nrpn);
}

bool read_hosted_parameter(my_input_stream& stream, hosted_parameter_change& change) noexcept {
    hosted_parameter_change c;
    int32_t kind = 0;
    if (!stream.read_int(kind) || !stream.read_int(c.index) || !stream.read_int(c.program) ||
        !stream.read_float(c.normalised) || !stream.read_int(c.controller) || !stream.read_int(c.nrpn))
        return false;
    // Checked once all six fields are in, so a short frame fails as short whatever its kind says.
    // A new kind must be added here as well, or its messages are refused.
    if (kind != hosted_parameter_change::value && kind != hosted_parameter_change::mapping &&
        kind != hosted_parameter_change::program_change)
        return stream.refuse();
    c.kind = static_cast<hosted_parameter_change::kind_t>(kind);
    change = c;
    return true;
}

void write_text_snapshot(my_output_stream& stream, uint8_t flag, const value_snapshot* snapshot) noexcept {
    stream.write_byte(flag);
    stream.write_pointer(snapshot);
}

bool read_text_snapshot(my_input_stream& stream, uint8_t& flag, intptr_t& snapshot) noexcept {
    uint8_t f = 0;
    intptr_t s = 0;
    if (!stream.read_byte(f) || !stream.read_pointer(s)) return false;
    flag = f;
    snapshot = s;
    return true;
}

void write_list_snapshot(my_output_stream& stream, const value_snapshot* snapshot) noexcept {
    stream.write_pointer(snapshot);
}

bool read_list_snapshot(my_input_stream& stream, intptr_t& snapshot) noexcept {
    return stream.read_pointer(snapshot);
}

// The serial goes along because memory can be reused: after a delete, the same address may belong
// to a newer snapshot, and only the serial tells the two apart.
void write_free(my_output_stream& stream, const value_snapshot* snapshot, uint64_t serial) noexcept {
    stream.write_pointer(snapshot);
    write_le64(stream, serial);
}

bool read_free(my_input_stream& stream, intptr_t& snapshot, uint64_t& serial) noexcept {
    intptr_t s = 0;
    uint64_t v = 0;
    if (!stream.read_pointer(s) || !read_le64(stream, v)) return false;
    snapshot = s;
    serial = v;
    return true;
}

void write_cpu_ask(my_output_stream& stream, int32_t serial) noexcept {
    stream.write_int(serial);
}

bool read_cpu_ask(my_input_stream& stream, int32_t& serial) noexcept {
    return stream.read_int(serial);
}

void write_cpu_report(my_output_stream& stream, const cpu_report& report) noexcept {
    stream.write_int(report.serial);
    uint8_t ticks[8];
    // Lowest byte first, the same layout as write_le64: 258 ticks go out as 2, 1 and six zeros.
    for (int k = 0; k < 8; ++k) ticks[k] = static_cast<uint8_t>(report.ticks >> (8 * k));
    stream.write(ticks, 8);
    // A count out of bounds becomes 0 instead of failing, which keeps the write below within the
    // states array and still sends a report the reader accepts, with its serial and ticks.
    const int32_t copies = report.copies >= 0 && report.copies <= cpu_report::max_copies ? report.copies : 0;
    stream.write_int(copies);
    stream.write(report.states, copies);
}

bool read_cpu_report(my_input_stream& stream, cpu_report& report) noexcept {
    cpu_report r;
    uint8_t ticks[8];
    if (!stream.read_int(r.serial) || !stream.read(ticks, 8) || !stream.read_int(r.copies)) return false;
    // Must stand before the next read, because the local array has room for max_copies bytes only.
    if (r.copies < 0 || r.copies > cpu_report::max_copies) return stream.refuse();
    if (!stream.read(r.states, r.copies)) return false;
    // One state above suspended refuses the whole report, so the caller never sees part of a list.
    // Adding a state after suspended means moving this bound.
    for (int32_t i = 0; i < r.copies; ++i)
        if (r.states[i] > cpu_report::suspended) return stream.refuse();
    // Works by adding bits to the zero that ticks starts with in a fresh report; on a report
    // already filled it would mix old and new bits.
    for (int k = 0; k < 8; ++k) r.ticks |= uint64_t{ticks[k]} << (8 * k);
    report = r;
    return true;
}

} // namespace kv
