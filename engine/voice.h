#pragma once
// Voices of an engine container. Voice 0 holds the modules as the graph builder made them; every
// further voice holds clones of the polyphonic ones. The voice list works out which modules are
// polyphonic from the container's note source, makes and clones voices, picks a voice for each
// new note, releases and sustains voices, and suspends the modules of finished voices so that an
// idle voice costs nothing.
//
// Threads: building (marking, cloning, create_voices) runs on the editor thread before
// the engine thread starts and may allocate and throw. Everything else runs on the engine thread
// and never allocates: every voice up to the polyphony limit exists before the engine runs, and a
// note beyond them takes over a released voice, else the oldest one.

#include "engine/ug_event.h"
#include "engine/voice_lanes.h"

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace kv {

class ug_base;
class VoiceList;
class engine_container;

// What the voices need of a module that turns MIDI notes into voices (MIDI-to-CV, SoundFont
// player, drum trigger). Such modules derive from ug_base and from this.
class voice_note_source {
  public:
    virtual ~voice_note_source() = default;
    // True: voices are made up to the polyphony limit and voice adders are inserted. False (drum
    // trigger): voices come from the voice marks that assign_drum_voices hands out.
    virtual bool creates_voices() const noexcept = 0;
    // Gives each module that a drum output feeds a positive voice mark; called on voice 0's note
    // source with its own mark 0 while the graph is built.
    virtual void assign_drum_voices() {}
    // An envelope of this voice asks to hear when its voice is cut off for a new note, so that it
    // can release quickly. Called while the envelope opens; may allocate.
    virtual void add_envelope(ug_base* /*envelope*/) {}
};

// The note source behind a module, or null.
voice_note_source* as_note_source(ug_base* module) noexcept;

// A voice's note-held marker: the release time of a voice whose note is still held.
inline constexpr sample_time voice_held = never_time;

// One (prototype, clone) pair made while a voice is cloned.
struct two_ugs {
    ug_base* prototype;
    ug_base* clone;
};

// The pairs of one cloning pass, kept until the clones are wired.
// Build time only (may allocate). A voice of thousands of modules looks up every connection's
// far end here, so the clones are also found by prototype through an index; the first pair made
// for a prototype is the one found.
class CUGLookupList {
  public:
    void add(ug_base* prototype, ug_base* clone) {
        pairs_.push_back({prototype, clone});
        by_prototype_.emplace(prototype, clone);
    }
    // The module itself when it is not polyphonic, else its clone; null when it has none here.
    ug_base* find_clone(ug_base* module) const noexcept;
    const std::vector<two_ugs>& pairs() const noexcept { return pairs_; }
    void append(const CUGLookupList& other) {
        for (const two_ugs& p : other.pairs_) add(p.prototype, p.clone);
    }

  private:
    std::vector<two_ugs> pairs_;
    std::unordered_map<const ug_base*, ug_base*> by_prototype_;
};

class Voice {
  public:
    explicit Voice(int32_t voice_number) noexcept : number(voice_number) {}
    ~Voice();
    Voice(const Voice&) = delete;
    Voice& operator=(const Voice&) = delete;

    // Build time. Takes the module; a second note source is refused with a warning and a stop
    // request, but stays in the voice.
    ug_base* add_module(std::unique_ptr<ug_base> module);
    // Takes a module out of this voice without destroying it (drum voices move modules).
    std::unique_ptr<ug_base> release_module(ug_base* module) noexcept;

    // Engine thread.
    void start_note(sample_time time, int32_t channel, int32_t key, int32_t velocity) noexcept;
    void note_off(sample_time time, int32_t channel, int32_t key, int32_t velocity) noexcept;
    void retrigger_release(sample_time time, int32_t channel, int32_t key, int32_t velocity) noexcept;
    void release_if_sustained(sample_time time, int32_t channel) noexcept;
    // A released voice's polyphonic modules leave the run list until the voice's next note.
    void suspend_modules() noexcept;
    void deliver_prog_change(engine_container* program_domain, int32_t value) noexcept;

    // Start and end of a run; open may allocate (modules' open).
    void open_modules(KvAudioMaster* master);
    void close_modules();

    // Build time.
    void clone_modules(Voice& prototype, CUGLookupList& lookup);
    // The copy of the prototype's module at that index (none for a module that is not polyphonic).
    void clone_module(Voice& prototype, size_t index, CUGLookupList& lookup);
    // Ascending sort order; nested containers make their voices here.
    void sort_modules_by_order();

    bool is_held() const noexcept { return release_time == voice_held; }

    std::vector<std::unique_ptr<ug_base>> modules; // owned; ascending sort order once built
    ug_base* note_source = nullptr;                // one of modules, or null
    sample_time release_time = 0;                  // voice_held while held; 0 once suspended
    sample_time start_time = 0;
    int16_t channel = 0;
    int16_t key = 0; // 0 also means "never played"; drum voices: their voice number
    bool retriggered = false;
    int32_t number;
    bool suspended = false;
    bool open = false;
    bool sustained = false;

  private:
    friend class VoiceList;
    void send_to_note_source(sample_time time, int32_t kind, int32_t channel, int32_t b,
                             int32_t key) noexcept;
    // The list whose order of voices follows this voice's key and release time; null while the
    // voices are closed.
    VoiceList* list_ = nullptr;
    // A note source beyond the first was reported: the next ones would only repeat it, and the
    // engine is asked to stop already.
    bool several_sources_reported_ = false;
};

// The voices of a container; the first base of ug_container.
class VoiceList {
  public:
    VoiceList();
    virtual ~VoiceList();
    VoiceList(const VoiceList&) = delete;
    VoiceList& operator=(const VoiceList&) = delete;

    // --- build time ---
    // Works out the polyphonic modules of voice 0, inserts voice adders and voice monitors, and
    // for a drum trigger distributes the marked modules into their voices.
    void assign_polyphony();
    void mark_polyphony();
    // Sorts every voice's modules and, for a note source that creates voices, clones voice 0 up
    // to the polyphony limit and groups the copies of each module that can run in lanes.
    void create_voices();
    // Answered by the container (ug_container): its adders for a polyphonic module, and the clones
    // its clone() made inside it for the voice that wires them.
    virtual void insert_voice_adders(ug_base* module) = 0;
    virtual CUGLookupList take_clone_lookup() noexcept = 0;

    // --- engine thread (called by note sources) ---
    int32_t allocate_voice(sample_time time, int32_t channel, int32_t key, int32_t velocity,
                           int32_t preferred) noexcept;
    int32_t note_off(sample_time time, int32_t channel, int32_t key, int32_t velocity) noexcept;
    int32_t find_voice(int32_t channel, int32_t key) const noexcept;
    int32_t mark_sustained(int32_t channel, int32_t key) noexcept;
    void release_sustained(sample_time time, int32_t channel) noexcept;
    void clear_voice_key(const ug_base* note_source) noexcept;
    void send_prog_change(engine_container* program_domain, int32_t value) noexcept;

    void open_voices(KvAudioMaster* master);
    void close_voices();

    Voice& voice_at(int32_t index) const noexcept { return *voices[static_cast<size_t>(index)]; }
    int32_t voice_count() const noexcept { return static_cast<int32_t>(voices.size()); }

    std::vector<std::unique_ptr<Voice>> voices;
    // The copies of voice 0's modules across the voices, for classes that run copies together.
    std::vector<std::unique_ptr<lane_group>> lane_groups;
    // Bound to the container's "Polyphony" plug; read when voices are made.
    int16_t polyphony = 8;
    // The polyphony limit's range ("Polyphony" plug: 1..128).
    static constexpr int32_t max_voices = 128;

  protected:
    // The container this list belongs to, as a module (its scheduler) and as the parent of the
    // monitors the list adds.
    virtual ug_base& owner_module() noexcept = 0;
    virtual engine_container& owner_container() noexcept = 0;

  private:
    friend class Voice;
    void insert_voice_monitor(Voice& voice);
    void group_lanes();

    // The voice a new note takes: the one released longest ago (a higher number first at equal
    // times), else, with every voice held, the one started earliest; the voices that sound the
    // note's key and channel are released for it first. By the orders below, or walking every
    // voice while they are not kept.
    int32_t choose_voice(sample_time time, int32_t channel, int32_t key) noexcept;
    int32_t choose_voice_by_walk(sample_time time, int32_t channel, int32_t key) noexcept;
    int32_t earliest_started() const noexcept;

    // Kept while the voices are open, so that a note-on or note-off visits a few voices instead
    // of all of them: the voices not held in a heap whose top is the voice a note takes, and the
    // voices filed by their key's low seven bits, each file in descending voice number (the order
    // a walk from the top meets them). Every change of a voice's key or release time passes
    // through the two hooks below.
    void build_orders();
    void drop_orders() noexcept;
    void voice_key_changed(int32_t index) noexcept;
    void voice_release_changed(int32_t index) noexcept;
    bool taken_before(int32_t a, int32_t b) const noexcept;
    void heap_place(int32_t at, int32_t index) noexcept;
    void heap_sift(int32_t at) noexcept;
    void heap_insert(int32_t index) noexcept;
    void heap_remove(int32_t index) noexcept;
    static size_t key_file(int16_t key) noexcept { return static_cast<uint16_t>(key) & 127u; }

    bool orders_kept_ = false;
    std::vector<sample_time> release_at_; // each voice's release time, beside the heap
    std::vector<int32_t> free_heap_;      // voice numbers; the first free_count_ form the heap
    std::vector<int32_t> free_place_;     // each voice's place in the heap, -1 when held
    int32_t free_count_ = 0;
    std::vector<int32_t> key_prev_, key_next_;
    std::vector<int16_t> filed_key_; // the key each voice is filed under
    std::array<int32_t, 128> key_head_{};
};

} // namespace kv
