/*
 * Plays and records PCM audio through a byte ring that the caller fills or reads by lock and
 * unlock, with ALSA behind it. The base class keeps transferred_, the running count of bytes
 * exchanged with the device since play, and every ring position is that count modulo the ring
 * size. For output, unlock pushes written bytes on to the device; for capture, asking for the
 * position is what pulls recorded bytes into the ring. The ALSA subclass supplies the device calls
 * in frames, with negative codes for errors. A device is opened and configured first, then wrapped
 * in a buffer that owns the handle; data moves only between play and stop.
 */
#include "platform/audio/pcm_device.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>

namespace kv::platform {

// Multiplies in 64 bits before dividing, so part frames are dropped: 44100 Hz for 15 ms gives 661
// frames, or 2644 bytes with a 4-byte frame. A zero or negative ms still yields one frame.
int32_t pcm_bytes_for_ms(const PcmFormat& format, int32_t ms) noexcept {
    const int64_t frames = static_cast<int64_t>(format.rate) * std::max(ms, 0) / 1000;
    return static_cast<int32_t>(std::max<int64_t>(frames, 1) * format.frame_bytes());
}

PcmBuffer::PcmBuffer(PcmDirection direction, const PcmFormat& format, int32_t ring_bytes)
    : direction_(direction), format_(format) {
    const int32_t frame = format_.frame_bytes();
    // The ring holds whole frames, at least one, so wrapping never splits a frame: 1002 bytes with
    // a 4-byte frame become 1000.
    ring_.assign(static_cast<size_t>(std::max(ring_bytes / frame, 1)) * static_cast<size_t>(frame), 0);
    // Failures while running write their text into this capacity, so reporting them never allocates.
    error_.reserve(256);
}

// Cuts the text to the capacity error_ already has, so the assignment keeps its storage. The
// result is the same for every code, which lets callers return it directly.
PcmResult PcmBuffer::fail(int code) {
    const std::string text = describe_error(code);
    error_.assign(text, 0, std::min<size_t>(text.size(), error_.capacity()));
    return PcmResult::device_error;
}

// Maps a running byte count to its place in the ring: position 2300 in a ring of 1000 is offset
// 300. The position must not be negative, or the remainder would be too.
int32_t PcmBuffer::ring_offset(int64_t position) const noexcept {
    return static_cast<int32_t>(position % static_cast<int64_t>(ring_.size()));
}

// Restarts the count at 0, so both cursors begin at the start of the ring, whose contents stay as
// they are. playing_ is set only once the device has started, so a failed call can be repeated.
PcmResult PcmBuffer::play() {
    if (playing_) return PcmResult::ok;
    transferred_ = 0;
    const int rc = device_start();
    if (rc < 0) return fail(rc);
    playing_ = true;
    return PcmResult::ok;
}

PcmResult PcmBuffer::stop() {
    if (!playing_) return PcmResult::ok;
    // Cleared before the device call, so the buffer counts as stopped even when that call fails.
    playing_ = false;
    const int rc = device_stop();
    return rc < 0 ? fail(rc) : PcmResult::ok;
}

PcmResult PcmBuffer::get_current_position(int32_t& cursor, int32_t& second_cursor) noexcept {
    const int32_t frame = format_.frame_bytes();
    if (direction_ == PcmDirection::capture) {
        // Nothing else in the base class reads from the device, so a recording caller must keep
        // asking for the position or the device buffer overruns.
        if (playing_) pull();
        cursor = second_cursor = ring_offset(transferred_);
        return PcmResult::ok;
    }
    int64_t queued = 0;
    // The delay is in frames and is held between 0 and what was handed over since play, which
    // keeps the cursor from going negative. With 2900 bytes transferred, 4-byte frames, a ring of
    // 1000 and a delay of 100 frames, cursor is 500 and second_cursor 900.
    if (playing_) queued = std::clamp<int64_t>(device_delay(), 0, transferred_ / frame) * frame;
    cursor = ring_offset(transferred_ - queued);
    second_cursor = ring_offset(transferred_);
    return PcmResult::ok;
}

// Gives direct access to a region of the ring, in two pieces when it wraps: offset 900 and 200
// bytes in a ring of 1000 give 100 bytes at 900 and 100 at the start. One region can be locked at
// a time, and a refused call leaves the outputs untouched.
PcmResult PcmBuffer::lock(int32_t offset, int32_t bytes, void*& p1, int32_t& n1, void*& p2,
                          int32_t& n2) noexcept {
    const int32_t ring = ring_bytes();
    const int32_t frame = format_.frame_bytes();
    if (locked_) return PcmResult::invalid_call;
    if (offset < 0 || offset >= ring || bytes <= 0 || bytes > ring || offset % frame != 0 ||
        bytes % frame != 0)
        return PcmResult::invalid_parameter;
    n1 = std::min(bytes, ring - offset);
    n2 = bytes - n1;
    p1 = ring_.data() + offset;
    p2 = n2 > 0 ? ring_.data() : nullptr;
    locked_ = true;
    lock_offset_ = offset;
    lock_bytes_ = bytes;
    return PcmResult::ok;
}

// Takes the pointers lock gave out and the byte counts really used, which may be smaller than the
// locked pieces. A mismatch is refused with the region still locked, so the caller can try again.
// While stopped, output bytes just stay in the ring.
PcmResult PcmBuffer::unlock(void* p1, int32_t n1, void* p2, int32_t n2) noexcept {
    if (!locked_) return PcmResult::invalid_call;
    const int32_t ring = ring_bytes();
    const int32_t first = std::min(lock_bytes_, ring - lock_offset_);
    const int32_t second = lock_bytes_ - first;
    if (p1 != ring_.data() + lock_offset_ || n1 < 0 || n1 > first || n2 < 0 || n2 > second ||
        (n2 > 0 && p2 != ring_.data()))
        return PcmResult::invalid_parameter;
    locked_ = false;
    if (direction_ == PcmDirection::capture || !playing_) return PcmResult::ok;

    // The written part is contiguous: the second piece counts only after a full first one.
    const int32_t frame = format_.frame_bytes();
    // A trailing part frame is dropped: 10 bytes with 4-byte frames count as 8.
    const int32_t written = (n1 == first ? n1 + n2 : n1) / frame * frame;
    if (written == 0) return PcmResult::ok;
    // Where the region starts relative to what the device has, within half a ring either way.
    int32_t delta = lock_offset_ - ring_offset(transferred_);
    // Picks the nearer way round the ring. With a ring of 1000 and 2900 bytes transferred, a
    // region at 100 gives -800, which becomes 200 ahead; with 3100 transferred, a region at 900
    // gives 800, which becomes 200 behind.
    if (delta >= ring / 2) delta -= ring;
    if (delta < -ring / 2) delta += ring;
    const int64_t end = transferred_ + delta + written;
    // Bytes the device already has are not sent again: a region 200 behind with 300 written adds
    // 100 new bytes. For a region that starts ahead, the gap before it goes out too, as it stands
    // in the ring.
    return end > transferred_ ? feed_until(end) : PcmResult::ok;
}

PcmResult PcmBuffer::feed_until(int64_t end) noexcept {
    const int32_t frame = format_.frame_bytes();
    while (transferred_ < end) {
        const int32_t offset = ring_offset(transferred_);
        // Each hand-over stops at the end of the ring, because the device needs contiguous memory;
        // the next round goes on from offset 0.
        const int64_t bytes = std::min<int64_t>(end - transferred_, ring_bytes() - offset);
        const long frames = static_cast<long>(bytes / frame);
        const long taken = device_write(ring_.data() + offset, frames);
        if (taken < 0) return fail(static_cast<int>(taken));
        transferred_ += static_cast<int64_t>(taken) * frame;
        // A full device takes the rest with the next region.
        if (taken < frames) break;
    }
    return PcmResult::ok;
}

void PcmBuffer::wait(int32_t timeout_ms) noexcept {
    // A timeout of 0 or less returns at once; ALSA would take a negative one as a wait without
    // end.
    if (playing_ && timeout_ms > 0) device_wait(timeout_ms);
}

void PcmBuffer::pull() noexcept {
    const int32_t frame = format_.frame_bytes();
    // One call takes at most half a ring, in whole frames, so it cannot overwrite everything the
    // caller has yet to read. A longer backlog stays in the device for the next call.
    int64_t budget = int64_t{ring_bytes() / 2 / frame} * frame;
    while (budget > 0) {
        const int32_t offset = ring_offset(transferred_);
        const int64_t bytes = std::min<int64_t>(budget, ring_bytes() - offset);
        const long got = device_read(ring_.data() + offset, static_cast<long>(bytes / frame));
        if (got < 0) {
            fail(static_cast<int>(got));
            return;
        }
        if (got == 0) return;
        transferred_ += static_cast<int64_t>(got) * frame;
        budget -= static_cast<int64_t>(got) * frame;
    }
}

namespace {

// How long a hand-over waits for room in a full device, in slices of the ALSA poll.
constexpr int full_wait_slices = 10;
// Together the slices limit the waiting in one device_write to about 50 ms, since its wait counter
// is not reset when some frames get through.
constexpr int full_wait_slice_ms = 5;

// Owns an already configured, non-blocking handle and closes it in the destructor.
class AlsaPcmBuffer final : public PcmBuffer {
  public:
    AlsaPcmBuffer(snd_pcm_t* pcm, PcmDirection direction, const PcmFormat& format, int32_t ring_bytes)
        : PcmBuffer(direction, format, ring_bytes), pcm_(pcm) {
        // Reads back the sizes the device really granted, which can differ from those asked for;
        // device_wait calculates with them.
        snd_pcm_get_params(pcm_, &buffer_frames_, &period_frames_);
        if (snd_pcm_sw_params_malloc(&sw_) == 0) snd_pcm_sw_params_current(pcm_, sw_);
        avail_min_ = period_frames_;
    }
    ~AlsaPcmBuffer() override {
        snd_pcm_drop(pcm_);
        snd_pcm_close(pcm_);
        if (sw_) snd_pcm_sw_params_free(sw_);
    }

  protected:
    int device_start() override {
        // Drop followed by prepare brings the stream to a fresh state from wherever it was, with
        // old frames discarded.
        snd_pcm_drop(pcm_);
        int rc = snd_pcm_prepare(pcm_);
        // Output starts with its first hand-over (start threshold 1 frame); capture starts now.
        if (rc >= 0 && direction() == PcmDirection::capture) rc = snd_pcm_start(pcm_);
        return rc;
    }

    // Drop discards what is still queued, so the sound ends at once instead of playing out.
    int device_stop() override { return snd_pcm_drop(pcm_); }

    // Returns the frames taken, fewer than asked when the device stays full through all the waits,
    // or a negative ALSA code.
    long device_write(const uint8_t* data, long frames) noexcept override {
        const int32_t frame = format().frame_bytes();
        long done = 0;
        int waits = 0;
        while (done < frames) {
            const snd_pcm_sframes_t r = snd_pcm_writei(pcm_, data + static_cast<size_t>(done) * frame,
                                                       static_cast<snd_pcm_uframes_t>(frames - done));
            if (r > 0) {
                done += static_cast<long>(r);
            } else if (r == 0 || r == -EAGAIN) {
                if (waits++ >= full_wait_slices) break;
                snd_pcm_wait(pcm_, full_wait_slice_ms);
            } else if (r == -EPIPE || r == -ESTRPIPE) {
                // After an underrun or a suspend the stream is made ready again and the loop
                // offers the same frames once more; that write also restarts playback.
                count_xrun();
                const int rc = snd_pcm_recover(pcm_, static_cast<int>(r), 1);
                if (rc < 0) return rc;
            } else {
                return static_cast<long>(r);
            }
        }
        return done;
    }

    long device_delay() noexcept override {
        snd_pcm_sframes_t delay = 0;
        // Without a known delay, 0 makes the play cursor equal the write cursor.
        if (snd_pcm_delay(pcm_, &delay) < 0) return 0;
        return static_cast<long>(delay);
    }

    long device_read(uint8_t* data, long frames) noexcept override {
        const snd_pcm_sframes_t r = snd_pcm_readi(pcm_, data, static_cast<snd_pcm_uframes_t>(frames));
        if (r >= 0) return static_cast<long>(r);
        if (r == -EAGAIN) return 0;
        if (r == -EPIPE || r == -ESTRPIPE) {
            count_xrun();
            int rc = snd_pcm_recover(pcm_, static_cast<int>(r), 1);
            // Recovery only prepares the stream, so capture has to be started again by hand. The 0
            // returned then ends this round of pull.
            if (rc >= 0) rc = snd_pcm_start(pcm_);
            return rc < 0 ? rc : 0;
        }
        return static_cast<long>(r);
    }

    void device_wait(int32_t timeout_ms) noexcept override {
        // The device's poll wakes once avail_min frames are free (output) or recorded (capture);
        // a period beyond what is there now is the next step of the device.
        const snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm_);
        if (avail < 0 || sw_ == nullptr) return;
        // With a buffer of 1024 and a period of 128, 200 frames there now give a target of 328,
        // while 1000 give 1024. Waiting for a fixed single period would return at once whenever
        // that much is already there.
        const snd_pcm_uframes_t want = std::min<snd_pcm_uframes_t>(
            static_cast<snd_pcm_uframes_t>(avail) + period_frames_, buffer_frames_);
        // The whole buffer is already free or recorded, so there is no further step to wait for.
        if (static_cast<snd_pcm_uframes_t>(avail) >= want) return;
        // The device is reconfigured only when the target changes, and avail_min_ follows only
        // when both calls succeed.
        if (want != avail_min_ && snd_pcm_sw_params_set_avail_min(pcm_, sw_, want) == 0 &&
            snd_pcm_sw_params(pcm_, sw_) == 0)
            avail_min_ = want;
        snd_pcm_wait(pcm_, timeout_ms);
    }

    std::string describe_error(int code) const override { return snd_strerror(code); }

  private:
    snd_pcm_t* pcm_;
    snd_pcm_sw_params_t* sw_ = nullptr;
    snd_pcm_uframes_t buffer_frames_ = 0;
    snd_pcm_uframes_t period_frames_ = 0;
    snd_pcm_uframes_t avail_min_ = 0;
};

// Sets up pcm for the format with a device buffer of about ring frames; the reason on failure.
PcmResult configure(snd_pcm_t* pcm, PcmDirection direction, const PcmFormat& format, snd_pcm_uframes_t ring,
                    std::string& error) {
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    if (snd_pcm_hw_params_any(pcm, hw) < 0) {
        error = "The device has no usable configuration";
        return PcmResult::bad_format;
    }
    // Allows ALSA to convert the rate where its device layer can; the exact-rate request below
    // still decides whether the format is accepted.
    snd_pcm_hw_params_set_rate_resample(pcm, hw, 1);
    if (snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
        snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE) < 0) {
        error = "The device does not take 16-bit samples";
        return PcmResult::bad_format;
    }
    if (snd_pcm_hw_params_set_channels(pcm, hw, static_cast<unsigned>(format.channels)) < 0) {
        error = "The device does not take " + std::to_string(format.channels) + " channels";
        return PcmResult::bad_format;
    }
    if (snd_pcm_hw_params_set_rate(pcm, hw, static_cast<unsigned>(format.rate), 0) < 0) {
        error = "The device does not take " + std::to_string(format.rate) + " Hz";
        return PcmResult::bad_format;
    }
    snd_pcm_uframes_t buffer = std::max<snd_pcm_uframes_t>(ring, 64);
    snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer);
    // The period follows from the buffer size just granted: 4096 frames give 512, while 64 would
    // give 8 and are raised to 16.
    snd_pcm_uframes_t period = std::max<snd_pcm_uframes_t>(buffer / 8, 16);
    int dir = 0;
    snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, &dir);
    if (int rc = snd_pcm_hw_params(pcm, hw); rc < 0) {
        error = std::string("The device cannot be set up: ") + snd_strerror(rc);
        return PcmResult::bad_format;
    }
    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_sw_params_alloca(&sw);
    snd_pcm_sw_params_current(pcm, sw);
    // Replaces the requested sizes with the installed ones, so the wake-up and start thresholds
    // fit the real device.
    snd_pcm_get_params(pcm, &buffer, &period);
    snd_pcm_sw_params_set_avail_min(pcm, sw, period);
    snd_pcm_sw_params_set_start_threshold(pcm, sw, direction == PcmDirection::output ? 1 : buffer);
    if (int rc = snd_pcm_sw_params(pcm, sw); rc < 0) {
        error = std::string("The device cannot be set up: ") + snd_strerror(rc);
        return PcmResult::bad_format;
    }
    return PcmResult::ok;
}

class AlsaPcmSystem final : public PcmSystem {
  public:
    std::vector<PcmDeviceInfo> output_devices() override { return list("Output"); }
    std::vector<PcmDeviceInfo> capture_devices() override { return list("Input"); }

    std::unique_ptr<PcmBuffer> open(PcmDirection direction, std::string_view id, const PcmFormat& format,
                                    int32_t ring_bytes, PcmResult& result, std::string& error) override {
        // Checked before anything is opened, and also keeps the division by the frame size below
        // from meeting a zero channel count.
        if (format.rate <= 0 || format.channels <= 0 || ring_bytes <= 0) {
            result = PcmResult::invalid_parameter;
            error = "The sample rate, channel count and buffer size must be above 0";
            return nullptr;
        }
        const std::string name = id.empty() ? std::string("default") : std::string(id);
        snd_pcm_t* pcm = nullptr;
        const snd_pcm_stream_t stream =
            direction == PcmDirection::output ? SND_PCM_STREAM_PLAYBACK : SND_PCM_STREAM_CAPTURE;
        // Non-blocking mode makes reads and writes return -EAGAIN instead of stalling, which
        // device_read and device_write rely on.
        if (int rc = snd_pcm_open(&pcm, name.c_str(), stream, SND_PCM_NONBLOCK); rc < 0) {
            result = PcmResult::no_device;
            error = "Cannot open \"" + name + "\": " + snd_strerror(rc);
            return nullptr;
        }
        const auto ring_frames =
            static_cast<snd_pcm_uframes_t>(std::max(ring_bytes / format.frame_bytes(), 1));
        result = configure(pcm, direction, format, ring_frames, error);
        if (result != PcmResult::ok) {
            // Until the buffer object exists the handle belongs to this function, so a refused
            // format must close it here.
            snd_pcm_close(pcm);
            return nullptr;
        }
        error.clear();
        return std::make_unique<AlsaPcmBuffer>(pcm, direction, format, ring_bytes);
    }

  private:
    static std::vector<PcmDeviceInfo> list(const char* io) {
        // ALSA's "null" is left out: the program's own "<none>" is the one way to play without
        // sound, and unlike "null" it is paced like a card.
        std::vector<PcmDeviceInfo> devices = {{"Default device", "default"}};
        void** hints = nullptr;
        // When ALSA cannot list its devices, the default entry is still offered.
        if (snd_device_name_hint(-1, "pcm", &hints) < 0) return devices;
        for (void** h = hints; *h != nullptr; ++h) {
            char* name = snd_device_name_get_hint(*h, "NAME");
            char* desc = snd_device_name_get_hint(*h, "DESC");
            char* ioid = snd_device_name_get_hint(*h, "IOID");
            // No IOID means both directions.
            const bool wanted = ioid == nullptr || std::string_view(ioid) == io;
            // Entries without a name are skipped, as are ids already in the list, so a "default"
            // from ALSA does not appear twice.
            if (name != nullptr && wanted && std::string_view(name) != "null" &&
                std::none_of(devices.begin(), devices.end(),
                             [&](const PcmDeviceInfo& d) { return d.id == name; })) {
                std::string text = desc != nullptr ? desc : name;
                // ALSA descriptions can span several lines; the list shows each as one.
                std::replace(text.begin(), text.end(), '\n', ' ');
                devices.push_back({std::move(text), name});
            }
            // The hint strings are allocated for the caller, and free accepts the null ones.
            free(name);
            free(desc);
            free(ioid);
        }
        snd_device_name_free_hint(hints);
        return devices;
    }
};

} // namespace

std::unique_ptr<PcmSystem> make_alsa_pcm_system() {
    return std::make_unique<AlsaPcmSystem>();
}

} // namespace kv::platform
