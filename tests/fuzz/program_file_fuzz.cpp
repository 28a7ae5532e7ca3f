// fuzz-link: kv_model
// Feeds arbitrary bytes to the program and bank file reader. Whatever the bytes, nothing may
// crash or read outside the file, and an accepted file's chunk must lie inside it.

#include "model/document/storage/program_file.h"
#include "platform/framework/file.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (bool program_only : {true, false}) {
        kv::platform::MemFile file(std::vector<uint8_t>(data, data + size));
        kv::program_file_contents contents;
        const auto problem = kv::parse_program_file(file, program_only, 0, contents);
        if (problem == kv::program_file_problem::none && contents.chunk.size() > size) std::abort();
    }
    return 0;
}
