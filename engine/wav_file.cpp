/*
 * Reads and writes 8- or 16-bit PCM and 32-bit float WAV files with one or two channels. The
 * reader parses the chunks once on opening, keeps the format, the data span and a loop, and then
 * serves bytes or floats from a clamped position within that span. The writer puts down a blank
 * header, gathers encoded frames in a buffer, flushes them to a file that replaces the target only
 * on commit, and fills in the real header on closing. Failures come back as a status; the writer
 * also remembers its first one, so that closing can still keep what was recorded.
 */
#include "engine/wav_file.h"

#include "platform/framework/disk_file.h"
#include "platform/framework/file.h"
#include "platform/framework/riff_file.h"
#include "platform/framework/safe_write.h"
#include "platform/framework/text.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <utility>

namespace kv {

// 32-bit float samples are copied byte for byte in both directions, so the host's order must be
// the file's. The 16-bit ones go through le16 and put16, which assemble bytes explicitly.
static_assert(std::endian::native == std::endian::little, "WAV samples are read and written in host order");

namespace {

using platform::CRiffFile;
using platform::DiskFile;
using platform::FileException;
using platform::riff_four_cc;

// Works byte by byte, so p needs no alignment: the bytes 34 12 (hex) give 0x1234.
uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t le32(const uint8_t* p) {
    // Each byte is widened to unsigned before its shift; as a plain int, a top byte of 0x80 or
    // more would be shifted into the sign bit.
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
// Stores the low 16 bits of v and drops the rest, which put32 relies on when it passes the whole
// value for its lower half.
void put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    put16(p, v);
    put16(p + 2, v >> 16);
}

// An empty file name yields an error code with no text, so a caller must test the code and not the
// message.
std::string error_text(wave_error error, const std::string& name) {
    switch (error) {
    case wave_error::none:
    case wave_error::no_name:
        return {};
    case wave_error::cant_open:
        return "Can't open: " + name +
               ". Check: filename is correct, check it's a WAVE file, check your directory settings "
               "(Audio/Preferences)";
    case wave_error::not_valid:
        return "This is not a valid WAVE file format";
    case wave_error::multichannel:
        return "Multichannel WAVE file format is not supported";
    case wave_error::unsupported_pcm:
        return "This WAVE file format is not supported.  Convert it to 16 bit uncompressed mono or stereo.";
    case wave_error::unsupported_format:
        return "This WAVE file format is not supported.  Convert it to PCM or Float.";
    case wave_error::file_open:
        return "File open error : " + name;
    case wave_error::write:
        return "Error writing file " + name;
    case wave_error::write_header:
        return "Error writing file header " + name;
    }
    return {};
}

// The reason of a file failure without the path it starts with.
std::string cause_of(const FileException& e) {
    // Cuts "path: " off the front only when the text really starts with it: for the path a.wav,
    // "a.wav: disk full" becomes "disk full", while any other text is returned whole.
    const std::string what = e.what();
    const std::string head = (e.path().empty() ? std::string("(memory)") : e.path()) + ": ";
    return what.compare(0, head.size(), head) == 0 ? what.substr(head.size()) : what;
}

} // namespace

// --- Samples ----------------------------------------------------------------------------------

void decode_wave_samples(float* buffer, size_t count, int bits) noexcept {
    // Decodes in place: the raw samples lie packed at the start of the buffer that receives the
    // floats, so the buffer must have room for count floats, not just for the raw bytes.
    const auto* raw = reinterpret_cast<const unsigned char*>(buffer);
    switch (bits) {
    case 8:
        // Runs from the last sample down because a float is wider than its source: float i covers
        // bytes 4i to 4i+3, whose samples are already decoded. Going upwards, the first float
        // would destroy samples 1 to 3. Unsigned bytes centre on 128: 0 gives -1.0, 128 gives 0.0
        // and 255 gives 0.9921875.
        for (size_t i = count; i-- > 0;) buffer[i] = static_cast<float>(int{raw[i]} - 128) * (1.0f / 128.0f);
        break;
    case 16:
        // The same backward order: float i lands on the bytes of samples 2i and 2i+1, which are
        // done by then, and sample 0 is read before it is overwritten.
        for (size_t i = count; i-- > 0;) {
            const auto v = static_cast<int16_t>(le16(raw + 2 * i));
            buffer[i] = static_cast<float>(v) * (1.0f / 32768.0f);
        }
        break;
    default:
        break; // 32-bit float needs nothing
    }
}

std::array<uint8_t, 44> make_wave_header(int channels, int bits, uint32_t sample_rate, uint32_t data_size) {
    std::array<uint8_t, 44> h{};
    const auto ch = static_cast<uint32_t>(channels);
    const auto b = static_cast<uint32_t>(bits);
    put32(&h[0], riff_four_cc("RIFF"));
    // The RIFF size counts all that follows its own 8 bytes: the other 36 header bytes plus the
    // samples. The sum must fit in 32 bits.
    put32(&h[4], data_size + 36);
    put32(&h[8], riff_four_cc("WAVE"));
    put32(&h[12], riff_four_cc("fmt "));
    put32(&h[16], 16);
    put16(&h[20], bits == 32 ? wave_format_float : wave_format_pcm);
    put16(&h[22], ch);
    put32(&h[24], sample_rate);
    // The product is taken in 64 bits since 32 bits times 2 channels times a high rate would
    // overflow before the division. 16-bit stereo at 44100 Hz gives 176400 bytes a second.
    put32(&h[28], static_cast<uint32_t>(uint64_t{b} * ch * sample_rate / 8));
    put16(&h[32], b / 8 * ch);
    put16(&h[34], b);
    put32(&h[36], riff_four_cc("data"));
    put32(&h[40], data_size);
    return h;
}

// --- Reader -----------------------------------------------------------------------------------

wave_file_reader::wave_file_reader() = default;
wave_file_reader::~wave_file_reader() = default;

// Also the reset that each open begins with, so nothing of an earlier file survives a failed open.
// The loop points become -1, a value a successful open never leaves.
void wave_file_reader::close_wave_file() {
    file_.reset();
    name_.clear();
    format_ = {};
    is_float_ = false;
    data_size_ = 0;
    data_offset_ = 0;
    loop_start_ = -1;
    loop_end_ = -1;
    position_ = 0;
}

// Closes before reporting, so a reader whose open failed holds no file and half-parsed fields do
// not show.
wave_status wave_file_reader::fail(wave_error error, const std::string& name) {
    close_wave_file();
    return {error, error_text(error, name)};
}

wave_status wave_file_reader::open_wave_file(const std::string& path) {
    close_wave_file();
    // The previous file is already closed here, so opening an empty name acts as a close that
    // returns no_name.
    if (path.empty()) return {wave_error::no_name, {}};
    std::unique_ptr<platform::File> file;
    try {
        file = std::make_unique<DiskFile>(path, DiskFile::Mode::read);
    } catch (const FileException& e) {
        // The system's reason goes with the usual advice: a named pipe, a folder or a missing file
        // each needs another remedy.
        wave_status status = fail(wave_error::cant_open, path);
        // The reason is kept apart as well as appended to the message, so a caller can show
        // either.
        status.cause = cause_of(e);
        status.message += "\n" + status.cause;
        return status;
    }
    return open_wave_file(std::move(file), path);
}

wave_status wave_file_reader::open_wave_file(std::unique_ptr<platform::File> file, const std::string& name) {
    close_wave_file();
    if (!file) return fail(wave_error::cant_open, name);
    // The file is stored first because read_chunks reads through file_; from here on the reader
    // owns it, and a failure destroys it.
    file_ = std::move(file);
    const wave_error error = read_chunks();
    if (error != wave_error::none) return fail(error, name);
    name_ = name;
    seek_data(0);
    return {};
}

wave_error wave_file_reader::read_chunks() {
    CRiffFile riff;
    uint32_t form = 0;
    if (riff.OpenFile(*file_, form)) return wave_error::cant_open;
    if (form != riff_four_cc("WAVE")) return wave_error::not_valid;

    // Only the leading fields of "fmt " and "smpl" are used, so only they are read, whatever size
    // the chunks claim.
    constexpr size_t fmt_used = 16;
    // The 36 fixed bytes of "smpl" plus one 24-byte loop record.
    constexpr size_t smpl_used = 60;
    std::vector<uint8_t> fmt;
    std::vector<uint8_t> smpl;
    // Stays -1 when no "data" chunk turns up, which tells a missing chunk from an empty one: a
    // size of 0 is accepted below.
    int64_t data_size = -1;
    int64_t data_offset = -1;
    riff.AddMatch({"Format", "WAVE", "fmt ", &fmt, nullptr, 2, nullptr, fmt_used});
    riff.AddMatch({"Data", "WAVE", "data", nullptr, &data_size, 1, &data_offset});
    riff.AddMatch({"LoopInfo", "WAVE", "smpl", &smpl, nullptr, 1, nullptr, smpl_used});
    if (riff.ReadChunks()) return wave_error::not_valid;

    if (fmt.size() < fmt_used || data_size < 0) return wave_error::not_valid;
    format_.format_tag = le16(&fmt[0]);
    format_.channels = le16(&fmt[2]);
    format_.sample_rate = le32(&fmt[4]);
    format_.byte_rate = le32(&fmt[8]);
    format_.block_align = le16(&fmt[12]);
    format_.bits_per_sample = le16(&fmt[14]);
    if (format_.channels == 0) return wave_error::not_valid;
    if (format_.channels > 2) return wave_error::multichannel;

    // Only this copy is changed; format_ keeps the tag found in the file, and is_float_ records
    // how the samples are really read. A float tag with 16 bits thus opens as PCM, while one with
    // 64 bits ends as unsupported_pcm.
    uint16_t tag = format_.format_tag;
    // A float tag with a width other than 32 bits is read as integer PCM of that width.
    if (tag == wave_format_float && format_.bits_per_sample != 32) tag = wave_format_pcm;
    if (tag == wave_format_pcm) {
        if (format_.bits_per_sample != 8 && format_.bits_per_sample != 16) return wave_error::unsupported_pcm;
    } else if (tag != wave_format_float) {
        return wave_error::unsupported_format;
    }
    is_float_ = tag == wave_format_float;
    data_size_ = data_size;
    data_offset_ = data_offset;

    // The first loop of a "smpl" chunk, in frames; kept only when it lies inside the data.
    loop_start_ = 0;
    loop_end_ = data_size_ + 20;
    // Byte 28 holds the number of loops, bytes 44 and 48 the first one's start and end.
    if (smpl.size() >= smpl_used && le32(&smpl[28]) >= 1) {
        const int64_t block = frame_bytes();
        // Frames become byte offsets into the data, in 64 bits so that a huge frame number cannot
        // wrap: with 4-byte frames, 100 to 200 becomes 400 to 800.
        const int64_t start = block * le32(&smpl[44]);
        const int64_t end = block * le32(&smpl[48]);
        if (start < end && end <= data_size_) {
            loop_start_ = start;
            loop_end_ = end;
        }
    }
    return wave_error::none;
}

// Takes bytes from the start of the samples, not frames, and does not round to a frame. The clamp
// keeps data_size_ - position_ from going negative, which the unsigned arithmetic of both read
// methods depends on.
void wave_file_reader::seek_data(int64_t position) {
    position_ = std::clamp<int64_t>(position, 0, data_size_);
}

// Returns fewer bytes than asked at the end of the data or on a failure, and does not tell the two
// apart.
size_t wave_file_reader::read_data(void* buffer, size_t bytes) {
    if (!file_) return 0;
    const auto count =
        static_cast<size_t>(std::min<uint64_t>(bytes, static_cast<uint64_t>(data_size_ - position_)));
    size_t done = 0;
    try {
        // Seeks on each call, so position_ alone decides where reading goes on, whatever moved the
        // file's own pointer.
        file_->Seek(data_offset_ + position_, platform::File::SeekFrom::begin);
        auto* out = static_cast<uint8_t*>(buffer);
        // One Read may deliver less than asked, so it is repeated until the count is met or
        // nothing more comes.
        while (done < count) {
            const size_t n = file_->Read(out + done, count - done);
            if (n == 0) break;
            done += n;
        }
    } catch (const FileException&) {
        // What was read before the failure still counts.
    }
    position_ += static_cast<int64_t>(done);
    return done;
}

// Counts single samples, so a stereo frame takes two. The buffer must hold count floats, as the
// raw bytes are read into it and decoded there.
size_t wave_file_reader::read_samples(float* buffer, size_t count) {
    if (!file_) return 0;
    const size_t sample_bytes = static_cast<size_t>(format_.bits_per_sample) / 8;
    // Rounds down, so a cut-off last sample is left out: 7 bytes of 16-bit data give 3 samples.
    // The divisor is not zero, since opening accepts just 8, 16 and 32 bits.
    const auto whole = static_cast<uint64_t>(data_size_ - position_) / sample_bytes;
    const auto wanted = static_cast<size_t>(std::min<uint64_t>(count, whole));
    const size_t samples = read_data(buffer, wanted * sample_bytes) / sample_bytes;
    decode_wave_samples(buffer, samples, format_.bits_per_sample);
    return samples;
}

// --- Writer -----------------------------------------------------------------------------------

wave_file_writer::wave_file_writer(uint64_t data_limit) : data_limit_(std::min(data_limit, max_data_bytes)) {}

// Finishes and commits a file still open, but its status is lost; a caller who needs the outcome
// closes first.
wave_file_writer::~wave_file_writer() {
    close_wave_file();
}

wave_status wave_file_writer::open_wave_file(const std::string& path, int channels, int bits,
                                             double sample_rate, platform::Progress progress) {
    close_wave_file();
    // Unsupported settings are replaced, not refused: a channel count other than 2 means mono, a
    // width other than 32 means 16 bits.
    channels_ = channels == 2 ? 2 : 1;
    bits_ = bits == 32 ? 32 : 16;
    sample_rate_ = 0;
    if (sample_rate >= 0) // NaN and negative rates give 0
        sample_rate_ = sample_rate >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(sample_rate);
    frames_written_ = 0;
    // Rounded down to whole frames: a limit of 10 bytes with 4-byte frames allows 2.
    max_frames_ = data_limit_ / static_cast<uint64_t>(channels_ * bits_ / 8);
    stopped_ = false;
    buffered_ = 0;
    // Cleared, so that an engine thread writing offline meets no fresh page of it.
    if (!buffer_) buffer_ = std::make_unique<uint8_t[]>(buffer_bytes);
    path_ = path;
    failed_ = false;
    failure_ = {};
    std::error_code ec;
    if (path.empty()) return {wave_error::file_open, error_text(wave_error::file_open, path)};
    // With ec given, a failed query does not throw but counts as no folder, and opening the file
    // then reports the trouble.
    if (std::filesystem::is_directory(path, ec))
        return {wave_error::file_open, error_text(wave_error::file_open, path + ": is a folder")};
    try {
        file_ = std::make_unique<platform::SafeFile>(path, platform::Links::follow, progress);
    } catch (const FileException& e) {
        file_.reset();
        // The exception's text starts with the path and says why (disk full, read-only, access).
        return {wave_error::file_open, error_text(wave_error::file_open, e.what()), cause_of(e)};
    }
    try {
        // Holds the place of the header, whose sizes are known only later; the samples start right
        // behind it at byte 44.
        const std::array<uint8_t, 44> placeholder{};
        file_->Write(placeholder.data(), placeholder.size());
    } catch (const FileException& e) {
        // Nothing recorded yet: no file is kept.
        wave_status status{wave_error::write, error_text(wave_error::write, e.what()), cause_of(e)};
        discard();
        return status;
    }
    return {};
}

// After a failure or at the size limit further calls do nothing and return success, so the error
// is reported by the call that met it and not on every block. A null right plays left on both
// channels; a mono file ignores right.
wave_status wave_file_writer::write_frames(const float* left, const float* right, size_t frames) {
    if (!file_ || stopped_ || failed_ || !left) return {};
    if (!right) right = left;
    const size_t frame_bytes = static_cast<size_t>(channels_ * bits_ / 8);
    // Whole runs up to the buffer's end, each with the format chosen once: the width and channel
    // tests stay out of the per-sample loop.
    while (frames > 0) {
        // Runs end at the size limit too, so that reaching it is reported by the call that does.
        const uint64_t to_limit = max_frames_ - frames_written_ - buffered_ / frame_bytes;
        // With 100 frames allowed, 90 written and 6 buffered, 4 still fit: a call with 10 stores
        // those, flushes, and comes round to here with 6 left over. A call that ends exactly on
        // the limit succeeds, and the next one gets the error.
        if (to_limit == 0) {
            stopped_ = true;
            return {wave_error::write, limit_text()};
        }
        // buffer_bytes must be a multiple of each frame size (2, 4 or 8): otherwise the buffer
        // would never be exactly full, n would become 0 and the loop would not end.
        const auto n = static_cast<size_t>(
            std::min<uint64_t>(std::min(frames, (buffer_bytes - buffered_) / frame_bytes), to_limit));
        uint8_t* out = buffer_.get() + buffered_;
        if (bits_ == 16 && channels_ == 2) {
            for (size_t i = 0; i < n; ++i, out += 4) {
                put16(out, static_cast<uint16_t>(encode_wave_sample_16(left[i])));
                put16(out + 2, static_cast<uint16_t>(encode_wave_sample_16(right[i])));
            }
        } else if (bits_ == 16) {
            for (size_t i = 0; i < n; ++i, out += 2)
                put16(out, static_cast<uint16_t>(encode_wave_sample_16(left[i])));
        } else if (channels_ == 2) {
            for (size_t i = 0; i < n; ++i, out += 8) {
                // Float samples keep their exact bits, so values beyond full scale survive; memcpy
                // also spares the byte buffer any alignment need.
                std::memcpy(out, &left[i], 4);
                std::memcpy(out + 4, &right[i], 4);
            }
        } else {
            std::memcpy(out, left, n * 4);
        }
        buffered_ += n * frame_bytes;
        left += n;
        right += n;
        frames -= n;
        if (buffered_ == buffer_bytes || n == to_limit) {
            wave_status status = flush();
            if (!status.ok() || stopped_) return status;
        }
    }
    return {};
}

wave_status wave_file_writer::flush() {
    if (!file_ || failed_ || buffered_ == 0) return {};
    const uint64_t frame_bytes = static_cast<uint64_t>(channels_ * bits_ / 8);
    const uint64_t buffered_frames = buffered_ / frame_bytes;
    const uint64_t frames = std::min(buffered_frames, max_frames_ - frames_written_);
    // Emptied before the write, so a block that fails is not sent again by a later flush.
    buffered_ = 0;
    try {
        file_->Write(buffer_.get(), static_cast<size_t>(frames * frame_bytes));
    } catch (const FileException& e) {
        return write_error(wave_error::write, e);
    }
    // Counted only once the write has returned, so the header never claims frames from a failed
    // one.
    frames_written_ += frames;
    if (frames < buffered_frames) {
        // The header could not describe more; keep what fits and stop here.
        stopped_ = true;
        return {wave_error::write, limit_text()};
    }
    return {};
}

// Leaves the file position just behind the header and lets file exceptions through; both callers
// catch them.
void wave_file_writer::write_header() {
    const auto data_size =
        static_cast<uint32_t>(frames_written_ * static_cast<uint64_t>(channels_ * bits_ / 8));
    const std::array<uint8_t, 44> header = make_wave_header(channels_, bits_, sample_rate_, data_size);
    file_->Seek(0, platform::File::SeekFrom::begin);
    file_->Write(header.data(), header.size());
}

wave_status wave_file_writer::update_header() {
    if (!file_ || failed_) return {};
    wave_status result = flush();
    // The flush may itself have failed, and then the header is left for closing to settle.
    if (!file_ || failed_) return result;
    try {
        write_header();
        // Back to the end, or the next flush would overwrite the first samples from byte 44 on.
        file_->Seek(0, platform::File::SeekFrom::end);
    } catch (const FileException& e) {
        return write_error(wave_error::write_header, e);
    }
    return result;
}

wave_status wave_file_writer::close_wave_file() {
    if (!file_) return {};
    // Must come before the header is made, since it still adds to frames_written_.
    wave_status result = flush();
    if (failed_) {
        // The first failure is reported again here, even if an earlier call already returned it. A
        // recording without failure but with no frames skips this branch and is committed as an
        // empty WAV file.
        result = std::move(failure_);
        failure_ = {};
        // Nothing recorded: no file, rather than an empty one in place of the old.
        if (frames_written_ == 0) {
            discard();
            return result;
        }
    }
    const auto data_bytes = frames_written_ * static_cast<uint64_t>(channels_ * bits_ / 8);
    try {
        // A write that failed part way may have left part of a buffer: the file ends with the
        // last whole frame that reached it. Cutting it frees room on a full disk; the header
        // then goes where the placeholder is, taking no new room.
        if (failed_) file_->SetLength(44 + data_bytes);
        write_header();
        file_->Commit();
    } catch (const FileException& e) {
        // Saved first because write_error sets failed_ itself. A first failure here is returned as
        // it is; after an earlier one, that cause stays in front and this one is appended.
        const bool already_failed = failed_;
        wave_status finish = write_error(wave_error::write_header, e);
        discard();
        if (!already_failed) return finish;
        result.message += "; nothing could be kept (" + std::string(e.what()) + ")";
        return result;
    }
    file_.reset();
    if (failed_) {
        // What was recorded before the failure is a playable file under the chosen name.
        char kept[96];
        // For example, 66150 frames at 44100 Hz read as 1.5 s; a rate of 0 shows 0.0 instead of
        // dividing by zero.
        std::snprintf(kept, sizeof kept, "; the file keeps the %.1f s recorded before",
                      sample_rate_ > 0 ? static_cast<double>(frames_written_) / sample_rate_ : 0.0);
        result.message += kept;
    }
    failed_ = false;
    return result;
}

std::string wave_file_writer::limit_text() const {
    return error_text(wave_error::write, path_ + ": a WAV file holds at most 4 GiB of samples");
}

wave_status wave_file_writer::write_error(wave_error error, const FileException& cause) {
    // The file stays, with every frame that reached it: close finishes it as a playable file.
    buffered_ = 0;
    wave_status status{error, error_text(error, cause.what()), cause_of(cause)};
    // Only the first failure is stored, as later ones tend to follow from it; the caller still
    // gets the status of this one.
    if (!failed_) {
        failed_ = true;
        failure_ = status;
    }
    return status;
}

// Leaves out the commit, so whatever stood under the chosen path before stays as it was.
void wave_file_writer::discard() noexcept {
    // An uncommitted file vanishes with its object.
    file_.reset();
    buffered_ = 0;
}

} // namespace kv
