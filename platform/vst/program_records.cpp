/*
 * Turns lists of named float values into the bytes of a program or bank file and back. The writer
 * appends to one growing vector: for a bank its header first, then header, name field and values
 * for each program. The reader walks the input with a single offset and compares the bytes left
 * with what it needs before each step, so that offset never passes the end. The fixed offsets it
 * reads from (16, 24, 28) follow from the seven words put_header emits, so the two must change
 * together.
 */
#include "platform/vst/program_records.h"

#include "platform/framework/text.h"
#include "platform/vst/vst2.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace kv::vst2 {

namespace {

void put_be32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// The caller has checked that four bytes are there. Each byte is widened before its shift, since a
// byte of 128 or more shifted by 24 as a plain int would run into the sign bit.
uint32_t get_be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

void put_header(std::vector<uint8_t>& out, int32_t kind, const program_file_image& image, uint32_t count) {
    put_be32(out, static_cast<uint32_t>(chunk_magic));
    put_be32(out, 0);
    put_be32(out, static_cast<uint32_t>(kind));
    put_be32(out, 1);
    put_be32(out, static_cast<uint32_t>(image.unique_id));
    put_be32(out, static_cast<uint32_t>(image.version));
    put_be32(out, count);
}

} // namespace

std::vector<uint8_t> write_program_records(const program_file_image& image, bool program_only) {
    std::vector<uint8_t> out;
    if (!program_only) {
        put_header(out, bank_magic, image, static_cast<uint32_t>(image.programs.size()));
        // Seven words make 28 bytes, and with these 128 the header reaches the 156 of
        // bank_header_size.
        out.insert(out.end(), 128, 0);
    }
    for (const program_record& p : image.programs) {
        put_header(out, program_magic, image, static_cast<uint32_t>(p.values.size()));
        char name[program_name_size] = {};
        const std::string bytes = platform::utf8_to_cp1252(p.name);
        // At most 27 bytes are copied, so a longer name is cut and the zeroed field keeps its
        // terminating zero.
        std::copy_n(bytes.data(), std::min(bytes.size(), sizeof name - 1), name);
        out.insert(out.end(), name, name + sizeof name);
        for (float v : p.values) put_be32(out, std::bit_cast<uint32_t>(v));
        // A program file holds the first record only; with an empty list nothing is written at
        // all.
        if (program_only) break;
    }
    return out;
}

program_records_read read_program_records(std::span<const uint8_t> bytes, bool program_only,
                                          int32_t unique_id, int32_t wanted, int32_t plugin_values) {
    program_records_read read;
    size_t at = 0;
    // Subtracting cannot wrap because the offset stays within the size, whereas adding a large n
    // to it could.
    const auto have = [&](uint64_t n) { return bytes.size() - at >= n; };
    if (!program_only) {
        if (!have(static_cast<uint64_t>(bank_header_size))) {
            read.result = program_records_read::outcome::damaged;
            read.problem = "it ends inside the bank's header";
            return read;
        }
        if (static_cast<int32_t>(get_be32(bytes.data() + 16)) != unique_id) {
            read.result = program_records_read::outcome::not_compatible;
            return read;
        }
        at = static_cast<size_t>(bank_header_size);
    }
    // A damaged file gives back no programs, while a foreign id in a later record keeps those
    // already read.
    const auto damaged = [&](const char* problem) {
        read.result = program_records_read::outcome::damaged;
        read.problem = problem;
        read.programs.clear();
        return read;
    };
    int32_t records = program_only ? 1 : std::max(0, wanted);
    if (!program_only) {
        // Each program the bank declares needs at least its header: a count the bytes cannot
        // hold is no bank.
        const uint32_t declared = get_be32(bytes.data() + 24);
        // Multiplied in 64 bits so a huge count cannot wrap. Two declared programs need at least
        // 112 bytes after the bank header; their values are checked one record at a time below.
        if (static_cast<uint64_t>(declared) * static_cast<uint64_t>(program_header_size) > bytes.size() - at)
            return damaged("it declares more programs than its bytes hold");
        records = static_cast<int32_t>(std::min<uint64_t>(declared, static_cast<uint64_t>(records)));
    }
    for (int32_t p = 0; p < records; ++p) {
        if (!have(static_cast<uint64_t>(program_header_size)))
            return damaged("it ends inside a program's header");
        const uint8_t* header = bytes.data() + at;
        if (static_cast<int32_t>(get_be32(header + 16)) != unique_id) {
            read.result = program_records_read::outcome::not_compatible;
            return read;
        }
        const uint32_t count = get_be32(header + 24);
        const char* name = reinterpret_cast<const char*>(header + 28);
        at += static_cast<size_t>(program_header_size);
        if (!have(static_cast<uint64_t>(count) * 4)) return damaged("it ends inside a program's values");
        program_record record;
        // A name that fills all 28 bytes has no terminator, so the length is bounded by the field.
        record.name = platform::cp1252_to_utf8(std::string_view(name, ::strnlen(name, program_name_size)));
        const uint32_t kept = std::min(count, static_cast<uint32_t>(std::max(0, plugin_values)));
        record.values.reserve(kept);
        for (uint32_t j = 0; j < kept; ++j)
            record.values.push_back(
                std::bit_cast<float>(get_be32(bytes.data() + at + static_cast<size_t>(j) * 4)));
        // Steps over all values in the file, not just those kept: with 10 stored and 8 wanted it
        // moves 40 bytes, which is where the next header starts.
        at += static_cast<size_t>(count) * 4;
        read.programs.push_back(std::move(record));
    }
    return read;
}

} // namespace kv::vst2
