#pragma once
// System MIDI input and output ports, backed by the ALSA sequencer.
//
// Short messages travel as one 32-bit word: status in the lowest byte, then the first and the
// second data byte (a zero top byte). System-exclusive messages travel as whole byte strings
// from 0xF0 to 0xF7.
//
// Devices are listed by name; a device's id is "<client name>:<port name>", which stays the same
// across runs while the client numbers the system hands out may not. Without a sequencer (no
// /dev/snd/seq, as in containers) both lists are empty and every open fails with a text.
//
// Time: an input stamps each message with the milliseconds since its start() on the program's
// clock (platform/framework/clock.h). An output has a clock of its own that starts at 0 when it
// opens (clock_ms); send_short_at plays a message when that clock reaches the given time, so a
// caller can hand over a batch ahead of time and have it played on time.
//
// Thread rules: lists and opening on a control thread (they allocate and talk to the system).
// An input calls its callback on a thread of its own from start() until stop() returns; stop
// and the destructor wait for that thread (at most one poll interval of 50 ms plus the running
// callback). An output's operations run on one thread at a time and do not wait for the device.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kv::platform {

struct MidiDeviceInfo {
    std::string name; // the port's name, for people
    std::string id;   // "<client name>:<port name>", to store and to open with
};

// Packs a short message; data bytes are masked to 7 bits.
constexpr uint32_t midi_short_message(uint8_t status, uint8_t data1 = 0, uint8_t data2 = 0) {
    return static_cast<uint32_t>(status) | (static_cast<uint32_t>(data1 & 0x7F) << 8) |
           (static_cast<uint32_t>(data2 & 0x7F) << 16);
}

// Bytes a short message with this status has, status included (1 to 3); 0 for 0xF0 and for
// data bytes, which do not start a short message.
int midi_short_message_length(uint8_t status) noexcept;

// Receives an input's messages on the input's thread. Must not block for long: the next
// messages wait meanwhile.
class MidiInCallback {
  public:
    virtual ~MidiInCallback() = default;
    virtual void on_short_message(uint32_t word, int64_t time_ms) noexcept = 0;
    virtual void on_sysex(const uint8_t* bytes, size_t size, int64_t time_ms) noexcept = 0;
};

class MidiInput {
  public:
    virtual ~MidiInput() = default;
    // Delivery begins; time stamps count from now. Messages that arrived before are dropped.
    virtual bool start() = 0;
    // Delivery ends; no callback runs once this returns.
    virtual void stop() = 0;
    virtual const std::string& error_text() const = 0;
};

class MidiOutput {
  public:
    virtual ~MidiOutput() = default;
    virtual bool send_short(uint32_t word) = 0;
    // bytes must start with 0xF0 and end with 0xF7.
    virtual bool send_sysex(const uint8_t* bytes, size_t size) = 0;
    // Plays word when the output's clock reaches time_ms (at once when that time has passed).
    virtual bool send_short_at(uint32_t word, int64_t time_ms) = 0;
    // Milliseconds since the output was opened.
    virtual int64_t clock_ms() = 0;
    virtual const std::string& error_text() const = 0;
};

class MidiSystem {
  public:
    virtual ~MidiSystem() = default;
    // Ports that send MIDI to us, and ports that take MIDI from us, in the system's order.
    virtual std::vector<MidiDeviceInfo> input_devices() = 0;
    virtual std::vector<MidiDeviceInfo> output_devices() = 0;
    // callback is not owned and must outlive the input. Null with error set on failure.
    virtual std::unique_ptr<MidiInput> open_input(std::string_view id, MidiInCallback* callback,
                                                  std::string& error) = 0;
    virtual std::unique_ptr<MidiOutput> open_output(std::string_view id, std::string& error) = 0;
};

// The sequencer client appears to other programs under client_name.
std::unique_ptr<MidiSystem> make_alsa_midi_system(std::string client_name = "Korvantis");

} // namespace kv::platform
