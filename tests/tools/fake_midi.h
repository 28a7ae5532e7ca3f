#pragma once
// In-process MIDI ports for tests. A test queues messages on an input, and the input's own
// thread delivers them in the order queued, as the system's input thread would; outputs record
// what is sent to them. Times come from the program's current clock (a FakeClock in tests):
// an input stamps a message queued without a time with the milliseconds since its start, and an
// output's clock counts the milliseconds since it was opened.
//
// Thread rules: every test control may be used from any thread; the devices follow the rules
// of platform/midi/midi_devices.h.

#include "platform/midi/midi_devices.h"

#include <mutex>

namespace kv::platform {

class FakeMidiSystem final : public MidiSystem {
  public:
    // One message sent to an output: the bytes (a short message only as long as its status
    // needs) and when it is due on the output's clock (for sends without a time: the clock at
    // sending).
    struct Sent {
        std::vector<uint8_t> bytes;
        int64_t time_ms = 0;
        bool timed = false;
    };

    FakeMidiSystem();
    ~FakeMidiSystem() override;

    void add_input(std::string name, std::string id);
    void add_output(std::string name, std::string id);
    void fail_open(std::string_view id, const std::string& text);

    // Queues a message on the input id; time_ms < 0 stamps it at delivery. Messages queued
    // while the input is not started (or not open) are dropped, as a real port drops them.
    void send_to_input(std::string_view id, uint32_t word, int64_t time_ms = -1);
    void send_sysex_to_input(std::string_view id, std::vector<uint8_t> bytes, int64_t time_ms = -1);
    // Waits (real time, at most timeout_ms) until the input id has delivered everything queued.
    bool wait_delivered(std::string_view id, int timeout_ms);

    std::vector<Sent> sent(std::string_view id) const;
    // Whether the port id is open now.
    bool is_open(std::string_view id) const;

    // MidiSystem.
    std::vector<MidiDeviceInfo> input_devices() override;
    std::vector<MidiDeviceInfo> output_devices() override;
    std::unique_ptr<MidiInput> open_input(std::string_view id, MidiInCallback* callback,
                                          std::string& error) override;
    std::unique_ptr<MidiOutput> open_output(std::string_view id, std::string& error) override;

    struct Port;

  private:
    std::shared_ptr<Port> find(bool input, std::string_view id) const;

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Port>> ports_;
};

} // namespace kv::platform
