#pragma once
// WAV files as the wave-file modules read and write them.
//
// Reading accepts 8- and 16-bit integer PCM and 32-bit float, mono or stereo, with the first loop
// of a "smpl" chunk; everything else is refused with a text for the module's message box.
// Samples decode to floats where 1.0 is full scale (10 V); integer PCM divides by half its range,
// so an 8-bit byte b gives (b - 128) / 128 and a 16-bit value v gives v / 32768.
//
// Writing makes 16-bit PCM or 32-bit float files, mono or stereo, interleaved left, right. The
// samples stream into a file without a name beside the target, and only a complete file with its
// header replaces the target when it is closed; a killed recording leaves the old file as it was
// and nothing else. A write that fails (a full disk, an error of the device) ends the writing: the
// frames that reached the file before it are kept, and close makes them a playable file under the
// chosen name. Every message names the file and the cause the system gave.
// The data is capped below 4 GiB so that the 32-bit header sizes stay true.
//
// Sizes and positions are 64-bit throughout. Each object belongs to one thread at a time (the
// disk thread of the wave_disk_reader or wave_disk_writer that owns it, the thread that opens
// and closes the module, or an offline engine's thread, which no device waits on), never the
// thread of an engine a device plays in real time: they do file I/O and may block, allocate only
// in open, and never throw.

#include "platform/framework/safe_write.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kv {

namespace platform {
class File;
class FileException;
class SafeFile;
} // namespace platform

enum class wave_error {
    none,
    no_name,            // an empty file name: nothing to open, nothing to report
    cant_open,          // the file does not open or holds no "RIFF" header
    not_valid,          // not a WAVE file, or its chunks are damaged or missing
    multichannel,       // more than two channels
    unsupported_pcm,    // integer PCM of a width other than 8 or 16 bits
    unsupported_format, // neither PCM nor float
    file_open,          // the file to write cannot be created
    write,              // writing samples failed, or the file reached its size limit
    write_header,       // writing the header at close failed
};

// The outcome of an operation; message is the text for the module's message box (empty when
// there is nothing to show).
struct wave_status {
    wave_status() = default;
    wave_status(wave_error e, std::string text, std::string why = {})
        : error(e), message(std::move(text)), cause(std::move(why)) {}

    wave_error error = wave_error::none;
    std::string message;
    // For a failure the system reported: its reason without the path ("disk full (...)",
    // "the file system is read-only"); empty otherwise.
    std::string cause;
    bool ok() const noexcept { return error == wave_error::none; }
};

// The fields of a "fmt " chunk that are used; little-endian in the file.
struct wave_format_record {
    uint16_t format_tag = 0; // 1 integer PCM, 3 IEEE float
    uint16_t channels = 0;
    uint32_t sample_rate = 0; // frames per second
    uint32_t byte_rate = 0;
    uint16_t block_align = 0;
    uint16_t bits_per_sample = 0;
};

inline constexpr uint16_t wave_format_pcm = 1;
inline constexpr uint16_t wave_format_float = 3;

// Converts count samples of the given width (8, 16 or 32 bits) in place: the raw little-endian
// samples fill the start of buffer and the floats replace them, converted from the last sample
// backwards so that both share the buffer. 32-bit samples are floats already and stay.
void decode_wave_samples(float* buffer, size_t count, int bits) noexcept;
// A float sample as a 16-bit PCM value: clamped to -0.999..0.999, times 32768, rounded to the
// nearest integer (halves away from zero); NaN gives 0. Inline, because recorders and the sound
// card encode every sample through it: a rounding call into the maths library per sample cost
// more than the rest of the encoding.
inline int16_t encode_wave_sample_16(float sample) noexcept {
    if (sample != sample) return 0; // NaN
    const float clamped = sample < -0.999f ? -0.999f : (sample > 0.999f ? 0.999f : sample);
    // A float times 32768 is exact in a double, and below 2^15 its last bit is worth at least
    // 2^-9, so adding a half is exact too: truncating then rounds halves away from zero.
    const double scaled = static_cast<double>(clamped) * 32768.0;
    return static_cast<int16_t>(static_cast<int32_t>(scaled + (scaled < 0.0 ? -0.5 : 0.5)));
}
// The 44-byte header of a PCM (16-bit) or float (32-bit) file holding data_size bytes of samples.
std::array<uint8_t, 44> make_wave_header(int channels, int bits, uint32_t sample_rate, uint32_t data_size);

class wave_file_reader {
  public:
    wave_file_reader();
    ~wave_file_reader();
    wave_file_reader(const wave_file_reader&) = delete;
    wave_file_reader& operator=(const wave_file_reader&) = delete;

    // Closes the open file, then opens the file at path (already completed with the audio folder
    // and extension); path also names the file in messages. An empty path opens nothing
    // (no_name, no message). After any failure nothing is open.
    wave_status open_wave_file(const std::string& path);
    // The same over a file opened by the caller (a memory file, for example); name is kept as the
    // open file's name and used in messages. The reader owns the file from now on.
    wave_status open_wave_file(std::unique_ptr<platform::File> file, const std::string& name);
    // Closes the file; both loop points become -1 and the name empty.
    void close_wave_file();

    bool is_open() const noexcept { return file_ != nullptr; }
    const std::string& file_name() const noexcept { return name_; }
    const wave_format_record& format() const noexcept { return format_; }
    int channels() const noexcept { return format_.channels; }
    int bits() const noexcept { return format_.bits_per_sample; }
    bool is_float() const noexcept { return is_float_; }
    // Bytes of one sample frame: bits x channels / 8.
    int frame_bytes() const noexcept { return format_.bits_per_sample * format_.channels / 8; }
    // Size of the "data" chunk in bytes and the file position of its first byte.
    int64_t data_size() const noexcept { return data_size_; }
    int64_t data_offset() const noexcept { return data_offset_; }
    // Loop points as byte offsets into the data. Without a usable loop the start is 0 and the end
    // lies past the data (data size + 20), so it is never reached; -1 while nothing is open.
    int64_t loop_start() const noexcept { return loop_start_; }
    int64_t loop_end() const noexcept { return loop_end_; }
    bool has_loop() const noexcept { return is_open() && loop_end_ <= data_size_; }

    // Moves to a byte position inside the data (clamped to 0..data size).
    void seek_data(int64_t position);
    int64_t data_position() const noexcept { return position_; }
    // Reads raw data bytes from the position on; fewer at the end of the data, 0 when nothing is
    // open or the file fails.
    size_t read_data(void* buffer, size_t bytes);
    // Reads up to count whole samples (count x channels for frames) into buffer and decodes them
    // in place; returns the number of samples. A partial sample at the end of the data is dropped.
    size_t read_samples(float* buffer, size_t count);

  private:
    wave_status fail(wave_error error, const std::string& name);
    wave_error read_chunks();

    std::unique_ptr<platform::File> file_;
    std::string name_;
    wave_format_record format_;
    bool is_float_ = false;
    int64_t data_size_ = 0;
    int64_t data_offset_ = 0;
    int64_t loop_start_ = -1;
    int64_t loop_end_ = -1;
    int64_t position_ = 0;
};

class wave_file_writer {
  public:
    // Encoded samples gather here before they reach the file: a write call for every 16 K
    // frames of 16-bit stereo, and few enough bytes to stay in the processor's cache.
    static constexpr size_t buffer_bytes = size_t{64} * 1024;
    // The most data bytes a file may hold: its RIFF size (data + 36) must fit in 32 bits.
    static constexpr uint64_t max_data_bytes = 0xFFFFFFFFull - 36;

    // data_limit lowers the cap (tests use it to reach the limit without writing gigabytes).
    explicit wave_file_writer(uint64_t data_limit = max_data_bytes);
    // Finishes an open file as close_wave_file does.
    ~wave_file_writer();
    wave_file_writer(const wave_file_writer&) = delete;
    wave_file_writer& operator=(const wave_file_writer&) = delete;

    // Starts a file of 1 or 2 channels, 16 (PCM) or 32 (float) bits, at path (already completed);
    // the sample rate is truncated to an integer. Writes a 44-byte placeholder for the header.
    // Other channel counts and widths are taken as 1 channel and 16 bits. Fails with
    // "File open error : " + path and its cause, or "Error writing file " + path and its cause.
    // A visible file (a recording) is written under a name of its own beside path (see
    // platform::Progress) whose header update_header keeps up to date, so that a crash leaves a
    // playable file; a hidden one is nowhere until close.
    wave_status open_wave_file(const std::string& path, int channels, int bits, double sample_rate,
                               platform::Progress progress = platform::Progress::hidden);
    // Appends frames: left[i] (and right[i] for two channels; a null right repeats left) for i
    // below frames, writing the buffer out whenever it fills. The first failure is reported
    // ("Error writing file", the path and the cause); from then on nothing more is written and
    // later calls report nothing.
    wave_status write_frames(const float* left, const float* right, size_t frames);
    // Writes out what the buffer holds.
    wave_status flush();
    // Writes out what the buffer holds and makes the header describe every frame in the file,
    // which stays open for more.
    wave_status update_header();
    // Flushes, writes the header and puts the file in place of path. Nothing when no file is
    // open. A file that reached its size limit is kept with the frames that fitted; after a write
    // failure the frames written before it are kept in the same way, and the failure is returned
    // (its message says how long the kept file is). Only a failure before any frame, or of the
    // finishing itself, leaves the target as it was.
    wave_status close_wave_file();

    bool is_open() const noexcept { return file_ != nullptr; }
    const std::string& file_path() const noexcept { return path_; }
    int channels() const noexcept { return channels_; }
    int bits() const noexcept { return bits_; }
    // Frames that reached the file (the buffer not counted).
    uint64_t frames_written() const noexcept { return frames_written_; }

  private:
    // Records the first write failure and stops writing; the file stays open for close.
    wave_status write_error(wave_error error, const platform::FileException& cause);
    std::string limit_text() const;
    void discard() noexcept;
    // The header for the frames written so far, at the file's start (the position is left there).
    void write_header();

    uint64_t data_limit_;
    std::unique_ptr<platform::SafeFile> file_;
    std::string path_;
    int channels_ = 0;
    int bits_ = 0;
    uint32_t sample_rate_ = 0;
    uint64_t frames_written_ = 0;
    uint64_t max_frames_ = 0;
    bool stopped_ = false; // the size limit was reached: the file is kept, nothing more is added
    bool failed_ = false;  // a write failed: the file keeps what reached it, nothing more is added
    wave_status failure_;  // that first failure, for close
    std::unique_ptr<uint8_t[]> buffer_; // buffer_bytes, from the first open on
    size_t buffered_ = 0;
};

} // namespace kv
