/*
 * A mutex-guarded port record, shared by the MIDI system and the device opened on it, carries the
 * traffic in both directions. Test controls look the port up by id and append to its queue; the
 * input's thread takes messages off and calls the receiver without holding the lock. Outputs go
 * the other way, appending to a list in the port that tests copy out. One condition variable per
 * port announces queued messages, finished callbacks and shutdown. The system's mutex guards the
 * port list and is taken before a port's mutex, never while one is held.
 */
#include "tools/fake_midi.h"
#include "platform/framework/clock.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <thread>

namespace kv::platform {

// Held by shared_ptr from both the system and an open device, so a device keeps its port alive
// even if the system goes first. Direction, name and id are set before the port enters the list
// and stay unchanged, which is why they are read without the port's mutex.
struct FakeMidiSystem::Port {
    struct Message {
        std::vector<uint8_t> sysex; // empty for a short message
        uint32_t word = 0;
        // A negative time asks for a stamp at delivery.
        int64_t time_ms = -1;
    };

    bool input = false;
    std::string name;
    std::string id;
    // While empty, opening is not made to fail.
    std::string fail_text;

    std::mutex mutex;
    // Shared by the delivery thread, stop and wait_delivered, hence notify_all: waking a single
    // waiter could pick one whose condition is still false.
    std::condition_variable changed;
    bool open = false;
    // The queue holds messages only while this is set, so start has nothing to wake the delivery
    // thread for.
    bool started = false;
    bool busy = false; // a message is being delivered
    std::deque<Message> queue;
    std::vector<Sent> sent;
};

namespace {

class FakeMidiInput final : public MidiInput {
  public:
    FakeMidiInput(std::shared_ptr<FakeMidiSystem::Port> port, MidiInCallback* callback)
        : port_(std::move(port)), callback_(callback) {
        // Started in the body, once the other members are initialised, because the loop reads them
        // at once. The thread idles until start is called and a message arrives.
        thread_ = std::thread([this] { deliver_loop(); });
    }
    ~FakeMidiInput() override {
        {
            std::lock_guard lock(port_->mutex);
            // Set under the mutex so the delivery thread cannot miss it between testing its
            // condition and going to sleep. Undelivered messages are discarded, while join waits
            // for a callback already running; the destructor must therefore not run on the
            // delivery thread.
            quit_ = true;
            port_->started = false;
            port_->open = false;
            port_->queue.clear();
        }
        port_->changed.notify_all();
        thread_.join();
    }

    bool start() override {
        std::lock_guard lock(port_->mutex);
        // Each start moves the zero point for messages stamped at delivery.
        start_ms_ = now_ms();
        port_->started = true;
        return true;
    }

    void stop() override {
        std::unique_lock lock(port_->mutex);
        port_->started = false;
        // Clearing before the wait leaves at most the callback in progress. Calling stop from
        // inside a callback would wait for itself forever.
        port_->queue.clear();
        // No callback may run once stop has returned.
        port_->changed.wait(lock, [&] { return !port_->busy; });
    }

    const std::string& error_text() const override { return error_; }

  private:
    void deliver_loop() {
        std::unique_lock lock(port_->mutex);
        for (;;) {
            port_->changed.wait(lock, [&] { return quit_ || (port_->started && !port_->queue.empty()); });
            if (quit_) return;
            FakeMidiSystem::Port::Message message = std::move(port_->queue.front());
            port_->queue.pop_front();
            // Set before the lock is released; otherwise wait_delivered could see an empty queue
            // and return while the callback is still running.
            port_->busy = true;
            // Started at 1000 ms and delivered at 1250 ms, an unstamped message gets 250; a given
            // time passes through unchanged.
            const int64_t time = message.time_ms >= 0 ? message.time_ms : now_ms() - start_ms_;
            // The callback runs unlocked so that it, or another thread, can queue further messages
            // meanwhile.
            lock.unlock();
            if (message.sysex.empty()) {
                callback_->on_short_message(message.word, time);
            } else {
                callback_->on_sysex(message.sysex.data(), message.sysex.size(), time);
            }
            lock.lock();
            port_->busy = false;
            port_->changed.notify_all();
        }
    }

    std::shared_ptr<FakeMidiSystem::Port> port_;
    MidiInCallback* callback_;
    bool quit_ = false; // under the port's mutex
    int64_t start_ms_ = 0;
    std::string error_;
    std::thread thread_;
};

class FakeMidiOutput final : public MidiOutput {
  public:
    explicit FakeMidiOutput(std::shared_ptr<FakeMidiSystem::Port> port)
        : port_(std::move(port)), open_ms_(now_ms()) {}
    ~FakeMidiOutput() override {
        std::lock_guard lock(port_->mutex);
        port_->open = false;
    }

    bool send_short(uint32_t word) override { return record_short(word, clock_ms(), false); }
    // Recorded at once with its due time; nothing waits for that time, so the list keeps call
    // order rather than due order.
    bool send_short_at(uint32_t word, int64_t time_ms) override { return record_short(word, time_ms, true); }

    bool send_sysex(const uint8_t* bytes, size_t size) override {
        // The size test must precede the look at the last byte. The shortest message accepted is
        // F0 F7.
        if (bytes == nullptr || size < 2 || bytes[0] != 0xF0 || bytes[size - 1] != 0xF7) {
            error_ = "A system-exclusive message must run from 0xF0 to 0xF7";
            return false;
        }
        std::lock_guard lock(port_->mutex);
        port_->sent.push_back({std::vector<uint8_t>(bytes, bytes + size), clock_ms(), false});
        return true;
    }

    int64_t clock_ms() override { return now_ms() - open_ms_; }
    const std::string& error_text() const override { return error_; }

  private:
    bool record_short(uint32_t word, int64_t time_ms, bool timed) {
        const int length = midi_short_message_length(static_cast<uint8_t>(word & 0xFF));
        if (length == 0) {
            error_ = "Not a short MIDI message";
            return false;
        }
        std::vector<uint8_t> bytes;
        bytes.reserve(static_cast<size_t>(length));
        for (int i = 0; i < length; ++i)
            bytes.push_back(static_cast<uint8_t>((word >> (8 * i)) & (i == 0 ? 0xFF : 0x7F)));
        std::lock_guard lock(port_->mutex);
        port_->sent.push_back({std::move(bytes), time_ms, timed});
        return true;
    }

    std::shared_ptr<FakeMidiSystem::Port> port_;
    int64_t open_ms_;
    std::string error_;
};

} // namespace

FakeMidiSystem::FakeMidiSystem() = default;
FakeMidiSystem::~FakeMidiSystem() = default;

void FakeMidiSystem::add_input(std::string name, std::string id) {
    auto port = std::make_shared<Port>();
    port->input = true;
    port->name = std::move(name);
    port->id = std::move(id);
    std::lock_guard lock(mutex_);
    ports_.push_back(std::move(port));
}

void FakeMidiSystem::add_output(std::string name, std::string id) {
    auto port = std::make_shared<Port>();
    port->name = std::move(name);
    port->id = std::move(id);
    std::lock_guard lock(mutex_);
    ports_.push_back(std::move(port));
}

std::shared_ptr<FakeMidiSystem::Port> FakeMidiSystem::find(bool input, std::string_view id) const {
    std::lock_guard lock(mutex_);
    for (const auto& p : ports_) {
        // The same id may name an input and an output; among duplicates in one direction the first
        // added wins.
        if (p->input == input && p->id == id) return p;
    }
    return nullptr;
}

// Applies to ports of both directions with this id. An empty text lifts the failure, and a device
// already open is unaffected.
void FakeMidiSystem::fail_open(std::string_view id, const std::string& text) {
    std::lock_guard lock(mutex_);
    for (const auto& p : ports_) {
        if (p->id == id) {
            std::lock_guard port_lock(p->mutex);
            p->fail_text = text;
        }
    }
}

void FakeMidiSystem::send_to_input(std::string_view id, uint32_t word, int64_t time_ms) {
    if (auto port = find(true, id)) {
        std::lock_guard lock(port->mutex);
        if (!port->started) return;
        port->queue.push_back({{}, word, time_ms});
        port->changed.notify_all();
    }
}

void FakeMidiSystem::send_sysex_to_input(std::string_view id, std::vector<uint8_t> bytes, int64_t time_ms) {
    // An empty sysex marks a short message in the queue, so it would be delivered as one with word
    // 0.
    if (bytes.empty()) return;
    if (auto port = find(true, id)) {
        std::lock_guard lock(port->mutex);
        if (!port->started) return;
        port->queue.push_back({std::move(bytes), 0, time_ms});
        port->changed.notify_all();
    }
}

bool FakeMidiSystem::wait_delivered(std::string_view id, int timeout_ms) {
    auto port = find(true, id);
    if (port == nullptr) return false;
    std::unique_lock lock(port->mutex);
    // True at once if nothing is queued, even on an input never started; false on timeout or an
    // unknown id.
    return port->changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                  [&] { return port->queue.empty() && !port->busy; });
}

std::vector<FakeMidiSystem::Sent> FakeMidiSystem::sent(std::string_view id) const {
    auto port = find(false, id);
    if (port == nullptr) return {};
    std::lock_guard lock(port->mutex);
    // A copy, still available after the output closes. The list carries on across reopenings,
    // whereas clock times restart with each one.
    return port->sent;
}

bool FakeMidiSystem::is_open(std::string_view id) const {
    for (bool input : {true, false}) {
        if (auto port = find(input, id)) {
            std::lock_guard lock(port->mutex);
            if (port->open) return true;
        }
    }
    return false;
}

std::vector<MidiDeviceInfo> FakeMidiSystem::input_devices() {
    std::lock_guard lock(mutex_);
    std::vector<MidiDeviceInfo> list;
    for (const auto& p : ports_) {
        if (p->input) list.push_back({p->name, p->id});
    }
    return list;
}

std::vector<MidiDeviceInfo> FakeMidiSystem::output_devices() {
    std::lock_guard lock(mutex_);
    std::vector<MidiDeviceInfo> list;
    for (const auto& p : ports_) {
        if (!p->input) list.push_back({p->name, p->id});
    }
    return list;
}

std::unique_ptr<MidiInput> FakeMidiSystem::open_input(std::string_view id, MidiInCallback* callback,
                                                      std::string& error) {
    auto port = find(true, id);
    if (port == nullptr || callback == nullptr) {
        error =
            port == nullptr ? "No MIDI input \"" + std::string(id) + "\"" : "No receiver for the MIDI input";
        return nullptr;
    }
    {
        std::lock_guard lock(port->mutex);
        // Testing and setting the open flag under one lock lets just one of two simultaneous opens
        // succeed.
        if (!port->fail_text.empty() || port->open) {
            error = port->open ? "The MIDI input is in use" : port->fail_text;
            return nullptr;
        }
        port->open = true;
    }
    error.clear();
    return std::make_unique<FakeMidiInput>(std::move(port), callback);
}

std::unique_ptr<MidiOutput> FakeMidiSystem::open_output(std::string_view id, std::string& error) {
    auto port = find(false, id);
    if (port == nullptr) {
        error = "No MIDI output \"" + std::string(id) + "\"";
        return nullptr;
    }
    {
        std::lock_guard lock(port->mutex);
        if (!port->fail_text.empty()) {
            error = port->fail_text;
            return nullptr;
        }
        port->open = true;
    }
    error.clear();
    return std::make_unique<FakeMidiOutput>(std::move(port));
}

} // namespace kv::platform
