/*
 * Prints MIDI messages and the state of an audio signal as text lines in the editor. Both modules
 * build their lines with the formatters here and pass them to print of their shared base, where a
 * limit decides which texts go on to send and the editor's queue. ug_monitor also copies its input
 * to its output, and on the way compares samples with the state last given to
 * on_plug_state_change. Its two timers post themselves again at the end of each run. The base's
 * open must come before a module's first print, because it sets up the limit.
 */
#include "modules/control/monitors.h"

#include "common/helpers.h"
#include "common/interface_object.h"
#include "engine/engine_interfaces.h"
#include "engine/scheduler.h"
#include "engine/signal_utils.h"
#include "protocol/codec.h"
#include "protocol/message_stream.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace kv {

namespace {
constexpr const char* monitor_channel_list = "All=-1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16";
constexpr size_t line_size = 160;

// Cut to the buffer: snprintf reports the length it wanted.
size_t written(int n, size_t size) noexcept {
    // Of a line that wanted 200 characters in a 160-byte buffer, 159 are there, as the last byte
    // is the terminator. An error or an empty buffer gives 0.
    if (n < 0 || size == 0) return 0;
    return std::min(static_cast<size_t>(n), size - 1);
}

const char* controller_name(int32_t number) noexcept {
    if (number < 0 || number > 127) return "";
    return build_midi_controller_names()[static_cast<size_t>(number)].c_str();
}

struct midi_fields {
    int32_t type, d1, d2;
};

// The status is in the low byte with the data bytes above it: 0x643C92 gives type 0x90, d1 60 and
// d2 100. The channel is dropped, and data bytes are not cut to 7 bits, so a caller can see values
// of 128 and more.
midi_fields split(int32_t midi) noexcept {
    midi_fields f{midi & 0xF0, (midi >> 8) & 0xFF, (midi >> 16) & 0xFF};
    if (f.type == 0x90 && f.d2 == 0) f.type = 0x80; // a note-on without velocity ends the note
    return f;
}
} // namespace

size_t format_midi_monitor_line(int32_t midi, char* out, size_t size) noexcept {
    const midi_fields f = split(midi);
    size_t n = 0;
    // A system status uses its low four bits as part of the type, not as a channel, so it gets no
    // prefix.
    if (f.type != 0xF0) n = written(std::snprintf(out, size, "C%2d ", (midi & 0x0F) + 1), size);
    char* p = out + n;
    const size_t room = size - n;
    int r = 0;
    switch (f.type) {
    case 0x00:
        r = std::snprintf(p, room, "Zeros bytes!\n");
        break;
    case 0x80:
        r = std::snprintf(p, room, "Note Off (%3d,%3d)\n", f.d1, f.d2);
        break;
    case 0x90:
        r = std::snprintf(p, room, "Note On  (%3d,%3d)\n", f.d1, f.d2);
        break;
    case 0xA0:
        r = std::snprintf(p, room, "Poly After-touch (%d, %d)\n", f.d1, f.d2);
        break;
    case 0xB0:
        if (f.d1 >= 128)
            r = std::snprintf(p, room, "Cntlr: ILEGAL CNTRLR\n");
        else
            r = std::snprintf(p, room, "Cntlr: %.20s (%d)\n", controller_name(f.d1), f.d2);
        break;
    case 0xC0:
        // Programs are shown from 1 here, while format_monitor_midi_line shows the raw number from
        // 0.
        r = std::snprintf(p, room, "Prg change (%3d)\n", f.d1 + 1);
        break;
    case 0xD0:
        r = std::snprintf(p, room, "Channel Pressure (%3d)\n", f.d1);
        break;
    case 0xE0:
        // d2 holds the bend's upper seven bits with the centre at 64, so valid data shows as -64
        // to 63 and a bender at rest as 0.
        r = std::snprintf(p, room, "Bender (%3d)\n", f.d2 - 64);
        break;
    case 0xF0:
        // Compares the whole message, not just the status, so a clock byte with data bits set
        // above it prints as SYSTEM.
        switch (midi) {
        case 0xF8:
            r = std::snprintf(p, room, "CLOCK\n");
            break;
        case 0xFA:
            r = std::snprintf(p, room, "CLOCK - Start\n");
            break;
        case 0xFB:
            r = std::snprintf(p, room, "CLOCK - Continue\n");
            break;
        case 0xFC:
            r = std::snprintf(p, room, "CLOCK - Stop\n");
            break;
        default:
            r = std::snprintf(p, room, "SYSTEM (%x)\n", static_cast<unsigned>(midi));
            break;
        }
        break;
    default: // 0x10 to 0x70
        r = std::snprintf(p, room, "Byte = %02x %02x %02x\n", f.type, f.d1, f.d2);
        break;
    }
    return n + written(r, room);
}

// Differs from format_midi_monitor_line in wording, and its lines carry no channel. split keeps
// just the high four bits of the status, so a clock message, 0xF8, comes out as f0 00 00.
size_t format_monitor_midi_line(int32_t midi, char* out, size_t size) noexcept {
    const midi_fields f = split(midi);
    int r = 0;
    switch (f.type) {
    case 0x00:
        r = std::snprintf(out, size, "Zeros bytes!\n");
        break;
    case 0x80:
        r = std::snprintf(out, size, "Note Off (%3d,%3d)\n", f.d1, f.d2);
        break;
    case 0x90:
        r = std::snprintf(out, size, "Note On  (%3d,%3d)\n", f.d1, f.d2);
        break;
    case 0xA0:
        r = std::snprintf(out, size, "Patern (%d)\n", f.d1);
        break;
    case 0xB0:
        r = std::snprintf(out, size, "Control (%.20s 0x%02x )\n", controller_name(f.d1), f.d2);
        break;
    case 0xC0:
        r = std::snprintf(out, size, "Prg change (%3d)\n", f.d1);
        break;
    case 0xD0:
        r = std::snprintf(out, size, "Channel Pressure (%3d)\n", f.d1);
        break;
    case 0xE0:
        r = std::snprintf(out, size, "Bender (%3d)\n", f.d1);
        break;
    default: // 0x10 to 0x70 and system messages
        r = std::snprintf(out, size, "Byte = %02x %02x %02x\n", f.type, f.d1, f.d2);
        break;
    }
    return written(r, size);
}

// --- rate limit -----------------------------------------------------------------------------------

void text_rate_limit::reset(int32_t window_samples) noexcept {
    // At least 1: a window of 0 samples would be over at each call, and the limit would not hold.
    window_ = std::max<int32_t>(window_samples, 1);
    window_start_ = 0;
    sent_ = 0;
    refused_ = 0;
}

bool text_rate_limit::admit(sample_time now, int32_t& skipped) noexcept {
    skipped = 0;
    // A window of 4410 samples begun at 10000 ends at 14410. A clock that has gone backwards also
    // begins a new one, or texts could be refused until it caught up.
    if (now >= window_start_ + window_ || now < window_start_) {
        window_start_ = now;
        sent_ = 0;
        // Refused texts are told when the next window opens, which takes a further text: nothing
        // announces them on its own.
        skipped = refused_;
        refused_ = 0;
    }
    if (sent_ >= texts_per_window) {
        ++refused_;
        return false;
    }
    ++sent_;
    return true;
}

// --- printing -------------------------------------------------------------------------------------

void ug_text_printer::open() {
    ug_base::open();
    build_midi_controller_names(); // made here, off the audio path
    limit_.reset(static_cast<int32_t>(sample_rate()) / 10);
}

void ug_text_printer::print(std::string_view text) noexcept {
    int32_t skipped = 0;
    const bool admitted = limit_.admit(clock, skipped);
    if (skipped > 0) {
        char note[64];
        const size_t n =
            written(std::snprintf(note, sizeof note, "(%d texts skipped)\n", skipped), sizeof note);
        // Sent directly, so the note does not count against the limit, and ahead of text, since
        // the skipped ones came earlier.
        send({note, n});
    }
    if (admitted) send(text);
}

void ug_text_printer::send(std::string_view text) noexcept {
    if (!master) return;
    engine_host* app = master->get_app();
    if (!app) return;
    my_msg_que_output_stream s(app->queue_to_editor(), handle, msg_prnt);
    write_print(s, text);
    s.send();
}

// --- MIDI monitor ---------------------------------------------------------------------------------

void ug_midi_monitor::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_midi_in, &midi_in_, "MIDI In", DR_IN, DT_MIDI, "", "", 0, "MIDI Input Plug",
              nullptr);
    list_plug(plugs, plug_channel, &midi_in_.channel, "Channel", DR_IN, DT_ENUM, "-1", monitor_channel_list,
              IO_AUDIO_INPUT | IO_IGNORE_PATCH_CHANGE, "MIDI Channel", nullptr);
}

void ug_midi_monitor::open() {
    ug_text_printer::open();
    print("Sound ON");
    set_sub_process(&ug_base::sub_process_idle);
}

void ug_midi_monitor::handle_event(ug_event* e) noexcept {
    if (e->kind != UET_MIDI) {
        ug_base::handle_event(e);
        return;
    }
    char line[line_size];
    const size_t n = format_midi_monitor_line(static_cast<int32_t>(e->a), line, sizeof line);
    print({line, n});
}

// --- monitor --------------------------------------------------------------------------------------

ug_monitor::ug_monitor() {
    flags |= UGF_DISPLAY;
    set_sub_process(&ug_monitor::sub_process_pass_through);
}

void ug_monitor::list_plugs(InterfaceObjectArray& plugs) {
    list_plug(plugs, plug_midi_in, &midi_in_, "MIDI In", DR_IN, DT_MIDI, "", "", 0, "MIDI Input Plug",
              nullptr);
    list_plug(plugs, plug_channel, &midi_in_.channel, "Channel", DR_IN, DT_ENUM, "-1", monitor_channel_list,
              IO_AUDIO_INPUT | IO_IGNORE_PATCH_CHANGE, "MIDI Channel", nullptr);
    list_plug(plugs, plug_signal_in, nullptr, "Signal in", DR_IN, DT_FSAMPLE, "0", "", IO_NO_POLYPHONY,
              "Signal to Monitor, passed direct through to Output", &in_);
    list_plug(plugs, plug_signal_out, nullptr, "Signal Out", DR_OUT, DT_FSAMPLE, "", "", 0, "", &out_);
    list_plug(plugs, plug_print_time, &print_time_, "Print Time", DR_PARAMETER, DT_DOUBLE, "0", "", 0,
              "Time in seconds between debug window printouts. (0 for none", nullptr);
    list_plug(plugs, plug_print_input_stat_changes, &print_state_changes_, "Print Input Stat Changes",
              DR_PARAMETER, DT_BOOL, "1", "", 0, "Print changes in input status to debug window", nullptr);
    list_plug(plugs, plug_print_tick_processing, &tick_processing_, "Print 'tick' processing", DR_PARAMETER,
              DT_BOOL, "0", "", 0, "Prints debug info for every processed sample (passthru routine)",
              nullptr);
    list_plug(plugs, plug_disp_mode, &display_mode_, "Disp Mode", DR_IN, DT_ENUM, "2",
              "Func List, Func Changes, In Voltage, Denormal Count", 0, "", nullptr);
    list_plug(plugs, plug_use_trace_window, &trace_window_, "Use Trace Window", DR_PARAMETER, DT_BOOL, "0",
              "", 0, "Prints debug information to the debugger's trace output instead of the window",
              nullptr);
    list_plug(plugs, plug_engine_overload_test, &overload_test_, "Engine Overload test", DR_PARAMETER,
              DT_BOOL, "0", "", 0, "Overloads audio engine briefly when pressed", nullptr);
}

void ug_monitor::open() {
    ug_text_printer::open();
    set_sub_process(&ug_monitor::sub_process_pass_through);
    denormals_ = 0;
    // No count can be -1, so a first count of 0 is printed too.
    last_printed_count_ = -1;
    const double rate = sample_rate();
    // At least 1, or refresh_callback would post itself for the same sample.
    refresh_interval_ = std::max<int32_t>(static_cast<int32_t>(rate) / 10, 1);
    // 0.5 s at 48000 Hz gives 24000 samples; 0 leaves the timer off, which also keeps
    // periodic_print from posting itself without delay.
    print_interval_ = checked_float_to_int<int32_t>(print_time_ * rate);
    if (print_interval_ > 0) post_callback_event(clock + print_interval_, &ug_monitor::periodic_print);
    post_callback_event(clock + refresh_interval_, &ug_monitor::refresh_callback);
    print("Open");
}

void ug_monitor::handle_event(ug_event* e) noexcept {
    if (e->kind != UET_MIDI) {
        ug_base::handle_event(e);
        return;
    }
    char line[line_size];
    const size_t n = format_monitor_midi_line(static_cast<int32_t>(e->a), line, sizeof line);
    print({line, n});
}

void ug_monitor::print_time_stamp() noexcept {
    const double rate = sample_rate();
    const auto whole = static_cast<sample_time>(static_cast<int32_t>(rate));
    // Rules out a division by zero below. At 44100 Hz a clock of 110250 splits into 2 s and 22050
    // samples, printed as 2.500 sec.
    if (whole <= 0) return;
    const sample_time seconds = clock / whole;
    const sample_time samples = clock % whole;
    const auto ms = static_cast<int32_t>(static_cast<double>(samples) * 1000.0 / rate);
    char stamp[64];
    const size_t n =
        written(std::snprintf(stamp, sizeof stamp, "%3lld.%03d sec (%05lld samps) ",
                              static_cast<long long>(seconds), ms, static_cast<long long>(samples)),
                sizeof stamp);
    print({stamp, n});
}

void ug_monitor::sub_process_pass_through(int32_t pos, int32_t count) noexcept {
    if (!in_ || !out_) return;
    const sample_time start = clock;
    for (int32_t i = pos; i < pos + count; ++i) {
        const float x = in_[i];
        if (is_denormal(x)) ++denormals_;
        // In a state below ST_RUN the input is expected to hold still. Written as a negated
        // equality, the test counts a NaN as a change too.
        if (static_check_ < ST_RUN && !(x == last_value_)) {
            // ST_STATIC, set by on_plug_state_change, allows one change, and a second is an error.
            // After a stop at 0.2, a first 0.3 passes, and a later 0.4 prints 3.00 V and 4.00 V.
            if (static_check_ == ST_STATIC) {
                static_check_ = ST_STOP; // the new static value arriving after its report
            } else {
                // print and the time stamp read clock, so it stands at this sample's time for the
                // message and goes back afterwards.
                clock = start + (i - pos);
                print_time_stamp();
                char text[line_size];
                const size_t n = written(
                    std::snprintf(text, sizeof text, "Inp Status ERR. Input %.2f V ->  %.2f V",
                                  static_cast<double>(last_value_) * 10.0, static_cast<double>(x) * 10.0),
                    sizeof text);
                print({text, n});
                clock = start;
            }
        }
        last_value_ = x;
        out_[i] = x;
    }
}

void ug_monitor::on_plug_state_change(sample_time, connector* c, state_type state) noexcept {
    // Plugs are told apart by their place in list_plugs, counted from 0: 2 is "Signal in" and 9 is
    // "Engine Overload test". Adding a plug before them shifts these numbers.
    const int32_t index = c->input->index;
    if (index == 2) {
        // A reported stop may be followed by one jump to the new value, which the pass-through
        // must not take for an error.
        static_check_ = state == ST_STOP ? ST_STATIC : state;
        last_value_ = plugs[plug_signal_in]->get_current_sample();
        if (print_state_changes_) {
            print_time_stamp();
            char text[line_size];
            const size_t n =
                written(std::snprintf(text, sizeof text, "Inp Status %s.   %.3g V", GetStatString(state),
                                      static_cast<double>(last_value_) * 10.0),
                        sizeof text);
            print({text, n});
            shown_state_ = state;
            request_gui_refresh();
        }
        // Outside the printing option: the output copies the input, so it has to report the same
        // state whether or not texts are on.
        plugs[plug_signal_out]->transmit_state(clock, state);
    } else if (index == 9 && overload_test_) {
        // Overloading the engine on purpose is this option's whole point. It spins rather than
        // sleeps: the engine thread keeps its real-time rules (no blocking calls) while missing
        // its deadlines for the moment asked for.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (std::chrono::steady_clock::now() < until) {
        }
    }
}

void ug_monitor::periodic_print() noexcept {
    const float x = plugs[plug_signal_in]->get_current_sample();
    char text[line_size];
    // Prints when the value differs from the one printed last, so a steady input prints once.
    // Samples are scaled by 10 to volts: 0.5 prints as 5.000000.
    if (display_mode_ == mode_in_voltage && !(x == last_printed_voltage_)) {
        last_printed_voltage_ = x;
        const size_t n = written(
            std::snprintf(text, sizeof text, "%f Volts\n", static_cast<double>(x) * 10.0), sizeof text);
        print({text, n});
    } else if (display_mode_ == mode_denormal_count && denormals_ != last_printed_count_) {
        last_printed_count_ = denormals_;
        const size_t n = written(std::snprintf(text, sizeof text, "%d Denormals\n", denormals_), sizeof text);
        print({text, n});
    }
    // Posted in modes that print nothing too, so a change of mode takes effect at the next turn.
    post_callback_event(clock + print_interval_, &ug_monitor::periodic_print);
}

void ug_monitor::refresh_callback() noexcept {
    if (shown_state_ != last_refreshed_state_) {
        request_gui_refresh();
        last_refreshed_state_ = shown_state_;
        // A static state is shown once and then set to ST_STOP, so the next turn finds a
        // difference, refreshes once more and then rests.
        if (shown_state_ == ST_STATIC) shown_state_ = ST_STOP;
    }
    post_callback_event(clock + refresh_interval_, &ug_monitor::refresh_callback);
}

} // namespace kv
