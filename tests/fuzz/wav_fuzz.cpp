// fuzz-link: kv_engine
// Feeds arbitrary bytes to the WAV reader and to the RIFF chunk walk under it. Whatever the bytes,
// nothing may crash, read outside the file or allocate more than it holds, and an accepted file
// must describe data that lies inside it.

#include "engine/wav_file.h"
#include "platform/framework/file.h"
#include "platform/framework/riff_file.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

void fuzz_wave_reader(const std::vector<uint8_t>& bytes) {
    kv::wave_file_reader reader;
    const kv::wave_status status =
        reader.open_wave_file(std::make_unique<kv::platform::MemFile>(bytes), "fuzz.wav");
    check(status.ok() == reader.is_open());
    if (!status.ok()) {
        check(reader.loop_start() == -1 && reader.loop_end() == -1);
        return;
    }
    const auto size = static_cast<int64_t>(bytes.size());
    check(reader.channels() == 1 || reader.channels() == 2);
    check(reader.bits() == 8 || reader.bits() == 16 || reader.bits() == 32);
    check(reader.data_offset() >= 0 && reader.data_size() >= 0 &&
          reader.data_offset() + reader.data_size() <= size);
    check(reader.loop_start() >= 0 && reader.loop_start() < reader.loop_end());
    check(reader.loop_end() <= reader.data_size() || reader.loop_end() == reader.data_size() + 20);

    std::vector<float> buffer(509);
    int64_t samples = 0;
    while (const size_t n = reader.read_samples(buffer.data(), buffer.size())) {
        check(n <= buffer.size());
        if (!reader.is_float())
            for (size_t i = 0; i < n; ++i) check(buffer[i] >= -1.0f && buffer[i] < 1.0f);
        samples += static_cast<int64_t>(n);
    }
    check(samples == reader.data_size() / (reader.bits() / 8));

    // Reading again from a loop point, as the player's sustain loop does.
    reader.seek_data(reader.loop_start());
    reader.read_samples(buffer.data(), buffer.size());
}

void fuzz_riff_walk(const std::vector<uint8_t>& bytes) {
    kv::platform::MemFile file(bytes);
    kv::platform::CRiffFile riff;
    uint32_t form = 0;
    if (riff.OpenFile(file, form)) {
        check(form == 0);
        return;
    }
    std::vector<uint8_t> a, b;
    int64_t count = -1, offset = -1;
    riff.AddMatch({"any", "WAVE", "data", &a, &count, 3, &offset});
    riff.AddMatch({"list", "INFO", "ISFT", &b, nullptr, 1, nullptr});
    riff.AddMatch({"nested", "pdta", "phdr", nullptr, &count, 38, &offset});
    riff.ReadChunks();
    check(a.size() <= bytes.size() && b.size() <= bytes.size());
    check(offset <= static_cast<int64_t>(bytes.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    fuzz_wave_reader(bytes);
    fuzz_riff_walk(bytes);
    return 0;
}
