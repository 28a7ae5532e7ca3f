#pragma once
// The note source: the base of every module that turns MIDI notes into voices (MIDI to CV, the
// drum trigger, the SoundFont players). It sits in a container beside the modules that make one
// voice's sound, decodes the container's MIDI once and drives the container's voice list: a
// note-on takes a voice, a note-off releases it, the sustain pedal defers releases, all-notes-off
// releases every voice, and bend, pressure and program changes reach the instance of each voice.
//
// In a polyphonic container the module exists once per voice. Voice 0's instance (the primary)
// alone decodes MIDI and talks to the voice list; every instance receives the per-voice events
// (note on, note off, voice stolen, bend, pressure) and reacts through the hooks below.
//
// Threads: construction, plug lists, cloning and add_envelope at build or open time (they may
// allocate); open and close when the engine starts and stops; everything else on the engine
// thread, without allocating, locking or throwing.

#include "engine/ug_base.h"
#include "engine/voice.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace kv {

class VoiceList;

class ug_notesource : public ug_module<ug_notesource>, public voice_note_source {
  public:
    // Plug numbers, in plug-list order.
    enum : int32_t { plug_midi_in = 0, plug_channel };
    // Pitch bend (-1 .. 8191/8192) and bend range (semitones) of one MIDI channel.
    struct channel_record {
        float bend = 0.0f;
        float bend_range = 2.0f;
    };
    static constexpr int32_t channel_count = 16;
    static constexpr int32_t channel_plug = 1;

    ug_notesource();
    ~ug_notesource() override;

    std::unique_ptr<ug_base> clone() override;
    // A copy's "MIDI In" stays unwired: only the primary decodes MIDI (the copies hear their notes,
    // bend, pressure and program changes from it), so wiring every copy to the source would only
    // make each word walk all the voices to be dropped there.
    void clone_wiring(ug_base* prototype, CUGLookupList& lookup) override;
    void handle_event(ug_event* e) noexcept override;
    // Only the primary takes MIDI; a clone drops it.
    void post_midi_event(sample_time time, int32_t midi, UPlug* input) noexcept override;
    void on_plug_state_change(sample_time time, connector* c, state_type state) noexcept override;
    void list_plugs(InterfaceObjectArray& plugs) override;
    void open() override;
    void close() override;

    // voice_note_source
    bool creates_voices() const noexcept override { return true; }
    void add_envelope(ug_base* envelope) override;

    // --- hooks, on the instance of the voice concerned ---
    virtual void process(int32_t start, int32_t count) noexcept;
    virtual void reset() noexcept {}
    virtual void on_bank_select(int32_t /*channel*/, int32_t /*value*/) noexcept {}
    virtual void on_note_off(int32_t /*channel*/, int32_t /*key*/, int32_t /*velocity*/) noexcept {}
    virtual void on_voice_steal(int32_t /*channel*/, int32_t /*key*/, int32_t /*velocity*/) noexcept {}
    // Remembers the voice's channel and key.
    virtual void on_note_on(int32_t channel, int32_t key, int32_t velocity) noexcept;
    // Primary only: decodes one MIDI word (status | data1 << 8 | data2 << 16).
    virtual void on_midi(sample_time time, int32_t message) noexcept;
    virtual void on_channel_pressure(float /*pressure*/) noexcept {}
    virtual void on_pitch_bend(float /*bend*/) noexcept {}

    // Releases every voice of the container (velocity 64).
    void all_voices_off(sample_time time) noexcept;

    // Voice 0's instance: this module itself unless it is a clone.
    ug_notesource* primary_instance() noexcept { return primary_ ? primary_ : this; }
    bool is_primary() const noexcept { return primary_ == nullptr; }
    const channel_record* channels() const noexcept { return channel_table_; }
    const std::vector<ug_base*>& envelopes() const noexcept { return envelopes_; }
    int32_t get_voice_channel() const noexcept { return voice_channel; }
    int32_t get_voice_key() const noexcept { return voice_key; }

  protected:
    // The voice list of the container this module sits in; null outside one.
    VoiceList* voice_list() const noexcept { return voices_; }
    // The process hook becomes the current sub-process.
    void use_process() noexcept { set_sub_process(&ug_notesource::sub_process_hook); }
    // Walks the primary and every clone, in clone-chain order.
    template <class F>
    void for_each_instance(F&& f) noexcept {
        ug_notesource* p = primary_instance();
        f(*p);
        for (ug_base* c = p->clones; c; c = c->clones) f(static_cast<ug_notesource&>(*c));
    }
    static bool valid_data(int32_t byte) noexcept { return byte >= 0 && byte < 128; }

    midi_input midi_in;                       // "MIDI In"; its channel is "Channel"
    channel_record* channel_table_ = nullptr; // the primary's, shared by its clones
    int16_t voice_channel = -1;
    int16_t voice_key = -1;
    int16_t mono_note_priority = 0;
    int16_t mono = 0;
    int16_t retrigger = 0;
    uint16_t rpn_data = 0;
    uint16_t rpn_number = 0;
    std::array<bool, channel_count> sustain{};
    std::vector<ug_base*> envelopes_; // not owned
    int32_t last_channel = -1;

  private:
    void sub_process_hook(int32_t start, int32_t count) noexcept { process(start, count); }
    void queue_to_instances(sample_time time, int32_t kind, int32_t channel, int32_t value) noexcept;

    ug_notesource* primary_ = nullptr; // null in the primary itself
    std::unique_ptr<channel_record[]> own_table_;
    VoiceList* voices_ = nullptr;
};

} // namespace kv
