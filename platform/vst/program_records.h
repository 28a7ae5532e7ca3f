#pragma once
// Program ("fxp") and bank ("fxb") files in a plug-in's parameter form, for plug-ins that do not
// keep their state as one opaque chunk. Every header word is big-endian, values are big-endian
// 32-bit floats:
//
//   bank:    "CcnK", byte size (written 0), "FxBk", version 1, plug-in id, plug-in version,
//            program count, 128 zero bytes; then one program record per program
//   program: "CcnK", byte size (written 0), "FxCk", version 1, plug-in id, plug-in version,
//            value count n, name in 28 bytes (Windows-1252, zero-filled); then n values
//
// Reading checks the plug-in id of the bank header and of each program record, and every count
// (the bank's program count too) against the bytes present before anything is taken; only the id,
// the counts and the names are read. Values past what the
// plug-in has are skipped, never kept.
//
// Any thread; pure functions of their arguments.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kv::vst2 {

struct program_record {
    std::string name; // UTF-8
    std::vector<float> values;
};

// What the file says to whoever writes it: one record per program for a bank, one for a program.
struct program_file_image {
    int32_t unique_id = 0;
    int32_t version = 0;
    std::vector<program_record> programs;
};

std::vector<uint8_t> write_program_records(const program_file_image& image, bool program_only);

struct program_records_read {
    enum class outcome { complete, not_compatible, damaged };
    outcome result = outcome::complete;
    // What made the file damaged, for the message that names it.
    std::string problem;
    // The records read before whatever ended the file, in order; each holds at most the
    // plug-in's value count.
    std::vector<program_record> programs;
};

// Reads up to `wanted` program records (one for a program file) of the plug-in `unique_id`.
program_records_read read_program_records(std::span<const uint8_t> bytes, bool program_only,
                                          int32_t unique_id, int32_t wanted, int32_t plugin_values);

} // namespace kv::vst2
