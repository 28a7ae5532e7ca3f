// fuzz-link: kv_platform_vst
// Feeds arbitrary bytes to the reader of program and bank files in a plug-in's parameter form.
// Whatever the bytes, nothing may crash or read outside them, no record may hold more values than
// the plug-in has, and no more records come back than asked for.

#include "platform/vst/program_records.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    for (bool program_only : {true, false}) {
        const kv::vst2::program_records_read read =
            kv::vst2::read_program_records(bytes, program_only, 0x4B764678 /* KvFx */, 4, 3);
        if (read.programs.size() > (program_only ? 1U : 4U)) std::abort();
        // A damaged file gives nothing to take.
        if (read.result == kv::vst2::program_records_read::outcome::damaged && !read.programs.empty())
            std::abort();
        for (const kv::vst2::program_record& p : read.programs)
            if (p.values.size() > 3) std::abort();
    }
    return 0;
}
