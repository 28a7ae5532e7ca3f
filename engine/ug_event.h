#pragma once
// Engine events and the time-ordered event lists that every engine module, the scheduler and the
// device manager own.
//
// Threads: events are made, queued, handled and freed only on the thread that runs the scheduler
// (the engine thread, the driver's callback thread while the engine thread waits, or the thread
// that builds the graph before the engine thread starts). Never two of them at once.
//
// Allocation: events come from a pool that the engine host sizes from the graph before the engine
// runs; taking and returning one never allocates. A pool that runs low while the engine runs asks
// for more, and another thread hands a new block of events over (offer), which the engine links
// in without allocating. When the pool is empty all the same, the event is not made and the drop
// is counted, so a flood of events degrades into lost events, reported to the user, instead of a
// stalled audio thread.

#include "engine/module_flags.h"

#include <atomic>
#include <bit>
#include <cstdint>
#include <limits>
#include <memory>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kv {

class EventProcessor;
class KvAudioMaster;
class lane_group;
class UPlug;
class connector;
class ug_base;
class value_snapshot;

// Sample times are 64-bit and never wrap in a session.
using sample_time = int64_t;
inline constexpr sample_time never_time = std::numeric_limits<int64_t>::max();

// A module's processing routine, called with (offset into the engine block, sample count).
using module_routine = void (ug_base::*)(int32_t pos, int32_t count) noexcept;
// The same routine as the scheduler calls it: a plain function given the module first.
using plain_routine = void (*)(ug_base* module, int32_t pos, int32_t count) noexcept;
// The plain routine of any member routine: the call through the module's member pointer.
void call_member_routine(ug_base* module, int32_t pos, int32_t count) noexcept;

// A module's routine, held twice: as the member pointer that modules install, compare and call,
// and as the plain function the scheduler calls in every turn. Installed as a member pointer
// alone, its plain function is call_member_routine; a class may install with it the same routine
// made a plain function of its own (ug_base.h, plain_routine_of). A call through a member pointer
// tests whether it is virtual and moves the object's address before it jumps; in a walk over
// small modules that took a fifth of each module's time, which the plain call saves.
class routine_slot {
  public:
    routine_slot& operator=(module_routine routine) noexcept {
        member_ = routine;
        plain_ = &call_member_routine;
        return *this;
    }
    // routine and the plain function that runs it.
    void install(module_routine routine, plain_routine plain) noexcept {
        member_ = routine;
        plain_ = plain;
    }
    operator module_routine() const noexcept { return member_; }
    plain_routine plain() const noexcept { return plain_; }

  private:
    module_routine member_ = nullptr;
    plain_routine plain_ = &call_member_routine;
};

enum : int32_t {
    UET_STAT_CHANGE = 0,    // a = stream state, b = connector*, value = source value by data type
    UET_SUSPEND = 1,        // a = 0, b = Voice* (pointer-sized)
    UET_MIDI = 2,           // a = MIDI word (status | data1 << 8 | data2 << 16), b = input UPlug*
    UET_RUN_FUNCTION = 3,   // named only
    UET_IO_FUNC = 4,        // function = device-manager member function
    UET_UI_NOTIFY = 5,      // a = code, value = value
    UET_PROG_CHANGE = 6,    // a = program
    UET_NOTE_ON = 7,        // a = channel, b = velocity, value = key
    UET_NOTE_OFF = 8,       // a = channel, b = 0, value = key
    UET_NOTE_RETRIGGER = 9, // a = channel, b = velocity, value = key
    UET_PITCH_BEND = 10,    // a = bend, -8192 .. 8191
    UET_CHANNEL_PRESSURE = 11,
    UET_GLIDE_START = 12,
    UET_CONTROLLER = 15, // a = controller number, value = controller value (float bits)
    UET_SENTINEL = 18,   // put at never_time by the device manager; never due
    UET_MODULE_DEFINED = 19,
    UET_SET_VALUE = 20, // a = output UPlug*, value by the plug's data type, payload = text
    UET_CALL = 21,      // function = member function of the receiving module
};

// Owned data an event carries (the text of a text value). The event releases it when it is
// freed, on the engine thread; an implementation that must not free there hands itself back to
// its owner instead of deleting itself.
class ug_event_payload {
  public:
    virtual void release() noexcept = 0;
    // The text a text value carries.
    virtual std::string_view text() const noexcept { return {}; }
    // The editor's snapshot the text lives in, whose spare room a storage may take; null when the
    // text has none.
    virtual value_snapshot* source_snapshot() const noexcept { return nullptr; }

  protected:
    ~ug_event_payload() = default;
};

// A function of the receiver run at the event's time. Member functions of derived classes are
// stored through event_function_of.
using event_function = void (EventProcessor::*)() noexcept;

template <class T>
event_function event_function_of(void (T::*f)() noexcept) noexcept {
    return static_cast<event_function>(f);
}

class ug_event_pool;

struct ug_event {
    sample_time time = 0;
    int32_t kind = 0;
    intptr_t a = 0;    // first argument; pointer-sized (it carries a plug for UET_SET_VALUE)
    intptr_t b = 0;    // second argument; pointer-sized
    int64_t value = 0; // third argument: 32-bit values in the low half, a double or pointer whole
    ug_event_payload* payload = nullptr;
    event_function function = nullptr;

    int32_t value_int() const noexcept { return static_cast<int32_t>(value); }
    float value_float() const noexcept { return std::bit_cast<float>(static_cast<uint32_t>(value)); }
    double value_double() const noexcept { return std::bit_cast<double>(value); }
    // The word read as a plug value of type T (list, switch, float, integer, double).
    template <class T>
    T value_as() const noexcept {
        if constexpr (std::is_same_v<T, float>)
            return value_float();
        else if constexpr (std::is_same_v<T, double>)
            return value_double();
        else if constexpr (std::is_same_v<T, bool>)
            return value_int() != 0;
        else
            return static_cast<T>(value_int());
    }

    connector* get_connector() const noexcept { return reinterpret_cast<connector*>(b); }
    UPlug* midi_plug() const noexcept { return reinterpret_cast<UPlug*>(b); }
    UPlug* value_plug() const noexcept { return reinterpret_cast<UPlug*>(a); }

    // List links, owned by the list that holds the event (or by the pool while it is free).
    ug_event* prev = nullptr;
    ug_event* next = nullptr;
    ug_event_pool* pool = nullptr;
    // Links of the search tree over one instant's plug events (EventProcessor); read only through
    // the tree's root, so stale values in events outside it do no harm.
    ug_event* tree_left = nullptr;
    ug_event* tree_right = nullptr;
    ug_event* tree_up = nullptr;
};

// Preallocated events. Single-threaded as described at the top of this file, except for offer,
// grow_wanted and the counters: `reserve` allocates and belongs before the engine runs,
// `allocate` and `release` never allocate.
class ug_event_pool {
  public:
    // The least any engine gets; a graph that may hold more reserves more (event_room).
    static constexpr int32_t default_capacity = 4096;
    // Growth while the engine runs stops here: a patch that floods events without end loses
    // events rather than memory.
    static constexpr int32_t max_capacity = 1 << 20;

    explicit ug_event_pool(int32_t capacity = default_capacity);
    ~ug_event_pool();
    ug_event_pool(const ug_event_pool&) = delete;
    ug_event_pool& operator=(const ug_event_pool&) = delete;

    // A cleared event, or null (counted in dropped()) when every event is in use and no offered
    // block is waiting. Inline: every queued event passes here, and above the low-water mark
    // there is nothing to decide.
    ug_event* allocate(sample_time time, int32_t kind, intptr_t a = 0, intptr_t b = 0,
                       int64_t value = 0) noexcept {
        if (free_count_ <= low_water_) return allocate_when_low(time, kind, a, b, value);
        ug_event* e = free_;
        free_ = e->next;
        --free_count_;
        note_taken();
        fill(e, time, kind, a, b, value);
        return e;
    }
    // Returns the event with its payload released. Null is ignored.
    void release(ug_event* e) noexcept {
        if (!e) return;
        if (e->payload) {
            e->payload->release();
            e->payload = nullptr;
        }
        e->prev = nullptr;
        e->next = free_;
        free_ = e;
        ++free_count_;
        --in_use_;
    }

    // Grows the pool to at least capacity events (at most max_capacity). Not while an engine
    // thread uses the pool.
    void reserve(int32_t capacity);
    // While on, an empty pool doubles at once instead of losing the event: for the thread that
    // builds a graph before any engine thread runs, when the modules queue their start-up
    // events before the graph's size is known. Never on while an engine thread uses the pool.
    void grow_at_once(bool on) noexcept { grows_at_once_ = on; }

    // Any thread but the engine's: true when the pool has run low and nobody has offered more
    // since. The engine host answers with offer.
    bool grow_wanted() const noexcept { return growth_.load(std::memory_order_acquire) == growth_wanted; }
    // Any thread but the engine's: makes as many events again as the pool holds (up to
    // max_capacity) and hands them to the engine, which takes them at its next allocate. Does
    // nothing unless growth is wanted, so two answers to one request make one block. False when
    // nothing was offered.
    bool offer();

    // The engine's thread.
    int32_t in_use() const noexcept { return in_use_; }
    // Read from any thread.
    int32_t capacity() const noexcept { return capacity_.load(std::memory_order_relaxed); }
    // The most events in use at once since the pool was made.
    int32_t peak_in_use() const noexcept { return peak_.load(std::memory_order_relaxed); }
    int64_t dropped() const noexcept { return dropped_.load(std::memory_order_relaxed); }

  private:
    // A block of events; the pool owns the chain of its blocks.
    struct block {
        std::unique_ptr<ug_event[]> events;
        int32_t count = 0;
        block* next = nullptr;
    };
    enum : int32_t { growth_idle = 0, growth_wanted = 1, growth_offered = 2 };

    void adopt(block* b) noexcept;
    void take_offered() noexcept;
    ug_event* allocate_when_low(sample_time time, int32_t kind, intptr_t a, intptr_t b,
                                int64_t value) noexcept;
    void note_taken() noexcept {
        ++in_use_;
        if (in_use_ > peak_.load(std::memory_order_relaxed)) peak_.store(in_use_, std::memory_order_relaxed);
    }
    // Every field but the pool, which an event keeps from its block's adoption on.
    static void fill(ug_event* e, sample_time time, int32_t kind, intptr_t a, intptr_t b,
                     int64_t value) noexcept {
        e->time = time;
        e->kind = kind;
        e->a = a;
        e->b = b;
        e->value = value;
        e->payload = nullptr;
        e->function = nullptr;
        e->prev = nullptr;
        e->next = nullptr;
    }

    block* blocks_ = nullptr;
    bool grows_at_once_ = false;
    ug_event* free_ = nullptr;
    int32_t free_count_ = 0;
    // allocate leaves the inline path when no more than this many events are free: a quarter of
    // the capacity while the pool may still grow, none once it may not.
    int32_t low_water_ = 0;
    int32_t in_use_ = 0;
    std::atomic<int32_t> capacity_{0};
    std::atomic<int32_t> peak_{0};
    std::atomic<int64_t> dropped_{0};
    std::atomic<int32_t> growth_{growth_idle};
    std::atomic<block*> offered_{nullptr};
};

// Owner of a time-ordered event list; first base of every engine module, of the scheduler and of
// the device manager. Everything here runs on the scheduler's thread (top of this file).
class EventProcessor {
  public:
    explicit EventProcessor(KvAudioMaster* m = nullptr) noexcept : master(m) {}
    virtual ~EventProcessor();
    EventProcessor(const EventProcessor&) = delete;
    EventProcessor& operator=(const EventProcessor&) = delete;

    // Brings a sleeping receiver back into the scheduler's run list.
    virtual void rearm() noexcept;
    virtual void process_block(int32_t n) noexcept;
    virtual void handle_internal_event(int32_t code, int32_t value) noexcept;
    virtual void handle_event(ug_event* e) noexcept;

    // A cleared event from the scheduler's pool; null when the pool is exhausted.
    ug_event* make_event(sample_time time, int32_t kind, intptr_t a = 0, intptr_t b = 0,
                         int64_t value = 0) const noexcept;
    // Queues e in time order (see the .cpp for the same-time rules); the list owns e from then
    // on. A null e (an exhausted pool) is ignored and gives false. Inline for the common case, an
    // awake receiver given an event later than every one it holds.
    bool add_event(ug_event* e, bool rearm_receiver) noexcept {
        if (e && !sleeping && (!events_tail_ || events_tail_->time < e->time)) {
            e->prev = events_tail_;
            e->next = nullptr;
            if (events_tail_) {
                events_tail_->next = e;
            } else {
                events_head_ = e;
                detours_ |= detour_events;
            }
            events_tail_ = e;
            return true;
        }
        return add_event_in_order(e, rearm_receiver);
    }
    // Moves every event earlier than t to t, then clock := t.
    void catch_up(sample_time t) noexcept;
    void delete_all_events() noexcept;
    void remove_events_for_connector(const connector* c) noexcept;
    // Of the plug events of c before the current engine block, keeps only the newest.
    void prune_stale_plug_events(const connector* c) noexcept;
    // Offset of the receiver's clock into the current engine block.
    int32_t get_block_position() const noexcept;

    bool has_events() const noexcept { return events_head_ != nullptr; }
    // The same answer as has_events, from the byte on the object's first line: a caller that
    // already holds that line (a lane group gathering its members) reads no other.
    bool events_queued() const noexcept { return (detours_ & detour_events) != 0; }
    ug_event* first_event() const noexcept { return events_head_; }
    ug_event* last_event() const noexcept { return events_tail_; }
    int32_t event_count() const noexcept;
    // Unlinks e from this list without freeing it.
    void unlink_event(ug_event* e) noexcept {
        if (plug_tree_ && e->time == plug_tree_time_ && e->kind == UET_STAT_CHANGE) plug_tree_ = nullptr;
        if (e->prev) {
            e->prev->next = e->next;
        } else {
            events_head_ = e->next;
            if (events_head_ == nullptr) detours_ &= static_cast<uint8_t>(~detour_events);
        }
        (e->next ? e->next->prev : events_tail_) = e->prev;
        e->prev = e->next = nullptr;
    }
    // Unlinks e and returns it (with its payload) to its pool.
    void delete_event(ug_event* e) noexcept;

    // Everything the scheduler reads of a module in every piece, and what its call of the module's
    // routine reads, lies in the object's first cache line: the pointer to the class's table, the
    // link to the next module, the byte that says whether the turn is plain, the clock, the routine
    // and the lane group. A walk over a long run list then waits for one line
    // per module where it waited for two while the routine sat behind the other bases. The fields
    // read seldom come after it.
    uint32_t flags = 0;
    bool sleeping = false;

    // Whether the scheduler may run the module's turn by calling its routine and moving its clock
    // on, nothing else: no event is queued, the module belongs to no lane group and its class runs
    // the base block. One byte answers what took three tests of three fields in every turn.
    bool plain_turn() const noexcept { return detours_ == 0; }
    // Makes the module a member of group (null: of none). Lane groups are made while the graph is
    // built, and by tests around modules that already run.
    void join_lanes(lane_group* group) noexcept {
        lanes = group;
        if (group)
            detours_ |= detour_lanes;
        else
            detours_ &= static_cast<uint8_t>(~detour_lanes);
    }

  protected:
    // Whether the module's blocks run without the virtual call (ug_base::uses_base_block).
    bool runs_base_block_ = false;
    void set_runs_base_block(bool on) noexcept {
        runs_base_block_ = on;
        if (on)
            detours_ &= static_cast<uint8_t>(~detour_own_block);
        else
            detours_ |= detour_own_block;
    }

  private:
    // Why a turn is not plain, a bit each; kept by the event list, join_lanes and
    // set_runs_base_block.
    enum : uint8_t { detour_events = 1, detour_lanes = 2, detour_own_block = 4 };
    uint8_t detours_ = detour_own_block;

  public:
    ug_base* run_next = nullptr;
    // Everything before this sample time has been processed.
    sample_time clock = 0;
    // The module's current processing routine (ug_base::set_sub_process); null for receivers that
    // are not modules.
    routine_slot sub_process;
    // The copies of this module across its container's voices, run together; null when alone.
    // Set through join_lanes.
    lane_group* lanes = nullptr; // not owned

    ug_base* run_prev = nullptr;
    KvAudioMaster* master = nullptr; // not owned

  private:
    ug_event* events_head_ = nullptr;
    ug_event* events_tail_ = nullptr;

  public:
    // Performance-counter ticks spent in process_block during the current metering window.
    uint32_t cpu_ticks = 0;
    // Processing order: -1 unassigned, -2 under evaluation.
    int32_t sort_order = -1;

  private:
    bool add_event_in_order(ug_event* e, bool rearm_receiver) noexcept;
    void insert_after(ug_event* at, ug_event* e) noexcept; // at == null: at the head
    // Plug events of one instant by search tree instead of a walk (see the .cpp).
    ug_event* find_in_plug_tree(int32_t k) const noexcept;
    void add_to_plug_tree(ug_event* after, ug_event* e) noexcept;
    void replace_in_plug_tree(ug_event* old, ug_event* e) noexcept;
    void build_plug_tree(ug_event* member) noexcept;
    void rotate_up(ug_event* x) noexcept;

    // Every plug event queued at plug_tree_time_, in queue order, when not null.
    ug_event* plug_tree_ = nullptr;
    sample_time plug_tree_time_ = 0;
};

} // namespace kv
