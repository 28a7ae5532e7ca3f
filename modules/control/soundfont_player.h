#pragma once
// The SoundFont player: a 16-channel SoundFont 2 sampler that is the note source of its
// container. Every voice's instance plays the zone its bank gives for the note's channel, key and
// velocity, at the zone's tuning and loop points, shaped by a volume envelope built from the
// zone's attack, decay, sustain and release (hold, delay, attenuation, pan, filter and
// modulators are not applied; the velocity only chooses the zone). Each MIDI channel has its own
// bank and program, chosen by the editor, by MIDI bank select and program change, or by the
// "Bank" and "Patch" inputs; a channel the editor disabled is not heard.
//
// Envelope times are kept on a scale of their own: a time of tc timecents is stored as
// (tc + 8000) x 10 / 12000 and lasts 2^(tc / 1200) s. The attack rises in even gain steps to 1;
// the decay and the release fall evenly in decibels, at 1000 cB (100 dB) per their time, the decay
// down to the sustain's attenuation (0 to 1000 cB, the gain 10^(-cB / 200)), the release down to
// 1000 cB, where the voice ends. A sustain of 1000 cB is silence: the voice ends with its decay.
//
// The bank is loaded on the GUI thread by the module's editor, which offers it (offer_bank; tests
// may load one with load_bank), and is shared by the module and its voice clones; the engine side only takes
// and drops references to banks already loaded, so a bank is never freed on the engine thread. A bank or
// program change swaps the channel's prebuilt zone table and a sounding voice keeps its own copy of its zone.
//
// The editor's choices travel as notifications (soundfont_choice, then 1 to apply them); the
// engine thread alone selects in a bank it plays, and applies the choices to each bank it takes.
//
// Threads: construction, clone, load_bank, offer_bank and start_with_choices on the GUI thread
// (they may allocate), start_with_choices before the module belongs to an engine; open when the
// engine starts; everything else on the engine thread, never allocating, locking, reading files
// or freeing a bank.

#include "modules/control/note_source.h"
#include "modules/sound/soundfont_osc.h"
#include "modules/sound/soundfont_user.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace kv {

// What the editor chose for each MIDI channel: a bank and a program, and whether the channel is
// heard. Written by the engine thread as the editor's notifications arrive (or before the module
// joins an engine); each value is an atomic byte, so the editor may read them. Until chosen
// otherwise every channel plays bank 0, program 0, and MIDI channel 10 plays bank 128.
class soundfont_player_choices {
  public:
    soundfont_player_choices() noexcept;

    void choose(int channel, int bank, int program) noexcept;
    void set_enabled(int channel, bool on) noexcept;
    // The channel the editor shows, which the "Bank" and "Patch" inputs act on.
    void set_current_channel(int channel) noexcept { current_.store(channel & 15); }

    int bank(int channel) const noexcept { return banks_[slot(channel)].load(); }
    int program(int channel) const noexcept { return programs_[slot(channel)].load(); }
    bool enabled(int channel) const noexcept { return enabled_[slot(channel)].load(); }
    int current_channel() const noexcept { return current_.load(); }

    // Selects every channel's bank and program in the bank and copies the enabled flags.
    void apply(CSoundFont& bank) const noexcept;

  private:
    static size_t slot(int channel) noexcept { return static_cast<size_t>(channel) & 15U; }

    std::array<std::atomic<uint8_t>, 16> banks_{};
    std::array<std::atomic<uint8_t>, 16> programs_{};
    std::array<std::atomic<bool>, 16> enabled_{};
    std::atomic<int> current_{0};
};

class ug_sample_player2 final : public ug_module<ug_sample_player2, ug_notesource>, public ug_soundfont_user {
  public:
    enum : int32_t { plug_midi = 0, plug_left = 1, plug_right = 2, plug_bank = 3, plug_patch = 4 };
    enum envelope_state : int32_t {
        env_attack = 0,
        env_decay = 1,
        env_sustain = 2,
        env_release = 3,
        env_idle = 4
    };
    // The attenuation that counts as silence: a sustain there ends the voice with its decay.
    static constexpr int silent_centibels = 1000;
    // Stored-scale envelope time for timecents, and the sustain's attenuation in centibels.
    static float stored_time(int timecents) noexcept;
    static float sustain_attenuation(int centibels) noexcept;

    ug_sample_player2();
    ~ug_sample_player2() override;
    ug_sample_player2(const ug_sample_player2&) = delete;
    ug_sample_player2& operator=(const ug_sample_player2&) = delete;

    // Voice clones play the banks of the module they were cloned from.
    std::unique_ptr<ug_base> clone() override;
    void list_plugs(InterfaceObjectArray& plugs) override;
    void open() override;
    void on_plug_state_change(sample_time time, connector* c, state_type state) noexcept override;
    // soundfont_choice: the editor's choice for a channel (its enable switch is heard at once);
    // 1: apply the choices to the bank; 9: the editor loaded another bank (or none);
    // notify_current_channel: the channel the editor shows, which "Bank" and "Patch" act on.
    static constexpr int32_t notify_current_channel = 11;
    void handle_internal_event(int32_t code, int32_t value) noexcept override;
    void on_program_change(int32_t channel, int32_t program) noexcept override;

    void reset() noexcept override;
    void on_bank_select(int32_t channel, int32_t bank) noexcept override;
    void on_note_on(int32_t channel, int32_t key, int32_t velocity) noexcept override;
    void on_note_off(int32_t channel, int32_t key, int32_t velocity) noexcept override;
    void on_voice_steal(int32_t channel, int32_t key, int32_t velocity) noexcept override;
    void on_pitch_bend(float bend) noexcept override;
    // Drops everything while no bank is held, and the messages of a disabled channel.
    void on_midi(sample_time time, int32_t message) noexcept override;

    // --- GUI thread, in place of the module's editor ---
    // Loads the file and offers it; the instances take it, with the choices applied, when they
    // open or are told (notification 9). False, with load_error naming the path, when the file is
    // no usable bank: no bank is offered then. An empty path offers none.
    bool load_bank(const std::string& path);
    // Offers a bank the editor loaded (null: none).
    void offer_bank(CSoundFont* bank);
    const std::string& load_error() const noexcept { return share_->load_error(); }
    // The choices a new module starts with, before it belongs to an engine.
    void start_with_choices(const std::array<soundfont_choice, 16>& channels, int current_channel) noexcept;
    const soundfont_player_choices& choices() const noexcept { return *choices_; }

    // --- inspection ---
    const CSoundFont* bank() const noexcept { return bank_; }
    // Set on the primary instance while the last note found only a ROM sample.
    int32_t rom_flag() const noexcept { return rom_flag_; }
    envelope_state envelope() const noexcept { return state_; }
    float gain() const noexcept { return gain_; }

  private:
    using routine = void (ug_sample_player2::*)(int32_t, int32_t) noexcept;

    ug_sample_player2& primary() noexcept { return static_cast<ug_sample_player2&>(*primary_instance()); }
    void set_rom_flag(int32_t on) noexcept;
    void pick_up_bank() noexcept;
    uint32_t note_increment() const noexcept;
    bool key_held() const noexcept { return state_ < env_release; }

    void advance(sample_time now) noexcept;
    // A segment whose gain moves in even steps to the target (the attack).
    void start_segment(float target, float stored, sample_time now) noexcept;
    // A segment whose level falls evenly in decibels to the attenuation (decay and release).
    void start_fall(double to_centibels, float stored, sample_time now) noexcept;
    void end_voice() noexcept;
    void use(routine r) noexcept;

    void silence(int32_t pos, int32_t count) noexcept;
    void stop_outputs(int32_t pos, int32_t count) noexcept;
    template <bool Stereo>
    void play(int32_t pos, int32_t count) noexcept;
    // play's stereo samples from i up to stop, two frames a pass; false when the sample ended,
    // the rest of the span (to end) then silent and the voice over.
    bool play_pairs(int32_t& i, int32_t stop, int32_t end) noexcept;
    bool sample_ended(int32_t i, int32_t end) noexcept;

    std::shared_ptr<soundfont_bank_share> share_;
    std::shared_ptr<soundfont_player_choices> choices_;
    CSoundFont* bank_ = nullptr; // holds one reference
    int32_t rom_flag_ = 0;

    sample_time segment_end_ = never_time;
    float* left_ = nullptr;
    float* right_ = nullptr;
    float gain_ = 0.0f;
    float gain_step_ = 0.0f;
    float gain_factor_ = 1.0f; // the gain is multiplied by it before the step is added
    float pitch_bend_ = 0.0f;
    float attack_ = 0.0f;
    float decay_ = 0.4f;
    float release_ = 0.3f;
    float sustain_ = 20.0f; // centibels of attenuation
    envelope_state state_ = env_idle;
    int16_t bank_value_ = 0;
    int16_t patch_value_ = 0;
    // The plugs' values the channels' choices last took, or held when the engine started.
    int16_t applied_bank_ = 0;
    int16_t applied_patch_ = 0;
};

// The player of old documents: a plain note source with a file name it never reads and two
// outputs it never writes, kept so that documents holding it still open.
class ug_sample_player final : public ug_module<ug_sample_player, ug_notesource> {
  public:
    // Plug numbers after the note source's own, in plug-list order.
    enum : int32_t { plug_file_name = plug_channel + 1, plug_left_out, plug_right_out };
    void list_plugs(InterfaceObjectArray& plugs) override;

  private:
    std::string file_name_;
};

} // namespace kv
