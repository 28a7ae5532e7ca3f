/*
 * Lists the ports of other ALSA sequencer clients, receives MIDI from one and sends MIDI to one.
 * Opening walks the same port list to turn an id into a client and port number, connects a new
 * port of our own to it, and hands the sequencer handle to an input or output object, which closes
 * it when destroyed. An input decodes events back into MIDI bytes on its own thread and calls the
 * receiver there; an output encodes bytes into events and sends them directly or scheduled on its
 * queue. A failed open or send leaves an error text.
 */
#include "platform/midi/midi_devices.h"
#include "platform/framework/clock.h"

#include <alsa/asoundlib.h>
#include <poll.h>

#include <atomic>
#include <cerrno>
#include <thread>

namespace kv::platform {

int midi_short_message_length(uint8_t status) noexcept {
    if (status < 0x80 || status == 0xF0) return 0;
    // Masking with 0xE0 drops the channel and bit 4, so 0xC0 to 0xDF match together: 0xC5 gives
    // 0xC0 and length 2, while 0x93 gives 0x80 and length 3.
    if (status < 0xF0) return (status & 0xE0) == 0xC0 ? 2 : 3; // program change and channel pressure: 2
    switch (status) {
    case 0xF1:
    case 0xF3:
        return 2;
    case 0xF2:
        return 3;
    default:
        return 1;
    }
}

namespace {

// The longest system-exclusive message an input passes on; longer ones are dropped whole.
constexpr size_t max_sysex_bytes = size_t{64} * 1024;
// Bounds how long read_loop sleeps before it looks at running_ again, and so how long stop waits
// for an idle input.
constexpr int poll_interval_ms = 50;

struct SeqAddress {
    int client = -1;
    int port = -1;
};

// Opens a sequencer handle named client_name; null when there is no sequencer.
snd_seq_t* open_sequencer(int mode, const std::string& client_name, std::string& error) {
    snd_seq_t* seq = nullptr;
    if (int rc = snd_seq_open(&seq, "default", mode, 0); rc < 0) {
        error = std::string("No MIDI sequencer: ") + snd_strerror(rc);
        return nullptr;
    }
    snd_seq_set_client_name(seq, client_name.c_str());
    return seq;
}

// Ports of other clients that have all of caps, as (info, address) pairs.
void list_ports(snd_seq_t* seq, unsigned caps, std::vector<MidiDeviceInfo>* infos,
                std::vector<SeqAddress>* addresses) {
    snd_seq_client_info_t* client = nullptr;
    snd_seq_port_info_t* port = nullptr;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    // Our own client is left out of the walk, or the handle doing the listing could appear as a
    // device.
    const int self = snd_seq_client_id(seq);
    // The query moves to the next number above the one set, so -1 starts before the first client;
    // the port walk below starts the same way for each client.
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(seq, client) >= 0) {
        const int id = snd_seq_client_info_get_client(client);
        if (id == self || id == SND_SEQ_CLIENT_SYSTEM) continue;
        snd_seq_port_info_set_client(port, id);
        snd_seq_port_info_set_port(port, -1);
        while (snd_seq_query_next_port(seq, port) >= 0) {
            if ((snd_seq_port_info_get_capability(port) & caps) != caps) continue;
            if (snd_seq_port_info_get_capability(port) & SND_SEQ_PORT_CAP_NO_EXPORT) continue;
            // Copied at once, because the name lies inside the info structure that the next query
            // overwrites.
            const std::string name = snd_seq_port_info_get_name(port);
            if (infos != nullptr)
                infos->push_back({name, std::string(snd_seq_client_info_get_name(client)) + ":" + name});
            if (addresses != nullptr) addresses->push_back({id, snd_seq_port_info_get_port(port)});
        }
    }
}

// Relies on list_ports filling both vectors under the same filter, so that index i means the same
// port in each. If two ports share an id the first one listed wins; address is left untouched when
// nothing matches.
bool find_port(snd_seq_t* seq, unsigned caps, std::string_view id, SeqAddress& address) {
    std::vector<MidiDeviceInfo> infos;
    std::vector<SeqAddress> addresses;
    list_ports(seq, caps, &infos, &addresses);
    for (size_t i = 0; i < infos.size(); ++i) {
        if (infos[i].id == id) {
            address = addresses[i];
            return true;
        }
    }
    return false;
}

// Capabilities are seen from the port that has them: a device we receive from must be readable by
// others. That is why open_input searches with input_caps but creates its own port with
// output_caps, and open_output does the reverse.
constexpr unsigned input_caps = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
constexpr unsigned output_caps = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;

// Owns the sequencer handle and the decoder, but not the callback. Once started, the reading
// thread alone uses the decoder and the system-exclusive buffer, so they need no lock.
class AlsaMidiInput final : public MidiInput {
  public:
    AlsaMidiInput(snd_seq_t* seq, snd_midi_event_t* decoder, MidiInCallback* callback)
        : seq_(seq), decoder_(decoder), callback_(callback) {
        // Reserving the full limit once means that collecting a message never allocates on the
        // reading thread: deliver keeps the size within it, and clear keeps the capacity.
        sysex_.reserve(max_sysex_bytes);
    }
    ~AlsaMidiInput() override {
        // The thread must be gone before the decoder and the handle it reads from are released.
        stop();
        snd_midi_event_free(decoder_);
        snd_seq_close(seq_);
    }

    bool start() override {
        // A second start while running changes nothing; the time stamps keep their first origin.
        if (thread_.joinable()) return true;
        start_ms_ = now_ms();
        // What arrived before the start is not wanted.
        snd_seq_drop_input(seq_);
        snd_seq_drop_input_buffer(seq_);
        // Set before the thread exists, otherwise read_loop could see false and end at once.
        running_.store(true);
        thread_ = std::thread([this] { read_loop(); });
        return true;
    }

    void stop() override {
        running_.store(false);
        if (thread_.joinable()) thread_.join();
    }

    const std::string& error_text() const override { return error_; }

  private:
    void read_loop() {
        const int count = snd_seq_poll_descriptors_count(seq_, POLLIN);
        std::vector<pollfd> fds(static_cast<size_t>(count > 0 ? count : 1));
        snd_seq_poll_descriptors(seq_, fds.data(), static_cast<unsigned>(fds.size()), POLLIN);
        while (running_.load()) {
            if (poll(fds.data(), static_cast<nfds_t>(fds.size()), poll_interval_ms) <= 0) continue;
            snd_seq_event_t* event = nullptr;
            // Empties the library's own buffer before polling again: poll only sees the
            // descriptor, so events already read into that buffer would otherwise wait until new
            // input arrived.
            while (running_.load()) {
                const int rc = snd_seq_event_input(seq_, &event);
                if (rc == -EAGAIN || rc == -ENOSPC) break; // nothing more, or an overrun already dropped
                if (rc < 0 || event == nullptr) break;
                deliver(*event);
                if (snd_seq_event_input_pending(seq_, 0) == 0) break;
            }
        }
    }

    void deliver(const snd_seq_event_t& event) {
        // The time of reading, not a stamp carried by the event; a message in several pieces gets
        // the time of its last piece.
        const int64_t time = now_ms() - start_ms_;
        if (event.type == SND_SEQ_EVENT_SYSEX) {
            // A long message may come in pieces; it is whole once a piece ends with 0xF7.
            const auto* bytes = static_cast<const uint8_t*>(event.data.ext.ptr);
            const size_t size = event.data.ext.len;
            if (size > 0 && bytes[0] == 0xF0) {
                sysex_.clear();
                sysex_overflow_ = false;
            }
            // With 65,000 bytes held, a piece of 1,000 would pass the limit of 65,536, so the
            // message is marked and not passed on, even if later pieces would fit.
            if (sysex_.size() + size > max_sysex_bytes) {
                sysex_overflow_ = true;
            } else {
                sysex_.insert(sysex_.end(), bytes, bytes + size);
            }
            if (size > 0 && bytes[size - 1] == 0xF7) {
                // The check for 0xF0 drops a tail whose beginning was never received, for example
                // when delivery started in the middle of a message.
                if (!sysex_overflow_ && !sysex_.empty() && sysex_[0] == 0xF0)
                    callback_->on_sysex(sysex_.data(), sysex_.size(), time);
                sysex_.clear();
            }
            return;
        }
        unsigned char bytes[12];
        const long n = snd_midi_event_decode(decoder_, bytes, sizeof bytes, &event);
        // Events with no MIDI byte form, such as notices about connections, give no bytes here and
        // are skipped.
        if (n <= 0 || bytes[0] < 0x80) return;
        const int length = midi_short_message_length(bytes[0]);
        if (length == 0 || n < length) return;
        // Data bytes the message does not have are passed as 0. Note-on 0x90, 0x3C, 0x64 becomes
        // the word 0x643C90.
        callback_->on_short_message(
            midi_short_message(bytes[0], length > 1 ? bytes[1] : 0, length > 2 ? bytes[2] : 0), time);
    }

    snd_seq_t* seq_;
    snd_midi_event_t* decoder_;
    MidiInCallback* callback_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    int64_t start_ms_ = 0;
    std::vector<uint8_t> sysex_;
    // Stays set until a piece starting with 0xF0 begins the next message.
    bool sysex_overflow_ = false;
    std::string error_;
};

// Owns the handle, the queue and the encoder. The queue serves both as the clock behind clock_ms
// and as the schedule for send_short_at, so the two share one time base.
class AlsaMidiOutput final : public MidiOutput {
  public:
    AlsaMidiOutput(snd_seq_t* seq, int port, int queue, snd_midi_event_t* encoder)
        : seq_(seq), port_(port), queue_(queue), encoder_(encoder) {}
    ~AlsaMidiOutput() override {
        // Discards scheduled messages that have not played yet. The stop request that follows is
        // itself a buffered event, so it takes the drain to reach the sequencer before the queue
        // is freed.
        snd_seq_drop_output(seq_);
        snd_seq_stop_queue(seq_, queue_, nullptr);
        snd_seq_drain_output(seq_);
        snd_seq_free_queue(seq_, queue_);
        snd_midi_event_free(encoder_);
        snd_seq_close(seq_);
    }

    bool send_short(uint32_t word) override { return send(word, nullptr); }

    // Splits the time for the queue: 1234 ms becomes 1 s and 234,000,000 ns. Negative times become
    // 0, since the fields are unsigned.
    bool send_short_at(uint32_t word, int64_t time_ms) override {
        snd_seq_real_time_t when{};
        const int64_t ms = time_ms < 0 ? 0 : time_ms;
        when.tv_sec = static_cast<unsigned>(ms / 1000);
        when.tv_nsec = static_cast<unsigned>((ms % 1000) * 1'000'000);
        return send(word, &when);
    }

    bool send_sysex(const uint8_t* bytes, size_t size) override {
        if (bytes == nullptr || size < 2 || bytes[0] != 0xF0 || bytes[size - 1] != 0xF7) {
            error_ = "A system-exclusive message must run from 0xF0 to 0xF7";
            return false;
        }
        snd_seq_event_t event;
        snd_seq_ev_clear(&event);
        // The event only points at the caller's bytes. They are written out before output returns,
        // so they need to last no longer than this call.
        snd_seq_ev_set_sysex(&event, static_cast<unsigned>(size), const_cast<uint8_t*>(bytes));
        return output(event, nullptr);
    }

    int64_t clock_ms() override {
        snd_seq_queue_status_t* status = nullptr;
        snd_seq_queue_status_alloca(&status);
        // A failed query reads as time 0, with no error text set.
        if (snd_seq_get_queue_status(seq_, queue_, status) < 0) return 0;
        const snd_seq_real_time_t* t = snd_seq_queue_status_get_real_time(status);
        return static_cast<int64_t>(t->tv_sec) * 1000 + t->tv_nsec / 1'000'000;
    }

    const std::string& error_text() const override { return error_; }

  private:
    bool send(uint32_t word, const snd_seq_real_time_t* when) {
        const auto status = static_cast<uint8_t>(word & 0xFF);
        const int length = midi_short_message_length(status);
        if (length == 0) {
            error_ = "Not a short MIDI message";
            return false;
        }
        const unsigned char bytes[3] = {status, static_cast<unsigned char>((word >> 8) & 0x7F),
                                        static_cast<unsigned char>((word >> 16) & 0x7F)};
        snd_seq_event_t event;
        snd_seq_ev_clear(&event);
        // Clears what an earlier message left in the encoder, so each word is encoded on its own.
        snd_midi_event_reset_encode(encoder_);
        // The encoder must use up exactly the message's bytes and yield an event; anything else
        // means the message was incomplete or not understood.
        if (snd_midi_event_encode(encoder_, bytes, length, &event) != length ||
            event.type == SND_SEQ_EVENT_NONE) {
            error_ = "The MIDI message cannot be sent";
            return false;
        }
        return output(event, when);
    }

    // Addresses the event to the subscribers of our port, which include the device open_output
    // connected. With a time it is scheduled at that absolute queue time, without one it bypasses
    // the queue.
    bool output(snd_seq_event_t& event, const snd_seq_real_time_t* when) {
        snd_seq_ev_set_source(&event, port_);
        snd_seq_ev_set_subs(&event);
        if (when != nullptr) {
            snd_seq_ev_schedule_real(&event, queue_, 0, when);
        } else {
            snd_seq_ev_set_direct(&event);
        }
        // Skips the library's output buffer, so no drain is needed after a send. On success error_
        // keeps the text of the last failure.
        if (int rc = snd_seq_event_output_direct(seq_, &event); rc < 0) {
            error_ = std::string("MIDI output failed: ") + snd_strerror(rc);
            return false;
        }
        return true;
    }

    snd_seq_t* seq_;
    int port_;
    int queue_;
    snd_midi_event_t* encoder_;
    std::string error_;
};

class AlsaMidiSystem final : public MidiSystem {
  public:
    explicit AlsaMidiSystem(std::string client_name) : client_name_(std::move(client_name)) {}

    std::vector<MidiDeviceInfo> input_devices() override { return list(input_caps); }
    std::vector<MidiDeviceInfo> output_devices() override { return list(output_caps); }

    std::unique_ptr<MidiInput> open_input(std::string_view id, MidiInCallback* callback,
                                          std::string& error) override {
        if (callback == nullptr) {
            error = "No receiver for the MIDI input";
            return nullptr;
        }
        snd_seq_t* seq = open_sequencer(SND_SEQ_OPEN_INPUT, client_name_, error);
        if (seq == nullptr) return nullptr;
        SeqAddress source;
        snd_midi_event_t* decoder = nullptr;
        int port = -1;
        // Each step runs only if those before it succeeded. Every failing branch falls through to
        // the close below, which also removes the port; on success the new object takes over the
        // handle and decoder.
        if (!find_port(seq, input_caps, id, source)) {
            error = "No MIDI input \"" + std::string(id) + "\"";
        } else if ((port = snd_seq_create_simple_port(seq, "MIDI In", output_caps,
                                                      SND_SEQ_PORT_TYPE_MIDI_GENERIC |
                                                          SND_SEQ_PORT_TYPE_APPLICATION)) < 0 ||
                   snd_seq_connect_from(seq, port, source.client, source.port) < 0) {
            error = "Cannot connect to the MIDI input \"" + std::string(id) + "\"";
        } else if (snd_midi_event_new(16, &decoder) < 0) {
            error = "Out of memory for the MIDI input";
        } else {
            // Without this a repeated status could be left out, and deliver drops anything that
            // starts with a data byte.
            snd_midi_event_no_status(decoder, 1); // every message with its own status byte
            // read_loop relies on this: an empty input must return -EAGAIN instead of blocking, or
            // stop could wait forever.
            snd_seq_nonblock(seq, 1);
            error.clear();
            return std::make_unique<AlsaMidiInput>(seq, decoder, callback);
        }
        snd_seq_close(seq);
        return nullptr;
    }

    std::unique_ptr<MidiOutput> open_output(std::string_view id, std::string& error) override {
        snd_seq_t* seq = open_sequencer(SND_SEQ_OPEN_OUTPUT, client_name_, error);
        if (seq == nullptr) return nullptr;
        SeqAddress dest;
        snd_midi_event_t* encoder = nullptr;
        int port = -1;
        int queue = -1;
        if (!find_port(seq, output_caps, id, dest)) {
            error = "No MIDI output \"" + std::string(id) + "\"";
        } else if ((port = snd_seq_create_simple_port(seq, "MIDI Out", input_caps,
                                                      SND_SEQ_PORT_TYPE_MIDI_GENERIC |
                                                          SND_SEQ_PORT_TYPE_APPLICATION)) < 0 ||
                   snd_seq_connect_to(seq, port, dest.client, dest.port) < 0) {
            error = "Cannot connect to the MIDI output \"" + std::string(id) + "\"";
        } else if ((queue = snd_seq_alloc_queue(seq)) < 0 || snd_midi_event_new(16, &encoder) < 0) {
            error = "Cannot set up the MIDI output";
            // The queue may have been allocated before the encoder failed, so it is given back
            // here.
            if (queue >= 0) snd_seq_free_queue(seq, queue);
        } else {
            // Starting the queue sets its clock running from 0. The start request is buffered, so
            // without the drain the clock would stand still and scheduled messages would not play.
            snd_seq_start_queue(seq, queue, nullptr);
            snd_seq_drain_output(seq);
            error.clear();
            return std::make_unique<AlsaMidiOutput>(seq, port, queue, encoder);
        }
        snd_seq_close(seq);
        return nullptr;
    }

  private:
    // Uses a client of its own that lasts only for the walk. The error text is discarded, so a
    // caller sees a missing sequencer as an empty list.
    std::vector<MidiDeviceInfo> list(unsigned caps) {
        std::string error;
        snd_seq_t* seq = open_sequencer(SND_SEQ_OPEN_DUPLEX, client_name_, error);
        if (seq == nullptr) return {};
        std::vector<MidiDeviceInfo> infos;
        list_ports(seq, caps, &infos, nullptr);
        snd_seq_close(seq);
        return infos;
    }

    std::string client_name_;
};

} // namespace

std::unique_ptr<MidiSystem> make_alsa_midi_system(std::string client_name) {
    return std::make_unique<AlsaMidiSystem>(std::move(client_name));
}

} // namespace kv::platform
