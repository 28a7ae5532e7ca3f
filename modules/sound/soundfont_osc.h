#pragma once
// The SoundFont oscillator: a rising Gate picks the zone for the key and velocity given by the
// Pitch and Velocity inputs and plays its sample; Pitch (1 V per octave, 5 V = key 69) then sets
// the playback speed. A stereo pair plays on both outputs, a mono sample gives the same signal on
// both. Gate going low only ends the hold of a loop-while-held sample: the note is never cut.
//
// The bank is the one its editor loaded and offered (offer_bank), or, without an editor, the file
// named by the "Unused" plug: read on the GUI thread when the plug takes a value that is not empty
// (graph build, or a later change, which the engine then hears as a plug event). The engine side
// only takes and drops references to banks already loaded.
//
// Threads: on_input_text, construction, destruction and clone on the GUI thread; open and the rest
// on the engine thread, never allocating, locking, reading files or freeing a bank.

#include "engine/ug_base.h"
#include "modules/sound/soundfont_bank.h"
#include "modules/sound/soundfont_user.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kv {

// An editor's choice for one MIDI channel, as the value of a notification to the module that
// plays the bank: the engine thread alone selects in a bank it plays. The channel takes bits 0-3,
// the bank bits 4-11, the program bits 12-18, and bit 19 says whether the channel is heard.
struct soundfont_choice {
    static constexpr int32_t notification = 10;
    int channel = 0;
    int bank = 0;
    int program = 0;
    bool enabled = true;

    int32_t word() const noexcept {
        return (channel & 15) | (bank & 255) << 4 | (program & 127) << 12 | (enabled ? 1 << 19 : 0);
    }
    static soundfont_choice from_word(int32_t w) noexcept {
        return {w & 15, (w >> 4) & 255, (w >> 12) & 127, (w & 1 << 19) != 0};
    }
};

// The banks the GUI side loaded for one module and its voice clones. The GUI side keeps its own
// reference to each bank until no engine module holds it, so a reference the engine drops is
// never the last one and a bank is only ever destroyed on the GUI thread.
class soundfont_bank_share {
  public:
    soundfont_bank_share() = default;
    ~soundfont_bank_share();
    soundfont_bank_share(const soundfont_bank_share&) = delete;
    soundfont_bank_share& operator=(const soundfont_bank_share&) = delete;

    // GUI thread: loads the file (an empty name means no bank), lets `prepare` set the new bank up
    // and offers it. A file that is no usable bank offers none and keeps the reason in load_error.
    void load(const std::string& path, const std::function<void(CSoundFont&)>& prepare = {});
    // GUI thread: offers a bank its editor loaded (null: none). The share takes a reference of
    // its own, so the editor may let go of the bank at any time.
    void offer(CSoundFont* bank);
    const std::string& load_error() const noexcept { return error_; }

    // Engine thread: the offered bank with a reference taken for the caller; null when none.
    CSoundFont* take() noexcept;

  private:
    void collect();

    std::atomic<int32_t> taking_{0};
    std::atomic<CSoundFont*> offered_{nullptr};
    std::vector<CSoundFont*> loaded_; // each holding the GUI side's reference
    std::string error_;
};

class ug_osc_sf final : public ug_module<ug_osc_sf>, public ug_soundfont_user {
  public:
    // Plug numbers, in plug-list order.
    enum : int32_t {
        plug_file = 0,
        plug_bank = 1,
        plug_patch = 2,
        plug_gate = 3,
        plug_pitch = 4,
        plug_velocity = 5,
        plug_left = 6,
        plug_right = 7,
        plug_ignore_program_change = 8
    };
    ug_osc_sf();
    ~ug_osc_sf() override;
    ug_osc_sf(const ug_osc_sf&) = delete;
    ug_osc_sf& operator=(const ug_osc_sf&) = delete;

    // Voice clones play the banks of the module they were cloned from.
    std::unique_ptr<ug_base> clone() override;
    void list_plugs(InterfaceObjectArray& plugs) override;
    void on_input_text(UPlug& input, const std::string& text) override;
    void open() override;
    void on_plug_state_change(sample_time time, connector* c, state_type state) noexcept override;
    // 1: unwired inputs changed; 9: another bank (or none) was loaded; soundfont_choice: the
    // editor chose a bank and program (its channel is ignored: the oscillator plays channel 0).
    void handle_internal_event(int32_t code, int32_t value) noexcept override;
    void on_program_change(int32_t channel, int32_t program) noexcept override;

    // p and v in sample units (1.0 = 10 V).
    void start_note(float p, float v) noexcept;
    void stop_note() noexcept;

    // GUI thread: the bank the module's editor loaded (null: none), taken when the instances open
    // or are told (notification 9).
    void offer_bank(CSoundFont* bank) { share_->offer(bank); }

    const CSoundFont* bank() const noexcept { return bank_; }
    const soundfont_bank_share& banks() const noexcept { return *share_; }
    // Set while the last note of the primary instance found only a ROM sample.
    int32_t rom_flag() const noexcept { return rom_flag_; }

  private:
    using routine = void (ug_osc_sf::*)(int32_t, int32_t) noexcept;

    void pick_up_bank() noexcept;
    void choose_routines() noexcept;
    uint32_t step_for(float p) const noexcept;
    void set_rom_flag(int32_t on) noexcept;
    bool primary() const noexcept { return voice <= 0; }

    void gate_scan(int32_t pos, int32_t count) noexcept;
    void silence(int32_t pos, int32_t count) noexcept;
    template <bool Stereo, bool Sweep>
    void generate(int32_t pos, int32_t count) noexcept;
    // The sample ended before output sample i of a routine that began at pos.
    void sample_ended(int32_t pos, int32_t i, int32_t end) noexcept;

    std::shared_ptr<soundfont_bank_share> share_;
    CSoundFont* bank_ = nullptr; // holds one reference
    int32_t rom_flag_ = 0;
    bool gate_state_ = false;
    double pitch_base_ = 0.5;
    double pitch_scale_ = 10.0;
    double rate_ratio_ = 1.0; // the sample's rate over the engine's
    routine generator_ = &ug_osc_sf::silence;

    std::string file_name_;
    int16_t bank_value_ = 0;
    int16_t patch_value_ = 0;
    bool ignore_program_change_ = true;
    float* gate_ = nullptr;
    float* pitch_ = nullptr;
    float* velocity_ = nullptr;
    float* left_ = nullptr;
    float* right_ = nullptr;
};

} // namespace kv
