#pragma once
// Runs a judge outside the code under test: a Python reference (Debian's /usr/bin/python3 with
// numpy and scipy) or another real program, on samples the test wrote, and hands back what it
// printed and how it ended. Header-only; not a product feature.

#include "support/command.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace kv::test {

// The reference scripts kept beside the tests (KV_SOURCE_DIR is the source tree).
inline std::string reference_script(const std::string& name) {
    return std::string(KV_SOURCE_DIR) + "/tests/modules/sound/" + name;
}

// Runs a reference script under Debian's Python with the given arguments.
inline judge_result run_python(const std::string& script, const std::string& arguments) {
    return run_judge("/usr/bin/python3 '" + reference_script(script) + "' " + arguments);
}

// Raw little-endian 32-bit floats, the format the scripts read with numpy.fromfile.
inline void write_floats(const std::string& path, const std::vector<float>& samples) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(samples.data()),
              static_cast<std::streamsize>(samples.size() * sizeof(float)));
}

} // namespace kv::test
