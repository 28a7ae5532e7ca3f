/*
 * Tests the fake ASIO host and the fake PCM system, mostly under a FakeClock, so that audio moves
 * with virtual time and not with the machine's speed. The ASIO tests open the host step by step,
 * let it call a LoopCallbacks object that copies input to output, and then compare what the host
 * recorded. The PCM tests move a chunk position round a ring, wait until the device's cursor
 * leaves room, and lock, copy and unlock one chunk at a time. Real sleeps appear only where a test
 * must show that nothing happens while the virtual clock gives no cause.
 */
#include "platform/framework/clock.h"
#include "tools/fake_audio.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace kv::platform {
namespace {

// A driver's side of the ASIO-like host: copies input channel i to output channel i with a
// per-switch offset added, and keeps what it was told.
class LoopCallbacks : public AsioCallbacks {
  public:
    // Entry 0 is the input and entry 1 the output; process relies on this order. create_buffers
    // fills in the two buffer pointers of each entry.
    std::vector<AsioBufferInfo> infos;
    // Frames in one buffer half, set by open_host from the host's preferred size.
    long size = 0;
    // Set this before open_host: the answers given by message decide which of the two switch
    // callbacks the host uses.
    bool wants_time_info = true;
    float offset = 0.0f;

    // Guards indices, times and messages, which the callbacks append to while a test may be
    // reading them.
    std::mutex mutex;
    std::vector<long> indices;
    std::vector<AsioTimeInfo> times;
    std::vector<std::pair<long, long>> messages;
    // Raised after lost_reason is written, so a test that sees the new count can also read the
    // reason.
    std::atomic<int> lost{0};
    std::string lost_reason;

    void buffer_switch(long index, bool) noexcept override { process(index, nullptr); }
    void buffer_switch_time_info(const AsioTimeInfo& time, long index, bool) noexcept override {
        process(index, &time);
    }
    void sample_rate_did_change(double) noexcept override {}
    long message(long selector, long value) noexcept override {
        std::lock_guard lock(mutex);
        messages.emplace_back(selector, value);
        // For this selector the value names the selector being asked about. Only time info is ever
        // claimed, so a question about another one gets 0.
        if (selector == kAsioSelectorSupported)
            return value == kAsioSupportsTimeInfo && wants_time_info ? 1 : 0;
        if (selector == kAsioSupportsTimeInfo) return wants_time_info ? 1 : 0;
        return 0;
    }
    void device_lost(const char* reason) noexcept override {
        lost_reason = reason;
        lost.fetch_add(1);
    }

  private:
    // Reads both halves as floats, so it fits only a float device; the test of integer types
    // overrides the callback to bypass it. A null time means a plain switch: its index is recorded
    // but no entry goes into times.
    void process(long index, const AsioTimeInfo* time) {
        const auto* in = static_cast<const float*>(infos[0].buffers[index]);
        auto* out = static_cast<float*>(infos[1].buffers[index]);
        for (long i = 0; i < size; ++i) out[i] = in[i] + offset;
        std::lock_guard lock(mutex);
        indices.push_back(index);
        if (time != nullptr) times.push_back(*time);
    }
};

// Opens the host in the order a driver does: one input and one output channel.
void open_host(FakeAsioHost& host, LoopCallbacks& callbacks) {
    ASSERT_TRUE(host.load_driver("Fake ASIO"));
    AsioDriverInfo info;
    ASSERT_EQ(host.init(info), AsioResult::ok);
    long min_size = 0, max_size = 0, granularity = 0;
    // The preferred size goes straight into callbacks.size, because create_buffers must be given
    // that size and process loops over it.
    ASSERT_EQ(host.get_buffer_size(min_size, max_size, callbacks.size, granularity), AsioResult::ok);
    callbacks.infos = {{true, 0, {}}, {false, 0, {}}};
    ASSERT_EQ(host.create_buffers(callbacks.infos.data(), 2, callbacks.size, &callbacks), AsioResult::ok);
}

TEST(FakeAsioHost, SwitchesFollowTheVirtualClockAndCarryInputToOutput) {
    FakeClock clock(1'000'000'000);
    // Declared after the clock and before the host, so the host is destroyed first, while the
    // virtual clock is still in place.
    ScopedClock scoped(clock);
    FakeAsioDevice device;
    device.buffer_size = 64;
    device.sample_rate = 64000.0; // one switch per virtual millisecond
    FakeAsioHost host(device);
    LoopCallbacks callbacks;
    callbacks.offset = 0.25f;
    open_host(host, callbacks);
    // Input for 6 of the 8 switches; the last two, samples 384 to 511, must therefore see silence
    // and give the bare offset 0.25.
    std::vector<float> ramp(64 * 6);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 1024.0f;
    host.set_input(0, ramp);

    ASSERT_EQ(host.start(), AsioResult::ok);
    // The first switch is due at start; the next ones only as virtual time passes.
    ASSERT_TRUE(host.wait_for_switches(1, 5000));
    // This is real time, not virtual: it gives the host a chance to switch wrongly while its clock
    // stands still.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(host.switch_count(), 1);
    // Waiting after each single step makes every switch happen at its own virtual millisecond,
    // which the time stamps below depend on. After step ms there are ms + 1 switches, as the first
    // came at start.
    for (int ms = 1; ms <= 7; ++ms) {
        clock.advance_ms(1);
        ASSERT_TRUE(host.wait_for_switches(ms + 1, 5000));
    }
    ASSERT_EQ(host.stop(), AsioResult::ok);
    EXPECT_EQ(host.switch_count(), 8);

    const std::vector<float> out = host.output(0);
    ASSERT_EQ(out.size(), 8u * 64u);
    for (size_t i = 0; i < out.size(); ++i) {
        const float in = i < ramp.size() ? ramp[i] : 0.0f; // silence after the given input
        ASSERT_FLOAT_EQ(out[i], in + 0.25f) << "sample " << i;
    }
    std::lock_guard lock(callbacks.mutex);
    // The host alternates between the two halves and begins with half 0.
    EXPECT_EQ(callbacks.indices, (std::vector<long>{0, 1, 0, 1, 0, 1, 0, 1}));
    ASSERT_EQ(callbacks.times.size(), 8u);
    for (size_t k = 0; k < callbacks.times.size(); ++k) {
        // Position and time describe the start of each half: switch 7 has position 448 and time
        // 1'007'000'000 ns.
        EXPECT_EQ(callbacks.times[k].sample_position, static_cast<int64_t>(k) * 64);
        EXPECT_EQ(callbacks.times[k].system_time_ns, 1'000'000'000 + static_cast<int64_t>(k) * 1'000'000);
        EXPECT_EQ(callbacks.times[k].flags,
                  kAsioSystemTimeValid | kAsioSamplePositionValid | kAsioSampleRateValid);
    }
}

TEST(FakeAsioHost, DriverWithoutTimeInfoGetsPlainSwitches) {
    FakeClock clock;
    ScopedClock scoped(clock);
    FakeAsioHost host;
    LoopCallbacks callbacks;
    // message now answers 0 to both time info questions, so the host must fall back to
    // buffer_switch, which leaves times empty.
    callbacks.wants_time_info = false;
    open_host(host, callbacks);
    ASSERT_EQ(host.start(), AsioResult::ok);
    ASSERT_TRUE(host.wait_for_switches(1, 5000));
    host.stop();
    std::lock_guard lock(callbacks.mutex);
    EXPECT_EQ(callbacks.indices.size(), 1u);
    EXPECT_TRUE(callbacks.times.empty());
}

TEST(FakeAsioHost, IntegerSampleTypesRoundTripThroughTheHalves) {
    for (AsioSampleType type :
         {AsioSampleType::int16_lsb, AsioSampleType::int24_lsb, AsioSampleType::int32_lsb}) {
        SCOPED_TRACE(static_cast<int>(type));
        FakeClock clock;
        ScopedClock scoped(clock);
        FakeAsioDevice device;
        device.sample_type = type;
        device.buffer_size = 4;
        FakeAsioHost host(device);
        // A driver of integer devices copies bytes; here the output half gets the input half.
        struct ByteCopy : LoopCallbacks {
            void buffer_switch_time_info(const AsioTimeInfo&, long index, bool) noexcept override {
                std::memcpy(infos[1].buffers[index], infos[0].buffers[index], 4 * 4);
            }
        } callbacks;
        open_host(host, callbacks);
        // These values are exact in 16, 24 and 32 bits, so the comparison at the end of the loop
        // can ask for equality. -1.0 is the lowest value of each type.
        host.set_input(0, {0.5f, -0.5f, 0.25f, -1.0f});
        ASSERT_EQ(host.start(), AsioResult::ok);
        ASSERT_TRUE(host.wait_for_switches(1, 5000));
        host.stop();
        const std::vector<uint8_t> bytes = host.output_bytes(0);
        ASSERT_EQ(bytes.size(), 4u * static_cast<size_t>(asio_sample_bytes(type)));
        if (type == AsioSampleType::int24_lsb) {
            // 0.5 is 0x400000 least significant byte first; -1.0 is 0x800000.
            EXPECT_EQ((std::vector<uint8_t>(bytes.begin(), bytes.begin() + 3)),
                      (std::vector<uint8_t>{0, 0, 0x40}));
            EXPECT_EQ((std::vector<uint8_t>(bytes.end() - 3, bytes.end())),
                      (std::vector<uint8_t>{0, 0, 0x80}));
        }
        EXPECT_EQ(host.output(0), (std::vector<float>{0.5f, -0.5f, 0.25f, -1.0f}));
    }
}

TEST(FakeAsioHost, BufferSizeChangeAsksForAResetAndStopsTheSwitches) {
    FakeClock clock;
    ScopedClock scoped(clock);
    FakeAsioHost host;
    LoopCallbacks callbacks;
    open_host(host, callbacks);
    ASSERT_EQ(host.start(), AsioResult::ok);
    ASSERT_TRUE(host.wait_for_switches(1, 5000));
    host.change_buffer_size(512);
    // Taken after the size change, so a later switch would show as a difference even though 100
    // virtual ms go by.
    const int64_t before = host.switch_count();
    clock.advance_ms(100);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(host.switch_count(), before);
    {
        std::lock_guard lock(callbacks.mutex);
        ASSERT_GE(callbacks.messages.size(), 2u);
        // Earlier messages may be questions about what the driver supports, so only the last two
        // count: first the new size, then the reset request.
        EXPECT_EQ(callbacks.messages[callbacks.messages.size() - 2],
                  (std::pair<long, long>{kAsioBufferSizeChange, 512}));
        EXPECT_EQ(callbacks.messages.back(), (std::pair<long, long>{kAsioResetRequest, 0}));
    }
    // Opening again takes the new size.
    host.exit();
    LoopCallbacks again;
    open_host(host, again);
    EXPECT_EQ(again.size, 512);
    EXPECT_EQ(host.load_count(), 1); // the loaded driver was kept
}

TEST(FakeAsioHost, LostDeviceIsReportedAndClosingStaysSafe) {
    FakeClock clock;
    ScopedClock scoped(clock);
    FakeAsioHost host;
    LoopCallbacks callbacks;
    open_host(host, callbacks);
    ASSERT_EQ(host.start(), AsioResult::ok);
    ASSERT_TRUE(host.wait_for_switches(1, 5000));
    host.lose_device("gone");
    // Checked without waiting: the callback has to be finished by the time lose_device returns.
    EXPECT_EQ(callbacks.lost.load(), 1);
    EXPECT_EQ(callbacks.lost_reason, "gone");
    // After the loss a new start is refused, yet stop, dispose_buffers and exit still succeed in
    // that order, so a driver can run its normal closing path.
    EXPECT_EQ(host.start(), AsioResult::not_present);
    EXPECT_EQ(host.stop(), AsioResult::ok);
    EXPECT_EQ(host.dispose_buffers(), AsioResult::ok);
    EXPECT_EQ(host.exit(), AsioResult::ok);
}

TEST(FakeAsioHost, EachStepOfTheOpenSequenceCanFail) {
    const FakeAsioStep steps[] = {FakeAsioStep::load_driver,
                                  FakeAsioStep::init,
                                  FakeAsioStep::get_channels,
                                  FakeAsioStep::get_buffer_size,
                                  FakeAsioStep::get_sample_rate,
                                  FakeAsioStep::create_buffers,
                                  FakeAsioStep::get_channel_info,
                                  FakeAsioStep::get_latencies,
                                  FakeAsioStep::start};
    for (FakeAsioStep step : steps) {
        SCOPED_TRACE(static_cast<int>(step));
        // A fresh host for each step keeps one planned failure from affecting the next round.
        FakeAsioHost host;
        host.fail_at(step);
        LoopCallbacks callbacks;
        AsioDriverInfo info;
        long in = 0, out = 0, min_size = 0, max_size = 0, granularity = 0;
        double rate = 0;
        AsioChannelInfo channel;
        // The || chain stops at the first failure, so no later step is called on a host that has
        // already refused one. The steps follow the order of the table above.
        bool failed =
            !host.load_driver("Fake ASIO") || host.init(info) != AsioResult::ok ||
            host.get_channels(in, out) != AsioResult::ok ||
            host.get_buffer_size(min_size, max_size, callbacks.size, granularity) != AsioResult::ok ||
            host.get_sample_rate(rate) != AsioResult::ok;
        // Creating buffers needs the size read by the first chain, so this half runs only if that
        // chain went through.
        if (!failed) {
            callbacks.infos = {{true, 0, {}}, {false, 0, {}}};
            failed = host.create_buffers(callbacks.infos.data(), 2, callbacks.size, &callbacks) !=
                         AsioResult::ok ||
                     host.get_channel_info(channel) != AsioResult::ok ||
                     host.get_latencies(in, out) != AsioResult::ok || host.start() != AsioResult::ok;
        }
        EXPECT_TRUE(failed);
        // Holds for the last entry too: a start that fails must not deliver the switch that a good
        // start makes due at once.
        EXPECT_EQ(host.switch_count(), 0);
    }
}

TEST(FakeAsioHost, CreateBuffersRefusesBadChannelLists) {
    FakeAsioHost host;
    ASSERT_TRUE(host.load_driver("Fake ASIO"));
    AsioDriverInfo info;
    ASSERT_EQ(host.init(info), AsioResult::ok);
    LoopCallbacks callbacks;
    const std::vector<std::vector<AsioBufferInfo>> cases = {
        {{false, 2, {}}},                 // only channels 0 and 1 exist
        {{false, -1, {}}},                //
        {{false, 0, {}}, {false, 0, {}}}, // twice the same channel
    };
    // Copied by value because create_buffers takes a pointer it can write through, while the cases
    // are const. The size 256 is one the host accepts, so the channel list alone is the reason for
    // refusal.
    for (auto infos : cases) {
        EXPECT_EQ(host.create_buffers(infos.data(), static_cast<long>(infos.size()), 256, &callbacks),
                  AsioResult::invalid_parameter);
    }
    std::vector<AsioBufferInfo> good = {{false, 0, {}}};
    EXPECT_EQ(host.create_buffers(good.data(), 1, 128, &callbacks),
              AsioResult::invalid_parameter); // wrong size
    // The same host accepts a good list after all those refusals, so a refused call leaves no
    // buffers behind that would block this one.
    EXPECT_EQ(host.create_buffers(good.data(), 1, 256, &callbacks), AsioResult::ok);
    EXPECT_NE(good[0].buffers[0], nullptr);
    EXPECT_NE(good[0].buffers[1], nullptr);
}

// ---------------------------------------------------------------------------------------------
// PCM rings, driven the way a ring driver drives them: chunks of c bytes in a ring of 8 chunks,
// the next chunk locked once the play cursor is less than 4 chunks behind it.

constexpr int32_t chunk_frames = 100;
constexpr PcmFormat stereo_44k{44100, 2};
constexpr int32_t chunk_bytes = chunk_frames * 4;
// 100 frames of 4 bytes make a chunk of 400 bytes and a ring of 3200.
constexpr int32_t ring = 8 * chunk_bytes;

// Turns a difference of two ring offsets into the shorter way round, from -1600 to 1600: 2800
// becomes -400. It corrects by one turn only, which is enough for the differences formed below.
int32_t centred(int32_t d) {
    if (d < -ring / 2) d += ring;
    if (d > ring / 2) d -= ring;
    return d;
}

struct RingOutput {
    PcmBuffer& buffer;
    // write_chunk advances before it locks, so the first chunk written is number 3 at byte 1200,
    // and chunks 0 to 2 keep their silence.
    int32_t position = 2 * chunk_bytes;
    int16_t next_value = 1;

    // Waits for room (1 ms sleeps, at most 200), fills one chunk with the next values, hands it over.
    void write_chunk() {
        position = (position + chunk_bytes) % ring;
        for (int sleeps = 0; sleeps < 200; ++sleeps) {
            int32_t play = 0, write = 0;
            ASSERT_EQ(buffer.get_current_position(play, write), PcmResult::ok);
            // True once the chunk starts at most 3 chunks ahead of the play cursor. With play at
            // 0, position 1200 gives 1600 - 1200 = 400 and passes; position 1600 gives 0 and waits
            // until play reaches 400. The division drops part chunks, so a partly free chunk does
            // not count.
            if (centred(4 * chunk_bytes + play - position) / chunk_bytes >= 1) break;
            // Under the tests' FakeClock this moves virtual time on, which is what lets the device
            // play. A chunk lasts about 2.3 ms, so the wait is normally a few rounds.
            sleep_ms(1);
        }
        void *p1 = nullptr, *p2 = nullptr;
        int32_t n1 = 0, n2 = 0;
        ASSERT_EQ(buffer.lock(position, chunk_bytes, p1, n1, p2, n2), PcmResult::ok);
        // Chunk-aligned positions never straddle the ring's end, so the whole chunk lies in the
        // first piece.
        ASSERT_EQ(n1, chunk_bytes);
        auto* samples = static_cast<int16_t*>(p1);
        for (int i = 0; i < chunk_frames * 2; ++i) samples[i] = next_value++;
        ASSERT_EQ(buffer.unlock(p1, n1, p2, n2), PcmResult::ok);
    }
};

// Uses EXPECT, so a failed open marks the test as failed but still returns the null buffer to the
// caller.
std::unique_ptr<PcmBuffer> open_fake(FakePcmSystem& system, PcmDirection direction, std::string_view id) {
    PcmResult result{};
    std::string error;
    auto buffer = system.open(direction, id, stereo_44k, ring, result, error);
    EXPECT_EQ(result, PcmResult::ok) << error;
    return buffer;
}

TEST(FakePcm, OutputPlaysTheRingInOrderPacedByTheClock) {
    FakeClock clock;
    ScopedClock scoped(clock);
    FakePcmSystem system;
    system.add_device(PcmDirection::output, "Speakers", "default");
    auto buffer = open_fake(system, PcmDirection::output, "");
    ASSERT_NE(buffer, nullptr);
    ASSERT_EQ(buffer->play(), PcmResult::ok);
    RingOutput writer{*buffer};
    constexpr int chunks = 100;
    // A failed ASSERT inside write_chunk only leaves that function; this macro makes it end the
    // test as well.
    for (int i = 0; i < chunks; ++i) ASSERT_NO_FATAL_FAILURE(writer.write_chunk());
    EXPECT_EQ(buffer->xrun_count(), 0);

    // The device got the 3 chunks of silence the ring held before the first locked chunk, then
    // every written sample once, in order.
    const std::vector<int16_t> played = system.played("default");
    ASSERT_EQ(played.size(), static_cast<size_t>((3 + chunks) * chunk_frames * 2));
    for (size_t i = 0; i < played.size(); ++i) {
        const size_t silence = 3 * chunk_frames * 2;
        // The writer counts up from 1, so sample 600, the first after the silence, is 1 and the
        // last, sample 20599, is 20000. That stays within int16_t.
        const int expected = i < silence ? 0 : static_cast<int16_t>(i - silence + 1);
        ASSERT_EQ(played[i], expected) << "sample " << i;
    }
    // The writer stayed at most 4 chunks ahead of the device: the clock ran for all but those.
    const int64_t played_ms = static_cast<int64_t>(chunks - 1) * chunk_frames * 1000 / 44100;
    // played_ms is 224 and four chunks last 9 ms, so the clock must end between 214 and 226. The
    // slack allows for the 1 ms sleeps and the rounded divisions.
    EXPECT_GE(clock.now_ms(), played_ms - 4 * chunk_frames * 1000 / 44100 - 1);
    EXPECT_LE(clock.now_ms(), played_ms + 2);
}

TEST(FakePcm, ChunkWrittenAfterTheDeviceRanDryIsPlayedWhole) {
    FakeClock clock;
    ScopedClock scoped(clock);
    FakePcmSystem system;
    system.add_device(PcmDirection::output, "Speakers", "out");
    auto buffer = open_fake(system, PcmDirection::output, "out");
    ASSERT_EQ(buffer->play(), PcmResult::ok);
    RingOutput writer{*buffer};
    ASSERT_NO_FATAL_FAILURE(writer.write_chunk());
    // The device plays its 4 chunks dry, and more.
    clock.advance_ms(1000);
    ASSERT_NO_FATAL_FAILURE(writer.write_chunk());
    // The whole dry spell counts as one xrun, however long it lasted.
    EXPECT_EQ(buffer->xrun_count(), 1);
    int32_t play = 0, write = 0;
    ASSERT_EQ(buffer->get_current_position(play, write), PcmResult::ok);
    EXPECT_EQ(write, 5 * chunk_bytes); // the second chunk went out whole, right after the first
    // 3 chunks of silence and 2 written ones: the time the device stood dry adds no samples to
    // what was played.
    EXPECT_EQ(system.played("out").size(), static_cast<size_t>(5 * chunk_frames * 2));
}

TEST(FakePcm, CaptureDeliversTheInputWithoutGapsBehindTheCursor) {
    FakeClock clock;
    ScopedClock scoped(clock);
    FakePcmSystem system;
    system.add_device(PcmDirection::capture, "Microphone", "mic");
    std::vector<int16_t> input(44100 * 2);
    // Values run from 1 to 30000 and are never 0, so a zero in the data read can only be the
    // ring's initial silence.
    for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<int16_t>(i % 30000 + 1);
    system.set_input("mic", input);
    auto buffer = open_fake(system, PcmDirection::capture, "mic");
    ASSERT_EQ(buffer->play(), PcmResult::ok);

    std::vector<int16_t> read;
    int32_t position = 2 * chunk_bytes;
    // 200 chunks are 20000 frames, about 454 ms, so the one second of input does not run out.
    for (int chunk = 0; chunk < 200; ++chunk) {
        position = (position + chunk_bytes) % ring;
        for (int sleeps = 0; sleeps < 52; ++sleeps) {
            int32_t cursor = 0, second = 0;
            ASSERT_EQ(buffer->get_current_position(cursor, second), PcmResult::ok);
            // True once the cursor is at least 5 chunks past the start of the chunk, going round
            // the ring. With the cursor at 0 and position 1200, 0 - 1600 - 1200 = -2800 wraps to
            // 400, so the first chunk is read at once and holds silence. Reading this far behind
            // leaves 3 chunks before the device overwrites the data.
            if (centred(cursor - 4 * chunk_bytes - position) / chunk_bytes >= 1) break;
            sleep_ms(1);
        }
        void *p1 = nullptr, *p2 = nullptr;
        int32_t n1 = 0, n2 = 0;
        ASSERT_EQ(buffer->lock(position, chunk_bytes, p1, n1, p2, n2), PcmResult::ok);
        const auto* samples = static_cast<const int16_t*>(p1);
        read.insert(read.end(), samples, samples + chunk_frames * 2);
        ASSERT_EQ(buffer->unlock(p1, n1, p2, n2), PcmResult::ok);
    }
    EXPECT_EQ(buffer->xrun_count(), 0);
    // Chunks read before the device had recorded there hold the ring's initial silence; from the
    // first recorded sample on, the input arrives whole and in order.
    size_t first = 0;
    while (first < read.size() && read[first] == 0) ++first;
    ASSERT_LT(first, read.size());
    // The silence must end on a chunk border; otherwise a chunk was read while the device was
    // still filling it.
    EXPECT_EQ(first % (chunk_frames * 2), 0u);
    for (size_t i = first; i < read.size(); ++i) ASSERT_EQ(read[i], input[i - first]) << "sample " << i;
}

TEST(FakePcm, LockAndUnlockCheckTheirRegion) {
    FakePcmSystem system;
    system.add_device(PcmDirection::output, "Speakers", "out");
    auto buffer = open_fake(system, PcmDirection::output, "out");
    void *p1 = nullptr, *p2 = nullptr;
    int32_t n1 = 0, n2 = 0;
    const struct {
        int32_t offset, bytes;
    } bad[] = {{-4, 4}, {ring, 4}, {2, 4}, {0, 6}, {0, 0}, {0, ring + 4}};
    // In turn: a negative offset, an offset at the ring's end, an offset inside a frame, a length
    // that is not whole frames, an empty region and one longer than the ring.
    for (const auto& c : bad) {
        EXPECT_EQ(buffer->lock(c.offset, c.bytes, p1, n1, p2, n2), PcmResult::invalid_parameter)
            << c.offset << " " << c.bytes;
    }
    // A region over the end of the ring comes in two pieces.
    ASSERT_EQ(buffer->lock(ring - 8, 16, p1, n1, p2, n2), PcmResult::ok);
    EXPECT_EQ(n1, 8);
    EXPECT_EQ(n2, 8);
    EXPECT_EQ(static_cast<uint8_t*>(p1) - static_cast<uint8_t*>(p2), ring - 8);
    // Only one lock can be held at a time. The refused call must leave p1, n1, p2 and n2 as they
    // were, since the unlock calls below still use them.
    EXPECT_EQ(buffer->lock(0, 4, p1, n1, p2, n2), PcmResult::invalid_call);
    // An unlock with a wrong pointer or length is refused and the region stays locked, so the
    // correct call after these two still succeeds. Once that has released it, a further unlock is
    // an invalid call.
    EXPECT_EQ(buffer->unlock(p2, n1, p2, n2), PcmResult::invalid_parameter);
    EXPECT_EQ(buffer->unlock(p1, n1 + 4, p2, n2), PcmResult::invalid_parameter);
    EXPECT_EQ(buffer->unlock(p1, n1, p2, n2), PcmResult::ok);
    EXPECT_EQ(buffer->unlock(p1, n1, p2, n2), PcmResult::invalid_call);
}

TEST(FakePcm, OpenReportsMissingAndFailingDevices) {
    FakePcmSystem system;
    system.add_device(PcmDirection::output, "Speakers", "out");
    system.add_device(PcmDirection::capture, "Microphone", "mic");
    system.fail_open(PcmDirection::capture, "mic", PcmResult::bad_format, "no such rate");
    PcmResult result{};
    std::string error;
    // Devices are looked up by direction as well as id: "out" exists, but only for output.
    EXPECT_EQ(system.open(PcmDirection::capture, "out", stereo_44k, ring, result, error), nullptr);
    EXPECT_EQ(result, PcmResult::no_device);
    EXPECT_EQ(system.open(PcmDirection::capture, "mic", stereo_44k, ring, result, error), nullptr);
    EXPECT_EQ(result, PcmResult::bad_format);
    EXPECT_EQ(error, "no such rate");
    EXPECT_EQ(system.open(PcmDirection::output, "out", PcmFormat{0, 2}, ring, result, error), nullptr);
    EXPECT_EQ(result, PcmResult::invalid_parameter);
    EXPECT_NE(system.open(PcmDirection::output, "out", stereo_44k, ring, result, error), nullptr);
    // Counts successful opens, not open buffers: the refused format added nothing, and the buffer
    // just opened is already destroyed.
    EXPECT_EQ(system.open_count(PcmDirection::output, "out"), 1);
    ASSERT_EQ(system.output_devices().size(), 1u);
    EXPECT_EQ(system.output_devices()[0].name, "Speakers");
}

TEST(PcmFormat, BytesForMilliseconds) {
    // 100 ms at 44100 Hz are 4410 frames of 4 bytes; the mono case below has 48 frames of 2 bytes.
    EXPECT_EQ(pcm_bytes_for_ms(stereo_44k, 100), 4410 * 4);
    EXPECT_EQ(pcm_bytes_for_ms(PcmFormat{48000, 1}, 1), 48 * 2);
    EXPECT_EQ(pcm_bytes_for_ms(stereo_44k, 0), 4); // never less than a frame
}

} // namespace
} // namespace kv::platform
