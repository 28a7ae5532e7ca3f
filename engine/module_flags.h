#pragma once
// The flags every engine module carries (EventProcessor::flags). Apart from the event lists so that
// what only reads a module's marks, such as the debug values' trace window, needs nothing more.

#include <cstdint>

namespace kv {

enum : uint32_t {
    UGF_PASS_THROUGH = 0x1,
    UGF_DISPLAY = 0x2,
    UGF_POLYPHONIC = 0x4,
    UGF_UPSTREAM_MARK = 0x8,
    UGF_DOWNSTREAM_MARK = 0x10,
    UGF_STAYS_WITH_VOICE = 0x20,
    UGF_NO_POLYPHONY = 0x40,
    UGF_SUSPENDED = 0x80,
    UGF_OPEN = 0x100,
    UGF_NEVER_SUSPEND = 0x200,
    UGF_VOICE_CLONE = 0x800,
    UGF_WATCH = 0x1000,
    UGF_RUNS_EARLY = 0x2000,
    UGF_RESERVED_4000 = 0x4000, // kept with no setter
    // Set while an output may stand on a block lent by block sharing (ug_base keeps it).
    UGF_ON_LENT_BLOCKS = 0x8000,
    UGF_AUTOMATION_IN = 0x40000,
    UGF_AUTOMATION_OUT = 0x80000,
};

} // namespace kv
