/*
 * Checks the WAVE reader, the writer and the sample conversions against bytes built by hand,
 * stored sound files with their raw decodings, and sox where it is installed. Reader tests open a
 * path or an in-memory file, then compare format, loop points and samples. Writer tests push
 * frames in blocks, close, and judge the result by its raw bytes and by reading it back with the
 * reader, so many of them depend on both classes. Tests that create files work in a temporary
 * folder of their own, and several count its entries to prove that no helper file stays behind.
 */
#include "engine/wav_file.h"

#include "platform/framework/file.h"
#include "platform/framework/safe_write.h"
#include "support/command.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"
#include "tools/alloc_counter.h"
#include "tools/wav_bytes.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <numbers>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace kv {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// The writers' words for a write past the file-size limit, the stand-in here for a full disk.
const std::string limit_reached = "the file size limit is reached";
// The tests compare these texts whole, so a changed character in a message, even one of the two
// spaces after a full stop, fails them.
const char* const not_valid = "This is not a valid WAVE file format";
const char* const multichannel = "Multichannel WAVE file format is not supported";
const char* const convert_to_16 =
    "This WAVE file format is not supported.  Convert it to 16 bit uncompressed mono or stereo.";
const char* const convert_to_pcm = "This WAVE file format is not supported.  Convert it to PCM or Float.";

// Without KV_TEST_DATA the path is relative, so the tests then have to be started from the folder
// that holds tests/data.
std::string data_path(std::string_view name) {
    const char* root = std::getenv("KV_TEST_DATA");
    return std::string(root ? root : "tests/data") + "/wav/" + std::string(name);
}

// A file that cannot be opened comes back as an empty string and not as an error. Callers notice
// it through the size or content checks that follow.
std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

using test::chunk;
using test::fmt_data;
using test::le16;
using test::le32;
using test::smpl_data;
using test::wave;

// The reader is handed back even when opening failed, so a test can check that a refused file
// leaves it closed and reset.
struct opened {
    wave_status status;
    std::unique_ptr<wave_file_reader> reader;
};

// Opens the bytes as a file in memory, through the overload that takes a file object and a name.
// No disk is involved, so malformed files can be put together inside a test.
opened open_bytes(const std::string& bytes, const std::string& name = "test.wav") {
    auto reader = std::make_unique<wave_file_reader>();
    auto file = std::make_unique<platform::MemFile>(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    wave_status status = reader->open_wave_file(std::move(file), name);
    return {std::move(status), std::move(reader)};
}

// Reads until read_samples returns 0. The piece counts samples, not frames: the default of 37 is
// odd, so in a stereo file the requests do not line up with frames, and a sample lost or repeated
// between two calls shows up in the comparison.
std::vector<float> read_all(wave_file_reader& reader, size_t piece = 37) {
    std::vector<float> all;
    std::vector<float> buffer(piece);
    while (size_t n = reader.read_samples(buffer.data(), piece))
        all.insert(all.end(), buffer.begin(), buffer.begin() + n);
    return all;
}

// --- sox ------------------------------------------------------------------------------------

bool have_sox() {
    // Searches PATH directly, without starting a shell. An unset PATH is treated as empty, because
    // a string_view must not be built from a null pointer.
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "";
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        // With no colon left, the count is npos and substr takes the whole remainder, which is the
        // last folder.
        const std::string_view folder = rest.substr(0, colon);
        std::error_code ec;
        // Both programs must sit in the same folder. The error_code overloads turn an unreadable
        // folder into "not there" where the plain ones would throw.
        if (!folder.empty() && fs::exists(fs::path(folder) / "sox", ec) &&
            fs::exists(fs::path(folder) / "soxi", ec))
            return true;
        // The npos case needs its own branch: npos + 1 wraps to 0, substr(0) would give the same
        // text again, and the loop would never end.
        rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    }
    return false;
}

// Runs a shell command whose output goes to out (with its warnings and errors unless
// with_errors is false); true when it succeeded.
bool run_sox(const test::TempDir& dir, const std::string& command, std::string* out = nullptr,
             bool with_errors = true) {
    // The log lands in the test's own folder, so a test that counts the folder's entries has to do
    // so before its first call here. Each call overwrites the previous log.
    const std::string log = dir / "command.log";
    const std::string errors = with_errors ? "2>&1" : "2>/dev/null";
    // The redirection of errors must follow that of the output: 2>&1 copies wherever the output
    // points at that moment, which by then is the log.
    const bool ok = test::run_judge(command + " >'" + log + "' " + errors).exit_code == 0;
    // The log is passed on after a failure as well, so that the caller can print what the command
    // said.
    if (out) *out = dir.read("command.log");
    return ok;
}

// One field of soxi's description of a file (its warnings left out).
std::string soxi(const test::TempDir& dir, const std::string& option, const std::string& path) {
    // The trailing newlines and spaces are cut off below, so "44100\n" compares equal to "44100".
    // Warnings are kept out, since they would end up inside the value.
    std::string out;
    EXPECT_TRUE(run_sox(dir, "soxi " + option + " '" + path + "'", &out, false)) << out;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// The value after "<label>:" in the report of sox's "stat" effect.
double sox_stat(const std::string& report, const std::string& label) {
    // The label must match the report letter for letter, including runs of spaces, as in "RMS
    // amplitude".
    const size_t at = report.find(label + ":");
    if (at == std::string::npos) {
        ADD_FAILURE() << label << " missing in " << report;
        // NAN makes the caller's EXPECT_NEAR fail too, since no comparison with it holds; a 0
        // might pass as a measured value.
        return NAN;
    }
    // The 1 steps over the colon, and strtod skips the blanks before the number and stops after
    // it.
    return std::strtod(report.c_str() + at + label.size() + 1, nullptr);
}

// --- Reading ----------------------------------------------------------------------------------

TEST(WaveFileReader, ReadsSoxFilesAsSoxDecodesThem) {
    struct Case {
        const char* name;
        int channels;
        int bits;
        uint32_t rate;
        bool is_float;
        int64_t frames;
    };
    // The 301 frames of pcm8_mono make an odd number of data bytes. RIFF pads chunks to even
    // length, and such a pad byte must not be counted in data_size or decoded as a sample.
    const Case cases[] = {
        {"pcm8_mono", 1, 8, 8000, false, 301},    {"pcm8_stereo", 2, 8, 8000, false, 200},
        {"pcm16_mono", 1, 16, 11025, false, 300}, {"pcm16_stereo", 2, 16, 8000, false, 200},
        {"float_mono", 1, 32, 22050, true, 200},  {"float_stereo", 2, 32, 48000, true, 150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = data_path(std::string(c.name) + ".wav");
        wave_file_reader reader;
        const wave_status status = reader.open_wave_file(path);
        ASSERT_TRUE(status.ok()) << status.message;
        EXPECT_EQ(reader.file_name(), path);
        EXPECT_EQ(reader.channels(), c.channels);
        EXPECT_EQ(reader.bits(), c.bits);
        EXPECT_EQ(reader.format().sample_rate, c.rate);
        EXPECT_EQ(reader.is_float(), c.is_float);
        // Sizes and loop points are in bytes, while the table counts frames: 200 frames of 16-bit
        // stereo are 800 bytes.
        EXPECT_EQ(reader.data_size(), c.frames * reader.frame_bytes());
        EXPECT_EQ(reader.loop_start(), 0);
        // A file without a loop reports the start 0 and an end 20 bytes past its data, so 800 data
        // bytes give 820. The end is therefore no valid read position in this case.
        EXPECT_EQ(reader.loop_end(), reader.data_size() + 20);

        // sox's own decoding of the same file to raw 32-bit floats.
        const std::string raw = read_bytes(data_path(std::string(c.name) + ".f32"));
        std::vector<float> expected(raw.size() / 4);
        std::memcpy(expected.data(), raw.data(), expected.size() * 4);
        // Checked before the samples because a missing .f32 file reads as empty, and the two sizes
        // then tell that apart from a decoding difference.
        ASSERT_EQ(expected.size(), static_cast<size_t>(c.frames * c.channels));
        EXPECT_EQ(read_all(reader), expected);

        // Reading again from a position inside the data.
        reader.seek_data(reader.frame_bytes() * 10);
        // The seek above takes bytes from the start of the data, while expected is indexed by
        // sample. Ten frames of 16-bit stereo are byte 40 and sample 20. Two floats are room
        // enough, as no case has more than two channels.
        float frame[2];
        ASSERT_EQ(reader.read_samples(frame, c.channels), static_cast<size_t>(c.channels));
        EXPECT_EQ(frame[0], expected[10 * c.channels]);
    }
}

TEST(WaveFileReader, ReadsALongSineMadeBySoxAtItsLevel) {
    if (!have_sox()) GTEST_SKIP() << "sox is not installed";
    test::TempDir dir;
    const std::string path = dir / "sine.wav";
    // One second of a 441 Hz sine at half scale: exactly 441 periods.
    ASSERT_TRUE(run_sox(dir, "sox -D -r 44100 -c 2 -n -b 16 -e signed-integer -t wavpcm '" + path +
                                 "' synth 1 sine 441 vol 0.5"));
    wave_file_reader reader;
    ASSERT_TRUE(reader.open_wave_file(path).ok());
    const std::vector<float> samples = read_all(reader, 4096);
    // 44100 frames of two channels; read_samples counts each channel's value separately.
    ASSERT_EQ(samples.size(), 88200u);
    double sum_squares = 0;
    float peak = 0;
    for (size_t i = 0; i < samples.size(); i += 2) {
        EXPECT_EQ(samples[i], samples[i + 1]);
        // i steps over interleaved samples, so i / 2 is the frame number that sets the phase.
        const double expected =
            0.5 * std::sin(2 * std::numbers::pi * 441.0 * static_cast<double>(i / 2) / 44100.0);
        // Two steps of 16 bits leave room for rounding on sox's side. The assertion stops at the
        // first bad sample, where an expectation could report tens of thousands.
        ASSERT_NEAR(samples[i], expected, 2.0 / 32768) << i;
        sum_squares += double{samples[i]} * samples[i];
        peak = std::max(peak, std::fabs(samples[i]));
    }
    // At 441 Hz a period is exactly 100 frames, so frame 25 falls on the crest and the peak really
    // reaches the amplitude.
    EXPECT_NEAR(peak, 0.5, 1e-3);
    // The sum holds the left channel alone, hence 44100 and not 88200. Over whole periods the RMS
    // of a sine is its amplitude divided by the root of 2, here about 0.3536.
    EXPECT_NEAR(std::sqrt(sum_squares / 44100), 0.5 / std::sqrt(2.0), 1e-3);
}

TEST(WaveFileReader, RefusesOtherFormatsWithTheirTexts) {
    struct Case {
        const char* name;
        std::string bytes;
        wave_error error;
        const char* text;
    };
    // Four data bytes are two whole frames of 16-bit mono, so each case built from them is refused
    // for its own defect and not for its data.
    const std::string data = chunk("data", "\x01\x02\x03\x04");
    const std::string good = wave(chunk("fmt ", fmt_data(1, 1, 16)) + data);
    std::string huge_data = good;
    // The four bytes after the chunk's name are its little-endian size. They become 0x7FFFFFF0,
    // far beyond the file's end yet still positive as a signed 32-bit number.
    huge_data.replace(huge_data.find("data") + 4, 4, "\xF0\xFF\xFF\x7F");
    // Cases differ in one property each. Cutting the format chunk to 14 bytes removes its last
    // field, the bits per sample, and dropping the final byte of the good file leaves 3 of the 4
    // bytes that its data chunk claims.
    const Case cases[] = {
        {"24-bit PCM (sox)", read_bytes(data_path("pcm24.wav")), wave_error::unsupported_pcm, convert_to_16},
        {"three channels (sox)", read_bytes(data_path("three_channels.wav")), wave_error::multichannel,
         multichannel},
        {"u-law (sox)", read_bytes(data_path("ulaw.wav")), wave_error::unsupported_format, convert_to_pcm},
        {"float of 24 bits", wave(chunk("fmt ", fmt_data(3, 1, 24)) + data), wave_error::unsupported_pcm,
         convert_to_16},
        {"12-bit PCM", wave(chunk("fmt ", fmt_data(1, 1, 12)) + data), wave_error::unsupported_pcm,
         convert_to_16},
        {"another form", chunk("RIFF", "AVI " + chunk("fmt ", fmt_data(1, 1, 16)) + data),
         wave_error::not_valid, not_valid},
        {"no format", wave(data), wave_error::not_valid, not_valid},
        {"no data", wave(chunk("fmt ", fmt_data(1, 1, 16))), wave_error::not_valid, not_valid},
        {"short format", wave(chunk("fmt ", fmt_data(1, 1, 16).substr(0, 14)) + data), wave_error::not_valid,
         not_valid},
        {"no channels", wave(chunk("fmt ", fmt_data(1, 0, 16)) + data), wave_error::not_valid, not_valid},
        {"truncated", good.substr(0, good.size() - 1), wave_error::not_valid, not_valid},
        {"data beyond the file", huge_data, wave_error::not_valid, not_valid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        opened o = open_bytes(c.bytes);
        EXPECT_EQ(o.status.error, c.error);
        EXPECT_EQ(o.status.message, c.text);
        // A refused file must leave the reader as if nothing had been opened: no name, and loop
        // points of -1, which differ from the 0 of an open file without a loop.
        EXPECT_FALSE(o.reader->is_open());
        EXPECT_EQ(o.reader->loop_start(), -1);
        EXPECT_EQ(o.reader->file_name(), "");
    }
}

// Each with the system's reason where the system gave one, as the document readers say it: the
// advice alone leaves a named pipe or a folder looking like a damaged WAVE file.
TEST(WaveFileReader, FilesThatDoNotOpenNameThemselves) {
    test::TempDir dir;
    const std::string fifo = dir / "pipe.wav";
    // A blocking open of a pipe waits until somebody opens the other end. Nobody does here, so a
    // reader that opened it that way would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string loop = dir / "loop.wav";
    // The link points at itself, so resolving it ends in the system's "too many levels" error.
    std::filesystem::create_symlink(loop, loop);
    // Each cause starts with its own newline, as it follows the advice on a new line. Text with no
    // RIFF mark counts as cant_open, unlike a RIFF file of another form, which is not_valid in the
    // test above.
    const struct {
        std::string path;
        std::string cause; // empty: the bytes, not the system, refused it
    } cases[] = {
        {dir.write("text.wav", "not a RIFF file at all"), ""},
        {dir / "missing.wav", "\nfile not found (cannot open: No such file or directory)"},
        {dir.path(), "\naccess denied (is a folder)"},
        {fifo, "\naccess denied (is a named pipe, not a file)"},
        {"/dev/null", "\naccess denied (is a character device, not a file)"},
        {loop, "\nfile error (cannot open: Too many levels of symbolic links)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        wave_file_reader reader;
        const wave_status status = reader.open_wave_file(c.path);
        EXPECT_EQ(status.error, wave_error::cant_open);
        EXPECT_EQ(status.message,
                  "Can't open: " + c.path +
                      ". Check: filename is correct, check it's a WAVE file, check your directory "
                      "settings (Audio/Preferences)" +
                      c.cause);
        EXPECT_FALSE(reader.is_open());
    }
    wave_file_reader reader;
    // An empty name has its own error and no message, so a caller has to test the error and not
    // whether there is text.
    const wave_status status = reader.open_wave_file("");
    EXPECT_EQ(status.error, wave_error::no_name);
    EXPECT_EQ(status.message, "");
}

TEST(WaveFileReader, OpeningAnotherFileClosesTheFirst) {
    wave_file_reader reader;
    ASSERT_TRUE(reader.open_wave_file(data_path("pcm16_stereo.wav")).ok());
    // The second open fails, and the first file must still be gone. A caller cannot fall back on
    // the earlier file after a failed open.
    EXPECT_FALSE(reader.open_wave_file(data_path("ulaw.wav")).ok());
    EXPECT_FALSE(reader.is_open());
    EXPECT_EQ(reader.file_name(), "");
    EXPECT_EQ(reader.loop_end(), -1);
    float sample;
    // Reading from a closed reader gives 0 samples, the same answer as the end of the data.
    EXPECT_EQ(reader.read_samples(&sample, 1), 0u);
}

TEST(WaveFileReader, KeepsTheFirstLoopOnlyWhenItLiesInTheData) {
    // 100 frames of 16-bit stereo: 400 data bytes, 4 per frame.
    struct Case {
        const char* name;
        std::string smpl;
        int64_t start;
        int64_t end;
    };
    // Loops are given in frames and reported in bytes: 10 to 90 becomes 40 to 360. An end of 100
    // is 400, exactly the data size, and is kept; 101 would be 404, so the loop is dropped for the
    // default of 0 to 420. A sampler chunk with one loop takes 36 + 24 = 60 bytes, so 59 is one
    // short. The huge start times 4 does not fit 32 bits, where it would wrap to -4 and seem to
    // lie before the end.
    const Case cases[] = {
        {"inside", smpl_data(1, 10, 90), 40, 360},
        {"ending at the data end", smpl_data(1, 0, 100), 0, 400},
        {"ending past the data", smpl_data(1, 10, 101), 0, 420},
        {"no loops", smpl_data(0, 10, 90), 0, 420},
        {"short chunk", smpl_data(1, 10, 90).substr(0, 59), 0, 420},
        {"start after end", smpl_data(1, 90, 10), 0, 420},
        {"huge start", smpl_data(1, 0xFFFFFFFF, 90), 0, 420},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        opened o = open_bytes(wave(chunk("fmt ", fmt_data(1, 2, 16)) + chunk("smpl", c.smpl) +
                                   chunk("data", std::string(400, '\0'))));
        ASSERT_TRUE(o.status.ok()) << o.status.message;
        EXPECT_EQ(o.reader->loop_start(), c.start);
        EXPECT_EQ(o.reader->loop_end(), c.end);
    }
}

// A file of a few real bytes whose "fmt " and "smpl" chunks claim gigabytes (a sparse file, so
// every claim is backed by bytes that read as zeros): only the fields used are read.
TEST(WaveFileReader, HugeChunksCostOnlyTheBytesThatAreUsed) {
    test::TempDir dir;
    const std::string path = dir / "sparse.wav";
    // 3 GiB and 768 MiB: together they stay below the 4 GiB that the 32-bit RIFF size can express,
    // but a reader that loaded either chunk whole would be caught by the allocation check.
    const uint64_t fmt_size = 0xC0000000;
    const uint64_t smpl_size = 0x30000000;
    const std::string samples = le16(1) + le16(2) + le16(3) + le16(4);
    {
        // The stream lives in this block so that it is flushed and closed before the file's size
        // is taken and the reader opens it.
        std::ofstream out(path, std::ios::binary);
        // Seeking past the end before writing leaves a hole in the file, which is what keeps the
        // disk use small.
        const auto put = [&](uint64_t at, const std::string& bytes) {
            out.seekp(static_cast<std::streamoff>(at));
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        };
        // The format chunk's contents start at 20: 12 bytes of RIFF header and 8 of chunk header.
        // The next chunk follows after the claimed size, not after the 16 bytes really written.
        const uint64_t smpl_at = 20 + fmt_size;
        const uint64_t data_at = smpl_at + 8 + smpl_size;
        // A RIFF size leaves out its own first 8 bytes, hence the - 8 on the end of the file.
        put(0, "RIFF" + le32(static_cast<uint32_t>(data_at + 8 + samples.size() - 8)) + "WAVE");
        put(12, "fmt " + le32(static_cast<uint32_t>(fmt_size)) + fmt_data(1, 2, 16));
        put(smpl_at, "smpl" + le32(static_cast<uint32_t>(smpl_size)) + smpl_data(1, 0, 2));
        put(data_at, chunk("data", samples));
        ASSERT_TRUE(out.good());
    }
    ASSERT_GT(fs::file_size(path), 0xF0000000u);
    wave_file_reader reader;
    wave_status status;
    // Watches the largest single allocation during the open. The status is assigned inside the
    // lambda so that nothing but the open is measured.
    const size_t largest = test::largest_allocation_of([&] { status = reader.open_wave_file(path); });
    ASSERT_TRUE(status.ok()) << status.message;
    EXPECT_LT(largest, 64u << 10);
    EXPECT_EQ(reader.channels(), 2);
    EXPECT_EQ(reader.data_size(), 8);
    // The loop of frames 0 to 2 becomes bytes 0 to 8, the whole data. An end of 28 would mean that
    // the loop was not read from behind the huge format chunk.
    EXPECT_EQ(reader.loop_start(), 0);
    EXPECT_EQ(reader.loop_end(), 8);
}

TEST(WaveFileReader, FloatTagOfSixteenBitsReadsAsPcmAndAPartialFrameIsDropped) {
    // 0x4000 is 16384, or 0.5 of 32768, and 0xC000 is -16384. The fifth byte is half a sample:
    // data_size still counts it, but reading must stop after two samples. The LIST chunk between
    // format and data has to be skipped.
    const std::string samples = le16(0x4000) + le16(0xC000) + "\x7F";
    opened o = open_bytes(
        wave(chunk("fmt ", fmt_data(3, 1, 16)) + chunk("LIST", "INFOjunk") + chunk("data", samples)));
    ASSERT_TRUE(o.status.ok()) << o.status.message;
    EXPECT_FALSE(o.reader->is_float());
    EXPECT_EQ(o.reader->data_size(), 5);
    EXPECT_EQ(read_all(*o.reader), (std::vector<float>{0.5f, -0.5f}));
}

// --- Samples ----------------------------------------------------------------------------------

TEST(WaveSamples, DecodeInPlace) {
    // The packed bytes sit at the front of the same buffer that receives the floats. Four 8-bit
    // samples fill just the first float's place, so storing results from the front would destroy
    // samples 1 to 3 before they were read.
    float buffer[4];
    // 8-bit samples are unsigned with silence at 128: 255 gives 127/128, 0 gives -1 and 64 gives
    // -0.5.
    const uint8_t bytes8[] = {128, 255, 0, 64};
    std::memcpy(buffer, bytes8, sizeof bytes8);
    decode_wave_samples(buffer, 4, 8);
    EXPECT_EQ(buffer[0], 0.0f);
    EXPECT_EQ(buffer[1], 127.0f / 128);
    EXPECT_EQ(buffer[2], -1.0f);
    EXPECT_EQ(buffer[3], -0.5f);

    // Little-endian signed pairs: 0x8000 is the lowest value and gives exactly -1, while 0x7FFF
    // stays one step below +1.
    const uint8_t bytes16[] = {0x00, 0x80, 0xFF, 0x7F, 0x00, 0x00, 0xFF, 0xFF};
    std::memcpy(buffer, bytes16, sizeof bytes16);
    decode_wave_samples(buffer, 4, 16);
    EXPECT_EQ(buffer[0], -1.0f);
    EXPECT_EQ(buffer[1], 32767.0f / 32768);
    EXPECT_EQ(buffer[2], 0.0f);
    EXPECT_EQ(buffer[3], -1.0f / 32768);
}

TEST(WaveSamples, EncodeSixteenBits) {
    // Input is limited to 0.999 either way before scaling: 0.999 * 32768 = 32735.2, which rounds
    // to 32735. Full scale therefore never reaches 32767, and NAN becomes silence.
    EXPECT_EQ(encode_wave_sample_16(1.0f), 32735);
    EXPECT_EQ(encode_wave_sample_16(-7.0f), -32735);
    EXPECT_EQ(encode_wave_sample_16(0.5f), 16384);
    EXPECT_EQ(encode_wave_sample_16(-1.0f / 32768), -1);
    EXPECT_EQ(encode_wave_sample_16(NAN), 0);
    EXPECT_EQ(encode_wave_sample_16(INFINITY), 32735);
}

// The encoder rounds without the maths library; every step's halfway point and the floats on
// either side of it round as lround rounds them, on both signs.
TEST(WaveSamples, EncodingRoundsHalvesAwayFromZeroAsTheLibraryDoes) {
    // The reference that the encoder must match. NAN is sorted out first because clamp passes it
    // through and lround has no defined result for it.
    const auto library = [](float sample) {
        if (std::isnan(sample)) return 0L;
        return std::lround(static_cast<double>(std::clamp(sample, -0.999f, 0.999f)) * 32768.0);
    };
    // The range runs one step past the limit of 32735 on both sides, so the change from rounding
    // to limiting is covered as well.
    for (int32_t k = -32736; k <= 32736; ++k) {
        // k + 0.5 fits a float's 24 bits and the divisor is a power of two, so this is the exact
        // halfway point. For k = 0 it rounds to 1 and the float just below it to 0; adding 0.5 in
        // float arithmetic and cutting off would turn that neighbour into 1 too.
        const float half = (static_cast<float>(k) + 0.5f) / 32768.0f;
        for (float x : {half, std::nextafter(half, -2.0f), std::nextafter(half, 2.0f),
                        static_cast<float>(k) / 32768.0f}) {
            ASSERT_EQ(encode_wave_sample_16(x), library(x)) << x;
        }
    }
    for (float x : {0.0f, -0.0f, 1e-30f, -1e-30f, 0.999f, -0.999f, 0.9991f, -0.9991f, -INFINITY})
        EXPECT_EQ(encode_wave_sample_16(x), library(x)) << x;
}

// --- Writing ----------------------------------------------------------------------------------

std::vector<float> sine(size_t frames, double amplitude, double hz, double rate) {
    // Each value is worked out from its own index in double and narrowed at the end, so no phase
    // error builds up over long takes.
    std::vector<float> out(frames);
    for (size_t i = 0; i < frames; ++i)
        out[i] = static_cast<float>(amplitude *
                                    std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate));
    return out;
}

TEST(WaveFileWriter, FourSecondsOfSixteenBitStereo) {
    test::TempDir dir;
    const std::string path = dir / "take.wav";
    const std::vector<float> left = sine(4 * 44100, 0.5, 441, 44100);
    const std::vector<float> right(left.size(), -0.25f);
    {
        wave_file_writer writer;
        // The fraction in the rate is deliberate: the header must say 44100, so 44100.7 is cut
        // down and not rounded up to 44101.
        ASSERT_TRUE(writer.open_wave_file(path, 2, 16, 44100.7).ok());
        // In uneven blocks, as an engine delivers them.
        for (size_t at = 0; at < left.size(); at += 1000) {
            // 176400 frames make 176 full blocks and a last one of 400, which min keeps inside the
            // vectors.
            const size_t n = std::min<size_t>(1000, left.size() - at);
            ASSERT_TRUE(writer.write_frames(left.data() + at, right.data() + at, n).ok());
        }
        EXPECT_FALSE(fs::exists(path)); // nothing in place before the file is complete
        ASSERT_TRUE(writer.close_wave_file().ok());
        // The count has to outlive the close, as it is read here afterwards.
        EXPECT_EQ(writer.frames_written(), left.size());
    }
    const std::string bytes = read_bytes(path);
    // 176400 frames of 4 bytes are 705600 bytes behind a 44-byte header. The RIFF size is 36 more
    // than the data, since it leaves out its own first 8 bytes.
    ASSERT_EQ(bytes.size(), 44u + 705600);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(bytes.substr(4, 4), le32(705636));
    EXPECT_EQ(bytes.substr(40, 4), le32(705600));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1); // no leftovers

    wave_file_reader reader;
    ASSERT_TRUE(reader.open_wave_file(path).ok());
    EXPECT_EQ(reader.format().sample_rate, 44100u);
    EXPECT_EQ(reader.format().byte_rate, 176400u);
    EXPECT_EQ(reader.format().block_align, 4);
    const std::vector<float> back = read_all(reader, 4096);
    ASSERT_EQ(back.size(), 2 * left.size());
    // The sine repeats every 100 frames; a stride of 97 lands on a different phase each time,
    // where 100 would test the same point again and again.
    for (size_t i = 0; i < left.size(); i += 97) {
        // Rounding costs at most half a step. The right channel's -0.25 is exactly -8192 steps, so
        // it must come back unchanged, and any swap of the channels shows.
        ASSERT_NEAR(back[2 * i], left[i], 0.5 / 32768) << i;
        ASSERT_EQ(back[2 * i + 1], -8192.0f / 32768) << i;
    }

    // Skipping returns from the test at this point, so everything above has been checked even when
    // the test is reported as skipped.
    if (!have_sox()) GTEST_SKIP() << "sox is not installed";
    EXPECT_EQ(soxi(dir, "-r", path), "44100");
    EXPECT_EQ(soxi(dir, "-c", path), "2");
    EXPECT_EQ(soxi(dir, "-b", path), "16");
    EXPECT_EQ(soxi(dir, "-s", path), "176400");
    EXPECT_EQ(soxi(dir, "-e", path), "Signed Integer PCM");
    std::string report;
    // remix 1 picks the left channel; otherwise the constant right channel would enter the peak
    // and the RMS.
    ASSERT_TRUE(run_sox(dir, "sox '" + path + "' -n remix 1 stat", &report)) << report;
    EXPECT_NEAR(sox_stat(report, "Maximum amplitude"), 0.5, 1e-3);
    EXPECT_NEAR(sox_stat(report, "RMS     amplitude"), 0.5 / std::sqrt(2.0), 1e-3);
}

TEST(WaveFileWriter, FloatMonoKeepsEverySample) {
    test::TempDir dir;
    const std::string path = dir / "float.wav";
    const std::vector<float> samples = sine(1234, 0.8, 1000, 48000);
    // Floats go out as they are, beyond full scale too.
    const std::vector<float> loud = {1.5f, -3.0f, 1e-30f};
    // Both takes go to the same path and the second replaces the first. The sine must come last,
    // because the sox checks after the loop expect its 1234 frames and its 0.8 peak.
    for (const std::vector<float>* take : {&loud, &samples}) {
        wave_file_writer writer;
        ASSERT_TRUE(writer.open_wave_file(path, 1, 32, 48000).ok());
        // A mono file takes its samples from the left pointer, so the right one may be null.
        ASSERT_TRUE(writer.write_frames(take->data(), nullptr, take->size()).ok());
        ASSERT_TRUE(writer.close_wave_file().ok());
        wave_file_reader reader;
        ASSERT_TRUE(reader.open_wave_file(path).ok());
        EXPECT_TRUE(reader.is_float());
        EXPECT_EQ(reader.channels(), 1);
        EXPECT_EQ(reader.data_size(), static_cast<int64_t>(take->size() * 4));
        EXPECT_EQ(read_all(reader), *take);
    }

    if (!have_sox()) GTEST_SKIP() << "sox is not installed";
    EXPECT_EQ(soxi(dir, "-r", path), "48000");
    EXPECT_EQ(soxi(dir, "-c", path), "1");
    EXPECT_EQ(soxi(dir, "-b", path), "32");
    EXPECT_EQ(soxi(dir, "-s", path), "1234");
    EXPECT_EQ(soxi(dir, "-e", path), "Floating Point PCM");
    std::string report;
    ASSERT_TRUE(run_sox(dir, "sox '" + path + "' -n stat", &report)) << report;
    EXPECT_NEAR(sox_stat(report, "Maximum amplitude"), 0.8, 1e-3);
}

// Every layout the writer makes, fed in pieces that straddle its buffer unevenly (a piece of one
// frame, pieces longer than the buffer): the data is each frame in order, interleaved, and a
// null right channel repeats the left.
TEST(WaveFileWriter, EveryLayoutKeepsItsFramesInOrderAcrossBufferEdges) {
    test::TempDir dir;
    const std::vector<float> left = sine(3001, 0.7, 441, 44100);
    const std::vector<float> right = sine(3001, 0.3, 97, 44100);
    // Builds the expected file bytes of one sample. Floats are copied as they lie in memory, which
    // matches the file on a little-endian machine. 16-bit values go through uint16_t so that the
    // shift works on an unsigned number: -1 becomes FF FF.
    const auto sample_bytes = [](float x, int bits) {
        if (bits == 32) {
            std::string b(4, '\0');
            std::memcpy(b.data(), &x, 4);
            return b;
        }
        const auto v = static_cast<uint16_t>(encode_wave_sample_16(x));
        return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
    };
    struct layout {
        int channels;
        int bits;
        bool null_right;
    };
    for (const layout l : {layout{1, 16, false}, layout{2, 16, false}, layout{2, 16, true},
                           layout{1, 32, false}, layout{2, 32, false}, layout{2, 32, true}}) {
        SCOPED_TRACE(std::to_string(l.channels) + " channels, " + std::to_string(l.bits) + " bits" +
                     (l.null_right ? ", right repeats left" : ""));
        const std::string path = dir / "take.wav";
        wave_file_writer writer;
        ASSERT_TRUE(writer.open_wave_file(path, l.channels, l.bits, 44100).ok());
        size_t at = 0;
        // The pieces add up to 1 + 7 + 1000 + 513 + 1480 = 3001, the length of both signals. The
        // check after the loop guards this sum when a piece is changed.
        for (size_t piece : {size_t{1}, size_t{7}, size_t{1000}, size_t{513}, size_t{1480}}) {
            ASSERT_TRUE(
                writer.write_frames(left.data() + at, l.null_right ? nullptr : right.data() + at, piece)
                    .ok());
            at += piece;
        }
        ASSERT_EQ(at, left.size());
        ASSERT_TRUE(writer.close_wave_file().ok());
        std::string want;
        for (size_t i = 0; i < left.size(); ++i) {
            want += sample_bytes(left[i], l.bits);
            if (l.channels == 2) want += sample_bytes(l.null_right ? left[i] : right[i], l.bits);
        }
        const std::string bytes = read_bytes(path);
        // This has to stop the test on a mismatch: substr(44) below throws when the file is
        // shorter than its header.
        ASSERT_EQ(bytes.size(), 44 + want.size());
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing thousands of binary bytes.
        EXPECT_TRUE(bytes.substr(44) == want);
    }
}

TEST(WaveFileWriter, TheOldFileStaysUntilTheNewOneIsComplete) {
    test::TempDir dir;
    const std::string path = dir.write("take.wav", "old take");
    const float one = 0.25f;
    {
        wave_file_writer writer;
        ASSERT_TRUE(writer.open_wave_file(path, 1, 16, 44100).ok());
        writer.write_frames(&one, nullptr, 1);
        // The frame has been handed over, but the path must still show the old contents; the
        // replacement waits for the end of the block.
        EXPECT_EQ(dir.read("take.wav"), "old take");
        // Destroyed without an explicit close: the take is still finished.
    }
    // 44 header bytes and one 16-bit sample.
    EXPECT_EQ(read_bytes(path).size(), 46u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);
}

TEST(WaveFileWriter, RefusesPathsItCannotCreateNamingTheCause) {
    test::TempDir dir;
    const std::string missing = dir / "no/such/folder/take.wav";
    const std::string folder = dir.make_folder("folder.wav");
    // The last pair spells out std::string because all entries of the list must have one type; a
    // bare literal would make it a pair with a const char*.
    for (const auto& [path, message] :
         {std::pair{missing, "File open error : " + missing + ": file not found (No such file or directory)"},
          std::pair{folder, "File open error : " + folder + ": is a folder"},
          std::pair{std::string(), std::string("File open error : ")}}) {
        wave_file_writer writer;
        const wave_status status = writer.open_wave_file(path, 2, 16, 44100);
        EXPECT_EQ(status.error, wave_error::file_open);
        EXPECT_EQ(status.message, message);
        EXPECT_FALSE(writer.is_open());
        const float x = 0;
        // After a failed open the writer swallows frames and closes quietly, so a caller that has
        // already shown the error does not get it again for every block.
        EXPECT_TRUE(writer.write_frames(&x, &x, 1).ok()); // writes nothing, reports nothing more
        EXPECT_TRUE(writer.close_wave_file().ok());
    }
}

TEST(WaveFileWriter, StopsAtItsSizeLimitAndKeepsWhatFitted) {
    test::TempDir dir;
    const std::string path = dir / "limit.wav";
    // A limit of 1002 bytes holds 250 whole frames of 16-bit stereo.
    wave_file_writer writer(1002);
    ASSERT_TRUE(writer.open_wave_file(path, 2, 16, 8000).ok());
    const std::vector<float> left = sine(600, 0.5, 100, 8000);
    // One call carries 600 frames, so the limit falls inside it. The first 250 are kept, as 1002 /
    // 4 leaves 2 bytes that hold no whole frame.
    const wave_status status = writer.write_frames(left.data(), left.data(), left.size());
    EXPECT_EQ(status.error, wave_error::write);
    // The text names 4 GiB whatever limit the constructor was given.
    EXPECT_EQ(status.message, "Error writing file " + path + ": a WAV file holds at most 4 GiB of samples");
    EXPECT_TRUE(writer.write_frames(left.data(), left.data(), left.size()).ok()); // reported once
    // Reaching the size limit still ends in a clean close, unlike a full disk, where the close
    // reports the failure once more.
    EXPECT_TRUE(writer.close_wave_file().ok());
    EXPECT_EQ(writer.frames_written(), 250u);

    wave_file_reader reader;
    ASSERT_TRUE(reader.open_wave_file(path).ok());
    EXPECT_EQ(reader.data_size(), 1000);
    EXPECT_EQ(read_bytes(path).size(), 1044u);
}

// A disk that fills part way: the failure names the file and the cause once, nothing more is
// written, and close makes the frames that reached the disk a playable file under the chosen name
// (the cut buffer's part frame dropped, the header telling the rest), whatever the layout. A
// recording (visible while it is written) and a hidden file alike; an old file of the name is
// replaced by the take.
TEST(WaveFileWriter, AFullDiskKeepsTheFramesWrittenBeforeIt) {
    struct layout {
        int channels, bits;
        platform::Progress progress;
    };
    for (const layout l :
         {layout{2, 32, platform::Progress::visible}, layout{1, 16, platform::Progress::hidden},
          layout{2, 16, platform::Progress::visible}}) {
        SCOPED_TRACE(std::to_string(l.channels) + " channels, " + std::to_string(l.bits) + " bits");
        test::TempDir dir;
        const std::string path = dir.write("take.wav", "old take");
        // 200000 frames need at least 400000 bytes, in 16-bit mono, so every layout runs into the
        // limit of 300001 well before its end.
        const std::vector<float> left = sine(200000, 0.5, 440, 44100);
        const std::vector<float> right = sine(200000, 0.25, 220, 44100);
        wave_file_writer writer;
        wave_status failed;
        {
            // 300,001 bytes: the limit falls inside a buffer, and inside a frame.
            test::file_size_limit limit(300001);
            ASSERT_TRUE(writer.open_wave_file(path, l.channels, l.bits, 44100, l.progress).ok());
            // The loop ends at the first failed block, whose status is kept in failed for the
            // checks below.
            for (size_t at = 0; at < left.size() && failed.ok(); at += 1000)
                failed = writer.write_frames(left.data() + at, right.data() + at, 1000);
            EXPECT_TRUE(writer.write_frames(left.data(), right.data(), 1000).ok()); // told once
        }
        EXPECT_EQ(failed.error, wave_error::write);
        // rfind with position 0 can match at the start alone, so this tests that the message
        // begins with these words; the system's own reason may follow.
        EXPECT_EQ(failed.message.rfind("Error writing file " + path + ": " + limit_reached, 0), 0u)
            << failed.message;
        EXPECT_EQ(failed.cause.rfind(limit_reached, 0), 0u) << failed.cause;
        // Taken before the close and compared with the file afterwards: the count must already
        // leave out the frame that was cut in two.
        const uint64_t frames = writer.frames_written();
        const uint64_t frame_bytes = static_cast<uint64_t>(l.channels * l.bits / 8);
        // At most one buffer of frames may be lost: whatever was flushed before the failing write
        // has to be counted.
        EXPECT_GT(frames * frame_bytes, 300000u - 44 - wave_file_writer::buffer_bytes);
        // The limit's block has ended, so the close runs without it. It reports the failure again,
        // this time saying what the file keeps.
        const wave_status closed = writer.close_wave_file();
        EXPECT_EQ(closed.error, wave_error::write);
        EXPECT_NE(closed.message.find(limit_reached), std::string::npos) << closed.message;
        EXPECT_NE(closed.message.find("the file keeps the"), std::string::npos) << closed.message;

        EXPECT_EQ(read_bytes(path).size(), 44 + frames * frame_bytes);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);
        wave_file_reader reader;
        ASSERT_TRUE(reader.open_wave_file(path).ok());
        EXPECT_EQ(reader.data_size(), static_cast<int64_t>(frames * frame_bytes));
        std::vector<float> back(frames * static_cast<uint64_t>(l.channels));
        ASSERT_EQ(reader.read_samples(back.data(), back.size()), back.size());
        // 16-bit samples may differ by one step after rounding. Floats must match exactly, which a
        // tolerance of 0 demands.
        const float step = l.bits == 16 ? 1.0f / 32768 : 0.0f;
        for (uint64_t i = 0; i < frames; i += 997) {
            ASSERT_NEAR(back[i * static_cast<uint64_t>(l.channels)], left[i], step) << i;
            if (l.channels == 2) {
                ASSERT_NEAR(back[i * 2 + 1], right[i], step) << i;
            }
        }
        // A condition and not GTEST_SKIP, which would leave the test and drop the remaining
        // layouts.
        if (have_sox()) {
            EXPECT_EQ(test::run_judge("soxi -V1 -s '" + path + "'").output, std::to_string(frames) + "\n");
        }
    }
}

// A disk full from the first byte: nothing was recorded, so nothing replaces the old file.
TEST(WaveFileWriter, AFailureBeforeAnyFrameKeepsTheOldFile) {
    test::TempDir dir;
    const std::string path = dir.write("take.wav", "old take");
    const std::vector<float> left = sine(100000, 0.5, 440, 44100);
    wave_file_writer writer;
    wave_status status;
    {
        // 40 bytes do not even hold the 44-byte header.
        test::file_size_limit limit(40);
        status = writer.open_wave_file(path, 2, 16, 44100, platform::Progress::visible);
        // Buffering decides whether the failure shows at the open, the write or the close. Each
        // step runs only while all is well, so status ends up with the first failure wherever it
        // appears.
        if (status.ok()) status = writer.write_frames(left.data(), left.data(), left.size());
        if (status.ok()) status = writer.close_wave_file();
    }
    EXPECT_EQ(status.error, wave_error::write);
    EXPECT_NE(status.message.find(path + ": " + limit_reached), std::string::npos) << status.message;
    // The failure has been reported by now, so a further close must be quiet and must not touch
    // the old file.
    EXPECT_TRUE(writer.close_wave_file().ok());
    EXPECT_EQ(dir.read("take.wav"), "old take");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);
}

TEST(WaveFileWriter, HeaderOfTheLargestFile) {
    // Builds the header alone, so the largest size can be checked without writing gigabytes.
    const auto h = make_wave_header(2, 32, 96000, static_cast<uint32_t>(wave_file_writer::max_data_bytes));
    const std::string bytes(h.begin(), h.end());
    // At the largest data size the RIFF size field is exactly full; one more byte would wrap it to
    // 0.
    EXPECT_EQ(bytes.substr(4, 4), le32(0xFFFFFFFF));
    EXPECT_EQ(bytes.substr(20, 2), le16(3));
    // 96000 frames a second of 2 channels at 4 bytes make 768000 bytes a second, and 8 bytes a
    // frame. Tag 3 marks the samples as float.
    EXPECT_EQ(bytes.substr(28, 4), le32(768000));
    EXPECT_EQ(bytes.substr(32, 2), le16(8));
}

} // namespace
} // namespace kv
