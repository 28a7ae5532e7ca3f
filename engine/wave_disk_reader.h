#pragma once
// A player's way from disk: a disk thread of the reader's own opens the WAV file, keeps its first
// bytes (and the first bytes of its sustain loop) in memory, and streams the rest ahead into a
// lock-free ring of chunks, so that the engine thread never opens, seeks or reads a file.
//
// The engine thread sees the file's data as bytes at positions, as it would through
// wave_file_reader (seek_data, read_data), and every jump it makes (a restart, a turn of the
// loop) lands in one of the two held beginnings: while it plays one, the disk thread streams
// what follows it. Data the ring does not hold in time plays as silence (the position moves on
// as if it had been read, so the file keeps its timing) and counts as an underrun.
//
// Threads: open and close run on the thread that opens and closes the engine's modules (they
// allocate, touch the disk, start and join the disk thread). Everything else runs on the engine
// thread and never allocates, locks, waits or touches the file; request_open hands a new name
// to the disk thread, which opens it there and answers through open_answered. While an open is
// pending the engine does not look at the file (format, data, loop points). The counters may be
// read on any thread.

#include "engine/wav_file.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kv {

// A WAV name as files of the kind "wav" are found: ".wav" is added to a name without an
// extension, and a relative name is placed in folder (when folder is not empty). Empty stays
// empty.
std::string complete_wave_path(const std::string& name, const std::string& folder);

class wave_disk_reader {
  public:
    // One piece read from the disk: the most a player takes at once (4088 floats' worth).
    static constexpr int32_t chunk_bytes = 16384;
    // The ring: 256 KB streamed ahead, about 1.5 s of 16-bit stereo at 44.1 kHz.
    static constexpr int32_t chunk_count = 16;
    // The beginnings held in memory (of the data, and of the loop): a short file is held whole.
    static constexpr int64_t held_bytes = 131072;
    // The longest name request_open takes; longer names do not open.
    static constexpr size_t max_name = 4095;

    wave_disk_reader();
    // Closes as close does.
    ~wave_disk_reader();
    wave_disk_reader(const wave_disk_reader&) = delete;
    wave_disk_reader& operator=(const wave_disk_reader&) = delete;

    // Opens name (completed with folder as complete_wave_path does) and fills the held
    // beginnings and the ring before it returns, then starts the disk thread, which also serves
    // later request_open calls (names completed with the same folder).
    wave_status open(const std::string& name, const std::string& folder);
    // Stops the disk thread and closes the file.
    void close();

    // --- engine thread ---
    // False while an open is pending.
    bool is_open() const noexcept { return !pending_ && file_open_; }
    const wave_format_record& format() const noexcept { return file_.format(); }
    int channels() const noexcept { return file_.channels(); }
    int bits() const noexcept { return file_.bits(); }
    int64_t data_size() const noexcept { return data_size_; }
    int64_t loop_start() const noexcept { return file_.loop_start(); }
    int64_t loop_end() const noexcept { return file_.loop_end(); }

    // Moves to a byte position inside the data (clamped to 0..data size).
    void seek_data(int64_t position) noexcept;
    int64_t data_position() const noexcept { return position_; }
    // Delivers bytes from the position on: all of them up to the end of the data, the ones the
    // ring did not hold in time as silence.
    size_t read_data(void* buffer, size_t bytes) noexcept;

    // Asks the disk thread to open name in place of the open file; from now on nothing is open
    // for the engine until open_answered. False (nothing asked) while an earlier request is
    // pending or before open.
    bool request_open(std::string_view name) noexcept;
    bool open_pending() const noexcept { return pending_; }
    // Once the disk thread has answered the pending request: true, with its outcome (valid until
    // the next request).
    bool open_answered(const wave_status*& status) noexcept;

    // Times read_data came up short because the disk thread fell behind.
    int64_t underruns() const noexcept { return underruns_.load(std::memory_order_relaxed); }
    // Engine thread: the data position up to which the stream the engine follows lies in the
    // ring, and the chunks the ring holds (tests wait on them to play a disk that keeps up).
    int64_t ready_until() const noexcept;
    int64_t chunks_ahead() const noexcept {
        return write_.load(std::memory_order_acquire) - read_.load(std::memory_order_relaxed);
    }

    // How long this reader's disk thread waits before each read of the ring, to play a slow disk
    // (0, the start value: no wait). Any thread.
    void set_read_delay_ms(int64_t ms) noexcept;

  private:
    struct chunk {
        uint32_t stream = 0;  // the stream request the chunk answers
        int32_t bytes = 0;    // bytes of data held
        int64_t position = 0; // data position of the first byte
        std::array<uint8_t, chunk_bytes> data{};
    };
    // A held beginning: the data bytes [start, start + bytes.size()).
    struct held {
        int64_t start = 0;
        std::vector<uint8_t> bytes;
        int64_t end() const noexcept { return start + static_cast<int64_t>(bytes.size()); }
    };

    // Disk side: opens name, fills the held beginnings, and points the stream after the first.
    wave_status open_file(const std::string& name) noexcept;
    // Disk side: reads the next chunk of the stream when the ring has room; false when there
    // was nothing to do. Only the disk thread plays a slow disk.
    bool fill_one(bool on_thread) noexcept;
    void run() noexcept;
    void wake() noexcept;

    // Engine side.
    void request_stream(int64_t position) noexcept;
    size_t take_from_ring(int64_t at, uint8_t* out, size_t bytes) noexcept;

    // Owned by the disk thread while an open is pending or the thread opens; otherwise read by
    // the engine thread only.
    wave_file_reader file_;
    std::string folder_;
    held head_;
    held loop_;
    int64_t data_size_ = 0;
    bool file_open_ = false;
    wave_status answer_;

    // The ring: the disk thread fills slots at write_, the engine empties them at read_.
    std::vector<chunk> ring_;
    std::atomic<int64_t> write_{0};
    std::atomic<int64_t> read_{0};
    // The stream the engine wants: request number in the high 32 bits, data position in the low
    // (WAV data stays below 4 GiB). The engine writes it, except while an open is pending.
    std::atomic<uint64_t> stream_{0};
    int64_t disk_position_ = 0; // disk thread: where its stream goes on
    uint32_t disk_stream_ = 0;  // disk thread: the request it is serving

    // Engine side of the stream.
    uint32_t stream_number_ = 0;
    int64_t stream_next_ = 0; // data position of the next byte the stream brings
    int32_t chunk_taken_ = 0; // bytes taken from the chunk at read_
    int64_t position_ = 0;

    // Opening by name: the engine writes the name and then raises asked_; the disk thread
    // answers by raising answered_ to the same number.
    std::array<char, max_name + 1> name_{};
    std::atomic<uint32_t> asked_{0};
    std::atomic<uint32_t> answered_{0};
    bool pending_ = false;

    std::atomic<uint32_t> signal_{0};
    std::atomic<bool> stopping_{false};
    std::atomic<int64_t> underruns_{0};
    std::atomic<int64_t> read_delay_ms_{0};
    std::thread thread_;
};

} // namespace kv
