#pragma once
// Sound-card output and capture as looping ring buffers with cursors, so that a driver written
// for rings (wait until the play cursor has moved far enough, lock the next chunk, fill it,
// unlock it) keeps its algorithm; the backend is ALSA PCM, 16-bit signed little-endian,
// interleaved.
//
// How the ring maps onto a stream device:
// - Output: the ring is memory of ours. Unlocking a region hands the device everything from the
//   end of what it already has up to the end of that region, so the device plays the ring in
//   order, including whatever the ring holds in a gap the caller skipped (as a looping buffer
//   would). A region that lies behind what the device already has (the caller was late) is sent
//   only from that point on. The play cursor is what has been handed over minus what the device
//   still queues, so it moves as the device plays; the write cursor is the end of what has been
//   handed over. The device's own buffer is asked for the ring's length, so a caller that stays
//   at most half a ring ahead of the play cursor is never refused. When the device runs dry it
//   is restarted at the next hand-over (counted as an xrun), and the cursor stands still meanwhile.
// - Capture: every position query first moves what the device has recorded into the ring (at
//   most half a ring per query), so the capture cursor moves as the device records; data before
//   the cursor can be locked and read. Data not read in time is overwritten, as in any ring.
// - ALSA's "null" device takes and gives data at once: it is not paced, and its play cursor
//   follows the write cursor.
//
// Thread rules: open on any control thread; a buffer's operations all run on one thread at a
// time (the engine thread during a run). play, stop and open block in the device; lock never
// blocks; unlock and get_current_position call into the device without waiting (unlock waits at
// most a bounded time when the device is momentarily full); wait blocks at most its time-out in
// the device's own poll. Nothing allocates after open.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kv::platform {

// One device of a list. id is the text to store and to open with, stable across runs (the ALSA
// device name, such as "default", "null" or "hw:CARD=PCH,DEV=0"); name is for people.
struct PcmDeviceInfo {
    std::string name;
    std::string id;
};

// Interleaved signed 16-bit samples, left first.
struct PcmFormat {
    int32_t rate = 44100;
    int32_t channels = 2;
    int32_t frame_bytes() const noexcept { return channels * 2; }
};

// Bytes of ms milliseconds at the format, in whole frames (at least one frame).
int32_t pcm_bytes_for_ms(const PcmFormat& format, int32_t ms) noexcept;

enum class PcmResult : int32_t {
    ok = 0,
    no_device,         // no such device, or it cannot be opened
    bad_format,        // the device does not take the rate or channel count
    invalid_parameter, // offsets, sizes or pointers outside the ring or the lock
    invalid_call,      // the call does not fit the state (a second lock, unlock without lock)
    device_error,      // the device failed while running; error_text says how
};

enum class PcmDirection { output, capture };

class PcmBuffer {
  public:
    virtual ~PcmBuffer() = default;
    PcmBuffer(const PcmBuffer&) = delete;
    PcmBuffer& operator=(const PcmBuffer&) = delete;

    PcmDirection direction() const noexcept { return direction_; }
    const PcmFormat& format() const noexcept { return format_; }
    int32_t ring_bytes() const noexcept { return static_cast<int32_t>(ring_.size()); }

    // Starts playing (capturing), looping over the ring from offset 0; the cursors restart at 0.
    PcmResult play();
    PcmResult stop();
    bool is_playing() const noexcept { return playing_; }

    // Byte offsets in the ring. Output: the play cursor and the write cursor. Capture: the
    // capture cursor and the read cursor, which are the same here (everything before it has
    // arrived).
    PcmResult get_current_position(int32_t& cursor, int32_t& second_cursor) noexcept;

    // A region of bytes bytes at offset: the part up to the end of the ring, and the rest from
    // the start of the ring (p2 null and n2 0 when it does not wrap). One lock at a time; both
    // offset and bytes must be whole frames, offset inside the ring, bytes 1 .. ring.
    PcmResult lock(int32_t offset, int32_t bytes, void*& p1, int32_t& n1, void*& p2, int32_t& n2) noexcept;
    // Ends the lock; the pointers must be the locked ones and n1, n2 at most their lengths (the
    // bytes actually written, for output). Output: hands the region over as described above.
    PcmResult unlock(void* p1, int32_t n1, void* p2, int32_t n2) noexcept;

    // Blocks in the device until it has moved on by about a period (output: played it;
    // capture: recorded it) or timeout_ms have passed, whichever comes first; returns at once
    // when not playing, or when the device has nothing to wait for (drained, stopped, failed).
    // Callers check their cursors again afterwards: waking up promises nothing.
    void wait(int32_t timeout_ms) noexcept;

    // The text of the last failure; empty when nothing has failed.
    const std::string& error_text() const noexcept { return error_; }
    // Times the device ran dry (output) or overflowed (capture) and was restarted.
    int64_t xrun_count() const noexcept { return xruns_; }

  protected:
    PcmBuffer(PcmDirection direction, const PcmFormat& format, int32_t ring_bytes);

    // The device behind the ring. Results are 0 or more on success, a negative errno on failure.
    virtual int device_start() = 0;
    virtual int device_stop() = 0;
    // Output: takes up to frames frames, returns how many it took (fewer when it is full after
    // a bounded wait). Restarting after running dry is the device's own business (count_xrun).
    virtual long device_write(const uint8_t* data, long frames) noexcept = 0;
    // Output: frames handed over and not yet heard.
    virtual long device_delay() noexcept = 0;
    // Capture: up to frames recorded frames, without waiting; 0 when none are there.
    virtual long device_read(uint8_t* data, long frames) noexcept = 0;
    // Waits as described at wait.
    virtual void device_wait(int32_t timeout_ms) noexcept = 0;
    virtual std::string describe_error(int code) const = 0;

    void count_xrun() noexcept { ++xruns_; }

  private:
    PcmResult fail(int code);
    PcmResult feed_until(int64_t end) noexcept;
    void pull() noexcept;
    int32_t ring_offset(int64_t position) const noexcept;

    PcmDirection direction_;
    PcmFormat format_;
    std::vector<uint8_t> ring_;
    std::string error_;
    bool playing_ = false;
    int64_t xruns_ = 0;
    // Output: bytes handed to the device since play. Capture: bytes moved into the ring.
    int64_t transferred_ = 0;
    bool locked_ = false;
    int32_t lock_offset_ = 0;
    int32_t lock_bytes_ = 0;
};

// A source of sound-card devices.
class PcmSystem {
  public:
    virtual ~PcmSystem() = default;
    // "default" first, then the system's other devices of that direction but "null", each once.
    virtual std::vector<PcmDeviceInfo> output_devices() = 0;
    virtual std::vector<PcmDeviceInfo> capture_devices() = 0;
    // An empty id opens "default". ring_bytes is rounded down to whole frames (at least one).
    // Null with error set to the reason when the device cannot be opened in this format.
    virtual std::unique_ptr<PcmBuffer> open(PcmDirection direction, std::string_view id,
                                            const PcmFormat& format, int32_t ring_bytes, PcmResult& result,
                                            std::string& error) = 0;
};

std::unique_ptr<PcmSystem> make_alsa_pcm_system();

} // namespace kv::platform
