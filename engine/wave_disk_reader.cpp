/*
 * Plays a WAV file from disk without file I/O on the engine's side: a disk thread reads ahead into
 * a ring of chunks, and read_data copies out of it. The first bytes of the file and of its loop
 * stay in memory, so a jump there sounds at once while the disk thread starts a new stream behind
 * them. Each stream has a number, by which chunks left from an older one are recognised and
 * dropped. The write_ and read_ counters pass chunks between the threads. While playing, a file is
 * changed through request_open and then open_answered; open and close start and join the thread,
 * so no engine call may overlap them.
 */
#include "engine/wave_disk_reader.h"

#include "common/file_path.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace kv {

// An empty name stays empty instead of gaining a folder and extension, so that the reader answers
// no_name without a message.
std::string complete_wave_path(const std::string& name, const std::string& folder) {
    if (name.empty()) return {};
    return complete_file_path(name, "wav", folder);
}

namespace {

// Number and position share one atomic word, so the disk thread can't see the number of one
// request with the position of another. Stream 3 at byte 1000 gives 0x00000003000003E8. The
// position must fit in 32 bits.
constexpr uint64_t pack_stream(uint32_t number, int64_t position) noexcept {
    return uint64_t{number} << 32 | static_cast<uint32_t>(position);
}

} // namespace

void wave_disk_reader::set_read_delay_ms(int64_t ms) noexcept {
    read_delay_ms_.store(std::max<int64_t>(ms, 0), std::memory_order_relaxed);
}

wave_disk_reader::wave_disk_reader() = default;

wave_disk_reader::~wave_disk_reader() {
    close();
}

wave_status wave_disk_reader::open(const std::string& name, const std::string& folder) {
    close();
    folder_ = folder;
    ring_.assign(static_cast<size_t>(chunk_count), chunk{});
    write_.store(0);
    read_.store(0);
    asked_.store(0);
    answered_.store(0);
    pending_ = false;
    stopping_.store(false);
    underruns_.store(0);
    disk_stream_ = 0;
    disk_position_ = 0;
    // A failed open still starts the thread below, so that a later request_open can bring in
    // another file.
    wave_status status = open_file(name);
    // The ring too is full before the first block.
    while (fill_one(false)) {
    }
    thread_ = std::thread([this] { run(); });
    return status;
}

void wave_disk_reader::close() {
    if (thread_.joinable()) {
        // The flag must be set before wake, and the thread joined before the buffers it uses are
        // released.
        stopping_.store(true, std::memory_order_release);
        wake();
        thread_.join();
    }
    file_.close_wave_file();
    file_open_ = false;
    pending_ = false;
    data_size_ = 0;
    head_ = {};
    loop_ = {};
    ring_ = {};
    answer_ = {};
}

// Runs on the opening thread from open and on the disk thread from run. The previous file is gone
// even when the new one fails to open.
wave_status wave_disk_reader::open_file(const std::string& name) noexcept {
    file_open_ = false;
    data_size_ = 0;
    try {
        head_.bytes.clear();
        loop_.bytes.clear();
        wave_status status = file_.open_wave_file(complete_wave_path(name, folder_));
        if (!status.ok()) return status;
        data_size_ = file_.data_size();
        const auto hold = [this](held& h, int64_t start) {
            h.start = start;
            // If the header promises 1000 bytes but only 600 can be read, the held part and
            // data_size_ both shrink to 600.
            h.bytes.resize(static_cast<size_t>(std::min(held_bytes, data_size_ - start)));
            file_.seek_data(start);
            const size_t got = file_.read_data(h.bytes.data(), h.bytes.size());
            if (got < h.bytes.size()) {
                // The file is shorter than its header says: it ends where its bytes do.
                h.bytes.resize(got);
                data_size_ = std::min(data_size_, h.end());
            }
        };
        hold(head_, 0);
        loop_.start = 0;
        // The check uses the size as the head may have shortened it; a loop starting beyond it
        // would give a negative length to hold.
        if (file_.has_loop() && file_.loop_start() < data_size_) hold(loop_, file_.loop_start());
    } catch (...) {
        // Out of memory for the held beginnings: nothing is open, and nothing to report.
        file_.close_wave_file();
        head_.bytes.clear();
        loop_.bytes.clear();
        return {wave_error::no_name, {}};
    }
    file_open_ = true;
    // The engine does not look at its side of the stream now (opening, or an open pending):
    // the stream goes on after the head.
    ++stream_number_;
    stream_next_ = head_.end();
    chunk_taken_ = 0;
    position_ = 0;
    read_.store(write_.load(std::memory_order_relaxed), std::memory_order_release);
    stream_.store(pack_stream(stream_number_, stream_next_), std::memory_order_release);
    return {};
}

// Reads one chunk for the newest stream asked for. False means there is nothing to do now: no
// file, the end of the data, a full ring or a failed read.
bool wave_disk_reader::fill_one(bool on_thread) noexcept {
    const uint64_t wanted = stream_.load(std::memory_order_acquire);
    if (const auto number = static_cast<uint32_t>(wanted >> 32); number != disk_stream_) {
        disk_stream_ = number;
        disk_position_ = static_cast<int64_t>(wanted & 0xFFFFFFFFu);
    }
    if (!file_open_ || disk_position_ >= data_size_) return false;
    const int64_t w = write_.load(std::memory_order_relaxed);
    // The acquire pairs with the engine's release of read_, so a slot is overwritten only after
    // the engine has finished copying from it.
    if (w - read_.load(std::memory_order_acquire) >= chunk_count) return false;
    if (const int64_t delay = read_delay_ms_.load(std::memory_order_relaxed); on_thread && delay > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    chunk& c = ring_[static_cast<size_t>(w % chunk_count)];
    const auto want = static_cast<size_t>(std::min<int64_t>(chunk_bytes, data_size_ - disk_position_));
    file_.seek_data(disk_position_);
    const size_t got = file_.read_data(c.data.data(), want);
    if (got == 0) {
        // The file fails here: the rest of this stream plays as silence.
        disk_position_ = data_size_;
        return false;
    }
    c.stream = disk_stream_;
    c.bytes = static_cast<int32_t>(got);
    c.position = disk_position_;
    // Publishes the chunk, so its fields and bytes must be complete before this store.
    write_.store(w + 1, std::memory_order_release);
    disk_position_ += static_cast<int64_t>(got);
    return true;
}

void wave_disk_reader::run() noexcept {
    for (;;) {
        // Loaded before the checks: a wake that comes after them has changed the value, and the
        // wait below returns at once instead of missing it.
        const uint32_t seen = signal_.load(std::memory_order_acquire);
        if (stopping_.load(std::memory_order_acquire)) break;
        if (const uint32_t asked = asked_.load(std::memory_order_acquire);
            asked != answered_.load(std::memory_order_relaxed)) {
            try {
                answer_ = open_file(std::string(name_.data()));
            } catch (...) {
                answer_ = {wave_error::no_name, {}}; // no memory for the name: nothing opens
            }
            answered_.store(asked, std::memory_order_release);
            continue;
        }
        // One chunk per round, so a stop or an open request waits for one disk read at most.
        if (fill_one(true)) continue;
        signal_.wait(seen, std::memory_order_acquire);
    }
}

void wave_disk_reader::wake() noexcept {
    signal_.fetch_add(1, std::memory_order_release);
    signal_.notify_one();
}

// --- engine side ---------------------------------------------------------------------------------

void wave_disk_reader::seek_data(int64_t position) noexcept {
    position_ = std::clamp<int64_t>(position, 0, is_open() ? data_size_ : 0);
}

void wave_disk_reader::request_stream(int64_t position) noexcept {
    // The disk thread may still finish a chunk of the old stream after this; the old number in it
    // makes take_from_ring pass over it.
    ++stream_number_;
    stream_next_ = position;
    chunk_taken_ = 0;
    // Whatever the ring holds belongs to the old stream: room for the new one at once.
    read_.store(write_.load(std::memory_order_acquire), std::memory_order_release);
    stream_.store(pack_stream(stream_number_, position), std::memory_order_release);
    wake();
}

// Copies what the ring has ready from file position at on, and returns 0 when nothing is.
// stream_next_ is the file position of the first byte not yet taken from the stream.
size_t wave_disk_reader::take_from_ring(int64_t at, uint8_t* out, size_t bytes) noexcept {
    // Behind the stream, or so far ahead that skipping would take longer than a new start.
    if (at < stream_next_ || at > stream_next_ + int64_t{chunk_count} * chunk_bytes) {
        request_stream(at);
        return 0;
    }
    size_t got = 0;
    while (got < bytes) {
        const int64_t r = read_.load(std::memory_order_relaxed);
        if (r == write_.load(std::memory_order_acquire)) break;
        const chunk& c = ring_[static_cast<size_t>(r % chunk_count)];
        if (c.stream == stream_number_) {
            // With stream_next_ at 1000 and at 1200, the first 200 bytes are skipped and copying
            // starts at 1200. A chunk that lies wholly before at gives n = 0 and is released.
            const int64_t behind = at + static_cast<int64_t>(got) - stream_next_;
            const auto available = static_cast<int64_t>(c.bytes - chunk_taken_);
            // Bytes whose time went by in an underrun are skipped.
            const int64_t skip = std::min(available, behind);
            const auto n =
                static_cast<size_t>(std::min<int64_t>(available - skip, static_cast<int64_t>(bytes - got)));
            std::memcpy(out + got, c.data.data() + chunk_taken_ + skip, n);
            got += n;
            chunk_taken_ += static_cast<int32_t>(skip + static_cast<int64_t>(n));
            stream_next_ += skip + static_cast<int64_t>(n);
            // The request is filled and the chunk has bytes left, so its slot stays taken for the
            // next call.
            if (chunk_taken_ < c.bytes) break;
        }
        chunk_taken_ = 0;
        read_.store(r + 1, std::memory_order_release);
        wake();
    }
    return got;
}

// The file position up to which the stream can be read without waiting for the disk.
int64_t wave_disk_reader::ready_until() const noexcept {
    const int64_t w = write_.load(std::memory_order_acquire);
    // The newest chunk is not taken yet, so the disk thread leaves it alone.
    if (w > read_.load(std::memory_order_relaxed)) {
        const chunk& c = ring_[static_cast<size_t>((w - 1) % chunk_count)];
        if (c.stream == stream_number_) return c.position + c.bytes;
    }
    return stream_next_;
}

// The count returned includes any silence, so a short count means the end of the data, not an
// underrun.
size_t wave_disk_reader::read_data(void* buffer, size_t bytes) noexcept {
    if (!is_open()) return 0;
    const auto count =
        static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(bytes), data_size_ - position_));
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        const int64_t at = position_ + static_cast<int64_t>(done);
        const size_t rest = count - done;
        // Straight on in the stream.
        if (at == stream_next_) {
            if (const size_t n = take_from_ring(at, out + done, rest); n > 0) {
                done += n;
                continue;
            }
        }
        // A jump lands in a held beginning; the stream goes on after it.
        const held* from = nullptr;
        for (const held* h : {&head_, &loop_})
            if (at >= h->start && at < h->end() && (from == nullptr || h->end() > from->end())) from = h;
        if (from != nullptr) {
            const auto n =
                static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(rest), from->end() - at));
            std::memcpy(out + done, from->bytes.data() + (at - from->start), n);
            done += n;
            // Asked for with the first held bytes, which gives the disk thread the time the rest
            // of them play. Later reads in the same held part find stream_next_ already there and
            // don't ask again.
            if (stream_next_ != from->end() && from->end() < data_size_) request_stream(from->end());
            continue;
        }
        const size_t n = take_from_ring(at, out + done, rest);
        if (n == 0) {
            // The disk thread fell behind: silence in place of the missing bytes (unsigned 8-bit
            // samples are silent at 128).
            std::memset(out + done, bits() == 8 ? 0x80 : 0, rest);
            underruns_.fetch_add(1, std::memory_order_relaxed);
            done = count;
            break;
        }
        done += n;
    }
    // Silence moves the position too, so playback keeps its time and the late bytes are skipped
    // when they arrive.
    position_ += static_cast<int64_t>(count);
    return count;
}

bool wave_disk_reader::request_open(std::string_view name) noexcept {
    // Refusing a second request while one is pending keeps name_ unchanged while the disk thread
    // reads it.
    if (pending_ || !thread_.joinable() || name.size() > max_name) return false;
    name.copy(name_.data(), name.size());
    name_[name.size()] = '\0';
    pending_ = true;
    // The release makes the name visible to the disk thread; asked_ differs from answered_ until
    // the open is done.
    asked_.store(asked_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    wake();
    return true;
}

// True once for each request. The status points into this object and holds until the next open or
// close; on false it is left untouched.
bool wave_disk_reader::open_answered(const wave_status*& status) noexcept {
    if (!pending_ || answered_.load(std::memory_order_acquire) != asked_.load(std::memory_order_relaxed))
        return false;
    pending_ = false;
    status = &answer_;
    return true;
}

} // namespace kv
